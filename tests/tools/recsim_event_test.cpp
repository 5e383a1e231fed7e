// recsim's --event bursts: placed on the sample clock from the first word sent, on the channels
// asked for, with the shape the help text gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "recsim_words.h"

namespace {

using recsim_words::floodWords;
using recsim_words::Scratch;

// Times are seconds from the first word sent. The sine counts from the burst's own start, so its
// phase is zero at `at`.
struct Burst {
    double at, seconds, amplitude, frequency;
};

// The burst's value at `t` seconds as the help text describes it.
double shape(const Burst& b, double t) {
    // u runs from 0 to 1 with the end excluded: at 0.5, lasting 1 s, at 200 words a second, the
    // burst covers words 100 to 299.
    double u = (t - b.at) / b.seconds;
    if (u < 0 || u >= 1) return 0;
    return b.amplitude * std::pow(std::sin(std::numbers::pi * u), 2) *
           std::sin(2 * std::numbers::pi * b.frequency * (t - b.at));
}

TEST(RecsimEvent, BurstsLieOnTheSampleClockOfTheChannelsAskedFor) {
    const std::vector<std::string> args = {
        "--rate",   "200",
        "--signal", "const:10",
        "--event",  "1=0.5:1:1000",  // channel 1 only, 5 Hz by default
        "--event",  "2.25:0.5:300:12.5"};
    const Burst mine{0.5, 1, 1000, 5};
    const Burst everyone{2.25, 0.5, 300, 12.5};
    struct Case {
        char digit;
        std::vector<Burst> bursts;
    };
    // Channel 2 expects the second burst alone, so a burst meant for channel 1 that leaks across
    // fails here.
    for (const Case& c : {Case{'1', {mine, everyone}}, Case{'2', {everyone}}}) {
        SCOPED_TRACE(std::string("channel ") + c.digit);
        std::vector<int16_t> w = floodWords(RECSIM_BINARY, args, c.digit, 800);
        // floodWords returns fewer words when recsim fails, so the test must stop before the loop
        // indexes w.
        ASSERT_GE(w.size(), 800u);
        for (size_t k = 0; k < 800; ++k) {
            double expected = 10;
            for (const Burst& b : c.bursts) expected += shape(b, static_cast<double>(k) / 200);
            // Rounding to a whole word costs at most 0.5. Word 110 of channel 1 lies at 0.55 s,
            // where u is 0.05: 10 + 1000 * 0.02447 = 34.47, so only 34 passes.
            ASSERT_NEAR(w[k], expected, 0.5 + 1e-9) << "word " << k;
        }
    }
}

TEST(RecsimEvent, RefusesBadBursts) {
    Scratch s;
    for (const char* value : {"1=", "4=1:1:100", "1:1", "1:0:100", "-1:1:100", "1:1:100:0",
                              "1:1:-5", "1:1:x", "1:1:100:5:7", "1::100"}) {
        SCOPED_TRACE(value);
        std::string command = std::string(RECSIM_BINARY) + " --link " + (s.dir / "com1").string() +
                              " --event '" + value + "' 2> " + (s.dir / "err").string();
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2);
        std::ifstream err(s.dir / "err");
        std::string line;
        std::getline(err, line);
        // Searching backwards from position 0 can match only at the start of the line.
        EXPECT_EQ(line.rfind("recsim: --event needs [C=]AT:SECONDS:AMPLITUDE[:FREQ]", 0), 0u)
            << line;
    }
    std::string command = std::string(RECSIM_BINARY) + " -h > " + (s.dir / "usage").string();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    std::ifstream usage(s.dir / "usage");
    std::string text((std::istreambuf_iterator<char>(usage)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("--event [C=]AT:SECONDS:AMPLITUDE[:FREQ]"), std::string::npos);
}

}  // namespace
