// Where events go: events.csv (header, one synced line per event, appended across runs), the
// log and standard error, and the list of recent events with its JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "station/common/utc_time.h"
#include "station/trigger/events_file.h"
#include "station/trigger/trigger.h"
#include "trigger_test_series.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex::station;
using namespace trigger_test;

// Feeds noise with bursts to a running trigger and compares what it writes, logs and remembers
// with events worked out from the same samples by the definition. Each trigger test writes below a
// temporary folder that goes with its scope, and reads the file back while the trigger still has
// it in use. Standard error is captured while events are fed, and one capture has to be ended
// before the next begins. The last test leaves the trigger out and fills the list of recent events
// by hand.
struct Folder {
    fs::path dir;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "trigger-test-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The file is opened anew at each call, so this sees what has been written so far. A missing file
// gives no lines, and a last line without its newline still counts.
std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Lines the log callback was given (from any thread).
struct Collected {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The callback keeps a pointer to this object, which must therefore outlive the trigger; the
    // tests declare it first, so it is destroyed last.
    TriggerLogFunction function() {
        return [this](const std::string& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l);
        };
    }
    // Gives copies made under the lock, so the caller can look at them while more lines arrive.
    std::vector<std::string> withText(const std::string& text) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }
};

// Feeds samples [from, to) of the series at 20 a second, in blocks of 20.
void feedAll(Trigger& t, const std::vector<int32_t>& x, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, x.size());
    for (size_t at = from; at < to; at += 20) {
        std::vector<int32_t> part(x.begin() + at, x.begin() + std::min(to, at + 20));
        // The time comes from the sample's place in the whole series, 50000 microseconds each, so
        // a second call with a later "from" carries on without a gap.
        feedTrigger(t, block(part, kStart + int64_t(at) * 50000, 20));
    }
}

// Rounds as the written line does, so that texts can be compared: 4.5678 becomes "4.568".
std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

TEST(TriggerEventLog, TimesAreIsoUtcWithMicroseconds) {
    struct Case {
        int64_t micros;
        const char* text;
    };
    // Besides the leap day, a time before 1970 is tried: -1 must go down to the second before with
    // 999999 microseconds, where plain division would round towards zero.
    for (const Case& c : {Case{0, "1970-01-01T00:00:00.000000Z"},
                          Case{kStart + 123456, "2026-12-24T12:00:00.123456Z"},
                          Case{1709251199999999, "2024-02-29T23:59:59.999999Z"},
                          Case{-1, "1969-12-31T23:59:59.999999Z"}}) {
        EXPECT_EQ(isoTime(c.micros), c.text);
    }
}

