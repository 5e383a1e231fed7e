// The loop that runs the screens, one after another, each naming the next.
#pragma once

#include "platform/machine.h"
#include "program.h"
#include "screen.h"

namespace orvex {

// Runs one screen and returns the next.
Screen run(Screen screen, Program& p, pc::Machine& m);

// Runs screens from `first` until one names Exit, then the exit sequence. Does not return.
[[noreturn]] void runScreens(Screen first, Program& p, pc::Machine& m);

}  // namespace orvex
