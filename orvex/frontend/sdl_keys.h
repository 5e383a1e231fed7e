// Host keys of the SDL2 window as the PC keyboard reports them.
#pragma once

#include <SDL.h>

#include <optional>

#include "platform/machine.h"

namespace pc {

// The PC key of a key press that does not come as text: Enter, Esc, Tab, Backspace, the
// cursor and editing keys, F1..F11 plain and with Shift, Ctrl or Alt (the PC's own codes, Alt
// before Ctrl before Shift when several are held), the Ctrl combinations the program uses,
// Ctrl+letter (codes 1..26) and the keypad's 8 and 2 with Num Lock. Printable characters come
// through SDL_TEXTINPUT instead; nothing here for them, for F12 or for keys the PC would not
// report.
std::optional<Key> keyForSdlKey(SDL_Keycode key, Uint16 modifiers);

}  // namespace pc
