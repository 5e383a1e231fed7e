// SeedLink over WebSocket at /seedlink, with a Beast WebSocket client over a real socket: the
// subprotocol handshake, commands as text messages, replies and the ring's records (those held
// and those appended later) as binary messages.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "http_test_server.h"

namespace orvex::station::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    std::string protocol;  // what the server chose

    // A socket that has done the WebSocket handshake (as a proxy passes it on, when
    // `forwardedFor` names the client behind it).
    Client(unsigned short port, const std::string& offer, const std::string& forwardedFor = "") {
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws.set_option(
            websocket::stream_base::decorator([offer, forwardedFor](websocket::request_type& req) {
                if (!offer.empty()) req.set(beast::http::field::sec_websocket_protocol, offer);
                if (!forwardedFor.empty()) req.set("X-Forwarded-For", forwardedFor);
            }));
        websocket::response_type res;
        ws.handshake(res, "127.0.0.1", "/seedlink");
        protocol = std::string(res[beast::http::field::sec_websocket_protocol]);
    }
    // The next message and whether it was text.
    std::pair<std::string, bool> next() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return {beast::buffers_to_string(buffer.data()), ws.got_text()};
    }
    void send(const std::string& text) {
        ws.text(true);
        ws.write(asio::buffer(text));
    }
    // The next message, or nothing once `ms` have passed without one (the connection is of no
    // further use then).
    std::optional<std::string> nextWithin(int ms) {
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code error;
        ws.async_read(buffer, [&](beast::error_code ec, size_t) {
            error = ec;
            done = true;
        });
        io.restart();
        io.run_for(std::chrono::milliseconds(ms));
        if (!done) {
            ws.next_layer().cancel();
            io.restart();
            io.run();
            return std::nullopt;
        }
        if (error) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    // Reads (answering pings, as a browser does) until the server closes the connection; false
    // when it is still open after `ms`.
    bool closedWithin(int ms) {
        beast::flat_buffer buffer;
        bool closed = false;
        std::function<void()> readOn = [&] {
            ws.async_read(buffer, [&](beast::error_code ec, size_t) {
                buffer.consume(buffer.size());
                if (ec) {
                    closed = true;
                    return;
                }
                readOn();
            });
        };
        readOn();
        io.restart();
        io.run_for(std::chrono::milliseconds(ms));
        if (!closed) {
            ws.next_layer().cancel();
            io.restart();
            io.run();
        }
        return closed;
    }
};

// What the server sends, read as the byte stream SeedLink is, whatever the message boundaries.
struct ByteStream {
    Client& client;
    int timeoutMs = 2000;
    std::string bytes;
    bool timedOut = false;

