// The station beside the program, as the command line asks for it: --station, --stream,
// --channels, --archive, --seedlink, --seedlink-buffer, --seedlink-clients,
// --seedlink-per-address, the event trigger's --trigger, --trigger-band and --on-event, and the
// HTTP server's --http, --http-clients, --http-per-address, --web, --coordinates, --site and
// --sensitivity. main parses them with the other options, then starts the
// station before the program; the ProgramStation it owns stops it (records flushed, sequence
// numbers saved, servers closed) however the program ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "station/common/listen_address.h"
#include "station/http/http_server.h"
#include "station/seedlink/seedlink_server.h"
#include "station/station.h"
#include "station/trigger/trigger.h"

namespace orvex {

struct StationCommandLine {
    bool stationMode = false;  // --station
    std::optional<std::string> stream, channels, archive, seedlink, seedlinkBuffer;
    std::optional<std::string> seedlinkPerAddress, seedlinkClients, httpClients, httpPerAddress;
    std::optional<std::string> trigger, triggerBand, onEvent;
    std::optional<std::string> http, web, coordinates, site, sensitivity;
    std::optional<std::string> timeCorrection;
    // A station is started when the program is a station or something is to be archived,
    // served or watched for events.
    bool wanted() const { return stationMode || archive || seedlink || trigger || http; }
};

// Whether `name` (without "--") is one of the station's options, and whether it takes a value.
bool isStationOption(const std::string& name, bool& takesValue);
void setStationOption(StationCommandLine& line, const std::string& name, const std::string& value);

// What the options ask the station for.
struct StationSetup {
    station::StationOptions station;
    station::TriggerOptions trigger;
    // SeedLink's listen address and per-address limit; its texts are the station's.
    std::optional<station::SeedLinkOptions> seedlink;
    std::optional<station::HttpConfig> http;  // all but the trigger's events list
};

// Checks every station option and fills `setup`; the message that refuses them, or empty.
std::string stationOptionsFrom(const StationCommandLine& line, StationSetup& setup);

// Fits the servers' connection limits in `setup` into a limit of `descriptors` open files
// (RLIMIT_NOFILE), keeping room for the program's own files and for each HTTP connection's
// file being sent: when they do not fit, both are lowered in proportion. Returns the warning
// that tells what was lowered, or empty.
std::string fitClientLimits(uint64_t descriptors, StationSetup& setup);

// The page's files for --http: --web when given, else the page installed beside the program
// (BIN/../share/orvex/web for BIN/orvex), else the one a build leaves beside it (BIN/../web);
// empty when there is none.
std::string findWebRoot(const std::optional<std::string>& web);

// The running station and what is attached to it, owned by main (a static there, so that it is
// also stopped when the program ends with std::exit from inside a screen). Its destructor stops
// them in this order: the HTTP and SeedLink servers (they read the ring, on the station's server
// thread, which still runs); the station (the blocks still queued go through the trigger, are
// archived and their sequence numbers saved; the server thread ends); the trigger (the events
// in progress end and are written, the alarm command gets its grace). The servers are released
// before the station whose io_context and ring they hold.
struct ProgramStation {
    // The station's log lines go to standard error one whole line at a time. Lines of the
    // station's threads (trigger events, hooks) for the event log, which belongs to the emulated
    // PC's thread, wait in `eventLines`: that thread takes them at the next block it hands over.
    // Both outlive everything below, whose threads may still log while they stop.
    std::mutex logMutex;
    std::deque<std::string> eventLines;

    std::unique_ptr<station::Station> station;
    std::unique_ptr<station::Trigger> trigger;
    std::shared_ptr<station::SeedLinkServer> seedlink;
    std::shared_ptr<station::HttpServer> http;
    LiveSink sink;

    ProgramStation() = default;
    ProgramStation(const ProgramStation&) = delete;
    ProgramStation& operator=(const ProgramStation&) = delete;
    ~ProgramStation();
};

// Starts the station, its trigger and its servers for the run (`setup` from
// stationOptionsFrom) in `running`. False with `error` set when something could not start.
// Lines the trigger writes go to the machine's event log too.
bool startProgramStation(ProgramStation& running, const StationSetup& setup, pc::Machine& machine,
                         std::string& error);

// The sink of the running station, or null.
const LiveSink* programStationSink(const ProgramStation& running);

}  // namespace orvex
