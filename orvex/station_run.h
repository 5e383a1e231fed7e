// The station beside the program, as the command line asks for it: --station, --stream,
// --channels, --archive, --seedlink, --seedlink-buffer, the event trigger's --trigger,
// --trigger-band and --on-event, and the HTTP server's --http, --web, --coordinates, --site and
// --sensitivity. main parses them with the other
// options, then starts the station before the program; the station is stopped (records
// flushed, sequence numbers saved, servers closed) however the program ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "station/station.h"
#include "station/trigger.h"

namespace orvex {

struct StationCommandLine {
    bool stationMode = false;  // --station
    std::optional<std::string> stream, channels, archive, seedlink, seedlinkBuffer;
    std::optional<std::string> trigger, triggerBand, onEvent;
    std::optional<std::string> http, web, coordinates, site, sensitivity;
    // A station is started when the program is a station or something is to be archived,
    // served or watched for events.
    bool wanted() const { return stationMode || archive || seedlink || trigger || http; }
};

// Whether `name` (without "--") is one of the station's options, and whether it takes a value.
bool isStationOption(const std::string& name, bool& takesValue);
void setStationOption(StationCommandLine& line, const std::string& name, const std::string& value);

// "[ADDR:]PORT" of --seedlink: the address (127.0.0.1 unless given) and port 1..65535.
struct ListenAddress {
    std::string address = "127.0.0.1";
    int port = 18000;
};
bool parseListenAddress(const std::string& text, ListenAddress& listen, std::string& error);

// What the options ask the station for.
struct StationSetup {
    station::StationOptions station;
    station::TriggerOptions trigger;
    std::optional<ListenAddress> seedlink;
};

// Checks every station option and fills `setup`; the message that refuses them, or empty.
std::string stationOptionsFrom(const StationCommandLine& line, StationSetup& setup);

// Starts the station, its trigger and its servers for the run (`setup` from
// stationOptionsFrom) and arranges for them to stop at exit. Returns the running station
// (null when none is wanted, or with `error` set when it could not start).
// Lines the trigger writes go to the machine's event log too.
station::Station* startProgramStation(const StationCommandLine& line, const StationSetup& setup,
                                      pc::Machine& machine, std::string& error);

// The sink of the running station, or null.
const LiveSink* programStationSink();

}  // namespace orvex
