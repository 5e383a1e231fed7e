// The SeedLink server through real sockets: a client in the test speaks 3.1 and 4.0, decodes
// the frames itself and parses the records with libmseed.
#include "station/seedlink_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <thread>

#include "station/seedlink_test_support.h"

namespace orvex::station {
namespace {

using test::Frame3;
using test::Frame4;
using test::TestClient;

// 2026-01-01T00:00:00Z.
constexpr int64_t kT0 = 1767225600LL * 1000000;
// The order matters: a record's sequence number modulo 3 is the index into this array.
const char* const kChannels[] = {"EHZ", "EHN", "EHE"};

// The data in these tests: one-second records of 100 samples at 100 Hz, channels Z, N, E in
// turn, so second i of channel c has sequence number 3 i + c and samples c * 100000 + 100 i,
// + 1, ...
int32_t firstSample(uint64_t seq) {
    // Sequence number 31 is channel 1 in second 10, so its first sample is 100000 + 1000 = 101000.
    return static_cast<int32_t>(seq % 3 * 100000 + seq / 3 * 100);
}

// A ring and its SeedLink server on an io_context thread of the test.
struct RingServer {
    // Declared first and so destroyed last, after the guard and the server that were built on it.
    boost::asio::io_context io;
    // Keeps io.run() from returning while the server happens to have nothing pending.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(io);
    RecordRing ring;
    StationStatus status;
    std::shared_ptr<SeedLinkServer> server;
    std::thread thread;
    // The next second to append. It carries on across addSeconds calls, so times and sequence
    // numbers continue without a gap.
    int seconds = 0;

    explicit RingServer(SeedLinkOptions options = {}, size_t maxRecords = 2'000'000) {
        ring.maxRecords = maxRecords;
        // Port 0 lets the system choose a free port, which port() then reports. A port set by the
        // caller is overwritten.
        options.port = 0;
        std::string error;
        server = startSeedLinkServer(io, ring, status, options, error);
        EXPECT_TRUE(server) << error;
        // The thread starts after the server has been set up, so no handler runs during the setup
        // above.
        thread = std::thread([this] { io.run(); });
    }
    // The order matters. The server is stopped first, then the guard is released and the loop told
    // to end. The join has to come before the members go, since handlers on that thread use them
    // and destroying a joinable std::thread ends the program.
    ~RingServer() {
        if (server) stopSeedLinkServer(*server);
        guard.reset();
        io.stop();
        thread.join();
    }
    uint16_t port() const { return seedLinkPort(*server); }

    void addSeconds(int n) {
        // The channel loop is the inner one, so second s takes sequence numbers 3 s, 3 s + 1 and 3
        // s + 2. The expectations in this file rest on that order.
        for (int i = 0; i < n; ++i, ++seconds)
            for (int c = 0; c < 3; ++c)
                appendRecord(ring, test::makeRecord("XX", "ORVX", "", kChannels[c],
                                                    kT0 + seconds * 1000000LL, 100.0,
                                                    c * 100000 + seconds * 100, 100));
    }
    int clients() const {
        // The server updates the count on the io thread, so it is read under the status mutex.
        std::lock_guard lock(status.mutex);
        return status.seedlinkClients;
    }
    // Waits (up to 5 s) for the server's count of clients to reach `n`.
    bool waitClients(int n) const {
        for (int i = 0; i < 500 && clients() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return clients() == n;
    }
};

// A record as sent: the expected channel and samples for its sequence number.
void expectRecord(uint64_t seq, const std::string& bytes) {
    auto p = test::parseRecord(bytes);
    ASSERT_TRUE(p) << "record " << seq << " does not parse";
    EXPECT_EQ(p->network, "XX");
    EXPECT_EQ(p->station, "ORVX");
    EXPECT_EQ(p->channel, kChannels[seq % 3]);
    EXPECT_EQ(p->startMicros, kT0 + static_cast<int64_t>(seq / 3) * 1000000);
    // The size is asserted before the loop indexes the samples, and the loop itself stops at the
    // first wrong value.
    ASSERT_EQ(p->samples.size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p->samples[i], firstSample(seq) + i) << "seq " << seq;
}

// Sends the commands one after another without waiting for replies. The caller has to read the
// replies afterwards, in order, before it can expect data frames.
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
    // rfind with position 0 finds a match only at the very start, so this is a prefix check.
    EXPECT_EQ(hello->rfind("SeedLink v4.0 (", 0), 0u) << *hello;
    EXPECT_NE(hello->find("SLPROTO:3.1"), std::string::npos);
    EXPECT_NE(hello->find("SLPROTO:4.0"), std::string::npos);
    EXPECT_EQ(c.line(), "ORVEX station");

