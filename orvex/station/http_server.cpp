/*
 * Runs the station's web side: FDSN dataselect, station and availability queries, JSON status,
 * static files, and SeedLink over WebSocket, all from one HTTP listener. Each accepted socket
 * becomes an HttpSession that reads a request, routes it, writes the answer and reads again while
 * the connection is kept; a request for /seedlink hands the socket to a WebSocketSession instead.
 * Archive work runs on one worker thread and its result is posted back, so counters, session maps
 * and session state stay on the io thread and need no lock. StationStatus is shared more widely
 * and is reached under its own mutex. Start with startHttpServer while the io_context is run by a
 * single thread, and end with stopHttpServer from a different thread.
 */
#include "station/http_server.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "station/fdsn_archive.h"
#include "station/fdsn_availability.h"
#include "station/fdsn_dataselect.h"
#include "station/http_documents.h"

namespace orvex::station {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Wall-clock time in microseconds, the unit of the int64_t times in this code; it can jump when
// the system clock is set, so time-outs use Asio timers instead.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Quotes text as a JSON string. Quotes, backslashes and control characters are escaped; bytes from
// 0x80 up pass through unchanged, so UTF-8 input stays UTF-8.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control characters below; the cast prevents that.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else
            out += c;
    }
    return out + "\"";
}

// Zero means "no time" here and becomes a bare JSON null; other values become a quoted time with a
// Z after it.
std::string jsonTime(int64_t micros) {
    return micros == 0 ? "null" : jsonString(formatFdsnTime(micros) + "Z");
}

