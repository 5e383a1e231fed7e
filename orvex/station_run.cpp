/*
 * Turns the station's command line into a checked setup and runs from it a station with an
 * optional event trigger, SeedLink server and HTTP server. setStationOption stores the option
 * texts as given, stationOptionsFrom checks and converts them, and startProgramStation starts the
 * station first, since the trigger and both servers attach to it. Blocks then enter through the
 * sink, whose call also writes out the event lines that the station's threads queued under
 * logMutex. Whatever has been started is held by ProgramStation, so its destructor also cleans up
 * after a start that failed halfway.
 */
#include "station_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace orvex {

namespace {

constexpr size_t kMaxEventLines = 1000;  // beyond this the oldest waiting line is dropped

// Takes logMutex itself, so a caller must not hold it already. At the limit one line leaves for
// each that enters: the 1001st waiting line pushes out the first and 1000 remain.
void queueEventLine(ProgramStation& running, const std::string& line) {
    std::lock_guard lock(running.logMutex);
    if (running.eventLines.size() >= kMaxEventLines) running.eventLines.pop_front();
    running.eventLines.push_back(line);
}

void writeQueuedEventLines(ProgramStation& running, pc::Machine& m) {
    std::deque<std::string> lines;
    {
        // The swap empties the queue in one short step. The lines are written after the lock is
        // released, so that a thread with something to log does not wait for the event log.
        std::lock_guard lock(running.logMutex);
        lines.swap(running.eventLines);
    }
    for (const std::string& line : lines) pc::logEvent(m, line);
}

// The HTTP server's settings from the command line; the message that refuses them, or empty.
std::string httpConfigFrom(const StationCommandLine& line, const station::StationOptions& options,
                           station::HttpConfig& config) {
    // The caller must have seen that --http was given, since the option is dereferenced unchecked.
    // The address parser is told the option's name, while the refusals of the two parsers below
    // get theirs put in front here.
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
    // Without --site the name keeps the default of the configuration. It has to be settled before
    // the end of this function, where it also becomes the SeedLink station description.
    if (line.site) config.station.siteName = *line.site;
    config.webRoot = findWebRoot(line.web);
    // The codes and the archive folder are read from options already parsed, so --stream,
    // --channels and --archive must be handled before this is called.
    const station::StreamCodes& codes = options.codes;
    config.archiveRoot = options.archiveDir;
    config.station.network = codes.network;
    config.station.station = codes.station;
    config.station.source = "ORVEX station " + codes.network + "." + codes.station;
    config.seedlink.organization = config.station.source;
    config.seedlink.stationDescription = config.station.siteName;
    return "";
}

// A count option's value: digits only, at least `least`, at most 1,000,000.
bool countOption(const std::string& text, int least, int& value) {
    // Digits only also refuses signs, blanks and fractions. Seven characters are enough for
    // 1,000,000 and hold at most 9,999,999, so the conversion below cannot overflow an int.
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    // A refused number has already been written to `value`, so callers may use it only after true.
    return value >= least && value <= 1'000'000;
}

// Raises the soft limit of open files to the hard one where that is allowed; the limit then.
uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    // A limit that cannot be read counts as 0, which makes fitClientLimits reduce the connections
    // to its smallest share.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
        rlimit raised = limit;
        // An unlimited hard limit still stops at the kernel's nr_open; a million is below its
        // default.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 1'048'576 : limit.rlim_max;
        // When the kernel refuses the raise, `limit` still holds the old values and the program
        // goes on with those.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Unlimited becomes the largest number, so the comparison in fitClientLimits needs no special
    // case.
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

// Descriptors the program keeps for itself: the terminal and serial devices, the archive's
// day files and state, the event files, the servers' listeners, the io machinery.
constexpr uint64_t kOwnDescriptors = 64;

}  // namespace