    // Sequence numbers are hexadecimal in protocol 3.1: 00000F is 15. That is itself an EHZ record
    // (15 % 3 is 0), so the transfer begins with it and goes up in steps of 3.
    handshake(c, {"STATION ORVX XX", "SELECT EHZ", "DATA 00000F"});
    EXPECT_EQ(c.line(), "OK");
    EXPECT_EQ(c.line(), "OK");
    EXPECT_EQ(c.line(), "OK");
    // END has no reply of its own; what follows it is the first data frame.
    c.command("END");
    std::vector<uint64_t> seqs;
    for (int i = 0; i < 5; ++i) {
        auto f = test::readFrame3(c);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->kind, Frame3::Data);
        expectRecord(f->seq, f->record);
        seqs.push_back(f->seq);
    }
    EXPECT_EQ(seqs, (std::vector<uint64_t>{15, 18, 21, 24, 27}));
    // New records follow in real time.
    st.addSeconds(2);
    // The two added seconds hold sequence numbers 30 to 35, of which 30 and 33 are EHZ.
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
    handshake(c, {"SLPROTO 4.0", "USERAGENT test/1.0", "STATION XX_ORVX", "SELECT *_H_N.2D",
                  "DATA 20", "END"});
    // One OK each for SLPROTO, USERAGENT, STATION, SELECT and DATA. END is answered by data.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.line(), "OK");
    std::vector<uint64_t> seqs;
    // In 4.0 the number 20 is decimal. Record 20 is EHE, so the first match for the N channel is
    // 22, then 25 and 28.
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
    // The added second holds 30, 31 and 32, and the selection still lets through the N channel
    // alone. The INFO request has not disturbed the transfer.
    EXPECT_EQ(next->seq, 31u);
    expectRecord(next->seq, next->payload);
}

// Time windows, dial-up transfers and sequence numbers older than the ring, in both protocols:
// which records arrive, in order, and whether the transfer ends with "END".
TEST(SeedLinkServer, TimeWindowsAndDialUpDeliverExactlyTheirRecords) {
    struct Case {
        const char* name;
        int protocol;
        std::vector<std::string> commands;  // after connecting
        // Has to match the number of commands that get an OK, or the frame reader would start in
        // the middle of the text replies.
        int oks;                            // replies before the data
        std::vector<uint64_t> seqs;
        // True when the server finishes the transfer with an end frame, false when it keeps the
        // connection open for new records.
        bool end;
        // The default suits the cases that keep everything. With 6, the ring of 30 records holds
        // just 24 to 29, so a request from 0 starts at 25, the oldest N record left.
        size_t maxRecords = 2'000'000;
    };
    // A window includes its start and excludes its end: from 3 s to 5 s, EHZ gives 9 and 12, while
    // 15 starts at 5 s and is left out. FETCH 00001B is hexadecimal for 27 and, with no SELECT,
    // takes the three channels up to the newest record before ending.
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
        // Each case gets its own server, because the ring's size is part of the case.
        RingServer st({}, k.maxRecords);
        st.addSeconds(10);
        TestClient c(st.port());
        handshake(c, k.commands);
        for (int i = 0; i < k.oks; ++i) EXPECT_EQ(c.line(), "OK");
        std::vector<uint64_t> seqs;
        bool end = false;
        // An open-ended transfer sends no end mark, so the loop stops when a read times out. The
        // wait is shortened after the replies, which leaves the handshake its normal time.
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
            // An end frame carries no record, so the loop leaves before trying to check one.
            if (end) break;
            expectRecord(seq, record);
            seqs.push_back(seq);
            // One record too many is enough to fail the comparison below; without this a server
            // that kept sending would hold the test here.
            if (seqs.size() > k.seqs.size()) break;
        }
        EXPECT_EQ(seqs, k.seqs);
        EXPECT_EQ(end, k.end);
    }
}

