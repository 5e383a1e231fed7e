// The pieces of the HTTP server that its files share; nothing outside http/ includes this.
//
// http_server.cpp     the server: accepting (within the connection limit), start and stop
// http_session.cpp    one connection: reading requests within their limits, routing, answers,
//                     the FDSN services' requests handed to the archive worker
// http_request.h      what is decided on a request before any socket work (target, page path,
//                     framing, WebSocket key)
// dataselect_stream.cpp  an answer from files (dataselect, a page file) to the socket with
//                     sendfile
// websocket_seedlink.cpp SeedLink over WebSocket at /seedlink, on the SeedLink feed
// page_files.cpp      the page's files;  status_json.cpp  /status.json, status_streams.cpp
//                     its streams and state
//
// Threads: everything runs on the io thread (the one thread running the io_context it was given)
// but the FDSN work that HttpSession::offload hands to the server's archive worker: that work
// reads the archive and the ring only and touches no session, and its result comes back to the
// io thread in a posted job.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "station/fdsn/fdsn_dataselect.h"
#include "station/fdsn/fdsn_request.h"
#include "station/http/http_server.h"
#include "station/seedlink/seedlink_feed.h"

namespace orvex::station {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using HttpRequest = http::request<http::string_body>;

// The answer of a request, before it is written: status, type, body, and whether the
// connection ends after it.
struct Answer {
    http::status status = http::status::ok;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    bool close = false;
    std::vector<std::pair<std::string, std::string>> headers;
};

Answer textAnswer(http::status status, std::string body);
// Which service a request went to and how it was asked, for its error documents.
struct FdsnContext {
    std::string service;     // "dataselect", "station" or "availability"
    std::string requestUrl;  // as submitted
    std::string usageUri;    // the service's root page
};
// The plain-text error document of the FDSN services.
Answer fdsnError(http::status status, const std::string& message, const FdsnContext& context);
// What a request that matched nothing gets: 204, or 404 with the FDSN error document.
Answer noData(int status, const FdsnContext& context);
// 503 with Retry-After: every slot for archive work is taken.
Answer busyAnswer();

// /status.json: the station's codes, place and state, and its clients.
std::string statusJson(const HttpConfig& config, const RecordRing& ring,
                       const StationStatus& status, int64_t nowMicros);
// Its "streams" (status_streams.cpp): a list of the station's own streams that hold data, in
// the archive at its start or in the ring, and the one the trace records now, that first:
// [{"id","location","channel","sampleRate","recorded":true,"oldest","newest"[,"sensitivity"]}].
std::string recordedStreamsJson(const HttpConfig& config, const RecordRing& ring,
                                const StationStatus& status);
// Its "state", "stateSince", "updateSeconds" and "retryAt" members, without braces.
std::string acquisitionJson(const StationStatus& status, int64_t nowMicros);

struct HttpSession;
struct WebSocketSession;

struct HttpServer : std::enable_shared_from_this<HttpServer> {
    HttpServer(asio::io_context& io, HttpConfig c, RecordRing& r, StationStatus& s);
    ~HttpServer();

    asio::io_context& io;
    tcp::acceptor acceptor;
    HttpConfig config;
    RecordRing& ring;
    StationStatus& status;
    asio::io_context workIo;  // archive reads, on `worker`
    asio::executor_work_guard<asio::io_context::executor_type> workGuard;
    std::thread worker;
    unsigned short port = 0;
    std::shared_ptr<RingWake> wake;  // the ring's wake-up of the WebSocket clients

    // Touched only on the io thread.
    size_t connections = 0;
    size_t activeRequests = 0;
    bool stopped = false;
    std::map<HttpSession*, std::weak_ptr<HttpSession>> sessions;
    std::map<WebSocketSession*, std::weak_ptr<WebSocketSession>> webSockets;
    std::map<std::string, size_t> perAddress;  // connections by peer address (limited ones)

    void accept();
    void refuse(tcp::socket socket, const std::string& why);
    // WebSocket clients count as SeedLink clients, not HTTP ones.
    void countChanged();
};

// One HTTP connection, from its first request to its close; a WebSocket upgrade hands its socket
// to a WebSocketSession.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
    HttpSession(std::shared_ptr<HttpServer> s, tcp::socket socket);
    ~HttpSession();