    bool fill() {
        if (timedOut) return false;
        auto message = client.nextWithin(timeoutMs);
        if (!message) timedOut = true;
        bytes += message.value_or("");
        return !timedOut;
    }
    std::optional<std::string> take(size_t n) {
        while (bytes.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = bytes.substr(0, n);
        bytes.erase(0, n);
        return out;
    }
    std::optional<std::string> line() {
        size_t end;
        while ((end = bytes.find("\r\n")) == std::string::npos)
            if (!fill()) return std::nullopt;
        std::string out = bytes.substr(0, end);
        bytes.erase(0, end + 2);
        return out;
    }
};

// 2026-01-01T00:00:00Z.
constexpr int64_t kT0 = 1767225600LL * 1000000;

// One-second records of 100 samples, EHZ and EHN in turn for `seconds` seconds (second s of EHZ
// has sequence number 2 s), then `lateSeconds` more of EHE alone.
void fillRing(RecordRing& ring, int seconds, int lateSeconds) {
    for (int s = 0; s < seconds; ++s)
        for (const char* cha : {"EHZ", "EHN"})
            appendRecord(
                ring, makeRecord("XX", "ORVX", "", cha, kT0 + s * 1000000LL, 100.0, s * 100, 100));
    for (int s = seconds; s < seconds + lateSeconds; ++s)
        appendRecord(ring,
                     makeRecord("XX", "ORVX", "", "EHE", kT0 + s * 1000000LL, 100.0, s * 100, 100));
}

// The sequence numbers of the 3.1 data packets that follow, until "END", a time-out, or one
// more than `most`.
std::vector<uint64_t> packets31(ByteStream& in, size_t most, bool& end) {
    std::vector<uint64_t> seqs;
    end = false;
    while (seqs.size() <= most) {
        auto head = in.take(3);
        if (!head) break;
        if (*head == "END") {
            end = true;
            break;
        }
        auto rest = in.take(517);
        if (!rest || head->compare(0, 2, "SL") != 0) break;
        seqs.push_back(std::stoull(head->substr(2) + rest->substr(0, 5), nullptr, 16));
        auto p = parseRecord(rest->substr(5));
        EXPECT_TRUE(p) << "packet " << seqs.back() << " holds no record";
    }
    return seqs;
}

std::string packet31(const Record& r) {
    char head[9];
    std::snprintf(head, sizeof head, "SL%06llX", static_cast<unsigned long long>(r.sequence));
    return std::string(head, 8) + std::string(r.bytes.begin(), r.bytes.end());
}

TEST(HttpWebSocket, SeedLinkClientGetsTheRingsRecordsAndNewOnesAsBinaryMessages) {
    TestServer server(HttpConfig{});
    const int64_t t0 = micros("2026-05-10T00:00:00");
    std::vector<Record> records = packRecords("XX", "ORVX", "", "EHZ", 100, t0, 0, 20000);
    std::vector<RecordPtr> stored;
    for (size_t i = 0; i + 1 < records.size(); ++i)
        stored.push_back(appendRecord(server.ring, records[i]));

    Client client(server.port, "chat, SeedLink3.1");
    EXPECT_EQ(client.protocol, "SeedLink3.1");
    client.send("HELLO");
    auto [hello, helloText] = client.next();
    EXPECT_FALSE(helloText);
    EXPECT_EQ(hello.compare(0, 10, "SeedLink v"), 0) << hello;
    for (const std::string command : {"STATION ORVX XX", "SELECT EHZ", "TIME 2026,5,9,23,59,0"}) {
        client.send(command + "\r\n");
        auto [reply, text] = client.next();
        EXPECT_EQ(reply, "OK\r\n") << command;
        EXPECT_FALSE(text);
    }
    client.send("END");
    for (const RecordPtr& r : stored) {
        auto [packet, text] = client.next();
        ASSERT_FALSE(text);
        ASSERT_EQ(packet, packet31(*r));
    }
    // A record appended now reaches the client at once.
    RecordPtr live = appendRecord(server.ring, records.back());
    auto [packet, text] = client.next();
    EXPECT_FALSE(text);
    EXPECT_EQ(packet, packet31(*live));
    {
        std::lock_guard lock(server.status.mutex);
        EXPECT_EQ(server.status.seedlinkClients, 1);
        EXPECT_EQ(server.status.httpClients, 0);
    }
}

// INFO CONNECTIONS over WebSocket lists the WebSocket clients; one that comes through a proxy
// is not taken for a client of this host and sees no addresses.
TEST(HttpWebSocket, ConnectionsShowAddressesOnlyToClientsOfThisHost) {
    TestServer server(HttpConfig{});
    Client local(server.port, "SeedLink4.0");
    Client proxied(server.port, "SeedLink4.0", "198.51.100.9");
    auto connections = [](Client& client) {
        client.send("SLPROTO 4.0\r\nINFO CONNECTIONS\r\n");
        ByteStream in{client, 2000, {}, false};
        EXPECT_EQ(in.line(), "OK");
        auto head = in.take(17);
        if (!head || head->compare(0, 4, "SEJI") != 0) return std::string();
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>((*head)[4 + i]);
        in.take(static_cast<uint8_t>((*head)[16]));
        return in.take(length).value_or("");
    };
    const std::string seenLocally = connections(local);
    EXPECT_NE(seenLocally.find("\"client_count\":2"), std::string::npos) << seenLocally;
    EXPECT_NE(seenLocally.find("\"ip_address\":\"127.0.0.1\""), std::string::npos);
    EXPECT_NE(seenLocally.find("SeedLink over WebSocket"), std::string::npos);
    const std::string seenThroughProxy = connections(proxied);
    EXPECT_NE(seenThroughProxy.find("\"client_count\":2"), std::string::npos) << seenThroughProxy;
    EXPECT_EQ(seenThroughProxy.find("ip_address"), std::string::npos) << seenThroughProxy;
    EXPECT_EQ(seenThroughProxy.find("client_port"), std::string::npos);
}

TEST(HttpWebSocket, SubprotocolsAndPlainRequestsAreChecked) {
    TestServer server(HttpConfig{});
    EXPECT_EQ(Client(server.port, "SeedLink4.0").protocol, "SeedLink4.0");
    EXPECT_EQ(Client(server.port, "").protocol, "");
    EXPECT_THROW(Client(server.port, "chat"), beast::system_error);
    EXPECT_EQ(httpRequest(server.port, "GET", "/seedlink").status, 426);
    // 4.0 is reached with SLPROTO on a connection that offered it.
    Client v4(server.port, "SeedLink4.0");
    v4.send("SLPROTO 4.0\r\n");
    EXPECT_EQ(v4.next().first, "OK\r\n");
}

// A start time near the end of a ring holding 40 minutes, and a stream that shows only after
// thousands of records of others: the packets come at once, not after the next record arrives.
TEST(HttpWebSocket, StartTimesAndSelectorsFindTheirRecordsInALongRing) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;  // each answered OK
        std::vector<uint64_t> seqs;
        bool end;
    };
    const std::vector<Case> cases = {
        {"TIME 5 s back",
         {"STATION ORVX XX", "SELECT EHZ", "TIME 2026,01,01,00,39,55"},
         {4790, 4792, 4794, 4796, 4798},
         false},
        {"TIME window",
         {"STATION ORVX XX", "SELECT EHN", "TIME 2026,01,01,00,39,50 2026,01,01,00,39,52"},
         {4781, 4783},
         true},
        {"DATA with an old sequence number and a time",
         {"STATION ORVX XX", "SELECT EHZ", "DATA 000000 2026,01,01,00,39,58"},
         {4796, 4798},
         false},
        {"a stream that starts late, from the oldest record",
         {"STATION ORVX XX", "SELECT EHE", "DATA 000000"},
         {4800, 4801, 4802},
         false},
    };
    TestServer server(HttpConfig{});
    fillRing(server.ring, 2400, 3);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client client(server.port, "SeedLink3.1");
        ByteStream in{client, 2000, {}, false};
        for (const std::string& command : k.commands) {
            client.send(command + "\r\n");
            EXPECT_EQ(in.line(), "OK") << command;
        }
        client.send("END\r\n");
        bool end = false;
        EXPECT_EQ(packets31(in, k.seqs.size(), end), k.seqs);
        EXPECT_EQ(end, k.end);
    }
}

