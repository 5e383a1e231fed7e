// The FDSN web services through real sockets: dataselect windows from the archive and the
// ring compared sample by sample, every parameter error, nodata, the station service in text
// and StationXML (validated against the FDSN schema) and availability.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "http_test_server.h"
#include "station/archive/sds_reader.h"
#include "station/common/utc_time.h"
#include "station/fdsn/fdsn_request.h"
#include "temp_dir.h"

namespace orvex::station::test {
namespace {

// At 100 samples a second one period is 10,000 µs. That figure is written out as 10'000 wherever
// index and time are converted, and the 100 is written out again in the index constants, so a new
// rate has to be changed in all of those places together.
constexpr double kRate = 100;
// EHZ: 23:30 on March 1st to 00:40 on March 2nd, split at midnight; the archive holds the data
// up to 00:30, the ring its last records and the ten minutes after. EHN: archive only, two
// pieces with a gap.
const int64_t kT0 = micros("2026-03-01T23:30:00");
// These three are sample indices counted from kT0: 180,000 is midnight, 360,000 is 00:30 and
// 420,000 is 00:40. The end is exclusive, so the last EHZ sample is index 419,999, at 00:39:59.99.
constexpr int64_t kMidnightIndex = 30 * 60 * 100;
constexpr int64_t kArchivedIndex = 60 * 60 * 100;
constexpr int64_t kEndIndex = 70 * 60 * 100;

// Member order matters. The archive path is taken from scratch, so scratch comes first, and since
// members are destroyed in reverse order the server goes away before the directory it serves.
struct Fixture {
    testing_support::TempDir scratch{"orvex-fdsn-archive"};
    std::string archive = scratch.path.string();
    std::unique_ptr<TestServer> server;

