// SeedLink over WebSocket at /seedlink, with a Beast WebSocket client over a real socket: the
// subprotocol handshake, commands as text messages, and the ring's records (those held and
// those appended later) as binary packets.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>

#include "http_test_support.h"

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
};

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
    EXPECT_TRUE(helloText);
    EXPECT_EQ(hello.compare(0, 10, "SeedLink v"), 0) << hello;
    for (const std::string command : {"STATION ORVX XX", "SELECT EHZ", "TIME 2026,5,9,23,59,0"}) {
        client.send(command + "\r\n");
        auto [reply, text] = client.next();
        EXPECT_EQ(reply, "OK\r\n") << command;
        EXPECT_TRUE(text);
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

}  // namespace
}  // namespace orvex::station::test
