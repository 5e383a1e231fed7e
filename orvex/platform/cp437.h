// Code page 437 to Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Unicode code point of a code page 437 byte; 0 maps to U+0020 and 1..31 and 127 to their
// graphic characters.
char32_t cp437ToUnicode(uint8_t code);
// Appends the UTF-8 form of a code page 437 byte.
void appendCp437AsUtf8(std::string& out, uint8_t code);

// The text with the letters a to z in capitals; every other byte stays.
std::string upperCase(std::string_view text);
// One character code in capitals (a to z only).
inline int upperCase(int code) {
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

}  // namespace pc
