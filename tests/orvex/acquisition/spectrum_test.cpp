#include "acquisition/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "acquisition/simulated_data.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "promat/promat13.h"

namespace orvex {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(Spectrum, WindowWeightsForSixtyFourPoints) {
    const int n = 64, b = 32;
    PlotSeries a(n + 1);
    for (int i = 1; i <= n; ++i) a[i] = {1.0, 5.0};
    applyWindow(a, n);

    EXPECT_EQ(a[1].x, 0.0);
    EXPECT_EQ(a[64].x, 0.0);
    const double middle = (1 + std::cos(kPi / 32)) * (1 + std::cos(kPi / 32));
    EXPECT_NEAR(middle, 3.9808, 5e-5);
    EXPECT_DOUBLE_EQ(a[32].x, middle);
    EXPECT_DOUBLE_EQ(a[33].x, middle);
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
        const int k = i <= b ? b - i + 1 : i - b;
        EXPECT_NEAR(a[i].x, 4 * std::pow(std::cos(k * kPi / (2 * b)), 4), 1e-13) << i;
        EXPECT_DOUBLE_EQ(a[i].x, a[n + 1 - i].x) << i;
        EXPECT_EQ(a[i].y, 5.0) << "imaginary part touched at " << i;
        sum += a[i].x;
    }
    EXPECT_NEAR(sum / n, 1.5 - 4.0 / n, 1e-13);
}

TEST(Spectrum, RemoveMeanLeavesImaginaryParts) {
    PlotSeries a(5);
    const double xs[] = {1, 2, 3, 10};
    for (int i = 1; i <= 4; ++i) a[i] = {xs[i - 1], -1.0};
    a[0].x = 100;  // position 0 is not part of the series
    removeMean(a, 4);
    const double expected[] = {-3, -2, -1, 6};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(a[i].x, expected[i - 1]);
        EXPECT_EQ(a[i].y, -1.0);
    }
    EXPECT_EQ(a[0].x, 100);
}

TEST(Spectrum, FrequenciesFor2048PointsAt200PerSecond) {
    const int n = 2048;
    PlotSeries a(n + 1, PlotPoint{1.0, 0.0});
    powerSpectrumDb(a, n, 200, 0);
    for (int k = 1; k <= 1024; ++k) ASSERT_DOUBLE_EQ(a[k].x, (k - 1) * 0.09765625) << k;
    EXPECT_EQ(a[1].x, 0.0);
    EXPECT_EQ(a[1024].x, 99.90234375);
    // Positions past n / 2 keep the raw transform.
    EXPECT_EQ(a[1025].x, 1.0);
    EXPECT_EQ(a[1025].y, 0.0);
}

TEST(Spectrum, PowerInDecibelsWithOffsetAndFloor) {
    PlotSeries a(9);
    a[1] = {3.0, 4.0};   // power 25
    a[2] = {0.0, 0.0};   // power 0: the floor, whatever the offset
    a[3] = {1e-3, 0.0};  // power 1e-6
    a[4] = {-1e4, 0.0};  // power 1e8
    for (double offset : {0.0, 90.0}) {
        PlotSeries b = a;
        powerSpectrumDb(b, 8, 200, offset);
        EXPECT_NEAR(b[1].y, 10 * std::log10(25.0) - offset, 1e-12) << offset;
        EXPECT_EQ(b[2].y, -200.0) << offset;
        EXPECT_NEAR(b[3].y, -60.0 - offset, 1e-12) << offset;
        EXPECT_NEAR(b[4].y, 80.0 - offset, 1e-12) << offset;
    }
}

TEST(Spectrum, FixedRangeRule) {
    struct Case {
        double yMin, yMax, expectedMin, expectedMax;
    };
    const Case cases[] = {
        {-150, -20, -200, 0},                      // inside the band
        {-250, 30, -200, 0},                       // above 0 and below 0: cut at 0
        {-199, 0.5, -200, 0},     {0, 40, 0, 40},  // all 0 dB or more
        {-300, -200, -300, -200},                  // all -200 dB or less
        {-200, -200, -200, -200},                  // a constant block: every bin at the floor
    };
    for (const Case& c : cases) {
        double lo = c.yMin, hi = c.yMax;
        spectrumPlotRange(lo, hi);
        EXPECT_EQ(lo, c.expectedMin) << c.yMin << ".." << c.yMax;
        EXPECT_EQ(hi, c.expectedMax) << c.yMin << ".." << c.yMax;
    }
}

// A simulated 12.5 Hz sine of 1 V through the whole pipeline: the peak lies in bin 129
// (12.5 / (200 / 2048) = 128 bins above 0 Hz) with the power of the windowed transform at that
// bin, computed here by its definition.
TEST(Spectrum, SimulatedSinePeakAndPower) {
    pc::Machine m;
    pc::initMachine(m, pc::Adapter::Vga, "", "");
    const int n = 2048;
    const double vpc = 9.0 / 65536.0;
    std::vector<int16_t> block(8193);
    createSimulatedData(m, block, n, vpc, 200, 16, {12.5, 1.0, 0.0});

    PlotSeries a(8193);
    for (int i = 1; i <= n; ++i) a[i] = {block[i] * vpc, 0.0};
    removeMean(a, n);
    applyWindow(a, n);
    const PlotSeries windowed = a;
    ASSERT_TRUE(fftForward(m, a, n));
    powerSpectrumDb(a, n, 200, 90.0);

    int peak = 1;
    for (int k = 2; k <= n / 2; ++k)
        if (a[k].y > a[peak].y) peak = k;
    EXPECT_EQ(peak, 129);
    EXPECT_EQ(a[peak].x, 12.5);

    std::complex<long double> sum = 0;
    for (int j = 0; j < n; ++j)
        sum += static_cast<long double>(windowed[j + 1].x) *
               std::polar(1.0L, 6.283185307179586476925L * ((j * 128L) % n) / n);
    const double expected = 10 * std::log10(static_cast<double>(std::norm(sum))) - 90.0;
    EXPECT_NEAR(a[peak].y, expected, 1e-9);
    // About (1.5 n - 4) / 2 for a unit sine in an exact bin: -26.28 dB with the 90 dB offset.
    EXPECT_NEAR(a[peak].y, 20 * std::log10((1.5 * n - 4) / 2) - 90.0, 0.01);
}

}  // namespace
}  // namespace orvex