// One message holding more commands than the replies of one pass of the session may carry:
// hundreds of INFO requests, then a whole request for data. Every command of it is answered.
TEST(HttpWebSocket, EveryCommandOfALongMessageIsAnswered) {
    HttpConfig config;
    config.seedlink.infoIntervalMicros = 0;  // INFO unpaced: the message's length is the point
    TestServer server(config);
    fillRing(server.ring, 10, 0);
    const int infos = 430;
    std::string message;
    for (int i = 0; i < infos; ++i) message += "INFO ID\r\n";
    message += "STATION ORVX XX\r\nSELECT EHN\r\nTIME 2026,01,01,00,00,07\r\nEND\r\n";
    ASSERT_LE(message.size(), 4096u);  // within what the server reads as one message

    Client client(server.port, "SeedLink3.1");
    ByteStream in{client, 2000, {}, false};
    client.send(message);
    int answered = 0;
    for (; answered < infos; ++answered) {
        auto packet = in.take(520);
        ASSERT_TRUE(packet) << "INFO " << answered << " got no reply";
        ASSERT_EQ(packet->substr(0, 8), "SLINFO  ");
        auto p = parseRecord(packet->substr(8));
        ASSERT_TRUE(p);
        ASSERT_NE(p->text.find("<seedlink"), std::string::npos) << p->text;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.line(), "OK");
    bool end = false;
    EXPECT_EQ(packets31(in, 3, end), (std::vector<uint64_t>{15, 17, 19}));
}

// An upgrade whose key is not 16 bytes of base64, once, is refused; the handshake is not
// answered 101.
TEST(HttpWebSocket, UpgradesWithoutAProperKeyAreRefused) {
    TestServer server(HttpConfig{});
    const std::string upgrade =
        "GET /seedlink HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    struct Case {
        std::string keyHeaders;
        int status;
    } cases[] = {
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", 101},
        {"Sec-WebSocket-Key: \r\n", 400},
        {"", 400},
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ\r\n", 400},
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=\r\n", 400},
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ===\r\n", 400},
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j*Q==\r\n", 400},
        {"Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n", 400},  // 20 bytes
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Key: "
         "dGhlIHNhbXBsZSBub25jZQ==\r\n",
         400},
    };
    for (const Case& c : cases) {
        const std::string reply = rawExchange(server.port, upgrade + c.keyHeaders + "\r\n", 1000);
        ASSERT_GE(reply.size(), 12u) << c.keyHeaders;
        EXPECT_EQ(reply.substr(9, 3), std::to_string(c.status)) << c.keyHeaders;
        if (c.status == 101) {
            // The accept value of the key in RFC 6455's example.
            EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="),
                      std::string::npos)
                << reply;
        }
    }
}

