// A client catching up on a large ring over TCP: every record from the oldest on, in order,
// each the very bytes the ring holds, then the live records after them.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "station/seedlink/seedlink_server.h"
#include "station_records.h"
#include "test_sockets.h"

namespace orvex::station {
namespace {

using test::Frame3;
using test::TestClient;

// 2026-01-01T00:00:00Z.
constexpr int64_t kT0 = 1767225600LL * 1000000;

// Half a day of one-second records on one stream (the size of a day's ring at 480 words a
// second is 172,800; half of it is enough to show a walk per record, and keeps the sanitizer
// build's run short), and a few on two more streams of another station so that the catching-up
// client has records to pass over.
constexpr int kRecords = 172800;

struct BigRing {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(io);
    RecordRing ring;
    StationStatus status;
    std::shared_ptr<SeedLinkServer> server;
    std::thread thread;
    std::vector<RecordPtr> ours;  // the records of XX_ORVX, by sequence number

    BigRing() {
        ring.keepMicros = 3 * 86400LL * 1000000;
        test::declareStation(ring);
        test::declareStation(ring, "YY", "OTHR");
        // One record made by libmseed, then its start time moved on per copy (the header's
        // time fields) would hide a record sent twice; each record is packed on its own instead.
        for (int i = 0; i < kRecords; ++i) {
            ours.push_back(appendRecord(
                ring,
                test::makeRecord("XX", "ORVX", "", "EHZ", kT0 + i * 1000000LL, 100.0, i * 7, 100)));
            if (i % 10 == 0)
                appendRecord(ring, test::makeRecord("YY", "OTHR", "", "EHN", kT0 + i * 1000000LL,
                                                    100.0, -i, 100));
        }
        SeedLinkOptions options;
        options.listen.port = 0;
        std::string error;
        server = startSeedLinkServer(io, ring, status, options, error);
        EXPECT_TRUE(server) << error;
        thread = std::thread([this] { io.run(); });
    }
    ~BigRing() {
        if (server) stopSeedLinkServer(*server);
        guard.reset();
        io.stop();
        thread.join();
    }
};

TEST(SeedLinkCatchUp, WholeRingFromTheOldestRecordThenLive) {
    BigRing st;
    ASSERT_EQ(st.ours.front()->sequence, 0u);
    TestClient c(seedLinkPort(*st.server));
    ASSERT_TRUE(c.connected());
    for (const char* line : {"STATION ORVX XX", "DATA 000000", "END"}) c.command(line);
    ASSERT_EQ(c.line(), "OK");
    ASSERT_EQ(c.line(), "OK");
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        auto f = test::readFrame3(c);
        ASSERT_TRUE(f) << "record " << i << " did not come";
        ASSERT_EQ(f->kind, Frame3::Data);
        ASSERT_EQ(f->seq, static_cast<uint64_t>(i) & 0xffffff);
        const std::vector<uint8_t>& bytes = st.ours[static_cast<size_t>(i)]->bytes;
        ASSERT_EQ(f->record, std::string(bytes.begin(), bytes.end())) << "record " << i;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("caught up on %d records in %.3f s\n", kRecords, seconds);
    // Then a new record of the station, and none of the other's.
    appendRecord(st.ring, test::makeRecord("YY", "OTHR", "", "EHN", kT0 + kRecords * 1000000LL,
                                           100.0, 1, 100));
    const RecordPtr live = appendRecord(
        st.ring,
        test::makeRecord("XX", "ORVX", "", "EHZ", kT0 + kRecords * 1000000LL, 100.0, 5, 100));
    auto f = test::readFrame3(c);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->seq, live->sequence & 0xffffff);
    EXPECT_EQ(f->record, std::string(live->bytes.begin(), live->bytes.end()));
}

}  // namespace
}  // namespace orvex::station
