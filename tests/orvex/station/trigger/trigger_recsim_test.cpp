// The simulator's --event bursts through the trigger: the words recsim sent, placed on a
// timeline as the station places them, give events at the times worked out offline from the
// same words, inside the bursts, and none for a burst on another channel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recsim_words.h"
#include "station/trigger/trigger.h"
#include "station/trigger/trigger_filter.h"
#include "trigger_test_series.h"

namespace {

using namespace orvex::station;
using namespace trigger_test;

constexpr double kRate = 100;

struct Burst {
    double at, seconds;
};

TEST(TriggerRecsim, SimulatorBurstsAreFoundAtTheirTimes) {
    const std::vector<std::string> args = {"--rate",  "100",         "--signal", "noise:40",
                                           "--event", "1=20:4:2000", "--event",  "1=45:6:1500:3",
                                           "--event", "60:3:1200:8", "--event",  "2=30:3:5000"};
    const std::vector<Burst> onChannel1 = {{20, 4}, {45, 6}, {60, 3}};
    const std::vector<int16_t> sent = recsim_words::floodWords(RECSIM_BINARY, args, '1', 8000);
    ASSERT_GE(sent.size(), 8000u);
    const std::vector<int32_t> x(sent.begin(), sent.begin() + 8000);

    for (bool band : {false, true}) {
        SCOPED_TRACE(band ? "band 2 to 10 Hz" : "no band");
        TriggerOptions o;
        ASSERT_EQ(parseTriggerOption("1,10,4,1.5,1", o), "");
        if (band) {
            ASSERT_EQ(parseTriggerBand("2,10", o), "");
        }

        // Online: one-second blocks on the station's timeline.
        StreamTrigger state = makeStreamTrigger(o, kStream, kRate);
        std::vector<TriggerEvent> found;
        for (size_t at = 0; at < x.size(); at += 100) {
            std::vector<int32_t> part(x.begin() + at, x.begin() + at + 100);
            detectEvents(state, o, block(part, kStart + int64_t(at) * 10000, kRate), found);
        }
        endStreamEvent(state, o, found);

        // Offline: the definition on the sent words (filtered first with a band).
        std::vector<double> y = asDoubles(x);
        if (band) {
            BandPass f = designBandPass(2, 10, kRate);
            settleBandPass(f, y[0]);
            for (double& v : y) v = filterSample(f, v);
        }
        std::vector<TriggerEvent> offline =
            definitionEvents(definitionRatios(y, 100, 1000), y, 4, 1.5, 1, kRate);

        ASSERT_EQ(offline.size(), onChannel1.size());
        ASSERT_EQ(found.size(), offline.size());
        for (size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE("burst at " + std::to_string(onChannel1[i].at) + " s");
            EXPECT_NEAR(found[i].startMicros, offline[i].startMicros, 100000);
            EXPECT_NEAR(found[i].endMicros, offline[i].endMicros, 100000);
            const int64_t from = kStart + int64_t(onChannel1[i].at * 1e6);
            const int64_t to = from + int64_t(onChannel1[i].seconds * 1e6);
            EXPECT_GE(found[i].startMicros, from);
            EXPECT_LT(found[i].startMicros, to);
            EXPECT_GT(found[i].endMicros, found[i].startMicros + 1'000'000);
            EXPECT_LE(found[i].endMicros, to + 1'000'000);  // STA after the burst at most
            EXPECT_GT(found[i].peakRatio, 4);
        }
    }
}

}  // namespace
