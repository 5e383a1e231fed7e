// Data values to pixels: the linear map of the window onto the data area and the visible
// index range it leaves.
#include <algorithm>
#include <cmath>
#include <limits>

#include "palib/plot_state.h"
#include "platform/rounding.h"

namespace orvex::palib {

namespace {

// A rounded pixel position held to the range of the 16-bit pixel arrays.
int16_t storedPixel(double p) {
    const long v = pc::roundHalfEven(p);
    return static_cast<int16_t>(std::clamp<long>(v, std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
}

void widen(double& low, double& high) {
    if (low != high) return;
    const double v = low;
    low = v - 0.5;
    high = v + 0.5;
    // Far from zero a half is below the spacing of doubles: take the neighbours instead.
    if (low == high) {
        low = std::nextafter(v, -std::numeric_limits<double>::infinity());
        high = std::nextafter(v, std::numeric_limits<double>::infinity());
    }
}

// A window without finite limits gives no position (infinity over infinity): such a point
// lies on the left or bottom edge, inside the data area like every other point.
double mapX(const PlotState& s, double x) {
    const PlotLayout& l = s.layout;
    const double px = l.dataRight + (x - s.xMax) * (l.dataLeft - l.dataRight) / (s.xMin - s.xMax);
    return std::isnan(px) ? l.dataLeft : px;
}

double mapY(const PlotState& s, double y) {
    const PlotLayout& l = s.layout;
    const double py = l.dataBottom + (y - s.yMin) * (l.dataTop - l.dataBottom) / (s.yMax - s.yMin);
    return std::isnan(py) ? l.dataBottom : py;
}

double clampY(const PlotState& s, double py) {
    if (py > s.layout.dataBottom) return s.layout.dataBottom;
    if (py < s.layout.dataTop) return s.layout.dataTop;
    return py;
}

}  // namespace

void widenEmptyWindow(PlotState& s) {
    widen(s.xMin, s.xMax);
    widen(s.yMin, s.yMax);
}

void scaleAllPoints(PlotState& s) {
    widenEmptyWindow(s);
    const PlotLayout& l = s.layout;
    int first = 1;
    int right = 0;  // first point right of the window
    for (int i = 1; i <= s.count; ++i) {
        double px = mapX(s, s.series[i].x);
        if (px < l.dataLeft) {
            px = l.dataLeft;
            first = i;
        } else if (px > l.dataRight) {
            px = l.dataRight;
            if (right == 0) right = i;
        }
        s.pixelX[i] = storedPixel(px);
        s.pixelY[i] = storedPixel(clampY(s, mapY(s, s.series[i].y)));
    }
    int last = right != 0 ? right : s.count;
    if (first > 1 && first < last - 2) ++first;
    if (last < s.count && last > first + 1) --last;
    // A series whose X runs back could leave the ends crossed.
    if (last < first) last = first;
    s.firstVisible = static_cast<int16_t>(first);
    s.lastVisible = static_cast<int16_t>(last);
}

void rescaleVisible(PlotState& s) {
    widenEmptyWindow(s);
    for (int i = s.firstVisible; i <= s.lastVisible; ++i) {
        s.pixelX[i] = storedPixel(mapX(s, s.series[i].x));
        s.pixelY[i] = storedPixel(clampY(s, mapY(s, s.series[i].y)));
    }
}

}  // namespace orvex::palib