TEST(TriggerEventLog, EachEventIsAppendedToEventsCsvWhenItEnds) {
    Folder f;
    TriggerOptions o;
    ASSERT_EQ(parseTriggerOption("0.5,5,4,1.5,1", o), "");
    o.folder = f.dir.string();
    std::vector<int32_t> x = noise(1200, 50);
    addBurst(x, 400, 460, 1000);
    addBurst(x, 1150, 1200, 1000);  // still on at the end of the run
    const std::vector<TriggerEvent> expected =
        definitionEvents(definitionRatios(asDoubles(x), 10, 100), asDoubles(x), 4, 1.5, 1, 20);
    // The definition lists the events that have ended, so the second burst, still on at the last
    // sample, is not among them.
    ASSERT_EQ(expected.size(), 1u);

    Collected log;
    std::string error;
    testing::internal::CaptureStderr();
    std::unique_ptr<Trigger> t = startTrigger(o, log.function(), error);
    ASSERT_TRUE(t) << error;
    const fs::path csv = f.dir / "events.csv";
    // The header is there from the start, before any event.
    EXPECT_EQ(lines(csv), std::vector<std::string>{kEventsHeader});
    // Nothing before the event has ended; its line as soon as it has.
    ASSERT_GT(expected[0].endMicros, kStart + 420 * 50000);
    feedAll(*t, x, 0, 420);
    EXPECT_EQ(lines(csv).size(), 1u);
    feedAll(*t, x, 420);
    const std::string line = isoTime(expected[0].startMicros) + "," +
                             isoTime(expected[0].endMicros) + "," + fixed3(expected[0].peakRatio) +
                             "," + std::to_string(expected[0].peakCounts) + ",XX_ORVX__EHZ";
    // The whole series is in and the second event is still open, so it has no line yet.
    ASSERT_EQ(lines(csv), (std::vector<std::string>{kEventsHeader, line}));
    // The event still on at the end is written when the trigger stops.
    stopTrigger(*t);
    std::vector<std::string> written = lines(csv);
    ASSERT_EQ(written.size(), 3u);
    // The open event is closed at the last sample, number 1199, which is 59.95 s after the start;
    // the commas around it pick the end column.
    EXPECT_NE(written[2].find("," + isoTime(kStart + 1199 * 50000) + ","), std::string::npos)
        << written[2];
    std::string console = testing::internal::GetCapturedStderr();

    // The same line on standard error and in the log.
    std::vector<std::string> told = log.withText("event XX_ORVX__EHZ");
    // One for the event that ended by itself and one for the event closed by stopping.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "event XX_ORVX__EHZ from " + isoTime(expected[0].startMicros) + " to " +
                           isoTime(expected[0].endMicros) + ", peak ratio " +
                           fixed3(expected[0].peakRatio) + ", peak " +
                           std::to_string(expected[0].peakCounts) + " counts");
    EXPECT_NE(told[1].find("(cut short by the end of its segment)"), std::string::npos);
    // Standard error gets the text of the log line with "orvex: " before it.
    EXPECT_NE(console.find("orvex: " + told[0] + "\n"), std::string::npos) << console;
    EXPECT_EQ(lastEvents(*t->recent, 10).size(), 2u);

    // A later run appends without a second header, after ending a line a crash cut short.
    { std::ofstream(csv, std::ios::app) << "2026-12-24T12:0"; }
    // The new trigger replaces the stopped one, whose log is gone with it; this one runs without a
    // log callback.
    t = startTrigger(o, nullptr, error);
    ASSERT_TRUE(t) << error;
    testing::internal::CaptureStderr();
    feedAll(*t, x);
    // Destroying the trigger closes the open event too, without a call to stopTrigger.
    t.reset();
    testing::internal::GetCapturedStderr();
    written = lines(csv);
    // Header and two events from the first run, the broken line, and two events from this run make
    // 6; a second header would make it 7.
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[3], "2026-12-24T12:0");
    EXPECT_EQ(written[4], line);

    // A missing folder is made.
    o.folder = (f.dir / "new" / "archive").string();
    // The trigger is a temporary and ends with this statement, but its file with the header stays.
    // Two levels of folders are missing here.
    EXPECT_TRUE(startTrigger(o, nullptr, error)) << error;
    EXPECT_EQ(lines(f.dir / "new" / "archive" / "events.csv"),
              std::vector<std::string>{kEventsHeader});
}

