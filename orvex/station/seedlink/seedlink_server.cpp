#include "station/seedlink/seedlink_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange unincluded
// clang-format off
#include <boost/asio.hpp>
// clang-format on
#include <chrono>
#include <list>
#include <map>

#include "station/common/server_thread.h"
#include "station/common/utc_clock.h"
#include "station/seedlink/seedlink_feed.h"

namespace orvex::station {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long a finished dial-up client may stay before the server closes it.
constexpr auto kEndedGrace = std::chrono::seconds(10);
const std::string kRefusal = "ERROR LIMIT too many connections\r\n";
const std::string kAddressRefusal = "ERROR LIMIT too many connections from your address\r\n";

}  // namespace

struct SeedLinkClient {
    SeedLinkClient(tcp::socket s, asio::io_context& io) : socket(std::move(s)), feed(io) {}
    tcp::socket socket;
    std::string address;        // the peer, when it counts against the per-address limit
    SeedLinkFeed feed;          // the session and its output
    uint64_t connectionId = 0;  // in the server's table of connections
    std::array<char, 4096> readBuffer{};
    std::string input;  // bytes received and not yet given to the session
    std::vector<std::string> sending;
    bool reading = false;
    bool writing = false;
    bool closed = false;
    bool shutDown = false;  // our side of the stream is finished (dial-up END sent)
    Clock::time_point accepted;
    Clock::time_point writeStarted;
    Clock::time_point ended;
};
using ClientPtr = std::shared_ptr<SeedLinkClient>;

struct SeedLinkServer {
    SeedLinkServer(asio::io_context& i, RecordRing& r, StationStatus& s, const SeedLinkOptions& o)
        : io(i), ring(r), status(s), options(o), acceptor(i), sweepTimer(i), acceptTimer(i) {}
    asio::io_context& io;
    RecordRing& ring;
    StationStatus& status;
    SeedLinkOptions options;
    tcp::acceptor acceptor;
    asio::steady_timer sweepTimer;
    asio::steady_timer acceptTimer;
    std::list<ClientPtr> clients;
    std::map<std::string, int> perAddress;  // connections by peer address (limited ones only)
    std::shared_ptr<RingWake> wake;
    std::weak_ptr<SeedLinkServer> self;
    std::atomic<bool> stopped{false};
    uint16_t port = 0;
};
using ServerPtr = std::shared_ptr<SeedLinkServer>;

