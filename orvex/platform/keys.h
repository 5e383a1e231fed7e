// Names and codes of the PC keyboard: key names of the headless script and the host backends'
// translation of characters to (character code, scan code) pairs.
#pragma once

#include <optional>
#include <string_view>

#include "machine.h"

namespace pc {

// Enter, Esc, Space, Tab, Backspace, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
// F1..F12, Ctrl+Left (scan 115), Ctrl+Right (116), Ctrl+PgUp (132), Ctrl+PgDn (118),
// Keypad8 ("8" with scan 72), Keypad2 ("2" with scan 80), or one printable character.
std::optional<Key> keyByName(std::string_view name);
// A printable character with the scan code of its key on a US keyboard.
Key keyForCharacter(char c);

}  // namespace pc
