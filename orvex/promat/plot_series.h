// A series of points: the one array the spectrum maths works in place on and the plot draws.
#pragma once

#include <vector>

namespace orvex {

// One point of a series: (time in s, amplitude) for a time series, (frequency in Hz, power in
// dB) for a spectrum; between the spectrum steps (real part, imaginary part).
struct PlotPoint {
    double x = 0;
    double y = 0;
};

// Positions 0..8192, used from position 1 with a count that travels separately.
using PlotSeries = std::vector<PlotPoint>;

}  // namespace orvex
