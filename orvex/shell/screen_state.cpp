#include "screen_state.h"

#include "exit_program.h"
#include "live_data_input.h"
#include "main_menu.h"

namespace orvex {

Screen run(Screen screen, Program& p, pc::Machine& m) {
    switch (screen) {
        case Screen::MainMenu:
            return showMainMenu(p, m);
        // The data sources, the setup menu and the display data menu are not part of the
        // program yet. Each has its state here so that the main menu's keys already lead to
        // the right place; until a screen is written its state hands straight back to the
        // main menu.
        case Screen::LiveTrace:
            return runLiveDataInput(p, m);
        case Screen::FileInput:
        case Screen::SimulatedInput:
        case Screen::SetupMenu:
        case Screen::DisplayDataMenu:
            return Screen::MainMenu;
        case Screen::Exit:
            break;
    }
    return Screen::Exit;
}

void runScreens(Screen first, Program& p, pc::Machine& m) {
    Screen next = first;
    while (next != Screen::Exit) next = run(next, p, m);
    exitProgram(p, m);
}

}  // namespace orvex
