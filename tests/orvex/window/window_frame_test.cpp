/*
 * Checks the framed window by drawing it on a simulated screen and reading characters and
 * attributes back. Each test fills in a FrameCall, whose draw method passes the values on and
 * copies back the options that drawWindowFrame may change. SetUp fills the screen with 'x' in
 * attribute 0x70, so that a cell the frame should leave alone can be recognised. Tests that draw
 * more than once call SetUp again in between, since remains of an earlier window could hide a
 * mistake in the next one.
 */
#include "window/window_frame.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/text_screen.h"
#include "screen_cells.h"

namespace orvex {
namespace {

using testing_support::cells;
using testing_support::repeat;

// The 13 arguments of one call, with the main menu's window as the default.
struct FrameCall {
    // The edges describe the interior; the border lies one cell outside. With these defaults the
    // interior is rows 9 to 16 and columns 21 to 60, and the border is on rows 8 and 17 and
    // columns 20 and 61.
    int16_t top = 9, left = 21, bottom = 16, right = 60;
    int16_t style = kFrameDouble, foreground = 14, background = 1;
    int16_t growOpen = 0, shadow = kShadowNone, titleColour = -1;
    std::string title;
    int16_t page = 0, snow = 0;

    // growOpen uses -1 for true, and any other value counts as false. After the call style,
    // growOpen, shadow and title are copied back, so a test sees what the call reset, and a second
    // draw starts from those values.
    void draw(pc::Machine& m) {
        FramedWindow w{.top = top,
                       .left = left,
                       .bottom = bottom,
                       .right = right,
                       .style = style,
                       .foreground = foreground,
                       .background = background,
                       .growOpen = growOpen == -1,
                       .shadow = shadow,
                       .titleColour = titleColour,
                       .title = title,
                       .page = page,
                       .snow = snow != 0};
        drawWindowFrame(m, w);
        style = static_cast<int16_t>(w.style);
        growOpen = w.growOpen ? -1 : 0;
        shadow = static_cast<int16_t>(w.shadow);
        title = w.title;
    }
};

class WindowFrame : public testing::Test {
  protected:
    void SetUp() override {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        // A screen full of 'x' in attribute 0x70, so that what the frame leaves is visible.
        for (int row = 1; row <= 25; ++row)
            pc::fastPrint(m, std::string(80, 'x'), row, 1, 0x70, 0, false);
    }
    uint8_t attribute(int row, int column) { return pc::cellAttribute(m, 0, row, column); }