// The handshake rules of SeedLink over TCP: a client that has not finished its handshake in
// time is dropped, so silent clients cannot hold every slot; one that went on to data
// transfer stays, and too many handshake commands end a session too.
TEST(HttpWebSocket, ClientsThatNeverFinishTheHandshakeAreDroppedInTime) {
    HttpConfig config;
    config.limits.webSocketHandshake = std::chrono::milliseconds(1500);
    TestServer server(config);
    fillRing(server.ring, 10, 0);
    Client streaming(server.port, "SeedLink3.1");
    ByteStream in{streaming, 5000, {}, false};
    for (const std::string command : {"STATION ORVX XX", "SELECT EHZ", "DATA 000000"}) {
        streaming.send(command + "\r\n");
        ASSERT_EQ(in.line(), "OK") << command;
    }
    streaming.send("END\r\n");
    bool end = false;
    ASSERT_EQ(packets31(in, 2, end).size(), 3u);
    // The other 31 slots taken by clients that say nothing (one of them has said HELLO).
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 31; ++i) silent.push_back(std::make_unique<Client>(server.port, ""));
    silent.front()->send("HELLO\r\n");
    EXPECT_THROW(Client(server.port, ""), beast::system_error);  // 503
    for (size_t i = 0; i < silent.size(); ++i)
        EXPECT_TRUE(silent[i]->closedWithin(i == 0 ? 10000 : 2000)) << "client " << i;
    // A newcomer gets in and is served; the streaming client still gets new records.
    Client newcomer(server.port, "SeedLink3.1");
    newcomer.send("HELLO\r\n");
    EXPECT_EQ(newcomer.next().first.compare(0, 10, "SeedLink v"), 0);
    RecordPtr late = appendRecord(
        server.ring, makeRecord("XX", "ORVX", "", "EHZ", kT0 + 10'000'000, 100.0, 1000, 100));
    EXPECT_EQ(packets31(in, 7, end),
              (std::vector<uint64_t>{6, 8, 10, 12, 14, 16, 18, late->sequence}));

    // 500 handshake commands are the most a session takes.
    Client chatty(server.port, "SeedLink3.1");
    std::string many;
    for (int i = 0; i < 501; ++i) many += "HELLO\r\n";
    chatty.send(many);
    std::string all;
    while (auto message = chatty.nextWithin(5000)) all += *message;
    EXPECT_NE(all.find("ERROR"), std::string::npos);
    EXPECT_TRUE(chatty.closedWithin(5000));
}

// INFO past the session's pace waits for its turn and the rest of the message after it: every
// INFO is answered, in order, then the request that followed them.
TEST(HttpWebSocket, PacedInfoOfAMessageIsAnsweredInItsTurn) {
    HttpConfig config;
    config.seedlink.infoBurst = 2;
    config.seedlink.infoIntervalMicros = 100'000;
    TestServer server(config);
    fillRing(server.ring, 10, 0);
    const int infos = 12;
    std::string message;
    for (int i = 0; i < infos; ++i) message += "INFO ID\r\n";
    message += "STATION ORVX XX\r\nSELECT EHN\r\nTIME 2026,01,01,00,00,07\r\nEND\r\n";

    Client client(server.port, "SeedLink3.1");
    ByteStream in{client, 2000, {}, false};
    client.send(message);
    const auto t0 = std::chrono::steady_clock::now();
    for (int answered = 0; answered < infos; ++answered) {
        auto packet = in.take(520);
        ASSERT_TRUE(packet) << "INFO " << answered << " got no reply";
        ASSERT_EQ(packet->substr(0, 8), "SLINFO  ");
    }
    // Ten of them waited a tenth of a second each, at least.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.line(), "OK");
    bool end = false;
    EXPECT_EQ(packets31(in, 3, end), (std::vector<uint64_t>{15, 17, 19}));
}

}  // namespace
}  // namespace orvex::station::test
