// Main menu F1: the live trace inside its error recovery, then the display data menu with the
// captured block or the main menu without one.
#pragma once

#include "platform/machine.h"
#include "program.h"
#include "screen_state.h"

namespace orvex {

Screen runLiveDataInput(Program& p, pc::Machine& m);

}  // namespace orvex
