// The SeedLink server through real sockets: a client in the test speaks 3.1 and 4.0, decodes
// the frames itself and parses the records with libmseed.
#include "station/seedlink/seedlink_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "station_records.h"
#include "test_sockets.h"

namespace orvex::station {
namespace {

using test::Frame3;
using test::Frame4;
using test::TestClient;

// 2026-01-01T00:00:00Z.
constexpr int64_t kT0 = 1767225600LL * 1000000;
// The order here is part of the numbering: addSeconds appends in it and expectRecord looks a
// channel up by seq % 3, so 15 and 18 are EHZ and 16 and 19 are EHN. Changing it changes the
// numbers that the tests with a SELECT wait for.
const char* const kChannels[] = {"EHZ", "EHN", "EHE"};

// The data in these tests: one-second records of 100 samples at 100 Hz, channels Z, N, E in
// turn, so second i of channel c has sequence number 3 i + c and samples c * 100000 + 100 i,
// + 1, ...
int32_t firstSample(uint64_t seq) {
    // Integer division splits the number into channel and second: 22 gives channel 1 and second 7,
    // so 100000 + 700 = 100700. From second 1000 on the channels' sample ranges overlap, so
    // samples alone do not tell the channel and expectRecord compares its name as well.
    return static_cast<int32_t>(seq % 3 * 100000 + seq / 3 * 100);
}

// A ring and its SeedLink server on an io_context thread of the test.
struct RingServer {
    // The order of the members matters. They are destroyed from the last to the first, so the
    // server goes before the status, ring and io_context it was started with.
    boost::asio::io_context io;
    // Keeps io.run() from returning while the server has nothing pending; the destructor gives it
    // up.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(io);
    // The test's own threads append here while the io thread serves clients from the same ring.
    RecordRing ring;
    StationStatus status;
    std::shared_ptr<SeedLinkServer> server;
    std::thread thread;
    // Seconds appended so far. It carries over between calls of addSeconds, so a second call goes
    // on where the first ended: after ten seconds the next record is number 30.
    int seconds = 0;

    // The default limit lies far above what these tests append (7,200 records in the 40-minute
    // ring), so records leave the ring just where a test passes a small limit.
    explicit RingServer(SeedLinkOptions options = {}, size_t maxRecords = 2'000'000) {
        ring.maxRecords = maxRecords;
        // Some tests connect while the ring has no record yet and still expect STATION ORVX XX to
        // be answered with OK.
        test::declareStation(ring);
        // Port 0 lets the system choose a free port, whatever the caller's options held; port()
        // tells which one it became. Tests can then run side by side without clashing.
        options.listen.port = 0;
        std::string error;
        server = startSeedLinkServer(io, ring, status, options, error);
        // An ASSERT cannot be used in a constructor, so a failed start is noted and construction
        // goes on; this is why the destructor tests the pointer.
        EXPECT_TRUE(server) << error;
        // Started last, so that no handler runs while the server is still being set up.
        thread = std::thread([this] { io.run(); });
    }
    // The server is stopped while its thread still runs. Resetting the guard alone would leave
    // run() waiting for pending operations, so stop() makes it return. The join must come before
    // the members go: destroying a std::thread that is still joinable ends the program.
    ~RingServer() {
        if (server) stopSeedLinkServer(*server);
        guard.reset();
        io.stop();
        thread.join();
    }
    uint16_t port() const { return seedLinkPort(*server); }

    // Seconds outside and channels inside give the numbering 3 i + c. Second 7 of channel 1
    // becomes number 22, starts at kT0 + 7 s and begins with sample 100700. The counter has no
    // lock, so one thread at a time may call this.
    void addSeconds(int n) {
        for (int i = 0; i < n; ++i, ++seconds)
            for (int c = 0; c < 3; ++c)
                appendRecord(ring, test::makeRecord("XX", "ORVX", "", kChannels[c],
                                                    kT0 + seconds * 1000000LL, 100.0,
                                                    c * 100000 + seconds * 100, 100));
    }
    int clients() const {
        // The server changes the count on the io thread, so it is read under the status's lock.
        std::lock_guard lock(status.mutex);
        return status.seedlinkClients;
    }
    // Waits (up to 5 s) for the server's count of clients to reach `n`.
    bool waitClients(int n) const {
        // The server counts a client in or out on its own thread, some time after the test has
        // seen the connection open or close. 500 rounds of 10 ms make the 5 s; the count is read
        // once more at the end, so a timeout returns false instead of failing here.
        for (int i = 0; i < 500 && clients() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return clients() == n;
    }
};

// A record as sent: the expected channel and samples for its sequence number.
void expectRecord(uint64_t seq, const std::string& bytes) {
    // An ASSERT in here leaves just this function. The test is marked as failed, but the caller's
    // loop goes on to the next record.
    auto p = test::parseRecord(bytes);
    ASSERT_TRUE(p) << "record " << seq << " does not parse";
    EXPECT_EQ(p->network, "XX");
    EXPECT_EQ(p->station, "ORVX");
    EXPECT_EQ(p->channel, kChannels[seq % 3]);
    // The division drops the channel: numbers 27, 28 and 29 all start at second 9.
    EXPECT_EQ(p->startMicros, kT0 + static_cast<int64_t>(seq / 3) * 1000000);
    // Must hold before the loop below indexes the samples. The loop uses ASSERT too, so a wrong
    // record reports its first bad sample and not a hundred.
    ASSERT_EQ(p->samples.size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p->samples[i], firstSample(seq) + i) << "seq " << seq;
}

// Sends the lines in one go without reading a reply. The caller must then read the replies in the
// order of the commands, and exactly as many as there are, or it takes text for frames.
void handshake(TestClient& c, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) c.command(l);
}

TEST(SeedLinkServer, Speaks31FramesAndResumesFromASequenceNumber) {
    RingServer st;
    st.addSeconds(10);  // sequence numbers 0 to 29
    TestClient c(st.port());
    ASSERT_TRUE(c.connected());
    c.command("HELLO");
    auto hello = c.line();
    ASSERT_TRUE(hello);
    // rfind with position 0 can match at the start only, so this tests for a prefix; the rest of
    // the line is free to vary.
    EXPECT_EQ(hello->rfind("SeedLink v4.0 (", 0), 0u) << *hello;
    EXPECT_NE(hello->find("SLPROTO:3.1"), std::string::npos);
    EXPECT_NE(hello->find("SLPROTO:4.0"), std::string::npos);
    EXPECT_EQ(c.line(), "ORVEX station");

    // Numbers are hexadecimal in 3.1: 00000F is 15, itself an EHZ record (15 % 3 is 0), so the
    // resume includes the number asked for.
    handshake(c, {"STATION ORVX XX", "SELECT EHZ", "DATA 00000F"});
    EXPECT_EQ(c.line(), "OK");
    EXPECT_EQ(c.line(), "OK");
    EXPECT_EQ(c.line(), "OK");
    // END has no OK of its own; the next bytes after it are data frames.
    c.command("END");
    std::vector<uint64_t> seqs;
    for (int i = 0; i < 5; ++i) {
        auto f = test::readFrame3(c);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->kind, Frame3::Data);
        expectRecord(f->seq, f->record);
        seqs.push_back(f->seq);
    }
    // The selection leaves every third number, so steps of 3 are no loss.
    EXPECT_EQ(seqs, (std::vector<uint64_t>{15, 18, 21, 24, 27}));
    // New records follow in real time.
    st.addSeconds(2);
    // Seconds 10 and 11 add the numbers 30 to 35, of which 30 and 33 are EHZ.
    for (uint64_t want : {30, 33}) {
        auto f = test::readFrame3(c);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->seq, want);
        expectRecord(f->seq, f->record);
    }
}

