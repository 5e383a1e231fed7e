// The program entry: the start-up sequence, then the screens.
#pragma once

#include "platform/machine.h"
#include "program.h"

namespace orvex {

// Storage, settings and switches, colour map, random seed, display detection (which may end
// the program), mouse, the recorder's start command and the composed main menu. Reads the
// switches from p.commandLine. Once the start command is sent, closing the window runs the
// exit sequence; before that it only ends the program.
void startUp(Program& p, pc::Machine& m);

// startUp, then the main menu and the screens it leads to, until the exit sequence ends the
// program.
[[noreturn]] void runProgram(Program& p, pc::Machine& m);

}  // namespace orvex
