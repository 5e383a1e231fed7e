#include "station/station.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "live_feed.h"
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
using test::LiveFeed;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A recorder at 200 samples a second whose word 0 was sampled at `t0`.
LiveFeed recorder(int64_t t0, double ppm = 0) {
    LiveFeed feed;
    feed.t0Micros = t0;
    feed.monoOffset = -1'000'000'000'000'000;  // one host: one offset for every stream
    feed.ppm = ppm;
    return feed;
}

// The largest distance of a block's samples from their true times.
double largestError(const TimedBlock& b, const LiveFeed& feed, uint64_t firstWord) {
    double worst = 0;
    for (size_t n = 0; n < b.samples.size(); ++n) {
        const double placed = static_cast<double>(b.startMicros) + n * 1e6 / b.sampleRate;
        worst = std::max(worst, std::abs(placed - feed.trueMicros(firstWord + n)));
    }
    return worst;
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
    options.timeLog = [](const std::string&) {};
    return options;
}

TEST(Station, BlocksAreTimedByTheRecordersClockAndReachListenersArchiveAndRing) {
    TempDir dir;
    std::string error;
    StationOptions options = archiveOptions(dir);
    std::vector<std::string> notes;
    options.timeLog = [&notes](const std::string& line) { notes.push_back(line); };
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    std::vector<TimedBlock> heard;
    addBlockListener(*station, [&heard](const TimedBlock& b) { heard.push_back(b); });
    LiveSink sink = stationSink(*station);
    // A clock 3,000 ppm fast: 200.6 words a second.
    LiveFeed feed = recorder(hostMicrosNow() - 120'000'000, 3000);
    std::vector<int16_t> sent = feed.feed(sink, 5);
    drainStation(*station);
    // Five bursts are not enough to time the words: they are held.
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(station->ring.records.size(), 0u);
    std::vector<int16_t> more = feed.feed(sink, 25);
    sent.insert(sent.end(), more.begin(), more.end());
    drainStation(*station);

    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(heard[0].newSegment);
    uint64_t word = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        const TimedBlock& b = heard[i];
        if (i > 0) {
            EXPECT_FALSE(b.newSegment) << "block " << i;
            // Each block starts where the previous one ends at its rate, within half a sample.
            const TimedBlock& p = heard[i - 1];
            const double end =
                static_cast<double>(p.startMicros) + p.samples.size() * 1e6 / p.sampleRate;
            EXPECT_LT(std::abs(static_cast<double>(b.startMicros) - end), 0.5e6 / p.sampleRate);
        }
        EXPECT_NEAR(b.sampleRate, 200.6, 0.01) << "block " << i;
        EXPECT_LT(largestError(b, feed, word), 1000) << "block " << i;
        EXPECT_EQ(streamText(b.stream), "XX_ORVX__EHZ");
        word += b.samples.size();
    }
    // All but the words of the last block or two are placed already; stopping places the rest.
    EXPECT_GE(word + 400, sent.size());
    stopStation(*station);
    word = 0;
    for (const TimedBlock& b : heard) word += b.samples.size();
    EXPECT_EQ(word, sent.size());

    std::vector<int32_t> expected(sent.begin(), sent.end());
    EXPECT_EQ(ringSamples(*station), expected);
    auto day =
        decodeFile(sdsPath(station->options.archiveDir, heard[0].stream, heard[0].startMicros));
    std::vector<int32_t> archived;
    for (auto& r : day) {
        archived.insert(archived.end(), r.samples.begin(), r.samples.end());
        // The measured rate, not the nominal one, reaches the readers.
        EXPECT_NEAR(r.sampleRate, 200.6, 0.01);
    }
    EXPECT_EQ(archived, expected);  // within one day unless the test runs at midnight
    EXPECT_EQ(day[0].startMicros, heard[0].startMicros);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("segment XX_ORVX__EHZ from "), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(": first"), std::string::npos) << notes[0];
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
        // Too few bursts to fit the clock: stopping times the words by the newest burst.
        LiveFeed live = recorder(arrival);
        live.feed(sink, 4);
        stopStation(*station);
        before = ringSequences(*station);
        for (auto& r : recordsInWindow(station->ring, 0, 0)) bytesBefore.push_back(r->bytes);
    }
    ASSERT_FALSE(before.empty());
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i], i);

    // The state file a crash left behind may lag the archive: the records' own numbers
    // still give every record its number back.
    const std::string state = sequenceFilePath((dir.path / "archive").string());
    ASSERT_EQ(loadSequenceState(state).at("XX_ORVX"), before.size());
    std::string error;
    ASSERT_TRUE(saveSequenceState(state, {{"XX_ORVX", before.size() / 2}}, error)) << error;

    auto station = startStation(archiveOptions(dir), error);
    ASSERT_TRUE(station) << error;
    EXPECT_EQ(ringSequences(*station), before);
    {
        const std::vector<RecordPtr> held = recordsInWindow(station->ring, 0, 0);
        ASSERT_EQ(held.size(), bytesBefore.size());
        for (size_t i = 0; i < bytesBefore.size(); ++i) EXPECT_EQ(held[i]->bytes, bytesBefore[i]);
    }
    LiveSink sink = stationSink(*station);
    LiveFeed live = recorder(arrival + 10'000'000);
    live.feed(sink, 2);
    stopStation(*station);
    const std::vector<uint64_t> after = ringSequences(*station);
    ASSERT_GT(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], i);
    EXPECT_EQ(loadSequenceState(state).at("XX_ORVX"), after.size());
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
    const int64_t t0 = hostMicrosNow() - 600'000'000;
    const fs::path year = archive / std::to_string(yearDayOf(t0).year);
    auto consecutive = [](const std::vector<uint64_t>& numbers) {
        for (size_t i = 0; i < numbers.size(); ++i)
            if (numbers[i] != i) return false;
        return true;
    };
    std::set<uint64_t> given;
    std::string crashState;
    size_t archived = 0;
    {
        std::string error;
        auto station = startStation(options, error);
        ASSERT_TRUE(station) << error;
        LiveSink sink = stationSink(*station);
        // Enough bursts for the recorder's clock to be fitted and the words placed.
        LiveFeed live = recorder(t0);
        live.feed(sink, 30);
        drainStation(*station);
        const std::vector<uint64_t> first = ringSequences(*station);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(consecutive(first));
        archived = first.size();
        const uint64_t reserved = loadSequenceState(state).at("XX_ORVX");
        EXPECT_GT(reserved, first.back() + 1) << "reserved ahead";

        fs::create_directory(state + ".new");
        fs::rename(year, year.string() + ".kept");
        std::ofstream(year) << "in the way";
        live.feed(sink, 20);
        drainStation(*station);
        // The reserve's numbers are given; the records past it have none to be sure of.
        const std::vector<uint64_t> failing = ringSequences(*station);
        EXPECT_TRUE(consecutive(failing));
        EXPECT_EQ(failing.size(), reserved);
        for (uint64_t n : failing) given.insert(n);
        {
            std::lock_guard lock(station->status.mutex);
            const ArchiveStatus& a = station->status.archive;
            EXPECT_EQ(a.state, "failing");
            EXPECT_NE(a.lastError.find(year.string()), std::string::npos) << a.lastError;
            EXPECT_NE(a.lastErrorMicros, 0);
            EXPECT_NE(a.sequenceError.find("orvex-sequence.txt"), std::string::npos);
            EXPECT_GT(a.recordsWithheld, 0u);
            EXPECT_EQ(a.recordsWritten, archived);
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
    LiveFeed live = recorder(t0 + 60'000'000);
    live.feed(sink, 30);
    drainStation(*station);
    std::vector<uint64_t> after = ringSequences(*station);
    ASSERT_GT(after.size(), archived) << "what the archive kept, reloaded, and new ones";
    EXPECT_TRUE(consecutive(std::vector<uint64_t>(after.begin(), after.begin() + archived)));
    for (size_t i = archived; i < after.size(); ++i)
        EXPECT_EQ(given.count(after[i]), 0u) << "number " << after[i] << " given twice";

    // With only the sequence file failing, numbers past the reserve go to records the archive
    // holds (a restart finds them there); the failure and its end are told once each.
    fs::create_directory(state + ".new");
    const size_t before = after.size();
    live.feed(sink, 20);
    drainStation(*station);
    EXPECT_GT(ringSequences(*station).size(), before + 5);
    {
        std::lock_guard lock(station->status.mutex);
        EXPECT_EQ(station->status.archive.recordsWithheld, 0u);
    }
    fs::remove(state + ".new");
    live.feed(sink, 10);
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
    EXPECT_EQ(loadSequenceState(state).at("XX_ORVX"), ringSequences(*station).back() + 1)
        << "a clean stop gives the reserve back";
}

// Header numbers run from 1 to 999,999 and then wrap, so header h stands for h - 1 plus some
// multiple of 999,999. Header 3 near 999,990 could be 2 or 1,000,001, and the second is nearer.
// Header 999,990 near 3 stays 999,989, since one turn lower would be negative.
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

TEST(Station, LostWordsAndChannelsStartSegmentsEachOnItsTrueTime) {
    StationOptions options;  // no archive: the ring only
    std::vector<std::string> notes;
    options.timeLog = [&notes](const std::string& line) { notes.push_back(line); };
    std::string error;
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    std::vector<TimedBlock> heard;
    addBlockListener(*station, [&heard](const TimedBlock& b) { heard.push_back(b); });
    LiveSink sink = stationSink(*station);
    const int64_t t = hostMicrosNow() - 300'000'000;
    LiveFeed one = recorder(t, -100);
    one.feed(sink, 20);
    one.lose(600);  // three seconds lost on the line
    one.feed(sink, 20);
    LiveFeed two = recorder(std::llround(one.trueMicros(one.next)) + 2'000'000, -100);
    two.channel = 2;
    two.rate = 100;
    two.feed(sink, 20);
    LiveFeed three = recorder(std::llround(two.trueMicros(two.next)) + 1'000'000, -100);
    three.feed(sink, 5);  // too few bursts: timed at the stop
    stopStation(*station);

    // Where each segment's words lie: its stream and the index of its first word.
    struct Segment {
        const LiveFeed* feed;
        uint64_t firstWord;
        const char* channel;
    } segments[] = {{&one, 0, "EHZ"}, {&one, 4600, "EHZ"}, {&two, 0, "EHN"}, {&three, 0, "EHZ"}};
    int segment = -1;
    uint64_t word = 0;
    for (const TimedBlock& b : heard) {
        if (b.newSegment) {
            ++segment;
            ASSERT_LT(segment, 4);
            word = segments[segment].firstWord;
        }
        ASSERT_GE(segment, 0);
        EXPECT_EQ(b.stream.channel, segments[segment].channel);
        EXPECT_LT(largestError(b, *segments[segment].feed, word), 2000) << "segment " << segment;
        word += b.samples.size();
    }
    EXPECT_EQ(segment, 3);
    ASSERT_EQ(notes.size(), 4u);
    const char* reasons[] = {": first", ": words lost (gap +3.000 s, 600 words)",
                             ": channel change", ": channel change"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(notes[i].find(reasons[i]), std::string::npos) << notes[i];

    LiveStatus status;
    status.state = LiveStatus::State::Retrying;
    status.lastError = "recorder does not respond";
    sink.status(status);
    std::lock_guard lock(station->status.mutex);
    EXPECT_EQ(station->status.lastError, "recorder does not respond");
    EXPECT_EQ(station->status.recordsWritten, station->ring.records.size());
    EXPECT_EQ(station->status.time.nominalRate, 200);
}

TEST(Station, AStuckWorkerDropsTheOldestBlocksAndTheNextStartsASegment) {
    StationOptions options;
    options.queueLimit = 3;
    options.timeLog = [](const std::string&) {};
    std::string error;
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    std::mutex mutex;
    std::condition_variable released;
    bool go = false, entered = false;
    std::vector<TimedBlock> heard;
    addBlockListener(*station, [&](const TimedBlock& b) {
        std::unique_lock lock(mutex);
        entered = true;
        released.wait(lock, [&] { return go; });
        heard.push_back(b);
    });
    LiveSink sink = stationSink(*station);
    LiveFeed feed = recorder(hostMicrosNow() - 100'000'000);
    // Blocks one at a time until the worker has timed some and is held in the listener.
    auto isEntered = [&] {
        std::lock_guard lock(mutex);
        return entered;
    };
    for (int i = 0; i < 40 && !isEntered(); ++i) {
        feed.feed(sink, 1);
        for (int k = 0; k < 500 && queuedBlocks(*station) > 0 && !isEntered(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feed.feed(sink, 6);  // the queue keeps the last three (of these and any still queued)
    const uint64_t kept = feed.next - 600;
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(entered);
        go = true;
    }
    released.notify_all();
    stopStation(*station);
    const uint64_t dropped = droppedBlocks(*station);
    EXPECT_GE(dropped, 3u);
    const uint64_t before = kept - dropped * 200;
    ASSERT_GE(heard.size(), 2u);
    EXPECT_TRUE(heard[0].newSegment);
    size_t hole = 0;
    uint64_t words = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        words += heard[i - 1].samples.size();
        if (heard[i].newSegment) {
            EXPECT_EQ(hole, 0u) << "one segment after the hole";
            hole = i;
            EXPECT_EQ(words, before);
        }
    }
    ASSERT_GT(hole, 0u) << "the block after the hole starts a segment";
    // Its words are placed where they were sampled, past the hole.
    EXPECT_LT(largestError(heard[hole], feed, kept), 2000);
    std::lock_guard lock(station->status.mutex);
    EXPECT_EQ(reportedState(station->status.acquisition, hostMicrosNow()).name, "stopped");
}

TEST(Station, HostClockStepsAreSlewedOrStartASegmentAndAreLogged) {
    struct Case {
        int64_t stepMicros;
        size_t segments;
        const char* note;
    } cases[] = {{400'000, 1, "host clock stepped +0.400000 s: slewed out"},
                 {30'000'000, 2, "host clock stepped +30.000000 s: a new segment"},
                 {-30'000'000, 2, "host clock stepped -30.000000 s: a new segment"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        StationOptions options;
        std::vector<std::string> notes;
        options.timeLog = [&notes](const std::string& line) { notes.push_back(line); };
        std::string error;
        auto station = startStation(options, error);
        ASSERT_TRUE(station) << error;
        std::vector<TimedBlock> heard;
        addBlockListener(*station, [&heard](const TimedBlock& b) { heard.push_back(b); });
        LiveSink sink = stationSink(*station);
        LiveFeed feed = recorder(hostMicrosNow() - 400'000'000, 50);
        feed.feed(sink, 90);
        // The host's UTC clock jumps; the monotonic clock and the recorder go on.
        feed.utcStepMicros = c.stepMicros;
        const uint64_t stepWord = feed.next;
        feed.feed(sink, 150);
        stopStation(*station);

        size_t segments = 0;
        uint64_t word = 0;
        int64_t lastEnd = 0;
        for (const TimedBlock& b : heard) {
            if (b.newSegment) {
                ++segments;
                // Never back over what is placed already.
                EXPECT_GE(b.startMicros, lastEnd);
            }
            lastEnd = std::llround(b.startMicros + b.samples.size() * 1e6 / b.sampleRate);
            // The truth before the step; after it the host's new time: at once for a large step
            // forwards, reached at 500 ppm of the time placed for a small one and for one back
            // (whose new segment starts where the last ended).
            if (word + b.samples.size() <= stepWord) {
                EXPECT_LT(largestError(b, feed, word), 2000) << "word " << word;
            } else if (word >= stepWord + 5 * 200) {
                const double since = feed.trueMicros(word) - feed.trueMicros(stepWord);
                const double step = static_cast<double>(c.stepMicros);
                const double expected =
                    step >= 1e6 ? step
                                : std::copysign(std::min(std::abs(step), 500e-6 * since), step);
                EXPECT_NEAR(static_cast<double>(b.startMicros) - feed.trueMicros(word), expected,
                            3000)
                    << "word " << word;
            }
            word += b.samples.size();
        }
        EXPECT_EQ(segments, c.segments);
        bool noted = false;
        for (const std::string& n : notes) noted = noted || n == c.note;
        EXPECT_TRUE(noted) << testing::PrintToString(notes);
    }
}

// The time quality of every record the ring holds, as libmseed reads it back.
struct RecordTime {
    int64_t startMicros;
    double rate;
    int quality;
    uint8_t io, dq, act;
    int32_t correction;
};
std::vector<RecordTime> recordTimes(const Station& station) {
    std::vector<RecordTime> out;
    for (const RecordPtr& r : recordsInWindow(station.ring, 0, 0)) {
        std::vector<char> bytes(r->bytes.begin(), r->bytes.end());
        MSRecord* msr = nullptr;
        EXPECT_EQ(msr_unpack(bytes.data(), static_cast<int>(bytes.size()), &msr, 0, 0), MS_NOERROR);
        if (msr == nullptr) continue;
        EXPECT_NE(msr->Blkt1001, nullptr);
        out.push_back({msr->starttime, msr_samprate(msr),
                       msr->Blkt1001 ? msr->Blkt1001->timing_qual : -1, msr->fsdh->io_flags,
                       msr->fsdh->dq_flags, msr->fsdh->act_flags, msr->fsdh->time_correct});
        msr_free(&msr);
    }
    return out;
}

TEST(Station, RecordsCarryTheHostClocksQualityAndTheTimeCorrection) {
    struct Case {
        const char* name;
        bool synchronised;
        int64_t correctionMicros;
    } cases[] = {{"NTP synchronised, 12.5 ms delay", true, 12'500},
                 {"not synchronised, no correction", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationOptions options;
        options.timeLog = [](const std::string&) {};
        options.timeCorrectionMicros = c.correctionMicros;
        options.hostClock = [&c] {
            HostClockState host;
            host.known = true;
            host.synchronised = c.synchronised;
            host.estErrorMicros = 2000;
            return host;
        };
        std::string error;
        auto station = startStation(options, error);
        ASSERT_TRUE(station) << error;
        LiveSink sink = stationSink(*station);
        LiveFeed feed = recorder(hostMicrosNow() - 200'000'000, 3000);
        feed.feed(sink, 100);  // past the fit's first minute
        stopStation(*station);

        std::vector<RecordTime> records = recordTimes(*station);
        ASSERT_GT(records.size(), 20u);
        int questionable = 0;
        uint64_t word = 0;
        std::vector<int32_t> samples = ringSamples(*station);
        size_t index = 0;
        const std::vector<RecordPtr> held = recordsInWindow(station->ring, 0, 0);
        ASSERT_EQ(held.size(), records.size());
        for (const RecordTime& r : records) {
            const RecordPtr& record = held[index++];
            // The delay is taken off the times and said in the header, as applied.
            EXPECT_NEAR(static_cast<double>(r.startMicros),
                        feed.trueMicros(word) - static_cast<double>(c.correctionMicros), 1000);
            EXPECT_NEAR(r.rate, 200.6, 0.01);
            EXPECT_EQ(r.correction, -c.correctionMicros / 100);
            EXPECT_EQ(r.act & 0x02, c.correctionMicros != 0 ? 0x02 : 0);
            EXPECT_EQ(r.io & 0x20, c.synchronised ? 0x20 : 0) << "clock locked";
            const bool q = (r.dq & 0x80) != 0;
            questionable += q;
            if (!c.synchronised) {
                EXPECT_TRUE(q);
                EXPECT_EQ(r.quality, 10);
            } else if (q) {
                EXPECT_LE(r.quality, 40);
            } else {
                // 2 ms of the host's and the fit's residual: 100 less one for each 250 us.
                EXPECT_GE(r.quality, 85);
                EXPECT_LE(r.quality, 92);
            }
            word += static_cast<uint64_t>(record->sampleCount);
        }
        EXPECT_EQ(word, samples.size());
        if (c.synchronised) {
            // The first minute of bursts is questionable, what follows is not.
            EXPECT_GT(questionable, 0);
            EXPECT_LT(questionable, static_cast<int>(records.size()) * 3 / 4);
            EXPECT_EQ(records.back().dq & 0x80, 0);
        }
        std::lock_guard time(station->status.mutex);
        EXPECT_EQ(station->status.time.source, c.synchronised ? "NTP" : "host");
        EXPECT_NEAR(station->status.time.ppm, 3000, 5);
        EXPECT_EQ(station->status.time.correctionMicros, c.correctionMicros);
    }
}

TEST(Station, RefusesAnArchiveThatIsNotAFolder) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // station starts.
    std::ofstream(dir.path / "file") << "x";
    StationOptions options;
    options.archiveDir = (dir.path / "file").string();
    std::string error;
    EXPECT_FALSE(startStation(options, error));
    // The message has to name the option that the user must correct.
    EXPECT_NE(error.find("--archive"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvex::station
