// The display data menu: the block in SampleBlock shown as a time series or a power spectrum,
// or written to a sample file, as often as the user likes.
#pragma once

#include "platform/machine.h"
#include "program.h"
#include "screen.h"

namespace orvex {

// Draws the "DISPLAY DATA MENU" window over the screen on view (the main menu image), keeps
// the finished screen in displayDataMenuImage and runs the menu until F5, Esc or the right
// button (the main menu) or "Q" (the exit sequence).
Screen showDisplayDataMenu(Program& p, pc::Machine& m);

// F1: SampleBlock as (time in s, volts or counts) in PlotSeries, the y range widened by half
// its span on each side, then the plot. A sample rate of 0 has no time axis: the screen says
// so on row 24 and nothing is plotted.
void showTimeSeries(Program& p, pc::Machine& m);

}  // namespace orvex
