// The station's time end to end: the real orvex in station mode, headless, on recsim with a
// recorder clock well off its nominal rate, for a few minutes. The archive, read back with
// libmseed, is one trace that holds every word recsim sent, each at the time recsim says it was
// sampled (--truth), less the --time-correction given: within 10 ms once a minute of bursts was
// seen, within 50 ms before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "program_child.h"
#include "station_records.h"
#include "temp_dir.h"

namespace orvex::station {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DecodedRecord;
using testing_support::Child;
using testing_support::TempDir;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds of the run; ORVEX_TIME_RUN_SECONDS may make it longer.
int runSeconds() {
    const char* text = std::getenv("ORVEX_TIME_RUN_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds >= 180 ? seconds : 180;
}

struct ClockCase {
    const char* name;
    double ppm;
    const char* correction;  // --time-correction: a delay of the line the times lose
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class StationTime : public testing::TestWithParam<ClockCase> {};

TEST_P(StationTime, TheArchiveIsOneTraceOnTheRecordersTrueSamplingTimes) {
    const ClockCase& c = GetParam();
    TempDir dir;
    const int seconds = runSeconds();
    char ppm[32];
    std::snprintf(ppm, sizeof ppm, "%g", c.ppm);
    // A ramp, so that every word tells its index in the stream.
    Child recsim(dir.path, "recsim",
                 {RECSIM_BINARY, "--link", (dir.path / "com1").string(), "--rate", "200",
                  "--signal", "ramp:-30000:1", "--clock-ppm", ppm, "--truth",
                  (dir.path / "truth.txt").string(), "--sent", (dir.path / "sent.raw").string()});
    for (int i = 0; i < 200 && !fs::exists(dir.path / "com1"); ++i)
        std::this_thread::sleep_for(10ms);
    std::ofstream(dir.path / "com2.dev").flush();
    std::ofstream(dir.path / "end.keys") << "wait " << seconds << "\n";
    Child orvex(
        dir.path, "orvex",
        {ORVEX_BINARY, "--station", "--headless", "--com1", (dir.path / "com1").string(), "--com2",
         (dir.path / "com2.dev").string(), "--archive", (dir.path / "archive").string(), "--keys",
         (dir.path / "end.keys").string(), "--event-log", (dir.path / "events.log").string(),
         "--time-correction", c.correction});
    ASSERT_TRUE(orvex.wait(std::chrono::seconds(seconds + 60)));
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");
    recsim.signal(SIGTERM);
    ASSERT_TRUE(recsim.wait(10s));

    // One stream, word 0 sampled at `truth`.
    long long truth = 0;
    double truthPpm = 0;
    const std::string truthText = readText(dir.path / "truth.txt");
    ASSERT_EQ(std::sscanf(truthText.c_str(), "%lld %lf", &truth, &truthPpm), 2) << truthText;
    ASSERT_EQ(std::count(truthText.begin(), truthText.end(), '\n'), 1) << truthText;
    EXPECT_EQ(truthPpm, c.ppm);
    const double period = 1e6 / (200 * (1 + c.ppm * 1e-6));
    // The times are moved earlier by the correction given.
    const double correction = std::atof(c.correction) * 1e6;

    std::vector<DecodedRecord> records;
    for (auto& e : fs::recursive_directory_iterator(dir.path / "archive"))
        if (e.is_regular_file() && e.path().parent_path().extension() == ".D") {
            auto day = test::decodeFile(e.path());
            records.insert(records.end(), day.begin(), day.end());
        }
    std::sort(records.begin(), records.end(), [](const DecodedRecord& a, const DecodedRecord& b) {
        return a.startMicros < b.startMicros;
    });
    ASSERT_FALSE(records.empty()) << readText(dir.path / "orvex.err");

    // One trace as libmseed and ObsPy join records: each starts within half a sample of where
    // the one before it ends at its rate, all rates within 100 ppm of the first.
    for (size_t i = 1; i < records.size(); ++i) {
        const DecodedRecord& p = records[i - 1];
        const double end =
            static_cast<double>(p.startMicros) + p.samples.size() * 1e6 / p.sampleRate;
        EXPECT_LE(std::abs(static_cast<double>(records[i].startMicros) - end), 0.5e6 / p.sampleRate)
            << "record " << i;
        EXPECT_LT(std::abs(records[i].sampleRate / records[0].sampleRate - 1), 100e-6)
            << "record " << i;
    }

    // Every word sent, from the first the station could frame, in order: the ramp's values are
    // the stream's indices.
    std::string sentBytes = readText(dir.path / "sent.raw");
    std::vector<int16_t> sent(sentBytes.size() / 2);
    std::memcpy(sent.data(), sentBytes.data(), sent.size() * 2);
    ASSERT_FALSE(sent.empty());
    const int32_t firstValue = records[0].samples.at(0);
    const auto first = std::find(sent.begin(), sent.end(), static_cast<int16_t>(firstValue));
    ASSERT_NE(first, sent.end());
    const size_t at = static_cast<size_t>(first - sent.begin());
    EXPECT_LE(at, 400u) << "the station's first word";

    std::vector<double> early, late;
    size_t index = at;
    bool lost = false;
    for (const DecodedRecord& r : records) {
        for (size_t n = 0; n < r.samples.size(); ++n, ++index) {
            if (index >= sent.size() || r.samples[n] != sent[index]) {
                lost = true;
                break;
            }
            const double placed = static_cast<double>(r.startMicros) + n * 1e6 / r.sampleRate;
            const double sampled = static_cast<double>(truth) + static_cast<double>(index) * period;
            const double expected = sampled - correction;
            // A minute of bursts: the first leaves a second after word 0.
            (sampled - static_cast<double>(truth) >= 61e6 ? late : early)
                .push_back(std::abs(placed - expected));
        }
        if (lost) break;
    }
    EXPECT_FALSE(lost) << "word " << index << " is not the one sent";
    // What the station had not received when it stopped: the update in progress.
    EXPECT_LE(sent.size() - index, 2u * 201) << sent.size() << " sent, archived to " << index;

    auto report = [&](const char* what, std::vector<double> errors, double limit) {
        ASSERT_FALSE(errors.empty()) << what;
        std::sort(errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        const double p99 = errors[errors.size() * 99 / 100];
        const double worst = errors.back();
        RecordProperty(std::string(what) + "_median_us", std::to_string(std::lround(median)));
        RecordProperty(std::string(what) + "_p99_us", std::to_string(std::lround(p99)));
        RecordProperty(std::string(what) + "_max_us", std::to_string(std::lround(worst)));
        std::printf("%s %s: %zu samples, error median %.3f ms, p99 %.3f ms, max %.3f ms\n", c.name,
                    what, errors.size(), median / 1000, p99 / 1000, worst / 1000);
        EXPECT_LE(worst, limit) << what;
    };
    // The event log notes the one segment and, once the fit has settled, the measured rate.
    const std::string log = readText(dir.path / "events.log");
    size_t segmentsLogged = 0;
    for (size_t p = log.find("time: segment "); p != std::string::npos;
         p = log.find("time: segment ", p + 1))
        ++segmentsLogged;
    EXPECT_EQ(segmentsLogged, 1u) << log;
    EXPECT_NE(log.find("time: segment XX_ORVX__EHZ from "), std::string::npos) << log;
    const size_t rateAt = log.find("time: recorder rate ");
    ASSERT_NE(rateAt, std::string::npos) << log;
    double loggedRate = 0, loggedPpm = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + rateAt, "time: recorder rate %lf samples/s (%lf ppm",
                          &loggedRate, &loggedPpm),
              2)
        << log.substr(rateAt, 120);
    EXPECT_NEAR(loggedPpm, c.ppm, 40);

    report("first_minute", early, 50'000);
    report("after_a_minute", late, 10'000);
}

INSTANTIATE_TEST_SUITE_P(ClockOff, StationTime,
                         testing::Values(ClockCase{"plus3000ppm", 3000, "0.025"},
                                         ClockCase{"minus3000ppm", -3000, "0"}),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvex::station
