// The SeedLink server on the station's own server thread, fed by the station's worker through
// the live sink: what a client receives is exactly the words the live trace handed over.
#include <gtest/gtest.h>

#include "live_feed.h"
#include "station/seedlink/seedlink_server.h"
#include "station/station.h"
#include "station_records.h"
#include "test_sockets.h"

namespace orvex::station {
namespace {

TEST(SeedLinkStation, AClientReceivesEveryWordTheLiveTraceHandsOver) {
    StationOptions options;
    options.log = [](const std::string& line) { ADD_FAILURE() << "station logged: " << line; };
    options.timeLog = [](const std::string&) {};
    std::string error;
    auto station = startStation(options, error);
    ASSERT_TRUE(station) << error;
    SeedLinkOptions server;
    server.listen.port = 0;
    auto seedlink =
        startSeedLinkServer(serverContext(*station), station->ring, station->status, server, error);
    ASSERT_TRUE(seedlink) << error;

    // One client per protocol, both asking before any data exists, from the first record on (a
    // DATA without a number starts at whatever is newest when the server reaches END).
    test::TestClient v3(seedLinkPort(*seedlink)), v4(seedLinkPort(*seedlink));
    v3.command("STATION ORVX XX");
    v3.command("SELECT EHZ");
    v3.command("DATA 000000");
    v3.command("END");
    v4.command("SLPROTO 4.0");
    v4.command("STATION XX_ORVX");
    v4.command("DATA 0");
    v4.command("END");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v3.line(), "OK");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v4.line(), "OK");

    LiveSink sink = stationSink(*station);
    test::LiveFeed feed;
    feed.t0Micros = hostMicrosNow() - 20'000'000;
    feed.value = [](uint64_t k) {
        return static_cast<int16_t>(static_cast<int>(k) * 7 % 4001 - 2000);
    };
    const std::vector<int16_t> sent = feed.feed(sink, 20);
    drainStation(*station);

    auto collect = [&](auto readOne) {
        std::vector<int16_t> got;
        uint64_t lastSeq = 0;
        bool first = true;
        while (got.size() < sent.size()) {
            auto [seq, record] = readOne();
            if (record.empty()) break;
            if (!first) {
                EXPECT_GT(seq, lastSeq);
            }
            first = false;
            lastSeq = seq;
            auto p = test::parseRecord(record);
            if (!p) {
                ADD_FAILURE() << "a record does not parse";
                break;
            }
            EXPECT_EQ(p->channel, "EHZ");
            got.insert(got.end(), p->samples.begin(), p->samples.end());
        }
        return got;
    };
    const auto got3 = collect([&] {
        auto f = test::readFrame3(v3);
        return f ? std::pair{uint64_t{f->seq}, f->record} : std::pair{uint64_t{0}, std::string()};
    });
    const auto got4 = collect([&] {
        auto f = test::readFrame4(v4);
        return f ? std::pair{f->seq, f->payload} : std::pair{uint64_t{0}, std::string()};
    });
    EXPECT_EQ(got3, sent);
    EXPECT_EQ(got4, sent);
    stopSeedLinkServer(*seedlink);
    stopStation(*station);
}

}  // namespace
}  // namespace orvex::station
