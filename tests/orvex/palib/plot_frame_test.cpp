// The plot as drawn: layouts, frame, grid, tick labels, captions, the trace and its clipping,
// the display types and the arguments written back.
#include <cmath>
#include <string>

#include "plot_fixture.h"

namespace orvex::test {

using palib::tickLabel;
namespace {

// A flat series on the bottom edge of its window, so that the grid stays clear of the trace.
PlotCall flatCall(double xMin, double xMax, double yMin, double yMax) {
    PlotCall c = seriesCall(5, 1, [](int) { return 0.0; });
    for (int i = 1; i <= 5; ++i) c.series[i] = {xMin + (i - 1) * (xMax - xMin) / 4, yMin};
    c.xMin = xMin;
    c.xMax = xMax;
    c.yMin = yMin;
    c.yMax = yMax;
    c.noInteraction = "YES";
    return c;
}

struct LayoutCase {
    const char* displayType;
    int frameTop, frameBottom;
    std::vector<int> gridRows;
    std::vector<int> yLabelRows;
    int xLabelRow, xCaptionRow;
};

TEST_F(PlotFixture, FrameGridAndLabelsStandWhereTheLayoutPutsThem) {
    const LayoutCase cases[] = {
        {"VGA",
         20,
         276,
         {52, 84, 116, 148, 180, 212, 244},
         {3, 7, 11, 15, 19, 23, 27, 31, 35},
         36,
         38},
        {"CGA", 12, 140, {44, 76, 108}, {2, 6, 10, 14, 18}, 19, 20},
    };
    for (const LayoutCase& lc : cases) {
        SCOPED_TRACE(lc.displayType);
        SetUp();
        PlotCall c = flatCall(0, 4000, 0.5, 2.5);
        c.displayType = lc.displayType;
        plot(c);
        const bool cga = std::string(lc.displayType) == "CGA";
        const int lit = cga ? 1 : 15;  // frame colour 15 as the page stores it
        const int grid = cga ? 1 : 7;
        const int fill = 0;  // CGA forces 0; on VGA the call's fill is 1
        const int vgaFill = cga ? 0 : 1;
        // The two-pixel frame line and the fill inside it.
        for (int x : {99, 100, 350, 628, 629}) {
            EXPECT_EQ(pixel(x, lc.frameTop - 1), lit) << x;
            EXPECT_EQ(pixel(x, lc.frameTop), lit) << x;
            EXPECT_EQ(pixel(x, lc.frameBottom), lit) << x;
            EXPECT_EQ(pixel(x, lc.frameBottom + 1), lit) << x;
        }
        EXPECT_EQ(pixel(98, lc.frameTop + 5), fill);
        EXPECT_EQ(pixel(101, lc.frameTop + 1), vgaFill);
        // Dotted grid lines: mask 0x1818 from the pixel after the frame line.
        for (int y : lc.gridRows) {
            EXPECT_EQ(pixel(104, y), grid) << y;
            EXPECT_EQ(pixel(105, y), grid) << y;
            EXPECT_EQ(pixel(106, y), vgaFill) << y;
            EXPECT_EQ(pixel(103, y), vgaFill) << y;
            EXPECT_EQ(pixel(104, y - 1), vgaFill) << y;
        }
        for (int x : {232, 364, 496}) {
            EXPECT_EQ(pixel(x, lc.frameTop + 4), grid) << x;
            EXPECT_EQ(pixel(x, lc.frameTop + 3), vgaFill) << x;
            EXPECT_EQ(pixel(x + 1, lc.frameTop + 4), vgaFill) << x;
        }
        // Y labels from yMax down to yMin in the fixed mask, X labels in the exponent mask.
        const int divisions = static_cast<int>(lc.yLabelRows.size()) - 1;
        for (int k = 0; k <= divisions; ++k) {
            const double v = 2.5 - k * 2.0 / divisions;
            EXPECT_EQ(cells(lc.yLabelRows[k], 3, 10), tickLabel(v)) << k;
        }
        EXPECT_EQ(cells(lc.yLabelRows[0], 3, 10), "   2.50000");
        EXPECT_EQ(cells(lc.xLabelRow, 1, 80),
                  "        0.000E+00        1.000E+03        2.000E+03       3.000E+03    "
                  "4.000E+03");
        EXPECT_EQ(cells(1, 38, 5), "TITLE");
        EXPECT_EQ(cells(lc.xCaptionRow, 32, 24), "X AXIS - TIME IN SECONDS");
    }
}

TEST_F(PlotFixture, TickLabelsPickTheirMaskByMagnitude) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, " 0.000E+00"},    {0.00009, " 9.000E-05"}, {0.0001, "   0.00010"},
        {0.5, "   0.50000"},  {-999, "-999.00000"},    {999.99999, " 999.99999"},
        {1000, " 1.000E+03"}, {-2000, "-2.000E+03"},   {2.5, "   2.50000"},
    };
    for (const auto& t : cases) EXPECT_EQ(tickLabel(t.value), t.text) << t.value;
}