TEST(SeedLinkServer, Speaks40FramesAndAnswersInfoDuringTransfer) {
    RingServer st;
    st.addSeconds(10);
    TestClient c(st.port());
    // SLPROTO has to come first. The selector is matched against ids such as _E_H_N, and its
    // ending .2D against the format and subformat that the frames carry. Numbers are decimal in
    // 4.0: from 20 on, the first EHN record is 22.
    handshake(c, {"SLPROTO 4.0", "USERAGENT test/1.0", "STATION XX_ORVX", "SELECT *_H_N.2D",
                  "DATA 20", "END"});
    // Six commands but five replies, as END is answered by the data.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.line(), "OK");
    std::vector<uint64_t> seqs;
    for (int i = 0; i < 3; ++i) {
        auto f = test::readFrame4(c);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->format, '2');
        EXPECT_EQ(f->subformat, 'D');
        EXPECT_EQ(f->station, "XX_ORVX");
        expectRecord(f->seq, f->payload);
        seqs.push_back(f->seq);
    }
    EXPECT_EQ(seqs, (std::vector<uint64_t>{22, 25, 28}));
    // INFO is answered while data flows, as one JSON packet between the data packets.
    c.command("INFO ID");
    // Number 28 was the last EHN record in the ring, so nothing but the reply to INFO can come
    // next.
    auto info = test::readFrame4(c);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, 'J');
    EXPECT_EQ(info->subformat, 'I');
    boost::property_tree::ptree doc;
    std::istringstream in(info->payload);
    boost::property_tree::read_json(in, doc);
    EXPECT_EQ(doc.get<std::string>("organization"), "ORVEX station");
    st.addSeconds(1);
    auto next = test::readFrame4(c);
    ASSERT_TRUE(next);
    // Second 10 of channel 1: 3 * 10 + 1.
    EXPECT_EQ(next->seq, 31u);
    expectRecord(next->seq, next->payload);
}

// Time windows, dial-up transfers and sequence numbers older than the ring, in both protocols:
// which records arrive, in order, and whether the transfer ends with "END".
TEST(SeedLinkServer, TimeWindowsAndDialUpDeliverExactlyTheirRecords) {
    // One request and what must come back. oks is smaller than the number of commands, because the
    // command that starts the transfer gets no reply; a wrong count would make the loop below read
    // a reply as a frame.
    struct Case {
        const char* name;
        int protocol;
        std::vector<std::string> commands;  // after connecting
        int oks;                            // replies before the data
        std::vector<uint64_t> seqs;
        bool end;
        // Set in the last case alone. With 6, the ring keeps the numbers 24 to 29 of the 30
        // appended, so a request from 0 begins at 24 and its first EHN record is 25.
        size_t maxRecords = 2'000'000;
    };
    // A window from second 3 to second 5 takes the EHZ records starting at 3 and 4, numbers 9 and
    // 12; 6, which ends just at its start, and 15, which starts just at its end, stay out. Where a
    // number and a time are both given, the later start counts: 000000 with second 8 begins at 24.
    // Windows with an end and dial-up transfers finish with END, the others stay open for live
    // records.
    const std::vector<Case> cases = {
        {"3.1 TIME window",
         3,
         {"STATION ORVX XX", "SELECT EHZ", "TIME 2026,01,01,00,00,03 2026,01,01,00,00,05", "END"},
         3,
         {9, 12},
         true},
        {"3.1 resume by time",
         3,
         {"STATION ORVX XX", "SELECT EHZ", "DATA 000000 2026,01,01,00,00,08", "END"},
         3,
         {24, 27},
         false},
        {"3.1 FETCH", 3, {"STATION ORVX XX", "FETCH 00001B", "END"}, 2, {27, 28, 29}, true},
        // Without STATION, TIME is the action that starts the transfer: no reply to it.
        {"3.1 uni-station TIME", 3, {"SELECT EHE", "TIME 2026,01,01,00,00,09"}, 1, {29}, false},
        {"4.0 time window",
         4,
         {"SLPROTO 4.0", "STATION XX_ORVX", "SELECT *_Z",
          "DATA ALL 2026-01-01T00:00:03Z 2026-01-01T00:00:05.000Z", "END"},
         4,
         {9, 12},
         true},
        {"4.0 ENDFETCH",
         4,
         {"SLPROTO 4.0", "STATION XX_ORVX", "DATA 26", "ENDFETCH"},
         3,
         {26, 27, 28, 29},
         true},
        {"4.0 sequence older than the ring",
         4,
         {"SLPROTO 4.0", "STATION XX_ORVX", "SELECT *_N", "DATA 0", "END"},
         4,
         {25, 28},
         false,
         6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A server for each case, since the size of the ring is part of the case.
        RingServer st({}, k.maxRecords);
        st.addSeconds(10);
        TestClient c(st.port());
        handshake(c, k.commands);
        for (int i = 0; i < k.oks; ++i) EXPECT_EQ(c.line(), "OK");
        std::vector<uint64_t> seqs;
        bool end = false;
        // A transfer that stays open shows that it has no more to send only by silence, so each
        // such case waits this long once. A shorter time risks taking a slow server for a finished
        // one.
        c.timeoutMs = 500;
        for (;;) {
            uint64_t seq;
            std::string record;
            if (k.protocol == 3) {
                auto f = test::readFrame3(c);
                if (!f) break;
                end = f->kind == Frame3::End;
                seq = f->seq;
                record = f->record;
            } else {
                auto f = test::readFrame4(c);
                if (!f) break;
                end = f->end;
                seq = f->seq;
                record = f->payload;
            }
            // The END frame carries no record, so it must not reach expectRecord or the list.
            if (end) break;
            expectRecord(seq, record);
            seqs.push_back(seq);
            // One record too many is enough to make the comparison fail, and the list then shows
            // which it was.
            if (seqs.size() > k.seqs.size()) break;
        }
        EXPECT_EQ(seqs, k.seqs);
        EXPECT_EQ(end, k.end);
    }
}

// A start time near the end of a long ring: 40 minutes held, the request a few seconds back.
// The records before the start are many more than one pump looks at, and none of them is sent.
TEST(SeedLinkServer, StartTimesFindTheirRecordsInALongRing) {
    // The times are minutes and seconds into the ring: 00:39:55 is second 2395, and 2395 * 3 =
    // 7185 is its EHZ record. In the case with both, 001C1D is 7197, later than the 7170 that
    // 00:39:50 would give, so the transfer starts at 7197.
    struct Case {
        const char* name;
        int protocol;
        std::vector<std::string> commands;
        int oks;
        std::vector<uint64_t> seqs;
        bool end;
    };
    // Seconds 0 to 2399; second s of EHZ has sequence number 3 s.
    const std::vector<Case> cases = {
        {"3.1 TIME 5 s back",
         3,
         {"STATION ORVX XX", "SELECT EHZ", "TIME 2026,01,01,00,39,55", "END"},
         3,
         {7185, 7188, 7191, 7194, 7197},
         false},
        {"3.1 DATA with an old sequence number and a time",
         3,
         {"STATION ORVX XX", "SELECT EHZ", "DATA 000000 2026,01,01,00,39,57", "END"},
         3,
         {7191, 7194, 7197},
         false},
        {"3.1 DATA with a sequence number newer than the time",
         3,
         {"STATION ORVX XX", "SELECT EHZ", "DATA 001C1D 2026,01,01,00,39,50", "END"},
         3,
         {7197},
         false},
        {"3.1 uni-station TIME window",
         3,
         {"SELECT EHN", "TIME 2026,01,01,00,39,50 2026,01,01,00,39,52"},
         1,
         {7171, 7174},
         true},
        {"4.0 DATA ALL with start and end",
         4,
         {"SLPROTO 4.0", "STATION XX_ORVX", "SELECT *_Z",
          "DATA ALL 2026-01-01T00:39:50Z 2026-01-01T00:39:52Z", "END"},
         4,
         {7170, 7173},
         true},
        {"4.0 DATA with a sequence number and a start",
         4,
         {"SLPROTO 4.0", "STATION XX_ORVX", "SELECT *_E", "DATA 10 2026-01-01T00:39:58Z", "END"},
         4,
         {7196, 7199},
         false},
    };
    // One server for all cases: they only read the ring, and 7,200 records are costly to pack anew
    // for each.
    RingServer st;
    st.addSeconds(2400);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestClient c(st.port());
        handshake(c, k.commands);
        for (int i = 0; i < k.oks; ++i) EXPECT_EQ(c.line(), "OK");
        std::vector<uint64_t> seqs;
        bool end = false;
        c.timeoutMs = 1000;
        // Allows one record more than expected, so that a surplus shows up in the comparison and
        // still ends the loop.
        while (!end && seqs.size() <= k.seqs.size()) {
            // Stays empty when no frame came in time, whichever protocol was read; the loop then
            // ends with end still false.
            std::optional<std::pair<uint64_t, std::string>> got;
            if (k.protocol == 3) {
                if (auto f = test::readFrame3(c)) {
                    end = f->kind == Frame3::End;
                    got.emplace(f->seq, f->record);
                }
            } else if (auto f = test::readFrame4(c)) {
                end = f->end;
                got.emplace(f->seq, f->payload);
            }
            if (!got) break;
            if (end) break;
            expectRecord(got->first, got->second);
            seqs.push_back(got->first);
        }
        EXPECT_EQ(seqs, k.seqs);
        EXPECT_EQ(end, k.end);
    }
}