// A start time near the end of a long ring: 40 minutes held, the request a few seconds back.
// The records before the start are many more than one pump looks at, and none of them is sent.
TEST(SeedLinkServer, StartTimesFindTheirRecordsInALongRing) {
    // Times translate directly: 00:39:55 is second 2395, so its EHZ record is 3 * 2395 = 7185.
    // When a request has both a sequence number and a start time, the later of the two decides:
    // 001C1D is 7197, which lies past the time's 7170, while 10 lies far before its time.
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
    // The cases share one server: they read from the ring without changing it, and filling it with
    // 7200 records once is enough.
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
        // Reads at most one record beyond the expected count, so a surplus shows in the comparison
        // without an endless loop.
        while (!end && seqs.size() <= k.seqs.size()) {
            // Stays empty when a read brings no frame, which is how an open-ended transfer ends
            // here. It also gives the two frame types one common form.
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
        // The document can be spread over several records, so the pieces are joined up to the
        // frame marked as last and parsed afterwards.
        std::string xml;
        for (;;) {
            auto f = test::readFrame3(c);
            ASSERT_TRUE(f);
            // This client has asked for no transfer, so a data frame among the replies would be
            // wrong.
            ASSERT_NE(f->kind, Frame3::Data);
            auto p = test::parseRecord(f->record);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->channel, "INF");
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
        // Hexadecimal for 30, one past the newest sequence number 29.
        EXPECT_EQ(station.get<std::string>("<xmlattr>.end_seq"), "00001E");
        std::vector<std::string> streams;
        for (const auto& [tag, s] : station) {
            // The property tree keeps a node's attributes as a child as well, so children with
            // other names are passed over.
            if (tag != "stream") continue;
            streams.push_back(s.get<std::string>("<xmlattr>.seedname"));
            EXPECT_EQ(s.get<std::string>("<xmlattr>.location"), "");
            EXPECT_EQ(s.get<std::string>("<xmlattr>.begin_time"), "2026/01/01 00:00:00.0000");
            // The end is one sample period past the last sample: the final record starts at 9 s
            // and lasts one second.
            EXPECT_EQ(s.get<std::string>("<xmlattr>.end_time"), "2026/01/01 00:00:10.0000");
        }
        // The streams come sorted by name, not in the order Z, N, E in which they were appended.
        EXPECT_EQ(streams, (std::vector<std::string>{"EHE", "EHN", "EHZ"}));
    }
    {
        // 4.0: JSON, filtered by the station and stream patterns.
        TestClient c(st.port());
        // Four commands go out together. SLPROTO is answered with a text line and the three INFO
        // requests with one packet each, read below in the same order.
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
        // Asserted before front() is used, which needs a non-empty list.
        ASSERT_EQ(stations.size(), 1u);
        const auto& s = stations.front().second;
        EXPECT_EQ(s.get<std::string>("id"), "XX_ORVX");
        EXPECT_EQ(s.get<uint64_t>("start_seq"), 0u);
        // The same one-past-the-newest value as in 3.1, but as a plain decimal number.
        EXPECT_EQ(s.get<uint64_t>("end_seq"), 30u);
        const auto& streams = s.get_child("stream");
        ASSERT_EQ(streams.size(), 1u);
        // The identifier begins with an underscore because the location in front of it is empty.
        EXPECT_EQ(streams.front().second.get<std::string>("id"), "_E_H_Z");
        EXPECT_EQ(streams.front().second.get<std::string>("start_time"),
                  "2026-01-01T00:00:00.000000Z");
        EXPECT_EQ(streams.front().second.get<std::string>("end_time"),
                  "2026-01-01T00:00:10.000000Z");

        auto caps = test::readFrame4(c);
        ASSERT_TRUE(caps);
        std::istringstream capsIn(caps->payload);
        boost::property_tree::read_json(capsIn, doc);
        std::vector<std::string> names;
        // The elements of a JSON array arrive as children with empty keys, so the text is taken
        // from the value.
        for (const auto& [k, v] : doc.get_child("capability")) names.push_back(v.data());
        EXPECT_EQ(names, (std::vector<std::string>{"SLPROTO:3.1", "SLPROTO:4.0", "TIME"}));

        auto bad = test::readFrame4(c);
        ASSERT_TRUE(bad);
        // An INFO item the server does not offer still gets a packet, marked E, with the reason
        // inside as JSON.
        EXPECT_EQ(bad->subformat, 'E');
        std::istringstream badIn(bad->payload);
        boost::property_tree::read_json(badIn, doc);
        EXPECT_EQ(doc.get<std::string>("error.code"), "ARGUMENTS");
    }
}

