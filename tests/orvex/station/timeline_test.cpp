/*
 * Checks that blocks of samples are placed by counting samples, with arrival times used only to
 * notice when the count no longer fits. A block's measured start is its arrival less its own
 * duration. While that lies within the tolerance of where the previous block ended, the block
 * continues from there; otherwise a new segment starts at the measured time. The Timeline carries
 * this state between calls, so blocks go in by order and each sequence has its own.
 */
#include "station/timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvex::station {
namespace {

constexpr int64_t kT0 = 1'766'577'600'000'000;  // 2025-12-24 12:00:00 UTC
constexpr int64_t kSecond = 1'000'000;

// The arrival marks the end of the block: 200 samples at 200 a second arriving at 1 s start at 0.
struct Step {
    int64_t arrival;  // after kT0
    size_t count;
    double rate;
    bool restart;
    int64_t start;  // expected, after kT0
    bool newSegment;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// In the inclusive case the second block measures 3 s against a predicted 1 s, exactly the 2 s
// allowed, and continues. The last one measures one microsecond before 1 s against a predicted 3
// s, one microsecond too far, and starts a segment.
TEST(Timeline, BlocksContinueExactlyWithinTheToleranceAndStartAgainOutsideIt) {
    const Sequence sequences[] = {
        {"first block ends at its arrival, later ones continue by count through burst jitter",
         {{1 * kSecond, 200, 200, false, 0, true},
          {2 * kSecond + 900'000, 200, 200, false, 1 * kSecond, false},
          {3 * kSecond + 100'000, 200, 200, false, 2 * kSecond, false},
          {4 * kSecond, 400, 200, false, 3 * kSecond, false},
          {6 * kSecond, 100, 200, false, 5 * kSecond, false}}},
        {"a silence beyond the tolerance starts a segment at the measured time",
         {{1 * kSecond, 200, 200, false, 0, true},
          {5 * kSecond + 1, 200, 200, false, 4 * kSecond + 1, true},
          {6 * kSecond + 1, 200, 200, false, 5 * kSecond + 1, false}}},
        {"the tolerance is inclusive, late and early",
         {{1 * kSecond, 200, 200, false, 0, true},
          {4 * kSecond, 200, 200, false, 1 * kSecond, false},
          {1 * kSecond, 200, 200, false, 2 * kSecond, false},
          {2 * kSecond - 1, 200, 200, false, 1 * kSecond - 1, true}}},
        {"samples faster than the rate start a segment",
         {{10 * kSecond, 200, 200, false, 9 * kSecond, true},
          {10 * kSecond + 100'000, 600, 200, false, 7 * kSecond + 100'000, true}}},
        {"a restart starts a segment even on time",
         {{1 * kSecond, 200, 200, false, 0, true},
          {2 * kSecond, 200, 200, true, 1 * kSecond, true},
          {3 * kSecond + 500'000, 200, 200, true, 2 * kSecond + 500'000, true}}},
        {"a change of rate starts a segment",
         {{1 * kSecond, 200, 200, false, 0, true},
          {2 * kSecond, 100, 100, false, 1 * kSecond, true},
          {3 * kSecond, 100, 100, false, 2 * kSecond, false}}},
    };
    for (const Sequence& sequence : sequences) {
        Timeline timeline;
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& s = sequence.steps[i];
            Placement p =
                placeBlock(timeline, kT0 + s.arrival, s.count, s.rate, s.restart, 2 * kSecond);
            EXPECT_EQ(p.startMicros - kT0, s.start) << sequence.name << ", block " << i;
            EXPECT_EQ(p.newSegment, s.newSegment) << sequence.name << ", block " << i;
        }
    }
}

TEST(Timeline, SampleTimesDoNotAccumulateRounding) {
    // A rate whose period is not a whole number of microseconds.
    EXPECT_EQ(sampleMicros(kT0, 3, 1) - kT0, 333'333);
    // Two periods are 666,666.67 microseconds, rounded once at the end. Adding a rounded period of
    // 333,333 twice would give 666,666.
    EXPECT_EQ(sampleMicros(kT0, 3, 2) - kT0, 666'667);
    // Adding up the rounded period here would come out a whole second short.
    EXPECT_EQ(sampleMicros(kT0, 3, 3'000'000) - kT0, 1'000'000 * kSecond);

    // A day of one-second blocks at 3 samples a second stays on the exact timeline.
    Timeline timeline;
    Placement p{};
    for (int i = 1; i <= 86'400; ++i)
        p = placeBlock(timeline, kT0 + i * kSecond, 3, 3, false, 2 * kSecond);
    EXPECT_FALSE(p.newSegment);
    // The last block arrives at 86,400 s and lasts one second, hence the start at 86,399 s.
    EXPECT_EQ(p.startMicros, kT0 + 86'399 * kSecond);
}

}  // namespace
}  // namespace orvex::station