TEST(SeedLinkServer, InfoRepliesParseAsXmlAndJson) {
    RingServer st;
    st.addSeconds(10);
    {
        // 3.1: XML in miniSEED log records, the last behind "SLINFO  ".
        TestClient c(st.port());
        c.command("INFO STREAMS");
        std::string xml;
        // No transfer was started on this connection, so a data frame here is an error. The loop
        // runs until the frame marked as the last.
        for (;;) {
            auto f = test::readFrame3(c);
            ASSERT_TRUE(f);
            ASSERT_NE(f->kind, Frame3::Data);
            auto p = test::parseRecord(f->record);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->channel, "INF");
            // A log record may hold just a piece of the document, cut at any place, so the pieces
            // are joined before parsing. The last frame carries text too and is added before the
            // loop ends.
            xml += p->text;
            if (f->kind == Frame3::InfoLast) break;
        }
        boost::property_tree::ptree doc;
        std::istringstream in(xml);
        boost::property_tree::read_xml(in, doc);
        const auto& root = doc.get_child("seedlink");
        EXPECT_EQ(root.get<std::string>("<xmlattr>.organization"), "ORVEX station");
        const auto& station = root.get_child("station");
        EXPECT_EQ(station.get<std::string>("<xmlattr>.name"), "ORVX");
        EXPECT_EQ(station.get<std::string>("<xmlattr>.network"), "XX");
        EXPECT_EQ(station.get<std::string>("<xmlattr>.begin_seq"), "000000");
        // One past the newest record: 30 for the numbers 0 to 29. The 4.0 reply below counts the
        // same way.
        EXPECT_EQ(station.get<std::string>("<xmlattr>.end_seq"), "00001E");
        std::vector<std::string> streams;
        for (const auto& [tag, s] : station) {
            // The property tree keeps the element's attributes as a child named <xmlattr>, which
            // this loop meets beside the streams.
            if (tag != "stream") continue;
            streams.push_back(s.get<std::string>("<xmlattr>.seedname"));
            EXPECT_EQ(s.get<std::string>("<xmlattr>.location"), "");
            EXPECT_EQ(s.get<std::string>("<xmlattr>.begin_time"), "2026/01/01 00:00:00.0000");
            // The last record starts at second 9 and lasts 100 samples at 100 Hz, so its end is
            // second 10.
            EXPECT_EQ(s.get<std::string>("<xmlattr>.end_time"), "2026/01/01 00:00:10.0000");
        }
        // The list is in the order of the names, not in the Z, N, E order of appending.
        EXPECT_EQ(streams, (std::vector<std::string>{"EHE", "EHN", "EHZ"}));
    }
    {
        // 4.0: JSON, filtered by the station and stream patterns.
        TestClient c(st.port());
        // Three INFO requests are sent at once and their packets come back in the same order. INFO
        // GAPS is there to be refused.
        handshake(c, {"SLPROTO 4.0", "INFO STREAMS XX_* *_Z", "INFO CAPABILITIES", "INFO GAPS"});
        EXPECT_EQ(c.line(), "OK");
        auto f = test::readFrame4(c);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->format, 'J');
        EXPECT_EQ(f->subformat, 'I');
        boost::property_tree::ptree doc;
        std::istringstream in(f->payload);
        boost::property_tree::read_json(in, doc);
        const auto& stations = doc.get_child("station");
        ASSERT_EQ(stations.size(), 1u);
        // The property tree stores the elements of a JSON array under empty keys, so they are
        // reached by position.
        const auto& s = stations.front().second;
        EXPECT_EQ(s.get<std::string>("id"), "XX_ORVX");
        EXPECT_EQ(s.get<uint64_t>("start_seq"), 0u);
        EXPECT_EQ(s.get<uint64_t>("end_seq"), 30u);
        const auto& streams = s.get_child("stream");
        ASSERT_EQ(streams.size(), 1u);
        // The location is empty, hence the leading underscore.
        EXPECT_EQ(streams.front().second.get<std::string>("id"), "_E_H_Z");
        EXPECT_EQ(streams.front().second.get<std::string>("start_time"),
                  "2026-01-01T00:00:00.000000Z");
        EXPECT_EQ(streams.front().second.get<std::string>("end_time"),
                  "2026-01-01T00:00:10.000000Z");

        auto caps = test::readFrame4(c);
        ASSERT_TRUE(caps);
        std::istringstream capsIn(caps->payload);
        // read_json replaces what doc held, so the references into the first reply must not be
        // used after this.
        boost::property_tree::read_json(capsIn, doc);
        std::vector<std::string> names;
        for (const auto& [k, v] : doc.get_child("capability")) names.push_back(v.data());
        EXPECT_EQ(names, (std::vector<std::string>{"SLPROTO:3.1", "SLPROTO:4.0", "TIME"}));

        auto bad = test::readFrame4(c);
        ASSERT_TRUE(bad);
        // A refused INFO still comes as a JSON packet; its subformat is E in place of I.
        EXPECT_EQ(bad->subformat, 'E');
        std::istringstream badIn(bad->payload);
        boost::property_tree::read_json(badIn, doc);
        EXPECT_EQ(doc.get<std::string>("error.code"), "ARGUMENTS");
    }
}

