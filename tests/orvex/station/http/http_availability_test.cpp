// The availability service's parameters through real sockets, over a small archive made to show
// each of them: a stream with a location code beside one without, records whose measured rates
// differ by a few millionths, a change of sample rate and data sent twice (an overlap).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "station/archive/sds_layout.h"
#include "station/common/utc_time.h"
#include "station/mseed/record_header.h"
#include "temp_dir.h"

namespace orvex::station::test {
namespace {

const int64_t kT0 = micros("2026-03-01T00:00:00");

// Sets a day file's modification time, which availability gives as the data's latest update.
void setModified(const std::string& root, const std::string& location, const std::string& channel,
                 const std::string& when) {
    const std::string path = sdsPath(root, {"XX", "ORVX", location, channel}, kT0);
    const int64_t t = micros(when);
    const timespec times[2] = {{t / 1'000'000, 0}, {t / 1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Fixture {
    testing_support::TempDir scratch{"orvex-availability"};
    std::string archive = scratch.path.string();
    std::unique_ptr<TestServer> server;
    std::string measuredEnd;  // the last sample of ..EHZ as its header gives it

    Fixture() {
        // 00.EHZ: one minute at 100 samples a second.
        writeArchive(archive, packRecords("XX", "ORVX", "00", "EHZ", 100, kT0, 0, 6000));
        // ..EHZ: 30 records of 100 samples each at the rate measured over it, a few millionths
        // either side of 100 (rates a float holds exactly), each starting where the one before
        // it ends: one run.
        const double rates[] = {100 + 1.0 / 4096, 100 - 1.0 / 4096, 100 + 1.0 / 2048};
        std::vector<Record> measured;
        double start = static_cast<double>(kT0);
        for (int k = 0; k < 30; ++k) {
            const double rate = rates[k % 3];
            measured.push_back(makeMeasuredRateRecord("XX", "ORVX", "", "EHZ", std::llround(start),
                                                      rate, k * 100, 100));
            start += 100 * 1e6 / rate;
        }
        writeArchive(archive, measured);
        RecordHeader last;
        EXPECT_TRUE(readRecordHeader(measured.back().bytes.data(), 512, last));
        measuredEnd = isoTime(last.endMicros);
        // ..EHN: a minute at 100, then a minute at 50 samples a second, without a gap.
        writeArchive(archive, packRecords("XX", "ORVX", "", "EHN", 100, kT0, 0, 6000));
        writeArchive(archive, packRecords("XX", "ORVX", "", "EHN", 50, kT0 + 60'000'000, 0, 3000));
        // ..EHE: a minute, and the same stream again from its 30th second for a minute.
        writeArchive(archive, packRecords("XX", "ORVX", "", "EHE", 100, kT0, 0, 6000));
        writeArchive(archive, packRecords("XX", "ORVX", "", "EHE", 100, kT0, 3000, 6000));
        setModified(archive, "00", "EHZ", "2026-03-05T00:00:00");
        setModified(archive, "", "EHZ", "2026-03-02T00:00:00");
        setModified(archive, "", "EHN", "2026-03-04T00:00:00");
        setModified(archive, "", "EHE", "2026-03-03T00:00:00");

        HttpConfig config;
        config.archiveRoot = archive;
        server = std::make_unique<TestServer>(config);
    }

    std::string get(const std::string& method, const std::string& query, int status = 200) {
        HttpReply reply =
            httpRequest(server->port, "GET", "/fdsnws/availability/1/" + method + "?" + query);
        EXPECT_EQ(reply.status, status) << query << "\n" << reply.body;
        return reply.body;
    }
};

const std::string kQueryHeader =
    "#Network Station Location Channel Quality SampleRate Earliest Latest\n";

TEST(HttpAvailability, DefaultOrderPutsTheEmptyLocationFirstAndMeasuredRatesMakeOneSpan) {
    Fixture f;
    EXPECT_EQ(f.get("query", "cha=EHZ"),
              kQueryHeader + "XX ORVX -- EHZ D 100.0 2026-03-01T00:00:00.000000Z " + f.measuredEnd +
                  "\n"
                  "XX ORVX 00 EHZ D 100.0 2026-03-01T00:00:00.000000Z "
                  "2026-03-01T00:00:59.990000Z\n");
    const std::string extent = f.get("extent", "cha=EHZ&loc=--");
    EXPECT_NE(extent.find(" 1 OPEN\n"), std::string::npos) << extent;
}

TEST(HttpAvailability, MergeJoinsRatesAndOverlapsAndLeavesTheirColumnsOut) {
    Fixture f;
    // A change of rate is two spans, and one without the rate; data sent twice two overlapping
    // spans, and one when overlaps merge.
    EXPECT_EQ(
        f.get("query", "cha=EHN"),
        kQueryHeader +
            "XX ORVX -- EHN D 100.0 2026-03-01T00:00:00.000000Z 2026-03-01T00:00:59.990000Z\n"
            "XX ORVX -- EHN D 50.0 2026-03-01T00:01:00.000000Z 2026-03-01T00:01:59.980000Z\n");
    EXPECT_EQ(f.get("query", "cha=EHN&merge=samplerate"),
              "#Network Station Location Channel Quality Earliest Latest\n"
              "XX ORVX -- EHN D 2026-03-01T00:00:00.000000Z 2026-03-01T00:01:59.980000Z\n");
    EXPECT_EQ(
        f.get("query", "cha=EHE"),
        kQueryHeader +
            "XX ORVX -- EHE D 100.0 2026-03-01T00:00:00.000000Z 2026-03-01T00:00:59.990000Z\n"
            "XX ORVX -- EHE D 100.0 2026-03-01T00:00:30.000000Z 2026-03-01T00:01:29.990000Z\n");
    EXPECT_EQ(f.get("query", "cha=EHE&merge=overlap,quality"),
              "#Network Station Location Channel SampleRate Earliest Latest\n"
              "XX ORVX -- EHE 100.0 2026-03-01T00:00:00.000000Z 2026-03-01T00:01:29.990000Z\n");
    // Extent has a row per rate unless the rates merge.
    EXPECT_EQ(f.get("extent", "cha=EHN&merge=samplerate"),
              "#Network Station Location Channel Quality Earliest Latest Updated TimeSpans "
              "Restriction\n"
              "XX ORVX -- EHN D 2026-03-01T00:00:00.000000Z 2026-03-01T00:01:59.980000Z "
              "2026-03-04T00:00:00.000000Z 1 OPEN\n");
}

TEST(HttpAvailability, FormatsGeoCsvRequestAndJson) {
    Fixture f;
    EXPECT_EQ(f.get("query", "cha=EHN&format=geocsv&show=latestupdate"),
              "#dataset: GeoCSV 2.0\n#delimiter: |\n"
              "#field_unit: unitless|unitless|unitless|unitless|unitless|hertz|ISO_8601|ISO_8601|"
              "ISO_8601\n"
              "#field_type: string|string|string|string|string|float|datetime|datetime|datetime\n"
              "Network|Station|Location|Channel|Quality|SampleRate|Earliest|Latest|Updated\n"
              "XX|ORVX||EHN|D|100.0|2026-03-01T00:00:00.000000Z|2026-03-01T00:00:59.990000Z|"
              "2026-03-04T00:00:00.000000Z\n"
              "XX|ORVX||EHN|D|50.0|2026-03-01T00:01:00.000000Z|2026-03-01T00:01:59.980000Z|"
              "2026-03-04T00:00:00.000000Z\n");
    // A request is a dataselect POST body: sent back, it gets exactly these records.
    const std::string lines = f.get("query", "loc=00&format=request");
    EXPECT_EQ(lines, "XX ORVX 00 EHZ 2026-03-01T00:00:00.000000Z 2026-03-01T00:00:59.990000Z\n");
    HttpReply data = httpRequest(f.server->port, "POST", "/fdsnws/dataselect/1/query", lines);
    EXPECT_EQ(data.status, 200);
    EXPECT_EQ(decodeMiniseed(data.body)["XX_ORVX_00_EHZ"].size(), 6000u);
    const std::string json =
        f.get("query", "cha=EHE&merge=samplerate&show=latestupdate&format=json");
    EXPECT_NE(json.find("{\"network\":\"XX\",\"station\":\"ORVX\",\"location\":\"\",\"channel\":"
                        "\"EHE\",\"quality\":\"D\",\"updated\":\"2026-03-03T00:00:00.000000Z\","
                        "\"timespans\":[[\"2026-03-01T00:00:00.000000Z\",\"2026-03-01T00:00:59."
                        "990000Z\"],[\"2026-03-01T00:00:30.000000Z\""),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("samplerate"), std::string::npos) << json;
}

TEST(HttpAvailability, OrdersByLatestUpdateAndSpanCount) {
    Fixture f;
    auto order = [&](const std::string& method, const std::string& orderby) {
        std::string streams;
        const std::string body = f.get(method, "format=request&orderby=" + orderby);
        for (size_t at = 0; at < body.size(); at = body.find('\n', at) + 1)
            streams += body.substr(at + 8, 6) + " ";  // "LO CHA" after "XX ORVX "
        return streams;
    };
    EXPECT_EQ(order("extent", "nslc_time_quality_samplerate"),
              "-- EHE -- EHN -- EHN -- EHZ 00 EHZ ");
    EXPECT_EQ(order("extent", "latestupdate"), "-- EHZ -- EHE -- EHN -- EHN 00 EHZ ");
    EXPECT_EQ(order("extent", "latestupdate_desc"), "00 EHZ -- EHN -- EHN -- EHE -- EHZ ");
    // EHE has two spans, the others one per row; ties in the default order.
    EXPECT_EQ(order("extent", "timespancount_desc"), "-- EHE -- EHN -- EHN -- EHZ 00 EHZ ");
    EXPECT_EQ(order("extent", "timespancount"), "-- EHN -- EHN -- EHZ 00 EHZ -- EHE ");
    EXPECT_EQ(order("query", "latestupdate_desc"), "00 EHZ -- EHN -- EHN -- EHE -- EHE -- EHZ ");
}

TEST(HttpAvailability, RefusesWhatEachMethodDoesNotTake) {
    Fixture f;
    for (const std::string query :
         {"format=xml", "merge=rate", "orderby=timespancount", "show=restriction",
          "includerestricted=maybe", "orderby=latestupdate&orderby=latestupdate"})
        f.get("query", query, 400);
    for (const std::string query : {"merge=overlap", "show=latestupdate", "mergegaps=1"})
        f.get("extent", query, 400);
    EXPECT_NE(f.get("query", "includerestricted=true&cha=EHZ&loc=00").find("00 EHZ"),
              std::string::npos);
}

}  // namespace
}  // namespace orvex::station::test