std::string contentTypeFor(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"}};
    // The extension keeps its dot and its case: "app.js" looks up ".js", while "APP.JS" finds
    // nothing and falls back to application/octet-stream.
    const std::string ext = std::filesystem::path(path).extension().string();
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// The answer of a request, before it is written: status, type, body, and whether the
// connection ends after it.
struct Answer {
    http::status status = http::status::ok;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // Overrides the client's wish to keep the connection; send() keeps it only when the request
    // allowed that and this is false.
    bool close = false;
    std::vector<std::pair<std::string, std::string>> headers;
};

Answer textAnswer(http::status status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// The plain-text error document of the FDSN services.
Answer fdsnError(http::status status, const std::string& message, const std::string& target) {
    std::string body = "Error " + std::to_string(static_cast<int>(status)) + ": " +
                       std::string(http::obsolete_reason(status)) + "\n\n" + message +
                       "\n\nRequest:\n" + target + "\n\nRequest Submitted:\n" +
                       formatFdsnTime(nowMicros()) + "Z\n\nService version:\n" +
                       kFdsnServiceVersion + "\n";
    return textAnswer(status, std::move(body));
}

// The status comes from the request's own nodataStatus. 404 gives a readable error document; every
// other value gives an empty 204, which send() writes without content type or length.
Answer noData(int status, const std::string& target) {
    if (status == 404)
        return fdsnError(http::status::not_found, "No data matched the request", target);
    return textAnswer(http::status::no_content, "");
}

// The decoded path of a request target, or nullopt when it is malformed or climbs out of the
// served tree ("..", also percent-encoded, backslashes, NUL bytes).
std::optional<std::string> safePath(std::string_view rawPath) {
    // Decoding comes before the checks, so "%2e%2e" is seen as ".." below. The caller must use the
    // returned path and not decode it again, or the checks would no longer hold for it.
    auto path = percentDecode(rawPath, false);
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    if (path->find('\0') != std::string::npos || path->find('\\') != std::string::npos)
        return std::nullopt;
    // Walks the segments between slashes. "/a/../b" yields "a", then "..", and is rejected; a name
    // that merely contains two dots, such as "/a..b", passes because the whole segment is
    // compared.
    size_t pos = 0;
    while (pos < path->size()) {
        size_t end = path->find('/', pos + 1);
        if (end == std::string::npos) end = path->size();
        const std::string segment = path->substr(pos + 1, end - pos - 1);
        if (segment == "..") return std::nullopt;
        pos = end;
    }
    return path;
}

}  // namespace

struct HttpSession;
struct WebSocketSession;

// State shared by all sessions of one listener. Sessions hold it by shared_ptr, while it knows
// them only through weak pointers, so there is no ownership cycle and the server outlives its last
// session.
struct HttpServer : std::enable_shared_from_this<HttpServer> {
    HttpServer(asio::io_context& io, HttpConfig c, RecordRing& r, StationStatus& s)
        : io(io),
          acceptor(io),
          config(std::move(c)),
          ring(r),
          status(s),
          workGuard(asio::make_work_guard(workIo)) {}
    // A std::thread that is still joinable when destroyed ends the program, so the worker must be
    // joined or detached here. A thread cannot join itself, which is why the worker's own id is
    // checked. After stopHttpServer has joined it, nothing is left to do.
    ~HttpServer() {
        workGuard.reset();
        workIo.stop();
        if (worker.joinable()) {
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }

    asio::io_context& io;
    tcp::acceptor acceptor;
    HttpConfig config;
    RecordRing& ring;
    StationStatus& status;
    asio::io_context workIo;  // archive reads, on `worker`
    // Keeps workIo.run() from returning while no archive job is queued; without it the worker
    // would end before the first request. It is built from workIo and so must be declared after
    // it.
    asio::executor_work_guard<asio::io_context::executor_type> workGuard;
    std::thread worker;
    // The port really bound, read back from the acceptor once it listens.
    unsigned short port = 0;

    // Touched only on the io thread.
    size_t connections = 0;
    // Requests that hold a slot, from takeSlot() until their answer is written or broken off; this
    // is a separate limit from the number of connections.
    size_t activeRequests = 0;
    bool stopped = false;
    // Keyed by raw address so that a destructor can erase its own entry, when its weak_ptr can no
    // longer be locked. The entries let the server reach live sessions without keeping them alive.
    std::map<HttpSession*, std::weak_ptr<HttpSession>> sessions;
    std::map<WebSocketSession*, std::weak_ptr<WebSocketSession>> webSockets;
    // The ring's writer posts one wake-up at a time; `alive` ends with the server.
    struct Wake {
        // Held by the ring's listener while it checks `alive` and posts. Once stopHttpServer has
        // cleared `alive` under this mutex, no listener call is halfway through and none will post
        // to the io_context again.
        std::mutex mutex;
        bool alive = true;
        // True from the moment a wake-up is posted until it runs, so a burst of 100 records queues
        // one handler and not 100.
        std::atomic<bool> pending{false};
    };
    std::shared_ptr<Wake> wake = std::make_shared<Wake>();
    void wakeWebSockets();

    void accept();
    void refuse(tcp::socket socket);
    void countChanged() {
        // WebSocket clients count as SeedLink clients, not HTTP ones.
        std::lock_guard lock(status.mutex);
        // With 3 connections of which 1 is a WebSocket, this gives 2. It must be called after each
        // change to either number, and without holding status.mutex, which it takes itself.
        status.httpClients = static_cast<int>(connections - webSockets.size());
    }
};

namespace websocket = beast::websocket;

// One SeedLink client over WebSocket: commands arrive as text (or binary) messages; replies and
// packets alike go out as binary messages, the form browser clients of SeedLink (seisplotjs's
// among them) read and the only one that carries a packet's bytes unchanged. Each chunk of the
// session's output is one message. The session function is the one the TCP server drives.
// Output is queued up to a bound; past it the session simply stops pumping the ring
// until the client has read, and a send stuck for webSocketStall ends the connection.
struct WebSocketSession : std::enable_shared_from_this<WebSocketSession> {
    WebSocketSession(std::shared_ptr<HttpServer> s, tcp::socket socket)
        : server(std::move(s)), ws(std::move(socket)), stallTimer(server->io) {
        // This session counts itself, unlike HttpSession, which accept() counts. Until the
        // HttpSession that gave up the socket is destroyed, the connection is counted twice for a
        // moment.
        ++server->connections;
        server->countChanged();
        // Taken only after countChanged() has returned, as that function locks the same mutex.
        std::lock_guard lock(server->status.mutex);
        ++server->status.seedlinkClients;
    }
    ~WebSocketSession() {
        --server->connections;
        // The map entry goes before countChanged(), so connections and webSockets have both
        // dropped by one and the HTTP client count stays as it was.
        server->webSockets.erase(this);
        server->countChanged();
        std::lock_guard lock(server->status.mutex);
        --server->status.seedlinkClients;
    }

    std::shared_ptr<HttpServer> server;
    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer stallTimer;
    beast::flat_buffer input;
    SeedLinkSession session;
    // A deque because enqueue() may append while the front chunk is being written: push_back on a
    // deque leaves references to existing elements valid, and the write's buffer points into that
    // front element.
    std::deque<SeedLinkChunk> queue;
    // Total bytes in `queue`, including the chunk now being written, since it is subtracted only
    // when its write has completed. It is compared with webSocketQueueBytes to hold back both
    // commands and ring records.
    size_t queued = 0;
    std::string pending;  // the part of the last message the session has not taken yet
    // `reading` and `writing` keep one read and one write in flight at most; a WebSocket stream
    // allows no second operation of the same kind until the first completes.
    bool reading = false;
    bool writing = false;
    bool closed = false;
    bool pumpPosted = false;  // a pump of the ring is waiting on the io_context

    void start(http::request<http::string_body> req, std::string protocol) {
        // The handshake has the request time-out; after it, pings keep an idle client honest.
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout t =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        t.handshake_timeout = server->config.limits.requestTimeout;
        t.idle_timeout = std::chrono::seconds(60);
        t.keep_alive_pings = true;
        ws.set_option(t);
        // A longer message makes the read fail, which ends the connection through close(). This
        // also bounds `pending`, which holds one message and its added line end at most.
        ws.read_message_max(4096);
        ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
            res.set(http::field::server, "ORVEX");
            if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
        }));
        // The HTTP session has already read the upgrade request from the socket, so it is passed
        // in here; waiting for one on the socket would never complete.
        ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->close();
            self->read();
        });
    }

    void close() {
        // Several paths can end up here, such as a failed read, the stall timer and the server's
        // stop; only the first does the work.
        if (closed) return;
        closed = true;
        queue.clear();
        stallTimer.cancel();
        beast::error_code ignored;
        // Closing the socket makes outstanding operations finish with an error. Their handlers
        // hold the shared pointers that keep the session alive, so the object goes away once they
        // have run, not inside this call.
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    void read() {
        // While part of a message is still pending no further one is read, so a client that sends
        // commands faster than it takes replies is slowed by TCP itself. This also makes read()
        // harmless to call after every step.
        if (reading || closed || session.close || !pending.empty()) return;
        reading = true;
        ws.async_read(input, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->reading = false;
            if (ec || self->closed || self->server->stopped) return self->close();
            std::string text = beast::buffers_to_string(self->input.data());
            // A flat_buffer appends what it reads, so without this the next message would arrive
            // behind the bytes of this one.
            self->input.consume(self->input.size());
            // A command message may omit its line end.
            const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
            // "HELLO" becomes "HELLO\r\n" so that the session sees a complete command; text that
            // already ends in a line end is kept as it is.
            self->pending = ended ? std::move(text) : text + "\r\n";
            self->feed();
        });
    }

    // Gives the session the rest of the last message while the output has room. The session
    // takes a message's commands only as far as its replies fit one call; the rest waits here
    // (one message at most, as no other is read meanwhile) until the client has read them.
    void feed() {
        // Runs after each message and again after each completed write, and so drives the whole
        // session: commands first, then records from the ring, then sending, then the next read.
        if (closed) return;
        if (!pending.empty() && !session.close &&
            queued < server->config.limits.webSocketQueueBytes) {
            std::vector<SeedLinkChunk> out;
            // The return value is the number of bytes taken. What is left stays in `pending` and
            // is offered again after the next write has completed.
            const size_t used = seedLinkReceive(session, server->config.seedlink, server->ring,
                                                pending, nowMicros(), out);
            pending.erase(0, used);
            enqueue(out);
        }
        // Once the session wants to end, commands after that point are dropped; replies already
        // queued still go out before write() closes the connection.
        if (session.close) pending.clear();
        // The order matters: pump() adds what write() can send, and write() may mark the session
        // closed, in which case read() does nothing.
        pump();
        write();
        read();
    }

    // Moves the chunks to the end of the queue and leaves the vector empty, so pump() can use the
    // same one in its next round.
    void enqueue(std::vector<SeedLinkChunk>& chunks) {
        for (SeedLinkChunk& c : chunks) {
            queued += c.bytes.size();
            queue.push_back(std::move(c));
        }
        chunks.clear();
    }

    // Fills the queue from the ring while it has room. Rounds that look at records and send
    // none (other streams, outside a window) go on for a bounded while, then the rest is
    // posted behind the server's other work, so the walk neither stalls until the next record
    // arrives nor holds up the other clients.
    void pump() {
        std::vector<SeedLinkChunk> out;
        // Each round looks at up to 64 records, so one call walks at most 16 * 64 = 1024 of them
        // before it gives way to other handlers.
        for (int round = 0; round < 16; ++round) {
            // Checked anew each round. Outside the Transfer phase no records are due, and with a
            // full queue the ring waits: the next completed write calls feed(), which pumps again.
            if (closed || session.phase != SeedLinkPhase::Transfer ||
                queued >= server->config.limits.webSocketQueueBytes)
                return;
            const size_t looked =
                seedLinkPump(session, server->config.seedlink, server->ring, 64, out);
            const bool produced = !out.empty();
            enqueue(out);
            // With output the write's completion pumps again.
            if (looked < 64 || produced) return;
        }
        // Reached only when all 16 rounds looked at 64 records and sent none. Wake-ups and
        // finished writes can also call pump(), so the flag stops them from adding a second
        // continuation.
        if (closed || pumpPosted) return;
        pumpPosted = true;
        asio::post(server->io, [self = shared_from_this()] {
            self->pumpPosted = false;
            if (self->closed || self->server->stopped) return;
            self->pump();
            self->write();
        });
    }

    // Sends one chunk at a time; its completion handler calls feed(), which comes back here for
    // the next one. Calls made while a write is running do nothing.
    void write() {
        if (writing || closed) return;
        // The closing handshake starts only with an empty queue, so the last replies reach the
        // client before the connection ends.
        if (queue.empty()) {
            if (session.close || session.phase == SeedLinkPhase::Ended) {
                ws.async_close(websocket::close_code::normal,
                               [self = shared_from_this()](beast::error_code) { self->close(); });
                // Set at once, before the handshake completes, so that no other handler starts a
                // read, a pump or a second close in the meantime.
                closed = true;
            }
            return;
        }
        writing = true;
        ws.binary(true);
        // Restarted for each chunk, so webSocketStall limits the time for a single message and not
        // for the whole transfer.
        stallTimer.expires_after(server->config.limits.webSocketStall);
        // Only a weak pointer, so a waiting timer does not keep a finished session alive. When the
        // write completes first, the cancel below delivers an error here and nothing is closed.
        stallTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->close();
        });
        // The buffer only refers to the chunk's bytes, so the chunk stays at the front of the
        // queue until the handler removes it.
        ws.async_write(asio::buffer(queue.front().bytes),
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                           self->writing = false;
                           self->stallTimer.cancel();
                           if (ec || self->closed) return self->close();
                           self->queued -= self->queue.front().bytes.size();
                           self->queue.pop_front();
                           self->feed();
                       });
    }
};

