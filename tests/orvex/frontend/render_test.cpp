// renderFrame: text cells and their attributes, the monochrome adapter, the graphics pages,
// and the line-drawing characters that frames are built from.
#include "frontend/render.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/fonts.h"

namespace {

// Colours are 0xRRGGBB values, the form in which a frame holds its pixels, so they compare
// directly with what pixel returns.
constexpr uint32_t kBlack = 0x000000, kBlue = 0x0000AA, kLightBlue = 0x5555FF;
constexpr uint32_t kGrey = 0xAAAAAA, kYellow = 0xFFFF55, kWhite = 0xFFFFFF, kRed = 0xAA0000;

// Lower half block and upper half block: drawn by the renderer itself, so their pixels do not
// depend on the font.
constexpr uint8_t kLowerHalf = 220, kUpperHalf = 223;

// Writes one cell straight into text memory. Pages count from 0, rows and columns from 1. Nothing
// checks the range, so a wrong position silently lands in another cell or page.
void putCell(pc::Machine& m, int page, int row, int column, uint8_t character, uint8_t attribute) {
    // Two bytes per cell, character first: row 25, column 80 of page 0 gives (24 * 80 + 79) * 2 =
    // 3998, the last cell of an 80 x 25 page.
    const size_t at = size_t(page) * pc::kTextPageBytes + size_t((row - 1) * 80 + column - 1) * 2;
    m.text.memory[at] = character;
    m.text.memory[at + 1] = attribute;
}

// Coordinates count from 0, unlike the cell positions, and must lie inside the frame because the
// index is not checked.
uint32_t pixel(const pc::Frame& f, int x, int y) {
    return f.pixels[size_t(y) * f.width + x];
}

// Colours of the top and the bottom half of a cell (1-based row and column).
struct Halves {
    // Sets rather than single colours: comparing one with a one-element set proves that the half
    // is uniform, so a single stray pixel fails the test.
    std::set<uint32_t> top, bottom;
};

// The caller passes the cell height that fits the adapter, 16 for a 400-line frame and 14 for a
// 350-line one. Another value would sample pixels of neighbouring cells.
Halves cellHalves(const pc::Frame& f, int row, int column, int cellHeight) {
    Halves h;
    for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < 8; ++x) {
            // Cell (25, 80) with 16 rows covers x 632 to 639 and y 384 to 399, the last pixels of
            // a 640 x 400 frame.
            const uint32_t c = pixel(f, (column - 1) * 8 + x, (row - 1) * cellHeight + y);
            (y < cellHeight / 2 ? h.top : h.bottom).insert(c);
        }
    return h;
}

TEST(RenderText, FrameSizeFollowsTheAdapter) {
    struct Case {
        pc::Adapter adapter;
        pc::VideoMode mode;
        int height;
    };
    // With 25 rows of text, 400 lines mean cells of 16 pixel rows and 350 lines mean cells of 14.
    // The other tests rely on these two heights.
    for (const Case& c : {Case{pc::Adapter::Vga, pc::VideoMode::Text80, 400},
                          Case{pc::Adapter::Cga, pc::VideoMode::Text80, 400},
                          Case{pc::Adapter::Ega, pc::VideoMode::Text80, 350},
                          Case{pc::Adapter::Ega64, pc::VideoMode::Text80, 350},
                          Case{pc::Adapter::Mono, pc::VideoMode::MonoText, 350}}) {
        pc::Machine m;
        m.adapter = c.adapter;
        m.mode = c.mode;
        pc::Frame f;
        pc::renderFrame(m, f);
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, c.height) << int(c.adapter);
        // The pixel vector has to match width times height exactly, since pixel computes its index
        // from the width alone.
        EXPECT_EQ(f.pixels.size(), size_t(640 * c.height));
    }
}

