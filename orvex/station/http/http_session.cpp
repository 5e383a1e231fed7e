/*
 * Carries one client connection through its requests: read a header, check how the body is framed,
 * read the body, choose a route, answer, then read the next request or close. It runs as a chain
 * of asynchronous steps (readRequest, onHeader, onRead, route, send, afterWrite), each holding the
 * session through a shared pointer, while the server's own list is weak. Requests that scan the
 * archive or read events first take one of a limited number of slots and run on the server's
 * worker; their results come back as an answer to send. Counters, slots and session state belong
 * to the io thread and have no lock, so the work handed to the worker must not touch them.
 */
#include <boost/beast/websocket.hpp>
#include <string>

#include "station/common/utc_clock.h"
#include "station/common/utc_time.h"
#include "station/fdsn/fdsn_availability.h"
#include "station/fdsn/fdsn_documents.h"
#include "station/fdsn/fdsn_station.h"
#include "station/http/http_parts.h"
#include "station/http/http_request.h"

namespace orvex::station {

namespace websocket = beast::websocket;

// Content type, extra headers and the close flag stay at the defaults of Answer; callers that need
// others set them on the result.
Answer textAnswer(http::status status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// The status goes in twice, as a number and as its standard reason phrase (404 and "Not Found").
// The time given is when the error is built, not when the request arrived.
Answer fdsnError(http::status status, const std::string& message, const FdsnContext& context) {
    FdsnErrorFacts facts;
    facts.status = static_cast<int>(status);
    facts.reason = std::string(http::obsolete_reason(status));
    facts.message = message;
    facts.service = context.service;
    facts.usageUri = context.usageUri;
    facts.requestUrl = context.requestUrl;
    facts.submittedMicros = utcMicrosNow();
    return textAnswer(status, fdsnErrorText(facts));
}

// `status` is the nodataStatus of the parsed request. Only 404 gets an error document; any other
// value ends as a 204, for which send() writes neither a content type nor a length.
Answer noData(int status, const FdsnContext& context) {
    if (status == 404)
        return fdsnError(http::status::not_found, "No data matched the request", context);
    return textAnswer(http::status::no_content, "");
}

// Shared by the limit on archive slots and the limit on WebSocket clients. Retry-After is in
// seconds.
Answer busyAnswer() {
    Answer a = textAnswer(http::status::service_unavailable,
                          "Too many requests at once; try again shortly\n");
    a.headers.emplace_back("Retry-After", "5");
    return a;
}

namespace {

// Overrides the client's wish to keep the connection. Needed wherever part of the request may
// still be unread, since those bytes would otherwise be parsed as the next request.
Answer closing(Answer a) {
    a.close = true;
    return a;
}

// A request's answer that a parameter error gets: 400, or 413 for too many lines.
Answer requestError(const std::string& error, const FdsnContext& context,
                    const DataselectLimits& limits) {
    // The parsers report errors as plain text, so too many lines is recognised by comparing with
    // the message built from the same limits. `limits` must therefore be the ones the parser was
    // given, or the answer falls back to 400.
    return fdsnError(error == tooManySelectionLines(limits) ? http::status::payload_too_large
                                                            : http::status::bad_request,
                     error, context);
}

// Whether the answers to `target` may go to a page of any origin (before the route is known:
// the answers to a request refused while its body is read).
bool crossOriginTarget(std::string_view target) {
    // A target that cannot be split or decoded counts as not allowed, so its refusal carries no
    // cross-origin header.
    const auto parts = splitRequestTarget(target);
    if (!parts) return false;
    const auto path = percentDecode(parts->path, false);
    return path && allowsCrossOrigin(*path);
}

// One list for the Allow header of a 405 and for both headers of a preflight, so that they cannot
// disagree.
const char* const kAllowedMethods = "GET, HEAD, POST, OPTIONS";

}  // namespace

// The connection is not counted here: accept() raises `connections` before it builds the session,
// and the destructor lowers it.
HttpSession::HttpSession(std::shared_ptr<HttpServer> s, tcp::socket socket)
    : server(std::move(s)), stream(std::move(socket)), writeTimer(server->io) {}

HttpSession::~HttpSession() {
    // The io thread owns the counters; a session always ends there.
    --server->connections;
    // The list is keyed by this object's address, so the entry must go before the memory can be
    // reused by another session. countChanged() comes after the decrement because it publishes the
    // count as it then stands.
    server->sessions.erase(this);
    server->countChanged();
}

void HttpSession::readRequest() {
    // Cleared for each request: one that fails before its target is known must not inherit the
    // permission of the request before it.
    crossOrigin = false;
    // A parser serves a single message, so each request gets a new one and the limits must be set
    // again. `buffer` is kept, as it may already hold the start of the next request.
    parser.emplace();
    parser->header_limit(limits().maxHeaderBytes);
    parser->body_limit(limits().maxBodyBytes);
    // A new connection has the request time-out to send its whole first request; a kept
    // connection has the idle time-out to send the next one, so a client that trickles
    // bytes is cut off either way.
    stream.expires_after(firstRequest ? limits().requestTimeout : limits().idleTimeout);
    http::async_read_header(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

// The body is read only once the header has said how long it is in a way this server takes;
// otherwise the answer goes before any of it and the connection closes, so no part of a body
// can pass for the next request.
void HttpSession::onHeader(beast::error_code ec) {
    // Header errors take the same path as body errors, so onRead alone decides which are answered
    // and which just close.
    if (ec) return onRead(ec);
    const auto& req = parser->get();
    crossOrigin = crossOriginTarget(std::string_view(req.target().data(), req.target().size()));
    // The field may occur more than once and all its values count. The views point into the
    // parser's message, which stays in place while they are used.
    std::vector<std::string_view> codings;
    for (auto [it, end] = req.equal_range(http::field::transfer_encoding); it != end; ++it)
        codings.emplace_back(it->value().data(), it->value().size());
    // The version is 11 for HTTP/1.1 and 10 for HTTP/1.0, so anything below 11 is held to the
    // stricter HTTP/1.0 rule.
    const Framing framing = checkTransferEncoding(codings, req.version() < 11);
    if (framing.status != 0)
        return send(
            closing(textAnswer(static_cast<http::status>(framing.status), framing.message + "\n")));
    // Without a body the message is complete with its header, and there is nothing more to wait
    // for.
    if (parser->is_done()) return onRead({});
    http::async_read(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
}

void HttpSession::onRead(beast::error_code ec) {
    // Nobody is left to answer in these cases: the client ended the connection between requests,
    // ran out of time, or the server is closing. operation_aborted is also what a pending read
    // gets when close() is called on the session.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || server->stopped)
        return close();
    if (ec == http::error::header_limit)
        return send(closing(textAnswer(http::status::request_header_fields_too_large,
                                       "Request header too large\n")));
    if (ec == http::error::body_limit)
        return send(
            closing(textAnswer(http::status::payload_too_large, "Request body too large\n")));
    if (ec) {
        // An error before a single byte of a request, such as a reset on an idle connection, is no
        // malformed request and gets no answer. Once something has arrived the client is told 400.
        if (buffer.size() == 0 && !parser->got_some()) return close();
        return send(closing(textAnswer(http::status::bad_request, "Malformed request\n")));
    }
    // From here on readRequest() allows the idle time-out instead of the request time-out.
    firstRequest = false;
    route(parser->release());
}

// Also called by stopHttpServer while a read or write may be pending; closing the stream cancels
// it, and its handler then comes here again. Errors are dropped because the peer may already be
// gone.
void HttpSession::close() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
}

// Writes a complete answer held in memory and goes on in afterWrite(). With `head` the header is
// the one GET would get and the body is left out.
void HttpSession::send(Answer answer, bool head) {
    auto res = std::make_shared<http::response<http::string_body>>(answer.status, 11);
    res->set(http::field::server, "ORVEX");
    if (answer.status != http::status::no_content) {
        res->set(http::field::content_type, answer.contentType);
    }
    for (auto& [name, value] : answer.headers) res->set(name, value);
    if (crossOrigin) res->set(http::field::access_control_allow_origin, "*");
    // Both sides must agree: the connection stays open only if the request allowed it and the
    // answer does not ask to close.
    res->keep_alive(keepAlive && !answer.close);
    // Measured before the body is moved or dropped, so HEAD for a 1200-byte document still
    // announces Content-Length: 1200.
    const size_t size = answer.body.size();
    if (!head) res->body() = std::move(answer.body);
    if (answer.status != http::status::no_content) res->content_length(size);
    if (head) res->body().clear();
    // Replaces the deadline left from reading, which would otherwise cut the write short. It is
    // set once and covers the whole answer.
    stream.expires_after(limits().writeTimeout);
    auto self = shared_from_this();
    if (head) {
        // The serializer refers to the response and the write refers to the serializer, so the
        // handler holds both until the write is done.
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

void HttpSession::afterWrite(beast::error_code ec, bool closeAfter) {
    // Comes before any return, so the slot is given back even when the write failed. It does
    // nothing for a request that took none.
    releaseSlot();
    if (ec || closeAfter || server->stopped) return close();
    // The next request is read only after the answer to the last is written, so answers keep the
    // order of the requests and a session holds at most one slot.
    readRequest();
}

// With a limit of 8, the ninth request at one time gets false and its caller answers 503 instead
// of queueing. Check and increment need no lock, as both happen on the io thread.
bool HttpSession::takeSlot() {
    if (server->activeRequests >= limits().maxConcurrentRequests) return false;
    ++server->activeRequests;
    holdsRequestSlot = true;
    return true;
}

void HttpSession::releaseSlot() {
    // The flag makes a second call harmless; without it the shared count would drop below the
    // number of requests really running.
    if (!holdsRequestSlot) return;
    holdsRequestSlot = false;
    --server->activeRequests;
}

void HttpSession::route(http::request<http::string_body> req) {
    keepAlive = req.keep_alive();
    const std::string target(req.target());
    const auto parts = splitRequestTarget(target);
    if (!parts) return send(textAnswer(http::status::bad_request, "Bad request target\n"));
    // A view into `parts`, valid only until this function returns. Whatever goes to the worker
    // must be parsed into a request of its own first.
    const std::string_view query = parts->query;
    // Routes compare the decoded path whole; a page file is looked for only below the web
    // root (staticFile), so a path of no route is a page path or nothing.
    const auto path = percentDecode(parts->path, false);
    if (!path) return send(textAnswer(http::status::bad_request, "Bad path\n"));
    crossOrigin = allowsCrossOrigin(*path);
    // Answered before the method check and the routes, so OPTIONS gets a 204 whether or not the
    // path exists.
    if (req.method() == http::verb::options) return preflight(req);
    const bool get = req.method() == http::verb::get;
    const bool head = req.method() == http::verb::head;
    const bool post = req.method() == http::verb::post;
    if (!get && !head && !post) {
        Answer a = textAnswer(http::status::method_not_allowed, "Method not allowed\n");
        a.headers.emplace_back("Allow", kAllowedMethods);
        return send(a);
    }

    static const std::string ds = "/fdsnws/dataselect/1/", st = "/fdsnws/station/1/",
                             av = "/fdsnws/availability/1/";
    for (const auto* service : {&ds, &st, &av}) {
        // Takes the service's folder with or without its final slash: "/fdsnws/station/1/query"
        // and "/fdsnws/station/1" both match, "/fdsnws/station/10" does not.
        if (path->rfind(*service, 0) != 0 && *path != service->substr(0, service->size() - 1))
            continue;
        // The size test matters for the form without the slash: that path is one character shorter
        // than the service, and substr would throw on a start beyond its end. An empty method
        // leads to the index page.
        const std::string method =
            path->size() > service->size() ? path->substr(service->size()) : std::string();
        const std::string kind = service == &ds   ? "dataselect"
                                 : service == &st ? "station"
                                                  : "availability";
        const auto host = req[http::field::host];
        const std::string fallbackHost =
            server->config.listen.address + ":" + std::to_string(server->port);
        FdsnContext context;
        context.service = kind;
        context.requestUrl =
            submittedUrl(target, std::string_view(host.data(), host.size()), fallbackHost);
        // The service's folder is passed as if it were the target, so the usage link names the
        // same host as the request's URL.
        context.usageUri =
            submittedUrl(*service, std::string_view(host.data(), host.size()), fallbackHost);
        // The version, the WADL and the index page are fixed texts: they take no slot and ignore
        // any query string.
        if (method == "version") return send(textAnswer(http::status::ok, fdsnVersion(kind)), head);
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
        // "extent" exists only for availability; on the other two services it is an unknown method
        // and gets 404.
        const bool isQuery = method == "query" || (service == &av && method == "extent");
        if (!isQuery) return send(fdsnError(http::status::not_found, "Unknown method", context));
        // HEAD asks what GET would answer, without the body.
        const bool fromQuery = get || head;
        // Stays empty for POST, whose parameters come from the body alone; a query string on a
        // POST is not read.
        QueryItems items;
        if (std::string error = fromQuery ? parseQueryString(query, items) : ""; !error.empty())
            return send(fdsnError(http::status::bad_request, error, context), head);
        if (service == &ds) return dataselect(fromQuery, head, items, req.body(), context);
        if (service == &st) return stationQuery(fromQuery, head, items, req.body(), context);
        return availability(method == "extent", fromQuery, head, items, req.body(), context);
    }
    // Only the services above take POST, so from here on the method is GET or HEAD.
    if (post) return send(textAnswer(http::status::method_not_allowed, "Method not allowed\n"));
    if (*path == "/seedlink") return upgrade(std::move(req));
    if (*path == "/status.json") {
        // Built directly on the io thread without a slot, so the status can still be had when all
        // slots are taken.
        Answer a = textAnswer(http::status::ok, statusJson(server->config, server->ring,
                                                           server->status, utcMicrosNow()));
        a.contentType = "application/json";
        a.headers.emplace_back("Cache-Control", "no-store");
        return send(a, head);
    }
    if (*path == "/events.json") return events(query, head);
    return staticFile(*path, head);
}

// The services' data are public and read only, so any origin may have them: a preflight is
// granted the methods they answer and the headers it asks for, for a day. Other paths are
// the page's own and get no grant.
void HttpSession::preflight(const HttpRequest& req) {
    Answer a = textAnswer(http::status::no_content, "");
    a.headers.emplace_back("Allow", kAllowedMethods);
    // route() has just set this from the path. The Access-Control-Allow-Origin header itself is
    // added by send().
    if (crossOrigin) {
        a.headers.emplace_back("Access-Control-Allow-Methods", kAllowedMethods);
        const auto asked = req[http::field::access_control_request_headers];
        // An absent, empty or malformed list leaves this header out; the rest of the grant still
        // goes.
        if (auto granted = grantableHeaders(std::string_view(asked.data(), asked.size()));
            granted && !granted->empty())
            a.headers.emplace_back("Access-Control-Allow-Headers", *granted);
        a.headers.emplace_back("Access-Control-Max-Age", "86400");
    }
    send(std::move(a));
}

// Each check must come before the socket is handed over, as only until then can this session still
// answer with a plain HTTP error. `req` is taken by value because it moves on to the WebSocket
// session.
void HttpSession::upgrade(http::request<http::string_body> req) {
    if (!websocket::is_upgrade(req)) {
        Answer a =
            textAnswer(http::status::upgrade_required, "SeedLink here is spoken over WebSocket\n");
        a.headers.emplace_back("Upgrade", "websocket");
        return send(a);
    }
    // The key must be there, once, as 16 bytes in base64; the answer to it proves the server
    // speaks WebSocket, so an upgrade without one is not answered 101.
    const auto key = req[http::field::sec_websocket_key];
    if (req.count(http::field::sec_websocket_key) != 1 ||
        !validWebSocketKey(std::string_view(key.data(), key.size())))
        return send(
            closing(textAnswer(http::status::bad_request, "Bad or missing Sec-WebSocket-Key\n")));
    const auto protocol = chooseSubprotocol(req);
    if (!protocol)
        return send(closing(textAnswer(http::status::bad_request,
                                       "Subprotocols spoken: SeedLink3.1, SeedLink4.0\n")));
    if (server->webSockets.size() >= limits().maxWebSocketClients)
        return send(closing(busyAnswer()));
    // The address hold travels with the socket, so the client keeps counting against its
    // per-address limit after this session is gone. No read is started afterwards, which lets the
    // session end.
    startWebSocket(server, stream.release_socket(), std::move(addressHold), std::move(req),
                   *protocol);
    // This HTTP session ends here; its socket now belongs to the WebSocket session.
}

// The pattern of all archive requests: parse, refuse what can be refused cheaply, take a slot,
// work on the worker, answer. The parsed request is shared because both the work and the
// completion read it.
void HttpSession::dataselect(bool get, bool head, const QueryItems& items, const std::string& body,
                             const FdsnContext& context) {
    auto request = std::make_shared<DataselectRequest>();
    const std::string error = get ? parseDataselectQuery(items, *request)
                                  : parseDataselectPost(body, *request, limits().fdsn);
    if (!error.empty()) return send(requestError(error, context, limits().fdsn), head);
    // Checked before a slot is taken, so an oversized request costs no archive work. The message
    // turns microseconds into whole hours, rounding down: 86'400'000'000 becomes 24.
    if (requestedWindowMicros(*request) > limits().fdsn.maxWindowMicros)
        return send(fdsnError(http::status::payload_too_large,
                              "The request spans more than " +
                                  std::to_string(limits().fdsn.maxWindowMicros / 3'600'000'000LL) +
                                  " hours of data; split it",
                              context),
                    head);
    if (!takeSlot()) return send(busyAnswer(), head);
    // The work gets the server's pointer rather than the session, and reads only the configuration
    // and the ring.
    const HttpServer* s = server.get();
    offload(
        [s, request] {
            return std::make_shared<DataselectPlan>(
                planDataselect(*request, s->config.archiveRoot, &s->ring));
        },
        [this, request, context, head](std::shared_ptr<DataselectPlan> result) {
            if (result->pieces.empty()) return send(noData(request->nodataStatus, context), head);
            // Must be read before the plan is replaced for HEAD, or the announced length would be
            // 0.
            const uint64_t total = result->totalBytes;
            // HEAD: the header GET would have, and no body.
            if (head) result = std::make_shared<DataselectPlan>();
            // This header does not pass through send(), so the cross-origin and close headers are
            // repeated here; a change to either belongs in both places.
            streamAnswer(
                "HTTP/1.1 200 OK\r\nServer: ORVEX\r\nContent-Type: "
                "application/vnd.fdsn.mseed\r\nContent-Disposition: attachment; "
                "filename=\"orvex.mseed\"\r\nContent-Length: " +
                    std::to_string(total) + "\r\n" +
                    (crossOrigin ? "Access-Control-Allow-Origin: *\r\n" : "") +
                    (keepAlive ? "" : "Connection: close\r\n") + "\r\n",
                std::move(result));
        });
}

void HttpSession::stationQuery(bool get, bool head, const QueryItems& items,
                               const std::string& body, const FdsnContext& context) {
    auto request = std::make_shared<StationRequest>();
    const std::string error =
        get ? parseStationQuery(items, *request) : parseStationPost(body, *request, limits().fdsn);
    if (!error.empty()) return send(requestError(error, context, limits().fdsn), head);
    if (!takeSlot()) return send(busyAnswer(), head);
    const HttpServer* s = server.get();
    offload(
        [s, request] {
            // The worker builds the whole document, not just the list of channels, so the io
            // thread only has to send it.
            return answerStation(*request, s->config.station,
                                 listChannelExtents(s->config.archiveRoot, &s->ring),
                                 utcMicrosNow());
        },
        [this, request, context, head](StationAnswer answer) {
            if (answer.empty) return send(noData(request->nodataStatus, context), head);
            Answer a = textAnswer(http::status::ok, std::move(answer.body));
            a.contentType = answer.contentType;
            send(std::move(a), head);
        });
}

void HttpSession::availability(bool extent, bool get, bool head, const QueryItems& items,
                               const std::string& body, const FdsnContext& context) {
    auto request = std::make_shared<AvailabilityRequest>();
    const std::string error = get ? parseAvailabilityQuery(items, extent, *request)
                                  : parseAvailabilityPost(body, extent, *request, limits().fdsn);
    if (!error.empty()) return send(requestError(error, context, limits().fdsn), head);
    if (!takeSlot()) return send(busyAnswer(), head);
    const HttpServer* s = server.get();
    offload(
        [s, request, extent] {
            return answerAvailability(*request, extent, s->config.archiveRoot, &s->ring,
                                      s->config.limits.fdsn, utcMicrosNow());
        },
        [this, request, context, head](AvailabilityAnswer answer) {
            // This limit shows only once the worker has looked at the data, so the 413 comes while
            // the slot is held; afterWrite() gives it back as for any other answer.
            if (!answer.error.empty())
                return send(fdsnError(http::status::payload_too_large, answer.error, context),
                            head);
            if (answer.empty) return send(noData(request->nodataStatus, context), head);
            Answer a = textAnswer(http::status::ok, std::move(answer.body));
            a.contentType = answer.contentType;
            send(std::move(a), head);
        });
}

// The query is parsed into a request of its own before anything is handed over, since the view
// ends with route().
void HttpSession::events(std::string_view query, bool head) {
    auto request = std::make_shared<EventsQuery>();
    if (std::string error = parseEventsQuery(query, *request); !error.empty())
        return send(textAnswer(http::status::bad_request, error + "\n"));
    // Serves both ways out: called at once when no events source is configured, or given to
    // offload() as the completion.
    auto answer = [this, head](std::string body) {
        Answer a = textAnswer(http::status::ok, std::move(body));
        a.contentType = "application/json";
        a.headers.emplace_back("Cache-Control", "no-store");
        send(std::move(a), head);
    };
    // Goes before the slot is taken, so a station without events answers with an empty document
    // even when it is busy.
    if (!server->config.eventsJson) return answer("{\"events\":[],\"ratios\":{}}");
    // The events file is read on the worker, like the archive.
    if (!takeSlot()) return send(busyAnswer());
    const HttpServer* s = server.get();
    offload([s, request] { return s->config.eventsJson(*request); }, std::move(answer));
}

}  // namespace orvex::station