void HttpServer::wakeWebSockets() {
    // Cleared before the pumping, not after: a record that arrives during the loop then posts a
    // fresh wake-up, where clearing it last could swallow that record's signal.
    wake->pending = false;
    for (auto& [ptr, weak] : webSockets)
        if (auto s = weak.lock()) {
            s->pump();
            s->write();
        }
}

// The subprotocol a client offers that the server speaks; "" when it offers none (3.1 then),
// nullopt when it offers only others.
std::optional<std::string> chooseSubprotocol(const http::request<http::string_body>& req) {
    const auto offered = req[http::field::sec_websocket_protocol];
    if (offered.empty()) return std::string();
    std::string list(offered);
    size_t pos = 0;
    // The condition includes list.size() so that an empty item after a trailing comma is still
    // visited; the step to comma + 1 then ends the loop.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(pos, comma - pos);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        // The first match in the client's order wins: "foo, SeedLink4.0, SeedLink3.1" gives
        // SeedLink4.0. The comparison is exact, including case.
        if (item == "SeedLink3.1" || item == "SeedLink4.0") return item;
        pos = comma + 1;
    }
    return std::nullopt;
}

// One HTTP connection, handling one request at a time. Nothing owns it but the handler of its
// current operation: when a handler returns without starting another, the session is destroyed and
// gives back its place in the counters.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
    HttpSession(std::shared_ptr<HttpServer> s, tcp::socket socket)
        : server(std::move(s)), stream(std::move(socket)) {}
    ~HttpSession() {
        // The io thread owns the counters; a session always ends there.
        --server->connections;
        server->sessions.erase(this);
        server->countChanged();
    }

    std::shared_ptr<HttpServer> server;
    beast::tcp_stream stream;
    // The argument is the buffer's largest size. The buffer lives as long as the connection
    // because a read may already take in the start of the next request, which must be there for
    // the following async_read.
    beast::flat_buffer buffer{16 * 1024};
    std::optional<http::request_parser<http::string_body>> parser;
    bool firstRequest = true;
    // Lets releaseSlot() be called after every answer, including those that never took a slot,
    // without lowering the count twice.
    bool holdsRequestSlot = false;

    // Dataselect streaming.
    std::shared_ptr<DataselectPlan> plan;
    // Index of the current piece and the bytes of it already sent. It carries the position from
    // one handler to the next, so sendNext() can stop at any point and resume.
    PlanCursor cursor;
    // A member because async_write only refers to the bytes, which must last until the write
    // completes.
    std::string header;
    bool keepAlive = false;

    const HttpLimits& limits() const { return server->config.limits; }

    void start() { readRequest(); }

    void readRequest() {
        // A Beast parser serves a single message, so each request gets a new one; the limits
        // belong to the parser and must be set each time.
        parser.emplace();
        parser->header_limit(limits().maxHeaderBytes);
        parser->body_limit(limits().maxBodyBytes);
        // A new connection has the request time-out to send its whole first request; a kept
        // connection has the idle time-out to send the next one, so a client that trickles
        // bytes is cut off either way.
        stream.expires_after(firstRequest ? limits().requestTimeout : limits().idleTimeout);
        http::async_read(
            stream, buffer, *parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        // The client has gone, was too slow, or the server is stopping: the connection closes with
        // no answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || server->stopped)
            return close();
        // After a parse error or an exceeded limit the rest of the request may still be in the
        // stream and could be mistaken for a new one, so these answers always close the
        // connection.
        if (ec == http::error::header_limit)
            return send(closing(textAnswer(http::status::request_header_fields_too_large,
                                           "Request header too large\n")));
        if (ec == http::error::body_limit)
            return send(
                closing(textAnswer(http::status::payload_too_large, "Request body too large\n")));
        if (ec) {
            // Nothing of a request has arrived, so there is nothing to answer; a 400 is sent only
            // once some bytes were seen.
            if (buffer.size() == 0 && !parser->got_some()) return close();
            return send(closing(textAnswer(http::status::bad_request, "Malformed request\n")));
        }
        firstRequest = false;
        route(parser->release());
    }

    static Answer closing(Answer a) {
        a.close = true;
        return a;
    }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }

    // Writes a complete in-memory answer, and afterWrite() carries on from there. With `head` the
    // headers are those of the full answer, including its length, but no body follows.
    void send(Answer answer, bool head = false) {
        auto res = std::make_shared<http::response<http::string_body>>(answer.status, 11);
        res->set(http::field::server, "ORVEX");
        if (answer.status != http::status::no_content) {
            res->set(http::field::content_type, answer.contentType);
        }
        for (auto& [name, value] : answer.headers) res->set(name, value);
        res->keep_alive(keepAlive && !answer.close);
        // Read before the body is moved away, because a HEAD answer still has to announce this
        // length.
        const size_t size = answer.body.size();
        if (!head) res->body() = std::move(answer.body);
        if (answer.status != http::status::no_content) res->content_length(size);
        if (head) res->body().clear();
        stream.expires_after(limits().writeTimeout);
        auto self = shared_from_this();
        if (head) {
            // The serializer refers to the response, and both must last until the write is done,
            // so the handler holds a shared pointer to each.
            auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
            http::async_write_header(stream, *sr, [self, res, sr](beast::error_code ec, size_t) {
                self->afterWrite(ec, !res->keep_alive());
            });
            return;
        }
        http::async_write(stream, *res, [self, res](beast::error_code ec, size_t) {
            self->afterWrite(ec, !res->keep_alive());
        });
    }

    void afterWrite(beast::error_code ec, bool closeAfter) {
        // The slot is held until the answer is written, so slow readers count towards
        // maxConcurrentRequests too. It is free again before the next request is read.
        releaseSlot();
        if (ec || closeAfter || server->stopped) return close();
        readRequest();
    }

    // Called only after a query has been parsed and accepted, so bad requests use no slot. On
    // false the caller answers with busy(); on true the slot is returned by afterWrite() or
    // endStreaming().
    bool takeSlot() {
        if (server->activeRequests >= limits().maxConcurrentRequests) return false;
        ++server->activeRequests;
        holdsRequestSlot = true;
        return true;
    }
    void releaseSlot() {
        if (!holdsRequestSlot) return;
        holdsRequestSlot = false;
        --server->activeRequests;
    }

    Answer busy() {
        Answer a = textAnswer(http::status::service_unavailable,
                              "Too many requests at once; try again shortly\n");
        a.headers.emplace_back("Retry-After", "5");
        return a;
    }

    void route(http::request<http::string_body> req) {
        // Remembered in the session because streamed answers, which do not pass through send(),
        // need it as well.
        keepAlive = req.keep_alive();
        const std::string target(req.target());
        const size_t q = target.find('?');
        // Without a '?' q is npos and substr takes the whole target. "/a/query?x=1" gives the path
        // "/a/query" and the query "x=1". Both views point into `target`, so what outlives this
        // call must be copied.
        const std::string_view rawPath = std::string_view(target).substr(0, q);
        const std::string_view query =
            q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
        const auto path = safePath(rawPath);
        if (!path) return send(textAnswer(http::status::bad_request, "Bad path\n"));
        const bool get = req.method() == http::verb::get;
        const bool head = req.method() == http::verb::head;
        const bool post = req.method() == http::verb::post;
        if (!get && !head && !post) {
            Answer a = textAnswer(http::status::method_not_allowed, "Method not allowed\n");
            a.headers.emplace_back("Allow", "GET, HEAD, POST");
            return send(a);
        }

        static const std::string ds = "/fdsnws/dataselect/1/", st = "/fdsnws/station/1/",
                                 av = "/fdsnws/availability/1/";
        for (const auto* service : {&ds, &st, &av}) {
            // The root is accepted with or without its last slash: "/fdsnws/station/1" leads to
            // the index page just as "/fdsnws/station/1/" does, while "/fdsnws/station/10" matches
            // neither form.
            if (path->rfind(*service, 0) != 0 && *path != service->substr(0, service->size() - 1))
                continue;
            const std::string method =
                path->size() > service->size() ? path->substr(service->size()) : std::string();
            const std::string kind = service == &ds   ? "dataselect"
                                     : service == &st ? "station"
                                                      : "availability";
            if (method == "version")
                return send(textAnswer(http::status::ok, fdsnVersion(kind)), head);
            if (method == "application.wadl") {
                Answer a = textAnswer(http::status::ok, fdsnWadl(kind));
                a.contentType = "application/xml";
                return send(a, head);
            }
            if (method.empty()) {
                Answer a = textAnswer(http::status::ok, fdsnIndexPage(kind));
                a.contentType = "text/html; charset=utf-8";
                return send(a, head);
            }
            // "extent" exists for availability only; on the other two services it is an unknown
            // method.
            const bool isQuery = method == "query" || (service == &av && method == "extent");
            if (!isQuery) return send(fdsnError(http::status::not_found, "Unknown method", target));
            if (head)
                return send(fdsnError(http::status::method_not_allowed, "Use GET or POST", target));
            QueryItems items;
            // For a POST the items stay empty and the query string is not looked at: the service
            // parses the request body instead.
            if (get && !parseQueryString(query, items))
                return send(fdsnError(http::status::bad_request, "Malformed query string", target));
            if (service == &ds) return dataselect(get, items, req.body(), target);
            if (service == &st) return stationQuery(get, items, req.body(), target);
            return availability(method == "extent", get, items, req.body(), target);
        }
        // Below this point only GET and HEAD remain; POST is meant for the FDSN services alone.
        if (post) return send(textAnswer(http::status::method_not_allowed, "Method not allowed\n"));
        if (*path == "/seedlink") return upgrade(std::move(req));
        if (*path == "/status.json") {
            Answer a = textAnswer(http::status::ok, statusJson());
            a.contentType = "application/json";
            a.headers.emplace_back("Cache-Control", "no-store");
            return send(a, head);
        }
        if (*path == "/events.json") {
            // The events come from an optional callback, which runs here on the io thread, so a
            // slow one would hold up all clients. Without a callback the list is empty.
            Answer a =
                textAnswer(http::status::ok, server->config.eventsJson ? server->config.eventsJson()
                                                                       : std::string("[]"));
            a.contentType = "application/json";
            a.headers.emplace_back("Cache-Control", "no-store");
            return send(a, head);
        }
        return staticFile(*path, head);
    }

    // All refusals must come before release_socket(), while this session still has a socket to
    // answer on.
    void upgrade(http::request<http::string_body> req) {
        if (!websocket::is_upgrade(req)) {
            Answer a = textAnswer(http::status::upgrade_required,
                                  "SeedLink here is spoken over WebSocket\n");
            a.headers.emplace_back("Upgrade", "websocket");
            return send(a);
        }
        const auto protocol = chooseSubprotocol(req);
        if (!protocol)
            return send(closing(textAnswer(http::status::bad_request,
                                           "Subprotocols spoken: SeedLink3.1, SeedLink4.0\n")));
        if (server->webSockets.size() >= limits().maxWebSocketClients) return send(closing(busy()));
        auto ws = std::make_shared<WebSocketSession>(server, stream.release_socket());
        // Registered here and not in the constructor, because a weak pointer to the session exists
        // only once make_shared has finished.
        server->webSockets[ws.get()] = ws;
        // The constructor's own update ran before the session was in the map and counted it as an
        // HTTP client; this second one corrects the figure.
        server->countChanged();
        ws->start(std::move(req), *protocol);
        // This HTTP session ends here; its socket now belongs to the WebSocket session.
    }

    std::string statusJson() {
        const HttpConfig& c = server->config;
        std::string out = "{";
        out += "\"network\":" + jsonString(c.station.network);
        out += ",\"station\":" + jsonString(c.station.station);
        out += ",\"streams\":[";
        for (size_t i = 0; i < c.streams.size(); ++i)
            out += (i ? "," : "") + jsonString(streamText(c.streams[i]));
        out += "],\"latitude\":" + std::to_string(c.station.latitude);
        out += ",\"longitude\":" + std::to_string(c.station.longitude);
        out += ",\"elevation\":" + std::to_string(c.station.elevation);
        out += ",\"site\":" +
               jsonString(c.station.siteName.empty() ? c.station.station : c.station.siteName);
        {
            // The status fields are read under one lock so that they fit together, for example the
            // state and its retry time. The configuration above needs no lock.
            std::lock_guard lock(server->status.mutex);
            const StationStatus& s = server->status;
            out += ",\"state\":" + jsonString(s.state);
            out += ",\"lastError\":" + jsonString(s.lastError);
            // A retry time left over from an earlier state would mislead, so it is shown only
            // while retrying and is null otherwise.
            out += ",\"retryAt\":" + jsonTime(s.state == "retrying" ? s.retryMicros : 0);
            out += ",\"lastSample\":" + jsonTime(s.lastSampleMicros);
            out += ",\"recordsWritten\":" + std::to_string(s.recordsWritten);
            out += ",\"clients\":{\"seedlink\":" + std::to_string(s.seedlinkClients) +
                   ",\"http\":" + std::to_string(s.httpClients) + "}";
        }
        out += ",\"now\":" + jsonTime(nowMicros()) + "}\n";
        return out;
    }

    // Reads the whole file into memory on the io thread, with maxStaticFileBytes as the bound.
    // `path` must have passed safePath(), since no check for ".." is made here.
    void staticFile(const std::string& path, bool head) {
        const std::string& root = server->config.webRoot;
        if (root.empty()) return send(textAnswer(http::status::not_found, "Not found\n"), head);
        // The leading slash has to go: joining a filesystem path with an absolute one discards the
        // left side, so the web root would be lost.
        std::string relative = path.substr(1);
        // "/" becomes "index.html" and "/docs/" becomes "docs/index.html". "/docs" without the
        // slash names the directory itself and gives 404.
        if (relative.empty() || relative.back() == '/') relative += "index.html";
        const std::filesystem::path file = std::filesystem::path(root) / relative;
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || !std::filesystem::is_regular_file(file, ec))
            return send(textAnswer(http::status::not_found, "Not found\n"), head);
        // Checked before the body is allocated, so a huge file costs no memory.
        if (size > limits().maxStaticFileBytes)
            return send(textAnswer(http::status::internal_server_error, "File too large\n"), head);
        std::ifstream in(file, std::ios::binary);
        std::string body(size, '\0');
        // A file that became shorter since its size was taken also fails here, because read() must
        // deliver exactly `size` bytes.
        if (!in.read(body.data(), static_cast<std::streamsize>(size)))
            return send(textAnswer(http::status::internal_server_error, "Read error\n"), head);
        Answer a = textAnswer(http::status::ok, std::move(body));
        a.contentType = contentTypeFor(file.string());
        // Tells browsers to keep to the declared type, which for unknown extensions is plain
        // binary data.
        a.headers.emplace_back("X-Content-Type-Options", "nosniff");
        send(std::move(a), head);
    }

    // Runs `work` on the worker thread, then `done(result)` back on the io thread.
    template <typename Work, typename Done>
    void offload(Work work, Done done) {
        // The session must end on the io thread (it owns the counters), so the worker hands
        // its only reference over with the result instead of keeping a copy.
        asio::post(server->workIo, [self = shared_from_this(), work = std::move(work),
                                    done = std::move(done)]() mutable {
            // Runs on the worker, so `work` must not touch the session. The callers give it a raw
            // server pointer and a shared request; the server stays alive because `self` holds the
            // session, which holds the server.
            auto result = work();
            // Fetched before the next statement, whose capture moves `self` away.
            asio::io_context& io = self->server->io;
            asio::post(io, [self = std::move(self), result = std::move(result),
                            done = std::move(done)]() mutable {
                // `done` captures a bare `this`; the `self` held by this handler is what keeps the
                // session alive while it runs.
                if (self->server->stopped) return self->close();
                done(std::move(result));
            });
        });
    }

    void dataselect(bool get, const QueryItems& items, const std::string& body,
                    const std::string& target) {
        // Shared because both lambdas use it: the worker plans from it, and the completion reads
        // nodataStatus.
        auto request = std::make_shared<DataselectRequest>();
        const std::string error = get ? parseDataselectQuery(items, *request)
                                      : parseDataselectPost(body, *request, limits().fdsn);
        if (!error.empty()) return send(fdsnError(http::status::bad_request, error, target));
        // Checked before a slot is taken or the archive is read. The message divides by
        // 3,600,000,000 microseconds per hour and rounds down: a limit of 86,400,000,000 is
        // reported as 24 hours.
        if (requestedWindowMicros(*request) > limits().fdsn.maxWindowMicros)
            return send(
                fdsnError(http::status::payload_too_large,
                          "The request spans more than " +
                              std::to_string(limits().fdsn.maxWindowMicros / 3'600'000'000LL) +
                              " hours of data; split it",
                          target));
        if (!takeSlot()) return send(busy());
        const HttpServer* s = server.get();
        offload(
            [s, request] {
                return std::make_shared<DataselectPlan>(
                    planDataselect(*request, s->config.archiveRoot, &s->ring));
            },
            [this, request, target](std::shared_ptr<DataselectPlan> result) {
                // Answers without data go through send(), whose afterWrite() returns the slot;
                // from here on a streamed answer returns it in endStreaming().
                if (result->pieces.empty()) return send(noData(request->nodataStatus, target));
                plan = std::move(result);
                cursor = {};
                // Written by hand because the body follows piece by piece from sendfile and ring
                // buffers. The length is promised up front from the plan, so an answer that falls
                // short can only be ended by closing the connection. HTTP/1.1 keeps connections by
                // default, so only closing is announced.
                header =
                    "HTTP/1.1 200 OK\r\nServer: ORVEX\r\nContent-Type: "
                    "application/vnd.fdsn.mseed\r\nContent-Disposition: attachment; "
                    "filename=\"orvex.mseed\"\r\nContent-Length: " +
                    std::to_string(plan->totalBytes) + "\r\n" +
                    (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
                stream.expires_after(limits().writeTimeout);
                asio::async_write(stream, asio::buffer(header),
                                  [self = shared_from_this()](beast::error_code ec, size_t) {
                                      if (ec) return self->endStreaming(false);
                                      self->sendNext();
                                  });
            });
    }

    // Archive runs go from the day file to the socket with sendfile(2), with no copy through
    // the program; ring records are copied into one buffer and written. A client that takes
    // nothing for writeTimeout is dropped. After a few MiB the session lets the other clients'
    // handlers run before it goes on.
    struct FileHandle {
        int fd = -1;
        // The path of the open file, used as a key: neighbouring pieces from the same day file
        // share one descriptor. reset() clears it so that the next comparison opens a file again.
        std::string path;
        ~FileHandle() { reset(); }
        void reset() {
            if (fd >= 0) ::close(fd);
            fd = -1;
            path.clear();
        }
    };
    FileHandle file;
    // Needed beside the stream's own deadline, which covers only the stream's own operations and
    // not a bare wait on the socket. Its initializer uses `server`, so it must be declared after
    // that member.
    asio::steady_timer writeTimer{server->io};
    std::vector<uint8_t> writeBuffer;

    // Continues the answer from `cursor` until it must wait, give way or finish. Each way out
    // either starts an operation that calls back here or goes to endStreaming().
    void sendNext() {
        if (!plan) return;
        size_t sentNow = 0;
        beast::error_code ec;
        // sendfile works on the bare descriptor; in blocking mode a slow client would hold up the
        // io thread and with it every other connection.
        stream.socket().native_non_blocking(true, ec);
        while (cursor.piece < plan->pieces.size()) {
            const DataPiece& piece = plan->pieces[cursor.piece];
            if (piece.record) return writeRingRecords();
            // Opened only when the piece lies in a different file from the last one. The old
            // descriptor is closed first, so a session has one archive file open at most.
            if (file.path != piece.path) {
                file.reset();
                file.fd = ::open(piece.path.c_str(), O_RDONLY | O_CLOEXEC);
                if (file.fd < 0) return endStreaming(false);
                file.path = piece.path;
            }
            // With a chunkBytes of 1 MiB a fast client gets about 4 MiB per turn; the posted call
            // then waits behind handlers that are already queued.
            if (sentNow >= 4 * limits().chunkBytes) {
                return asio::post(server->io, [self = shared_from_this()] { self->sendNext(); });
            }
            // A local copy for sendfile, which updates it; the progress that counts is kept in the
            // cursor. A piece at offset 4096 of length 1000 with 600 bytes sent resumes at 4696
            // and asks for at most 400.
            auto offset = static_cast<off_t>(piece.offset + cursor.offset);
            const size_t want = static_cast<size_t>(
                std::min<uint64_t>(piece.length - cursor.offset, limits().chunkBytes));
            const ssize_t n = ::sendfile(stream.socket().native_handle(), file.fd, &offset, want);
            // sendfile may send less than asked. The cursor moves by what was really sent, and the
            // piece is finished only when its full length has gone out.
            if (n > 0) {
                sentNow += static_cast<size_t>(n);
                cursor.offset += static_cast<uint64_t>(n);
                if (cursor.offset >= piece.length) {
                    ++cursor.piece;
                    cursor.offset = 0;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The socket's send buffer is full, so the session waits for the client to read and
            // tries again from the same cursor.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
            // An error, or a file shorter than planned: the answer is cut short and the
            // connection closes, so the client sees fewer bytes than announced.
            return endStreaming(false);
        }
        endStreaming(true);
    }

    // The timer closes the socket after writeTimeout; the wait then ends with an error and
    // endStreaming(false) frees the plan and the slot. Each wait starts a new period, so a slow
    // client that keeps reading is not cut off.
    void waitWritable() {
        writeTimer.expires_after(limits().writeTimeout);
        writeTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->close();
        });
        stream.socket().async_wait(tcp::socket::wait_write,
                                   [self = shared_from_this()](beast::error_code ec) {
                                       self->writeTimer.cancel();
                                       if (ec) return self->endStreaming(false);
                                       self->sendNext();
                                   });
    }

    void writeRingRecords() {
        writeBuffer.clear();
        // Collects ring records up to the next archive piece. The size is tested before each
        // append, so the buffer can pass chunkBytes by part of one record.
        while (cursor.piece < plan->pieces.size() && plan->pieces[cursor.piece].record &&
               writeBuffer.size() < limits().chunkBytes) {
            const auto& bytes = plan->pieces[cursor.piece].record->bytes;
            writeBuffer.insert(writeBuffer.end(), bytes.begin(), bytes.end());
            // Moved on before the bytes are sent, which is harmless because a failed write ends
            // the whole answer and never resumes it.
            ++cursor.piece;
        }
        stream.expires_after(limits().writeTimeout);
        asio::async_write(stream, asio::buffer(writeBuffer),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->endStreaming(false);
                              self->sendNext();
                          });
    }

    void endStreaming(bool complete) {
        // A second call finds no plan and does nothing, so the slot and the connection are handled
        // once per answer.
        if (!plan) return;
        plan.reset();
        file.reset();
        writeBuffer.clear();
        releaseSlot();
        // After an incomplete answer the client still expects the promised bytes, so the
        // connection cannot carry another response and must close.
        if (!complete || !keepAlive || server->stopped) return close();
        readRequest();
    }

    void stationQuery(bool get, const QueryItems& items, const std::string& body,
                      const std::string& target) {
        auto request = std::make_shared<StationRequest>();
        const std::string error = get ? parseStationQuery(items, *request)
                                      : parseStationPost(body, *request, limits().fdsn);
        if (!error.empty()) return send(fdsnError(http::status::bad_request, error, target));
        if (!takeSlot()) return send(busy());
        const HttpServer* s = server.get();
        // Listing the channel extents looks through the archive, so it is done on the worker
        // together with building the answer.
        offload(
            [s, request] {
                return answerStation(*request, s->config.station,
                                     listChannelExtents(s->config.archiveRoot, &s->ring),
                                     nowMicros());
            },
            [this, request, target](StationAnswer answer) {
                // An empty result follows the client's nodata choice, as in dataselect.
                if (answer.empty) return send(noData(request->nodataStatus, target));
                Answer a = textAnswer(http::status::ok, std::move(answer.body));
                a.contentType = answer.contentType;
                send(std::move(a));
            });
    }

    void availability(bool extent, bool get, const QueryItems& items, const std::string& body,
                      const std::string& target) {
        auto request = std::make_shared<AvailabilityRequest>();
        const std::string error =
            get ? parseAvailabilityQuery(items, extent, *request)
                : parseAvailabilityPost(body, extent, *request, limits().fdsn);
        if (!error.empty()) return send(fdsnError(http::status::bad_request, error, target));
        if (!takeSlot()) return send(busy());
        const HttpServer* s = server.get();
        // `extent` is copied into the job because availability() has returned by the time the
        // worker runs it.
        offload(
            [s, request, extent] {
                return answerAvailability(*request, extent, s->config.archiveRoot, &s->ring,
                                          s->config.limits.fdsn, nowMicros());
            },
            [this, request, target](AvailabilityAnswer answer) {
                // Tested before `empty`, so a query that was refused as too large is not reported
                // as one without data.
                if (!answer.error.empty())
                    return send(fdsnError(http::status::payload_too_large, answer.error, target));
                if (answer.empty) return send(noData(request->nodataStatus, target));
                Answer a = textAnswer(http::status::ok, std::move(answer.body));
                a.contentType = answer.contentType;
                send(std::move(a));
            });
    }
};

