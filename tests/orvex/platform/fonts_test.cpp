/*
 * Checks the bitmap fonts in three heights and the mapping of code page 437 to Unicode and UTF-8.
 * The font tests count lit pixels rather than compare bitmaps, so glyph shapes may change as long
 * as blanks stay blank and box lines still join.
 */
#include "platform/fonts.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace pc {
namespace {

int litBits(const uint8_t* rows, int height) {
    int n = 0;
    // Each row is one byte, one bit per pixel, so a full cell of height 8 counts 64.
    for (int r = 0; r < height; ++r) n += __builtin_popcount(rows[r]);
    return n;
}

TEST(Fonts, EveryPrintableCharacterHasAGlyphInEachHeight) {
    for (int h : {8, 14, 16}) {
        EXPECT_EQ(litBits(glyph(h, 0), h), 0) << h;
        EXPECT_EQ(litBits(glyph(h, ' '), h), 0) << h;
        EXPECT_EQ(litBits(glyph(h, 255), h), 0) << h;      // no-break space
        EXPECT_EQ(litBits(glyph(h, 219), h), 8 * h) << h;  // full block
        for (int code = 1; code < 255; ++code) {
            if (code == 32) continue;
            EXPECT_GT(litBits(glyph(h, static_cast<uint8_t>(code)), h), 0)
                << "height " << h << " code " << code;
        }
    }
    // the shade of the menu background is denser than the light shade
    EXPECT_GT(litBits(glyph(16, 178), 16), litBits(glyph(16, 176), 16));
    // box lines reach the cell edges so that frames join
    const uint8_t* horizontal = glyph(14, 205);
    int rowsWithFullLine = 0;
    for (int r = 0; r < 14; ++r) rowsWithFullLine += horizontal[r] == 0xFF;
    // Code 205 is the double horizontal line, so exactly two rows must be lit across all eight
    // pixels.
    EXPECT_EQ(rowsWithFullLine, 2);
}

TEST(Cp437, MapsToUnicodeAndUtf8) {
    struct {
        uint8_t code;
        char32_t unicode;
        const char* utf8;
    } cases[] = {
        {0, U' ', " "},
        {1, U'☺', "☺"},
        {65, U'A', "A"},
        {127, U'⌂', "⌂"},
        {130, U'é', "é"},
        {178, U'▓', "▓"},
        {201, U'╔', "╔"},
        {205, U'═', "═"},
        {227, U'π', "π"},
        {254, U'■', "■"},
        {255, U'\u00A0', "\u00A0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp437ToUnicode(c.code), c.unicode) << int(c.code);
        // The function appends, so each case needs a new string.
        std::string out;
        appendCp437AsUtf8(out, c.code);
        EXPECT_EQ(out, c.utf8) << int(c.code);
    }
}

}  // namespace
}  // namespace pc
