// The state of one showPlot call, shared by the plot's drawing, cursor and read-out code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "palib/plot_view.h"
#include "palib/show_plot.h"
#include "platform/machine.h"

namespace orvex::palib {

// Fixed geometry of one display type's plot. Pixels count from (0, 0) at the top left, text
// rows and columns from 1 in cells of 8 x 8 pixels.
struct PlotLayout {
    bool cga = false;
    int textRows = 43;
    int frameLeft = 100, frameTop = 20, frameRight = 628, frameBottom = 276;
    int dataLeft = 101, dataTop = 21, dataRight = 627, dataBottom = 275;
    int xDivisions = 4, yDivisions = 8;
    int yLabelTopRow = 3;
    int xLabelRow = 36;
    int xCaptionRow = 38;
    int readoutRow = 40;
    int zoomsRow = 43;
    int replotRow = 19;
};

const PlotLayout& egaLayout();
const PlotLayout& cgaLayout();

constexpr int kMarkerPixels = 37;
// Colours under a marker, entries 1..37 (entry 0 unused).
using MarkerSave = std::array<int, kMarkerPixels + 1>;

struct PlotState {
    pc::Machine& m;
    const PlotSeries& series;
    int count = 0;  // points 1..count of `series` are plotted
    const PlotLayout& layout;
    bool monochrome = false;

    // The caller's window and visible range, updated in place.
    double& xMin;
    double& xMax;
    double& yMin;
    double& yMax;
    int16_t& firstVisible;
    int16_t& lastVisible;
    std::string& title;

    int backgroundColour = 0;
    int frameColour = 15;
    int traceColour = 15;
    int lineStyle = 0;
    int cursorColour = 12;
    int referenceColour = 10;
    int zoomLineColour = 14;

    std::vector<int16_t> pixelX{};  // indices 0..count
    std::vector<int16_t> pixelY{};
    PlotView homeView{};  // the view after the first scaling, for Home
    int bigStep = 0;

    int cursorIndex = 1;
    int referenceIndex = 0;  // 0: no reference point
    double referenceX = 0;
    double referenceY = 0;
    bool referenceMarkerDrawn = false;
    int cursorStep = 1;
    MarkerSave cursorSave{};
    MarkerSave referenceSave{};
    bool mouseAvailable = false;
    bool mouseShown = false;
};

// The state's window and visible range as a view, and a view put into the state.
inline PlotView viewOf(const PlotState& s) {
    return {s.xMin, s.xMax, s.yMin, s.yMax, s.firstVisible, s.lastVisible};
}
inline void setView(PlotState& s, const PlotView& v) {
    s.xMin = v.xMin;
    s.xMax = v.xMax;
    s.yMin = v.yMin;
    s.yMax = v.yMax;
    s.firstVisible = static_cast<int16_t>(v.firstVisible);
    s.lastVisible = static_cast<int16_t>(v.lastVisible);
}

// --- scaling and drawing (plot_scaling.cpp, show_plot.cpp) ---

// Widens a window of zero width or height to a span of 1 around its value.
void widenEmptyWindow(PlotState& s);
// Pixel positions of every point (clamped to the data area) and the visible range.
void scaleAllPoints(PlotState& s);
// Pixel positions of the visible points only; Y clamped to the data area, X not.
void rescaleVisible(PlotState& s);
// The trace through the visible points, clipped to the data area.
void drawTrace(PlotState& s);
// Redraws frame, grid, labels, trace and markers for the current view.
void replot(PlotState& s, bool rescale = true);

// --- frame, labels and captions (plot_frame.cpp) ---

void drawPlotFrame(PlotState& s);
void drawPlotCaptions(PlotState& s, std::string& title, std::string& xLabel, std::string& yLabel);
// A tick value in its 10-character mask.
std::string tickLabel(double value);
// Text at (row, column) of the graphics text grid; the CGA layout always writes 15 on 0.
void printAt(PlotState& s, int row, int column, const std::string& text, int colour);
// The title centred on row 1, in `colour`.
void printTitle(PlotState& s, int colour);

// --- read-outs (plot_readouts.cpp) ---

// A read-out value in the exponent mask when |v| > threshold or |v| < 0.000001, otherwise in
// the fixed mask.
std::string readoutField(double value, double threshold);
std::string cursorLine(const PlotSeries& series, int index);
std::string referenceLine(const PlotSeries& series, int index, double referenceX,
                          double referenceY);
std::string zoomsLine();
// Mean and sample standard deviation of Y over points first..last.
void visibleStatistics(const PlotSeries& series, int first, int last, double& mean,
                       double& deviation);
std::string extremesLine(double yMaxValue, double yMinValue);
std::string meanLine(double mean, double deviation);
void showReadouts(PlotState& s);
void showStatistics(PlotState& s);
void showZoomsLine(PlotState& s);

// --- cursor, markers and the input loop (plot_cursor.cpp) ---

// Pixel (x, y) of marker entry 1..37 around (px, py).
void markerEntry(int entry, int px, int py, int& x, int& y);
void drawCursorMarker(PlotState& s, int index, int colour, MarkerSave& save);
void eraseCursorMarker(PlotState& s, int index, const MarkerSave& save);
// The mouse pointer, hidden before any output and shown only while the plot waits.
void hidePointer(PlotState& s);
void showPointer(PlotState& s);
void runInteraction(PlotState& s);

}  // namespace orvex::palib