// One accept is outstanding at a time, and its handler starts the next. The handler's shared
// pointer keeps the server alive for as long as the loop goes on.
void HttpServer::accept() {
    // Sessions use the io_context's own executor: the server thread is the only thread that
    // runs it, so the counters and the session list need no lock.
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopped || ec == asio::error::operation_aborted) return;
        // Other failures, such as running out of descriptors, skip this socket and leave the
        // listener running.
        if (!ec) {
            if (self->connections >= self->config.limits.maxConnections) {
                self->refuse(std::move(socket));
            } else {
                // Counted before the session exists because its destructor takes the count back;
                // the HttpSession constructor does not add to it.
                ++self->connections;
                self->countChanged();
                auto session = std::make_shared<HttpSession>(self, std::move(socket));
                self->sessions[session.get()] = session;
                session->start();
            }
        }
        self->accept();
    });
}

// Past the connection limit a client gets a short 503 and the socket is closed at once; a
// client that does not read it is cut off after a second.
void HttpServer::refuse(tcp::socket socket) {
    // Held only by the write's handler and not entered in the counters, so refused clients take no
    // place from others.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // Static because the write refers to the bytes after this function has returned.
    // Content-Length must match the last line: 27 characters and two line ends make 29.
    static const std::string reply =
        "HTTP/1.1 503 Service Unavailable\r\nServer: ORVEX\r\nContent-Type: text/plain\r\n"
        "Content-Length: 29\r\nConnection: close\r\nRetry-After: 10\r\n\r\n"
        "Too many connections; later\n\n";
    stream->expires_after(std::chrono::seconds(1));
    asio::async_write(*stream, asio::buffer(reply), [stream](beast::error_code, size_t) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->close();
    });
}

