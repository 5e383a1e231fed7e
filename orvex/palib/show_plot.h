// palib/: the interactive plot. showPlot draws a series and runs its input loop; the view
// arithmetic of pans and zooms is pure (plot_view.h), the drawing, read-outs and cursor use
// the PC's graphics screen. It includes window/, promat/ and platform/; the screens of shell/
// call it.
//
// The interactive XY plot: a series drawn as a connected trace in a framed, gridded and
// captioned plot on the graphics screen, with cursor, zoom, pan, read-outs and statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "promat/plot_series.h"
#include "window/display_state.h"

namespace orvex {

// What one plot is to show: points 1..count of the series in the window xMin..xMax,
// yMin..yMax, with its captions, colours and options.
struct PlotRequest {
    int16_t count = 0;
    DisplayType displayType = DisplayType::Vga;
    bool monochrome = false;     // two colours: background 0, frame and trace 15
    bool overlay = false;        // draw over the plot already on the screen, when there is one
    bool noInteraction = false;  // draw and return without the input loop
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    std::string title;
    std::string xLabel;
    std::string yLabel;
    int16_t backgroundColour = 1;
    int16_t frameColour = 15;
    int16_t traceColour = 14;
    int16_t lineStyle = 0;  // 0 solid, 1..4 dashed and dotted
};

// How the plot ended: the window and the visible index range last shown, the captions as cut
// or retyped, the colours it drew in and whether it drew in two colours (a CGA plot always
// does). `shown` is false when the display type has no plot: nothing was drawn then, and
// every field holds the request's values.
struct PlotResult {
    bool shown = false;
    bool monochrome = false;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int16_t firstVisible = 0;
    int16_t lastVisible = 0;
    std::string title;
    std::string xLabel;
    std::string yLabel;
    int16_t backgroundColour = 0;
    int16_t frameColour = 0;
    int16_t traceColour = 0;
};

// Draws the request's points and, unless noInteraction is set, runs the plot's input loop
// until Esc. `result` is filled on entry and follows every change of view while the loop runs.
//
// A command is taken to last 60 ms: the loop waits that long after each one, and a key that
// arrives meanwhile is taken at once, with the tenfold cursor step and without reprinting the
// read-outs. In the window that is the next repeat of a held key; on the headless screen it
// is the next script line when it gives a key, so
// consecutive key lines act as a held key and a `wait` line between keys acts as a pause
// (and lets the read-outs be printed before a following `text` or `shot`). A button press
// that arrives in that moment is dropped, as presses during a command always are. A window of zero
// width or height is widened to a span of 1 around its value.
void showPlot(pc::Machine& m, const PlotSeries& series, const PlotRequest& request,
              PlotResult& result);

// Smallest and largest X and Y over points 1..count (count >= 1).
void findSeriesRange(const PlotSeries& series, int16_t count, double& xMin, double& xMax,
                     double& yMin, double& yMax);

}  // namespace orvex
