#include "station/http/http_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "station/common/server_thread.h"
#include "station/common/utc_clock.h"
#include "station/http/http_parts.h"

namespace orvex::station {

HttpServer::HttpServer(asio::io_context& io, HttpConfig c, RecordRing& r, StationStatus& s)
    : io(io),
      acceptor(io),
      config(std::move(c)),
      ring(r),
      status(s),
      workGuard(asio::make_work_guard(workIo)) {}

HttpServer::~HttpServer() {
    workGuard.reset();
    workIo.stop();
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
}

void HttpServer::countChanged() {
    std::lock_guard lock(status.mutex);
    status.httpClients = static_cast<int>(connections - webSockets.size());
}

namespace {

// The peer's address as it counts against the per-address limit; empty when it is exempt (or
// cannot be told).
std::string limitedAddress(const tcp::socket& socket, const HttpLimits& limits) {
    if (limits.maxConnectionsPerAddress == 0) return "";
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "";
    asio::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_loopback() && !limits.limitLoopback) return "";
    return a.to_string();
}

}  // namespace

void HttpServer::accept() {
    // Sessions use the io_context's own executor: the server thread is the only thread that
    // runs it, so the counters and the session list need no lock.
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopped || ec == asio::error::operation_aborted) return;
        if (!ec) {
            const std::string address = limitedAddress(socket, self->config.limits);
            if (self->connections >= self->config.limits.maxConnections) {
                self->refuse(std::move(socket), "Too many connections; later\n");
            } else if (!address.empty() &&
                       self->perAddress[address] >= self->config.limits.maxConnectionsPerAddress) {
                if (self->perAddress[address] == 0) self->perAddress.erase(address);
                self->refuse(std::move(socket), "Too many connections from your address; later\n");
            } else {
                ++self->connections;
                self->countChanged();
                auto session = std::make_shared<HttpSession>(self, std::move(socket));
                if (!address.empty()) {
                    ++self->perAddress[address];
                    // Released on the io thread, where every session and WebSocket ends; the
                    // server outlives them (each holds it).
                    HttpServer* server = self.get();
                    session->addressHold = std::shared_ptr<void>(nullptr, [server, address](void*) {
                        auto it = server->perAddress.find(address);
                        if (it != server->perAddress.end() && --it->second == 0)
                            server->perAddress.erase(it);
                    });
                }
                self->sessions[session.get()] = session;
                session->start();
            }
        }
        self->accept();
    });
}

// Past a connection limit a client gets a short 503 and the socket is closed at once; a
// client that does not read it is cut off after a second.
void HttpServer::refuse(tcp::socket socket, const std::string& why) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto reply = std::make_shared<std::string>(
        "HTTP/1.1 503 Service Unavailable\r\nServer: ORVEX\r\nContent-Type: text/plain\r\n"
        "Content-Length: " +
        std::to_string(why.size()) + "\r\nConnection: close\r\nRetry-After: 10\r\n\r\n" + why);
    stream->expires_after(std::chrono::seconds(1));
    asio::async_write(*stream, asio::buffer(*reply), [stream, reply](beast::error_code, size_t) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->close();
    });
}

std::shared_ptr<HttpServer> startHttpServer(asio::io_context& io, HttpConfig config,
                                            RecordRing& ring, StationStatus& status,
                                            std::string& error) {
    auto server = std::make_shared<HttpServer>(io, std::move(config), ring, status);
    if (std::string why = listenOn(server->acceptor, server->config.listen); !why.empty()) {
        error = "HTTP: " + why;
        return nullptr;
    }
    server->port = server->acceptor.local_endpoint().port();
    server->worker = std::thread([s = server.get()] { s->workIo.run(); });
    if (server->config.seedlink.startedMicros == 0)
        server->config.seedlink.startedMicros = utcMicrosNow();
    if (!server->config.seedlink.connections)
        server->config.seedlink.connections = std::make_shared<SeedLinkConnections>();
    // The ring's writer only posts a wake-up; the sessions pump on the io thread.
    server->wake = wakeOnAppend(ring, io, [weak = std::weak_ptr<HttpServer>(server)] {
        if (auto s = weak.lock(); s && !s->stopped) wakeWebSockets(*s);
    });
    asio::post(io, [server] { server->accept(); });
    return server;
}

unsigned short httpServerPort(const HttpServer& server) {
    return server.port;
}

void stopHttpServer(HttpServer& server) {
    stopWaking(*server.wake);
    // The connections are the io thread's: closed there. A close that has not run within the
    // wait holds the server itself and runs when that thread gets to it.
    runOnServerThread(
        server.io,
        [self = server.shared_from_this()] {
            self->stopped = true;
            beast::error_code ignored;
            self->acceptor.close(ignored);
            for (auto& [ptr, weak] : self->sessions)
                if (auto s = weak.lock()) s->close();
            closeWebSockets(*self);
        },
        std::chrono::seconds(5));
    server.workGuard.reset();
    server.workIo.stop();
    if (server.worker.joinable() && server.worker.get_id() != std::this_thread::get_id())
        server.worker.join();
}

}  // namespace orvex::station