TEST_F(PlotFixture, CaptionsAreCutAndTheYCaptionReadsDownwards) {
    for (const char* type : {"VGA", "CGA"}) {
        SCOPED_TRACE(type);
        SetUp();
        PlotCall c = flatCall(0.5, 2.5, 0, 1);
        c.displayType = type;
        c.title = std::string(80, 'T');
        c.xLabel = std::string(70, 'x');
        c.yLabel = "POWER IN dB";
        plot(c);
        EXPECT_EQ(c.title.size(), 78u);
        EXPECT_EQ(c.xLabel.size(), 59u);
        EXPECT_EQ(row(1), std::string(78, 'T') + "  ");
        const int captionRow = std::string(type) == "CGA" ? 20 : 38;
        EXPECT_EQ(cells(captionRow, 9, 70), " X AXIS - " + std::string(59, 'x') + " ");
        const std::string caption =
            std::string(type) == "CGA" ? "POWER IN dB" : "Y AXIS | POWER IN dB";
        const int first = std::string(type) == "CGA" ? 7 : 9;
        EXPECT_EQ(cells(first - 1, 1, 1), " ");
        for (size_t i = 0; i < caption.size(); ++i) {
            EXPECT_EQ(cells(first + static_cast<int>(i), 1, 1), std::string(1, caption[i]));
        }
        EXPECT_EQ(cells(first + static_cast<int>(caption.size()), 1, 1), " ");
    }
    // A long Y label is cut to 23 characters and written back.
    SetUp();
    PlotCall c = flatCall(0, 1, 0, 1);
    c.yLabel = std::string(30, 'y');
    plot(c);
    EXPECT_EQ(c.yLabel, std::string(23, 'y'));
}

TEST_F(PlotFixture, DisplayTypesChooseTheLayoutOrReturnUntouched) {
    PlotCall upper = flatCall(0, 1, 0, 1);
    plot(upper);
    const std::vector<uint8_t> vgaPage = page();
    EXPECT_EQ(m.mode, pc::VideoMode::Ega640x350);
    EXPECT_EQ(m.graphics.textRows, 43);

    SetUp();
    PlotCall lower = flatCall(0, 1, 0, 1);
    lower.displayType = "vga";
    plot(lower);
    EXPECT_EQ(page(), vgaPage);

    for (const char* type : {"MCGA", "HRC", "EGA2"}) {
        SCOPED_TRACE(type);
        SetUp();
        PlotCall c = flatCall(0, 1, 0, 1);
        c.displayType = type;
        c.xMin = 3;
        plot(c);
        EXPECT_EQ(m.mode, pc::VideoMode::Text80);
        EXPECT_EQ(c.xMin, 3);
        EXPECT_EQ(c.firstVisible, -7);
        EXPECT_EQ(c.lastVisible, -7);
        EXPECT_EQ(c.backgroundColour, 1);  // no monochrome write-back without the flag
    }

    SetUp();
    PlotCall cga = flatCall(0, 1, 0, 1);
    cga.displayType = "cga";
    plot(cga);
    EXPECT_EQ(m.mode, pc::VideoMode::Cga640x200);
    EXPECT_EQ(cga.monochrome, -1);
    EXPECT_EQ(cga.backgroundColour, 0);
    EXPECT_EQ(cga.frameColour, 15);
    EXPECT_EQ(cga.traceColour, 15);

    SetUp();
    PlotCall mono = flatCall(0, 1, 0, 1);
    mono.monochrome = 1;
    mono.frameColour = 3;
    plot(mono);
    EXPECT_EQ(mono.monochrome, 1);
    EXPECT_EQ(mono.backgroundColour, 0);
    EXPECT_EQ(mono.frameColour, 15);
    EXPECT_EQ(mono.traceColour, 15);
    EXPECT_EQ(pixel(100, 20), 15);
}

