// The plot's view arithmetic: which window and which points a pan, a zoom, the Y window's
// following of the cursor or Home leave on the screen. Pure functions of the view and the
// series; the plot's input loop draws what they return.
#pragma once

#include <optional>

#include "promat/plot_series.h"

namespace orvex::palib {

// The window in data values and the visible index range (points firstVisible..lastVisible).
struct PlotView {
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int firstVisible = 1, lastVisible = 1;
    bool operator==(const PlotView&) const = default;
};

// Half the visible index range, at least 1: the step of a pan and of an X zoom by index.
int halfWidth(const PlotView& v);

// The X window spanning the visible points' X values.
PlotView windowFromVisible(PlotView v, const PlotSeries& series);

// Half the visible range further right (left), held to points 1..count; the X window follows
// the points.
PlotView panRight(PlotView v, const PlotSeries& series, int count);
PlotView panLeft(PlotView v, const PlotSeries& series);

// False for a window that the map onto the pixels cannot take: a limit or a span (times the
// data area's size) beyond the range of doubles. Such a change is refused.
bool isDrawable(const PlotView& v);

// The Y window moved by `fraction` of its height (up for a positive fraction).
PlotView shiftY(PlotView v, double fraction);
// The Y window twice as high (zoom out) or half as high (zoom in), around its middle.
PlotView zoomOutY(PlotView v);
PlotView zoomInY(PlotView v);

// The Y window moved by half its height up (down) when the cursor point sits on the data
// area's top (bottom) row; nullopt when the point lies between. The moved window may not be
// drawable.
std::optional<PlotView> followCursorY(const PlotView& v, int cursorPixelY, int dataTop,
                                      int dataBottom);

// X zoom out: by index (half the visible range more on each side) when the series has the
// points for it, otherwise by value (the window twice as wide, which may not be drawable)
// with `byValue` set.
struct XZoom {
    PlotView view;
    bool byValue = false;
};
XZoom zoomOutX(const PlotView& v, const PlotSeries& series, int count);
// X zoom in: nullopt when three points or fewer are visible. By value (the window half as
// wide) when the visible points do not fill the data area's width, otherwise by index (a
// quarter of the visible range less on each side).
std::optional<XZoom> zoomInX(const PlotView& v, const PlotSeries& series, bool fillsDataArea);

// The view between the cursor and the reference point: in X the points and values from one to
// the other, in Y the values. nullopt when neither lies beyond the other (the same value, or
// NaN).
std::optional<PlotView> xToReference(const PlotView& v, int cursorIndex, double cursorX,
                                     int referenceIndex, double referenceX);
std::optional<PlotView> yToReference(const PlotView& v, double cursorY, double referenceY);

// The cursor index held to the visible range.
int cursorInView(const PlotView& v, int cursorIndex);

}  // namespace orvex::palib
