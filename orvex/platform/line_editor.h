// One line of typed input at the cursor, echoed in the cursor colours, for text and for
// numbers, in text and in graphics modes. Keys: printable characters, Backspace, Left, Right,
// Home, End, Del; Enter ends the entry. Keys already pending in the buffer are taken first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace pc {

// Reads a line of at most `maxLength` characters starting at the cursor. A text longer than
// the cells left on the row scrolls within them. The cursor is shown while the entry runs.
// Mouse button presses made before the entry ends are dropped.
std::string readLine(Machine& m, int maxLength);
// Reads a number; an entry that cannot be read as one (or, for readInteger, lies outside
// -32768..32767) shows "Redo from start" in place of the entry and asks again. An empty
// entry gives 0.
double readNumber(Machine& m, int maxLength);
int16_t readInteger(Machine& m, int maxLength);

// A number entry in a field of `width` cells from the cursor that takes up to `maxLength`
// characters, the text scrolling within the field as it grows past it; a character typed
// when the entry already holds `maxLength` is refused with a beep.
struct NumberField {
    int width = 0;
    int maxLength = 0;
};
double readNumber(Machine& m, NumberField field);
int16_t readInteger(Machine& m, NumberField field);

// readInteger that gives up as soon as `interrupted` answers true while it waits for a key
// (it is asked before every wait, and every wait ends on serial news): none then, and the
// text typed so far is dropped.
std::optional<int16_t> readIntegerUnless(Machine& m, int maxLength,
                                         const std::function<bool()>& interrupted);

}  // namespace pc