// The port a test client's socket has on its side.
uint16_t localPort(const TestClient& c) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&addr), &length);
    // The socket address holds the port in network byte order.
    return ntohs(addr.sin_port);
}

// A 3.1 INFO reply's XML, from its log records.
boost::property_tree::ptree info31(TestClient& c, const std::string& level) {
    c.command("INFO " + level);
    std::string xml;
    // A function that returns a value cannot use ASSERT. If a frame is missing or does not parse,
    // its text is left out, and read_xml or get_child throws on what remains, which fails the
    // test.
    for (;;) {
        auto f = test::readFrame3(c);
        if (!f || f->kind == Frame3::Data) break;
        xml += test::parseRecord(f->record).value_or(test::ParsedRecord{}).text;
        if (f->kind == Frame3::InfoLast) break;
    }
    boost::property_tree::ptree doc;
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, doc);
    return doc.get_child("seedlink");
}

// INFO tells the station's site, the software line HELLO gives, and the clients connected: over
// 3.1 under the station each follows, over 4.0 as a list with their count; addresses and ports
// to a client of this host.
TEST(SeedLinkServer, InfoTellsTheSiteTheSoftwareAndTheClients) {
    SeedLinkOptions options;
    options.session.stationDescription = "Cellar north";
    RingServer st(options);
    st.addSeconds(10);

    TestClient data(st.port());  // 3.1, receiving EHZ
    // Ten seconds hold ten EHZ records. They are all read before anyone asks for the connections,
    // so that the counts checked below have settled.
    handshake(data, {"STATION ORVX XX", "SELECT EHZ", "DATA 000000", "END"});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data.line(), "OK");
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(test::readFrame3(data));
    TestClient idle(st.port());  // 4.0, still in its handshake
    handshake(idle, {"SLPROTO 4.0", "USERAGENT probe/2.0"});
    // Reading both replies makes sure the server has taken in USERAGENT before another client asks
    // about this one.
    EXPECT_EQ(idle.line(), "OK");
    EXPECT_EQ(idle.line(), "OK");

    TestClient asker(st.port());
    // The first line is kept and compared with the software that the 3.1 and the 4.0 INFO replies
    // name.
    asker.command("HELLO");
    const auto hello = asker.line();
    ASSERT_TRUE(hello);
    EXPECT_EQ(asker.line(), "ORVEX station");
    EXPECT_EQ(info31(asker, "ID").get<std::string>("<xmlattr>.software"), *hello);
    EXPECT_EQ(info31(asker, "STATIONS").get<std::string>("station.<xmlattr>.description"),
              "Cellar north");
    asker.command("CAT");
    EXPECT_EQ(asker.line(), "XX ORVX  Cellar north");
    EXPECT_EQ(asker.line(), "END");

    const auto clients = info31(asker, "CONNECTIONS");
    std::map<uint16_t, boost::property_tree::ptree> byPort;
    for (const auto& [tag, station] : clients) {
        if (tag != "station") continue;
        const auto& c = station.get_child("connection");
        EXPECT_EQ(c.get<std::string>("<xmlattr>.host"), "127.0.0.1");
        // The whole station element is kept, as the checks below need its own attributes and those
        // of the connection inside it.
        byPort[c.get<uint16_t>("<xmlattr>.port")] = station;
    }
    // The two clients above and the asker itself. The map is keyed by port, so a client listed
    // twice would not raise the count.
    ASSERT_EQ(byPort.size(), 3u);
    const auto& follower = byPort.at(localPort(data));
    EXPECT_EQ(follower.get<std::string>("<xmlattr>.network"), "XX");
    EXPECT_EQ(follower.get<std::string>("<xmlattr>.name"), "ORVX");
    EXPECT_EQ(follower.get<std::string>("<xmlattr>.description"), "SeedLink 3.1 over TCP");
    EXPECT_EQ(follower.get<int>("connection.<xmlattr>.txcount"), 10);
    // A 3.1 data frame is an 8-byte header and a 512-byte record.
    EXPECT_EQ(follower.get<int>("connection.<xmlattr>.totBytes"), 10 * 520);
    // This is 30, although the last record sent was 27: the client's position has also moved past
    // 28 and 29, which its selection leaves out.
    EXPECT_EQ(follower.get<std::string>("connection.<xmlattr>.current_seq"), "00001E");
    // A client that has not chosen a station is listed under a placeholder name.
    EXPECT_EQ(byPort.at(localPort(idle)).get<std::string>("<xmlattr>.name"), "CLIENT");
    EXPECT_EQ(byPort.at(localPort(idle)).get<std::string>("<xmlattr>.description"),
              "SeedLink 4.0 over TCP");

    TestClient asker4(st.port());
    // The second SLPROTO is refused with a text line, which comes after the two INFO packets; the
    // replies have to be read in that order.
    handshake(asker4, {"SLPROTO 4.0", "INFO CONNECTIONS", "INFO STATIONS", "SLPROTO 4.0"});
    EXPECT_EQ(asker4.line(), "OK");
    auto f = test::readFrame4(asker4);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->subformat, 'I');
    boost::property_tree::ptree doc;
    std::istringstream in(f->payload);
    boost::property_tree::read_json(in, doc);
    // The three clients from before and the one asking.
    EXPECT_EQ(doc.get<int>("connections.client_count"), 4);
    std::map<uint16_t, boost::property_tree::ptree> json;
    for (const auto& [k, c] : doc.get_child("connections.client")) {
        EXPECT_EQ(c.get<std::string>("ip_address"), "127.0.0.1");
        json[c.get<uint16_t>("client_port")] = c;
    }
    const auto& idleJson = json.at(localPort(idle));
    EXPECT_EQ(idleJson.get<std::string>("protocol_version"), "4.0");
    EXPECT_EQ(idleJson.get<std::string>("state"), "handshake");
    EXPECT_EQ(idleJson.get<std::string>("client_id"), "probe/2.0");
    EXPECT_EQ(idleJson.get<std::string>("type"), "SeedLink over TCP");
    EXPECT_EQ(idleJson.get<uint16_t>("server_port"), st.port());
    const auto& dataJson = json.at(localPort(data));
    EXPECT_EQ(dataJson.get<std::string>("protocol_version"), "3.1");
    EXPECT_EQ(dataJson.get<std::string>("state"), "transfer");
    EXPECT_EQ(dataJson.get<int>("transmit_packets"), 10);
    // The empty part between the dots is the key of an array element in the property tree, so this
    // path leads to the first station in the list.
    EXPECT_EQ(dataJson.get<std::string>("station..id"), "XX_ORVX");
    EXPECT_EQ(dataJson.get<uint64_t>("station..current_seq"), 30u);
    EXPECT_EQ(json.at(localPort(asker4)).get<std::string>("state"), "handshake");

    auto stations = test::readFrame4(asker4);
    ASSERT_TRUE(stations);
    std::istringstream stationsIn(stations->payload);
    boost::property_tree::read_json(stationsIn, doc);
    EXPECT_EQ(doc.get_child("station").front().second.get<std::string>("description"),
              "Cellar north");
    EXPECT_EQ(doc.get<std::string>("software"), *hello);
    // SLPROTO once more: a 4.0 client gets 4.0's ERROR. A version the server does not speak is
    // refused in 4.0's form too.
    EXPECT_EQ(asker4.line(), "ERROR UNEXPECTED SLPROTO must come first");
    // This client is refused its version but stays connected, and it is counted again further
    // down.
    TestClient future(st.port());
    future.command("SLPROTO 5.0");
    EXPECT_EQ(future.line(), "ERROR UNSUPPORTED unsupported protocol version 5.0");

    // A client that leaves leaves the list.
    const uint16_t dataPort = localPort(data);
    ::close(data.fd);
    // The socket was closed by hand. With -1 in its place the old number is not used again, which
    // the system may by then have given to another socket.
    data.fd = -1;
    // The server learns of the close on its own thread; asking for the list at once could still
    // show the client.
    ASSERT_TRUE(st.waitClients(4));
    handshake(asker4, {"INFO CONNECTIONS"});
    auto after = test::readFrame4(asker4);
    ASSERT_TRUE(after);
    std::istringstream afterIn(after->payload);
    boost::property_tree::ptree afterDoc;
    boost::property_tree::read_json(afterIn, afterDoc);
    EXPECT_EQ(afterDoc.get<int>("connections.client_count"), 4);  // idle, asker, asker4, future
    for (const auto& [k, c] : afterDoc.get_child("connections.client"))
        EXPECT_NE(c.get<uint16_t>("client_port"), dataPort);
}

