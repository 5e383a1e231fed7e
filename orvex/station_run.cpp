#include "station_run.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "station/seedlink_server.h"

namespace orvex {

namespace {

std::unique_ptr<station::Station> gStation;
std::unique_ptr<station::Trigger> gTrigger;
// Declared after the station so that it goes first: the server lives on the station's
// io_context.
std::shared_ptr<station::SeedLinkServer> gSeedLink;
LiveSink gSink;
// Outlives the atexit handler that stops the station, whose worker may still log.
std::mutex gLogMutex;

void stopProgramStation() {
    if (gSeedLink) stopSeedLinkServer(*gSeedLink);
    // The station before the trigger: the blocks still queued go through the trigger too.
    if (gStation) stopStation(*gStation);
    if (gTrigger) stopTrigger(*gTrigger);
}

void logStation(const std::string& line) {
    // From the station's worker thread: one whole line at a time.
    std::lock_guard lock(gLogMutex);
    std::cerr << "orvex: station: " << line << "\n";
}

// The SeedLink server on the station's server thread, reading the station's ring.
bool startSeedLinkService(station::Station& station, const ListenAddress& listen,
                          std::string& error) {
    station::SeedLinkOptions options;
    options.address = listen.address;
    options.port = static_cast<uint16_t>(listen.port);
    options.session.organization =
        "ORVEX station " + station.options.codes.network + "." + station.options.codes.station;
    gSeedLink = station::startSeedLinkServer(station::serverContext(station), station.ring,
                                             station.status, options, error);
    return gSeedLink != nullptr;
}

}  // namespace

bool isStationOption(const std::string& name, bool& takesValue) {
    if (name == "station") {
        takesValue = false;
        return true;
    }
    takesValue = true;
    return name == "stream" || name == "channels" || name == "archive" || name == "seedlink" ||
           name == "seedlink-buffer" || name == "trigger" || name == "trigger-band" ||
           name == "on-event";
}

void setStationOption(StationCommandLine& line, const std::string& name, const std::string& value) {
    if (name == "station") line.stationMode = true;
    if (name == "stream") line.stream = value;
    if (name == "channels") line.channels = value;
    if (name == "archive") line.archive = value;
    if (name == "seedlink") line.seedlink = value;
    if (name == "seedlink-buffer") line.seedlinkBuffer = value;
    if (name == "trigger") line.trigger = value;
    if (name == "trigger-band") line.triggerBand = value;
    if (name == "on-event") line.onEvent = value;
}

bool parseListenAddress(const std::string& text, ListenAddress& listen, std::string& error) {
    station::SeedLinkOptions options;
    if (!station::parseSeedLinkListen(text, options, error)) return false;
    listen.address = options.address;
    listen.port = options.port;
    return true;
}

std::string stationOptionsFrom(const StationCommandLine& line, StationSetup& setup) {
    station::StationOptions& options = setup.station;
    if (line.stream) {
        if (std::string refusal = parseStreamOption(*line.stream, options.codes); !refusal.empty())
            return refusal;
    }
    if (line.channels) {
        if (std::string refusal = parseChannelsOption(*line.channels, options.codes);
            !refusal.empty())
            return refusal;
    }
    if (line.archive) {
        if (line.archive->empty()) return "--archive needs a folder";
        options.archiveDir = *line.archive;
    }
    if (line.seedlink) {
        ListenAddress listen;
        std::string error;
        if (!parseListenAddress(*line.seedlink, listen, error)) return error;
        setup.seedlink = listen;
    }
    if (line.seedlinkBuffer) {
        char* end = nullptr;
        double hours = std::strtod(line.seedlinkBuffer->c_str(), &end);
        if (line.seedlinkBuffer->empty() || *end != '\0' || !std::isfinite(hours) || hours <= 0 ||
            hours > 24 * 366)
            return "--seedlink-buffer " + *line.seedlinkBuffer +
                   ": give the hours of data the ring keeps, above 0 (default 24)";
        options.bufferHours = hours;
    }
    options.log = logStation;

    station::TriggerOptions& trigger = setup.trigger;
    if ((line.triggerBand || line.onEvent) && !line.trigger)
        return std::string(line.triggerBand ? "--trigger-band" : "--on-event") + " needs --trigger";
    if (line.trigger) {
        if (std::string refusal = station::parseTriggerOption(*line.trigger, trigger);
            !refusal.empty())
            return refusal;
    }
    if (line.triggerBand) {
        if (std::string refusal = station::parseTriggerBand(*line.triggerBand, trigger);
            !refusal.empty())
            return refusal;
    }
    if (line.onEvent) trigger.onEvent = *line.onEvent;
    trigger.folder = options.archiveDir;
    return "";
}

station::Station* startProgramStation(const StationCommandLine& line, const StationSetup& setup,
                                      std::string& error) {
    if (!line.wanted()) return nullptr;
    gStation = station::startStation(setup.station, error);
    if (!gStation) return nullptr;
    std::atexit(stopProgramStation);
    if (setup.trigger.enabled) {
        // The trigger writes its own lines to standard error.
        gTrigger = station::startTrigger(setup.trigger, {}, error);
        if (!gTrigger) return nullptr;
        station::Trigger* trigger = gTrigger.get();
        addBlockListener(*gStation, [trigger](const station::TimedBlock& block) {
            feedTrigger(*trigger, block);
        });
    }
    if (setup.seedlink && !startSeedLinkService(*gStation, *setup.seedlink, error)) return nullptr;
    gSink = station::stationSink(*gStation);
    return gStation.get();
}

const LiveSink* programStationSink() {
    return gStation ? &gSink : nullptr;
}

}  // namespace orvex
