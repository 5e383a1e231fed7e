// A one-line message on row 24 of the text screen that waits for the user: used wherever a
// file, a device or a setting cannot be used and the screen must say why before it goes on.
#pragma once

#include <string>

#include "display_state.h"
#include "platform/machine.h"

namespace orvex {

// Writes `text` (cut to 80 characters, padded with blanks) on row 24 of the page on view in
// c15 on c4, waits for a key or a mouse button, then puts row 24 back as it was.
void showLineMessage(pc::Machine& m, const DisplayState& d, const std::string& text);

}  // namespace orvex