TEST_F(PlotFixture, VisibleRangeAndClampingFollowTheWindow) {
    const struct {
        double xMin, xMax;
        int first, last;
    } cases[] = {
        {1, 10, 1, 10},    // everything inside
        {3.5, 10, 4, 10},  // points 1..3 left of the window
        {1.5, 10, 1, 10},  // only point 1 left: it stays first, drawn on the left edge
        {1, 8.5, 1, 8},    // points 9 and 10 right of the window
        {3.5, 8.5, 4, 8},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.xMin);
        SetUp();
        PlotCall c = seriesCall(10, 1, [](int i) { return i; });
        c.xMin = t.xMin;
        c.xMax = t.xMax;
        c.noInteraction = "YES";
        plot(c);
        EXPECT_EQ(c.firstVisible, t.first);
        EXPECT_EQ(c.lastVisible, t.last);
        EXPECT_EQ(c.xMin, t.xMin);  // the window is never tidied
    }
    // Point 1 left of the window is drawn on the left column of the data area.
    SetUp();
    PlotCall c = seriesCall(10, 1, [](int i) { return i; });
    c.xMin = 1.5;
    c.noInteraction = "YES";
    plot(c);
    EXPECT_EQ(pixel(101, 275), 14);  // Y(1) = yMin: the bottom row
    EXPECT_EQ(pixel(100, 275), 15);  // the frame line is untouched
}

TEST_F(PlotFixture, PointsAboveOrBelowTheWindowLieOnItsEdgeRows) {
    PlotCall c = seriesCall(3, 1, [](int i) { return i == 2 ? 50.0 : i == 3 ? -50.0 : 0.0; });
    c.yMin = -1;
    c.yMax = 1;
    c.noInteraction = "YES";
    plot(c);
    EXPECT_EQ(pixel(364, 21), 14);   // point 2 on the top row of the data area
    EXPECT_EQ(pixel(364, 20), 15);   // not on the frame
    EXPECT_EQ(pixel(627, 275), 14);  // point 3 on the bottom row
    EXPECT_EQ(pixel(627, 276), 15);
}

TEST_F(PlotFixture, LineStylesRepeatTheirMaskAlongEachSegment) {
    const struct {
        int16_t style;
        uint16_t mask;
    } cases[] = {{0, 0xFFFF}, {1, 0xAFFF}, {2, 0x4FFF}, {3, 0x2FFF},
                 {4, 0xF00F}, {7, 0xFFFF}, {-1, 0xFFFF}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.style);
        SetUp();
        // Two points: one horizontal segment across the data area at mid height.
        PlotCall c = seriesCall(2, 1, [](int) { return 0.0; });
        c.yMin = -1;
        c.yMax = 1.5;  // row 173, clear of the grid
        c.lineStyle = t.style;
        c.noInteraction = "YES";
        plot(c);
        for (int k = 1; k < 32; ++k) {
            const bool on = (t.mask & (0x8000u >> (k % 16))) != 0;
            EXPECT_EQ(pixel(101 + k, 173), on ? 14 : 1) << k;
        }
    }
}

TEST_F(PlotFixture, TheFirstPointIsSetInWhiteBeforeTheTraceIsDrawn) {
    // A style whose first bit is off leaves the pen's white pixel visible.
    PlotCall c = seriesCall(2, 1, [](int) { return 0.0; });
    c.yMin = -1;
    c.yMax = 1.5;
    c.lineStyle = 2;
    c.noInteraction = "YES";
    plot(c);
    EXPECT_EQ(pixel(101, 173), 15);
}