// An events.csv that cannot be written does not stop the trigger: the failure is logged, the
// events are kept, and the file is tried again at each event; one renamed away (a rotation) is
// begun again at its name.
TEST(TriggerEventLog, AnUnwritableOrRotatedEventsFileIsTriedAgainAtTheNextEvent) {
    Folder f;
    std::vector<int32_t> x = noise(600, 50);
    addBurst(x, 300, 360, 1000);
    const int64_t runMicros = int64_t(x.size()) * 50000;
    // Run n starts n times 30 s after the first, right where the run before it ended, so the
    // trigger sees one unbroken series with one event in each run.
    auto feedRun = [&x, runMicros](Trigger& t, int run) {
        for (size_t at = 0; at < x.size(); at += 20) {
            std::vector<int32_t> part(x.begin() + at, x.begin() + at + 20);
            feedTrigger(t, block(part, kStart + run * runMicros + int64_t(at) * 50000, 20));
        }
    };
    // block puts the obstacle in place, unblock takes it away, and message is the part of the
    // logged failure that tells the two cases apart.
    struct Case {
        const char* what;
        std::function<void(const fs::path&folder)> block, unblock;
        const char* message;
    } cases[] = {
        {"a folder named events.csv",
         [](const fs::path& d) { fs::create_directories(d / "events.csv"); },
         [](const fs::path& d) { fs::remove(d / "events.csv"); }, "Is a directory"},
        {"a file where the folder belongs", [](const fs::path& d) { std::ofstream(d) << "x"; },
         [](const fs::path& d) { fs::remove(d); }, "cannot make the folder"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = f.dir / ("case" + std::to_string(n++));
        const fs::path csv = folder / "events.csv";
        // The obstacle is there before the trigger starts, so opening the file already fails at
        // the start.
        c.block(folder);
        TriggerOptions o;
        ASSERT_EQ(parseTriggerOption("0.5,5,4,1.5,1", o), "");
        o.folder = folder.string();
        Collected log;
        std::string error;
        testing::internal::CaptureStderr();
        std::unique_ptr<Trigger> t = startTrigger(o, log.function(), error);
        // A file that cannot be opened is no reason to refuse the start, unlike a bad option.
        ASSERT_TRUE(t) << error;
        ASSERT_EQ(log.withText(c.message).size(), 1u);
        feedRun(*t, 0);
        // One failure from the start and one from the event of this run.
        EXPECT_EQ(log.withText(c.message).size(), 2u) << "tried again at the event";
        EXPECT_EQ(lastEvents(*t->recent, 10).size(), 1u) << "the event is kept";
        EXPECT_EQ(log.withText("event XX_ORVX__EHZ").size(), 1u);

        c.unblock(folder);
        feedRun(*t, 1);
        // Two events have ended by now, yet there is one row under the header: what was missed
        // while the file was blocked is not made up for.
        ASSERT_EQ(lines(csv).size(), 2u);
        EXPECT_EQ(lines(csv)[0], kEventsHeader);
        // The recovery is told once, so that the log shows from when the file can be relied on
        // again.
        EXPECT_EQ(log.withText("trigger: events in " + csv.string() + " again").size(), 1u);

        // An open descriptor follows a renamed file, so without looking at the name again the next
        // event would go to the ".1" file.
        fs::rename(csv, csv.string() + ".1");
        feedRun(*t, 2);
        EXPECT_EQ(lines(csv.string() + ".1").size(), 2u);
        ASSERT_EQ(lines(csv).size(), 2u) << "a new file at the name";
        EXPECT_EQ(lines(csv)[0], kEventsHeader);
        // A time such as 2026-12-24T12:00:00.000000Z is 27 characters long, so this compares the
        // start column with the newest event.
        EXPECT_EQ(lines(csv)[1].substr(0, 27), isoTime(lastEvents(*t->recent, 1)[0].startMicros));
        t.reset();
        testing::internal::GetCapturedStderr();
    }
}

TEST(TriggerEventLog, RecentEventsKeepTheLastOnesAndRenderAsJson) {
    RecentEvents recent;
    // With room for three, the five events below push out the two oldest.
    recent.keep = 3;
    for (int i = 0; i < 5; ++i) {
        TriggerEvent e;
        e.stream = kStream;
        e.startMicros = kStart + i * 60'000'000LL;
        e.endMicros = e.startMicros + 2'500'000;
        e.peakRatio = 4 + i;
        e.peakCounts = 1000 + i;
        rememberEvent(recent, e);
    }
    std::vector<TriggerEvent> last = lastEvents(recent, 10);
    // Asking for 10 gives the three that are kept, newest first: peaks 1004, 1003 and 1002.
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].peakCounts, 1004);
    EXPECT_EQ(last[2].peakCounts, 1002);
    setLatestRatio(recent, "XX_ORVX__EHZ", 1.25);
    // The limit of 2 cuts the list of events but not the ratios, which are given by stream.
    EXPECT_EQ(eventsJson(recent, 2),
              "{\"events\":["
              "{\"start\":\"2026-12-24T12:04:00.000000Z\",\"end\":\"2026-12-24T12:04:02.500000Z\","
              "\"peak_ratio\":8.000,\"peak_counts\":1004,\"stream\":\"XX_ORVX__EHZ\"},"
              "{\"start\":\"2026-12-24T12:03:00.000000Z\",\"end\":\"2026-12-24T12:03:02.500000Z\","
              "\"peak_ratio\":7.000,\"peak_counts\":1003,\"stream\":\"XX_ORVX__EHZ\"}],"
              "\"ratios\":{\"XX_ORVX__EHZ\":1.250}}");
    // Whatever a code holds, the JSON stays JSON.
    RecentEvents odd;
    TriggerEvent e;
    e.stream = {"X\"", "A\\B", "\n", "EHZ"};
    rememberEvent(odd, e);
    EXPECT_NE(eventsJson(odd).find("\"stream\":\"X\\\"_A\\\\B_\\u000a_EHZ\""), std::string::npos)
        << eventsJson(odd);
}

}  // namespace
