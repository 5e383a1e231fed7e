/*
 * Asks for a signal and its noise on the text screen and fills the sample block with made-up data.
 * runSimulatedInput first tests the two settings that would make this impossible, so nobody types
 * values for nothing, and then lets simulateInput ask and create. Afterwards the stored main menu
 * image covers the window again and the next screen is named.
 */
#include "simulate_input.h"

#include <string>

#include "acquisition/simulated_data.h"
#include "platform/line_editor.h"
#include "platform/text_screen.h"
#include "window/line_message.h"
#include "window/menu_bar.h"

namespace orvex {
namespace {

constexpr const char* kFrequencyPrompt = "ENTER SIGNAL FREQUENCY (Hertz)      - ";
constexpr const char* kAmplitudePrompt = "ENTER SIGNAL AMPLITUDE (Volts Peak) - ";
constexpr const char* kNoisePrompt = "ENTER NOISE  AMPLITUDE (Volts Peak) - ";
constexpr int kPromptColumn = 6;
constexpr int kWindowRight = 55;

constexpr const char* kNoFactorMessage =
    "DATA TO VOLTAGE FACTOR IS 0: NO DATA CAN BE SIMULATED. PRESS ANY KEY.";
constexpr const char* kNoRateMessage =
    "INPUT SAMPLE RATE IS 0: NO DATA CAN BE SIMULATED. PRESS ANY KEY.";

// The prompt at (row, 6), then a number typed after it; the entry stays inside the window
// (the line entry puts back the border and shadow cells that "Redo from start" covers).
double askNumber(pc::Machine& m, int row, const char* prompt) {
    pc::locate(m, row, kPromptColumn);
    pc::printText(m, prompt);
    // Counts the cells from the cursor up to and including column 55. The prompts are padded to 38
    // characters, so from column 6 they leave the cursor at 44 and the room is 56 - 44 = 12 cells.
    const int room = kWindowRight + 1 - m.text.cursorColumn;
    pc::showCursor(m, true);
    const double value = pc::readNumber(m, room);
    pc::showCursor(m, false);
    return value;
}

}  // namespace

void simulateInput(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    const Settings& s = p.currentSettings;

    drawMenuWindow(m, d, 3, 4, 13, kWindowRight, 15, 2, true, "INPUT DATA SIMULATION");
    pc::setTextColours(m, colour(d, 15), colour(d, 2));

    SimulatedSignal signal;
    signal.frequency = askNumber(m, 4, kFrequencyPrompt);
    signal.amplitude = askNumber(m, 6, kAmplitudePrompt);
    signal.noise = askNumber(m, 8, kNoisePrompt);

    pc::locate(m, 10, kPromptColumn);
    pc::printText(m, "CREATING DATA . . .");
    pc::locate(m, 12, 6);
    createSimulatedData(m, p.sampleBlock, s.setSize, s.voltsPerCount, s.sampleRate, s.bitFormat,
                        signal);
}

Screen runSimulatedInput(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    // This has to come before the checks, because their messages go to row 24 and would be lost if
    // the bottom rows were cleared after them.
    clearBottomRows(m, d, backgroundFill(d));
    if (p.currentSettings.voltsPerCount == 0) {
        showLineMessage(m, d, kNoFactorMessage);
        return Screen::MainMenu;
    }
    if (p.currentSettings.sampleRate == 0) {
        showLineMessage(m, d, kNoRateMessage);
        return Screen::MainMenu;
    }
    simulateInput(p, m);
    pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    return Screen::DisplayDataMenu;
}

}  // namespace orvex