TEST_F(PlotFixture, AnEmptyWindowIsWidenedToASpanOfOne) {
    // All samples equal: the range search gives yMin = yMax.
    PlotCall c = seriesCall(4, 1, [](int) { return 5.0; });
    c.noInteraction = "YES";
    plot(c);
    EXPECT_EQ(c.yMin, 4.5);
    EXPECT_EQ(c.yMax, 5.5);
    EXPECT_EQ(pixel(200, 148), 14);  // the flat line in the middle of the data area
    EXPECT_EQ(cells(3, 3, 10), "   5.50000");
    EXPECT_EQ(cells(35, 3, 10), "   4.50000");

    // One point: an empty X window as well.
    SetUp();
    PlotCall one = seriesCall(1, 1, [](int) { return -3.0; });
    one.noInteraction = "YES";
    plot(one);
    EXPECT_EQ(one.xMin, 0.5);
    EXPECT_EQ(one.xMax, 1.5);
    EXPECT_EQ(one.yMin, -3.5);
    EXPECT_EQ(one.firstVisible, 1);
    EXPECT_EQ(one.lastVisible, 1);
    EXPECT_EQ(pixel(364, 148), 15);  // the lone point, set in white

    // Far from zero a half does not change a double: the window still gets a width.
    SetUp();
    PlotCall far = seriesCall(3, 1, [](int) { return 1e300; });
    far.noInteraction = "YES";
    plot(far);
    EXPECT_LT(far.yMin, far.yMax);
}

TEST_F(PlotFixture, OverlayDrawsOnlyTheNewTraceOverTheEarlierPlot) {
    PlotCall first = flatCall(0, 4000, 0.5, 2.5);
    plot(first);
    PlotCall second = seriesCall(2, 1, [](int) { return 0.0; });
    second.yMin = -1;
    second.yMax = 1;
    second.traceColour = 12;
    second.overlay = "yes";
    second.noInteraction = "YES";
    second.title = "OTHER";
    plot(second);
    EXPECT_EQ(cells(36, 8, 10), " 0.000E+00");  // the earlier labels and title stay
    EXPECT_EQ(cells(1, 38, 5), "TITLE");
    EXPECT_EQ(pixel(300, 148), 12);  // the new trace with the new window
    EXPECT_EQ(pixel(300, 275), 14);  // over the earlier one
}

TEST_F(PlotFixture, NoInteractionReturnsWithThePlotAndItsRange) {
    PlotCall c = seriesCall(20, 1, [](int i) { return i; });
    c.xMin = 5;
    c.xMax = 15;
    c.noInteraction = "YES";
    plot(c);  // the backend has no input: a wait would fail the test
    EXPECT_EQ(c.firstVisible, 5);
    EXPECT_EQ(c.lastVisible, 15);
    EXPECT_EQ(cells(43, 1, 10), std::string(10, ' '));  // no read-outs yet
}

TEST_F(PlotFixture, ACountBeyondTheSeriesIsHeldToItsPoints) {
    PlotCall none = flatCall(0, 1, 0, 1);
    none.count = 0;
    none.noInteraction = "NO";
    plot(none);  // the frame, and no trace to explore: no wait
    EXPECT_EQ(none.firstVisible, 0);
    EXPECT_EQ(none.lastVisible, 0);
    EXPECT_EQ(pixel(100, 20), 15);
    EXPECT_EQ(pixel(200, 150), 1);

    SetUp();
    PlotCall many = flatCall(0, 1, 0, 1);  // five points
    many.count = 8000;
    plot(many);
    EXPECT_EQ(many.lastVisible, 5);
}

TEST_F(PlotFixture, FindSeriesRangeCoversPointsOneToCount) {
    PlotSeries s = {{99, 99}, {2, -1}, {1, 7}, {3, 0}, {-50, 50}};
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    findSeriesRange(s, 3, xMin, xMax, yMin, yMax);  // point 0 and point 4 are not read
    EXPECT_EQ(xMin, 1);
    EXPECT_EQ(xMax, 3);
    EXPECT_EQ(yMin, -1);
    EXPECT_EQ(yMax, 7);
    findSeriesRange(s, 1, xMin, xMax, yMin, yMax);
    EXPECT_EQ(xMin, 2);
    EXPECT_EQ(xMax, 2);
    EXPECT_EQ(yMin, -1);
    EXPECT_EQ(yMax, -1);
}

}  // namespace
}  // namespace orvex::test
