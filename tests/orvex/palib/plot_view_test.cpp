/*
 * Checks the arithmetic that turns one plot window into another: pans, X and Y zooms, cursor
 * following, spans to a reference point and the limit of what can be drawn. The helpers build a
 * small series and a window over it, and each test compares the returned view with indices and
 * axis values worked out by hand. A view carries both the visible point numbers and the axis
 * bounds, so the X tests watch whether the two move together or only the bounds change.
 */
#include "palib/plot_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex::palib {
namespace {

// Points 1..n with X = i / 10.
PlotSeries tenthSeries(int n) {
    // One extra slot, because points are numbered from 1 and slot 0 is never filled.
    PlotSeries s(static_cast<size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) s[static_cast<size_t>(i)] = {i / 10.0, static_cast<double>(i)};
    return s;
}

PlotView range(int first, int last, const PlotSeries& s) {
    // The zero X bounds are expected to be replaced by the X values of the first and last point:
    // points 5 to 25 give 0.5 to 2.5.
    return windowFromVisible({0, 0, -1, 1, first, last}, s);
}

TEST(PlotView, PansMoveHalfTheRangeAndStopAtTheSeriesEnds) {
    const PlotSeries s = tenthSeries(100);
    // The step is half the index span, so 11..31 moves by 10. From 71..91 a full step would reach
    // 101, so the move is cut to 9 and the span of 20 is kept. Half of a one-point span rounds
    // down to 0, hence the minimum step of one.
    const struct {
        const char* name;
        PlotView from;
        bool right;
        int first, last;
    } cases[] = {
        {"right by half", range(11, 31, s), true, 21, 41},
        {"right to the end", range(71, 91, s), true, 80, 100},
        {"left by half", range(41, 61, s), false, 31, 51},
        {"left to the start", range(5, 25, s), false, 1, 21},
        {"two points move by one", range(10, 11, s), true, 11, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlotView v = c.right ? panRight(c.from, s, 100) : panLeft(c.from, s);
        EXPECT_EQ(v.firstVisible, c.first);
        EXPECT_EQ(v.lastVisible, c.last);
        EXPECT_EQ(v.xMin, s[static_cast<size_t>(c.first)].x);
        EXPECT_EQ(v.xMax, s[static_cast<size_t>(c.last)].x);
        EXPECT_EQ(v.yMin, -1);  // a pan leaves the Y window alone
        EXPECT_EQ(v.yMax, 1);
    }
}

TEST(PlotView, XZoomsGoByIndexWhereThePointsAllowItElseByValue) {
    const PlotSeries s = tenthSeries(100);

    XZoom out = zoomOutX(range(41, 61, s), s, 100);
    EXPECT_FALSE(out.byValue);
    // The span of 20 around point 51 doubles to 40, which gives 31..71.
    EXPECT_EQ(out.view, range(31, 71, s));

    // Near an end the series has no points for the wider range: the window doubles.
    out = zoomOutX(range(5, 25, s), s, 100);
    EXPECT_TRUE(out.byValue);
    EXPECT_EQ(out.view.firstVisible, 5);
    // The window is 2.0 wide, so half of that is added on each side while the visible points stay
    // as they were.
    EXPECT_DOUBLE_EQ(out.view.xMin, 0.5 - 1.0);
    EXPECT_DOUBLE_EQ(out.view.xMax, 2.5 + 1.0);

    std::optional<XZoom> in = zoomInX(range(21, 61, s), s, true);
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->byValue);
    EXPECT_EQ(in->view, range(31, 51, s));

    // Points that do not fill the data area: the window halves around its middle.
    PlotView sparse{0, 8, -1, 1, 1, 5};
    in = zoomInX(sparse, s, false);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->byValue);
    // The middle of 0..8 is 4, and a quarter of the width remains on either side of it.
    EXPECT_EQ(in->view.xMin, 2);
    EXPECT_EQ(in->view.xMax, 6);
    EXPECT_EQ(in->view.firstVisible, 1);

