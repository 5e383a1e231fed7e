#include "station_run.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace orvex {

namespace {

constexpr size_t kMaxEventLines = 1000;  // beyond this the oldest waiting line is dropped

void queueEventLine(ProgramStation& running, const std::string& line) {
    std::lock_guard lock(running.logMutex);
    if (running.eventLines.size() >= kMaxEventLines) running.eventLines.pop_front();
    running.eventLines.push_back(line);
}

void writeQueuedEventLines(ProgramStation& running, pc::Machine& m) {
    std::deque<std::string> lines;
    {
        std::lock_guard lock(running.logMutex);
        lines.swap(running.eventLines);
    }
    for (const std::string& line : lines) pc::logEvent(m, line);
}

// The HTTP server's settings from the command line; the message that refuses them, or empty.
std::string httpConfigFrom(const StationCommandLine& line, const station::StationOptions& options,
                           station::HttpConfig& config) {
    if (std::string error = station::parseListenAddress("--http", *line.http, config.listen);
        !error.empty())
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
    if (line.site) config.station.siteName = *line.site;
    config.webRoot = findWebRoot(line.web);
    const station::StreamCodes& codes = options.codes;
    config.archiveRoot = options.archiveDir;
    config.station.network = codes.network;
    config.station.station = codes.station;
    config.station.source = "ORVEX station " + codes.network + "." + codes.station;
    config.seedlink.organization = config.station.source;
    config.seedlink.stationDescription = config.station.siteName;
    return "";
}

}  // namespace

bool isStationOption(const std::string& name, bool& takesValue) {
    if (name == "station") {
        takesValue = false;
        return true;
    }
    takesValue = true;
    return name == "stream" || name == "channels" || name == "archive" || name == "seedlink" ||
           name == "seedlink-buffer" || name == "seedlink-per-address" || name == "trigger" ||
           name == "trigger-band" || name == "on-event" || name == "http" || name == "web" ||
           name == "coordinates" || name == "site" || name == "sensitivity" ||
           name == "time-correction";
}

void setStationOption(StationCommandLine& line, const std::string& name, const std::string& value) {
    if (name == "station") line.stationMode = true;
    if (name == "stream") line.stream = value;
    if (name == "channels") line.channels = value;
    if (name == "archive") line.archive = value;
    if (name == "seedlink") line.seedlink = value;
    if (name == "seedlink-buffer") line.seedlinkBuffer = value;
    if (name == "seedlink-per-address") line.seedlinkPerAddress = value;
    if (name == "trigger") line.trigger = value;
    if (name == "trigger-band") line.triggerBand = value;
    if (name == "on-event") line.onEvent = value;
    if (name == "http") line.http = value;
    if (name == "web") line.web = value;
    if (name == "coordinates") line.coordinates = value;
    if (name == "site") line.site = value;
    if (name == "sensitivity") line.sensitivity = value;
    if (name == "time-correction") line.timeCorrection = value;
}