TEST(RenderText, AttributeGivesForegroundAndBackground) {
    pc::Machine m;
    m.text.blink = false;
    // The high digit of the attribute is the background and the low one the foreground: 0x1E is 1
    // (blue) behind 14 (yellow). The lower half block leaves the top half in the background
    // colour, so one cell shows both.
    putCell(m, 0, 1, 1, kLowerHalf, 0x1E);    // yellow on blue
    putCell(m, 0, 25, 80, kLowerHalf, 0x4F);  // white on red, bottom right cell
    pc::Frame f;
    pc::renderFrame(m, f);
    Halves first = cellHalves(f, 1, 1, 16);
    EXPECT_EQ(first.top, std::set<uint32_t>{kBlue});
    EXPECT_EQ(first.bottom, std::set<uint32_t>{kYellow});
    Halves last = cellHalves(f, 25, 80, 16);
    EXPECT_EQ(last.top, std::set<uint32_t>{kRed});
    EXPECT_EQ(last.bottom, std::set<uint32_t>{kWhite});
    // An untouched cell (character 0, attribute 0) is black.
    Halves empty = cellHalves(f, 12, 40, 16);
    EXPECT_EQ(empty.top, std::set<uint32_t>{kBlack});
}

TEST(RenderText, FontGlyphBitsMapToPixelsLeftmostBitFirst) {
    for (pc::Adapter adapter : {pc::Adapter::Vga, pc::Adapter::Ega}) {
        pc::Machine m;
        m.adapter = adapter;
        const int h = adapter == pc::Adapter::Vga ? 16 : 14;
        putCell(m, 0, 3, 5, 'A', 0x07);
        putCell(m, 0, 3, 6, 'g', 0x07);
        pc::Frame f;
        pc::renderFrame(m, f);
        for (int column : {5, 6}) {
            // A glyph is one byte per pixel row, h bytes in all, fetched by cell height and
            // character code. The test reads the same font and checks only how its bits are
            // placed.
            const uint8_t* rows = pc::glyph(h, column == 5 ? 'A' : 'g');
            ASSERT_NE(rows, nullptr);
            int lit = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Bit 0x80 belongs to x = 0 and bit 0x01 to x = 7.
                    const bool on = rows[y] & (0x80 >> x);
                    lit += on;
                    // Text row 3 begins two cells down, at pixel row 32 with the 16-row font and
                    // 28 with the 14-row one.
                    EXPECT_EQ(pixel(f, (column - 1) * 8 + x, 2 * h + y), on ? kGrey : kBlack)
                        << "column " << column << " x " << x << " y " << y;
                }
            // Without this count an empty glyph would match an empty cell and the comparison above
            // would pass without proving anything.
            EXPECT_GT(lit, 10);
        }
    }
}

TEST(RenderText, BitSevenBlinksOrBrightensTheBackground) {
    pc::Machine m;
    // 0x9E is 1001 1110 in binary. Read as a four-bit background it gives 9, light blue; with bit
    // 7 taken as the blink flag, 1, blue, remains.
    putCell(m, 0, 2, 2, kLowerHalf, 0x9E);  // yellow on blue, bit 7 set
    pc::Frame on, off;

    m.text.blink = false;
    pc::renderFrame(m, on, true);
    pc::renderFrame(m, off, false);
    // With blinking off the phase passed to renderFrame must make no difference to this cell, so
    // both frames have to agree.
    for (const pc::Frame* f : {&on, &off}) {
        Halves h = cellHalves(*f, 2, 2, 16);
        EXPECT_EQ(h.top, std::set<uint32_t>{kLightBlue});
        EXPECT_EQ(h.bottom, std::set<uint32_t>{kYellow});
    }

    m.text.blink = true;
    pc::renderFrame(m, on, true);
    pc::renderFrame(m, off, false);
    Halves shown = cellHalves(on, 2, 2, 16);
    EXPECT_EQ(shown.top, std::set<uint32_t>{kBlue});
    EXPECT_EQ(shown.bottom, std::set<uint32_t>{kYellow});
    // In the off phase the character's pixels take the cell's background colour, so the whole cell
    // is blue and does not turn black.
    Halves hidden = cellHalves(off, 2, 2, 16);
    EXPECT_EQ(hidden.top, std::set<uint32_t>{kBlue});
    EXPECT_EQ(hidden.bottom, std::set<uint32_t>{kBlue});

    // A character without bit 7 stays in both phases.
    putCell(m, 0, 2, 3, kLowerHalf, 0x1E);
    // Blinking is still enabled here and the phase is off, so only the clear bit 7 keeps this
    // character visible.
    pc::renderFrame(m, off, false);
    EXPECT_EQ(cellHalves(off, 2, 3, 16).bottom, std::set<uint32_t>{kYellow});
}

