// The display data menu's F2: the block as a one-sided power spectrum in the interactive plot.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "shell/program.h"

namespace orvex {

// Converts SampleBlock positions 1..setSize to volts (counts when voltsPerCount is 0) in
// PlotSeries, removes the mean, applies the window, transforms and converts to (frequency,
// power in dB), announcing each step on row 24, then shows the setSize / 2 bins in the plot:
// -200..0 dB when the values reach into that band from both sides. SampleBlock is not changed.
// Returns true when the plot is closed, still in graphics mode. A set size that is not a power
// of two has no transform: the screen says so on row 24, waits for a key and returns false.
bool showSpectrum(Program& p, pc::Machine& m);

// Everything before the plot: the spectrum in PlotSeries, the texts and the range in
// p.plotTexts. Returns the number of points to plot.
int16_t prepareSpectrum(Program& p, pc::Machine& m);

}  // namespace orvex