    // The metadata is taken by value and its network and station codes are overwritten below, so a
    // test sets just the fields it cares about.
    explicit Fixture(StationMetadata meta = {}) {
        // The last two arguments are the first sample index and the sample count. Packing each day
        // in its own call starts a new record at midnight, so no record straddles the two days.
        std::vector<Record> day1 =
            packRecords("XX", "ORVX", "", "EHZ", kRate, kT0, 0, kMidnightIndex);
        std::vector<Record> day2 = packRecords("XX", "ORVX", "", "EHZ", kRate, kT0, kMidnightIndex,
                                               kEndIndex - kMidnightIndex);
        writeArchive(archive, day1);
        std::vector<Record> archived, ringOnly;
        // The split goes by a record's first sample, so records stay whole: the last archived one
        // may run a little past 00:30, and the first ring-only one starts where it stops.
        for (Record& r : day2)
            (r.startMicros < kT0 + kArchivedIndex * 10'000 ? archived : ringOnly).push_back(r);
        writeArchive(archive, archived);
        // EHN covers indices 0 to 5999 (23:30:00 to 23:30:59.99) and 12000 to 17999 (23:32:00 to
        // 23:32:59.99). The tests use the silence between them as a window that has no data inside
        // a stream that exists.
        writeArchive(archive, packRecords("XX", "ORVX", "", "EHN", kRate, kT0, 0, 6000));
        writeArchive(archive, packRecords("XX", "ORVX", "", "EHN", kRate, kT0, 12000, 6000));

        HttpConfig config;
        config.archiveRoot = archive;
        meta.network = "XX";
        meta.station = "ORVX";
        config.station = meta;
        // The server has to exist before the ring can be filled, because the ring is a member of
        // it. The archive's shared records go in first and the ring-only ones after, which keeps
        // the ring in time order.
        server = std::make_unique<TestServer>(config);
        // The ring holds the archive's last 20 records of the day too, as after a reload.
        for (size_t i = archived.size() - 20; i < archived.size(); ++i)
            appendRecord(server->ring, archived[i]);
        for (Record& r : ringOnly) appendRecord(server->ring, r);
    }

    HttpReply get(const std::string& target) { return httpRequest(server->port, "GET", target); }
};

// Integer division drops the remainder, so a time between two samples gives the index of the
// earlier one: 00:35:00.5 is 3,900.5 s after kT0 and gives 390,050.
int64_t indexAt(int64_t t) {
    return (t - kT0) / 10'000;
}

// Every sample of the stream from the first record's first sample to the last record's last,
// each exactly one period after the one before and of the value sent at that index.
void expectContiguous(const std::vector<DecodedSample>& samples, int64_t firstIndex,
                      int64_t lastIndex) {
    // front() and back() below need a non-empty vector. A failed ASSERT returns from this helper
    // alone, so the calling test carries on with its next line.
    ASSERT_FALSE(samples.empty());
    for (size_t i = 0; i < samples.size(); ++i) {
        const int64_t index = indexAt(samples[i].micros);
        // Turning the index back into a time catches what the division in indexAt hides: a sample
        // 1 µs late has the right index but fails here.
        ASSERT_EQ(samples[i].micros, kT0 + index * 10'000) << "sample " << i;
        // A step of exactly one catches both faults of joining sources: a record sent twice steps
        // back, and a lost one steps by more than one.
        if (i > 0) {
            ASSERT_EQ(index, indexAt(samples[i - 1].micros) + 1) << "sample " << i;
        }
        ASSERT_EQ(samples[i].value, sampleValue(index)) << "index " << index;
    }
    // The bounds are inequalities because the service sends whole records, so the samples may
    // begin before the window and end after it, but must not fall short at either side.
    EXPECT_LE(indexAt(samples.front().micros), firstIndex);
    EXPECT_GE(indexAt(samples.back().micros), lastIndex);
}

// The window starts ten seconds before midnight and ends at 00:35:00.5, so the answer has to join
// the first day's file, the second day's file and the ring. The 20 records held by both archive
// and ring lie inside it, so sending both copies would fail the contiguity check.
TEST(HttpDataselect, WindowAcrossMidnightFromArchiveAndRingHasEverySampleOnce) {
    Fixture f;
    const std::string start = "2026-03-01T23:59:50", end = "2026-03-02T00:35:00.5";
    HttpReply reply = f.get(
        "/fdsnws/dataselect/1/query?net=XX&sta=ORVX&loc=--&cha=EHZ&start=" + start + "&end=" + end);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/vnd.fdsn.mseed");
    EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    std::vector<std::pair<int64_t, int64_t>> spans;
    auto streams = decodeMiniseed(reply.body, &spans);
    // One stream is expected, keyed by its codes joined with underscores. The doubled underscore
    // in the key is the empty location code, which the query writes as two dashes.
    ASSERT_EQ(streams.size(), 1u);
    expectContiguous(streams["XX_ORVX__EHZ"], indexAt(micros(start)), indexAt(micros(end)));
    // Whole records, each with a sample in the window.
    for (auto [first, last] : spans) {
        EXPECT_GE(last, micros(start));
        EXPECT_LE(first, micros(end));
    }
}

// The GET uses the long parameter names and a percent-encoded question mark. EHN matches both
// entries of the channel list, its own name and EH?, and still has to come once.
TEST(HttpDataselect, WildcardsCommaListsAndPostLinesSelectStreamsInCodeOrder) {
    Fixture f;
    HttpReply get = f.get(
        "/fdsnws/dataselect/1/query?network=X?&station=*&channel=EHN,EH%3F&"
        "starttime=2026-03-01T23:30:00&endtime=2026-03-01T23:31:00");
    ASSERT_EQ(get.status, 200);
    auto streams = decodeMiniseed(get.body);
    ASSERT_EQ(streams.size(), 2u);
    // The window ends at 23:31:00, which is index 6000. EHN's first piece stops one sample
    // earlier, at 5999, while EHZ has a sample exactly on the end time and must include it, as the
    // end is inclusive.
    expectContiguous(streams["XX_ORVX__EHN"], 0, 6000 - 1);
    expectContiguous(streams["XX_ORVX__EHZ"], 0, 6000);

    // Overlapping POST lines give each record once.
    HttpReply post = httpRequest(f.server->port, "POST", "/fdsnws/dataselect/1/query",
                                 "quality=B\nnodata=404\n"
                                 "XX ORVX -- EHZ 2026-03-02T00:20:00 2026-03-02T00:25:00\n"
                                 "XX ORVX -- EHZ 2026-03-02T00:24:00 2026-03-02T00:38:00\n"
                                 "XX ORVX * EHN 2026-03-01T23:31:00 2026-03-01T23:31:59\n");
    ASSERT_EQ(post.status, 200);
    auto both = decodeMiniseed(post.body);
    // The two EHZ lines share the minute from 00:24 to 00:25. Merged, they run from 50 to 68
    // minutes after kT0, and a record repeated for the shared minute would break the step of one
    // sample.
    expectContiguous(both["XX_ORVX__EHZ"], 50 * 60 * 100, 68 * 60 * 100);
    // Indexing the map with a missing key inserts an empty vector, so this holds when the stream
    // is absent. The EHN line asks for the gap, and a line without data does not spoil the 200
    // earned by the others.
    EXPECT_TRUE(both["XX_ORVX__EHN"].empty()) << "EHN has a gap there";
}

// No data is reached in different ways: a station that does not exist, a gap inside a stream, and
// a year before the data. The default status is 204, and nodata=404 changes it.
TEST(HttpDataselect, NoDataGives204Or404) {
    Fixture f;
    struct Case {
        std::string query;
        int status;
    } cases[] = {
        {"sta=NONE&start=2026-03-02&end=2026-03-02T01:00:00", 204},
        {"sta=NONE&start=2026-03-02&end=2026-03-02T01:00:00&nodata=404", 404},
        {"cha=EHN&start=2026-03-01T23:31:00&end=2026-03-01T23:31:30", 204},
        {"start=2025-01-01&end=2025-01-02", 204},
    };
    for (const Case& c : cases) {
        HttpReply reply = f.get("/fdsnws/dataselect/1/query?" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        if (c.status == 204) {
            EXPECT_TRUE(reply.body.empty()) << c.query;
        }
    }
}

// minimumlength and longestonly keep whole continuous runs of the records sent: EHE gets runs of
// 20, 50 and 30 s; EHZ is one run across midnight and from the archive into the ring.
TEST(HttpDataselect, MinimumLengthAndLongestOnlyKeepWholeRuns) {
    // EHE is written after the server has started, so this test also needs the server to find
    // files that join the archive while it runs.
    Fixture f;
    writeArchive(f.archive, packRecords("XX", "ORVX", "", "EHE", kRate, kT0, 0, 2000));
    writeArchive(f.archive, packRecords("XX", "ORVX", "", "EHE", kRate, kT0, 3000, 5000));
    writeArchive(f.archive, packRecords("XX", "ORVX", "", "EHE", kRate, kT0, 10000, 3000));
    const std::string window = "&cha=EHE&start=2026-03-01T23:30:00&end=2026-03-01T23:33:00";
    // The lambda returns samples, so it uses EXPECT: the ASSERT macros need a function that
    // returns void. With an empty query the string begins with an ampersand, which the server has
    // to accept.
    auto samples = [&](const std::string& query) {
        HttpReply reply = f.get("/fdsnws/dataselect/1/query?" + query + window);
        EXPECT_EQ(reply.status, 200) << query;
        return decodeMiniseed(reply.body)["XX_ORVX__EHE"];
    };
    EXPECT_EQ(samples("").size(), 10000u);
    // The runs hold indices 0 to 1999, 3000 to 7999 and 10000 to 12999, so the longest is the
    // middle one with 5000 samples.
    expectContiguous(samples("longestonly=true"), 3000, 7999);
    EXPECT_EQ(samples("longestonly=true").size(), 5000u);
    const auto atLeast25 = samples("minimumlength=25");
    // At least 25 s drops the 20 s run and keeps 5000 + 3000 samples. Element 5000 is therefore
    // the first sample of the second kept run, index 10000.
    ASSERT_EQ(atLeast25.size(), 8000u);
    EXPECT_EQ(indexAt(atLeast25.front().micros), 3000);
    EXPECT_EQ(indexAt(atLeast25[5000].micros), 10000);
    // A run is what is sent of it: 20 s asked for within the 50-s run are a run of 20 s and
    // the part of a record either side.
    const std::string part = "&cha=EHE&start=2026-03-01T23:30:40&end=2026-03-01T23:31:00";
    // The window covers indices 4000 to 6000 inside the 50 s run. A minimum of 40 would be met by
    // the stored run but not by the records sent, so the 204 on the next line shows that the sent
    // part is what is measured.
    EXPECT_EQ(f.get("/fdsnws/dataselect/1/query?minimumlength=15" + part).status, 200);
    EXPECT_EQ(f.get("/fdsnws/dataselect/1/query?minimumlength=40" + part).status, 204);
    // The longest run is 5000 samples, 50 s, so a minimum of 50.01 just misses it and nothing is
    // left to send.
    EXPECT_EQ(f.get("/fdsnws/dataselect/1/query?minimumlength=50.01" + window).status, 204);
    EXPECT_EQ(f.get("/fdsnws/dataselect/1/query?minimumlength=60&nodata=404" + window).status, 404);
    HttpReply post = httpRequest(f.server->port, "POST", "/fdsnws/dataselect/1/query",
                                 "longestonly=true\nminimumlength=25\n"
                                 "XX ORVX -- EHE 2026-03-01T23:30:00 2026-03-01T23:33:00\n");
    ASSERT_EQ(post.status, 200);
    expectContiguous(decodeMiniseed(post.body)["XX_ORVX__EHE"], 3000, 7999);
    // The archive's day files and the ring make one run.
    HttpReply whole = f.get(
        "/fdsnws/dataselect/1/query?cha=EHZ&longestonly=true&minimumlength=3600&"
        "start=2026-03-01T23:30:00&end=2026-03-02T00:40:00");
    // Split at midnight, EHZ would give runs of about 1800 s and 2400 s, both under the 3600 s
    // minimum, and no data. Split where the ring takes over, it would pass the minimum but stop
    // short of the last index checked below.
    ASSERT_EQ(whole.status, 200);
    expectContiguous(decodeMiniseed(whole.body)["XX_ORVX__EHZ"], 0, kEndIndex - 1);
}

// Each query has one thing wrong with it, and the shared window is appended where the times are
// not the fault, so that a missing time cannot be the error reported.
TEST(HttpDataselect, BadParametersGive400WithAPlainTextMessage) {
    Fixture f;
    const std::string window = "&start=2026-03-02T00:00:00&end=2026-03-02T00:10:00";
    struct Case {
        std::string query;
        std::string message;
    } cases[] = {
        {"net=XX&end=2026-03-02T00:00:00", "Missing starttime"},
        {"net=XX&start=2026-03-02T00:00:00", "Missing endtime"},
        {"start=yesterday&end=2026-03-02", "Bad starttime"},
        {"start=2026-02-30&end=2026-03-02", "Bad starttime"},
        {"start=2026-03-02T00:00:00&end=2026-03-02T25:00:00", "Bad endtime"},
        {"start=2026-03-02T01:00:00&end=2026-03-02T00:00:00", "endtime is before starttime"},
        {"nodata=500" + window, "Bad nodata"},
        {"format=sac" + window, "Bad format"},
        {"quality=X" + window, "Bad quality"},
        {"minimumlength=-1" + window, "Bad minimumlength"},
        {"longestonly=maybe" + window, "Bad longestonly"},
        {"cha=E%24Z" + window, "Bad channel"},
        {"sta=" + std::string(40, 'A') + window, "Bad station"},
        {"bogus=1" + window, "Unknown parameter: 'bogus'"},
        {"net=%zz" + window, "Malformed query string"},
        {"sta=ORVX&sta=ORVX" + window, "Parameter 'station' given more than once"},
        {"net=XX&network=XX" + window, "Parameter 'network' given more than once"},
        {"longestonly=true&longestonly=false" + window, "given more than once"},
        {"net=" + window, "Bad network: an empty code"},
        {"cha=EHZ," + window, "Bad channel: an empty code"},
    };
    // Messages are matched as substrings. Short and long names count as one parameter, and errors
    // use the long one: net with network is a repeat of 'network', and sta given twice is reported
    // as 'station'.
    for (const Case& c : cases) {
        HttpReply reply = f.get("/fdsnws/dataselect/1/query?" + c.query);
        EXPECT_EQ(reply.status, 400) << c.query;
        EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8") << c.query;
        EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.query << "\n" << reply.body;
    }
    struct PostCase {
        std::string body;
        std::string message;
    } posts[] = {
        {"", "No selection lines"},
        {"XX ORVX -- EHZ 2026-03-02T00:00:00\n", "Line 1: expected NET STA LOC CHA"},
        {"XX ORVX -- EHZ 2026-03-02T00:00:00 *\n", "Line 1: Bad endtime"},
        {"format=text\nXX ORVX -- EHZ 2026-03-02 2026-03-02T01:00:00\n", "Bad format"},
        {"XX ORVX -- EHZ 2026-03-02 2026-03-02T01:00:00\nnodata=404\n",
         "parameter after selection lines"},
        {"nodata=404\nnodata=204\nXX ORVX -- EHZ 2026-03-02 2026-03-02T01:00:00\n",
         "Parameter 'nodata' given more than once"},
    };
    // A POST body takes its name=value lines first and its selection lines after. An empty body, a
    // parameter after a selection and a repeated parameter are all refused with 400.
    for (const PostCase& c : posts) {
        HttpReply reply = httpRequest(f.server->port, "POST", "/fdsnws/dataselect/1/query", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.body << "\n" << reply.body;
    }
}

// The limit is 168 hours, seven days. March 1st to March 8th is exactly that and passes; one
// second more is refused.
TEST(HttpDataselect, WindowsBeyondTheLimitGive413) {
    Fixture f;
    EXPECT_EQ(f.get("/fdsnws/dataselect/1/query?start=2026-03-01&end=2026-03-08T00:00:00").status,
              200);
    HttpReply reply = f.get("/fdsnws/dataselect/1/query?start=2026-03-01&end=2026-03-08T00:00:01");
    EXPECT_EQ(reply.status, 413);
    EXPECT_NE(reply.body.find("168 hours"), std::string::npos) << reply.body;
    // Lines add up.
    std::string body;
    // Eight lines of 24 hours ask for 192 hours. They all name the same day and stream, so the sum
    // is taken over the lines as written, not over the distinct time they cover.
    for (int i = 0; i < 8; ++i) body += "XX ORVX -- EHZ 2026-03-01 2026-03-02\n";
    EXPECT_EQ(httpRequest(f.server->port, "POST", "/fdsnws/dataselect/1/query", body).status, 413);
}

// A POST body may hold 200 selection lines; one more is answered 413, by every service.
TEST(HttpFdsn, MoreSelectionLinesThanTheLimitGive413) {
    // Each line asks for one minute, so 200 of them come to under four hours and the limit on
    // total time cannot cause the 413. What is left is the count of lines.
    Fixture f;
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "XX ORVX -- EHZ 2026-03-01T23:40:00 2026-03-01T23:41:00\n";
    const std::string extra = "XX ORVX -- EHN 2026-03-01T23:40:00 2026-03-01T23:41:00\n";
    for (const std::string path : {"/fdsnws/dataselect/1/query", "/fdsnws/station/1/query",
                                   "/fdsnws/availability/1/query"}) {
        EXPECT_EQ(httpRequest(f.server->port, "POST", path, lines).status, 200) << path;
        HttpReply reply = httpRequest(f.server->port, "POST", path, lines + extra);
        EXPECT_EQ(reply.status, 413) << path;
        EXPECT_NE(reply.body.find("Too many selection lines (at most 200)"), std::string::npos)
            << reply.body;
    }
}

TEST(HttpFdsn, VersionAndWadlOfEachService) {
    Fixture f;
    // The loop variable is a std::string because the paths are built with +, which does not join
    // two plain character pointers.
    for (const std::string service : {"dataselect", "station", "availability"}) {
        HttpReply version = f.get("/fdsnws/" + service + "/1/version");
        EXPECT_EQ(version.status, 200);
        EXPECT_EQ(version.body, service == "availability" ? "1.0.0\n" : "1.1.0\n");
        HttpReply wadl = f.get("/fdsnws/" + service + "/1/application.wadl");
        EXPECT_EQ(wadl.status, 200);
        EXPECT_EQ(wadl.headers["content-type"], "application/xml");
        EXPECT_NE(wadl.body.find("<resource path=\"query\">"), std::string::npos);
    }
}

// ORVEX_TEST_DATA has to be defined by the build as the directory of the test data.
const std::string kXsd = std::string(ORVEX_TEST_DATA) + "/fdsn-station-1.2.xsd";

// xmllint's verdict on a document: "" when it validates, else its messages.
std::string schemaErrors(const std::string& xml) {
    testing_support::TempDir scratch("orvex-xml");
    const std::string path = scratch.file("doc.xml");
    // The stream is a temporary, destroyed at the end of this statement, so the document is
    // flushed and closed before xmllint opens it.
    std::ofstream(path) << xml;
    // xmllint writes its messages to standard error and popen reads standard output alone, so the
    // redirection is what brings the messages into the result.
    const std::string command = "xmllint --noout --schema '" + kXsd + "' '" + path + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    const int rc = ::pclose(pipe);
    // xmllint also prints a line for a document that validates, so the exit status decides and the
    // output is dropped on success. If xmllint is not installed, the shell's own error and
    // non-zero status make the caller's check fail.
    return rc == 0 ? "" : output;
}

TEST(HttpStation, TextLevelsGiveTheStationAndItsChannelsFromTheData) {
    StationMetadata meta;
    meta.latitude = 46.5;
    meta.longitude = -71.25;
    meta.elevation = 120;
    // The vertical bar is the column separator of the text format. The reply has to replace it
    // with a space, which is why three spaces stand between the words in the expected row.
    meta.siteName = "Lobby | west";
    Fixture f(meta);
    EXPECT_EQ(f.get("/fdsnws/station/1/query?level=network&format=text").body,
              "#Network|Description|StartTime|EndTime|TotalStations\n"
              "XX||2026-03-01T23:30:00.000000||1\n");
    // The start time is that of the first sample in the data, and the end column is empty because
    // the station is still open.
    EXPECT_EQ(f.get("/fdsnws/station/1/query?format=text").body,
              "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
              "XX|ORVX|46.5|-71.25|120|Lobby   west|2026-03-01T23:30:00.000000|\n");
    // With no sensitivity set, the scale, its frequency and its units stay empty. Dip follows the
    // channel code: -90 for EHZ and 0 for EHN.
    EXPECT_EQ(f.get("/fdsnws/station/1/query?level=channel&format=text&cha=EH?").body,
              "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
              "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n"
              "XX|ORVX||EHN|46.5|-71.25|120|0|0|0|||||100|2026-03-01T23:30:00.000000|\n"
              "XX|ORVX||EHZ|46.5|-71.25|120|0|0|-90|||||100|2026-03-01T23:30:00.000000|\n");
    // The station stands at 46.5, -71.25. A box whose minimum longitude is above its maximum wraps
    // across the date line: 170 to -70 reaches the station, while 170 to -72 and 100 to -71.3 stop
    // just west of it. The epoch starts at 23:30 on March 1st and has no end, so startafter that
    // date matches and endbefore finds nothing. A latitude without a longitude is refused.
    struct Case {
        std::string query;
        int status;
    } cases[] = {
        {"level=channel&format=text&cha=BHZ", 204},
        {"level=channel&format=text&cha=BHZ&nodata=404", 404},
        {"format=text&net=YY", 204},
        {"format=text&minlatitude=50", 204},
        {"format=text&latitude=46&longitude=-71&maxradius=1", 200},
        {"format=text&latitude=0&longitude=0&maxradius=10", 204},
        // A box across the date line: from 170 east to 70 west.
        {"format=text&minlongitude=170&maxlongitude=-70", 200},
        {"format=text&minlon=170&maxlon=-72", 204},
        {"level=channel&format=text&minlon=-72&maxlon=-71", 200},
        {"format=text&minlatitude=40&maxlatitude=50&minlongitude=100&maxlongitude=-71.3", 204},
        {"format=text&startbefore=2026-03-01", 204},
        {"format=text&startafter=2026-03-01", 200},
        {"format=text&endbefore=2030-01-01", 204},
        {"format=text&end=2026-03-01T23:00:00", 204},
        {"level=stations", 400},
        {"format=json", 400},
        {"minlatitude=91", 400},
        {"latitude=10", 400},
        {"includerestricted=yes", 400},
        {"color=red", 400},
        {"level=response&format=text", 400},
        {"level=channel&level=station", 400},
        {"minlat=40&minlatitude=41", 400},
        {"net=", 400},
        {"sta=ORVX,", 400},
        {"loc=&format=text", 200},  // the empty location code
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.get("/fdsnws/station/1/query?" + c.query).status, c.status) << c.query;
}

TEST(HttpStation, StationXmlValidatesAgainstTheFdsnSchemaAtEveryLevel) {
    StationMetadata meta;
    meta.latitude = -33.5;
    meta.longitude = 151;
    meta.elevation = 40;
    // The angle brackets and ampersand must be escaped in the XML, or the document would not even
    // parse.
    meta.siteName = "Cellar <north> & co";
    meta.sensitivity = 6.2e8;
    Fixture f(meta);
    for (const std::string level : {"network", "station", "channel", "response"}) {
        HttpReply reply =
            f.get("/fdsnws/station/1/query?level=" + level + "&includeavailability=true");
        ASSERT_EQ(reply.status, 200) << level;
        EXPECT_EQ(reply.headers["content-type"], "application/xml");
        EXPECT_EQ(schemaErrors(reply.body), "") << level << "\n" << reply.body;
    }
    // The response holds the sensitivity and one stage of that gain, in SI units, so that tools
    // that walk the stages find the same figure.
    HttpReply response = f.get("/fdsnws/station/1/query?level=response&cha=EHZ");
    boost::property_tree::ptree doc;
    std::istringstream in(response.body);
    boost::property_tree::read_xml(in, doc);
    // get_child throws when the path is missing, which fails the test. The query names one channel
    // because a path follows the first child of each name. The reference points into doc, so doc
    // must outlive it.
    const auto& r = doc.get_child("FDSNStationXML.Network.Station.Channel.Response");
    EXPECT_EQ(r.get<double>("InstrumentSensitivity.Value"), 6.2e8);
    EXPECT_EQ(r.get<std::string>("InstrumentSensitivity.InputUnits.Name"), "m/s");
    EXPECT_EQ(r.get<std::string>("InstrumentSensitivity.OutputUnits.Name"), "count");
    EXPECT_EQ(r.count("Stage"), 1u);
    // Boost's XML reader keeps an element's attributes under a child named <xmlattr>.
    EXPECT_EQ(r.get<int>("Stage.<xmlattr>.number"), 1);
    EXPECT_EQ(r.get<double>("Stage.StageGain.Value"), 6.2e8);
    EXPECT_EQ(r.get<double>("Stage.StageGain.Frequency"), 1);
    EXPECT_EQ(r.get<std::string>("Stage.PolesZeros.InputUnits.Name"), "m/s");
    EXPECT_EQ(r.get<std::string>("Stage.PolesZeros.OutputUnits.Name"), "count");
    // The stage is a poles and zeros stage without poles.
    EXPECT_EQ(r.get_child("Stage.PolesZeros").count("Pole"), 0u);
    // The matched columns are scale, frequency, units and sample rate, filled now that a
    // sensitivity is set.
    EXPECT_NE(f.get("/fdsnws/station/1/query?level=channel&format=text&cha=EHZ")
                  .body.find("|6.2e+08|1|m/s|100|"),
              std::string::npos);
    // The sensitivity value and its units also have to appear at channel level, not just in the
    // full response.
    HttpReply channel = f.get("/fdsnws/station/1/query?level=channel&cha=EHZ");
    EXPECT_NE(channel.body.find("<SampleRate>100</SampleRate>"), std::string::npos);
    EXPECT_NE(channel.body.find("<Value>6.2e+08</Value>"), std::string::npos);
    EXPECT_NE(channel.body.find("<Name>m/s</Name>"), std::string::npos);
    EXPECT_NE(channel.body.find("<Name>count</Name>"), std::string::npos);
    EXPECT_NE(channel.body.find("Cellar &lt;north&gt; &amp; co"), std::string::npos);
    // Without a sensitivity there is no response, and the document still validates.
    Fixture plain;
    HttpReply noResponse = plain.get("/fdsnws/station/1/query?level=response");
    EXPECT_EQ(noResponse.body.find("<Response>"), std::string::npos);
    EXPECT_EQ(schemaErrors(noResponse.body), "");
    // A broken document is caught: the check itself can fail.
    EXPECT_NE(schemaErrors("<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" "
                           "schemaVersion=\"1.2\"><Source>x</Source></FDSNStationXML>"),
              "");
}

// Unlike dataselect, these requests may leave out start and end. Latest is the time of the last
// sample, not one period after it, so 6000 samples from 23:30:00 end at 23:30:59.99. The silence
// to 23:32:00 is then 60.01 s, which a mergegaps of 61 covers.
TEST(HttpAvailability, ExtentAndQueryGiveTheSpansOfTheData) {
    Fixture f;
    EXPECT_EQ(f.get("/fdsnws/availability/1/query?cha=EHN").body,
              "#Network Station Location Channel Quality SampleRate Earliest Latest\n"
              "XX ORVX -- EHN D 100.0 2026-03-01T23:30:00.000000Z 2026-03-01T23:30:59.990000Z\n"
              "XX ORVX -- EHN D 100.0 2026-03-01T23:32:00.000000Z 2026-03-01T23:32:59.990000Z\n");
    // Across midnight, the archive's files and the ring make one span.
    HttpReply extent = f.get("/fdsnws/availability/1/extent?cha=EHZ");
    EXPECT_NE(extent.body.find("XX ORVX -- EHZ D 100.0 2026-03-01T23:30:00.000000Z "
                               "2026-03-02T00:39:59.990000Z "),
              std::string::npos)
        << extent.body;
    // The extent row is checked in two pieces, on either side of a column whose value the test
    // does not fix. The 1 is the number of spans.
    EXPECT_NE(extent.body.find(" 1 OPEN\n"), std::string::npos) << extent.body;
    // A gap of a minute is joined by mergegaps, and the window trims the span.
    EXPECT_EQ(
        f.get("/fdsnws/availability/1/query?cha=EHN&mergegaps=61&end=2026-03-01T23:32:30").body,
        "#Network Station Location Channel Quality SampleRate Earliest Latest\n"
        "XX ORVX -- EHN D 100.0 2026-03-01T23:30:00.000000Z 2026-03-01T23:32:30.000000Z\n");
    // The expected text stops after the second span's start, which is enough to show two separate
    // spans as nested arrays.
    HttpReply json = f.get("/fdsnws/availability/1/query?cha=EHN&format=json");
    EXPECT_NE(json.body.find("\"timespans\":[[\"2026-03-01T23:30:00.000000Z\",\"2026-03-01T23:30:"
                             "59.990000Z\"],[\"2026-03-01T23:32:00.000000Z\""),
              std::string::npos)
        << json.body;
    EXPECT_EQ(f.get("/fdsnws/availability/1/query?sta=NONE").status, 204);
    // mergegaps is accepted by query but refused by extent.
    EXPECT_EQ(f.get("/fdsnws/availability/1/extent?mergegaps=1").status, 400);
    // January 1st to March 2nd is 60 days, more than this service answers in one request.
    EXPECT_EQ(f.get("/fdsnws/availability/1/query?start=2026-01-01&end=2026-03-02").status, 413);
}

}  // namespace
}  // namespace orvex::station::test