TEST(RenderText, ShowsTheShownPageAndTheCursorOfTheWrittenPage) {
    pc::Machine m;
    // The same cell gets a different colour on each page, so the colour found tells which page was
    // drawn.
    putCell(m, 0, 5, 10, kLowerHalf, 0x0C);
    putCell(m, 1, 5, 10, kLowerHalf, 0x0A);
    m.text.shownPage = 1;
    m.text.activePage = 0;
    m.text.cursorVisible = true;
    m.text.cursorRow = 7;
    m.text.cursorColumn = 3;
    // A blank has no lit pixels, so yellow in this cell can only come from the cursor, which takes
    // the cell's foreground colour.
    putCell(m, 1, 7, 3, ' ', 0x1E);
    pc::Frame f;
    pc::renderFrame(m, f);
    EXPECT_EQ(cellHalves(f, 5, 10, 16).bottom, std::set<uint32_t>{0x55FF55});
    // The cursor belongs to page 0, which is not on view.
    EXPECT_EQ(pixel(f, 2 * 8, 7 * 16 - 1), kBlue);

    m.text.activePage = 1;
    pc::renderFrame(m, f, true);
    // Row 7 covers pixel rows 96 to 111 and column 3 covers x 16 to 23. The cursor fills the
    // lowest two rows, 110 and 111; row 109 keeps the background.
    for (int y = 7 * 16 - 2; y < 7 * 16; ++y)
        for (int x = 16; x < 24; ++x) EXPECT_EQ(pixel(f, x, y), kYellow) << x << "," << y;
    EXPECT_EQ(pixel(f, 16, 7 * 16 - 3), kBlue);
    pc::renderFrame(m, f, false);
    EXPECT_EQ(pixel(f, 16, 7 * 16 - 1), kBlue);
}

TEST(RenderText, MonochromeAttributes) {
    struct Case {
        uint8_t attribute;
        bool blink;
        uint32_t foreground, background;
        bool underline;
    };
    // The attribute is not split into two colours here. Bit 3 turns grey into white, low bits of 1
    // underline, 0x70 gives black on grey, and 0x00, 0x08, 0x80 and 0x88 show nothing. In 0x1F the
    // high digit has no effect on the background.
    const Case cases[] = {
        {0x07, true, kGrey, kBlack, false},  {0x0F, true, kWhite, kBlack, false},
        {0x01, true, kGrey, kBlack, true},   {0x09, true, kWhite, kBlack, true},
        {0x70, true, kBlack, kGrey, false},  {0xF0, false, kBlack, kGrey, false},
        {0x1F, true, kWhite, kBlack, false}, {0x00, true, kBlack, kBlack, false},
        {0x08, true, kBlack, kBlack, false}, {0x80, false, kBlack, kBlack, false},
        {0x88, true, kBlack, kBlack, false}, {0x87, false, kGrey, kBlack, false},
    };
    for (const Case& c : cases) {
        pc::Machine m;
        m.adapter = pc::Adapter::Mono;
        m.mode = pc::VideoMode::MonoText;
        m.text.blink = c.blink;
        m.text.shownPage = 2;  // ignored: the adapter has one page
        putCell(m, 0, 1, 1, kUpperHalf, c.attribute);
        pc::Frame f;
        pc::renderFrame(m, f);
        ASSERT_EQ(f.height, 350);
        SCOPED_TRACE(testing::Message() << "attribute " << std::hex << int(c.attribute));
        // In a 14-row cell the upper half block lights rows 0 to 6. Row 2 therefore shows the
        // foreground, row 9 the background, and row 12 is where the underline runs.
        EXPECT_EQ(pixel(f, 3, 2), c.foreground);
        EXPECT_EQ(pixel(f, 3, 9), c.background);
        EXPECT_EQ(pixel(f, 3, 12), c.underline ? c.foreground : c.background);
    }
}

