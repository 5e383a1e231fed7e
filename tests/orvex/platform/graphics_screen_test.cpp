/*
 * Draws on an in-memory graphics screen and compares the resulting pixels and text cells.
 * Coordinates pass through an optional logical window and then the viewport, which clips them,
 * before they reach the page being drawn on. The fixture starts each test in the 640 x 350 mode,
 * and lit collects raw page positions, so it shows where a shape landed without going back through
 * the mapping that readPixel uses.
 */
#include "platform/graphics_screen.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <utility>

#include "platform/fonts.h"
#include "platform/text_screen.h"

namespace pc {
namespace {

using Pixels = std::set<std::pair<int, int>>;

struct GraphicsTest : ::testing::Test {
    Machine m;
    void SetUp() override {
        initMachine(m, Adapter::Vga, "", "");
        setGraphicsMode(m, GraphicsMode::Ega640x350);
    }
    // Scans the page being drawn on, which need not be the one shown. Pixels are stored row by
    // row, so (x, y) is at y * width + x.
    Pixels lit(int colour) const {
        Pixels out;
        const auto& page = m.graphics.pages[m.graphics.activePage];
        for (int y = 0; y < m.graphics.height; ++y) {
            for (int x = 0; x < m.graphics.width; ++x) {
                if (page[static_cast<size_t>(y) * m.graphics.width + x] == colour)
                    out.insert({x, y});
            }
        }
        return out;
    }
};

TEST_F(GraphicsTest, LinesFollowBresenhamAndMoveThePen) {
    drawLine(m, 0, 0, 5, 2, 5);
    // The ideal heights are 0, 0.4, 0.8, 1.2, 1.6 and 2, rounded to the nearest row.
    EXPECT_EQ(lit(5), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
    lineTo(m, 5, 5, 6);
    // The line starts at the pen, left at (5, 2) by drawLine, and paints that pixel again in its
    // own colour.
    EXPECT_EQ(lit(6), (Pixels{{5, 2}, {5, 3}, {5, 4}, {5, 5}}));
    EXPECT_EQ(m.graphics.penX, 5);
    EXPECT_EQ(m.graphics.penY, 5);
}

TEST_F(GraphicsTest, StyleMaskRunsMostSignificantBitFirstAndRestartsPerLine) {
    drawLine(m, 0, 10, 19, 10, 3, 0xC000);  // two on, fourteen off
    // The 16-bit mask repeats, so its two leading bits apply again at columns 16 and 17.
    EXPECT_EQ(lit(3), (Pixels{{0, 10}, {1, 10}, {16, 10}, {17, 10}}));
    drawLine(m, 0, 20, 3, 20, 4, 0x5000);
    // If the phase carried on from the first line, this one would meet only zero bits and draw
    // nothing.
    drawLine(m, 4, 20, 7, 20, 4, 0x5000);  // phase starts again: 0101 0101
    EXPECT_EQ(lit(4), (Pixels{{1, 20}, {3, 20}, {5, 20}, {7, 20}}));
}

TEST_F(GraphicsTest, ViewportClipsEverythingAndReadPixelOutsideIsMinusOne) {
    // Both corners belong to the viewport, and without a logical window coordinates still count
    // from the screen's corner.
    setViewport(m, 10, 10, 20, 20);
    drawLine(m, 0, 15, 30, 15, 9);
    fillBox(m, 18, 18, 40, 40, 2);
    setPixel(m, 5, 5, 1);
    Pixels line;
    for (int x = 10; x <= 20; ++x) line.insert({x, 15});
    EXPECT_EQ(lit(9), line);
    EXPECT_EQ(lit(2).size(), 9u);  // 18..20 x 18..20
    EXPECT_TRUE(lit(1).empty());
    EXPECT_EQ(readPixel(m, 5, 5), -1);
    EXPECT_EQ(readPixel(m, 15, 15), 9);
    resetViewport(m);
    EXPECT_EQ(readPixel(m, 5, 5), 0);
}

TEST_F(GraphicsTest, FarAwayEndPointsKeepTheVisibleSlope) {
    setViewport(m, 97, 13, 638, 203);
    drawLine(m, -1.0e7, 100, 1.0e7, 100, 7);
    // Both edge columns are included: 542 pixels.
    EXPECT_EQ(lit(7).size(), 638u - 97u + 1u);
    EXPECT_EQ(readPixel(m, 97, 100), 7);
    EXPECT_EQ(readPixel(m, 638, 100), 7);
}

TEST_F(GraphicsTest, InfiniteEndPointsDrawLikeFarAwayOnes) {
    const double inf = std::numeric_limits<double>::infinity();
    // The last case starts at the infinite end and covers columns 5..639, which is 635 pixels.
    struct {
        double x1, y1, x2, y2;
        int row;
        size_t lit;
    } cases[] = {
        {10, 10, inf, 10, 10, 630},  // columns 10..639
        {-inf, 20, inf, 20, 20, 640},
        {inf, 30, 5, 30, 30, 635},
    };
    for (const auto& c : cases) {
        drawLine(m, c.x1, c.y1, c.x2, c.y2, 9);
        size_t n = 0;
        for (int x = 0; x < 640; ++x) n += readPixel(m, x, c.row) == 9;
        EXPECT_EQ(n, c.lit) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
    // a logical point at y = -infinity lies far below the viewport
    setViewport(m, 100, 100, 200, 200);
    setLogicalWindow(m, 0, 0, 100, 100);
    drawLine(m, 50, 50, 50, -inf, 10);
    // readPixel takes logical coordinates too, so y = 0 is the bottom of the window. The line runs
    // down from the middle, and the point just above its start stays dark.
    EXPECT_EQ(readPixel(m, 50, 0), 10);
    EXPECT_EQ(readPixel(m, 50, 50), 10);
    EXPECT_EQ(readPixel(m, 50, 51), 0);
}

TEST_F(GraphicsTest, LogicalWindowMapsOntoTheViewportWithYUp) {
    // the live trace's plot area: x 1..span over pixels 97..638, y bottom..top over 203..13
    setViewport(m, 97, 13, 638, 203);
    // X maps one to one, 541 units over 541 pixels. Y squeezes 4095 units into 190 pixels and is
    // turned over, so the lowest value lands on row 203.
    setLogicalWindow(m, 1, -2048, 542, 2047);
    setPixel(m, 1, -2048, 11);
    setPixel(m, 542, 2047, 12);
    EXPECT_EQ(lit(11), (Pixels{{97, 203}}));
    EXPECT_EQ(lit(12), (Pixels{{638, 13}}));
    EXPECT_EQ(readPixel(m, 542, 2047), 12);
}

TEST_F(GraphicsTest, PixelConversionRoundsHalvesToEven) {
    // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4, where rounding up would give
    // 3 and 4.
    setPixel(m, 2.5, 3.5, 13);
    setPixel(m, 5.5, 0.5, 14);
    EXPECT_EQ(lit(13), (Pixels{{2, 4}}));
    EXPECT_EQ(lit(14), (Pixels{{6, 0}}));
}

TEST_F(GraphicsTest, BoxesDrawOutlinesAndFills) {
    drawBox(m, 2, 2, 5, 4, 8);
    EXPECT_EQ(
        lit(8),
        (Pixels{{2, 2}, {3, 2}, {4, 2}, {5, 2}, {5, 3}, {5, 4}, {4, 4}, {3, 4}, {2, 4}, {2, 3}}));
    // The corners come in reverse order and still give the 3 x 3 box 8..10.
    fillBox(m, 10, 10, 8, 8, 1);
    EXPECT_EQ(lit(1).size(), 9u);
}

TEST_F(GraphicsTest, AFilledBoxForgetsTheTextCellsItPaintsOver) {
    for (int column = 1; column <= 4; ++column) drawTextCell(m, 2, column, 'A', 15, 0);
    // Cells of 8 x 14: row 2 is pixels 14..27; the box covers columns 2 and 3 whole and
    // column 4 only in part.
    fillBox(m, 8, 14, 28, 27, 1);
    // Cells are stored 80 to a row from index 0, so row 2 begins at 80. Column 4 spans pixels
    // 24..31 and the box ends at 28, so its character is kept.
    const auto& cells = m.graphics.textCells[0];
    EXPECT_EQ(cells[80 + 0], 'A');
    EXPECT_EQ(cells[80 + 1], 0);
    EXPECT_EQ(cells[80 + 2], 0);
    EXPECT_EQ(cells[80 + 3], 'A');
}

TEST_F(GraphicsTest, PagesAreDrawnAndShownIndependently) {
    setGraphicsPages(m, 1, 0);
    setPixel(m, 1, 1, 15);
    // Pixel (1, 1) is at 640 + 1.
    EXPECT_EQ(m.graphics.pages[1][641], 15);
    EXPECT_EQ(m.graphics.pages[0][641], 0);
    EXPECT_EQ(m.graphics.shownPage, 0);
}

TEST_F(GraphicsTest, TwoColourModeDrawsEveryNonZeroColourAsOne) {
    setGraphicsMode(m, GraphicsMode::Cga640x200);
    EXPECT_EQ(m.graphics.height, 200);
    // 200 lines over 25 rows leave 8 pixels for each cell.
    EXPECT_EQ(cellHeight(m), 8);
    setPixel(m, 3, 3, 14);
    EXPECT_EQ(readPixel(m, 3, 3), 1);
    setPixel(m, 3, 3, 0);
    EXPECT_EQ(readPixel(m, 3, 3), 0);
}

TEST_F(GraphicsTest, PrintTextDrawsGlyphsInCellsAndRecordsThem) {
    setGraphicsTextRows(m, 43);
    ASSERT_EQ(cellHeight(m), 8);
    setTextColours(m, 14, 1);
    // Row 3, column 5 has its top left pixel at (32, 16), since each cell is 8 x 8.
    locate(m, 3, 5);
    printText(m, "A");
    const uint8_t* a = glyph(8, 'A');
    for (int r = 0; r < 8; ++r) {
        for (int b = 0; b < 8; ++b) {
            // The leftmost pixel is the highest bit. Unlit bits are painted in the background
            // colour, not left alone.
            int expected = (a[r] & (0x80 >> b)) ? 14 : 1;
            EXPECT_EQ(readPixel(m, 32 + b, 16 + r), expected) << r << "," << b;
        }
    }
    EXPECT_EQ(m.graphics.textCells[0][2 * 80 + 4], 'A');
    EXPECT_EQ(m.text.cursorColumn, 6);
    clearGraphicsPage(m);
    // Clearing must drop the recorded characters along with the pixels, or the cells would report
    // text that is no longer drawn.
    EXPECT_EQ(m.graphics.textCells[0][2 * 80 + 4], 0);
    EXPECT_EQ(readPixel(m, 32, 16), 0);
}

TEST_F(GraphicsTest, TwentyFiveRowGridUsesFourteenPixelCells) {
    locate(m, 25, 80);
    printText(m, "Z");  // the last cell: the grid scrolls by one row of 14 pixels
    // The character was written in row 25 and the scroll moved it to row 24, which is index 23.
    EXPECT_EQ(m.graphics.textCells[0][23 * 80 + 79], 'Z');
    EXPECT_EQ(m.text.cursorRow, 25);
    EXPECT_EQ(m.text.cursorColumn, 1);
}

}  // namespace
}  // namespace pc
