// The screens of the program and the loop that runs them. A screen never returns to the one
// that called it: each run ends by naming the next screen.
#pragma once

#include "platform/machine.h"
#include "program.h"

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

// Runs one screen and returns the next.
Screen run(Screen screen, Program& p, pc::Machine& m);

// Runs screens from `first` until one names Exit, then the exit sequence. Does not return.
[[noreturn]] void runScreens(Screen first, Program& p, pc::Machine& m);

}  // namespace orvex