TEST(RenderText, MonochromeBlinkingCharacter) {
    pc::Machine m;
    m.adapter = pc::Adapter::Mono;
    m.mode = pc::VideoMode::MonoText;
    // Blinking is not set before the first two frames: the black pixel expected in the off phase
    // depends on a new machine starting with it enabled.
    putCell(m, 0, 1, 1, kUpperHalf, 0x8F);
    pc::Frame f;
    pc::renderFrame(m, f, true);
    EXPECT_EQ(pixel(f, 3, 2), kWhite);
    pc::renderFrame(m, f, false);
    EXPECT_EQ(pixel(f, 3, 2), kBlack);
    m.text.blink = false;
    pc::renderFrame(m, f, false);
    EXPECT_EQ(pixel(f, 3, 2), kWhite);
}

// Switches to a graphics mode and clears every page to colour 0. A page holds one byte per pixel,
// row after row, so tests can write colour numbers directly. The page selection and the number of
// text rows stay as they were.
void setGraphics(pc::Machine& m, pc::VideoMode mode, int width, int height) {
    m.mode = mode;
    m.graphics.width = width;
    m.graphics.height = height;
    for (auto& page : m.graphics.pages) page.assign(size_t(width) * height, 0);
}

TEST(RenderGraphics, EgaShowsTheShownPageInSixteenColours) {
    pc::Machine m;
    setGraphics(m, pc::VideoMode::Ega640x350, 640, 350);
    for (int i = 0; i < 16; ++i) m.graphics.pages[1][size_t(100) * 640 + i] = uint8_t(i);
    // Page 0 gets a different colour at x = 1, where page 1 holds colour 1, so a renderer that
    // reads the wrong page is noticed.
    m.graphics.pages[0][size_t(100) * 640 + 1] = 14;
    m.graphics.shownPage = 1;
    m.graphics.activePage = 0;
    pc::Frame f;
    pc::renderFrame(m, f);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 350);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pixel(f, i, 100), pc::paletteColour(i)) << i;
    // The loop above compares the frame with paletteColour itself. These fixed values catch a
    // wrong palette, which would otherwise agree with itself; colour 6 is brown, not a dark
    // yellow.
    EXPECT_EQ(pc::paletteColour(6), 0xAA5500u);
    EXPECT_EQ(pc::paletteColour(8), 0x555555u);
    EXPECT_EQ(pc::paletteColour(11), 0x55FFFFu);
    m.graphics.shownPage = 0;
    pc::renderFrame(m, f);
    EXPECT_EQ(pixel(f, 1, 100), kYellow);
    EXPECT_EQ(pixel(f, 2, 100), kBlack);
}

TEST(RenderGraphics, CgaShowsEveryNonZeroColourAsWhite) {
    pc::Machine m;
    setGraphics(m, pc::VideoMode::Cga640x200, 640, 200);
    // Colours 1 and 14 at the two ends of the top row both have to come out white. The frame keeps
    // the mode's 200 lines and does not double them.
    m.graphics.pages[0][0] = 1;
    m.graphics.pages[0][639] = 14;
    m.graphics.pages[0][size_t(199) * 640] = 0;
    pc::Frame f;
    pc::renderFrame(m, f);
    ASSERT_EQ(f.height, 200);
    EXPECT_EQ(pixel(f, 0, 0), kWhite);
    EXPECT_EQ(pixel(f, 639, 0), kWhite);
    EXPECT_EQ(pixel(f, 0, 199), kBlack);
}

