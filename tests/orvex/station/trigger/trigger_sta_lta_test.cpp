// The STA/LTA characteristic function, the on/off rule, the restart after a gap, the band-pass
// and the options, against values worked out in the test from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "station/trigger/trigger.h"
#include "station/trigger/trigger_filter.h"
#include "trigger_test_series.h"

namespace {

using namespace orvex::station;
using namespace trigger_test;

// 20 samples a second: STA 0.5 s is 10 samples, LTA 5 s is 100.
constexpr double kRate = 20;
constexpr size_t kSta = 10;
constexpr size_t kLta = 100;

TriggerOptions options(double on = 4, double off = 1.5, double min = 0) {
    TriggerOptions o;
    EXPECT_EQ(parseTriggerOption("0.5,5," + std::to_string(on) + "," + std::to_string(off) + "," +
                                     std::to_string(min),
                                 o),
              "");
    return o;
}

struct Fed {
    std::vector<double> ratios;
    std::vector<TriggerEvent> events;
};

// Feeds the series as one segment in blocks of `chunk` samples.
Fed feed(StreamTrigger& state, const TriggerOptions& o, const std::vector<int32_t>& x,
         size_t chunk = 37, int64_t start = kStart, bool newSegment = false, double rate = kRate) {
    Fed r;
    for (size_t at = 0; at < x.size(); at += chunk) {
        std::vector<int32_t> part(x.begin() + at, x.begin() + std::min(x.size(), at + chunk));
        int64_t t = start + std::llround(double(at) * 1e6 / rate);
        detectEvents(state, o, block(part, t, rate, newSegment && at == 0), r.events, &r.ratios);
    }
    return r;
}

Fed feed(const TriggerOptions& o, const std::vector<int32_t>& x) {
    StreamTrigger state = makeStreamTrigger(o, kStream, kRate);
    return feed(state, o, x);
}

void expectRatios(const std::vector<double>& got, const std::vector<double>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t n = 0; n < got.size(); ++n) {
        if (std::isnan(expected[n])) {
            ASSERT_TRUE(std::isnan(got[n])) << "sample " << n << " before the window filled";
        } else {
            ASSERT_NEAR(got[n], expected[n], 1e-12 * std::max(1.0, expected[n])) << "sample " << n;
        }
    }
}

void expectEvents(const std::vector<TriggerEvent>& got, const std::vector<TriggerEvent>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(got[i].startMicros, expected[i].startMicros);
        EXPECT_EQ(got[i].endMicros, expected[i].endMicros);
        EXPECT_NEAR(got[i].peakRatio, expected[i].peakRatio, 1e-9 * expected[i].peakRatio);
        EXPECT_EQ(got[i].peakCounts, expected[i].peakCounts);
        EXPECT_EQ(streamText(got[i].stream), streamText(kStream));
        EXPECT_FALSE(got[i].cutShort);
    }
}

TEST(TriggerStaLta, CharacteristicFunctionFollowsTheDefinition) {
    std::vector<int32_t> step(400, 0);
    std::fill(step.begin() + 200, step.end(), 1000);
    std::vector<int32_t> burst = noise(400, 50);
    addBurst(burst, 250, 300, 800);
    struct Case {
        const char* name;
        std::vector<int32_t> series;
        size_t at;        // a sample whose ratio is known by hand
        double expected;  // its ratio
    };
    for (const Case& c : {
             // STA holds ten samples of 1000, LTA ten of 1000 and ninety of 0: 1e6 / 1e5.
             Case{"step", step, 209, 10.0},
             Case{"burst in noise", burst, 0, 0},
             Case{"constant", std::vector<int32_t>(400, -321), 399, 1.0},
             Case{"zeros", std::vector<int32_t>(400, 0), 399, 0.0},
         }) {
        SCOPED_TRACE(c.name);
        Fed r = feed(options(), c.series);
        std::vector<double> expected = definitionRatios(asDoubles(c.series), kSta, kLta);
        expectRatios(r.ratios, expected);
        if (c.at > 0) {
            EXPECT_DOUBLE_EQ(r.ratios[c.at], c.expected);
        }
    }
    // The burst stands out: its ratio rises well above that of the noise around it.
    Fed r = feed(options(), burst);
    double noiseTop = *std::max_element(r.ratios.begin() + kLta, r.ratios.begin() + 250);
    double burstTop = *std::max_element(r.ratios.begin() + 250, r.ratios.begin() + 300);
    EXPECT_LT(noiseTop, 3);
    EXPECT_GT(burstTop, 8);
}

