/*
 * Checks the counts createSimulatedData writes for a given frequency, amplitude, noise, word size
 * and volts per count, and the limits sampleLimits reports. The fixture keeps one machine and one
 * block; create passes both on, and tests then read samples from position 1. SetUp must fill the
 * block first, because its marker value shows which positions a run left alone.
 */
#include "acquisition/simulated_data.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/machine.h"
#include "screen_cells.h"

namespace orvex {
namespace {

using testing_support::cells;

class SimulatedDataTest : public testing::Test {
  protected:
    void SetUp() override {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        // Samples run from 1 to 8192, so the block needs 8193 places; 1234 marks the untouched
        // ones.
        block.assign(8193, 1234);
    }
    void create(int size, double vpc, int bits, SimulatedSignal signal, int rate = 200) {
        createSimulatedData(m, block, size, vpc, rate, bits, signal);
    }
    pc::Machine m;
    std::vector<int16_t> block;
};

// A 9 V span over 65536 counts, so 1 V is 7281.8 counts and rounds to 7282.
constexpr double kDefaultFactor = 9.0 / 65536.0;

TEST_F(SimulatedDataTest, TenHertzSineStartsAtZeroAndRepeatsEveryTwentySamples) {
    create(2048, kDefaultFactor, 16, {10, 1, 0});
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[6], 7282);    // a quarter period: round(1 / factor)
    EXPECT_EQ(block[16], -7282);  // three quarters
    // 200 samples a second at 10 Hz give 20 per period, so a quarter period is 5 samples past
    // position 1.
    for (int i = 21; i <= 2048; ++i) ASSERT_EQ(block[i], block[i - 20]) << i;
    // Positions past setSize keep what they held.
    EXPECT_EQ(block[2049], 1234);
    EXPECT_EQ(block[0], 1234);
}

TEST_F(SimulatedDataTest, PeaksClipAtTheWordsRange) {
    struct Case {
        int bits;
        double factor;
        int16_t high, low;
    };
    for (Case c : {Case{16, kDefaultFactor, 32767, -32768}, {12, 0.0048828125, 2047, -2048}}) {
        create(2048, c.factor, c.bits, {10, 100, 0});
        int16_t top = 0, bottom = 0;
        for (int i = 1; i <= 2048; ++i) {
            top = std::max(top, block[i]);
            bottom = std::min(bottom, block[i]);
        }
        EXPECT_EQ(top, c.high) << c.bits;
        EXPECT_EQ(bottom, c.low) << c.bits;
        EXPECT_EQ(block[6], c.high) << c.bits;
        EXPECT_EQ(block[16], c.low) << c.bits;
    }
    // The limits are the end counts times the factor: 32767 * 9 / 65536 is just under 4.5 V, while
    // -32768 gives exactly -4.5 V.
    const SampleLimits l16 = sampleLimits(16, kDefaultFactor);
    EXPECT_EQ(l16.high, 4.4998626708984375);
    EXPECT_EQ(l16.low, -4.5);
    const SampleLimits l12 = sampleLimits(12, 0.0048828125);
    EXPECT_EQ(l12.high, 9.9951171875);
    EXPECT_EQ(l12.low, -10.0);
}

TEST_F(SimulatedDataTest, ZeroOrNegativeFrequencyGivesAConstantLevel) {
    for (double f : {0.0, -5.0}) {
        create(64, kDefaultFactor, 16, {f, 0.5, 0});
        // 0.5 V is 3640.9 counts, rounded to 3641.
        for (int i = 1; i <= 64; ++i) ASSERT_EQ(block[i], 3641) << f << " " << i;
    }
}

TEST_F(SimulatedDataTest, NoiseStaysWithinItsAmplitude) {
    // 0.01 V of noise on a 0 V level: within +-73 counts, spread over both signs.
    pc::seedRandom(m, 12345);
    create(8192, kDefaultFactor, 16, {0, 0, 0.01});
    int lowest = 0, highest = 0;
    for (int i = 1; i <= 8192; ++i) {
        lowest = std::min<int>(lowest, block[i]);
        highest = std::max<int>(highest, block[i]);
    }
    EXPECT_GE(lowest, -73);
    EXPECT_LE(highest, 73);
    // Without these lower bounds, silent or one-sided noise would pass too.
    EXPECT_LT(lowest, -60);
    EXPECT_GT(highest, 60);
}

TEST_F(SimulatedDataTest, NegativeFactorStillClipsIntoTheWordsRange) {
    create(64, -kDefaultFactor, 16, {10, 10, 0});
    EXPECT_EQ(block[1], 0);
    // 10 V comes to about -72818 counts, so the positive peak must stop at the low end.
    EXPECT_EQ(block[6], -32768);  // +10 V at a factor of minus 9/2^16 V per count
    EXPECT_EQ(block[16], 32767);
}

TEST_F(SimulatedDataTest, CounterOverwritesItselfOnRowTwelve) {
    create(64, kDefaultFactor, 16, {10, 1, 0});
    // The last count shown is one less than the size.
    EXPECT_EQ(cells(m, 12, 5, 4), " 63 ");
    create(8192, kDefaultFactor, 16, {10, 1, 0});
    EXPECT_EQ(cells(m, 12, 5, 6), " 8191 ");
}

}  // namespace
}  // namespace orvex