    pc::Machine m;
};

TEST_F(WindowFrame, EachStyleDrawsItsBorderAroundABlankInterior) {
    // The numbers are code page 437 characters: single lines, double lines, and the two mixtures
    // of them. Style 0 still has a border, made of spaces.
    struct {
        int16_t style;
        uint8_t topLeft, top, topRight, side, bottomLeft, bottom, bottomRight;
    } styles[] = {
        {0, 32, 32, 32, 32, 32, 32, 32},        {1, 218, 196, 191, 179, 192, 196, 217},
        {2, 201, 205, 187, 186, 200, 205, 188}, {3, 214, 196, 183, 186, 211, 196, 189},
        {4, 213, 205, 184, 179, 212, 205, 190},
    };
    for (const auto& s : styles) {
        SetUp();
        FrameCall call;
        call.style = s.style;
        call.draw(m);
        SCOPED_TRACE(s.style);
        // The 42 cells from column 20 are a corner, the 40 interior columns and the other corner.
        EXPECT_EQ(cells(m, 8, 20, 42),
                  repeat(1, s.topLeft) + repeat(40, s.top) + repeat(1, s.topRight));
        for (int row = 9; row <= 16; ++row)
            EXPECT_EQ(cells(m, row, 20, 42),
                      repeat(1, s.side) + repeat(40, ' ') + repeat(1, s.side));
        EXPECT_EQ(cells(m, 17, 20, 42),
                  repeat(1, s.bottomLeft) + repeat(40, s.bottom) + repeat(1, s.bottomRight));
        // Nothing outside the border is touched.
        EXPECT_EQ(cells(m, 7, 19, 44), repeat(44, 'x'));
        EXPECT_EQ(cells(m, 18, 19, 44), repeat(44, 'x'));
        EXPECT_EQ(cells(m, 12, 19, 1), "x");
        EXPECT_EQ(cells(m, 12, 62, 1), "x");
        EXPECT_EQ(attribute(8, 20), pc::makeAttribute(14, 1));
        EXPECT_EQ(attribute(12, 40), pc::makeAttribute(14, 1));
        EXPECT_EQ(attribute(17, 61), pc::makeAttribute(14, 1));
        EXPECT_EQ(call.style, s.style);
    }
}

TEST_F(WindowFrame, StyleOutOfRangeDrawsBlankBorderAndIsWrittenBack) {
    // One value above the range and one below it; both are drawn as style 0 and reported back as
    // 0.
    for (int16_t style : {7, -1}) {
        FrameCall call;
        call.style = style;
        call.draw(m);
        EXPECT_EQ(call.style, 0);
        EXPECT_EQ(cells(m, 8, 20, 42), repeat(42, ' '));
    }
}

// The title needs its own length plus two brackets. "DISPLAY DATA MENU" has 17 letters and spaces,
// so it takes 19 cells: that fits in 45 columns but not in 18, where the border is drawn without a
// title.
TEST_F(WindowFrame, TitleInBracketsOnlyWhenItFits) {
    FrameCall wide;  // interior width 45
    wide.left = 10;
    wide.right = 54;
    wide.title = "DISPLAY DATA MENU";
    wide.draw(m);
    // The 22 cells read are the corner, the 19 cells of the bracketed title and two cells of the
    // border after it.
    EXPECT_EQ(cells(m, 8, 9, 22), "\xc9[DISPLAY DATA MENU]\xcd\xcd");
    EXPECT_EQ(wide.title, "");

    SetUp();
    FrameCall narrow;  // interior width 18 < 17 + 2
    narrow.left = 10;
    narrow.right = 27;
    narrow.title = "DISPLAY DATA MENU";
    narrow.draw(m);
    EXPECT_EQ(cells(m, 8, 9, 20), "\xc9" + repeat(18, 205) + "\xbb");
}

// The brackets stand at columns 21 and 26 in the border's colour, and the four letters between
// them change only their foreground. The default titleColour of -1 leaves the letters in the
// border's colour as well.
TEST_F(WindowFrame, TitleColourRecoloursTheLettersButNotTheBrackets) {
    FrameCall call;
    call.title = "MAIN";
    call.titleColour = 15;
    call.draw(m);
    EXPECT_EQ(cells(m, 8, 21, 6), "[MAIN]");
    EXPECT_EQ(attribute(8, 21), pc::makeAttribute(14, 1));
    for (int column = 22; column <= 25; ++column)
        EXPECT_EQ(attribute(8, column), pc::makeAttribute(15, 1));
    EXPECT_EQ(attribute(8, 26), pc::makeAttribute(14, 1));

    SetUp();
    FrameCall sameColour;
    sameColour.title = "MAIN";
    sameColour.draw(m);
    EXPECT_EQ(attribute(8, 22), pc::makeAttribute(14, 1));
}

TEST_F(WindowFrame, ShadowKinds) {
    // The shadow: columns 18 and 19 on rows 9 to 17, and row 18 from column 18 to 59.
    struct {
        // The two named kinds change attributes and keep the characters beneath. Another value,
        // here 0x1E, is itself the attribute, and the shadow's cells are then filled with
        // character 176.
        int16_t shadow;
        uint8_t attribute;
        bool shadeCharacters;
    } kinds[] = {{kShadowDimmed, 0x08, false}, {kShadowBlack, 0x00, false}, {0x1E, 0x1E, true}};
    for (const auto& k : kinds) {
        SetUp();
        SCOPED_TRACE(k.shadow);
        FrameCall call;
        call.shadow = k.shadow;
        call.draw(m);
        std::string strip = k.shadeCharacters ? repeat(2, 176) : "xx";
        for (int row = 9; row <= 17; ++row) {
            EXPECT_EQ(cells(m, row, 18, 2), strip) << row;
            EXPECT_EQ(attribute(row, 18), k.attribute);
            EXPECT_EQ(attribute(row, 19), k.attribute);
        }
        EXPECT_EQ(cells(m, 18, 18, 42), k.shadeCharacters ? repeat(42, 176) : repeat(42, 'x'));
        EXPECT_EQ(attribute(18, 18), k.attribute);
        EXPECT_EQ(attribute(18, 59), k.attribute);
        // Outside the shadow the screen stays as it was.
        EXPECT_EQ(attribute(8, 18), 0x70);
        EXPECT_EQ(attribute(18, 60), 0x70);
        EXPECT_EQ(attribute(18, 17), 0x70);
        EXPECT_EQ(attribute(19, 18), 0x70);
        EXPECT_EQ(call.shadow, 0);
    }
}

TEST_F(WindowFrame, OneShotOptionsAreResetSoTheNextCallIsPlain) {
    FrameCall call;
    call.growOpen = -1;
    call.shadow = kShadowDimmed;
    call.title = "SETUP";
    call.titleColour = 15;
    call.draw(m);
    EXPECT_EQ(call.growOpen, 0);
    EXPECT_EQ(call.shadow, 0);
    EXPECT_EQ(call.title, "");
    EXPECT_EQ(call.titleColour, 15);  // not a one-shot option
    EXPECT_EQ(cells(m, 8, 21, 7), "[SETUP]");
    EXPECT_EQ(attribute(12, 18), 0x08);

    // The second draw uses the values written back by the first. SetUp has removed the first
    // shadow, so an 'x' in attribute 0x70 at column 18 proves that no new one was drawn.
    // titleColour is still 15, but there is no title left to colour.
    SetUp();
    call.draw(m);
    EXPECT_EQ(cells(m, 8, 20, 3), "\xc9\xcd\xcd");
    EXPECT_EQ(attribute(12, 18), 0x70);
    EXPECT_EQ(cells(m, 12, 18, 2), "xx");
}

// The edges are listed as top, left, bottom, right. Growth starts with 3 rows and 6 columns around
// the centre, then adds one row and up to three columns on each side per step. The left edge goes
// from 27 to 15 in four steps; four more steps of 3 would reach 3, so the growth is cut off at 4.
TEST_F(WindowFrame, GrowingOpensFromTheCentreAndEndsComplete) {
    std::vector<WindowEdges> steps = windowGrowthSteps(3, 4, 13, 55);
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps.front(), (WindowEdges{7, 27, 9, 32}));
    // The height is complete after 5 steps, the width after 9: the last steps only widen.
    EXPECT_EQ(steps[4].top, 3);
    EXPECT_EQ(steps[4].bottom, 13);
    EXPECT_GT(steps[3].bottom - steps[3].top, 0);
    EXPECT_LT(steps[3].bottom, 13);
    EXPECT_EQ(steps[4], (WindowEdges{3, 15, 13, 44}));
    EXPECT_EQ(steps.back(), (WindowEdges{3, 4, 13, 55}));
    // No step may move a side edge by more than three columns, or the window would seem to jump
    // open.
    for (size_t k = 1; k < steps.size(); ++k) {
        EXPECT_LE(steps[k - 1].left - steps[k].left, 3);
        EXPECT_LE(steps[k].right - steps[k - 1].right, 3);
    }
    // A window of one cell is still drawn once.
    EXPECT_EQ(windowGrowthSteps(5, 5, 5, 5), (std::vector<WindowEdges>{{5, 5, 5, 5}}));