// A dial-up transfer ends once what its accepted requests asked for has gone, whatever was
// refused on the way: a STATION with a bad code, the 17th STATION, an unknown station.
TEST(SeedLinkServer, DialUpEndsWhenAStationWasRefused) {
    // In the first and the last case the command after a refused STATION asks for an earlier
    // number: 000010 is 16, and DATA 10. If it were applied to the accepted station instead,
    // records before 27 or 26 would arrive and the comparison would fail.
    struct Case {
        const char* name;
        int protocol;
        std::vector<std::string> commands;  // before END (3.1) or ENDFETCH (4.0)
        std::vector<std::string> replies;
        std::vector<uint64_t> seqs;
    };
    // The real station and the 15 patterns below make the 16 that are accepted. Each pattern
    // matches ORVX, and each is followed by a FETCH without a number, which adds no record from
    // the ring; what arrives is still 27 to 29.
    std::vector<std::string> sixteen = {"STATION ORVX XX", "FETCH 00001B"};
    std::vector<std::string> sixteenReplies = {"OK", "OK"};
    for (const char* pattern : {"ORV?", "OR?X", "O?VX", "?RVX", "OR??", "O??X", "??VX", "?R?X",
                                "O*", "*X", "OR*", "*VX", "ORV*", "*RVX", "O*X"}) {
        sixteen.push_back(std::string("STATION ") + pattern + " XX");
        sixteen.push_back("FETCH");
        sixteenReplies.insert(sixteenReplies.end(), {"OK", "OK"});
    }
    // The code is a good one, accepted at the start, so the refusal is due to the count alone. The
    // FETCH after it gets an ERROR as well.
    sixteen.insert(sixteen.end(), {"STATION ORVX XX", "FETCH"});
    sixteenReplies.insert(sixteenReplies.end(), {"ERROR", "ERROR"});
    const std::vector<Case> cases = {
        {"3.1, a refused code",
         3,
         {"STATION ORVX XX", "FETCH 00001B", "STATION ABCDEFGHIJKL XX", "FETCH 000010"},
         {"OK", "OK", "ERROR", "ERROR"},
         {27, 28, 29}},
        {"3.1, the 17th STATION", 3, sixteen, sixteenReplies, {27, 28, 29}},
        {"4.0, an unknown station and a bad code",
         4,
         {"SLPROTO 4.0", "STATION XX_ORVX", "DATA 26", "STATION XX_NOPE", "DATA 10",
          "STATION XX_" + std::string(70, 'A')},
         {"OK", "OK", "OK", "ERROR ARGUMENTS no station matches XX_NOPE",
          "ERROR UNEXPECTED its STATION failed", "ERROR ARGUMENTS bad station pattern"},
         {26, 27, 28, 29}},
    };
    RingServer st;
    st.addSeconds(10);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestClient c(st.port());
        handshake(c, k.commands);
        for (const std::string& reply : k.replies) EXPECT_EQ(c.line(), reply);
        // Sent only after the replies were read, so that a wrong reply is reported as such and not
        // as a frame that failed to parse.
        c.command(k.protocol == 3 ? "END" : "ENDFETCH");
        std::vector<uint64_t> seqs;
        bool end = false;
        while (!end && seqs.size() <= k.seqs.size()) {
            std::optional<uint64_t> seq;
            if (k.protocol == 3) {
                if (auto f = test::readFrame3(c)) end = f->kind == Frame3::End, seq = f->seq;
            } else if (auto f = test::readFrame4(c)) {
                end = f->end, seq = f->seq;
            }
            if (!seq) break;
            // The number in the END frame belongs to no record.
            if (!end) seqs.push_back(*seq);
        }
        EXPECT_EQ(seqs, k.seqs);
        EXPECT_TRUE(end);
    }
}

