// The station's HTTP server: the FDSN web services (dataselect, station, availability) over
// the SDS archive and the ring, the status and events JSON, the page's files, and SeedLink over
// WebSocket at /seedlink (subprotocols SeedLink3.1 and SeedLink4.0) for the page's live view. It
// runs on the io_context it is given (the station's server thread, which must be the only one
// running it). Scanning the archive for a request happens on a worker thread of its own so that
// a large request does not hold the other clients up; the answer's bytes then go from the day
// files (and the page's files) to the socket with sendfile on the server thread (page-cache
// reads, in bounded pieces).
//
// Every client is hostile: connections, header and body sizes, the time to send a request,
// the idle time between requests, the time a write may wait on a client that reads nothing and
// the number of requests doing archive work are all bounded (HttpLimits). Page files are
// served only from below the web root (http_request.h); a body is read only with a length or
// chunked framing; a peer that resets a connection ends that connection alone, with no
// SIGPIPE whatever the program does with that signal.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/common/listen_address.h"
#include "station/common/station_status.h"
#include "station/fdsn/fdsn_request.h"
#include "station/fdsn/fdsn_station.h"
#include "station/http/http_request.h"
#include "station/ring/record_ring.h"
#include "station/seedlink/seedlink_session.h"

namespace orvex::station {

struct HttpLimits {
    size_t maxConnections = 256;  // then "503" and close at once
    // Connections from one address (0: no such limit), then "503" too. Loopback addresses are
    // exempt unless `limitLoopback`: a reverse proxy or the host's own tools speak from there.
    size_t maxConnectionsPerAddress = 64;
    bool limitLoopback = false;
    size_t maxConcurrentRequests = 8;    // requests reading the archive at one time, then 503
    uint32_t maxHeaderBytes = 8 * 1024;  // request line and headers (431 beyond)
    uint64_t maxBodyBytes = 64 * 1024;   // POST bodies (413 beyond)
    std::chrono::milliseconds requestTimeout{10'000};  // to send a whole request once started
    std::chrono::milliseconds idleTimeout{15'000};     // between requests on one connection
    std::chrono::milliseconds writeTimeout{20'000};    // for each chunk of an answer
    size_t chunkBytes = 1024 * 1024;  // dataselect answers are sent in pieces of this size
    uint64_t maxStaticFileBytes = 64ULL * 1024 * 1024;
    // SeedLink over WebSocket at /seedlink: clients at once (within maxConnections), the
    // output held per client, and how long a send may wait on a client that reads nothing.
    size_t maxWebSocketClients = 32;
    size_t webSocketQueueBytes = 256 * 1024;
    std::chrono::milliseconds webSocketStall{20'000};
    // From the upgrade to the end of the SeedLink handshake (as SeedLink over TCP allows).
    std::chrono::milliseconds webSocketHandshake{30'000};
    DataselectLimits fdsn;
};

struct HttpConfig {
    ListenAddress listen;
    HttpLimits limits;
    std::string archiveRoot;  // SDS archive; empty: the ring alone
    std::string webRoot;      // the page's files; empty: no page
    StationMetadata station;
    // /events.json's answer for a query, called on the server's archive worker; unset: no
    // events.
    std::function<std::string(const EventsQuery&)> eventsJson;
    SeedLinkConfig seedlink;  // HELLO's and INFO's texts and the session limits
};

struct HttpServer;

// Opens the listening socket and starts accepting on `io`. Null with `error` set when the
// address cannot be bound. `ring` and `status` must outlive the server.
std::shared_ptr<HttpServer> startHttpServer(boost::asio::io_context& io, HttpConfig config,
                                            RecordRing& ring, StationStatus& status,
                                            std::string& error);
// The bound port (useful with port 0).
unsigned short httpServerPort(const HttpServer& server);
// Stops accepting and closes every connection. Thread-safe; returns once the worker thread is
// joined (never call it from a handler of the server itself).
void stopHttpServer(HttpServer& server);

}  // namespace orvex::station
