// The main menu: five data and setup choices and the exit in a framed window over the
// background pattern.
#pragma once

#include "platform/machine.h"
#include "program.h"
#include "screen.h"

namespace orvex {

// Composes the menu on the hidden page 1 and keeps it in mainMenuImage; drawPage is 0 after.
void composeMainMenu(Program& p, pc::Machine& m);

// Copies mainMenuImage onto drawPage, writes the selection help, puts the bar on item 1 and
// runs the menu until a choice names the next screen.
Screen showMainMenu(Program& p, pc::Machine& m);

}  // namespace orvex