std::string parseHttpEndpoint(const std::string& text, HttpEndpoint& endpoint) {
    std::string address = "127.0.0.1", port = text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) return "Bad --http '" + text + "': expected [ADDR]:PORT";
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    int value = 0;
    // At most five digits, so stoi sees no more than 99999 and cannot overflow; the range test
    // then rejects values above 65535.
    bool ok = !port.empty() && port.size() <= 5;
    for (char c : port) ok = ok && c >= '0' && c <= '9';
    if (ok) value = std::stoi(port);
    if (!ok || value < 1 || value > 65535)
        return "Bad --http '" + text + "': the port must be 1 to 65535";
    beast::error_code ec;
    // Called only to validate the text: host names are not looked up, and an empty address, as in
    // ":8080", is rejected.
    asio::ip::make_address(address, ec);
    if (ec) return "Bad --http '" + text + "': '" + address + "' is not an IP address";
    endpoint.address = address;
    endpoint.port = static_cast<unsigned short>(value);
    return {};
}

// Returns a listening server, or nullptr with `error` set. `ring`, `status` and `io` are kept by
// reference and must outlive the server.
std::shared_ptr<HttpServer> startHttpServer(asio::io_context& io, HttpConfig config,
                                            RecordRing& ring, StationStatus& status,
                                            std::string& error) {
    auto server = std::make_shared<HttpServer>(io, std::move(config), ring, status);
    beast::error_code ec;
    const auto address = asio::ip::make_address(server->config.endpoint.address, ec);
    if (ec) {
        error = "HTTP: bad address '" + server->config.endpoint.address + "'";
        return nullptr;
    }
    const tcp::endpoint endpoint(address, server->config.endpoint.port);
    // Each step runs only if the one before succeeded, so `ec` still holds the first failure when
    // the message is built.
    server->acceptor.open(endpoint.protocol(), ec);
    // Must come before bind: it lets a restarted server take the port while old connections on it
    // are still winding down.
    if (!ec) server->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "HTTP: cannot listen on " + server->config.endpoint.address + ":" +
                std::to_string(server->config.endpoint.port) + ": " + ec.message();
        return nullptr;
    }
    server->port = server->acceptor.local_endpoint().port();
    // A raw pointer, since a shared one would let the worker keep its own server alive. The thread
    // ends when workIo is stopped, by stopHttpServer or the destructor.
    server->worker = std::thread([s = server.get()] { s->workIo.run(); });
    // Filled in before the first accept is posted, so no session can see it change.
    if (server->config.seedlink.startedMicros == 0)
        server->config.seedlink.startedMicros = nowMicros();
    // The ring's writer only posts a wake-up; the sessions pump on the io thread.
    addListener(ring, [wake = server->wake, io = &io, weak = std::weak_ptr<HttpServer>(server)] {
        std::lock_guard lock(wake->mutex);
        // exchange() returns the old value, so only the caller that turns `pending` from false to
        // true goes on to post.
        if (!wake->alive || wake->pending.exchange(true)) return;
        asio::post(*io, [weak] {
            if (auto s = weak.lock(); s && !s->stopped) s->wakeWebSockets();
        });
    });
    // Posted so that accepting starts on the io thread, where the counters and maps belong.
    asio::post(io, [server] { server->accept(); });
    return server;
}

