// SeedLink over WebSocket at /seedlink, with a Beast WebSocket client over a real socket: the
// subprotocol handshake, commands as text messages, replies and the ring's records (those held
// and those appended later) as binary messages.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <optional>

#include "http_test_support.h"
#include "seedlink_test_support.h"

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

    Client(unsigned short port, const std::string& offer) {
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws.set_option(websocket::stream_base::decorator([offer](websocket::request_type& req) {
            if (!offer.empty()) req.set(beast::http::field::sec_websocket_protocol, offer);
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
    TestServer server(HttpConfig{});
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

}  // namespace
}  // namespace orvex::station::test
