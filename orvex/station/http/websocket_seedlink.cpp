#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>

#include "station/common/utc_clock.h"
#include "station/http/http_parts.h"

namespace orvex::station {

namespace websocket = beast::websocket;

// One SeedLink client over WebSocket: commands arrive as text (or binary) messages; replies and
// packets alike go out as binary messages, the form browser clients of SeedLink (seisplotjs's
// among them) read and the only one that carries a packet's bytes unchanged. Each chunk of the
// session's output is one message. The session and its feed are the ones the TCP server drives.
// Output is queued up to a bound; past it the session simply stops pumping the ring
// until the client has read, and a send stuck for webSocketStall ends the connection. As over
// TCP, a client that has not finished the SeedLink handshake within webSocketHandshake of the
// upgrade is dropped (the session itself ends one that sends too many handshake commands).
struct WebSocketSession : std::enable_shared_from_this<WebSocketSession> {
    WebSocketSession(std::shared_ptr<HttpServer> s, tcp::socket socket)
        : server(std::move(s)),
          ws(std::move(socket)),
          stallTimer(server->io),
          handshakeTimer(server->io),
          feed(server->io) {
        ++server->connections;
        server->countChanged();
        std::lock_guard lock(server->status.mutex);
        ++server->status.seedlinkClients;
    }
    ~WebSocketSession() {
        unlist();
        --server->connections;
        server->webSockets.erase(this);
        server->countChanged();
        std::lock_guard lock(server->status.mutex);
        --server->status.seedlinkClients;
    }

    std::shared_ptr<HttpServer> server;
    std::shared_ptr<void> addressHold;  // the connection's place in its address's count
    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer stallTimer;
    asio::steady_timer handshakeTimer;
    beast::flat_buffer input;
    SeedLinkFeed feed;
    std::string pending;  // the part of the last message the session has not taken yet
    bool reading = false;
    bool writing = false;
    bool closed = false;
    uint64_t connectionId = 0;  // in the table INFO CONNECTIONS reads; 0 once out of it

    size_t queueLimit() const { return server->config.limits.webSocketQueueBytes; }

    // Lists the client for INFO CONNECTIONS. It may see the other clients' addresses when it
    // speaks from this host and not through a proxy (a proxy on this host would otherwise pass
    // its remote clients for local ones).
    void list(const HttpRequest& req) {
        SeedLinkConnection entry{"WebSocket", "", 0, utcMicrosNow(), &feed.session, server->port};
        beast::error_code ec;
        const tcp::endpoint peer = beast::get_lowest_layer(ws).socket().remote_endpoint(ec);
        if (!ec) {
            asio::ip::address a = peer.address();
            if (a.is_v6() && a.to_v6().is_v4_mapped())
                a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
            entry.address = a.to_string();
            entry.port = peer.port();
            const bool proxied = req.count("Forwarded") > 0 || req.count("X-Forwarded-For") > 0 ||
                                 req.count("X-Real-IP") > 0;
            feed.session.peerTrusted = a.is_loopback() && !proxied;
        }
        connectionId =
            addSeedLinkConnection(*server->config.seedlink.connections, std::move(entry));
    }
    void unlist() {
        if (connectionId == 0) return;
        removeSeedLinkConnection(*server->config.seedlink.connections, connectionId);
        connectionId = 0;
    }