std::string findWebRoot(const std::optional<std::string>& web) {
    if (web) return *web;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    const fs::path bin = self.parent_path();
    for (const fs::path& candidate : {bin / ORVEX_WEB_FROM_BIN, bin / ".." / "web"})
        if (fs::is_regular_file(candidate / "index.html", ec))
            return candidate.lexically_normal().string();
    return "";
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
    if (line.timeCorrection) {
        // The header's field holds 0.0001 s: the delay is taken to that.
        char* end = nullptr;
        const double seconds = std::strtod(line.timeCorrection->c_str(), &end);
        if (line.timeCorrection->empty() || *end != '\0' || !std::isfinite(seconds) ||
            std::abs(seconds) > 10)
            return "--time-correction " + *line.timeCorrection +
                   ": give the recorder's known delay in seconds, -10 to 10 (times are moved "
                   "earlier by it)";
        options.timeCorrectionMicros = std::llround(seconds * 1e4) * 100;
    }
    if (line.seedlink) {
        station::SeedLinkOptions seedlink;
        if (std::string refusal =
                station::parseListenAddress("--seedlink", *line.seedlink, seedlink.listen);
            !refusal.empty())
            return refusal;
        setup.seedlink = seedlink;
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
    if (line.seedlinkPerAddress) {
        const std::string& text = *line.seedlinkPerAddress;
        if (text.empty() || text.size() > 6 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return "--seedlink-per-address " + text +
                   ": give the SeedLink connections one address may hold, 0 for no limit "
                   "(default 20)";
        if (setup.seedlink) setup.seedlink->maxClientsPerAddress = std::stoi(text);
    }
    if (line.site) {
        if (line.site->empty() || line.site->size() > 200)
            return "--site: give the site's name (at most 200 characters)";
        if (!line.http && !line.seedlink)
            return "--site names the station to --http and --seedlink: give one of them too";
        if (setup.seedlink) setup.seedlink->session.stationDescription = *line.site;
    }
    if (line.http) {
        station::HttpConfig config;
        if (std::string refusal = httpConfigFrom(line, options, config); !refusal.empty())
            return refusal;
        setup.http = std::move(config);
    } else if (line.web || line.coordinates || line.sensitivity) {
        return "--web, --coordinates and --sensitivity describe the station to --http: "
               "give --http [ADDR:]PORT too";
    }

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

bool startProgramStation(ProgramStation& running, const StationSetup& setup, pc::Machine& machine,
                         std::string& error) {
    station::StationOptions options = setup.station;
    options.log = [&running](const std::string& line) {
        // From the station's worker thread: one whole line at a time.
        std::lock_guard lock(running.logMutex);
        std::cerr << "orvex: station: " << line << "\n";
    };
    // Notes on the station's time (segments, host clock steps, the recorder's rate) go to the
    // event log, from the worker's thread.
    options.timeLog = [&running](const std::string& line) {
        queueEventLine(running, "time: " + line);
    };
    running.station = station::startStation(options, error);
    if (!running.station) return false;
    station::Station& st = *running.station;
    if (setup.trigger.enabled) {
        // The trigger writes its own lines to standard error.
        running.trigger = station::startTrigger(
            setup.trigger,
            [&running](const std::string& line) { queueEventLine(running, "trigger: " + line); },
            error);
        if (!running.trigger) return false;
        station::Trigger* trigger = running.trigger.get();
        addBlockListener(
            st, [trigger](const station::TimedBlock& block) { feedTrigger(*trigger, block); });
    }
    // SeedLink's clients over TCP and over WebSocket, in one table for INFO CONNECTIONS (both
    // servers run on the station's server thread, the table's only user).
    auto connections = std::make_shared<station::SeedLinkConnections>();
    if (setup.seedlink) {
        // The SeedLink server on the station's server thread, reading the station's ring.
        station::SeedLinkOptions seedlink = *setup.seedlink;
        seedlink.session.connections = connections;
        seedlink.session.organization =
            "ORVEX station " + st.options.codes.network + "." + st.options.codes.station;
        running.seedlink = station::startSeedLinkServer(station::serverContext(st), st.ring,
                                                        st.status, seedlink, error);
        if (!running.seedlink) return false;
    }
    if (setup.http) {
        // The HTTP server on the station's server thread: the FDSN services over the archive
        // and the ring, the status, the page and SeedLink over WebSocket; /events.json is the
        // trigger's events when it runs: read back from events.csv, so that they outlast a
        // restart, with those it keeps in memory.
        station::HttpConfig config = *setup.http;
        config.seedlink.connections = connections;
        if (running.trigger)
            config.eventsJson = [recent = running.trigger->recent,
                                 path = running.trigger->csv.path](const station::EventsQuery& q) {
                return station::eventsWindowJson(path, *recent, q.fromMicros, q.toMicros, q.limit);
            };
        running.http = station::startHttpServer(station::serverContext(st), std::move(config),
                                                st.ring, st.status, error);
        if (!running.http) return false;
    }
    running.sink = station::stationSink(st);
    // The trace's thread also writes what the station's threads left for the event log.
    running.sink.block = [&running, &machine, block = running.sink.block](const LiveBlock& b) {
        block(b);
        writeQueuedEventLines(running, machine);
    };
    return true;
}

const LiveSink* programStationSink(const ProgramStation& running) {
    return running.station ? &running.sink : nullptr;
}

ProgramStation::~ProgramStation() {
    if (http) stopHttpServer(*http);
    if (seedlink) stopSeedLinkServer(*seedlink);
    // The station first: the blocks still queued go through the trigger too.
    if (station) stopStation(*station);
    if (trigger) stopTrigger(*trigger);
    http.reset();
    seedlink.reset();
}

}  // namespace orvex