TEST(TriggerStaLta, EventsStartAboveOnEndBelowOffAndShortOnesAreDropped) {
    std::vector<int32_t> x = noise(2000, 50);
    addBurst(x, 400, 500, 1000);    // 5 s, an event of 3.25 s (the long window takes it in)
    addBurst(x, 1000, 1010, 1000);  // 0.5 s, an event of 0.9 s
    addBurst(x, 1500, 1540, 600);   // 2 s, an event of 2.15 s
    const std::vector<double> ratios = definitionRatios(asDoubles(x), kSta, kLta);
    struct Case {
        double min;
        size_t kept;
    };
    for (const Case& c : {Case{0, 3}, Case{1, 2}, Case{2.5, 1}, Case{60, 0}}) {
        SCOPED_TRACE("MIN " + std::to_string(c.min));
        const TriggerOptions o = options(4, 1.5, c.min);
        StreamTrigger state = makeStreamTrigger(o, kStream, kRate);
        Fed r = feed(state, o, x);
        std::vector<TriggerEvent> expected =
            definitionEvents(ratios, asDoubles(x), 4, 1.5, c.min, kRate);
        ASSERT_EQ(expected.size(), c.kept) << "the fixture no longer shows the rule";
        expectEvents(r.events, expected);
        EXPECT_EQ(state.droppedShort, 3 - c.kept);
    }
    // Each event begins inside its burst and is over once the short window has let it go.
    Fed r = feed(options(), x);
    ASSERT_EQ(r.events.size(), 3u);
    const size_t bursts[3][2] = {{400, 500}, {1000, 1010}, {1500, 1540}};
    for (size_t i = 0; i < 3; ++i) {
        int64_t from = kStart + int64_t(bursts[i][0]) * 50000;
        int64_t to = kStart + int64_t(bursts[i][1]) * 50000;
        EXPECT_GE(r.events[i].startMicros, from);
        EXPECT_LT(r.events[i].startMicros, to);
        EXPECT_LE(r.events[i].endMicros, to + int64_t(kSta) * 50000);
    }
}

TEST(TriggerStaLta, LongWindowFillsAgainAfterAGapOrARateChange) {
    const TriggerOptions o = options(4, 1.5, 1);
    StreamTrigger state = makeStreamTrigger(o, kStream, kRate);
    // An event is on when the segment ends: it ends at the segment's last sample.
    std::vector<int32_t> first = noise(300, 50);
    addBurst(first, 260, 300, 1000);
    Fed a = feed(state, o, first, 50);
    ASSERT_TRUE(a.events.empty());
    ASSERT_TRUE(state.inEvent);

    // Ten seconds later a new segment starts with a burst while its long window fills: no
    // event; the burst after the window is full is found, on the new segment's times.
    const int64_t second = kStart + 25'000'000;
    std::vector<int32_t> x = noise(400, 50, 11);
    addBurst(x, 0, 60, 1000);
    addBurst(x, 200, 260, 1000);
    Fed b = feed(state, o, x, 50, second, true);
    ASSERT_EQ(b.events.size(), 2u);
    const TriggerEvent& cut = b.events[0];
    EXPECT_TRUE(cut.cutShort);
    EXPECT_EQ(cut.endMicros, kStart + 299 * 50000);
    EXPECT_GE(cut.startMicros, kStart + 260 * 50000);
    for (size_t n = 0; n < kLta - 1; ++n) ASSERT_TRUE(std::isnan(b.ratios[n])) << n;
    std::vector<double> expected = definitionRatios(asDoubles(x), kSta, kLta);
    expectRatios(b.ratios, expected);
    expectEvents(std::vector<TriggerEvent>{b.events[1]},
                 definitionEvents(expected, asDoubles(x), 4, 1.5, 1, kRate, second));

    // Another sample rate is another timeline: the window fills again at the new rate.
    Fed c = feed(state, o, noise(300, 50, 3), 50, second + 30'000'000, false, 40);
    for (size_t n = 0; n < 2 * kLta - 1; ++n) ASSERT_TRUE(std::isnan(c.ratios[n])) << n;
    EXPECT_FALSE(std::isnan(c.ratios[2 * kLta - 1]));
}

