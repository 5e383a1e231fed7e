// The numerical steps that turn a block of samples into a one-sided power spectrum: mean
// removal, the taper window and the conversion of transform bins to (frequency, power in dB).
// Points are positions 1..n of a PlotSeries; between the steps x is the real part and y the
// imaginary part of a complex value.
#pragma once

#include "promat/plot_series.h"

namespace orvex {

// The power of a bin whose power is exactly 0 (no logarithm): the lower end of the usual
// spectrum range.
constexpr double kSpectrumFloorDb = -200.0;

// Subtracts the mean of the real parts of positions 1..n from each of them.
void removeMean(PlotSeries& points, int n);

// Multiplies the real parts of positions 1..n by the taper w(i) = (1 + cos(k pi / b))^2,
// b = n / 2, k = b - i + 1 for i <= b and i - b above: 0 at both ends, just under 4 in the
// middle (four times the square of a Hann taper).
void applyWindow(PlotSeries& points, int n);

// Positions k = 1..n/2 become (frequency (k - 1) * sampleRate / n in Hz, power
// 10 log10(re^2 + im^2) - dbOffset in dB); a bin of power 0 gets kSpectrumFloorDb.
void powerSpectrumDb(PlotSeries& points, int n, double sampleRate, double dbOffset);

// The y range of a spectrum plot: -200..0 dB when the values reach into that band from both
// sides of it (yMax above -200 and yMin below 0), otherwise the range as found.
void spectrumPlotRange(double& yMin, double& yMax);

}  // namespace orvex
