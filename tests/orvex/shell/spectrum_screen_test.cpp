/*
 * Runs prepareSpectrum without a screen loop on a fixed block of two sines plus an offset, and
 * checks the points, axis texts and status lines it leaves behind. SetUp fills the machine and
 * program, and spectrum() sets the two scaling settings before each run, so one test can compare
 * several scalings of the same samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/machine.h"
#include "platform/text_screen.h"
#include "screen_cells.h"
#include "shell/program.h"
#include "shell/show_spectrum.h"

namespace orvex {
namespace {

using testing_support::cells;

class PrepareSpectrum : public testing::Test {
  protected:
    void SetUp() override {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        for (int k = 0; k < 16; ++k) p.display.colourMap[k] = static_cast<int16_t>(k);
        p.sampleBlock.assign(kMaxSamples + 1, 0);
        p.plotSeries.assign(kMaxSamples + 1, PlotPoint{});
        // Samples count from 1, which is why the vectors hold one element more than kMaxSamples.
        for (int i = 1; i <= 2048; ++i)
            p.sampleBlock[i] = static_cast<int16_t>(
                std::lround(1000 * std::sin(i * 0.3) + 50 * std::cos(i * 1.1) + 20));
        block = p.sampleBlock;
    }
    // Returns a copy, since the next call writes its points over p.plotSeries.
    PlotSeries spectrum(double voltsPerCount, double offset) {
        p.currentSettings.voltsPerCount = voltsPerCount;
        p.currentSettings.fullScaleDbOffset = offset;
        count = prepareSpectrum(p, m);
        return p.plotSeries;
    }
    pc::Machine m;
    Program p;
    std::vector<int16_t> block;
    int16_t count = 0;
};

TEST_F(PrepareSpectrum, LastStatusTextsAndRange) {
    spectrum(9.0 / 65536.0, 90);
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(cells(m, 24, 26, 39), "COMPUTING MAGNITUDE AND FREQUENCY . . .");
    EXPECT_EQ(pc::cellAttribute(m, 0, 24, 26), 0x17);
    EXPECT_EQ(cells(m, 23, 1, 80), std::string(80, ' '));
    EXPECT_EQ(p.plotTexts.title, "TEST DATA POWER SPECTRUM");
    EXPECT_EQ(p.plotTexts.xLabel, "FREQUENCY IN Hz");
    EXPECT_EQ(p.plotTexts.yLabel, "POWER IN dB");
    EXPECT_EQ(p.plotTexts.xMin, 0.0);
    // 1023 * 200 / 2048: 1024 points starting at 0 leave 1023 steps.
    EXPECT_EQ(p.plotTexts.xMax, 99.90234375);
    EXPECT_EQ(p.plotTexts.yMin, -200.0);
    EXPECT_EQ(p.plotTexts.yMax, 0.0);
    // The samples must come through the computation unchanged.
    EXPECT_EQ(p.sampleBlock, block);
}

// In counts (factor 0) the spectrum is that of a factor of 1; an offset lowers every bin by
// exactly its value.
TEST_F(PrepareSpectrum, CountsAndOffset) {
    const PlotSeries volts = spectrum(1.0, 0);
    const PlotSeries counts = spectrum(0.0, 0);
    const PlotSeries lowered = spectrum(0.0, 90);
    for (int k = 1; k <= 1024; ++k) {
        // Exact equality here, while the offset check below allows for rounding in the
        // subtraction.
        ASSERT_EQ(counts[k].y, volts[k].y) << k;
        ASSERT_DOUBLE_EQ(lowered[k].y, counts[k].y - 90) << k;
    }
}

}  // namespace
}  // namespace orvex