namespace {

void startRead(const ServerPtr& server, const ClientPtr& client);
void startWrite(const ServerPtr& server, const ClientPtr& client);
void processInput(const ServerPtr& server, const ClientPtr& client);

void setClientCount(SeedLinkServer& server) {
    std::lock_guard lock(server.status.mutex);
    server.status.seedlinkClients = static_cast<int>(server.clients.size());
}

void closeClient(SeedLinkServer& server, const ClientPtr& client) {
    if (client->closed) return;
    client->closed = true;
    boost::system::error_code ignored;
    client->socket.shutdown(tcp::socket::shutdown_both, ignored);
    client->socket.close(ignored);
    client->feed.paceTimer.cancel();
    client->feed.queue.clear();
    if (server.options.session.connections)
        removeSeedLinkConnection(*server.options.session.connections, client->connectionId);
    if (!client->address.empty()) {
        auto it = server.perAddress.find(client->address);
        if (it != server.perAddress.end() && --it->second <= 0) server.perAddress.erase(it);
    }
    server.clients.remove(client);
    setClientCount(server);
}

// Fills the client's queue from the ring while it holds less than half its bound.
void pump(const ServerPtr& server, const ClientPtr& client) {
    if (client->closed) return;
    if (!pumpFeed(client->feed, server->options.session, server->ring,
                  server->options.queueBytes / 2))
        return;
    postOnce(client->feed.pumpPosted, server->io, [server, client] {
        if (client->closed || server->stopped) return;
        pump(server, client);
        startWrite(server, client);
    });
}

void startWrite(const ServerPtr& server, const ClientPtr& client) {
    if (client->writing || client->closed) return;
    SeedLinkFeed& feed = client->feed;
    if (feed.queue.empty()) {
        if (feed.session.close) return closeClient(*server, client);
        if (feed.session.phase == SeedLinkPhase::Ended && !client->shutDown) {
            // Everything asked for has gone, "END" last: finish our side and let the client
            // close (or the sweep, after a grace period).
            boost::system::error_code ignored;
            client->socket.shutdown(tcp::socket::shutdown_send, ignored);
            client->shutDown = true;
            client->ended = Clock::now();
        }
        return;
    }
    client->writing = true;
    client->writeStarted = Clock::now();
    std::vector<asio::const_buffer> buffers;
    size_t bytes = 0;
    while (!feed.queue.empty() && client->sending.size() < 128 && bytes < 64 * 1024) {
        bytes += feed.queue.front().bytes.size();
        client->sending.push_back(std::move(feed.queue.front().bytes));
        feed.queue.pop_front();
    }
    for (const std::string& s : client->sending) buffers.push_back(asio::buffer(s));
    asio::async_write(client->socket, buffers,
                      [server, client, bytes](const boost::system::error_code& ec, size_t) {
                          client->writing = false;
                          client->sending.clear();
                          sent(client->feed, bytes);
                          if (ec || client->closed) return closeClient(*server, client);
                          pump(server, client);
                          processInput(server, client);
                      });
}

// Gives the session what the client has sent while the client's output has room, a bounded
// batch of commands per call, and reads more once all of it has been taken. A batch that
// leaves commands over lets the other clients run first: the rest follows when the output has
// been sent (when it is full), in a job posted behind theirs (when it is not), or at a paced
// INFO's turn.
void processInput(const ServerPtr& server, const ClientPtr& client) {
    if (client->closed) return;
    if (takeCommands(client->feed, server->options.session, server->ring, client->input,
                     utcMicrosNow(), server->options.queueBytes))
        pump(server, client);
    startWrite(server, client);
    if (client->closed) return;
    continueCommands(
        client->feed, server->options.session, server->io, client->input,
        server->options.queueBytes, [&] { startRead(server, client); },
        [server, client] {
            if (!client->closed && !server->stopped) processInput(server, client);
        });
}

void startRead(const ServerPtr& server, const ClientPtr& client) {
    // While its replies are not being taken, a client's commands are not read either.
    if (client->reading || client->closed || client->feed.session.close ||
        client->feed.queued >= server->options.queueBytes)
        return;
    client->reading = true;
    client->socket.async_read_some(asio::buffer(client->readBuffer),
                                   [server, client](const boost::system::error_code& ec, size_t n) {
                                       client->reading = false;
                                       if (client->closed) return;
                                       if (ec) return closeClient(*server, client);
                                       client->input.append(client->readBuffer.data(), n);
                                       processInput(server, client);
                                   });
}

void wakeClients(const ServerPtr& server) {
    const std::list<ClientPtr> clients = server->clients;
    for (const ClientPtr& c : clients) {
        if (c->feed.session.phase != SeedLinkPhase::Transfer) continue;
        pump(server, c);
        startWrite(server, c);
    }
}

void sweep(const ServerPtr& server) {
    const auto now = Clock::now();
    const auto handshake = std::chrono::seconds(server->options.handshakeSeconds);
    const auto stall = std::chrono::seconds(server->options.stallSeconds);
    const std::list<ClientPtr> clients = server->clients;
    for (const ClientPtr& c : clients) {
        const bool slowHandshake =
            c->feed.session.phase == SeedLinkPhase::Handshake && now - c->accepted > handshake;
        const bool stalled = c->writing && now - c->writeStarted > stall;
        const bool lingering = c->shutDown && now - c->ended > kEndedGrace;
        if (slowHandshake || stalled || lingering) closeClient(*server, c);
    }
    server->sweepTimer.expires_after(std::chrono::seconds(1));
    server->sweepTimer.async_wait([server](const boost::system::error_code& ec) {
        if (!ec && !server->stopped) sweep(server);
    });
}

void refuse(tcp::socket socket, const std::string& reply) {
    auto s = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*s, asio::buffer(reply), [s](const boost::system::error_code&, size_t) {
        boost::system::error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
        s->close(ignored);
    });
}

