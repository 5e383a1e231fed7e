// The orderly end of the program.
#pragma once

#include "platform/machine.h"
#include "program.h"

namespace orvex {

// Sends the recorder's exit command, wipes the screen in c7 on c0, sets the text colours to
// c7 on c0 and ends the program with status 0. Also run when the user closes the window.
[[noreturn]] void exitProgram(Program& p, pc::Machine& m);

}  // namespace orvex