    void start(HttpRequest req, std::string protocol) {
        list(req);
        handshakeTimer.expires_after(server->config.limits.webSocketHandshake);
        handshakeTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            auto self = weak.lock();
            if (self && self->feed.session.phase == SeedLinkPhase::Handshake) self->close();
        });
        // Each packet is a small message of its own: without TCP_NODELAY a client with a small
        // receive window gets one per delayed acknowledgement (as over TCP, packets go at once).
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
        // The handshake has the request time-out; after it, pings keep an idle client honest.
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout t =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        t.handshake_timeout = server->config.limits.requestTimeout;
        t.idle_timeout = std::chrono::seconds(60);
        t.keep_alive_pings = true;
        ws.set_option(t);
        ws.read_message_max(4096);
        ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
            res.set(http::field::server, "ORVEX");
            if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
        }));
        ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->close();
            self->read();
        });
    }

    void close() {
        if (closed) return;
        closed = true;
        unlist();
        feed.queue.clear();
        stallTimer.cancel();
        handshakeTimer.cancel();
        feed.paceTimer.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    void read() {
        if (reading || closed || feed.session.close || !pending.empty()) return;
        reading = true;
        ws.async_read(input, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->reading = false;
            if (ec || self->closed || self->server->stopped) return self->close();
            std::string text = beast::buffers_to_string(self->input.data());
            self->input.consume(self->input.size());
            // A command message may omit its line end.
            const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
            self->pending = ended ? std::move(text) : text + "\r\n";
            self->take();
        });
    }

    // Gives the session the rest of the last message while the output has room, a bounded batch
    // of commands per call (as over TCP). The rest waits here (one message at most, as no other
    // is read meanwhile): until the client has read the replies when the output is full, behind
    // the other clients' work when it is not, or until a paced INFO's turn.
    void take() {
        if (closed) return;
        takeCommands(feed, server->config.seedlink, server->ring, pending, utcMicrosNow(),
                     queueLimit());
        if (feed.session.close) pending.clear();
        pump();
        write();
        if (closed) return;
        continueCommands(
            feed, server->config.seedlink, server->io, pending, queueLimit(), [this] { read(); },
            [self = shared_from_this()] {
                if (!self->closed && !self->server->stopped) self->take();
            });
    }

    void pump() {
        if (closed) return;
        if (!pumpFeed(feed, server->config.seedlink, server->ring, queueLimit())) return;
        postOnce(feed.pumpPosted, server->io, [self = shared_from_this()] {
            if (self->closed || self->server->stopped) return;
            self->pump();
            self->write();
        });
    }

    void write() {
        if (writing || closed) return;
        if (feed.queue.empty()) {
            if (feed.session.close || feed.session.phase == SeedLinkPhase::Ended) {
                ws.async_close(websocket::close_code::normal,
                               [self = shared_from_this()](beast::error_code) { self->close(); });
                closed = true;
            }
            return;
        }
        writing = true;
        ws.binary(true);
        stallTimer.expires_after(server->config.limits.webSocketStall);
        stallTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->close();
        });
        ws.async_write(asio::buffer(feed.queue.front().bytes),
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                           self->writing = false;
                           self->stallTimer.cancel();
                           if (ec || self->closed) return self->close();
                           sent(self->feed, self->feed.queue.front().bytes.size());
                           self->feed.queue.pop_front();
                           self->take();
                       });
    }
};

std::optional<std::string> chooseSubprotocol(const HttpRequest& req) {
    const auto offered = req[http::field::sec_websocket_protocol];
    if (offered.empty()) return std::string();
    std::string list(offered);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(pos, comma - pos);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (item == "SeedLink3.1" || item == "SeedLink4.0") return item;
        pos = comma + 1;
    }
    return std::nullopt;
}

void startWebSocket(const std::shared_ptr<HttpServer>& server, tcp::socket socket,
                    std::shared_ptr<void> addressHold, HttpRequest req,
                    const std::string& protocol) {
    auto ws = std::make_shared<WebSocketSession>(server, std::move(socket));
    ws->addressHold = std::move(addressHold);
    server->webSockets[ws.get()] = ws;
    server->countChanged();
    ws->start(std::move(req), protocol);
}

void wakeWebSockets(HttpServer& server) {
    for (auto& [ptr, weak] : server.webSockets)
        if (auto s = weak.lock()) {
            s->pump();
            s->write();
        }
}

void closeWebSockets(HttpServer& server) {
    for (auto& [ptr, weak] : server.webSockets)
        if (auto s = weak.lock()) s->close();
}

}  // namespace orvex::station
