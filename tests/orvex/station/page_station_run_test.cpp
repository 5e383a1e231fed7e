// What the page reads from the real orvex as a station, through its HTTP port: the streams it
// records (only the live trace's channel of the three it could), events the trigger found
// before a restart, read back from events.csv, and its state while the recorder falls silent
// for longer than the block time and comes back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program_child.h"
#include "station/common/utc_time.h"
#include "temp_dir.h"
#include "test_sockets.h"

namespace orvex::station::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::TempDir;

// The text of a string member of a JSON document ("" when it is not there, "null" for null).
std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const size_t value = at + key.size();
    if (json.compare(value, 4, "null") == 0) return "null";
    if (json[value] != '"') return json.substr(value, json.find_first_of(",}", value) - value);
    return json.substr(value + 1, json.find('"', value + 1) - value - 1);
}

// Asks `target` until `done` takes the answer (every 200 ms, for at most `limit`); the last one.
HttpReply askUntil(unsigned short port, const std::string& target,
                   const std::function<bool(const HttpReply&)>& done,
                   std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    HttpReply reply;
    do {
        reply = httpRequest(port, "GET", target);
        if (reply.status == 200 && done(reply)) break;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < until);
    return reply;
}

bool acquiringWithRecords(const HttpReply& status) {
    return member(status.body, "state") == "acquiring" &&
           std::stol("0" + member(status.body, "recordsWritten")) > 2;
}

