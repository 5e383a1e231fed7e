// The display data menu's plots: the time series and the spectrum in the interactive plot, and
// the text screen that follows them.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace orvex {

struct Program;

// Shows points 1..count of PlotSeries with the texts and window of p.plotTexts: background c1,
// frame c14, trace c7, a solid line, no overlay, with the input loop. Returns when the plot is
// closed, still in graphics mode; the window and texts it ended with stay in p.plotTexts.
void showDataPlot(Program& p, pc::Machine& m, int16_t count);

// Status line of a plot's preparation: rows 23 to 25 emptied, then the text at row 24,
// column 26 in c7 on c1.
void showPlotStatus(Program& p, pc::Machine& m, const char* text);
// The status of the block's conversion: to volts, or to counts when voltsPerCount is 0.
void showConversionStatus(Program& p, pc::Machine& m);

}  // namespace orvex