unsigned short httpServerPort(const HttpServer& server) {
    return server.port;
}

// Must be called from outside the io thread, which has to run the posted shutdown while this
// function waits for it.
void stopHttpServer(HttpServer& server) {
    {
        // First of all, the ring's listener is shut out; taking the mutex waits for a call that is
        // just posting.
        std::lock_guard lock(server.wake->mutex);
        server.wake->alive = false;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    asio::post(server.io, [&] {
        // Set before the sockets are closed, so handlers that then run with an error or a result
        // end their session and do not start another request.
        server.stopped = true;
        beast::error_code ignored;
        server.acceptor.close(ignored);
        // Session destructors erase from these maps, so none may run during the loops; close()
        // only aborts operations, and the references are dropped later by the handlers.
        for (auto& [ptr, weak] : server.sessions)
            if (auto s = weak.lock()) s->close();
        for (auto& [ptr, weak] : server.webSockets)
            if (auto s = weak.lock()) s->close();
        // Held through notify_all(), so the waiting thread cannot return and destroy the condition
        // variable while it is still being used here.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        // The io thread may already have ended; then nothing runs there any more.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
    }
    server.workGuard.reset();
    // Jobs still queued are not started; one that is already running finishes first, so the join
    // below can take as long as one archive read.
    server.workIo.stop();
    if (server.worker.joinable() && server.worker.get_id() != std::this_thread::get_id())
        server.worker.join();
}

}  // namespace orvex::station
