// One SeedLink client's conversation, as a pure function of the bytes it sends: commands in,
// replies and packets out, with read access to the ring of recent records. The TCP server and
// the WebSocket endpoint both drive it; nothing here does I/O or reads a clock.
//
// Both protocol generations are spoken on one connection: a client starts in 3.1 and gets 4.0
// when its first command (after HELLO) is "SLPROTO 4.0".
//   3.1: commands answered "OK"/"ERROR"; packets "SL" + 6 hex digits of the sequence number +
//        the 512-byte record; INFO as XML inside miniSEED log records ("SLINFO *" while more
//        follow, "SLINFO  " on the last).
//   4.0: "ERROR CODE text" replies; packets "SE", format, subformat, payload length (uint32
//        LE), sequence (uint64 LE), station id length and id, payload; INFO as JSON (format J).
// Every buffer is bounded: a command line longer than the protocol's 255 bytes or more than
// `maxCommands` handshake commands end in ERROR and a closed connection; too many STATION or
// SELECT requests are refused. INFO is paced per session. A STATION that matches no station
// the ring knows is refused, and a transfer that could never deliver a record (every request
// refused, or no stream selected) ends at once: dial-up with "END", real time by closing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/ring/record_ring.h"

namespace orvex::station {

struct SeedLinkConnections;

// What the server tells about itself, fixed for its life, and the bounds of each session.
struct SeedLinkConfig {
    std::string software = "orvex/1.0";          // implementation named in HELLO
    std::string organization = "ORVEX station";  // HELLO's second line and INFO
    // The stations' description in CAT and INFO STATIONS/STREAMS (the site's name); empty: the
    // organization.
    std::string stationDescription;
    // The clients of every transport, for INFO CONNECTIONS; none: no client is listed.
    std::shared_ptr<SeedLinkConnections> connections;
    int64_t startedMicros = 0;  // when the server started (INFO ID)
    size_t maxStations = 16;    // STATION requests per session
    size_t maxSelectors = 32;   // SELECT patterns per session
    int maxCommands = 500;      // commands (INFO too) before the handshake ends
    // The work one seedLinkReceive call does: at most this many command lines, and it stops
    // after the command whose replies pass maxReplyBytes.
    int maxCommandsPerCall = 32;
    size_t maxReplyBytes = 16 * 1024;
    // INFO requests, in the handshake and during the transfer: a burst of `infoBurst`, then
    // one per `infoIntervalMicros`; one past the rate waits for its turn.
    int infoBurst = 10;
    int64_t infoIntervalMicros = 1'000'000;
};

// One piece of output: a reply's text lines, or a packet (or the dial-up "END"). A WebSocket
// carries each in its own message.
struct SeedLinkChunk {
    bool packet = false;
    std::string bytes;
};

struct SeedLinkSelector {
    bool exclude = false;
    std::string stream;  // 3.1: glob over "LLCCC" (location padded to 2); 4.0: over "LOC_B_S_SS"
    std::string format;  // 3.1: the record type letter glob; 4.0: glob over "2D" (prefix)
};

// A STATION command (or the implicit every-station request of 3.1's uni-station mode) with the
// SELECT and DATA/FETCH/TIME that followed it.
struct SeedLinkRequest {
    std::string pattern;  // glob over "NET_STA"
    std::vector<SeedLinkSelector> selectors;
    bool rejected = false;    // STATION failed: its SELECT and DATA are refused
    bool haveSeq = false;     // a sequence number was given
    bool fromOldest = false;  // 4.0 "DATA ALL", or a time given without a sequence
    uint64_t seq = 0;
    bool seq24 = false;       // 3.1: only the low 24 bits are known
    int64_t startMicros = 0;  // 0: open
    int64_t endMicros = 0;    // 0: open
    bool dialup = false;      // FETCH / ENDFETCH: only what is held now
};

// Per station followed: its request and where in its sequence it stands.
struct SeedLinkStationState {
    int request = -1;  // index into requests, -1 when no request takes this station
    RingCursor cursor;
    uint64_t dialupEnd = 0;  // dial-up: the station's next sequence when transfer began
    bool done = false;       // window or dial-up transfer complete
    // With a window end: each stream seen, and whether its data has passed the end.
    std::map<std::string, bool> passed;
};

enum class SeedLinkPhase { Handshake, Transfer, Ended };

struct SeedLinkSession {
    int protocol = 3;           // 3 (3.1) or 4 (4.0)
    bool versionFixed = false;  // a command other than HELLO was given
    bool batch = false;         // 3.1 BATCH: modifier commands get no reply
    bool multiStation = false;
    SeedLinkPhase phase = SeedLinkPhase::Handshake;
    bool close = false;           // the connection should close once the output has been sent
    std::string line;             // the command line received so far
    bool lineReady = false;       // `line` is a whole command waiting for its turn (an INFO)
    int64_t waitUntilMicros = 0;  // when `lineReady`: the time it may run
    int infoTokens = -1;          // INFO requests that may run now (-1: none asked yet)
    int64_t infoRefilledMicros = 0;
    int commands = 0;
    std::vector<SeedLinkRequest> requests;
    SeedLinkRequest uniStation;                            // 3.1 without STATION
    std::map<std::string, SeedLinkStationState> stations;  // NET_STA -> state
    bool stationsKnown = false;  // the stations held when the transfer began have been taken
    std::string userAgent;
    // The client speaks from this host (loopback, not through a proxy): INFO CONNECTIONS shows
    // it the clients' addresses, which no other client sees.
    bool peerTrusted = false;
    uint64_t packetsSent = 0, bytesSent = 0;  // data packets handed to the transport
};

// The SeedLink clients of a station's transports (TCP and WebSocket), for INFO CONNECTIONS.
// Only the server thread touches it: a transport adds each client when it connects and removes
// it before its session goes, and a session reads the others' while it answers INFO.
struct SeedLinkConnection {
    std::string transport;  // "TCP" or "WebSocket"
    std::string address;    // the peer's IP address
    uint16_t port = 0;
    int64_t connectedMicros = 0;
    const SeedLinkSession* session = nullptr;
    uint16_t serverPort = 0;  // the port it came to
};
struct SeedLinkConnections {
    uint64_t nextId = 1;
    std::map<uint64_t, SeedLinkConnection> clients;
};
// Returns the id that removes it again.
uint64_t addSeedLinkConnection(SeedLinkConnections& table, SeedLinkConnection connection);
void removeSeedLinkConnection(SeedLinkConnections& table, uint64_t id);

// Feeds bytes received from the client; appends replies (and, in 3.1 uni-station mode or on
// INFO, packets) to `out`. `nowMicros` stamps INFO records and paces INFO. Returns the bytes
// consumed; the caller keeps the rest and calls again (with them and anything newer) when:
//   - the call ran `config.maxCommandsPerCall` commands, or stopped after the command whose
//     replies brought its output past `config.maxReplyBytes`: once the output has been sent
//     (a client that sends commands faster than it reads replies is slowed down instead of
//     filling memory), or after other clients have had their turn;
//   - an INFO waits for its turn (`session.lineReady`): at `session.waitUntilMicros`, also
//     with no bytes left, as the waiting command is kept in the session.
size_t seedLinkReceive(SeedLinkSession& session, const SeedLinkConfig& config,
                       const RecordRing& ring, std::string_view bytes, int64_t nowMicros,
                       std::vector<SeedLinkChunk>& out);

// During data transfer, appends the packets of up to `maxRecords` records not yet sent (and the
// dial-up "END" once everything asked for has gone). Returns the number of ring records looked
// at: equal to `maxRecords` when more may be waiting.
size_t seedLinkPump(SeedLinkSession& session, const SeedLinkConfig& config, const RecordRing& ring,
                    size_t maxRecords, std::vector<SeedLinkChunk>& out);

// The 4.0 stream id of a miniSEED 2 record: "LOC_B_S_SS" from location and channel.
std::string seedLinkStreamId(const std::string& location, const std::string& channel);

}  // namespace orvex::station
