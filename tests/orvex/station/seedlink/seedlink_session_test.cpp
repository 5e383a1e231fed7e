// The SeedLink session as a function of the bytes a client sends: replies, selection and the
// 3.1 sequence numbers' wrap at 24 bits.
#include "station/seedlink/seedlink_session.h"

#include <gtest/gtest.h>

#include <set>

#include "station_records.h"

namespace orvex::station {
namespace {

constexpr int64_t kT0 = 1767225600LL * 1000000;  // 2026-01-01T00:00:00Z

// The replies to `input`, given to the session the way the server does: call after call, each
// taking what it can.
std::string replies(SeedLinkSession& session, const RecordRing& ring, const std::string& input) {
    std::vector<SeedLinkChunk> out;
    std::string_view rest = input;
    while (!rest.empty()) {
        const size_t used = seedLinkReceive(session, SeedLinkConfig{}, ring, rest, kT0, out);
        if (used == 0) break;
        rest.remove_prefix(used);
    }
    std::string text;
    for (const SeedLinkChunk& c : out) {
        EXPECT_FALSE(c.packet) << "a packet among the replies to: " << input;
        text += c.bytes;
    }
    return text;
}

TEST(SeedLinkSession, RepliesToCommandsAsEachProtocolSays) {
    struct Case {
        const char* input;
        const char* expected;
        bool closes = false;
    };
    const std::string hello =
        "SeedLink v4.0 (orvex/1.0) :: SLPROTO:3.1 SLPROTO:4.0 CAP NSWILDCARD BATCH\r\n"
        "ORVEX station\r\n";
    const Case cases[] = {
        {"HELLO\r\n", hello.c_str()},
        // Any terminator ends a command; empty lines are ignored.
        {"HELLO\r\r\n\nBYE\n", hello.c_str(), true},
        {"STATION ORVX XX\r\nSELECT 00EHZ.D\r\nSELECT !EH?\r\nSELECT EHZ.X\r\nSELECT\r\n",
         "OK\r\nOK\r\nOK\r\nERROR\r\nOK\r\n"},
        {"STATION ORVX XX\r\nDATA 12G\r\nTIME 2026,13,01,00,00,00\r\nFETCH 00000A\r\n"
         "DATA 0x5\r\nDATA 0x\r\n",
         "OK\r\nERROR\r\nERROR\r\nOK\r\nOK\r\nERROR\r\n"},
        {"FOO\r\nstation orvx\r\n", "ERROR\r\nOK\r\n"},
        // 3.1 batch mode: modifiers are not answered.
        {"BATCH\r\nSTATION ORVX XX\r\nSELECT EHZ\r\nSELECT BAD!!\r\nDATA\r\n", "OK\r\n"},
        // SLPROTO only as the first command.
        {"STATION ORVX XX\r\nSLPROTO 4.0\r\n", "OK\r\nERROR\r\n"},
        // SLPROTO is a 4.0 command, answered in 4.0's form whatever the version asked.
        {"SLPROTO 5.0\r\n", "ERROR UNSUPPORTED unsupported protocol version 5.0\r\n"},
        {"SLPROTO\r\n", "ERROR ARGUMENTS SLPROTO needs a version\r\n"},
        {"END\r\n", "ERROR\r\n"},
        {"SLPROTO 4.0\r\nSELECT *\r\nSTATION XX_ORVX\r\nSELECT\r\nSELECT *_Z:3\r\n"
         "SELECT !*:native\r\nSELECT *_Z:native\r\n",
         "OK\r\nERROR UNEXPECTED SELECT before STATION\r\nOK\r\n"
         "ERROR ARGUMENTS empty SELECT is not allowed in v4\r\nERROR UNSUPPORTED bad selector\r\n"
         "ERROR ARGUMENTS bad selector\r\nOK\r\n"},
        {"SLPROTO 4.0\r\nSTATION XX_*\r\nDATA 5\r\nDATA ALL 2026-01-01T00:00:00Z\r\n"
         "DATA ALL 2026-01-01T00:00:05Z 2026-01-01T00:00:01Z\r\nTIME\r\nBATCH\r\nFOO\r\n",
         "OK\r\nOK\r\n"
         "ERROR ARGUMENTS using sequence number with station wildcard is not supported\r\n"
         "OK\r\nERROR ARGUMENTS end time before start time\r\n"
         "ERROR UNSUPPORTED command not recognized\r\nERROR UNSUPPORTED command not recognized\r\n"
         "ERROR UNSUPPORTED command not recognized\r\n"},
        {"SLPROTO 4.0\r\nAUTH USERPASS a b\r\n",
         "OK\r\nERROR UNSUPPORTED no authentication here\r\n"},
        // Stations the ring does not know are refused; what follows them too.
        {"STATION NOPE XX\r\nSELECT EHZ\r\nSTATION ORVX\r\n", "ERROR\r\nERROR\r\nOK\r\n"},
        {"SLPROTO 4.0\r\nSTATION XX_NOPE\r\nSTATION XX_*\r\n",
         "OK\r\nERROR ARGUMENTS no station matches XX_NOPE\r\nOK\r\n"},
        // Times the calendar does not have, fractions and windows that end before they begin.
        {"STATION ORVX XX\r\nTIME 2026,02,31,00,00,00\r\nTIME 2026,2,28,0,0,0.5\r\n"
         "TIME 2026,2,28,0,0,1 2026,2,28,0,0,0\r\nTIME 2024,2,29,23,59,59 2024,3,1,0,0,0\r\n",
         "OK\r\nERROR\r\nERROR\r\nERROR\r\nOK\r\n"},
        {"SLPROTO 4.0\r\nSTATION XX_ORVX\r\nDATA ALL 2026-02-29T00:00:00Z\r\n"
         "DATA ALL 2026-02-28T00:00:00.1234567Z\r\nDATA ALL 2026-02-28T00:00:00\r\n"
         "DATA ALL 2026-02-28T00:00:00.123456Z\r\n",
         "OK\r\nOK\r\nERROR ARGUMENTS bad start time\r\nERROR ARGUMENTS bad start time\r\n"
         "ERROR ARGUMENTS bad start time\r\nOK\r\n"},
    };
    RecordRing ring;
    test::declareStation(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        SeedLinkSession session;
        EXPECT_EQ(replies(session, ring, k.input), k.expected);
        EXPECT_EQ(session.close, k.closes);
    }
}

TEST(SeedLinkSession, LimitsStationRequestsCommandsAndLineLength) {
    RecordRing ring;
    for (int i = 0; i < 100; ++i) test::declareStation(ring, "XX", "S" + std::to_string(i));
    SeedLinkConfig config;
    {
        SeedLinkSession session;
        std::string input = "SLPROTO 4.0\r\n";
        for (int i = 0; i < 100; ++i) input += "STATION XX_S" + std::to_string(i) + "\r\n";
        input += "SELECT *\r\n";
        std::string expected = "OK\r\n";
        for (size_t i = 0; i < config.maxStations; ++i) expected += "OK\r\n";
        for (size_t i = config.maxStations; i < 100; ++i)
            expected += "ERROR LIMIT too many STATION requests\r\n";
        expected += "ERROR UNEXPECTED its STATION failed\r\n";
        EXPECT_EQ(replies(session, ring, input), expected);
        EXPECT_LE(session.requests.size(), config.maxStations + 1);
    }
    {
        // Commands sent faster than replies are taken: a call stops once its replies pass the
        // limit, or after its number of commands, and the rest is answered by later calls.
        struct Case {
            const char* command;
            size_t maxReplyBytes;
            int maxCommandsPerCall;
            size_t callsAtLeast;
        };
        for (const Case& k :
             {Case{"HELLO", 4096, 1000, 9}, Case{"CAPABILITIES", 1 << 20, 10, 40}}) {
            SCOPED_TRACE(k.command);
            SeedLinkSession session;
            SeedLinkConfig small;
            small.maxReplyBytes = k.maxReplyBytes;
            small.maxCommandsPerCall = k.maxCommandsPerCall;
            std::string flood;
            for (int i = 0; i < 400; ++i) flood += std::string(k.command) + "\r\n";
            std::string_view rest = flood;
            size_t calls = 0, answers = 0;
            while (!rest.empty()) {
                std::vector<SeedLinkChunk> out;
                rest.remove_prefix(seedLinkReceive(session, small, ring, rest, kT0, out));
                size_t bytes = 0;
                for (const SeedLinkChunk& c : out) bytes += c.bytes.size(), ++answers;
                EXPECT_LE(bytes, small.maxReplyBytes + 200);
                EXPECT_LE(out.size(), static_cast<size_t>(small.maxCommandsPerCall));
                ++calls;
            }
            EXPECT_EQ(answers, 400u);
            EXPECT_GE(calls, k.callsAtLeast);
        }
    }
    {
        // 32 selectors in all, however they are spread over the STATION requests; clearing a
        // request's selectors (3.1's empty SELECT) gives their room back.
        SeedLinkSession session;
        std::string input = "STATION S0 XX\r\n";
        std::string expected = "OK\r\n";
        for (int i = 0; i < 20; ++i) input += "SELECT EH" + std::to_string(i % 10) + "\r\n";
        input += "STATION S1 XX\r\nSELECT EHZ EHN EHE EH1 EH2 EH3 EH4 EH5 EH6 EH7 EH8 EH9\r\n";
        input += "SELECT EHX\r\nSELECT\r\nSELECT EHX\r\n";
        for (int i = 0; i < 20; ++i) expected += "OK\r\n";
        expected += "OK\r\nOK\r\nERROR\r\nOK\r\nOK\r\n";
        EXPECT_EQ(replies(session, ring, input), expected);
    }
    {
        // 253 characters and <cr><lf> are a command; one more is not.
        SeedLinkSession session;
        EXPECT_EQ(replies(session, ring, "USERAGENT " + std::string(243, 'x') + "\r\n"), "OK\r\n");
        EXPECT_EQ(replies(session, ring, "USERAGENT " + std::string(244, 'x')), "ERROR\r\n");
        EXPECT_TRUE(session.close);
        EXPECT_EQ(replies(session, ring, "HELLO\r\n"), "");
    }
}

// Once data flows nothing but packets may reach the client: junk and handshake commands are
// ignored, INFO (even a bad one) is answered with INFO packets, BYE closes.
TEST(SeedLinkSession, DuringTransferOnlyInfoAndByeAreAnsweredAndOnlyWithPackets) {
    RecordRing ring;
    test::declareStation(ring);
    for (int protocol : {3, 4}) {
        SeedLinkSession session;
        replies(session, ring,
                protocol == 4 ? "SLPROTO 4.0\r\nSTATION XX_ORVX\r\nEND\r\n"
                              : "STATION ORVX XX\r\nEND\r\n");
        ASSERT_EQ(session.phase, SeedLinkPhase::Transfer);
        std::vector<SeedLinkChunk> out;
        seedLinkReceive(session, SeedLinkConfig{}, ring,
                        "\x01\xffjunk\r\nSELECT EHZ\r\nHELLO\r\nINFO\r\nINFO ID\r\n", kT0, out);
        ASSERT_EQ(out.size(), 2u);
        for (const SeedLinkChunk& c : out) {
            EXPECT_TRUE(c.packet);
            EXPECT_EQ(c.bytes.substr(0, 2), protocol == 4 ? "SE" : "SL");
        }
        // The bad INFO is an error packet, the good one an answer.
        if (protocol == 4) {
            EXPECT_EQ(out[0].bytes.substr(2, 2), "JE");
            EXPECT_EQ(out[1].bytes.substr(2, 2), "JI");
        } else {
            EXPECT_EQ(test::parseRecord(out[0].bytes.substr(8))->channel, "ERR");
            EXPECT_EQ(test::parseRecord(out[1].bytes.substr(8))->channel, "INF");
        }
        EXPECT_FALSE(session.close);
        replies(session, ring, "BYE\r\n");
        EXPECT_TRUE(session.close);
    }
}

// INFO is answered a burst at a time and then once a second, in the handshake and while data
// flows; the INFO that has to wait is kept and answered at its time, and the handshake's
// command limit counts INFO too.
// INFO CONNECTIONS gives every client's address and port, and its user agent, only to a client
// on this host; others get the count and each client's state alone.
TEST(SeedLinkSession, ConnectionsShowAddressesOnlyToClientsOfThisHost) {
    RecordRing ring;
    test::declareStation(ring);
    SeedLinkConfig config;
    config.connections = std::make_shared<SeedLinkConnections>();
    SeedLinkSession remote, local;
    remote.userAgent = "far/1.0";
    local.peerTrusted = true;
    addSeedLinkConnection(*config.connections, {"TCP", "192.0.2.7", 40001, kT0, &remote, 18000});
    const uint64_t localId = addSeedLinkConnection(
        *config.connections, {"WebSocket", "127.0.0.1", 40002, kT0, &local, 8080});
    for (SeedLinkSession* asker : {&remote, &local}) {
        for (const char* protocol : {"3.1", "4.0"}) {
            SCOPED_TRACE(std::string(protocol) + (asker == &local ? " local" : " remote"));
            asker->protocol = protocol[0] - '0';
            std::vector<SeedLinkChunk> out;
            seedLinkReceive(*asker, config, ring, "INFO CONNECTIONS\r\n", kT0, out);
            ASSERT_FALSE(out.empty());
            // 3.1's XML is spread over log records, 4.0's JSON is one packet.
            std::string info;
            for (const SeedLinkChunk& c : out)
                info += asker->protocol == 4 ? c.bytes : test::parseRecord(c.bytes.substr(8))->text;
            const bool shown = asker == &local;
            EXPECT_EQ(info.find("192.0.2.7") != std::string::npos, shown);
            EXPECT_EQ(info.find("40001") != std::string::npos, shown);
            EXPECT_EQ(info.find("127.0.0.1") != std::string::npos, shown);
            EXPECT_NE(info.find("over WebSocket"), std::string::npos);
            if (asker->protocol == 4) {
                EXPECT_EQ(info.find("far/1.0") != std::string::npos, shown);
                EXPECT_NE(info.find("\"client_count\":2"), std::string::npos) << info;
            }
        }
    }
    removeSeedLinkConnection(*config.connections, localId);
    std::vector<SeedLinkChunk> out;
    seedLinkReceive(remote, config, ring, "INFO CONNECTIONS\r\n", kT0, out);
    EXPECT_NE(out.at(0).bytes.find("\"client_count\":1"), std::string::npos);
}

TEST(SeedLinkSession, InfoIsPacedAndCountedAmongTheCommands) {
    RecordRing ring;
    test::declareStation(ring);
    const SeedLinkConfig config;
    for (bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "transfer" : "handshake");
        SeedLinkSession session;
        std::vector<SeedLinkChunk> out;
        if (transfer) {
            seedLinkReceive(session, config, ring, "STATION ORVX XX\r\nEND\r\n", kT0, out);
            ASSERT_EQ(session.phase, SeedLinkPhase::Transfer);
            out.clear();
        }
        std::string infos;
        for (int i = 0; i < 15; ++i) infos += "INFO ID\r\n";
        size_t used = seedLinkReceive(session, config, ring, infos, kT0, out);
        EXPECT_EQ(out.size(), static_cast<size_t>(config.infoBurst));
        EXPECT_TRUE(session.lineReady);
        EXPECT_EQ(session.waitUntilMicros, kT0 + config.infoIntervalMicros);
        std::string_view rest = std::string_view(infos).substr(used);
        // Not before its time, with or without more bytes.
        out.clear();
        EXPECT_EQ(seedLinkReceive(session, config, ring, rest, kT0 + 999'999, out), 0u);
        EXPECT_TRUE(out.empty());
        // One a second after that.
        for (int second = 1; second <= 5; ++second) {
            out.clear();
            rest.remove_prefix(
                seedLinkReceive(session, config, ring, rest, kT0 + second * 1'000'000LL, out));
            EXPECT_EQ(out.size(), 1u) << second;
        }
        EXPECT_TRUE(rest.empty());
        EXPECT_FALSE(session.lineReady);
        for (const SeedLinkChunk& c : out) EXPECT_EQ(c.bytes.substr(0, 8), "SLINFO  ");
    }
    {
        // 500 commands in the handshake, INFO among them, then the connection closes.
        SeedLinkSession session;
        SeedLinkConfig unpaced;
        unpaced.infoIntervalMicros = 0;
        std::string input;
        for (int i = 0; i < 250; ++i) input += "INFO ID\r\nCAPABILITIES\r\n";
        input += "HELLO\r\n";
        std::vector<SeedLinkChunk> all;
        std::string_view rest = input;
        while (!rest.empty() && !session.close) {
            std::vector<SeedLinkChunk> out;
            rest.remove_prefix(seedLinkReceive(session, unpaced, ring, rest, kT0, out));
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_TRUE(session.close);
        ASSERT_EQ(all.size(), 501u);
        EXPECT_EQ(all.back().bytes, "ERROR\r\n");
    }
}

// A transfer that can never send a record does not keep its connection: real-time requests are
// closed at once, bounded ones (dial-up) end with "END" at once.
TEST(SeedLinkSession, ATransferThatCanSendNothingEndsAtOnce) {
    struct Case {
        const char* input;
        bool closes;
        bool end;
    };
    const Case cases[] = {
        {"STATION NOPE XX\r\nEND\r\n", true, false},
        {"STATION ORVX XX\r\nSELECT BHZ\r\nEND\r\n", true, false},
        {"SELECT BHZ\r\nDATA\r\n", true, false},
        {"STATION ORVX XX\r\nSELECT BHZ\r\nFETCH\r\nEND\r\n", false, true},
        {"SLPROTO 4.0\r\nSTATION XX_NOPE\r\nENDFETCH\r\n", false, true},
        {"SLPROTO 4.0\r\nSTATION XX_ORVX\r\nSELECT *.2E\r\nEND\r\n", true, false},
        // One request that can deliver keeps the others company.
        {"STATION NOPE XX\r\nSTATION ORVX XX\r\nSELECT EHZ\r\nEND\r\n", false, false},
        {"SLPROTO 4.0\r\nSTATION XX_ORVX\r\nSELECT *_Z\r\nEND\r\n", false, false},
    };
    RecordRing ring;
    test::declareStation(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        SeedLinkSession session;
        std::vector<SeedLinkChunk> out;
        seedLinkReceive(session, SeedLinkConfig{}, ring, k.input, kT0, out);
        EXPECT_EQ(session.close, k.closes);
        const bool end = !out.empty() && out.back().packet && out.back().bytes == "END";
        EXPECT_EQ(end, k.end);
        EXPECT_EQ(session.phase, k.end ? SeedLinkPhase::Ended : SeedLinkPhase::Transfer);
    }
}

// Which channels each selection lets through, over one record of each of Z, N and E.
TEST(SeedLinkSession, SelectorsChooseStreams) {
    struct Case {
        int protocol;
        std::vector<std::string> selects;
        std::set<std::string> channels;
    };
    const Case cases[] = {
        {3, {}, {"EHZ", "EHN", "EHE"}},
        {3, {"EHZ"}, {"EHZ"}},
        {3, {"EH?", "!EHN"}, {"EHZ", "EHE"}},
        {3, {"!EHZ"}, {"EHN", "EHE"}},
        {3, {"00EHZ"}, {}},
        {3, {"--EHZ"}, {"EHZ"}},
        {3, {"??EH?.D"}, {"EHZ", "EHN", "EHE"}},
        {3, {"EHZ.L"}, {}},
        {4, {"*_Z"}, {"EHZ"}},
        {4, {"_E_H_?.2D"}, {"EHZ", "EHN", "EHE"}},
        {4, {"*.2E"}, {}},
        {4, {"*", "!*_N"}, {"EHZ", "EHE"}},
        {4, {"00_*"}, {}},
    };
    RecordRing ring;
    for (const char* c : {"EHZ", "EHN", "EHE"})
        appendRecord(ring, test::makeRecord("XX", "ORVX", "", c, kT0, 100.0, 0, 100));
    for (const Case& k : cases) {
        SeedLinkSession session;
        std::string input =
            k.protocol == 4 ? "SLPROTO 4.0\r\nSTATION XX_ORVX\r\n" : "STATION ORVX XX\r\n";
        for (const std::string& s : k.selects) input += "SELECT " + s + "\r\n";
        input += (k.protocol == 4 ? "DATA ALL\r\n" : "DATA 000000\r\n");
        input += "END\r\n";
        SCOPED_TRACE(input);
        const std::string r = replies(session, ring, input);
        ASSERT_EQ(r.find("ERROR"), std::string::npos) << r;
        std::vector<SeedLinkChunk> out;
        seedLinkPump(session, SeedLinkConfig{}, ring, 100, out);
        std::set<std::string> channels;
        for (const SeedLinkChunk& c : out) {
            const size_t header = k.protocol == 4 ? 17 + 7 : 8;
            auto p = test::parseRecord(c.bytes.substr(header));
            ASSERT_TRUE(p);
            channels.insert(p->channel);
        }
        EXPECT_EQ(channels, k.channels);
    }
}

// 3.1 carries 24 bits of the sequence number: a resume just past a wrap must find the station's
// newest records, and the frames wrap too.
TEST(SeedLinkSession, SequenceNumbersWrapAt24BitsIn31) {
    RecordRing ring;
    setNextSequence(ring, "XX_ORVX", 0x1fffffe);
    for (int i = 0; i < 6; ++i)
        appendRecord(ring, test::makeRecord("XX", "ORVX", "", "EHZ", kT0 + i * 1000000LL, 100.0,
                                            i * 100, 100));
    SeedLinkSession session;
    EXPECT_EQ(replies(session, ring, "STATION ORVX XX\r\nDATA FFFFFF\r\nEND\r\n"), "OK\r\nOK\r\n");
    std::vector<SeedLinkChunk> out;
    seedLinkPump(session, SeedLinkConfig{}, ring, 100, out);
    std::vector<std::string> heads;
    for (const SeedLinkChunk& c : out) {
        heads.push_back(c.bytes.substr(0, 8));
        auto p = test::parseRecord(c.bytes.substr(8));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->startMicros, kT0 + (static_cast<int64_t>(heads.size())) * 1000000);
    }
    EXPECT_EQ(heads, (std::vector<std::string>{"SLFFFFFF", "SL000000", "SL000001", "SL000002",
                                               "SL000003"}));
}

}  // namespace
}  // namespace orvex::station