TEST(RenderGraphics, TypedInputCursorUnderlinesItsCellOnTheShownPage) {
    pc::Machine m;
    setGraphics(m, pc::VideoMode::Ega640x350, 640, 350);
    m.graphics.textRows = 25;  // cells of 8 x 14
    m.text.cursorVisible = true;
    m.text.cursorRow = 2;
    m.text.cursorColumn = 3;
    // Graphics pixels carry no attribute, so the cursor takes the current text foreground, 14,
    // which is yellow.
    m.text.foreground = 14;
    pc::Frame f;
    pc::renderFrame(m, f, true);
    // Row 2 of 14-line cells covers y 14 to 27, and column 3 covers x 16 to 23. The underline is
    // again the lowest two lines; the checks at y = 25 and x = 24 bound it above and on the right.
    for (int x = 16; x < 24; ++x) {
        EXPECT_EQ(pixel(f, x, 26), kYellow) << x;
        EXPECT_EQ(pixel(f, x, 27), kYellow) << x;
        EXPECT_EQ(pixel(f, x, 25), kBlack) << x;
    }
    EXPECT_EQ(pixel(f, 24, 27), kBlack);
    pc::renderFrame(m, f, false);
    EXPECT_EQ(pixel(f, 16, 27), kBlack);
    // Writing goes to the hidden page: no cursor on the one shown.
    m.graphics.activePage = 1;
    pc::renderFrame(m, f, true);
    EXPECT_EQ(pixel(f, 16, 27), kBlack);
}

// --- line-drawing and shade characters ---

// Renders a block of text (one string per row, code page 437 bytes) from row 2, column 2 of a
// colour text screen and returns which pixels of it are lit, with a margin of one blank cell.
struct LitMap {
    int width = 0, height = 0;
    std::vector<bool> lit;
    // The position must be inside the map; pieces tests its bounds before calling this.
    bool at(int x, int y) const { return lit[size_t(y) * width + x]; }
};

// Needs at least one row, and rows of equal length, because the width comes from the first. The
// blank margin joins the dark area around a frame into one region; with margin 0 the block starts
// at cell (1, 1).
LitMap renderBlock(const std::vector<std::string>& rows, pc::Adapter adapter, int margin = 1) {
    pc::Machine m;
    m.adapter = adapter;
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            putCell(m, 0, int(r) + 1 + margin, int(c) + 1 + margin, uint8_t(rows[r][c]), 0x0F);
    pc::Frame f;
    pc::renderFrame(m, f);
    const int h = f.height / 25;
    LitMap map;
    // A block of 5 by 4 characters with margin 1 gives a map of 7 * 8 = 56 by 6 * 16 = 96 pixels
    // in the 16-row font.
    map.width = (int(rows[0].size()) + 2 * margin) * 8;
    map.height = (int(rows.size()) + 2 * margin) * h;
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) map.lit.push_back(pixel(f, x, y) == kWhite);
    return map;
}

