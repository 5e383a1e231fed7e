// The setup menu (main menu, F4): the settings of the run on one framed screen, nine of them
// editable by a list (Up and Down) or by typing a number. Esc or the right button goes back
// with the changes kept for the run, S saves them to ORVEX.CFG first, Q ends the program.
#pragma once

#include "platform/machine.h"
#include "program.h"
#include "screen.h"

namespace orvex {

// Draws the menu over the main menu's screen and runs its loop. Returns Screen::MainMenu
// (Esc, right button, S) or Screen::Exit (Q).
Screen showSetupMenu(Program& p, pc::Machine& m);

}  // namespace orvex
