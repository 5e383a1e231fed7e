#include "station/seedlink_server.h"

#include <array>
#include <atomic>
#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange unincluded
// clang-format off
#include <boost/asio.hpp>
// clang-format on
#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>

namespace orvex::station {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Records looked at per pump; a batch of packets is about this many times 520 bytes.
constexpr size_t kPumpRecords = 64;
// How long a finished dial-up client may stay before the server closes it.
constexpr auto kEndedGrace = std::chrono::seconds(10);
const std::string kRefusal = "ERROR LIMIT too many connections\r\n";

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct SeedLinkClient {
    explicit SeedLinkClient(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    SeedLinkSession session;
    std::array<char, 4096> readBuffer{};
    std::string input;              // bytes received and not yet given to the session
    std::deque<std::string> queue;  // output not yet handed to the socket
    size_t queued = 0;              // bytes in queue and in flight
    std::vector<std::string> sending;
    bool reading = false;
    bool writing = false;
    bool closed = false;
    bool shutDown = false;    // our side of the stream is finished (dial-up END sent)
    bool pumpPosted = false;  // a pump of the ring is waiting on the io_context
    Clock::time_point accepted;
    Clock::time_point writeStarted;
    Clock::time_point ended;
};
using ClientPtr = std::shared_ptr<SeedLinkClient>;

// Shared between the ring's listener (the writer's thread) and the server: the listener posts
// one wake-up at a time, and none once the server has stopped.
struct SeedLinkWake {
    std::mutex mutex;
    bool alive = true;
    std::atomic<bool> pending{false};
    asio::io_context* io = nullptr;
    std::weak_ptr<SeedLinkServer> server;
};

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
    std::shared_ptr<SeedLinkWake> wake;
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
    client->queue.clear();
    server.clients.remove(client);
    setClientCount(server);
}

void enqueue(SeedLinkClient& client, std::vector<SeedLinkChunk>& chunks) {
    for (SeedLinkChunk& c : chunks) {
        client.queued += c.bytes.size();
        client.queue.push_back(std::move(c.bytes));
    }
    chunks.clear();
}

// Fills the client's queue from the ring while it has room. Records the session looks at and
// skips (other streams, outside a window) produce nothing; after a bounded number of such
// rounds the rest is left to a job posted behind the other clients' work, so that one client
// walking a long ring neither stalls until the next record arrives nor holds up the others.
void pump(const ServerPtr& server, const ClientPtr& client) {
    std::vector<SeedLinkChunk> chunks;
    for (int round = 0; round < 16 && !client->closed; ++round) {
        if (client->session.phase != SeedLinkPhase::Transfer ||
            client->queued >= server->options.queueBytes / 2)
            return;
        const size_t looked = seedLinkPump(client->session, server->options.session, server->ring,
                                           kPumpRecords, chunks);
        const bool produced = !chunks.empty();
        enqueue(*client, chunks);
        // With output the write's completion pumps again.
        if (looked < kPumpRecords || produced) return;
    }
    if (client->closed || client->pumpPosted) return;
    client->pumpPosted = true;
    asio::post(server->io, [server, client] {
        client->pumpPosted = false;
        if (client->closed || server->stopped) return;
        pump(server, client);
        startWrite(server, client);
    });
}

void startWrite(const ServerPtr& server, const ClientPtr& client) {
    if (client->writing || client->closed) return;
    if (client->queue.empty()) {
        if (client->session.close) return closeClient(*server, client);
        if (client->session.phase == SeedLinkPhase::Ended && !client->shutDown) {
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
    while (!client->queue.empty() && client->sending.size() < 128 && bytes < 64 * 1024) {
        bytes += client->queue.front().size();
        client->sending.push_back(std::move(client->queue.front()));
        client->queue.pop_front();
    }
    for (const std::string& s : client->sending) buffers.push_back(asio::buffer(s));
    asio::async_write(client->socket, buffers,
                      [server, client, bytes](const boost::system::error_code& ec, size_t) {
                          client->writing = false;
                          client->sending.clear();
                          client->queued -= bytes;
                          if (ec || client->closed) return closeClient(*server, client);
                          pump(server, client);
                          processInput(server, client);
                      });
}

// Gives the session what the client has sent while the client's output has room, then reads
// more once all of it has been taken.
void processInput(const ServerPtr& server, const ClientPtr& client) {
    if (client->closed) return;
    if (!client->input.empty() && client->queued < server->options.queueBytes) {
        std::vector<SeedLinkChunk> chunks;
        const size_t used = seedLinkReceive(client->session, server->options.session, server->ring,
                                            client->input, nowMicros(), chunks);
        client->input.erase(0, used);
        enqueue(*client, chunks);
        pump(server, client);
    }
    startWrite(server, client);
    if (client->input.empty()) startRead(server, client);
}

void startRead(const ServerPtr& server, const ClientPtr& client) {
    // While its replies are not being taken, a client's commands are not read either.
    if (client->reading || client->closed || client->session.close ||
        client->queued >= server->options.queueBytes)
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
    server->wake->pending = false;
    const std::list<ClientPtr> clients = server->clients;
    for (const ClientPtr& c : clients) {
        if (c->session.phase != SeedLinkPhase::Transfer) continue;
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
            c->session.phase == SeedLinkPhase::Handshake && now - c->accepted > handshake;
        const bool stalled = c->writing && now - c->writeStarted > stall;
        const bool lingering = c->shutDown && now - c->ended > kEndedGrace;
        if (slowHandshake || stalled || lingering) closeClient(*server, c);
    }
    server->sweepTimer.expires_after(std::chrono::seconds(1));
    server->sweepTimer.async_wait([server](const boost::system::error_code& ec) {
        if (!ec && !server->stopped) sweep(server);
    });
}

void refuse(tcp::socket socket) {
    auto s = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*s, asio::buffer(kRefusal), [s](const boost::system::error_code&, size_t) {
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
            if (static_cast<int>(server->clients.size()) >= server->options.maxClients) {
                refuse(std::move(socket));
            } else {
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                // A fixed send buffer: the kernel would otherwise grow it to megabytes for a
                // client that does not read.
                if (server->options.socketBufferBytes > 0)
                    socket.set_option(
                        asio::socket_base::send_buffer_size(server->options.socketBufferBytes),
                        ignored);
                auto client = std::make_shared<SeedLinkClient>(std::move(socket));
                client->accepted = Clock::now();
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

bool parseSeedLinkListen(const std::string& text, SeedLinkOptions& options, std::string& error) {
    std::string address = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "--seedlink " + text + ": give [ADDR:]PORT, for example 18000 or 0.0.0.0:18000";
            return false;
        }
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) < 1 ||
        std::stoul(port) > 65535) {
        error = "--seedlink " + text + ": the port is a number from 1 to 65535";
        return false;
    }
    boost::system::error_code ec;
    asio::ip::make_address(address, ec);
    if (ec || address.empty()) {
        error = "--seedlink " + text + ": \"" + address +
                "\" is not a numeric IP address (such as 127.0.0.1, 0.0.0.0 or [::1])";
        return false;
    }
    options.address = address;
    options.port = static_cast<uint16_t>(std::stoul(port));
    return true;
}

std::shared_ptr<SeedLinkServer> startSeedLinkServer(asio::io_context& io, RecordRing& ring,
                                                    StationStatus& status,
                                                    const SeedLinkOptions& options,
                                                    std::string& error) {
    auto server = std::make_shared<SeedLinkServer>(io, ring, status, options);
    server->self = server;
    if (server->options.session.startedMicros == 0)
        server->options.session.startedMicros = nowMicros();
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(options.address, ec);
    if (ec) {
        error = "SeedLink: bad address " + options.address + ": " + ec.message();
        return nullptr;
    }
    const tcp::endpoint endpoint(address, options.port);
    server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "SeedLink: cannot listen on " + options.address + ":" +
                std::to_string(options.port) + ": " + ec.message();
        return nullptr;
    }
    server->port = server->acceptor.local_endpoint(ec).port();

    server->wake = std::make_shared<SeedLinkWake>();
    server->wake->io = &io;
    server->wake->server = server;
    addListener(ring, [wake = server->wake] {
        std::lock_guard lock(wake->mutex);
        if (!wake->alive || wake->pending.exchange(true)) return;
        asio::post(*wake->io, [weak = wake->server] {
            if (ServerPtr s = weak.lock(); s && !s->stopped) wakeClients(s);
        });
    });
    startAccept(server);
    sweep(server);
    return server;
}

uint16_t seedLinkPort(const SeedLinkServer& server) {
    return server.port;
}

void stopSeedLinkServer(SeedLinkServer& server) {
    {
        std::lock_guard lock(server.wake->mutex);
        server.wake->alive = false;
    }
    if (server.io.get_executor().running_in_this_thread() || server.io.stopped()) {
        stopOnThread(server);
        return;
    }
    ServerPtr self = server.self.lock();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    asio::post(server.io, [self, done] {
        stopOnThread(*self);
        done->set_value();
    });
    // Nobody may be running the io_context: then the closing is done here.
    if (finished.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        stopOnThread(server);
}

}  // namespace orvex::station
