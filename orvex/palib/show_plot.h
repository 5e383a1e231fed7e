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

// Draws points 1..count of `series` and, unless `noInteraction` is "YES", runs the plot's
// input loop until Esc. Every argument is by reference; the window, the texts, the colours
// and `monochrome` may be written back, `firstVisible` and `lastVisible` always are.
//
// A command is taken to last 60 ms: the loop waits that long after each one, and a key that
// arrives meanwhile is taken at once, with the tenfold cursor step and without reprinting the
// read-outs. In the window that is the next repeat of a held key; on the headless screen it
// is the next script line when it gives a key, so
// consecutive key lines act as a held key and a `wait` line between keys acts as a pause
// (and lets the read-outs be printed before a following `text` or `shot`). A button press
// that arrives in that moment is dropped, as presses during a command always are. A window of zero
// width or height is widened to a span of 1 around its value.
void showPlot(pc::Machine& m, DisplayState& display, const PlotSeries& series, int16_t& count,
              std::string& displayType, int16_t& monochrome, std::string& overlay,
              std::string& noInteraction, double& xMin, double& xMax, double& yMin, double& yMax,
              std::string& title, std::string& xLabel, std::string& yLabel,
              int16_t& backgroundColour, int16_t& frameColour, int16_t& traceColour,
              int16_t& lineStyle, int16_t& firstVisible, int16_t& lastVisible);

// Smallest and largest X and Y over points 1..count (count >= 1).
void findSeriesRange(const PlotSeries& series, int16_t count, double& xMin, double& xMax,
                     double& yMin, double& yMax);

}  // namespace orvex