TEST(TriggerStaLta, RunningSumsDoNotDrift) {
    // Hours of loud noise, then silence, then a whisper: the ratio over the silence is exactly
    // 0 and over the whisper that of its own samples, with or without the band-pass.
    std::vector<int32_t> x = noise(400'000, 30000, 5);
    x.resize(x.size() + 3000, 0);
    std::vector<int32_t> whisper = noise(400, 2, 9);
    x.insert(x.end(), whisper.begin(), whisper.end());
    const size_t silenceEnd = 403'000;
    for (bool band : {false, true}) {
        SCOPED_TRACE(band ? "band-pass" : "counts");
        TriggerOptions o = options();
        if (band) {
            ASSERT_EQ(parseTriggerBand("1,5", o), "");
        }
        StreamTrigger state = makeStreamTrigger(o, kStream, kRate);
        Fed r = feed(state, o, x, 1000);
        for (size_t n = silenceEnd - 2000; n < silenceEnd; ++n) {
            ASSERT_EQ(r.ratios[n], 0.0) << "sample " << n;
        }
        // Whatever rang in the silence ended long before it; the whisper against itself.
        std::vector<double> y = asDoubles(x);
        if (band) {
            BandPass f = designBandPass(1, 5, kRate);
            settleBandPass(f, y[0]);
            for (double& v : y) v = filterSample(f, v);
        }
        std::vector<double> tail(y.end() - 400, y.end());
        std::vector<double> expected = definitionRatios(tail, kSta, kLta);
        for (size_t n = kLta - 1; n < 400; ++n) {
            double got = r.ratios[x.size() - 400 + n];
            ASSERT_NEAR(got, expected[n], (band ? 1e-3 : 1e-12) * expected[n]) << n;
        }
        // White noise is no event, it is all the same; the whisper after the silence is one.
        // (Band-passed noise has an envelope that now and then rises above ON.)
        ASSERT_FALSE(r.events.empty());
        if (!band) {
            EXPECT_GE(r.events.front().startMicros, kStart + int64_t(silenceEnd) * 50000);
        }
    }
}

TEST(TriggerBandPass, GainIsThatOfTheButterworthCascade) {
    const double rate = 100, low = 1, high = 10;
    auto t = [&](double f) { return std::tan(std::numbers::pi * f / rate); };
    for (double f : {0.3, 0.7, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0}) {
        SCOPED_TRACE(std::to_string(f) + " Hz");
        BandPass filter = designBandPass(low, high, rate);
        double top = 0;
        for (int n = 0; n < 4000; ++n) {
            double y = filterSample(filter, 1000 * std::sin(2 * std::numbers::pi * f * n / rate));
            if (n >= 2500) top = std::max(top, std::fabs(y));
        }
        double expected = 1000 / std::sqrt(1 + std::pow(t(low) / t(f), 8)) /
                          std::sqrt(1 + std::pow(t(f) / t(high), 8));
        EXPECT_NEAR(top, expected, 0.01 * expected + 0.5);
    }
    // A settled filter passes nothing of a constant offset, from the first sample.
    BandPass filter = designBandPass(low, high, rate);
    settleBandPass(filter, 5000);
    for (int n = 0; n < 500; ++n) ASSERT_NEAR(filterSample(filter, 5000), 0, 1e-6) << n;
}

TEST(TriggerOption, ParsedOrRefusedWithAMessage) {
    TriggerOptions o;
    EXPECT_EQ(parseTriggerOption("1,30,3.5,1.5,2", o), "");
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.staSeconds, 1);
    EXPECT_EQ(o.ltaSeconds, 30);
    EXPECT_EQ(o.onRatio, 3.5);
    EXPECT_EQ(o.offRatio, 1.5);
    EXPECT_EQ(o.minSeconds, 2);
    EXPECT_EQ(parseTriggerOption("0.5,10,4,4", o), "");
    EXPECT_EQ(o.minSeconds, 0);
    struct Bad {
        const char* text;
        const char* message;
    };
    for (const Bad& b : {
             Bad{"", "--trigger needs STA,LTA,ON,OFF[,MIN] (seconds, ratios, seconds), not \"\""},
             Bad{"1,30,3.5", "--trigger needs STA,LTA,ON,OFF[,MIN]"},
             Bad{"1,30,3.5,1.5,2,9", "--trigger needs"},
             Bad{"1,,3,1", "--trigger needs"},
             Bad{"1,30,3,1,", "--trigger needs"},
             Bad{"1,x,3,1", "--trigger needs"},
             Bad{"nan,30,3,1", "--trigger needs"},
             Bad{"0,30,3,1", "--trigger: the short window STA must be above 0 s"},
             Bad{"5,5,3,1", "--trigger: the long window LTA must be longer than STA"},
             Bad{"1,4000,3,1", "--trigger: the long window LTA may be 3600 s at most"},
             Bad{"1,30,1,1.5", "--trigger: the ratios need 0 < OFF <= ON"},
             Bad{"1,30,3,0", "--trigger: the ratios need 0 < OFF <= ON"},
             Bad{"1,30,3,1,-1", "--trigger: the minimum duration MIN must be 0 to 3600 s"},
         }) {
        SCOPED_TRACE(b.text);
        TriggerOptions before;
        std::string message = parseTriggerOption(b.text, before);
        EXPECT_EQ(message.rfind(b.message, 0), 0u) << message;
        EXPECT_FALSE(before.enabled);
    }

    EXPECT_EQ(parseTriggerBand("1,10", o), "");
    EXPECT_TRUE(o.band);
    EXPECT_EQ(o.lowHz, 1);
    EXPECT_EQ(o.highHz, 10);
    for (const char* text : {"10,1", "0,5", "1", "1,2,3", "a,b", "-1,5"}) {
        SCOPED_TRACE(text);
        TriggerOptions before;
        EXPECT_EQ(parseTriggerBand(text, before).rfind("--trigger-band needs", 0), 0u);
        EXPECT_FALSE(before.band);
    }

    // Against the stream's rate.
    EXPECT_EQ(checkTriggerRate(o, 200), "");
    EXPECT_EQ(checkTriggerRate(o, 15),
              "--trigger-band: HIGH 10 Hz is not below half the sample rate (7.5 Hz)");
    TriggerOptions tiny;
    ASSERT_EQ(parseTriggerOption("0.001,0.003,3,1", tiny), "");
    EXPECT_EQ(checkTriggerRate(tiny, 200),
              "--trigger: STA 0.001 s is less than a sample at 200 samples/s");
    EXPECT_EQ(checkTriggerRate(tiny, 0), "the trigger needs a sample rate above 0");
    TriggerOptions hour;
    ASSERT_EQ(parseTriggerOption("1,3600,3,1", hour), "");
    EXPECT_EQ(checkTriggerRate(hour, 480), "");
    EXPECT_EQ(checkTriggerRate(hour, 2000),
              "--trigger: LTA 3600 s is more than 4194304 samples at 2000 samples/s");
}

}  // namespace
