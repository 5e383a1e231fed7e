/*
 * Settles how the program draws, from the video facts and the command line, and leaves the result
 * in DisplayState. VGA is tested before EGA, and a colour mode with neither counts as CGA; without
 * a colour mode the program stops.
 */
#include "display_detection.h"

#include <iostream>

#include "command_switch.h"
#include "platform/backend.h"
#include "platform/cp437.h"
#include "platform/input.h"
#include "platform/text_screen.h"

namespace orvex {
namespace {

constexpr int kMonochromeMode = 7;

// Asked only on an adapter without EGA or VGA, where screen writes could show snow.
void askSnowQuestion(pc::Machine& m, DisplayState& d, bool egaClass) {
    if (egaClass) {
        d.snowSuppression = false;
        return;
    }
    pc::setTextColours(m, 7, 0);
    pc::printText(m, kSnowQuestion);
    pc::InputEvent answer = pc::waitKeyOrButton(m, false);
    if (pc::upperCase(answer.ascii) == 'N') d.snowSuppression = false;
}

}  // namespace

void stopWithMessage(pc::Machine& m, const std::string& message) {
    pc::printText(m, message + "\n\n");
    std::cerr << "orvex: " << message << "\n";
    // Set before the wait, so closing the window while the message is up also ends with status 1.
    pc::setCloseAction(m, [&m] { pc::endProgram(m, 1); });
    if (pc::hasViewer(m)) pc::waitKeyOrButton(m, false);
    pc::endProgram(m, 1);
}

void detectDisplay(pc::Machine& m, DisplayState& d, std::string_view commandLine) {
    if (findSwitch("/B", commandLine)) d.monochrome = true;
    pc::VideoFacts facts = pc::readVideoFacts(m);
    bool colourMode = facts.mode != kMonochromeMode;
    if (!colourMode) d.monochrome = true;
    // Colours 0 to 6 become 0 and 7 to 15 become 15, so c14 on c1 turns into 15 on 0.
    if (d.monochrome)
        for (int k = 0; k < 16; ++k) d.colourMap[k] = k <= 6 ? 0 : 15;

    pc::EgaInfo ega = pc::readEgaInfo(m);
    bool egaPresent = ega.memoryCode <= 3 && ega.monitorCode <= 1;
    int egaMemoryKb = 64 * (ega.memoryCode + 1);
    bool vgaPresent = pc::displayCombinationSupported(m);

    if (colourMode) askSnowQuestion(m, d, vgaPresent || egaPresent);

    if (vgaPresent) {
        d.displayType = DisplayType::Vga;
    } else if (egaPresent) {
        // Memory code 0 gives 64 * 1 = 64 KB and stops here; code 1 gives 128 KB and passes.
        if (egaMemoryKb <= 64) stopWithMessage(m, kEgaMemoryMessage);
        d.displayType = DisplayType::Ega;
    } else if (colourMode) {
        d.displayType = DisplayType::Cga;
    } else {
        stopWithMessage(m, kUnknownMonitorMessage);
    }
    pc::setBlink(m, false);
    // Tested last, so the switch overrides the detected type but not the stops above.
    if (findSwitch("/CGA", commandLine)) d.displayType = DisplayType::Cga;
}

}  // namespace orvex
