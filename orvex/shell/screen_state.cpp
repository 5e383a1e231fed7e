/*
 * Runs the screen that a Screen value names and feeds the value it returns into the next call, so
 * screens follow one another without nesting on the stack.
 */
#include "screen_state.h"

#include "display_data_menu.h"
#include "exit_program.h"
#include "live_data_input.h"
#include "main_menu.h"
#include "sample_file.h"
#include "setup_menu.h"
#include "shell/simulate_input.h"

namespace orvex {

Screen run(Screen screen, Program& p, pc::Machine& m) {
    switch (screen) {
        case Screen::MainMenu:
            return showMainMenu(p, m);
        case Screen::FileInput:
            return readSampleFile(p, m);
        case Screen::SetupMenu:
            return showSetupMenu(p, m);
        case Screen::SimulatedInput:
            return runSimulatedInput(p, m);
        case Screen::DisplayDataMenu:
            return showDisplayDataMenu(p, m);
        case Screen::LiveTrace:
            return runLiveDataInput(p, m);
        case Screen::Exit:
            break;
    }
    // Exit has no screen of its own; handing it back ends the loop in runScreens.
    return Screen::Exit;
}

void runScreens(Screen first, Program& p, pc::Machine& m) {
    Screen next = first;
    while (next != Screen::Exit) {
        // Done before each screen, the first included, but not between the last screen and
        // exitProgram.
        pc::answerStopRequest(m);
        next = run(next, p, m);
    }
    exitProgram(p, m);
}

}  // namespace orvex