void startAccept(const ServerPtr& server) {
    server->acceptor.async_accept(
        [server](const boost::system::error_code& ec, tcp::socket socket) {
            if (server->stopped) return;
            if (ec) {
                // Out of descriptors or a connection reset before it was taken: try again shortly
                // rather than spin.
                server->acceptTimer.expires_after(std::chrono::milliseconds(100));
                server->acceptTimer.async_wait([server](const boost::system::error_code& e) {
                    if (!e && !server->stopped) startAccept(server);
                });
                return;
            }
            // The peer's address, when it counts against the per-address limit.
            std::string address;
            boost::system::error_code endpointError;
            const tcp::endpoint peer = socket.remote_endpoint(endpointError);
            if (!endpointError && server->options.maxClientsPerAddress > 0) {
                asio::ip::address a = peer.address();
                if (a.is_v6() && a.to_v6().is_v4_mapped())
                    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
                if (!a.is_loopback() || server->options.limitLoopback) address = a.to_string();
            }
            if (static_cast<int>(server->clients.size()) >= server->options.maxClients) {
                refuse(std::move(socket), kRefusal);
            } else if (!address.empty() &&
                       server->perAddress[address] >= server->options.maxClientsPerAddress) {
                if (server->perAddress[address] == 0) server->perAddress.erase(address);
                refuse(std::move(socket), kAddressRefusal);
            } else {
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                // A fixed send buffer: the kernel would otherwise grow it to megabytes for a
                // client that does not read.
                if (server->options.socketBufferBytes > 0)
                    socket.set_option(
                        asio::socket_base::send_buffer_size(server->options.socketBufferBytes),
                        ignored);
                // The same for what a client sends: commands are short, and one whose commands
                // wait (a paced INFO) would otherwise park megabytes in the kernel.
                if (server->options.receiveBufferBytes > 0)
                    socket.set_option(
                        asio::socket_base::receive_buffer_size(server->options.receiveBufferBytes),
                        ignored);
                auto client = std::make_shared<SeedLinkClient>(std::move(socket), server->io);
                client->accepted = Clock::now();
                // In the table INFO CONNECTIONS reads; a client on this host may see the others'
                // addresses there.
                SeedLinkConnection entry{"TCP",       "", 0, utcMicrosNow(), &client->feed.session,
                                         server->port};
                if (!endpointError) {
                    asio::ip::address a = peer.address();
                    if (a.is_v6() && a.to_v6().is_v4_mapped())
                        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
                    entry.address = a.to_string();
                    entry.port = peer.port();
                    client->feed.session.peerTrusted = a.is_loopback();
                }
                client->connectionId =
                    addSeedLinkConnection(*server->options.session.connections, std::move(entry));
                if (!address.empty()) {
                    ++server->perAddress[address];
                    client->address = address;
                }
                server->clients.push_back(client);
                setClientCount(*server);
                startRead(server, client);
            }
            startAccept(server);
        });
}

void stopOnThread(SeedLinkServer& server) {
    if (server.stopped.exchange(true)) return;
    boost::system::error_code ignored;
    server.acceptor.close(ignored);
    server.sweepTimer.cancel();
    server.acceptTimer.cancel();
    const std::list<ClientPtr> clients = server.clients;
    for (const ClientPtr& c : clients) closeClient(server, c);
}

}  // namespace

std::shared_ptr<SeedLinkServer> startSeedLinkServer(asio::io_context& io, RecordRing& ring,
                                                    StationStatus& status,
                                                    const SeedLinkOptions& options,
                                                    std::string& error) {
    auto server = std::make_shared<SeedLinkServer>(io, ring, status, options);
    server->self = server;
    if (server->options.session.startedMicros == 0)
        server->options.session.startedMicros = utcMicrosNow();
    if (!server->options.session.connections)
        server->options.session.connections = std::make_shared<SeedLinkConnections>();
    if (std::string why = listenOn(server->acceptor, options.listen); !why.empty()) {
        error = "SeedLink: " + why;
        return nullptr;
    }
    boost::system::error_code ec;
    server->port = server->acceptor.local_endpoint(ec).port();
    // The ring's writer only posts a wake-up; the clients pump on the io thread.
    server->wake = wakeOnAppend(ring, io, [weak = std::weak_ptr<SeedLinkServer>(server)] {
        if (ServerPtr s = weak.lock(); s && !s->stopped) wakeClients(s);
    });
    startAccept(server);
    sweep(server);
    return server;
}

uint16_t seedLinkPort(const SeedLinkServer& server) {
    return server.port;
}

void stopSeedLinkServer(SeedLinkServer& server) {
    stopWaking(*server.wake);
    // Only the io thread touches the server's state; a stop that has not run within the wait
    // closes everything whenever that thread gets to it (or the sockets close with the
    // io_context).
    runOnServerThread(
        server.io, [self = server.self.lock()] { stopOnThread(*self); }, std::chrono::seconds(2));
}

}  // namespace orvex::station
