// Bitmap fonts for the 256 code page 437 characters, generated at build time from Debian's
// console fonts. Each glyph row is one byte, most significant bit leftmost.
#pragma once

#include <cstdint>

namespace pc {

// Glyph of `code` in a font of cell height 8, 14 or 16 (rows bytes).
const uint8_t* glyph(int cellHeight, uint8_t code);

}  // namespace pc
