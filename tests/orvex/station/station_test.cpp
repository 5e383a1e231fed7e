#include "station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "station/archive/sds_layout.h"
#include "station/common/utc_time.h"
#include "station/mseed/record_packer.h"
#include "station/ring/sequence_state.h"
#include "station_records.h"
#include "temp_dir.h"

namespace orvex::station {
namespace {

using test::decodeFile;
using test::decodeRecords;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds `blocks` one-second blocks of channel 1 at 200 samples a second through the sink,
// arriving a second apart from `firstArrival`; sample values count on from `firstValue`.
std::vector<int16_t> feed(LiveSink& sink, int64_t firstArrival, int blocks, int firstValue,
                          bool restart = true) {
    std::vector<int16_t> all;
    for (int b = 0; b < blocks; ++b) {
        std::vector<int16_t> words(200);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<int16_t>(
                std::lround(2000 * std::sin(0.07 * double(firstValue + b * 200 + int(i)))));
        LiveBlock block;
        block.words = words.data();
        block.count = words.size();
        block.channel = 1;
        block.sampleRate = 200;
        block.arrivalMicros = firstArrival + b * 1'000'000LL;
        block.restart = restart && b == 0;
        sink.block(block);
        all.insert(all.end(), words.begin(), words.end());
    }
    return all;
}

std::vector<int32_t> ringSamples(const Station& station) {
    std::vector<int32_t> samples;
    for (const RecordPtr& r : recordsInWindow(station.ring, 0, 0))
        for (auto& d : decodeRecords(r->bytes))
            samples.insert(samples.end(), d.samples.begin(), d.samples.end());
    return samples;
}

std::vector<uint64_t> ringSequences(const Station& station) {
    std::vector<uint64_t> sequences;
    for (const RecordPtr& r : recordsInWindow(station.ring, 0, 0)) sequences.push_back(r->sequence);
    return sequences;
}

StationOptions archiveOptions(const TempDir& dir) {
    StationOptions options;
    options.archiveDir = (dir.path / "archive").string();
    options.log = [](const std::string& line) { ADD_FAILURE() << "station logged: " << line; };
    return options;
}

TEST(Station, BlocksReachListenersArchiveAndRingOnOneTimeline) {
    TempDir dir;
    std::string error;
    auto station = startStation(archiveOptions(dir), error);
    ASSERT_TRUE(station) << error;
    std::vector<TimedBlock> heard;
    addBlockListener(*station, [&heard](const TimedBlock& b) { heard.push_back(b); });
    LiveSink sink = stationSink(*station);
    const int64_t arrival = hostMicrosNow() - 60'000'000;
    std::vector<int16_t> sent = feed(sink, arrival, 5, 0);
    drainStation(*station);

    ASSERT_EQ(heard.size(), 5u);
    EXPECT_TRUE(heard[0].newSegment);
    EXPECT_EQ(heard[0].startMicros, arrival - 1'000'000);
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_FALSE(heard[i].newSegment);
        EXPECT_EQ(heard[i].startMicros, heard[0].startMicros + int64_t(i) * 1'000'000);
        EXPECT_EQ(streamText(heard[i].stream), "XX_ORVX__EHZ");
    }
    // Each update is written at once, though 200 samples do not fill a record.
    EXPECT_EQ(ringSequences(*station), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    std::vector<int32_t> expected(sent.begin(), sent.end());
    EXPECT_EQ(ringSamples(*station), expected);

    auto day =
        decodeFile(sdsPath(station->options.archiveDir, heard[0].stream, heard[0].startMicros));
    ASSERT_EQ(day.size(), 5u);  // both within one day unless the test runs at midnight
    std::vector<int32_t> archived;
    for (auto& r : day) archived.insert(archived.end(), r.samples.begin(), r.samples.end());
    EXPECT_EQ(archived, expected);
    EXPECT_EQ(day[0].startMicros, arrival - 1'000'000);
    stopStation(*station);
    stopStation(*station);  // a second stop does nothing
}

TEST(Station, ARestartReloadsTheRingWithTheNumbersClientsSaw) {
    TempDir dir;
    const int64_t arrival = hostMicrosNow() - 600'000'000;
    std::vector<uint64_t> before;
    std::vector<std::vector<uint8_t>> bytesBefore;
    {
        std::string error;
        auto station = startStation(archiveOptions(dir), error);
        ASSERT_TRUE(station) << error;
        LiveSink sink = stationSink(*station);
        feed(sink, arrival, 4, 0);
        stopStation(*station);
        before = ringSequences(*station);
        for (auto& r : recordsInWindow(station->ring, 0, 0)) bytesBefore.push_back(r->bytes);
    }
    ASSERT_EQ(before, (std::vector<uint64_t>{0, 1, 2, 3}));

    // The state file a crash left behind may lag the archive: the records' own numbers
    // still give every record its number back.
    const std::string state = sequenceFilePath((dir.path / "archive").string());
    ASSERT_EQ(loadSequenceState(state).at("XX_ORVX"), 4u);
    std::string error;
    ASSERT_TRUE(saveSequenceState(state, {{"XX_ORVX", 2}}, error)) << error;

    auto station = startStation(archiveOptions(dir), error);
    ASSERT_TRUE(station) << error;
    EXPECT_EQ(ringSequences(*station), before);
    {
        const std::vector<RecordPtr> held = recordsInWindow(station->ring, 0, 0);
        ASSERT_EQ(held.size(), bytesBefore.size());
        for (size_t i = 0; i < bytesBefore.size(); ++i) EXPECT_EQ(held[i]->bytes, bytesBefore[i]);
    }
    LiveSink sink = stationSink(*station);
    feed(sink, arrival + 10'000'000, 2, 800);
    drainStation(*station);
    EXPECT_EQ(ringSequences(*station), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    stopStation(*station);
    EXPECT_EQ(loadSequenceState(state).at("XX_ORVX"), 6u);
}

// The station's log lines, from any thread.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
};

// A full disk, then a crash, then space freed and a restart: no number is given to two
// records. With the sequence file and the archive both failing (a folder where the state's
// temporary file goes, a file where the archive's year folder was), the station hands out
// only the numbers it had reserved; the restart resumes past them.
TEST(Station, SequenceNumbersAreNeverGivenTwiceAcrossFailuresAndACrash) {
    TempDir dir;
    LogLines log;
    StationOptions options = archiveOptions(dir);
    options.sequenceReserve = 5;
    options.log = log.sink();
    const fs::path archive = options.archiveDir;
    const std::string state = sequenceFilePath(archive.string());
    const int64_t arrival = hostMicrosNow() - 600'000'000;
    const fs::path year = archive / std::to_string(yearDayOf(arrival).year);
    std::set<uint64_t> given;
    std::string crashState;
    {
        std::string error;
        auto station = startStation(options, error);
        ASSERT_TRUE(station) << error;
        LiveSink sink = stationSink(*station);
        feed(sink, arrival, 3, 0);
        drainStation(*station);
        EXPECT_EQ(ringSequences(*station), (std::vector<uint64_t>{0, 1, 2}));
        EXPECT_EQ(loadSequenceState(state).at("XX_ORVX"), 6u) << "reserved ahead";

        fs::create_directory(state + ".new");
        fs::rename(year, year.string() + ".kept");
        std::ofstream(year) << "in the way";
        feed(sink, arrival + 3'000'000, 10, 600, false);
        drainStation(*station);
        // The reserve's numbers are given; the records past it have none to be sure of.
        EXPECT_EQ(ringSequences(*station), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
        for (uint64_t n : ringSequences(*station)) given.insert(n);
        {
            std::lock_guard lock(station->status.mutex);
            const ArchiveStatus& a = station->status.archive;
            EXPECT_EQ(a.state, "failing");
            EXPECT_NE(a.lastError.find(year.string()), std::string::npos) << a.lastError;
            EXPECT_NE(a.lastErrorMicros, 0);
            EXPECT_NE(a.sequenceError.find("orvex-sequence.txt"), std::string::npos);
            EXPECT_EQ(a.recordsWithheld, 7u);
            EXPECT_EQ(a.recordsWritten, 3u);
        }
        // Each failure is told once, not once a record.
        EXPECT_EQ(log.count("sequence file:"), 1u);
        EXPECT_EQ(log.count("archive: cannot"), 1u);
        EXPECT_EQ(log.count("kept from clients"), 1u);
        crashState = fileBytes(state);  // what a kill -9 now leaves
        stopStation(*station);
    }
    // Space freed, the file the crash left, and a restart.
    fs::remove(state + ".new");
    fs::remove(year);
    fs::rename(year.string() + ".kept", year);
    std::ofstream(state, std::ios::trunc) << crashState;
    options.log = log.sink();
    std::string error;
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    LiveSink sink = stationSink(*station);
    feed(sink, arrival + 20'000'000, 2, 900);
    drainStation(*station);
    std::vector<uint64_t> after = ringSequences(*station);
    ASSERT_EQ(after.size(), 5u) << "what the archive kept, reloaded, and the new two";
    EXPECT_EQ(std::vector<uint64_t>(after.begin(), after.begin() + 3),
              (std::vector<uint64_t>{0, 1, 2}));
    for (size_t i = 3; i < after.size(); ++i)
        EXPECT_EQ(given.count(after[i]), 0u) << "number " << after[i] << " given twice";

    // With only the sequence file failing, numbers past the reserve go to records the archive
    // holds (a restart finds them there); the failure and its end are told once each.
    fs::create_directory(state + ".new");
    feed(sink, arrival + 22'000'000, 8, 1300, false);
    drainStation(*station);
    EXPECT_EQ(ringSequences(*station).size(), 13u);
    fs::remove(state + ".new");
    feed(sink, arrival + 30'000'000, 1, 2900, false);
    drainStation(*station);
    EXPECT_EQ(log.count("sequence file:"), 3u);
    EXPECT_EQ(log.count("sequence file: writing again"), 1u);
    {
        std::lock_guard lock(station->status.mutex);
        EXPECT_EQ(station->status.archive.sequenceError, "");
        EXPECT_EQ(station->status.archive.state, "writing");
    }
    const uint64_t next = ringSequences(*station).back() + 1;
    EXPECT_GT(loadSequenceState(state).at("XX_ORVX"), next);
    stopStation(*station);
    EXPECT_EQ(loadSequenceState(state).at("XX_ORVX"), next)
        << "a clean stop gives the reserve back";
}

TEST(Station, UnfoldingFindsTheNumberNearestTheSavedOne) {
    struct Case {
        int header;
        uint64_t reference;
        uint64_t sequence;
    } cases[] = {{1, 0, 0},
                 {5, 0, 4},
                 {5, 10, 4},
                 {999'999, 1'000'003, 999'998},
                 {3, 1'000'003, 1'000'001},
                 {3, 999'990, 1'000'001},
                 {999'990, 3, 999'989}};
    for (const Case& c : cases)
        EXPECT_EQ(unfoldSequence(c.header, c.reference), c.sequence)
            << c.header << " near " << c.reference;
}

TEST(Station, ChannelsRestartsAndSilencesStartSegments) {
    StationOptions options;  // no archive: the ring only
    std::string error;
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    std::vector<TimedBlock> heard;
    addBlockListener(*station, [&heard](const TimedBlock& b) { heard.push_back(b); });
    LiveSink sink = stationSink(*station);
    const int64_t t = hostMicrosNow();
    feed(sink, t, 2, 0);
    feed(sink, t + 2'000'000, 1, 0, false);   // continues
    feed(sink, t + 10'000'000, 1, 0, false);  // after a silence
    std::vector<int16_t> words(100, 7);
    LiveBlock other{words.data(), words.size(), 2, 100, t + 11'000'000, false};
    sink.block(other);                        // another channel
    feed(sink, t + 12'000'000, 1, 0, false);  // back on channel 1
    drainStation(*station);
    ASSERT_EQ(heard.size(), 6u);
    const bool expected[] = {true, false, false, true, true, true};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(heard[i].newSegment, expected[i]) << "block " << i;
    EXPECT_EQ(heard[4].stream.channel, "EHN");
    EXPECT_EQ(heard[4].sampleRate, 100);
    EXPECT_EQ(heard[4].startMicros, t + 10'000'000);

    LiveStatus status;
    status.state = LiveStatus::State::Retrying;
    status.lastError = "recorder does not respond";
    sink.status(status);
    {
        std::lock_guard lock(station->status.mutex);
        EXPECT_EQ(reportedState(station->status.acquisition, hostMicrosNow()).name, "retrying");
        EXPECT_EQ(station->status.lastError, "recorder does not respond");
        EXPECT_EQ(station->status.recordsWritten, 6u);
    }
    stopStation(*station);
}

TEST(Station, AStuckWorkerDropsTheOldestBlocksAndTheNextStartsASegment) {
    StationOptions options;
    options.queueLimit = 3;
    std::string error;
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<TimedBlock> heard;
    addBlockListener(*station, [&](const TimedBlock& b) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
        heard.push_back(b);
    });
    LiveSink sink = stationSink(*station);
    const int64_t t = hostMicrosNow();
    feed(sink, t, 1, 0);
    // The worker holds the first block in the listener; wait until it has taken it.
    for (int i = 0; i < 500; ++i) {
        if (queuedBlocks(*station) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feed(sink, t + 1'000'000, 6, 200, false);  // blocks 2..7: the queue keeps 5, 6 and 7
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    drainStation(*station);
    EXPECT_EQ(droppedBlocks(*station), 3u);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_TRUE(heard[0].newSegment);
    EXPECT_TRUE(heard[1].newSegment) << "the block after the hole starts a segment";
    EXPECT_EQ(heard[1].startMicros, t + 4'000'000 - 1'000'000);
    EXPECT_FALSE(heard[2].newSegment);
    EXPECT_FALSE(heard[3].newSegment);
    stopStation(*station);
    std::lock_guard lock(station->status.mutex);
    EXPECT_EQ(reportedState(station->status.acquisition, hostMicrosNow()).name, "stopped");
}

TEST(Station, RefusesAnArchiveThatIsNotAFolder) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    StationOptions options;
    options.archiveDir = (dir.path / "file").string();
    std::string error;
    EXPECT_FALSE(startStation(options, error));
    EXPECT_NE(error.find("--archive"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvex::station