// 98 clients that ask for a station the server does not have, then END, are told at STATION and
// closed at END; so are clients whose selectors take no stream; a dial-up of nothing gets its
// END. None keeps a slot, and a newcomer is served.
TEST(SeedLinkServer, ClientsThatCanReceiveNothingLeaveTheirSlots) {
    RingServer st;
    st.addSeconds(3);
    {
        std::vector<std::unique_ptr<TestClient>> nope;
        // All 98 connect and send before the first reply is read, so they can be at the server at
        // the same time.
        for (int i = 0; i < 98; ++i) {
            nope.push_back(std::make_unique<TestClient>(st.port()));
            ASSERT_TRUE(nope.back()->connected());
            handshake(*nope.back(), {"STATION NOPE XX", "END"});
        }
        for (auto& c : nope) {
            // The one ERROR answers STATION. END brings no line, just the close.
            EXPECT_EQ(c->line(), "ERROR");
            EXPECT_TRUE(c->closedByServer());
        }
    }
    TestClient noStream(st.port());
    // The ring has streams of band E only. The selector is accepted with OK, since it is well
    // formed, and it is END that finds nothing to send.
    handshake(noStream, {"SLPROTO 4.0", "STATION XX_ORVX", "SELECT *_B_H_Z", "END"});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(noStream.line(), "OK");
    EXPECT_TRUE(noStream.closedByServer());
    {
        // The server finishes its side after END; the client closes the connection.
        TestClient dialUp(st.port());
        handshake(dialUp, {"SLPROTO 4.0", "STATION XX_NOPE", "ENDFETCH"});
        EXPECT_EQ(dialUp.line(), "OK");
        EXPECT_EQ(dialUp.line(), "ERROR ARGUMENTS no station matches XX_NOPE");
        auto end = test::readFrame4(dialUp);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->end);
        EXPECT_TRUE(dialUp.closedByServer());
    }
    // noStream is still open on the test's side here, so a count of 0 shows that the server gave
    // up the slot by itself.
    EXPECT_TRUE(st.waitClients(0));

    TestClient newcomer(st.port());
    handshake(newcomer, {"STATION ORVX XX", "DATA 000006", "END"});
    EXPECT_EQ(newcomer.line(), "OK");
    EXPECT_EQ(newcomer.line(), "OK");
    // Three seconds make the numbers 0 to 8, and the request starts at 6.
    for (uint64_t want : {6, 7, 8}) {
        auto f = test::readFrame3(newcomer);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->seq, want);
        expectRecord(f->seq, f->record);
    }
}

TEST(SeedLinkServer, LimitsConnectionsPerAddressLoopbackOnlyWhenAsked) {
    struct Case {
        bool limitLoopback;
        int perAddress;
        int connections;
        int accepted;
    };
    // With the limit applied to loopback, three of five get in; without it, addresses of this host
    // are exempt and all five do; a limit of 0 means no limit.
    for (const Case& k : {Case{true, 3, 5, 3}, Case{false, 3, 5, 5}, Case{true, 0, 5, 5}}) {
        SCOPED_TRACE(std::to_string(k.limitLoopback) + " " + std::to_string(k.perAddress));
        SeedLinkOptions options;
        options.limitLoopback = k.limitLoopback;
        options.maxClientsPerAddress = k.perAddress;
        RingServer st(options);
        // Holds the connections open until the case ends. A client closed earlier would free its
        // place and let one more in.
        std::vector<std::unique_ptr<TestClient>> clients;
        int accepted = 0;
        for (int i = 0; i < k.connections; ++i) {
            clients.push_back(std::make_unique<TestClient>(st.port()));
            TestClient& c = *clients.back();
            c.command("HELLO");
            auto first = c.line();
            ASSERT_TRUE(first);
            // A refused client gets its ERROR in place of the reply to HELLO, so the first line
            // decides which of the two it is.
            if (first->rfind("SeedLink", 0) == 0) {
                ++accepted;
                EXPECT_TRUE(c.line());
                // The next connection is judged by the server's count, so that count has to
                // include this client first.
                ASSERT_TRUE(st.waitClients(accepted));
            } else {
                EXPECT_EQ(*first, "ERROR LIMIT too many connections from your address");
                EXPECT_TRUE(c.closedByServer());
            }
        }
        EXPECT_EQ(accepted, k.accepted);
        // A place freed is taken again.
        clients.front()->command("BYE");
        EXPECT_TRUE(clients.front()->closedByServer());
        // Without this wait the newcomer could arrive while the old place still counts as taken.
        ASSERT_TRUE(st.waitClients(accepted - 1));
        TestClient again(st.port());
        again.command("HELLO");
        auto hello = again.line();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->rfind("SeedLink", 0), 0u) << *hello;
    }
}

