// events.csv read back for the HTTP server's list: windows, limits and the newest first; lines
// that are not events (the header, a line a crash cut short, one still being written); a large
// file read from its tail only; and the events kept in memory that the file lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "station/common/utc_time.h"
#include "station/trigger/events_file.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex::station;

constexpr int64_t kT0 = 1'798'761'600'000'000;  // 2027-01-01
constexpr int64_t kMinute = 60'000'000;

struct Folder {
    fs::path dir;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "events-read-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Event i: a minute after the one before, five seconds long; every line the same length.
TriggerEvent event(int i) {
    TriggerEvent e;
    e.stream = {"XX", "ORVX", "", "EHZ"};
    e.startMicros = kT0 + i * kMinute;
    e.endMicros = e.startMicros + 5'000'000;
    e.peakRatio = 5 + (i % 1000) / 1000.0;
    e.peakCounts = 1000 + i % 9000;
    return e;
}

// events.csv with events [0, count) as the trigger writes it.
fs::path writeEvents(const fs::path& dir, int count) {
    EventsFile file;
    EXPECT_EQ(openEventsFile(dir.string(), file), "");
    for (int i = 0; i < count; ++i) EXPECT_EQ(appendEvent(file, event(i)), "");
    return dir / "events.csv";
}

// The indexes of the events read (their start tells them apart).
std::vector<int> indexes(const std::vector<TriggerEvent>& events) {
    std::vector<int> out;
    for (const TriggerEvent& e : events) out.push_back(int((e.startMicros - kT0) / kMinute));
    return out;
}

TEST(EventsRead, WindowsOverlapAndLimitsKeepTheNewest) {
    Folder folder;
    const fs::path path = writeEvents(folder.dir, 10);
    struct Case {
        int64_t from, to;
        size_t limit;
        std::vector<int> expected;
    } cases[] = {
        {0, 0, 100, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {0, 0, 3, {9, 8, 7}},
        {event(6).endMicros, 0, 100, {9, 8, 7, 6}},      // ends at the window's start
        {event(6).endMicros + 1, 0, 100, {9, 8, 7}},     // ended just before it
        {event(6).endMicros - 1, 0, 100, {9, 8, 7, 6}},  // still on at its start
        {0, event(3).startMicros, 100, {2, 1, 0}},       // starts at the window's end
        {0, event(3).startMicros + 1, 100, {3, 2, 1, 0}},
        {event(2).startMicros, event(5).startMicros, 100, {4, 3, 2}},
        {event(2).startMicros, event(5).startMicros, 2, {4, 3}},
        {event(9).endMicros + 1, 0, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(isoTime(c.from) + " to " + isoTime(c.to) + ", limit " +
                     std::to_string(c.limit));
        const EventsRead read = readEventsFile(path.string(), c.from, c.to, c.limit);
        EXPECT_EQ(read.error, "");
        EXPECT_FALSE(read.capped);
        EXPECT_EQ(indexes(read.events), c.expected);
    }
    // Every field comes back as written.
    const EventsRead all = readEventsFile(path.string(), 0, 0, 100);
    ASSERT_EQ(all.events.size(), 10u);
    const TriggerEvent& e = all.events[5];
    EXPECT_EQ(eventCsvLine(e), eventCsvLine(event(4)));
}

TEST(EventsRead, LinesThatAreNotEventsAreSkipped) {
    Folder folder;
    const fs::path path = folder.dir / "events.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << kEventsHeader << "\n"
            << eventCsvLine(event(0)) << "\n"
            << eventCsvLine(event(1)).substr(0, 30) << "\n"  // cut short, then ended at a start
            << eventCsvLine(event(2)) << "\r\n"              // written by another tool
            << "2027-01-01T00:03:00Z,2027-01-01T00:02:00Z,5.0,1,XX_ORVX__EHZ\n"  // ends first
            << "2027-02-30T00:00:00Z,2027-03-01T00:00:00Z,5.0,1,XX_ORVX__EHZ\n"  // no such day
            << "2027-01-01T00:04:00Z,2027-01-01T00:04:05Z,high,1,XX_ORVX__EHZ\n"
            << "2027-01-01T00:04:00Z,2027-01-01T00:04:05Z,5.0,1.5,XX_ORVX__EHZ\n"
            << "2027-01-01T00:04:00Z,2027-01-01T00:04:05Z,5.0,1,XX_ORVX_EHZ\n"
            << "2027-01-01T00:04:00Z,2027-01-01T00:04:05Z,5.0,1,XX_ORVX__EHZ,x\n"
            << "\n"
            << eventCsvLine(event(5)) << "\n"
            << eventCsvLine(event(6)).substr(0, 60);  // still being written
    }
    const EventsRead read = readEventsFile(path.string(), 0, 0, 100);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(indexes(read.events), (std::vector<int>{5, 2, 0}));

    EXPECT_EQ(readEventsFile((folder.dir / "none.csv").string(), 0, 0, 100).error, "")
        << "a file not yet written holds no events";
    EXPECT_NE(readEventsFile(folder.dir.string(), 0, 0, 100).error, "") << "a folder";
}

TEST(EventsRead, ALargeFileIsReadFromItsTailOnly) {
    Folder folder;
    // About 400 KB, many reads long (written at once: the writer's fsync per event is slow).
    const fs::path path = folder.dir / "events.csv";
    std::string text = std::string(kEventsHeader) + "\n";
    for (int i = 0; i < 5000; ++i) text += eventCsvLine(event(i)) + "\n";
    std::ofstream(path, std::ios::binary) << text;

    // The last thousand, each whole across the pieces the file is read in.
    const EventsRead last = readEventsFile(path.string(), 0, 0, 1000);
    ASSERT_EQ(last.events.size(), 1000u);
    for (size_t k = 0; k < last.events.size(); ++k)
        ASSERT_EQ(eventCsvLine(last.events[k]), eventCsvLine(event(4999 - int(k)))) << k;

    // At most `maxBytes` are read: the whole lines within the file's last 100,000 bytes.
    // Both a cap that cuts a line and one that falls on a line's start.
    const size_t line = eventCsvLine(event(0)).size() + 1;
    for (const size_t cap : {size_t{100'000}, 1000 * line, 1000 * line + 1}) {
        SCOPED_TRACE(cap);
        size_t begin = text.size() - cap;
        while (text[begin - 1] != '\n') ++begin;
        const size_t whole = std::count(text.begin() + begin, text.end(), '\n');
        const EventsRead capped = readEventsFile(path.string(), 0, 0, 5000, cap);
        EXPECT_TRUE(capped.capped);
        ASSERT_EQ(capped.events.size(), whole);
        EXPECT_EQ(eventCsvLine(capped.events.back()),
                  text.substr(begin, text.find('\n', begin) - begin));
    }
}

TEST(EventsRead, TheListHasTheEventsTheFileLacksOnceEach) {
    Folder folder;
    const fs::path path = writeEvents(folder.dir, 3);
    RecentEvents recent;
    rememberEvent(recent, event(2));  // also in the file
    rememberEvent(recent, event(3));  // the file could not take it
    setLatestRatio(recent, "XX_ORVX__EHZ", 1.25);
    const std::string json = eventsWindowJson(path.string(), recent, event(1).startMicros, 0, 100);
    EXPECT_EQ(json,
              "{\"events\":["
              "{\"start\":\"2027-01-01T00:03:00.000000Z\",\"end\":\"2027-01-01T00:03:05.000000Z\","
              "\"peak_ratio\":5.003,\"peak_counts\":1003,\"stream\":\"XX_ORVX__EHZ\"},"
              "{\"start\":\"2027-01-01T00:02:00.000000Z\",\"end\":\"2027-01-01T00:02:05.000000Z\","
              "\"peak_ratio\":5.002,\"peak_counts\":1002,\"stream\":\"XX_ORVX__EHZ\"},"
              "{\"start\":\"2027-01-01T00:01:00.000000Z\",\"end\":\"2027-01-01T00:01:05.000000Z\","
              "\"peak_ratio\":5.001,\"peak_counts\":1001,\"stream\":\"XX_ORVX__EHZ\"}],"
              "\"ratios\":{\"XX_ORVX__EHZ\":1.250}}");
    const std::string two = eventsWindowJson(path.string(), recent, 0, 0, 2);
    EXPECT_NE(two.find("00:03:00"), std::string::npos) << two;
    EXPECT_NE(two.find("00:02:00"), std::string::npos) << two;
    EXPECT_EQ(two.find("00:01:00"), std::string::npos) << two;
}

}  // namespace