std::vector<std::string> station(const fs::path& dir, unsigned short port,
                                 const std::vector<std::string>& more) {
    std::vector<std::string> args{ORVEX_BINARY,
                                  "--station",
                                  "--headless",
                                  "--com2",
                                  (dir / "com2.dev").string(),
                                  "--archive",
                                  (dir / "archive").string(),
                                  "--http",
                                  std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(PageStationRun, OnlyTheRecordedChannelIsListedAndEventsOutlastARestart) {
    TempDir scratch("orvex-page-events");
    const fs::path dir = scratch.path;
    std::ofstream(dir / "com2.dev").flush();
    const std::vector<std::string> trigger{"--trigger", "0.5,5,3,1.5", "--simulated-recorder"};
    std::string event;  // the first run's event, as /events.json gave it
    {
        const unsigned short port = freePort();
        std::vector<std::string> args = station(dir, port, trigger);
        // A burst of 8,000 counts 8 s into the stream, once the long window has filled.
        args.insert(args.end(), {"--simulated-recorder-args", "--event '1=8:4:8000'"});
        Child orvex(dir, "orvex-1", args);
        const HttpReply status = askUntil(port, "/status.json", acquiringWithRecords, 60s);
        ASSERT_TRUE(acquiringWithRecords(status)) << status.body;
        // Only channel 1, EHZ, is recorded: EHN and EHE are never offered.
        const std::string streams = status.body.substr(0, status.body.find("],"));
        EXPECT_NE(streams.find("\"streams\":[{\"id\":\"XX_ORVX__EHZ\",\"location\":\"\","
                               "\"channel\":\"EHZ\",\"sampleRate\":200,\"recorded\":true,"),
                  std::string::npos)
            << status.body;
        EXPECT_EQ(streams.find("EHN"), std::string::npos) << status.body;
        EXPECT_EQ(streams.find("EHE"), std::string::npos) << status.body;
        EXPECT_EQ(member(status.body, "updateSeconds"), "1");

        const HttpReply events = askUntil(
            port, "/events.json",
            [](const HttpReply& r) { return r.body.find("\"start\":") != std::string::npos; }, 60s);
        ASSERT_NE(events.body.find("\"start\":"), std::string::npos) << events.body;
        event = events.body.substr(events.body.find("{\"start\""));
        event = event.substr(0, event.find('}') + 1);
        orvex.signal(SIGTERM);
        ASSERT_TRUE(orvex.wait(10s) && orvex.status == 0);
    }
    const int64_t start = *parseTimeText(member(event, "start"), TimeSpelling::Fdsn);
    const int64_t end = *parseTimeText(member(event, "end"), TimeSpelling::Fdsn);

    // The second run, on a recorder without bursts: the event is listed from its first answer.
    const unsigned short port = freePort();
    Child orvex(dir, "orvex-2", station(dir, port, trigger));
    const HttpReply first = askUntil(
        port, "/events.json", [](const HttpReply&) { return true; }, 30s);
    EXPECT_NE(first.body.find(event), std::string::npos) << first.body << "\nwanted " << event;
    struct Case {
        std::string query;
        bool listed;
    } cases[] = {
        {"?starttime=" + isoTime(end) + "&limit=1", true},
        {"?starttime=" + isoTime(end + 1), false},
        {"?starttime=" + isoTime(start - 3'600'000'000LL) + "&endtime=" + isoTime(start), false},
        {"?starttime=" + isoTime(start - 3'600'000'000LL) + "&endtime=" + isoTime(start + 1), true},
    };
    for (const Case& c : cases) {
        const HttpReply reply = httpRequest(port, "GET", "/events.json" + c.query);
        EXPECT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.body.find(event) != std::string::npos, c.listed)
            << c.query << ": " << reply.body;
    }
    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(10s) && orvex.status == 0);
}

// recsim stopped with SIGSTOP: the line goes quiet with the port still open, as when a
// recorder hangs. The trace gives up after its block time of 30 s and is retried with a
// back-off while the recorder stays silent; the station's state goes from acquiring to waiting
// to retrying and stays there, then is acquiring again once recsim goes on.
TEST(PageStationRun, ASilentRecorderIsWaitingThenRetryingWithoutFlipping) {
    TempDir scratch("orvex-page-silent");
    const fs::path dir = scratch.path;
    std::ofstream(dir / "com2.dev").flush();
    const std::string link = (dir / "rec").string();
    Child recsim(dir, "recsim", {RECSIM_BINARY, "--link", link});
    for (int i = 0; i < 100 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::is_symlink(link));
    const unsigned short port = freePort();
    Child orvex(dir, "orvex", station(dir, port, {"--com1", link}));
    const HttpReply acquiring = askUntil(port, "/status.json", acquiringWithRecords, 60s);
    ASSERT_TRUE(acquiringWithRecords(acquiring)) << acquiring.body;

    recsim.signal(SIGSTOP);
    struct Seen {
        std::string state, since;
    };
    std::vector<Seen> seen;  // each change of state or of its start
    const auto stopped = std::chrono::steady_clock::now();
    std::string retryingSince;
    // Through the time-out (30 s) and the attempts after it (1 s back-off, then a recorder that
    // does not answer its channel).
    while (std::chrono::steady_clock::now() - stopped < 45s) {
        const HttpReply status = httpRequest(port, "GET", "/status.json");
        if (status.status == 200) {
            Seen now{member(status.body, "state"), member(status.body, "stateSince")};
            if (seen.empty() || now.state != seen.back().state || now.since != seen.back().since)
                seen.push_back(now);
        }
        std::this_thread::sleep_for(250ms);
    }
    std::string order;
    for (const Seen& s : seen) order += s.state + " since " + s.since + "; ";
    std::vector<std::string> states;
    for (const Seen& s : seen) states.push_back(s.state);
    if (!states.empty() && states.front() == "acquiring") states.erase(states.begin());
    EXPECT_EQ(states, (std::vector<std::string>{"waiting", "retrying"})) << order;

    recsim.signal(SIGCONT);
    const HttpReply back = askUntil(
        port, "/status.json",
        [](const HttpReply& r) { return member(r.body, "state") == "acquiring"; }, 75s);
    EXPECT_EQ(member(back.body, "state"), "acquiring") << back.body;
    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(10s) && orvex.status == 0);
    recsim.signal(SIGTERM);
    EXPECT_TRUE(recsim.wait(10s));
}

}  // namespace
}  // namespace orvex::station::test
