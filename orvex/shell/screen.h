// The screens of the program. A screen never returns to the one that called it: each run ends
// by naming the next screen (screen_state.h runs them).
#pragma once

namespace orvex {

enum class Screen {
    MainMenu,         // restores the main menu image and runs its loop
    LiveTrace,        // main menu F1
    FileInput,        // main menu F2
    SimulatedInput,   // main menu F3
    SetupMenu,        // main menu F4
    DisplayDataMenu,  // after a block was read, captured or simulated
    Exit,
};

}  // namespace orvex