// Connected pieces of the lit pixels (4-connected) or of the dark ones (8-connected, so that
// dark regions only count as separate when lit pixels close them off).
int pieces(const LitMap& map, bool lit) {
    std::vector<bool> seen(map.lit.size());
    int count = 0;
    // The first four offsets are the straight neighbours and the last four the diagonal ones, so
    // the number of steps selects the connectivity. Their order in dx and dy matters for this
    // reason.
    const int steps = lit ? 4 : 8;
    const int dx[] = {1, -1, 0, 0, 1, 1, -1, -1}, dy[] = {0, 0, 1, -1, 1, -1, 1, -1};
    for (int y0 = 0; y0 < map.height; ++y0)
        for (int x0 = 0; x0 < map.width; ++x0) {
            // Each unseen pixel of the wanted kind starts a new piece. The fill below marks the
            // whole piece as seen, so it is counted once.
            if (map.at(x0, y0) != lit || seen[size_t(y0) * map.width + x0]) continue;
            ++count;
            std::vector<std::pair<int, int>> todo{{x0, y0}};
            seen[size_t(y0) * map.width + x0] = true;
            while (!todo.empty()) {
                auto [x, y] = todo.back();
                todo.pop_back();
                for (int k = 0; k < steps; ++k) {
                    const int nx = x + dx[k], ny = y + dy[k];
                    if (nx < 0 || ny < 0 || nx >= map.width || ny >= map.height) continue;
                    const size_t i = size_t(ny) * map.width + nx;
                    if (map.at(nx, ny) == lit && !seen[i]) {
                        // Marked when pushed, not when popped, so that no pixel enters the list
                        // twice.
                        seen[i] = true;
                        todo.push_back({nx, ny});
                    }
                }
            }
        }
    return count;
}

std::string bytes(std::initializer_list<int> codes) {
    std::string s;
    // Codes above 127 may turn negative where char is signed, 218 becoming -38. The cast to
    // uint8_t in renderBlock brings the code back.
    for (int c : codes) s += char(c);
    return s;
}

// Frames built from all forty line-drawing characters. A gap at a corner, a junction or a
// cell seam opens a closed region (fewer dark regions); tracks that touch where they should
// not merge pieces of line (fewer lit pieces) or close off extra regions.
TEST(RenderLines, FramesAreClosed) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int lines;    // connected pieces of line
        int regions;  // dark regions: the outside plus every enclosed one
    };
    // The counts follow from the tracks. A plain double box has an outer and an inner ring, so 2
    // lines, and its dark regions are the outside, the gap between the rings and the inside, so 3.
    // With a double cross there are four inner rings: 5 lines, and 1 + 1 + 4 = 6 regions.
    const Case cases[] = {
        {"single box with cross",
         {bytes({218, 196, 194, 196, 191}), bytes({179, 32, 179, 32, 179}),
          bytes({195, 196, 197, 196, 180}), bytes({192, 196, 193, 196, 217})},
         1,
         5},
        {"double box",
         {bytes({201, 205, 205, 187}), bytes({186, 32, 32, 186}), bytes({200, 205, 205, 188})},
         2,
         3},
        {"double box with double divider and cross",
         {bytes({201, 205, 203, 205, 187}), bytes({186, 32, 186, 32, 186}),
          bytes({204, 205, 206, 205, 185}), bytes({200, 205, 202, 205, 188})},
         5,
         6},
        {"double box, single vertical divider",
         {bytes({201, 205, 209, 205, 187}), bytes({186, 32, 179, 32, 186}),
          bytes({200, 205, 207, 205, 188})},
         2,
         4},
        {"double box, single horizontal divider",
         {bytes({201, 205, 187}), bytes({199, 196, 182}), bytes({186, 32, 186}),
          bytes({200, 205, 188})},
         2,
         4},
        {"single box, double vertical divider",
         {bytes({218, 196, 210, 196, 191}), bytes({179, 32, 186, 32, 179}),
          bytes({192, 196, 208, 196, 217})},
         1,
         4},
        {"single sides, double top, middle and bottom",
         {bytes({213, 205, 184}), bytes({179, 32, 179}), bytes({198, 205, 181}),
          bytes({212, 205, 190})},
         1,
         6},
        {"double sides, single top and bottom",
         {bytes({214, 196, 183}), bytes({186, 32, 186}), bytes({211, 196, 189})},
         1,
         4},
        {"single lines crossing double ones",
         {bytes({32, 179, 32, 32, 32, 186, 32}), bytes({205, 216, 205, 32, 196, 215, 196}),
          bytes({32, 179, 32, 32, 32, 186, 32})},
         2,
         1},
    };
    for (pc::Adapter adapter : {pc::Adapter::Vga, pc::Adapter::Ega})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (adapter == pc::Adapter::Vga ? " (8x16)" : " (8x14)"));
            const LitMap map = renderBlock(c.rows, adapter);
            EXPECT_EQ(pieces(map, true), c.lines);
            EXPECT_EQ(pieces(map, false), c.regions);
        }
}