// Weighs a SeedLink client as one descriptor and an HTTP connection as two, then scales both
// limits by room / wanted. With 1024 descriptors, 1000 SeedLink clients and 256 HTTP connections,
// wanted is 1000 + 512 = 1512 and room is 1024 - 64 = 960. That gives 634 clients and 162
// connections, which need 634 + 324 = 958 descriptors.
std::string fitClientLimits(uint64_t descriptors, StationSetup& setup) {
    const uint64_t seedlink =
        setup.seedlink ? static_cast<uint64_t>(setup.seedlink->maxClients) : 0;
    const uint64_t http = setup.http ? setup.http->limits.maxConnections : 0;
    // An HTTP connection may hold a file open while it sends it.
    const uint64_t wanted = seedlink + 2 * http;
    if (wanted == 0 || descriptors >= kOwnDescriptors + wanted) return "";
    // The floor of 3 is one SeedLink client plus one HTTP connection with its file. Testing before
    // subtracting also keeps the unsigned difference from wrapping when there are fewer than 64
    // descriptors.
    const uint64_t room = descriptors > kOwnDescriptors + 3 ? descriptors - kOwnDescriptors : 3;
    // Multiplying before dividing keeps the fraction that integer division would lose. A server
    // that was asked for keeps at least one connection, and one that was not stays at 0.
    const uint64_t lowSeedLink = seedlink ? std::max<uint64_t>(1, seedlink * room / wanted) : 0;
    const uint64_t lowHttp = http ? std::max<uint64_t>(1, http * room / wanted) : 0;
    std::string warning = "the limit of open files (" + std::to_string(descriptors) +
                          ", ulimit -n) is too small for the connections asked for:";
    if (setup.seedlink) {
        setup.seedlink->maxClients = static_cast<int>(lowSeedLink);
        warning += " SeedLink clients lowered from " + std::to_string(seedlink) + " to " +
                   std::to_string(lowSeedLink) + (setup.http ? "," : "");
    }
    if (setup.http) {
        setup.http->limits.maxConnections = lowHttp;
        // WebSocket clients are capped by the HTTP connections, so their own limit must not stay
        // above the lowered one.
        setup.http->limits.maxWebSocketClients =
            std::min(setup.http->limits.maxWebSocketClients, lowHttp);
        warning += " HTTP connections lowered from " + std::to_string(http) + " to " +
                   std::to_string(lowHttp);
    }
    return warning;
}

// `takesValue` is set to true for unknown names as well, so it means something only when the
// result is true. A new option has to be added both here and in setStationOption.
bool isStationOption(const std::string& name, bool& takesValue) {
    if (name == "station") {
        takesValue = false;
        return true;
    }
    takesValue = true;
    return name == "stream" || name == "channels" || name == "archive" || name == "seedlink" ||
           name == "seedlink-buffer" || name == "seedlink-per-address" ||
           name == "seedlink-clients" || name == "http-clients" || name == "http-per-address" ||
           name == "trigger" || name == "trigger-band" || name == "on-event" || name == "http" ||
           name == "web" || name == "coordinates" || name == "site" || name == "sensitivity" ||
           name == "time-correction";
}

// Only stores the text; nothing is checked until stationOptionsFrom. An option given twice keeps
// its last value, and an unknown name changes nothing.
void setStationOption(StationCommandLine& line, const std::string& name, const std::string& value) {
    if (name == "station") line.stationMode = true;
    if (name == "stream") line.stream = value;
    if (name == "channels") line.channels = value;
    if (name == "archive") line.archive = value;
    if (name == "seedlink") line.seedlink = value;
    if (name == "seedlink-buffer") line.seedlinkBuffer = value;
    if (name == "seedlink-per-address") line.seedlinkPerAddress = value;
    if (name == "seedlink-clients") line.seedlinkClients = value;
    if (name == "http-clients") line.httpClients = value;
    if (name == "http-per-address") line.httpPerAddress = value;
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

// A folder given with --web is returned unchecked, while the built-in places count only if they
// hold an index.html. The program's own place comes from the /proc/self/exe link, so neither the
// working directory nor the way it was called matters.
std::string findWebRoot(const std::optional<std::string>& web) {
    if (web) return *web;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    const fs::path bin = self.parent_path();
    // The error_code form returns false for a missing file instead of throwing. The ".." is then
    // removed from the text of the path, so /opt/x/bin/../web is returned as /opt/x/web.
    for (const fs::path& candidate : {bin / ORVEX_WEB_FROM_BIN, bin / ".." / "web"})
        if (fs::is_regular_file(candidate / "index.html", ec))
            return candidate.lexically_normal().string();
    return "";
}

// The order matters: the HTTP settings copy the codes and the archive folder, and the SeedLink
// options fill a block that --seedlink creates. A refusal returns at once and leaves `setup`
// partly filled, so it must not be used then.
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
        // The empty text needs its own test because strtod leaves `end` at the terminator there
        // too. strtod also accepts "nan" and "inf"; a NaN would pass the range comparison, so
        // isfinite has to catch it.
        if (line.timeCorrection->empty() || *end != '\0' || !std::isfinite(seconds) ||
            std::abs(seconds) > 10)
            return "--time-correction " + *line.timeCorrection +
                   ": give the recorder's known delay in seconds, -10 to 10 (times are moved "
                   "earlier by it)";
        // Rounds to whole steps of 0.0001 s, then converts to microseconds: 0.01234 s is 123.4
        // steps, becomes 123, and is stored as 12300.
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
        // The upper bound is 366 days, 8784 hours. The value goes into the station's options, as
        // the ring belongs to the station, so it is accepted without --seedlink.
        if (line.seedlinkBuffer->empty() || *end != '\0' || !std::isfinite(hours) || hours <= 0 ||
            hours > 24 * 366)
            return "--seedlink-buffer " + *line.seedlinkBuffer +
                   ": give the hours of data the ring keeps, above 0 (default 24)";
        options.bufferHours = hours;
    }
    int count = 0;
    if (line.seedlinkPerAddress) {
        if (!countOption(*line.seedlinkPerAddress, 0, count))
            return "--seedlink-per-address " + *line.seedlinkPerAddress +
                   ": give the SeedLink connections one address may hold, 0 for no limit "
                   "(default 20)";
        // Without --seedlink a valid value is checked and then dropped, unlike --seedlink-clients,
        // which is refused.
        if (setup.seedlink) setup.seedlink->maxClientsPerAddress = count;
    }
    if (line.seedlinkClients) {
        if (!countOption(*line.seedlinkClients, 1, count))
            return "--seedlink-clients " + *line.seedlinkClients +
                   ": give the SeedLink connections the server holds at once, at least 1 "
                   "(default 1000)";
        // This test must stay before the next line, which dereferences setup.seedlink; that is
        // filled only when --seedlink was given.
        if (!line.seedlink) return "--seedlink-clients needs --seedlink";
        setup.seedlink->maxClients = count;
    }
    if (line.site) {
        if (line.site->empty() || line.site->size() > 200)
            return "--site: give the site's name (at most 200 characters)";
        if (!line.http && !line.seedlink)
            return "--site names the station to --http and --seedlink: give one of them too";
        // Only SeedLink's copy is set here; httpConfigFrom takes the name for the HTTP side.
        if (setup.seedlink) setup.seedlink->session.stationDescription = *line.site;
    }
    if (line.http) {
        station::HttpConfig config;
        if (std::string refusal = httpConfigFrom(line, options, config); !refusal.empty())
            return refusal;
        if (line.httpClients) {
            if (!countOption(*line.httpClients, 1, count))
                return "--http-clients " + *line.httpClients +
                       ": give the HTTP connections the server holds at once, at least 1 "
                       "(default 256)";
            config.limits.maxConnections = static_cast<size_t>(count);
        }
        if (line.httpPerAddress) {
            if (!countOption(*line.httpPerAddress, 0, count))
                return "--http-per-address " + *line.httpPerAddress +
                       ": give the HTTP connections one address may hold, 0 for no limit "
                       "(default 64)";
            config.limits.maxConnectionsPerAddress = static_cast<size_t>(count);
        }
        // The configuration is built in a local and moved in only when every HTTP option has
        // passed.
        setup.http = std::move(config);
    } else if (line.httpClients || line.httpPerAddress) {
        return "--http-clients and --http-per-address need --http";
    } else if (line.web || line.coordinates || line.sensitivity) {
        return "--web, --coordinates and --sensitivity describe the station to --http: "
               "give --http [ADDR:]PORT too";
    }

    station::TriggerOptions& trigger = setup.trigger;
    // When both options are given without --trigger, the message names --trigger-band.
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

