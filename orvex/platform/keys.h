// Names and codes of the PC keyboard: the named character and scan codes every screen compares
// keys with, key names of the headless script and the host backends' translation of characters
// to (character code, scan code) pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/machine.h"

namespace pc {

// Character codes of the control keys.
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kTab = 9;
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kEsc = 27;

// Scan codes as the keyboard BIOS reports them (extended keys come with character code 0).
inline constexpr uint8_t kScanEsc = 1;
inline constexpr uint8_t kScanBackspace = 14;
inline constexpr uint8_t kScanTab = 15;  // also Shift+Tab, with character code 0
inline constexpr uint8_t kScanEnter = 28;
inline constexpr uint8_t kScanSpace = 57;
inline constexpr uint8_t kScanF1 = 59;  // F1..F10: 59..68
inline constexpr uint8_t kScanF2 = 60;
inline constexpr uint8_t kScanF3 = 61;
inline constexpr uint8_t kScanF4 = 62;
inline constexpr uint8_t kScanF5 = 63;
inline constexpr uint8_t kScanF6 = 64;
inline constexpr uint8_t kScanF7 = 65;
inline constexpr uint8_t kScanF8 = 66;
inline constexpr uint8_t kScanF9 = 67;
inline constexpr uint8_t kScanF10 = 68;
inline constexpr uint8_t kScanHome = 71;
inline constexpr uint8_t kScanUp = 72;
inline constexpr uint8_t kScanPgUp = 73;
inline constexpr uint8_t kScanLeft = 75;
inline constexpr uint8_t kScanKeypad5 = 76;  // the keypad's middle key
inline constexpr uint8_t kScanRight = 77;
inline constexpr uint8_t kScanEnd = 79;
inline constexpr uint8_t kScanDown = 80;
inline constexpr uint8_t kScanPgDn = 81;
inline constexpr uint8_t kScanIns = 82;
inline constexpr uint8_t kScanDel = 83;
inline constexpr uint8_t kScanShiftF1 = 84;  // Shift+F1..F10: 84..93
inline constexpr uint8_t kScanCtrlF1 = 94;   // Ctrl+F1..F10: 94..103
inline constexpr uint8_t kScanAltF1 = 104;   // Alt+F1..F10: 104..113
inline constexpr uint8_t kScanCtrlLeft = 115;
inline constexpr uint8_t kScanCtrlRight = 116;
inline constexpr uint8_t kScanCtrlPgDn = 118;
inline constexpr uint8_t kScanCtrlPgUp = 132;
inline constexpr uint8_t kScanF11 = 133;
inline constexpr uint8_t kScanF12 = 134;
inline constexpr uint8_t kScanShiftF11 = 135;
inline constexpr uint8_t kScanCtrlF11 = 137;
inline constexpr uint8_t kScanAltF11 = 139;

// Enter, Esc, Space, Tab, Backspace, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
// F1..F12, Shift+F1..Shift+F10, Ctrl+F1..Ctrl+F10, Alt+F1..Alt+F10, Ctrl+Left (scan 115),
// Ctrl+Right (116), Ctrl+PgUp (132), Ctrl+PgDn (118), Keypad8 ("8" with scan 72), Keypad2
// ("2" with scan 80), or one printable character.
std::optional<Key> keyByName(std::string_view name);
// A printable character with the scan code of its key on a US keyboard.
Key keyForCharacter(char c);

}  // namespace pc
