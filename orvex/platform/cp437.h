// Code page 437 to Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// Unicode code point of a code page 437 byte; 0 maps to U+0020 and 1..31 and 127 to their
// graphic characters.
char32_t cp437ToUnicode(uint8_t code);
// Appends the UTF-8 form of a code page 437 byte.
void appendCp437AsUtf8(std::string& out, uint8_t code);

}  // namespace pc