TEST(SeedLinkServer, ListenAddressesAreNumericWithAPort) {
    struct Case {
        const char* text;
        const char* address;  // null: refused
        uint16_t port;
    };
    // A bare port listens on the loopback address alone. An IPv6 address needs brackets and a
    // colon before its port. Host names, port 0, ports above 65535, a missing port and trailing
    // characters are refused.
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
        SeedLinkOptions options;
        std::string error;
        const bool taken = parseSeedLinkListen(k.text, options, error);
        EXPECT_EQ(taken, k.address != nullptr) << error;
        if (!taken) {
            // The message has to quote the refused text, so that a user can see which setting was
            // meant.
            EXPECT_NE(error.find(k.text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(options.address, k.address);
        EXPECT_EQ(options.port, k.port);
    }
    // A port in use is reported when the server starts.
    RingServer st;
    // This loop is never run: the failure has to come back from the start call itself, not from a
    // later handler.
    boost::asio::io_context io;
    RecordRing ring;
    StationStatus status;
    SeedLinkOptions taken;
    taken.port = st.port();
    std::string error;
    EXPECT_FALSE(startSeedLinkServer(io, ring, status, taken, error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

TEST(SeedLinkServer, RefusesConnectionsPastTheLimitCleanly) {
    SeedLinkOptions options;
    options.maxClients = 2;
    RingServer st(options);
    TestClient a(st.port()), b(st.port());
    // A connect can succeed before the server has accepted the client. Reading both HELLO lines
    // proves that the two sessions exist, so the count below is exact and the third client is the
    // one over the limit.
    for (TestClient* c : {&a, &b}) {
        c->command("HELLO");
        ASSERT_TRUE(c->line());
        ASSERT_TRUE(c->line());
    }
    EXPECT_EQ(st.clients(), 2);
    TestClient refused(st.port());
    // The refusal is sent without waiting for a command and is followed by the close.
    EXPECT_EQ(refused.line(), "ERROR LIMIT too many connections");
    EXPECT_TRUE(refused.closedByServer());
    a.command("BYE");
    EXPECT_TRUE(a.closedByServer());
    // The server lowers its count on its own thread, so the test waits for it; connecting at once
    // might still meet the limit.
    ASSERT_TRUE(st.waitClients(1));
    TestClient again(st.port());
    again.command("HELLO");
    auto hello = again.line();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->rfind("SeedLink", 0), 0u);
}

TEST(SeedLinkServer, SurvivesJunkOverlongLinesFloodsAndSilentClients) {
    SeedLinkOptions options;
    // One second instead of the default keeps the silent client's case below short.
    options.handshakeSeconds = 1;
    RingServer st(options);
    {
        // Binary junk is an unknown command; the connection goes on.
        TestClient c(st.port());
        // The length is given because the text starts with a zero byte, where a plain C string
        // would end. The eleven bytes are five of junk, the word and the line ending.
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
        // There is no line ending among the 300 bytes, so the limit has to act on an unfinished
        // line.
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
        // Waiting for the close comes first, so that the replies counted below in buffered are
        // complete.
        EXPECT_TRUE(c.closedByServer());
        size_t oks = 0, pos = 0;
        while ((pos = c.buffered.find("OK\r\n", pos)) != std::string::npos) ++oks, pos += 4;
        // Of the 2000 commands, 500 are answered with OK before the server sends ERROR and closes.
        EXPECT_EQ(oks, 500u);
        EXPECT_NE(c.buffered.find("ERROR\r\n"), std::string::npos);
    }
    {
        // A command never finished: closed when the handshake time is up.
        TestClient c(st.port());
        // Four letters without a line ending: the server has no whole command to answer, and the
        // handshake limit of one second applies.
        c.send("STAT");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.closedByServer());
        // Two seconds of slack over the limit allow for a slow machine, while a server that did
        // not enforce it would still fail.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    }
    // The four connections above ended in different ways, and the count has to return to zero
    // after them.
    EXPECT_TRUE(st.waitClients(0));
}

TEST(SeedLinkServer, AClientThatReadsNothingNeitherDelaysTheWriterNorOtherClients) {
    SeedLinkOptions options;
    // A client that takes no data for this long is to be dropped, which the last check waits for.
    options.stallSeconds = 1;
    RingServer st(options);
    TestClient stalled(st.port());
    // A small receive buffer fills quickly, so the server's writes to this client soon stop making
    // progress instead of vanishing into the system's buffers.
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
        // 1000 seconds of three channels make 3000 records. Without a SELECT they have to arrive
        // as 0, 1, 2 and so on, so a gap or a repeat ends the thread with inOrder false.
        for (uint64_t want = 0; want < 3000; ++want) {
            auto f = test::readFrame3(reader);
            if (!f || f->seq != want) {
                inOrder = false;
                return;
            }
            ++received;
        }
    });
    // Keeps the worst single round, since an average would hide one long wait behind the stalled
    // client.
    std::chrono::nanoseconds slowest{0};
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        st.addSeconds(1);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    }
    // The join comes before the results are read, so the reader has either received its 3000
    // records or given up.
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