    // On screen the grown window is the window drawn at once.
    FrameCall grown;
    grown.top = 3, grown.left = 4, grown.bottom = 13, grown.right = 55;
    grown.growOpen = -1;
    grown.shadow = kShadowDimmed;
    grown.draw(m);
    pc::ScreenImage afterGrowing;
    pc::saveScreen(m, afterGrowing, 0, false);
    SetUp();
    FrameCall atOnce;
    atOnce.top = 3, atOnce.left = 4, atOnce.bottom = 13, atOnce.right = 55;
    atOnce.shadow = kShadowDimmed;
    atOnce.draw(m);
    pc::ScreenImage drawnAtOnce;
    pc::saveScreen(m, drawnAtOnce, 0, false);
    // The images differ if a smaller step leaves a piece of its border or shadow inside the
    // finished window.
    EXPECT_TRUE(afterGrowing == drawnAtOnce);
}

// The last argument of cells selects the page. The corner must appear on page 1, while the same
// cell of page 0 keeps the 'x' from SetUp.
TEST_F(WindowFrame, WritesTheGivenPageOnly) {
    FrameCall call;
    call.page = 1;
    call.draw(m);
    EXPECT_EQ(cells(m, 8, 20, 1, 1), "\xc9");
    EXPECT_EQ(cells(m, 8, 20, 1, 0), "x");
}

}  // namespace
}  // namespace orvex
