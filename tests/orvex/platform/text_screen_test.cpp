/*
 * Drives an in-memory text display through print, fill, save, wipe and mode calls, then checks
 * page memory, the cursor and the facts reported for each adapter. Rows and columns count from 1
 * and pages from 0, and a cell is two bytes, the character and then its attribute. fastPrint
 * writes to the page it is given and leaves the cursor alone, while printText writes at the cursor
 * of the active page, moves it and scrolls. The fixture initialises a VGA machine before each of
 * its tests, so they start with blank pages and the cursor at row 1, column 1.
 */
#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "fake_backend.h"

namespace pc {
namespace {

// Index c - 1 of the result holds column c, so substr(78) in the tests below means columns 79 and
// 80.
std::string rowText(const Machine& m, int page, int row) {
    std::string s;
    for (int c = 1; c <= kTextColumns; ++c)
        s.push_back(static_cast<char>(cellCharacter(m, page, row, c)));
    return s;
}

struct TextScreenTest : ::testing::Test {
    Machine m;
    void SetUp() override { initMachine(m, Adapter::Vga, "", ""); }
};

// The low four bits of the foreground go to bits 0 to 3, the low three of the background to bits 4
// to 6, and bit 7 is set by 16 in the foreground or 8 in the background. For 31 on 4 that is 0x0F
// + 0x40 + 0x80 = 0xCF. In 47 on 17 neither of those two bits is set, which leaves 0x1F.
TEST(MakeAttribute, CombinesColoursAndBlinkBit) {
    struct {
        int f, b;
        uint8_t expected;
    } cases[] = {
        {14, 1, 0x1E},  {1, 7, 0x71},  {7, 0, 0x07},
        {31, 4, 0xCF},  {16, 0, 0x80}, {0, 15, 0xF0},  // a background of 8..15 also sets bit 7
        {47, 17, 0x1F},                                // out-of-range values keep their low bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeAttribute(c.f, c.b), c.expected) << c.f << " on " << c.b;
    }
}

TEST_F(TextScreenTest, FastPrintWritesPageMemoryAndWrapsPastColumn80) {
    fastPrint(m, "ABCD", 3, 79, 0x1E, 1, false);
    // One whole page is skipped to reach page 1, then two rows and 78 cells, (160 + 78) * 2 = 476
    // bytes.
    const size_t base = kTextPageBytes + ((3 - 1) * 80 + 78) * 2;
    EXPECT_EQ(m.text.memory[base], 'A');
    EXPECT_EQ(m.text.memory[base + 1], 0x1E);
    EXPECT_EQ(cellCharacter(m, 1, 3, 80), 'B');
    EXPECT_EQ(cellCharacter(m, 1, 4, 1), 'C');
    EXPECT_EQ(cellAttribute(m, 1, 4, 2), 0x1E);
    EXPECT_EQ(rowText(m, 0, 3), std::string(80, ' '));  // page 0 untouched
    EXPECT_EQ(m.text.cursorRow, 1);                     // cursor does not move
    EXPECT_EQ(m.text.cursorColumn, 1);
}

TEST_F(TextScreenTest, FastPrintDropsCellsPastThePageEnd) {
    fastPrint(m, "XYZ", 25, 79, 0x07, 0, false);
    EXPECT_EQ(cellCharacter(m, 0, 25, 79), 'X');
    EXPECT_EQ(cellCharacter(m, 0, 25, 80), 'Y');
    // the 2001st cell would be byte 4000 of page 0, which lies in the page's unused tail
    EXPECT_EQ(m.text.memory[4000], 0);
    // The Z must not run on into the first cell of page 1 either.
    EXPECT_EQ(cellCharacter(m, 1, 1, 1), ' ');
}

TEST_F(TextScreenTest, FastPrintFarOutsideThePageWritesNothing) {
    const ScreenImage blank = [&] {
        ScreenImage image{};
        saveScreen(m, image, 0, false);
        return image;
    }();
    // With the extreme values a plain (row - 1) * 80 would overflow an int, so the position must
    // be rejected without relying on that sum. Rows 0 and 26 are the nearest ones outside the
    // page.
    for (auto [row, column] : {std::pair{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {0, 1}, {26, 1}}) {
        fastPrint(m, "XY", row, column, 0x1E, 0, false);
        ScreenImage image{};
        saveScreen(m, image, 0, false);
        EXPECT_EQ(image, blank) << row << "," << column;
    }
}

TEST_F(TextScreenTest, MonochromeModeIgnoresPageArguments) {
    initMachine(m, Adapter::Mono, "", "");
    EXPECT_EQ(m.mode, VideoMode::MonoText);
    // Page 5 is asked for, but the character lands at byte 0, and reading through page 3 finds the
    // same cell.
    fastPrint(m, "M", 1, 1, 0x70, 5, false);
    EXPECT_EQ(m.text.memory[0], 'M');
    EXPECT_EQ(cellCharacter(m, 3, 1, 1), 'M');
    setTextPages(m, 1, 1);
    EXPECT_EQ(m.text.shownPage, 0);
}

TEST_F(TextScreenTest, FillAttributesChangesOnlyTheRectangle) {
    fastPrint(m, "HELLO", 10, 20, 0x07, 0, false);
    // The corners are row 10, column 21 and row 11, column 22, both included. The checks below
    // look just inside and just outside them.
    fillAttributes(m, 10, 21, 11, 22, 0x71, 0, false);
    EXPECT_EQ(cellAttribute(m, 0, 10, 20), 0x07);
    EXPECT_EQ(cellAttribute(m, 0, 10, 21), 0x71);
    EXPECT_EQ(cellAttribute(m, 0, 11, 22), 0x71);
    EXPECT_EQ(cellAttribute(m, 0, 11, 23), 0x07);
    EXPECT_EQ(cellAttribute(m, 0, 12, 21), 0x07);
    EXPECT_EQ(cellCharacter(m, 0, 10, 21), 'E');
}

TEST_F(TextScreenTest, SaveAndRestoreCopyTheWholePage) {
    fastPrint(m, "first", 1, 1, 0x1E, 1, false);
    // The four letters end in column 80 of row 25, the last of 2000 cells, so the attribute of the
    // t is byte 3999 of the image.
    fastPrint(m, "last", 25, 77, 0x4F, 1, false);
    ScreenImage image{};
    saveScreen(m, image, 1, false);
    EXPECT_EQ(image[0], 'f');
    EXPECT_EQ(image[3999], 0x4F);
    restoreScreen(m, image, 0, false);
    EXPECT_EQ(rowText(m, 0, 1).substr(0, 5), "first");
    EXPECT_EQ(rowText(m, 0, 25).substr(76), "last");
    EXPECT_EQ(cellAttribute(m, 0, 25, 80), 0x4F);
}

TEST_F(TextScreenTest, WipeScreenBlanksInEightPacedStripes) {
    test::FakeBackend backend;
    m.backend = &backend;
    for (int r = 1; r <= 25; ++r) fastPrint(m, std::string(80, '#'), r, 1, 0x1E, 0, false);
    std::vector<std::string> afterPass;
    // Row 7 is recorded at each pace call, which gives one snapshot for each pass of the wipe.
    backend.onPace = [&](Machine& mm) { afterPass.push_back(rowText(mm, 0, 7)); };
    wipeScreen(m, 0x07);
    // This stops the test on a wrong count, because the snapshots 0, 1 and 7 are indexed below.
    ASSERT_EQ(backend.paces, 8);
    // after the first pass columns 1, 9, ... 73 are blank; after the second also 8, 16, ... 80
    std::string first(80, '#'), second;
    for (int c = 0; c < 80; c += 8) first[c] = ' ';
    second = first;
    for (int c = 7; c < 80; c += 8) second[c] = ' ';
    EXPECT_EQ(afterPass[0], first);
    EXPECT_EQ(afterPass[1], second);
    EXPECT_EQ(afterPass[7], std::string(80, ' '));
    EXPECT_EQ(cellAttribute(m, 0, 25, 80), 0x07);
}

TEST_F(TextScreenTest, PrintTextWrapsAndScrollsTheActivePage) {
    // Page 2 becomes the active page while page 0 is the shown one. The last check makes sure that
    // printing left page 0 blank.
    setTextPages(m, 2, 0);
    setTextColours(m, 14, 1);
    locate(m, 25, 79);
    printText(m, "abc");
    // "ab" filled row 25, the wrap scrolled the page and "c" starts the new bottom row
    EXPECT_EQ(rowText(m, 2, 24).substr(78), "ab");
    EXPECT_EQ(cellCharacter(m, 2, 25, 1), 'c');
    EXPECT_EQ(cellAttribute(m, 2, 25, 1), 0x1E);
    EXPECT_EQ(m.text.cursorRow, 25);
    EXPECT_EQ(m.text.cursorColumn, 2);
    // The cursor is already on row 25, so the line feed scrolls: c moves up to row 24 and d starts
    // row 25 in column 1.
    printText(m, "\nd");
    EXPECT_EQ(cellCharacter(m, 2, 24, 1), 'c');
    EXPECT_EQ(cellCharacter(m, 2, 25, 1), 'd');
    EXPECT_EQ(rowText(m, 0, 25), std::string(80, ' '));
}

TEST_F(TextScreenTest, SetTextModeClearsEveryPageAndResetsTheCursor) {
    // Page 7 is neither active nor shown when the mode is set, so clearing just the pages in use
    // would leave this x behind.
    fastPrint(m, "x", 5, 5, 0x1E, 7, false);
    setTextPages(m, 3, 3);
    locate(m, 9, 9);
    setTextMode(m);
    EXPECT_EQ(cellCharacter(m, 7, 5, 5), ' ');
    EXPECT_EQ(cellAttribute(m, 7, 5, 5), 0x07);
    EXPECT_EQ(m.text.shownPage, 0);
    EXPECT_EQ(m.text.activePage, 0);
    EXPECT_EQ(m.text.cursorRow, 1);
    EXPECT_EQ(m.text.cursorColumn, 1);
}

TEST(DisplayFacts, FollowTheInstalledAdapter) {
    // Ega differs from Vga only in the combination query, Ega64 from Ega only in the memory code,
    // and Mono from Cga only in the mode, so these calls must be used together to tell the
    // adapters apart.
    struct {
        Adapter adapter;
        int mode, memoryCode, monitorCode;
        bool combination;
    } cases[] = {
        {Adapter::Vga, 3, 3, 0, true},         {Adapter::Ega, 3, 3, 0, false},
        {Adapter::Ega64, 3, 0, 0, false},      {Adapter::Cga, 3, 0x10, 0x10, false},
        {Adapter::Mono, 7, 0x10, 0x10, false},
    };
    for (const auto& c : cases) {
        Machine m;
        initMachine(m, c.adapter, "", "");
        EXPECT_EQ(readVideoFacts(m).mode, c.mode);
        EXPECT_EQ(readVideoFacts(m).columns, 80);
        EXPECT_EQ(readEgaInfo(m).memoryCode, c.memoryCode);
        EXPECT_EQ(readEgaInfo(m).monitorCode, c.monitorCode);
        EXPECT_EQ(displayCombinationSupported(m), c.combination);
    }
}

}  // namespace
}  // namespace pc
