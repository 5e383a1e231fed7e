#include "start_up.h"

#include "acquisition/recorder_port.h"
#include "display_detection.h"
#include "exit_program.h"
#include "main_menu.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/text_screen.h"
#include "screen_state.h"
#include "settings.h"

namespace orvex {

void startUp(Program& p, pc::Machine& m) {
    p.mainMenuImage.fill(0);
    p.displayDataMenuImage.fill(0);
    p.sampleBlock.assign(kMaxSamples + 1, 0);
    p.plotSeries.assign(kMaxSamples + 1, PlotPoint{});

    p.versionMajor = kVersionMajor;
    p.versionMinor = kVersionMinor;

    loadSettings(p.currentSettings, p.savedSettings);
    applySwitches(p.currentSettings, p.savedSettings, p.commandLine);

    DisplayState& d = p.display;
    for (int k = 0; k < 16; ++k) d.colourMap[k] = static_cast<int16_t>(k);

    pc::seedRandom(m, pc::timeOfDay());

    d.drawPage = 0;
    pc::setTextPages(m, 0, 0);

    detectDisplay(m, d, p.commandLine);

    d.mousePresent = pc::mouseReset(m) != 0;

    sendRecorderCommand(m, p.currentSettings.comPort, kRecorderStartCommand);
    // From here on, closing the window is an orderly exit and tells the recorder. Before the
    // start command went out (while the snow question waits) it just ends the program, so the
    // recorder never gets an exit command without a start command before it.
    pc::setCloseAction(m, [&p, &m] { exitProgram(p, m); });

    composeMainMenu(p, m);
}

void runProgram(Program& p, pc::Machine& m) {
    startUp(p, m);
    // Showing the main menu copies the composed image onto the page on view in one step.
    runScreens(Screen::MainMenu, p, m);
}

}  // namespace orvex
