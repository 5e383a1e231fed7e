#include "station_run.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

#include "station/http_server.h"
#include "station/seedlink_server.h"

namespace orvex {

namespace {

std::unique_ptr<station::Station> gStation;
std::unique_ptr<station::Trigger> gTrigger;
// Declared after the station so that they go first: the servers live on the station's
// io_context.
std::shared_ptr<station::SeedLinkServer> gSeedLink;
std::shared_ptr<station::HttpServer> gHttp;
LiveSink gSink;
// Outlives the atexit handler that stops the station, whose worker may still log.
std::mutex gLogMutex;
// Lines of the station's threads (trigger events, hooks) for the event log, which belongs to
// the emulated PC's thread: that thread takes them at the next block it hands over.
std::deque<std::string> gEventLines;
constexpr size_t kMaxEventLines = 1000;  // beyond this the oldest waiting line is dropped

void queueEventLine(const std::string& line) {
    std::lock_guard lock(gLogMutex);
    if (gEventLines.size() >= kMaxEventLines) gEventLines.pop_front();
    gEventLines.push_back(line);
}

void writeQueuedEventLines(pc::Machine& m) {
    std::deque<std::string> lines;
    {
        std::lock_guard lock(gLogMutex);
        lines.swap(gEventLines);
    }
    for (const std::string& line : lines) pc::logEvent(m, line);
}

void stopProgramStation() {
    if (gHttp) stopHttpServer(*gHttp);
    if (gSeedLink) stopSeedLinkServer(*gSeedLink);
    // The station first: the blocks still queued go through the trigger too.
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

// The HTTP server's settings from the command line; the message that refuses them, or empty.
std::string httpConfigFrom(const StationCommandLine& line, station::HttpConfig& config) {
    if (std::string error = station::parseHttpEndpoint(*line.http, config.endpoint); !error.empty())
        return error;
    if (line.coordinates) {
        if (std::string error = station::parseCoordinates(*line.coordinates, config.station);
            !error.empty())
            return "--coordinates: " + error;
    }
    if (line.sensitivity) {
        if (std::string error = station::parseSensitivity(*line.sensitivity, config.station);
            !error.empty())
            return "--sensitivity: " + error;
    }
    if (line.site) {
        if (line.site->empty() || line.site->size() > 200)
            return "--site: give the site's name (at most 200 characters)";
        config.station.siteName = *line.site;
    }
    // The page bundled at build time unless --web names another folder.
    config.webRoot = line.web ? *line.web : ORVEX_WEB_DIR;
    return "";
}

// The HTTP server on the station's server thread: the FDSN services over the archive and the
// ring, the status, the page and SeedLink over WebSocket.
bool startHttpService(station::Station& station, const StationCommandLine& line,
                      std::string& error) {
    station::HttpConfig config;
    httpConfigFrom(line, config);
    const station::StreamCodes& codes = station.options.codes;
    config.archiveRoot = station.options.archiveDir;
    config.station.network = codes.network;
    config.station.station = codes.station;
    config.station.source = "ORVEX station " + codes.network + "." + codes.station;
    for (int channel = 1; channel <= 3; ++channel)
        config.streams.push_back(station::streamFor(codes, channel));
    config.seedlink.organization = config.station.source;
    // /events.json is the trigger's list of recent events when it runs.
    if (gTrigger)
        config.eventsJson = [recent = gTrigger->recent] { return station::eventsJson(*recent); };
    gHttp = station::startHttpServer(station::serverContext(station), std::move(config),
                                     station.ring, station.status, error);
    return gHttp != nullptr;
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
           name == "on-event" || name == "http" || name == "web" || name == "coordinates" ||
           name == "site" || name == "sensitivity";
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
    if (name == "http") line.http = value;
    if (name == "web") line.web = value;
    if (name == "coordinates") line.coordinates = value;
    if (name == "site") line.site = value;
    if (name == "sensitivity") line.sensitivity = value;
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
    if (line.http) {
        station::HttpConfig config;
        if (std::string refusal = httpConfigFrom(line, config); !refusal.empty()) return refusal;
    } else if (line.web || line.coordinates || line.site || line.sensitivity) {
        return "--web, --coordinates, --site and --sensitivity describe the station to --http: "
               "give --http [ADDR:]PORT too";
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
                                      pc::Machine& machine, std::string& error) {
    if (!line.wanted()) return nullptr;
    gStation = station::startStation(setup.station, error);
    if (!gStation) return nullptr;
    std::atexit(stopProgramStation);
    if (setup.trigger.enabled) {
        // The trigger writes its own lines to standard error.
        gTrigger = station::startTrigger(
            setup.trigger, [](const std::string& line) { queueEventLine("trigger: " + line); },
            error);
        if (!gTrigger) return nullptr;
        station::Trigger* trigger = gTrigger.get();
        addBlockListener(*gStation, [trigger](const station::TimedBlock& block) {
            feedTrigger(*trigger, block);
        });
    }
    if (setup.seedlink && !startSeedLinkService(*gStation, *setup.seedlink, error)) return nullptr;
    if (line.http && !startHttpService(*gStation, line, error)) return nullptr;
    gSink = station::stationSink(*gStation);
    // The trace's thread also writes what the station's threads left for the event log.
    gSink.block = [&machine, block = gSink.block](const LiveBlock& b) {
        block(b);
        writeQueuedEventLines(machine);
    };
    return gStation.get();
}

const LiveSink* programStationSink() {
    return gStation ? &gSink : nullptr;
}

}  // namespace orvex