    std::shared_ptr<HttpServer> server;
    // The connection's place in the count of its address (empty when the address is exempt);
    // it goes with the socket to a WebSocket session.
    std::shared_ptr<void> addressHold;
    beast::tcp_stream stream;
    beast::flat_buffer buffer{16 * 1024};
    std::optional<http::request_parser<http::string_body>> parser;
    bool firstRequest = true;
    bool holdsRequestSlot = false;
    bool keepAlive = false;
    bool crossOrigin = false;  // the request's answer may be read by a page of any origin

    // The dataselect answer being sent (dataselect_stream.cpp).
    struct FileHandle {
        int fd = -1;
        std::string path;
        ~FileHandle() { reset(); }
        void reset();
    };
    std::shared_ptr<DataselectPlan> plan;
    PlanCursor cursor;
    std::string header;
    FileHandle file;
    asio::steady_timer writeTimer;
    std::vector<uint8_t> writeBuffer;

    const HttpLimits& limits() const { return server->config.limits; }

    void start() { readRequest(); }
    void readRequest();
    void onHeader(beast::error_code ec);
    void onRead(beast::error_code ec);
    void close();
    void send(Answer answer, bool head = false);
    void afterWrite(beast::error_code ec, bool closeAfter);
    bool takeSlot();
    void releaseSlot();
    void route(HttpRequest req);
    // OPTIONS: what the path allows, and to a cross-origin service a preflight's grant.
    void preflight(const HttpRequest& req);
    void upgrade(HttpRequest req);
    // /events.json: the query checked here, the events read on the worker.
    void events(std::string_view query, bool head);
    // A page file from below the web root, streamed as a dataselect answer is (page_files.cpp).
    void staticFile(const std::string& path, bool head);

    // The FDSN services: the request is parsed here, its archive work runs on the worker.
    // `get` for GET and HEAD (the query string holds the parameters); `head` sends the answer's
    // header alone.
    void dataselect(bool get, bool head, const QueryItems& items, const std::string& body,
                    const FdsnContext& context);
    void stationQuery(bool get, bool head, const QueryItems& items, const std::string& body,
                      const FdsnContext& context);
    void availability(bool extent, bool get, bool head, const QueryItems& items,
                      const std::string& body, const FdsnContext& context);
    // Runs `work` on the worker thread, then `done(result)` back on the io thread.
    template <typename Work, typename Done>
    void offload(Work work, Done done);

    // Writes `head` (status line and headers), then the bytes of `body`'s pieces
    // (dataselect_stream.cpp).
    void streamAnswer(std::string head, std::shared_ptr<DataselectPlan> body);
    void sendNext();
    void waitWritable();
    void writeRingRecords();
    void endStreaming(bool complete);
};

template <typename Work, typename Done>
void HttpSession::offload(Work work, Done done) {
    // The session must end on the io thread (it owns the counters), so the worker hands its
    // only reference over with the result instead of keeping a copy.
    asio::post(server->workIo, [self = shared_from_this(), work = std::move(work),
                                done = std::move(done)]() mutable {
        auto result = work();
        asio::io_context& io = self->server->io;
        asio::post(io, [self = std::move(self), result = std::move(result),
                        done = std::move(done)]() mutable {
            if (self->server->stopped) return self->close();
            done(std::move(result));
        });
    });
}

// SeedLink over WebSocket (websocket_seedlink.cpp).
// The subprotocol a client offers that the server speaks; "" when it offers none (3.1 then),
// nullopt when it offers only others.
std::optional<std::string> chooseSubprotocol(const HttpRequest& req);
// Takes over `socket` for the upgrade `req` with `protocol`.
void startWebSocket(const std::shared_ptr<HttpServer>& server, tcp::socket socket,
                    std::shared_ptr<void> addressHold, HttpRequest req,
                    const std::string& protocol);
// The ring has new records: every WebSocket client pumps.
void wakeWebSockets(HttpServer& server);
// At the server's stop: every WebSocket client is closed.
void closeWebSockets(HttpServer& server);

}  // namespace orvex::station