// On false the parts already started stay in `running`, and its destructor stops them. The
// callbacks below keep references to `running` and `machine`, so both must stay in place for as
// long as those callbacks can be called.
bool startProgramStation(ProgramStation& running, const StationSetup& asked, pc::Machine& machine,
                         std::string& error) {
    // The servers' limits as the open files allow them.
    StationSetup setup = asked;
    if (std::string warning = fitClientLimits(raiseDescriptorLimit(), setup); !warning.empty()) {
        std::lock_guard lock(running.logMutex);
        std::cerr << "orvex: station: " << warning << "\n";
    }
    station::StationOptions options = setup.station;
    options.log = [&running](const std::string& line) {
        // From the station's worker thread: one whole line at a time. What befalls the archive
        // and the sequence numbers goes to the event log too.
        std::lock_guard lock(running.logMutex);
        std::cerr << "orvex: station: " << line << "\n";
        // rfind with position 0 looks only at the start of the line, so it is a prefix test.
        if (line.rfind("archive: ", 0) == 0 || line.rfind("sequence ", 0) == 0) {
            // The queue is filled directly because logMutex is already held: queueEventLine would
            // lock the same non-recursive mutex again and could hang.
            if (running.eventLines.size() >= kMaxEventLines) running.eventLines.pop_front();
            running.eventLines.push_back("station: " + line);
        }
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
            [&running](const std::string& line) {
                queueEventLine(running, line.starts_with("trigger: ") ? line : "trigger: " + line);
            },
            error);
        if (!running.trigger) return false;
        // The listener holds a plain pointer and does not own the trigger. This works because the
        // destructor stops the station, which feeds the blocks, before the trigger.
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
        // Without a trigger the handler is left as the configuration had it. The lambda keeps its
        // own copies of the `recent` pointer and the path, so a request does not go through
        // `running`.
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

// The pointer leads into `running`, so it must not be used after that object is gone.
const LiveSink* programStationSink(const ProgramStation& running) {
    return running.station ? &running.sink : nullptr;
}

// Each part is tested because a start may have failed before reaching it, or the option for it was
// not given.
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