    EXPECT_FALSE(zoomInX(range(10, 12, s), s, true));  // three points: no closer view
}

TEST(PlotView, YWindowShiftsZoomsAndFollowsTheCursorRow) {
    const PlotView v{0, 1, -2, 2, 1, 10};
    // The shift is a fraction of the window height: half of 4 lifts -2 to 0.
    EXPECT_EQ(shiftY(v, 0.5).yMin, 0);
    EXPECT_EQ(shiftY(v, -0.5).yMax, 0);
    EXPECT_EQ(zoomOutY(v).yMin, -4);
    EXPECT_EQ(zoomOutY(v).yMax, 4);
    EXPECT_EQ(zoomInY(v).yMin, -1);
    EXPECT_EQ(zoomInY(v).yMax, 1);

    const int top = 21, bottom = 275;
    // Pixel rows grow downwards, so a cursor on the top row moves the window up by half its height
    // and one on the bottom row moves it down. A single row inside the edge moves nothing.
    ASSERT_TRUE(followCursorY(v, top, top, bottom));
    EXPECT_EQ(followCursorY(v, top, top, bottom)->yMin, 0);
    ASSERT_TRUE(followCursorY(v, bottom, top, bottom));
    EXPECT_EQ(followCursorY(v, bottom, top, bottom)->yMax, 0);
    EXPECT_FALSE(followCursorY(v, top + 1, top, bottom));
}

TEST(PlotView, WindowsThePixelMapCannotTakeAreNotDrawable) {
    constexpr double kHuge = std::numeric_limits<double>::max();
    // The bounds at kHuge / 2 have a finite span, kHuge itself, so checking the span alone would
    // not reject them.
    const struct {
        PlotView v;
        bool drawable;
    } cases[] = {
        {{0, 1, 0, 1, 1, 2}, true},
        {{-kHuge / 4096, kHuge / 4096, 0, 1, 1, 2}, true},
        {{-kHuge / 2, kHuge / 2, 0, 1, 1, 2}, false},  // the span times the pixels overflows
        {{0, INFINITY, 0, 1, 1, 2}, false},
        {{0, 1, NAN, 1, 1, 2}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDrawable(c.v), c.drawable) << c.v.xMin << " " << c.v.xMax;
    // Zooming out by value past that range is offered as it is: the caller refuses it.
    const PlotSeries s = tenthSeries(3);
    EXPECT_FALSE(isDrawable(zoomOutX({-kHuge / 2, kHuge / 2, 0, 1, 1, 3}, s, 3).view));
}

TEST(PlotView, ReferenceViewsSpanFromOnePointToTheOther) {
    const PlotView v{0, 10, 0, 10, 1, 100};
    std::optional<PlotView> x = xToReference(v, 20, 2.0, 70, 7.0);
    ASSERT_TRUE(x);
    EXPECT_EQ(*x, (PlotView{2, 7, 0, 10, 20, 70}));
    x = xToReference(v, 70, 7.0, 20, 2.0);  // the reference left of the cursor
    ASSERT_TRUE(x);
    EXPECT_EQ(*x, (PlotView{2, 7, 0, 10, 20, 70}));
    // Equal X values would give a window of no width, and NaN cannot be put in order.
    EXPECT_FALSE(xToReference(v, 20, 2.0, 30, 2.0));
    EXPECT_FALSE(xToReference(v, 20, NAN, 30, 2.0));

    std::optional<PlotView> y = yToReference(v, 5, -3);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->yMin, -3);
    EXPECT_EQ(y->yMax, 5);
    EXPECT_FALSE(yToReference(v, 5, 5));

    // A cursor outside the visible points goes to the nearer end.
    EXPECT_EQ(cursorInView({0, 1, 0, 1, 10, 20}, 5), 10);
    EXPECT_EQ(cursorInView({0, 1, 0, 1, 10, 20}, 25), 20);
    EXPECT_EQ(cursorInView({0, 1, 0, 1, 10, 20}, 15), 15);
}

}  // namespace
}  // namespace orvex::palib
