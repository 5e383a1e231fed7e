// What the page reads from the station besides the data: the streams /status.json lists (only
// those that hold data or are being recorded, with their extent), its state, and /events.json's
// query (checked, then handed to the events reader on the archive worker).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "http_test_server.h"

namespace orvex::station::test {
namespace {

// Well before the host's clock, so that the states of a trace begun then are past.
const int64_t kT0 = micros("2026-06-01T10:00:00");

// The "streams" member of a status document.
std::string streamsOf(const std::string& status) {
    // Yields the list with its brackets: the key and colon take 10 characters, so at + 10 is the
    // opening bracket. An empty string means the document has no such member.
    const size_t at = status.find("\"streams\":[");
    if (at == std::string::npos) return "";
    // Streams are parted by "}," and their nested sensitivity closes with "}}", so the first "}],"
    // after the key ends the list. This needs at least one stream: an empty "[]" holds no such
    // mark, and the result would run on past it. Adding 2 to end keeps the brace and the bracket
    // but drops the comma.
    const size_t end = status.find("}],", at);
    return status.substr(at + 10, end == std::string::npos ? std::string::npos : end + 2 - at - 10);
}

// Each expected stream joins what the ring, the archive list and the running trace know of it. The
// YY entries must not appear, nor may the declared EHE until a trace runs on it.
TEST(HttpStatus, StreamsAreThoseWithDataOrBeingRecordedTheRecordedOneFirst) {
    HttpConfig config;
    config.station.network = "XX";
    config.station.station = "ORVX";
    // One sensitivity serves the whole station, so the same value, frequency and unit are expected
    // in every stream below, written as 630000000 and not in exponent form.
    config.station.sensitivity = 6.3e8;
    config.station.sensitivityFrequency = 2;
    TestServer server(config);
    // In the ring: two records of EHZ, and a record of another station.
    appendRecord(server.ring, makeRecord("XX", "ORVX", "", "EHZ", kT0, 100, 0, 100));
    // Starts one second after the first record. Its 100 samples at 100 per second end 0.99 s
    // later, which makes the newest time of EHZ 10:00:01.99.
    appendRecord(server.ring, makeRecord("XX", "ORVX", "", "EHZ", kT0 + 1'000'000, 100, 0, 100));
    appendRecord(server.ring, makeRecord("YY", "OTHR", "", "EHZ", kT0, 100, 0, 100));
    declareStation(server.ring);  // EHN and EHE declared, without records
    {
        // The status is shared with the server's threads, so it is changed under its mutex. The
        // block ends before the next request, whose answer is built from this same state.
        std::lock_guard lock(server.status.mutex);
        // In the archive at the start: EHN last week and part of EHZ's day, another station.
        server.status.archived = {
            {{"XX", "ORVX", "", "EHN"}, 50, kT0 - 7 * 86'400'000'000LL, kT0 - 6 * 86'400'000'000LL},
            {{"XX", "ORVX", "", "EHZ"}, 100, kT0 - 3'600'000'000LL, kT0 + 990'000},
            {{"YY", "OTHR", "", "EHE"}, 100, kT0, kT0 + 1'000'000},
        };
    }
    // The extent spans both sources: oldest is the archive's start, an hour before kT0, and newest
    // comes from the ring, since the archive's part ends earlier, at 10:00:00.99. The empty
    // location leaves two underscores in the id.
    const std::string ehz =
        "{\"id\":\"XX_ORVX__EHZ\",\"location\":\"\",\"channel\":\"EHZ\",\"sampleRate\":100,"
        "\"recorded\":true,\"oldest\":\"2026-06-01T09:00:00.000000Z\","
        "\"newest\":\"2026-06-01T10:00:01.990000Z\","
        "\"sensitivity\":{\"value\":630000000,\"frequency\":2,\"unit\":\"m/s\"}}";
    // EHN has no record in the ring, so its rate of 50 and its extent, from seven to six days
    // before kT0, come from the archive entry alone.
    const std::string ehn =
        "{\"id\":\"XX_ORVX__EHN\",\"location\":\"\",\"channel\":\"EHN\",\"sampleRate\":50,"
        "\"recorded\":true,\"oldest\":\"2026-05-25T10:00:00.000000Z\","
        "\"newest\":\"2026-05-26T10:00:00.000000Z\","
        "\"sensitivity\":{\"value\":630000000,\"frequency\":2,\"unit\":\"m/s\"}}";
    // The whole list is compared as text, so the order of the streams and of their members matters
    // as well as their values.
    EXPECT_EQ(streamsOf(httpRequest(server.port, "GET", "/status.json").body),
              "[" + ehz + "," + ehn + "]");

    // A trace starts on EHE: it is being recorded before its first record, and comes first.
    {
        std::lock_guard lock(server.status.mutex);
        AcquisitionState& a = server.status.acquisition;
        // The archive also has an EHE, but of station YY. It must not lend its extent to this one,
        // whose oldest and newest stay null.
        a.stream = {"XX", "ORVX", "", "EHE"};
        a.sampleRate = 200;
        // With a trace begun at 10:00:00 and 2 s between updates, the state turns to waiting at
        // 10:00:00 + 2 * 2 s, the 10:00:04 expected in stateSince.
        a.updateSeconds = 2;
        noteTrace(a, AcquisitionState::Trace::Running, kT0);
    }
    // Kept whole, because the stream list and the state members are both checked against this one
    // answer.
    const std::string status = httpRequest(server.port, "GET", "/status.json").body;
    EXPECT_EQ(streamsOf(status),
              "[{\"id\":\"XX_ORVX__EHE\",\"location\":\"\",\"channel\":\"EHE\",\"sampleRate\":200,"
              "\"recorded\":true,\"oldest\":null,\"newest\":null,"
              "\"sensitivity\":{\"value\":630000000,\"frequency\":2,\"unit\":\"m/s\"}}," +
                  ehz + "," + ehn + "]");
    // Its first block is long overdue by now: waiting since twice the update time after the
    // trace began.
    for (const std::string part :
         {"\"state\":\"waiting\"", "\"stateSince\":\"2026-06-01T10:00:04.000000Z\"",
          "\"updateSeconds\":2", "\"retryAt\":null"})
        EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
}

// The "archive" member of a status document.
std::string archiveOf(const std::string& status) {
    // Works as streamsOf does, but ends at the first closing brace. That holds only while the
    // archive object has no nested object and no brace inside its texts.
    const size_t at = status.find("\"archive\":{");
    if (at == std::string::npos) return "";
    return status.substr(at + 10, status.find('}', at) + 1 - at - 10);
}

// Checks the object twice, untouched and then with every member set. Untouched, the paths and the
// error time are null, while the error texts are empty strings.
TEST(HttpStatus, TheArchiveObjectTellsTheWritersStateAndItsLastTrouble) {
    TestServer server(HttpConfig{});
    EXPECT_EQ(archiveOf(httpRequest(server.port, "GET", "/status.json").body),
              "{\"state\":\"off\",\"path\":null,\"recordsWritten\":0,\"lastError\":\"\","
              "\"lastErrorTime\":null,\"filesMovedAside\":0,\"lastMovedAside\":null,"
              "\"filesRecreated\":0,\"sequenceError\":\"\",\"recordsWithheld\":0}");
    {
        std::lock_guard lock(server.status.mutex);
        ArchiveStatus& a = server.status.archive;
        a.state = "failing";
        a.path = "A/2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.152";
        a.recordsWritten = 17;
        // The quotes around the path must come out escaped in the JSON, as the expected text below
        // shows.
        a.lastError = "cannot write to \"A/x\": No space left on device";
        a.lastErrorMicros = kT0;
        a.filesMovedAside = 2;
        a.lastMovedAside = a.path + ".changed-20260601T100000Z";
        a.filesRecreated = 1;
        a.sequenceError = "cannot write A/orvex-sequence.txt.new: No space left on device";
        a.recordsWithheld = 3;
    }
    EXPECT_EQ(archiveOf(httpRequest(server.port, "GET", "/status.json").body),
              "{\"state\":\"failing\",\"path\":\"A/2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.152\","
              "\"recordsWritten\":17,"
              "\"lastError\":\"cannot write to \\\"A/x\\\": No space left on device\","
              "\"lastErrorTime\":\"2026-06-01T10:00:00.000000Z\",\"filesMovedAside\":2,"
              "\"lastMovedAside\":\"A/2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.152.changed-"
              "20260601T100000Z\",\"filesRecreated\":1,"
              "\"sequenceError\":\"cannot write A/orvex-sequence.txt.new: No space left on "
              "device\",\"recordsWithheld\":3}");
}

// The members are compared as text, so the number of decimals in each is part of what is checked.
TEST(HttpStatus, TheTimeObjectTellsTheHostsClockAndTheRecordersRate) {
    TestServer server(HttpConfig{});
    // Each call makes a new request, so it sees the status as it stands then. Without a time
    // member it returns the whole document, which the failed comparison then prints.
    auto timeOf = [&] {
        const std::string status = httpRequest(server.port, "GET", "/status.json").body;
        const size_t at = status.find("\"time\":{");
        return at == std::string::npos ? status : status.substr(at, status.find('}', at) + 1 - at);
    };
    // Before a fit: the host's clock only.
    EXPECT_EQ(timeOf(),
              "\"time\":{\"source\":\"host\",\"synchronised\":false,\"hostErrorMs\":null,"
              "\"fitted\":false,\"settled\":false,\"nominalRate\":null,\"recorderRate\":null,"
              "\"recorderPpm\":null,\"residualMs\":null,\"correctionSeconds\":0.0000}");
    {
        std::lock_guard lock(server.status.mutex);
        TimeStatus& t = server.status.time;
        t.known = t.synchronised = t.fitted = t.settled = true;
        t.source = "NTP";
        // Microseconds go out as milliseconds with three decimals: 3250 becomes 3.250, and the
        // residual of 410 becomes 0.410.
        t.hostErrorMicros = 3'250;
        t.nominalRate = 200;
        t.measuredRate = 200.0104;
        // 0.0104 over the nominal 200 is 52 parts per million. The extra .04 shows the rounding to
        // one decimal, 52.0.
        t.ppm = 52.04;
        t.residualMicros = 410;
        // The correction goes out in seconds, not milliseconds, with its sign and four decimals:
        // -12500 becomes -0.0125.
        t.correctionMicros = -12'500;
    }
    EXPECT_EQ(timeOf(),
              "\"time\":{\"source\":\"NTP\",\"synchronised\":true,\"hostErrorMs\":3.250,"
              "\"fitted\":true,\"settled\":true,\"nominalRate\":200,"
              "\"recorderRate\":200.010400,\"recorderPpm\":52.0,\"residualMs\":0.410,"
              "\"correctionSeconds\":-0.0125}");
}

TEST(HttpEvents, TheQueryIsCheckedAndHandedOverBounded) {
    // The mutex and the list are declared before the server, so they outlive it: the callback
    // holds references to both and runs while the server answers.
    std::mutex mutex;
    std::vector<EventsQuery> asked;
    HttpConfig config;
    config.eventsJson = [&](const EventsQuery& q) {
        std::lock_guard lock(mutex);
        asked.push_back(q);
        return std::string("{\"events\":[],\"ratios\":{}}");
    };
    TestServer server(config);
    struct Case {
        std::string query;
        int status;
        // 0 stands for a bound that was not given. A date without a time means its midnight.
        int64_t from, to;
        // What the reader is handed, not what was asked for: 100 when the query names no limit,
        // and at most 1000, so 1000000 is cut down. Zero, negative and far larger numbers such as
        // 99999999999999 are refused instead.
        size_t limit;
        // A part of the error text to look for, used only by the refused cases.
        std::string message;
    } cases[] = {
        {"", 200, 0, 0, 100, ""},
        {"?limit=500&starttime=2026-06-01T09:00:00.000Z", 200, kT0 - 3'600'000'000LL, 0, 500, ""},
        {"?start=2026-06-01&end=2026-06-01T10:00:00", 200, micros("2026-06-01T00:00:00"), kT0, 100,
         ""},
        {"?limit=1000000", 200, 0, 0, 1000, ""},
        {"?limit=0", 400, 0, 0, 0, "Bad limit '0'"},
        {"?limit=-5", 400, 0, 0, 0, "Bad limit '-5'"},
        {"?limit=99999999999999", 400, 0, 0, 0, "Bad limit"},
        {"?starttime=yesterday", 400, 0, 0, 0, "Bad starttime 'yesterday'"},
        {"?starttime=2027-02-30", 400, 0, 0, 0, "Bad starttime"},
        {"?endtime=2027-01-01&starttime=2027-01-02", 400, 0, 0, 0, "endtime must be after"},
        {"?limit=5&limit=6", 400, 0, 0, 0, "limit is given twice"},
        {"?start=2027-01-01&starttime=2027-01-01", 400, 0, 0, 0, "starttime is given twice"},
        {"?stream=EHZ", 400, 0, 0, 0, "Unknown parameter 'stream'"},
        {"?limit=%zz", 400, 0, 0, 0, "Malformed query string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        {
            // Empties the list so that the counts below concern this case alone. The lock must be
            // released before the request, because the callback takes it before the answer can
            // come, and holding it here would block both sides.
            std::lock_guard lock(mutex);
            asked.clear();
        }
        const HttpReply reply = httpRequest(server.port, "GET", "/events.json" + c.query);
        EXPECT_EQ(reply.status, c.status);
        std::lock_guard lock(mutex);
        if (c.status != 200) {
            EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
            // A refused query must never reach the events reader.
            EXPECT_TRUE(asked.empty());
            continue;
        }
        EXPECT_EQ(reply.headers.at("content-type"), "application/json");
        EXPECT_EQ(reply.headers.at("cache-control"), "no-store");
        // Stops the test here if the reader was not called exactly once, since the checks below
        // index the first entry.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].fromMicros, c.from);
        EXPECT_EQ(asked[0].toMicros, c.to);
        EXPECT_EQ(asked[0].limit, c.limit);
    }
}

}  // namespace
}  // namespace orvex::station::test