// Every arm reaches its cell edge at the same pixels in every character, so any two
// neighbours with facing arms of the same weight meet exactly.
TEST(RenderLines, ArmsMeetAtTheSameEdgePixels) {
    pc::Machine m;
    for (int code = 179; code <= 218; ++code) {
        // The machine is reused for all codes, so the row is blanked before the next character
        // goes into its first cell.
        for (int column = 0; column < 80; ++column) putCell(m, 0, 1, column + 1, 0, 0);
        putCell(m, 0, 1, 1, uint8_t(code), 0x0F);
        pc::Frame f;
        pc::renderFrame(m, f);
        // Reads one border of the cell as a string: 8 pixels along row at, or 16 pixels down
        // column at. A pixel that is not black counts as lit.
        auto edge = [&](bool horizontalEdge, int at) {
            std::string pattern;
            for (int i = 0; i < (horizontalEdge ? 8 : 16); ++i)
                pattern += pixel(f, horizontalEdge ? i : at, horizontalEdge ? at : i) ? '#' : '.';
            return pattern;
        };
        // The permitted crossings are no arm, a single one and a double one. Vertical arms use
        // columns 3 and 4, or 1, 2, 5 and 6; horizontal ones use row 7, or rows 6 and 8. Which
        // arms a character should have is not checked here.
        const std::set<std::string> vertical = {"........", "...##...", ".##..##."};
        const std::set<std::string> horizontal = {"................", ".......#........",
                                                  "......#.#......."};
        EXPECT_TRUE(vertical.count(edge(true, 0))) << code << " top " << edge(true, 0);
        EXPECT_TRUE(vertical.count(edge(true, 15))) << code << " bottom " << edge(true, 15);
        EXPECT_TRUE(horizontal.count(edge(false, 0))) << code << " left " << edge(false, 0);
        EXPECT_TRUE(horizontal.count(edge(false, 7))) << code << " right " << edge(false, 7);
    }
}

TEST(RenderLines, ShadesTileWithoutSeams) {
    struct Case {
        int code;
        int litPercent;
    };
    for (const Case& c : {Case{176, 25}, Case{177, 50}, Case{178, 75}, Case{219, 100}}) {
        for (pc::Adapter adapter : {pc::Adapter::Vga, pc::Adapter::Ega}) {
            const std::string row(3, char(c.code));
            // Nine equal cells without a margin, so every pixel of the map belongs to the pattern
            // and the share of lit pixels is exact.
            LitMap map = renderBlock({row, row, row}, adapter, 0);
            int lit = 0;
            for (int y = 0; y < map.height; ++y)
                for (int x = 0; x < map.width; ++x) {
                    lit += map.at(x, y);
                    if (x + 4 < map.width) {
                        // The pattern must repeat every 4 pixels across and every 2 down, also
                        // over cell borders: x = 6 is compared with x = 10 in the next cell.
                        ASSERT_EQ(map.at(x, y), map.at(x + 4, y)) << c.code;
                    }
                    if (y + 2 < map.height) {
                        ASSERT_EQ(map.at(x, y), map.at(x, y + 2)) << c.code;
                    }
                }
            // Multiplied out to avoid rounding: code 176 in 16-row cells must light 288 of 24 * 48
            // = 1152 pixels, and 288 * 100 equals 25 * 1152.
            EXPECT_EQ(lit * 100, c.litPercent * map.width * map.height) << c.code;
        }
    }
}

}  // namespace
