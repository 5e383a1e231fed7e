// The plot's frame, dotted grid, tick labels and captions, and the range search of a series.
#include <cmath>

#include "palib/plot_state.h"
#include "platform/graphics_screen.h"
#include "platform/rounding.h"
#include "window/numeric_mask.h"

namespace orvex {

// Scans a series for its X and Y limits and draws what surrounds the trace: frame, dotted grid,
// tick labels and captions. The scan starts from point 1 and stops at the last point held; a
// series with fewer than two entries leaves the four outputs as the caller set them. The frame,
// grid and tick labels depend only on the state's window, layout and colours, so they can be
// redrawn after a change of view without the captions. All text goes through printAt, one cell per
// character.
void findSeriesRange(const PlotSeries& series, int16_t count, double& xMin, double& xMax,
                     double& yMin, double& yMax) {
    if (series.size() < 2) return;  // no point 1 to start from
    const int n = std::min<int>(count, static_cast<int>(series.size()) - 1);
    xMin = xMax = series[1].x;
    yMin = yMax = series[1].y;
    for (int i = 2; i <= n; ++i) {
        const PlotPoint& p = series[i];
        if (p.x < xMin) xMin = p.x;
        if (p.x > xMax) xMax = p.x;
        if (p.y < yMin) yMin = p.y;
        if (p.y > yMax) yMax = p.y;
    }
}

namespace palib {

namespace {

constexpr uint16_t kGridStyle = 0x1818;
constexpr int kGridColour = 7;
constexpr int kLabelColour = 15;

int rounded(double v) {
    return static_cast<int>(pc::roundHalfEven(v));
}

void cut(std::string& text, size_t length) {
    if (text.size() > length) text.resize(length);
}

}  // namespace

// Both masks are 10 characters wide, so a redrawn label covers the previous one. Zero falls below
// 0.0001 and takes the exponent mask, as does 1000; 250 stays fixed.
std::string tickLabel(double value) {
    const double a = std::fabs(value);
    return formatMask(a > 999.99999 || a < 0.0001 ? "##.###^^^^" : "####.#####", value);
}

void printAt(PlotState& s, int row, int column, const std::string& text, int colour) {
    const int foreground = s.layout.cga ? 15 : colour;
    for (size_t i = 0; i < text.size(); ++i) {
        pc::drawTextCell(s.m, row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]),
                         foreground, 0);
    }
}

void printTitle(PlotState& s, int colour) {
    // Shortens the state's own title. At 78 characters the start column is 40 - 39 = 1, the first
    // on the screen.
    cut(s.title, 78);
    printAt(s, 1, rounded(40 - s.title.size() / 2.0), s.title, colour);
}

void drawPlotFrame(PlotState& s) {
    const PlotLayout& l = s.layout;
    pc::Machine& m = s.m;
    // The fill comes first because it wipes the old grid and trace inside the frame.
    pc::fillBox(m, l.frameLeft, l.frameTop, l.frameRight, l.frameBottom, s.backgroundColour);
    pc::drawBox(m, l.frameLeft, l.frameTop, l.frameRight, l.frameBottom, s.frameColour);
    pc::drawBox(m, l.frameLeft - 1, l.frameTop - 1, l.frameRight + 1, l.frameBottom + 1,
                s.frameColour);

    printAt(s, l.yLabelTopRow, 3, tickLabel(s.yMax), kLabelColour);
    const double dy = static_cast<double>(l.frameBottom - l.frameTop) / l.yDivisions;
    for (int k = 1; k < l.yDivisions; ++k) {
        const double y = l.frameTop + k * dy;
        pc::drawLine(m, l.frameLeft + 1, y, l.frameRight - 1, y, kGridColour, kGridStyle);
        const double v = s.yMax - k * (s.yMax - s.yMin) / l.yDivisions;
        // Pixels become text rows of 8: with 256 pixels and 8 divisions dy is 32, so labels step 4
        // rows, 7, 11 and so on from row 3.
        printAt(s, rounded(l.yLabelTopRow + k * dy / 8), 3, tickLabel(v), kLabelColour);
    }
    printAt(s, l.xLabelRow - 1, 3, tickLabel(s.yMin), kLabelColour);

    printAt(s, l.xLabelRow, 8, tickLabel(s.xMin), kLabelColour);
    const double dx = static_cast<double>(l.frameRight - l.frameLeft) / l.xDivisions;
    for (int k = 1; k < l.xDivisions; ++k) {
        const double x = l.frameLeft + k * dx;
        pc::drawLine(m, x, l.frameTop + 1, x, l.frameBottom - 1, kGridColour, kGridStyle);
        const double v = s.xMin + k * (s.xMax - s.xMin) / l.xDivisions;
        // Four columns back centres the 10-character label on its line: x = 232 gives column 25,
        // whose label spans pixels 192 to 271.
        printAt(s, l.xLabelRow, rounded(x / 8 - 4), tickLabel(v), kLabelColour);
    }
    printAt(s, l.xLabelRow, 71, tickLabel(s.xMax), kLabelColour);
}

void drawPlotCaptions(PlotState& s, std::string& title, std::string& xLabel, std::string& yLabel) {
    const PlotLayout& l = s.layout;
    cut(title, 78);
    printAt(s, 1, rounded(40 - title.size() / 2.0), title, kLabelColour);

    cut(xLabel, 59);
    const std::string xCaption = "X AXIS - " + xLabel;
    printAt(s, l.xCaptionRow, rounded(44 - xCaption.size() / 2.0), xCaption, kLabelColour);

    cut(yLabel, 23);
    const std::string yCaption = l.cga ? yLabel : "Y AXIS | " + yLabel;
    // One row above the first character. The longest caption, 9 + 23 characters, gives 18 - 16 = 2
    // and fills rows 3 to 34.
    const int start = rounded((l.cga ? 12 : 18) - yCaption.size() / 2.0);
    for (size_t i = 0; i < yCaption.size(); ++i) {
        printAt(s, start + 1 + static_cast<int>(i), 1, std::string(1, yCaption[i]), kLabelColour);
    }
}

}  // namespace palib

}  // namespace orvex
