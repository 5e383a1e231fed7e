// The SeedLink session as a function of the bytes a client sends: replies, selection and the
// 3.1 sequence numbers' wrap at 24 bits.
#include "station/seedlink_session.h"

#include <gtest/gtest.h>

#include <set>

#include "station/seedlink_test_support.h"

namespace orvex::station {
namespace {

// Drives the session with plain strings and a fixed clock, with no socket or thread.
// seedLinkReceive turns client bytes into reply chunks and, at END, moves the session to Transfer;
// seedLinkPump then hands out the ring's records that the session asked for. The session carries
// protocol, station requests, phase and the close flag from call to call, so commands must arrive
// in handshake order and unrelated cases need a session of their own. Tests that look at data fill
// the ring before they pump.
constexpr int64_t kT0 = 1767225600LL * 1000000;  // 2026-01-01T00:00:00Z

// Makes a single receive call with the default config and joins the reply text. The count of
// consumed bytes is dropped, so the input has to be short enough to be answered in one call.
std::string replies(SeedLinkSession& session, const RecordRing& ring, const std::string& input) {
    std::vector<SeedLinkChunk> out;
    seedLinkReceive(session, SeedLinkConfig{}, ring, input, kT0, out);
    std::string text;
    for (const SeedLinkChunk& c : out) {
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a string.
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
    // One HELLO is answered by both lines. The string is named because the table keeps its c_str()
    // pointer, which must stay valid until the loop ends.
    const std::string hello =
        "SeedLink v4.0 (orvex/1.0) :: SLPROTO:3.1 SLPROTO:4.0 CAP NSWILDCARD BATCH\r\n"
        "ORVEX station\r\n";
    // Each expected text has one reply per answered command, in order. DATA 12G fails because G is
    // no hex digit, and TIME fails on month 13. The same word can differ by protocol: a bare
    // SELECT is OK in 3.1 and an error in 4.0, while TIME and BATCH are unknown in 4.0.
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
        {"SLPROTO 5.0\r\n", "ERROR\r\n"},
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
    };
    RecordRing ring;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        // A new session for each case, because the protocol, stations and batch mode of one case
        // would change the replies of the next.
        SeedLinkSession session;
        EXPECT_EQ(replies(session, ring, k.input), k.expected);
        // Only the BYE case expects a close; a refused command leaves the connection open.
        EXPECT_EQ(session.close, k.closes);
    }
}

TEST(SeedLinkSession, LimitsStationRequestsCommandsAndLineLength) {
    RecordRing ring;
    SeedLinkConfig config;
    {
        SeedLinkSession session;
        std::string input = "SLPROTO 4.0\r\n";
        // The 100 requests must outnumber the default maxStations, or the refusals expected below
        // would not occur.
        for (int i = 0; i < 100; ++i) input += "STATION XX_S" + std::to_string(i) + "\r\n";
        input += "SELECT *\r\n";
        std::string expected = "OK\r\n";
        for (size_t i = 0; i < config.maxStations; ++i) expected += "OK\r\n";
        for (size_t i = config.maxStations; i < 100; ++i)
            expected += "ERROR LIMIT too many STATION requests\r\n";
        // The SELECT after a refused STATION is refused too, rather than being applied to the last
        // station that was accepted.
        expected += "ERROR UNEXPECTED its STATION failed\r\n";
        EXPECT_EQ(replies(session, ring, input), expected);
        // Refused requests must not pile up in the session: the list may hold one entry above the
        // limit, not all 100.
        EXPECT_LE(session.requests.size(), config.maxStations + 1);
    }
    {
        // Commands sent faster than replies are taken: a call stops once its replies pass the
        // limit, and the rest is answered by later calls.
        SeedLinkSession session;
        SeedLinkConfig small;
        small.maxReplyBytes = 4096;
        std::string flood;
        for (int i = 0; i < 400; ++i) flood += "HELLO\r\n";
        std::string_view rest = flood;
        size_t calls = 0, hellos = 0;
        while (!rest.empty()) {
            std::vector<SeedLinkChunk> out;
            // The return value is the number of input bytes used up. What is left is offered
            // again, so the loop ends only because each call makes progress.
            rest.remove_prefix(seedLinkReceive(session, small, ring, rest, kT0, out));
            size_t bytes = 0;
            // An answer to HELLO is one chunk holding both lines, so counting chunks counts
            // answers.
            for (const SeedLinkChunk& c : out) bytes += c.bytes.size(), ++hellos;
            // A HELLO answer is 90 bytes, so the one that passes the limit overshoots by less than
            // the 200 allowed.
            EXPECT_LE(bytes, small.maxReplyBytes + 200);
            ++calls;
        }
        EXPECT_EQ(hellos, 400u);
        // 400 answers of 90 bytes are 36000 bytes. At no more than 4296 a call that takes at least
        // 9 calls.
        EXPECT_GT(calls, 8u);
    }
    {
        // 253 characters and <cr><lf> are a command; one more is not.
        SeedLinkSession session;
        // "USERAGENT " is 10 characters, so 243 more make 253.
        EXPECT_EQ(replies(session, ring, "USERAGENT " + std::string(243, 'x') + "\r\n"), "OK\r\n");
        // 254 characters with no terminator: the line is refused as soon as it is too long,
        // without waiting for its end.
        EXPECT_EQ(replies(session, ring, "USERAGENT " + std::string(244, 'x')), "ERROR\r\n");
        EXPECT_TRUE(session.close);
        // Once close is set, further input gets no reply.
        EXPECT_EQ(replies(session, ring, "HELLO\r\n"), "");
    }
}

// Once data flows nothing but packets may reach the client: junk and handshake commands are
// ignored, INFO (even a bad one) is answered with INFO packets, BYE closes.
TEST(SeedLinkSession, DuringTransferOnlyInfoAndByeAreAnsweredAndOnlyWithPackets) {
    RecordRing ring;
    for (int protocol : {3, 4}) {
        SeedLinkSession session;
        // The text is not compared here, but the helper still fails if a packet turns up before
        // the transfer.
        replies(session, ring,
                protocol == 4 ? "SLPROTO 4.0\r\nSTATION XX_ORVX\r\nEND\r\n"
                              : "STATION ORVX XX\r\nEND\r\n");
        ASSERT_EQ(session.phase, SeedLinkPhase::Transfer);
        std::vector<SeedLinkChunk> out;
        seedLinkReceive(session, SeedLinkConfig{}, ring,
                        "\x01\xffjunk\r\nSELECT EHZ\r\nHELLO\r\nINFO\r\nINFO ID\r\n", kT0, out);
        // Five lines go in and only the two INFO ones are answered. Fatal, because out[0] and
        // out[1] are read below.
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

// Which channels each selection lets through, over one record of each of Z, N and E.
TEST(SeedLinkSession, SelectorsChooseStreams) {
    struct Case {
        int protocol;
        std::vector<std::string> selects;
        std::set<std::string> channels;
    };
    // The records have a blank location and quality D. So 00 matches nothing, -- matches the
    // blank, and .L or .2E lets nothing through. With only negative selectors the other channels
    // pass; after a positive one, a negative takes away from what it chose.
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
        // The records are already in the ring, so the request must reach back to the oldest; DATA
        // without a number would start at the newest.
        input += (k.protocol == 4 ? "DATA ALL\r\n" : "DATA 000000\r\n");
        input += "END\r\n";
        SCOPED_TRACE(input);
        const std::string r = replies(session, ring, input);
        // A refused selector could also end in an empty set, and the cases that expect no channels
        // would then pass for the wrong reason.
        ASSERT_EQ(r.find("ERROR"), std::string::npos) << r;
        std::vector<SeedLinkChunk> out;
        seedLinkPump(session, SeedLinkConfig{}, ring, 100, out);
        std::set<std::string> channels;
        for (const SeedLinkChunk& c : out) {
            // A 4.0 frame has 17 fixed bytes and then the station id, here the 7 characters of
            // XX_ORVX; a 3.1 frame has 8 bytes.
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
    // The six records get 0x1fffffe to 0x2000003, whose low 24 bits run FFFFFE, FFFFFF, 000000 and
    // on to 000003. Asking for FFFFFF must therefore skip the first record and give the other
    // five.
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
        // heads already counts this packet, so the first one is expected at kT0 plus 1 s, the
        // start of the second record.
        EXPECT_EQ(p->startMicros, kT0 + (static_cast<int64_t>(heads.size())) * 1000000);
    }
    EXPECT_EQ(heads, (std::vector<std::string>{"SLFFFFFF", "SL000000", "SL000001", "SL000002",
                                               "SL000003"}));
}

}  // namespace
}  // namespace orvex::station
