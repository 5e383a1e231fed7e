// The station's SeedLink server: a TCP listener on the station's io_context that runs one
// SeedLinkSession per connection against the ring of recent records.
//
// Clients are not trusted. The server listens on 127.0.0.1 unless an address is given, keeps
// at most `maxClients` connections (one more is told "ERROR LIMIT too many connections" and
// closed), closes a connection that has not finished its handshake in `handshakeSeconds`, and
// holds at most about `queueBytes` of output per client. A client that reads slowly falls
// behind in the ring and skips ahead when its records leave it; one whose socket takes nothing
// for `stallSeconds` is dropped. The ring's writer only posts a wake-up to the io_context, so no
// client can delay it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "station/record_ring.h"
#include "station/seedlink_session.h"
#include "station/station_status.h"

namespace boost::asio {
class io_context;
}

namespace orvex::station {

struct SeedLinkOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 18000;  // 0: any free port (see seedLinkPort)
    int maxClients = 100;
    int handshakeSeconds = 30;
    int stallSeconds = 60;
    size_t queueBytes = 128 * 1024;
    int socketBufferBytes = 64 * 1024;  // the kernel's send buffer per client (0: its default)
    SeedLinkConfig session;             // HELLO's and INFO's texts and the per-session limits
};

// Reads "[ADDR:]PORT" (as --seedlink takes it): a numeric IPv4 or bracketed IPv6 address, or
// the port alone for 127.0.0.1; the port 1 to 65535. False with a message when it is not one.
bool parseSeedLinkListen(const std::string& text, SeedLinkOptions& options, std::string& error);

struct SeedLinkServer;

// Binds and listens (synchronously, so a port in use is reported here), then serves on `io`.
// Returns null with `error` set when it cannot listen. `ring` and `status` must outlive it.
std::shared_ptr<SeedLinkServer> startSeedLinkServer(boost::asio::io_context& io, RecordRing& ring,
                                                    StationStatus& status,
                                                    const SeedLinkOptions& options,
                                                    std::string& error);

// The port listened on.
uint16_t seedLinkPort(const SeedLinkServer& server);

// Stops listening and closes every connection. Safe from any thread: the ring stops waking the
// server at once; the sockets are closed on the io_context's thread (right away when called
// there, otherwise at its next turn).
void stopSeedLinkServer(SeedLinkServer& server);

}  // namespace orvex::station
