// The station's SeedLink server: a TCP listener on the station's io_context that runs one
// SeedLinkSession per connection against the ring of recent records.
//
// Clients are not trusted. The server listens on 127.0.0.1 unless an address is given, keeps
// at most `maxClients` connections and `maxClientsPerAddress` from one address (one more is
// told "ERROR LIMIT too many connections" and closed), closes a connection that has not
// finished its handshake in `handshakeSeconds`, and holds at most about `queueBytes` of output
// per client. One client's commands are run a bounded batch at a time, the rest after the
// other clients' turn, so that none holds the server's thread. A client that reads slowly falls
// behind in the ring and skips ahead when its records leave it; one whose socket takes nothing
// for `stallSeconds` is dropped. The ring's writer only posts a wake-up to the io_context, so no
// client can delay it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "station/common/listen_address.h"
#include "station/common/station_status.h"
#include "station/ring/record_ring.h"
#include "station/seedlink/seedlink_session.h"

namespace boost::asio {
class io_context;
}

namespace orvex::station {

struct SeedLinkOptions {
    ListenAddress listen{"127.0.0.1", 18000};  // port 0: any free port (see seedLinkPort)
    int maxClients = 1000;
    // Connections from one address (0: no such limit). Loopback addresses are exempt unless
    // `limitLoopback`: a reverse proxy or the host's own tools speak from there.
    int maxClientsPerAddress = 20;
    bool limitLoopback = false;
    int handshakeSeconds = 30;
    int stallSeconds = 60;
    size_t queueBytes = 128 * 1024;
    int socketBufferBytes = 64 * 1024;   // the kernel's send buffer per client (0: its default)
    int receiveBufferBytes = 16 * 1024;  // and its receive buffer
    SeedLinkConfig session;              // HELLO's and INFO's texts and the per-session limits
};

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
// there or when nobody runs the io_context any more, otherwise at its next turn, waited for up
// to 2 s; a stop still waiting after that runs when that thread gets to it).
void stopSeedLinkServer(SeedLinkServer& server);

}  // namespace orvex::station
