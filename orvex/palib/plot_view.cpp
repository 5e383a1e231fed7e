/*
 * Computes the view that follows from a pan, a zoom or a jump to the reference point, without
 * drawing or changing the caller's view. Moves by index shift the visible range first and then
 * read the X limits from its end points through windowFromVisible. Moves by value change only the
 * limits and leave the index range as it was, so the caller has to derive it again. Limits
 * computed by value can overflow, which isDrawable detects.
 */
#include "palib/plot_view.h"

#include <algorithm>
#include <cmath>

#include "platform/rounding.h"

namespace orvex::palib {

// Halves round to even: 10..15 gives 2.5 and so 2, while 10..17 gives 3.5 and so 4. The minimum of
// 1 keeps a pan moving when one or two points are visible.
int halfWidth(const PlotView& v) {
    return std::max(1, static_cast<int>(pc::roundHalfEven((v.lastVisible - v.firstVisible) / 2.0)));
}

// Both indices must lie within the series, as nothing is checked here. The Y limits pass through
// unchanged.
PlotView windowFromVisible(PlotView v, const PlotSeries& series) {
    v.xMin = series[static_cast<size_t>(v.firstVisible)].x;
    v.xMax = series[static_cast<size_t>(v.lastVisible)].x;
    return v;
}

PlotView panRight(PlotView v, const PlotSeries& series, int count) {
    const int a = halfWidth(v);
    if (v.lastVisible + a > count) {
        // Near the end only the remaining distance is moved, which keeps the number of visible
        // points: 81..95 of 100 becomes 86..100. This line needs the old lastVisible, so it must
        // precede the next.
        v.firstVisible += count - v.lastVisible;
        v.lastVisible = count;
    } else {
        v.firstVisible += a;
        v.lastVisible += a;
    }
    return windowFromVisible(v, series);
}

PlotView panLeft(PlotView v, const PlotSeries& series) {
    const int a = halfWidth(v);
    if (v.firstVisible - a < 1) {
        // Uses the old firstVisible, so it runs before that is set to 1: 4..14 becomes 1..11.
        v.lastVisible += 1 - v.firstVisible;
        v.firstVisible = 1;
    } else {
        v.firstVisible -= a;
        v.lastVisible -= a;
    }
    return windowFromVisible(v, series);
}

bool isDrawable(const PlotView& v) {
    // The map multiplies a distance within the window by the data area's size in pixels.
    constexpr double kPixelsBound = 1024;
    // Finite limits are not enough: -1e308 and 1e308 have a span that overflows to infinity.
    return std::isfinite(v.xMin) && std::isfinite(v.xMax) && std::isfinite(v.yMin) &&
           std::isfinite(v.yMax) && std::isfinite((v.xMax - v.xMin) * kPixelsBound) &&
           std::isfinite((v.yMax - v.yMin) * kPixelsBound);
}

PlotView shiftY(PlotView v, double fraction) {
    const double shift = (v.yMax - v.yMin) * fraction;
    v.yMax += shift;
    v.yMin += shift;
    return v;
}

PlotView zoomOutY(PlotView v) {
    const double span = v.yMax - v.yMin;
    // Half the old height is added at each end: 0..10 becomes -5..15.
    const double d = (2 * span - span) / 2;
    v.yMax += d;
    v.yMin -= d;
    return v;
}

PlotView zoomInY(PlotView v) {
    const double span = v.yMax - v.yMin;
    // A quarter of the height comes off each end: 0..10 becomes 2.5..7.5.
    const double d = (span - 0.5 * span) / 2;
    v.yMax -= d;
    v.yMin += d;
    return v;
}

std::optional<PlotView> followCursorY(const PlotView& v, int cursorPixelY, int dataTop,
                                      int dataBottom) {
    const double half = (v.yMax - v.yMin) / 2;
    // Stored Y pixels are clamped to the data area, so a point beyond the window also matches an
    // edge row here.
    const double shift = cursorPixelY == dataTop ? half : cursorPixelY == dataBottom ? -half : 0;
    if (shift == 0) return std::nullopt;
    PlotView moved = v;
    moved.yMax += shift;
    moved.yMin += shift;
    return moved;
}

XZoom zoomOutX(const PlotView& v, const PlotSeries& series, int count) {
    const int a = halfWidth(v);
    // One side short of points is enough to choose the zoom by value; 40..60 needs points 30 to
    // 70.
    if (v.lastVisible + a > count || v.firstVisible - a < 1) {
        // The data cannot fill the wider window: widen it by value.
        PlotView wider = v;
        const double span = v.xMax - v.xMin;
        const double d = (2 * span - span) / 2;
        wider.xMax += d;
        wider.xMin -= d;
        return XZoom{wider, true};
    }
    PlotView wider = v;
    wider.lastVisible += a;
    wider.firstVisible -= a;
    return XZoom{windowFromVisible(wider, series), false};
}

std::optional<XZoom> zoomInX(const PlotView& v, const PlotSeries& series, bool fillsDataArea) {
    const int width = v.lastVisible - v.firstVisible;
    if (width <= 2) return std::nullopt;
    PlotView narrower = v;
    if (!fillsDataArea) {
        const double span = v.xMax - v.xMin;
        const double d = (span - 0.5 * span) / 2;
        narrower.xMax -= d;
        narrower.xMin += d;
        return XZoom{narrower, true};
    }
    // With a width of at least 3 the ends cannot cross: 3 gives k = 1 and leaves two points, 10
    // gives k = 2 and leaves a width of 6.
    const int k = static_cast<int>(pc::roundHalfEven((width - 0.5 * width) / 2));
    narrower.lastVisible -= k;
    narrower.firstVisible += k;
    return XZoom{windowFromVisible(narrower, series), false};
}

std::optional<PlotView> xToReference(const PlotView& v, int cursorIndex, double cursorX,
                                     int referenceIndex, double referenceX) {
    // Negated comparisons reject NaN as well as equal values.
    if (!(referenceX > cursorX) && !(referenceX < cursorX)) return std::nullopt;
    PlotView between = v;
    const bool cursorFirst = referenceX > cursorX;
    // The ends are ordered by X value, and each index stays paired with its own X.
    between.firstVisible = cursorFirst ? cursorIndex : referenceIndex;
    between.lastVisible = cursorFirst ? referenceIndex : cursorIndex;
    between.xMin = cursorFirst ? cursorX : referenceX;
    between.xMax = cursorFirst ? referenceX : cursorX;
    return between;
}

// Only the Y limits change; the X window and visible range are kept.
std::optional<PlotView> yToReference(const PlotView& v, double cursorY, double referenceY) {
    if (!(referenceY > cursorY) && !(referenceY < cursorY)) return std::nullopt;
    PlotView between = v;
    between.yMin = std::min(cursorY, referenceY);
    between.yMax = std::max(cursorY, referenceY);
    return between;
}

int cursorInView(const PlotView& v, int cursorIndex) {
    if (v.firstVisible > cursorIndex) return v.firstVisible;
    if (v.lastVisible < cursorIndex) return v.lastVisible;
    return cursorIndex;
}

}  // namespace orvex::palib
