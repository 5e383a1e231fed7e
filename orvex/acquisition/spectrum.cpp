/*
 * Turns samples into a power spectrum in place. removeMean and applyWindow work on the real parts
 * before the transform, and powerSpectrumDb then replaces the complex bins with frequency and dB.
 */
#include "spectrum.h"

#include <cmath>

#include "platform/rounding.h"
#include "promat/promat12.h"

namespace orvex {
namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

void removeMean(PlotSeries& points, int n) {
    if (n < 1) return;
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += points[i].x;
    const double mean = sum / n;
    for (int i = 1; i <= n; ++i) points[i].x -= mean;
}

void applyWindow(PlotSeries& points, int n) {
    const long b = pc::roundHalfEven(n / 2.0);
    if (b < 1) return;
    const double c = kPi / static_cast<double>(b);
    // Works inwards from both ends: for n = 8, b is 4, and k = 4 gives positions 1 and 8 the
    // weight 0.
    for (long k = b; k >= 1; --k) {
        const double root = 1.0 + std::cos(static_cast<double>(k) * c);
        const double w = root * root;
        points[b - k + 1].x *= w;
        points[b + k].x *= w;
    }
}

void powerSpectrumDb(PlotSeries& points, int n, double sampleRate, double dbOffset) {
    const long half = pc::roundHalfEven(n / 2.0);
    for (long k = 1; k <= half; ++k) {
        PlotPoint& bin = points[k];
        // Taken before x and y are overwritten below.
        const double power = bin.x * bin.x + bin.y * bin.y;
        bin.y = power == 0.0 ? kSpectrumFloorDb : 10.0 * log10Value(power) - dbOffset;
        // Bin 1 is frequency 0; with n = 8 at 800 Hz the bins lie 100 Hz apart.
        bin.x = static_cast<double>(k - 1) * sampleRate / n;
    }
}

void spectrumPlotRange(double& yMin, double& yMax) {
    if (yMax > kSpectrumFloorDb && yMin < 0.0) {
        yMax = 0.0;
        yMin = kSpectrumFloorDb;
    }
}

}  // namespace orvex
