// promat/: the maths. The FFT routines here, the scalar routines in promat12.h, and the series
// type they work in place on (plot_series.h). It includes platform/ only.
//
// Fast Fourier transforms on complex sequences and matrices: a radix-2 decimation-in-time
// transform in one and two dimensions, both directions, and the routines that move the zero
// frequency to the centre.
//
// A complex sequence of length n is held in positions 1..n of a PlotSeries, x the real part
// and y the imaginary part; position 0 is not used. A complex matrix a(i, j), i = 1..ni,
// j = 1..nj, is held with i varying fastest: element (i, j) at position (j - 1) * ni + i.
//
// The forward transform is X(k) = sum over j of x(j) e^(+2 pi i jk / n) and the inverse uses
// e^(-2 pi i jk / n), element 1 holding index 0. Lengths must be powers of two (1 = 2^0
// included); a routine given another length writes "ARRAY DIMENSION SHOULD BE 2^M" as a line
// of text at the cursor and leaves the data as they were. A routine given a series too short
// for the length leaves it untouched too (and returns false).
#pragma once

#include <span>

#include "platform/machine.h"
#include "promat/plot_series.h"

namespace orvex {

// The most elements fft2dInverse transforms (its work array holds 5,000 doubles).
constexpr long kFft2dInverseMaxElements = 2500;

// True when n is 2^m for some m >= 0.
bool isPowerOfTwo(long n);

// Forward transform in place, unscaled.
bool fftForward(pc::Machine& m, PlotSeries& a, int n);
// Inverse transform in place, every result divided by n.
bool fftInverse(pc::Machine& m, PlotSeries& a, int n);
// Two-dimensional forward transform in place, unscaled.
bool fft2dForward(pc::Machine& m, PlotSeries& a, int ni, int nj);
// Two-dimensional inverse transform in place, every result divided by ni * nj; at most
// kFft2dInverseMaxElements elements, otherwise "ARRAY SIZE SHOULD NOT EXCEED 2500" and the
// data are left as they were.
bool fft2dInverse(pc::Machine& m, PlotSeries& a, int ni, int nj);
// h = n / 2: elements k and h + k exchanged for k = 1..h.
bool swapHalves(pc::Machine& m, PlotSeries& a, int n);
// hi = ni / 2, hj = nj / 2: a(i, j) exchanged with a(i + hi, j + hj) for i <= hi, j <= hj,
// then with a(i + hi, j - hj) for i <= hi, j > hj. Any lengths.
bool swapQuadrants(PlotSeries& a, int ni, int nj);

// The one-dimensional core on work positions 1..2n (element k at 2k - 1 and 2k; position 0
// unused), in place; isign +1 forward, -1 inverse. n must be a power of two and work must
// hold at least 2n + 1 doubles.
void fftCore(std::span<double> work, int n, int isign);
// The two-dimensional core: element (i, j) at work positions p and p + 1 with
// p = (j - 1) * 2 * ni + 2i - 1. ni and nj must be powers of two and work must hold at least
// 2 * ni * nj + 1 doubles.
void fft2dCore(std::span<double> work, int ni, int nj, int isign);

}  // namespace orvex