// 50 clients in data transfer flood the server with INFO STREAMS for 20 s over a day's ring of
// one-second records. Meanwhile and afterwards a newcomer's HELLO is answered within a second,
// and a live client gets each new record within a second of its arrival in the ring.
TEST(SeedLinkServer, AnInfoFloodDelaysNeitherOtherClientsNorLiveRecords) {
    using std::chrono::steady_clock;
    RingServer st;
    // Whole seconds: the records' headers carry their times to a ten-thousandth of a second.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() *
                        1000000;
    {
        // A day of records ending now; the bytes of one record serve for all of them.
        const Record shape = test::makeRecord("XX", "ORVX", "", "EHZ", now, 1.0, 0, 1);
        // Oldest first, from a day before now to one second before it. The headers inside the
        // copied bytes all still say now, so if one of these were sent to the live client, its
        // start would match none of the live records.
        for (int i = 86400; i > 0; --i) {
            Record r = shape;
            r.startMicros = r.endMicros = now - i * 1000000LL;
            appendRecord(st.ring, std::move(r));
        }
    }
    ASSERT_EQ(st.ring.records.size(), 86400u);

    TestClient live(st.port());
    // DATA without a number starts at the newest records, so the day already in the ring is not
    // sent.
    handshake(live, {"STATION ORVX XX", "SELECT EHZ", "DATA", "END"});
    EXPECT_EQ(live.line(), "OK");
    EXPECT_EQ(live.line(), "OK");
    EXPECT_EQ(live.line(), "OK");

    std::vector<std::unique_ptr<TestClient>> flood;
    for (int i = 0; i < 50; ++i) {
        flood.push_back(std::make_unique<TestClient>(st.port()));
        ASSERT_TRUE(flood.back()->connected());
        handshake(*flood.back(), {"STATION ORVX XX", "DATA", "END"});
        EXPECT_EQ(flood.back()->line(), "OK");
        EXPECT_EQ(flood.back()->line(), "OK");
    }
    // The 50 and the live client.
    ASSERT_TRUE(st.waitClients(51));

    // The flood: every client sends INFO STREAMS as fast as its socket takes them and reads
    // whatever comes back.
    std::atomic<bool> flooding{true};
    std::atomic<long> infosSent{0};
    std::thread floodThread([&] {
        const std::string infos = [] {
            std::string s;
            for (int i = 0; i < 64; ++i) s += "INFO STREAMS\r\n";
            return s;
        }();
        std::vector<pollfd> fds;
        for (auto& c : flood) fds.push_back({c->fd, POLLIN | POLLOUT, 0});
        char buf[65536];
        while (flooding) {
            // The timeout lets the loop look at the flag again even if no socket is ready.
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (pollfd& p : fds) {
                // What arrives is thrown away. MSG_DONTWAIT keeps one slow connection from holding
                // up the other 49.
                if (p.revents & POLLIN) ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (p.revents & POLLOUT) {
                    // MSG_NOSIGNAL turns a send on a connection closed by the server into an error
                    // return; the signal would otherwise end the test program.
                    const ssize_t n =
                        ::send(p.fd, infos.data(), infos.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    // One line is 14 bytes with its line end. A send that was taken in part is
                    // rounded down to whole lines.
                    if (n > 0) infosSent += n / 14;
                }
            }
        }
    });

    // Live records, one every quarter second, each a record of its own time, and when each
    // entered the ring (noted before, so that the reader always finds it).
    std::mutex appendedMutex;
    std::map<int64_t, steady_clock::time_point> appendedAt;  // by the record's start
    std::atomic<bool> feeding{true};
    std::thread feedThread([&] {
        // Starts at 1, so that no live record has the start time now, which the bytes of the older
        // records carry.
        for (int i = 1; feeding; ++i) {
            // Quarter seconds survive the header's ten-thousandths exactly, so the time parsed
            // from the bytes finds its entry in the map.
            const int64_t start = now + i * 250000LL;
            Record r = test::makeRecord("XX", "ORVX", "", "EHZ", start, 1.0, i, 1);
            {
                std::lock_guard lock(appendedMutex);
                appendedAt[start] = steady_clock::now();
            }
            appendRecord(st.ring, std::move(r));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    std::atomic<long> liveRecords{0};
    std::atomic<int64_t> slowestLiveMicros{0};
    std::atomic<bool> liveInOrder{true};
    std::thread liveThread([&] {
        // Much longer than the second allowed, so that a late record is measured and not just
        // lost.
        live.timeoutMs = 5000;
        uint64_t last = 0;
        while (feeding) {
            auto f = test::readFrame3(live);
            // Taken before the parsing and the lock, which are the test's own time and not the
            // server's.
            const auto t = steady_clock::now();
            if (!f) {
                // Once feeding has stopped, silence is what should happen and is no failure.
                if (feeding) liveInOrder = false;
                return;
            }
            auto p = test::parseRecord(f->record);
            steady_clock::time_point at;
            {
                std::lock_guard lock(appendedMutex);
                auto it = p ? appendedAt.find(p->startMicros) : appendedAt.end();
                if (it == appendedAt.end()) {
                    liveInOrder = false;  // not one of the live records
                    return;
                }
                at = it->second;
            }
            // The first record has no predecessor to compare with. The mask is there because a 3.1
            // number has six hexadecimal digits and starts again at 0 after FFFFFF.
            if (liveRecords > 0 && f->seq != ((last + 1) & 0xffffff)) liveInOrder = false;
            last = f->seq;
            ++liveRecords;
            const int64_t delay =
                std::chrono::duration_cast<std::chrono::microseconds>(t - at).count();
            // This thread alone writes the value, so comparing and then storing loses nothing.
            if (delay > slowestLiveMicros) slowestLiveMicros = delay;
        }
    });

    // A newcomer's HELLO, answered in how long.
    auto hello = [&] {
        TestClient c(st.port());
        // The clock starts when the client object exists and stops after both lines of the reply.
        const auto t0 = steady_clock::now();
        c.command("HELLO");
        auto first = c.line();
        auto second = c.line();
        EXPECT_TRUE(first && second && first->rfind("SeedLink", 0) == 0);
        return steady_clock::now() - t0;
    };
    // Until the three threads are joined the checks use EXPECT: leaving the test early through an
    // ASSERT would destroy a running std::thread and end the program.
    std::chrono::nanoseconds slowestDuring{0}, slowestAfter{0};
    const auto floodEnd = steady_clock::now() + std::chrono::seconds(20);
    int hellos = 0;
    while (steady_clock::now() < floodEnd) {
        slowestDuring = std::max(slowestDuring, hello());
        ++hellos;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    flooding = false;
    // The flood has to be over before the next measurements, which then show how the server copes
    // with whatever it still has queued.
    floodThread.join();
    for (int i = 0; i < 5; ++i) {
        slowestAfter = std::max(slowestAfter, hello());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Cleared before the joins, since both threads loop on it. The reader may stay in its last
    // read for up to its timeout.
    feeding = false;
    feedThread.join();
    liveThread.join();

    using ms = std::chrono::milliseconds;
    // A low bar, 15 requests for each client, that only shows the flood took place.
    EXPECT_GT(infosSent, 50 * 15);  // the clients did flood
    EXPECT_GE(hellos, 20);
    EXPECT_LT(slowestDuring, std::chrono::seconds(1))
        << std::chrono::duration_cast<ms>(slowestDuring).count() << " ms";
    EXPECT_LT(slowestAfter, std::chrono::seconds(1))
        << std::chrono::duration_cast<ms>(slowestAfter).count() << " ms";
    EXPECT_TRUE(liveInOrder);
    // Four records a second over more than 20 s make over 80; the margin is for a loaded machine.
    EXPECT_GE(liveRecords, 60);
    EXPECT_LT(slowestLiveMicros, 1'000'000) << slowestLiveMicros << " us";
}

TEST(SeedLinkServer, ListenAddressesAreNumericWithAPort) {
    struct Case {
        const char* text;
        const char* address;  // null: refused
        uint16_t port;
    };
    // A port alone gives 127.0.0.1. Host names are refused, an IPv6 address needs brackets and a
    // colon after them, and the port must lie between 1 and 65535. Port 0 is refused in this text
    // form, although the tests set it directly in the options.
    const Case cases[] = {
        {"18000", "127.0.0.1", 18000},
        {"0.0.0.0:18001", "0.0.0.0", 18001},
        {"[::1]:18002", "::1", 18002},
        {"localhost:18000", nullptr, 0},
        {"0", nullptr, 0},
        {"65536", nullptr, 0},
        {"1.2.3.4:", nullptr, 0},
        {"[::1]18000", nullptr, 0},
        {"18000x", nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        ListenAddress options;
        const std::string error = parseListenAddress("--seedlink", k.text, options);
        const bool taken = error.empty();
        EXPECT_EQ(taken, k.address != nullptr) << error;
        if (!taken) {
            // The message has to quote the text that was refused.
            EXPECT_NE(error.find(k.text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(options.address, k.address);
        EXPECT_EQ(options.port, k.port);
    }
    // A port in use is reported when the server starts.
    RingServer st;
    // This io_context is not run, so the port in use has to be reported by the start call itself
    // and not later by a handler.
    boost::asio::io_context io;
    RecordRing ring;
    StationStatus status;
    SeedLinkOptions taken;
    taken.listen.port = st.port();
    std::string error;
    EXPECT_FALSE(startSeedLinkServer(io, ring, status, taken, error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

TEST(SeedLinkServer, RefusesConnectionsPastTheLimitCleanly) {
    SeedLinkOptions options;
    options.maxClients = 2;
    RingServer st(options);
    TestClient a(st.port()), b(st.port());
    // Reading both lines of each reply makes sure the server has counted the two before the third
    // connects.
    for (TestClient* c : {&a, &b}) {
        c->command("HELLO");
        ASSERT_TRUE(c->line());
        ASSERT_TRUE(c->line());
    }
    EXPECT_EQ(st.clients(), 2);
    TestClient refused(st.port());
    // The refusal comes unasked; this client has sent nothing.
    EXPECT_EQ(refused.line(), "ERROR LIMIT too many connections");
    EXPECT_TRUE(refused.closedByServer());
    a.command("BYE");
    EXPECT_TRUE(a.closedByServer());
    ASSERT_TRUE(st.waitClients(1));
    TestClient again(st.port());
    again.command("HELLO");
    auto hello = again.line();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->rfind("SeedLink", 0), 0u);
}

TEST(SeedLinkServer, SurvivesJunkOverlongLinesFloodsAndSilentClients) {
    SeedLinkOptions options;
    // Short, so that the unfinished command at the end of this test does not hold it up for long.
    options.handshakeSeconds = 1;
    RingServer st(options);
    {
        // Binary junk is an unknown command; the connection goes on.
        TestClient c(st.port());
        // The length is given because the text begins with a zero byte, at which a plain C string
        // would end: five bytes of junk, four letters and the line end make 11.
        c.send(std::string("\x00\x01\xff\xfe\x80junk\r\n", 11));
        EXPECT_EQ(c.line(), "ERROR");
        c.command("HELLO");
        auto hello = c.line();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->rfind("SeedLink", 0), 0u);
    }
    {
        // A line past 255 bytes: ERROR, then the server closes.
        TestClient c(st.port());
        // There is no line end in it, so the server must act on the length alone and not wait for
        // the line to finish.
        c.send(std::string(300, 'A'));
        EXPECT_EQ(c.line(), "ERROR");
        EXPECT_TRUE(c.closedByServer());
    }
    {
        // A flood of commands: answered up to the session's limit, then closed.
        TestClient c(st.port());
        std::string flood;
        for (int i = 0; i < 2000; ++i) flood += "CAPABILITIES\r\n";
        c.send(flood);
        // The replies that came before the close are then in buffered, where they are counted.
        EXPECT_TRUE(c.closedByServer());
        size_t oks = 0, pos = 0;
        while ((pos = c.buffered.find("OK\r\n", pos)) != std::string::npos) ++oks, pos += 4;
        // 500 of the 2,000 commands are answered; the next one gets the ERROR and the close.
        EXPECT_EQ(oks, 500u);
        EXPECT_NE(c.buffered.find("ERROR\r\n"), std::string::npos);
    }
    {
        // A command never finished: closed when the handshake time is up.
        TestClient c(st.port());
        c.send("STAT");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.closedByServer());
        // The limit is 1 s, and the rest is margin. The four bytes sent must not win the client
        // more time.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    }
    EXPECT_TRUE(st.waitClients(0));
}

TEST(SeedLinkServer, AClientThatReadsNothingNeitherDelaysTheWriterNorOtherClients) {
    SeedLinkOptions options;
    options.stallSeconds = 1;
    RingServer st(options);
    TestClient stalled(st.port());
    // A small receive buffer fills soon, so the server's sends back up well within the roughly 1.5
    // MB that this test produces.
    int small = 4096;
    ::setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TestClient reader(st.port());
    // From the first record on: a DATA without a number would start at whatever is newest when
    // the server reaches END, which may be after the writer below has begun.
    for (TestClient* c : {&stalled, &reader}) {
        handshake(*c, {"STATION ORVX XX", "DATA 000000", "END"});
        EXPECT_EQ(c->line(), "OK");
        EXPECT_EQ(c->line(), "OK");
    }
    // The reader takes everything as it comes, on its own thread.
    std::atomic<int> received{0};
    std::atomic<bool> inOrder{true};
    std::thread readThread([&] {
        // 1,000 seconds of three channels. Without a SELECT each number must come, so the first
        // gap or timeout ends the thread.
        for (uint64_t want = 0; want < 3000; ++want) {
            auto f = test::readFrame3(reader);
            if (!f || f->seq != want) {
                inOrder = false;
                return;
            }
            ++received;
        }
    });
    std::chrono::nanoseconds slowest{0};
    for (int i = 0; i < 1000; ++i) {
        // Timed for each second on its own: an average would hide a single append held up by the
        // stalled client.
        const auto t0 = std::chrono::steady_clock::now();
        st.addSeconds(1);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    }
    // Joined before the checks, so that the reader has had time to take the last records.
    readThread.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, 3000);
    // Three appends each: packing in the test and the ring's lock, never a client's socket.
    EXPECT_LT(slowest, std::chrono::milliseconds(50));
    // The stalled client is dropped; the reader stays.
    EXPECT_TRUE(st.waitClients(1));
}

}  // namespace
}  // namespace orvex::station
