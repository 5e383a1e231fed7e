// The station's assembly: the queue the sink fills, the worker that times each block by the
// recorder's clock, the block listeners, the packer, the archive and the ring, and the server
// thread.
#include "station/station.h"

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "station/archive/ring_reload.h"
#include "station/archive/sds_reader.h"
#include "station/archive/sds_writer.h"
#include "station/common/utc_time.h"
#include "station/host_clock.h"
#include "station/mseed/record_packer.h"
#include "station/ring/sequence_state.h"

namespace orvex::station {

// A block as the sink copied it, with the bursts that began in it.
struct QueuedBlock {
    std::vector<int16_t> words;
    int channel = 1;
    int sampleRate = 0;
    bool restart = false;
    uint64_t firstWord = 0;
    bool wordLost = false;
    std::vector<ClockArrival> bursts;
};

// Words fed to the recorder's clock and not yet placed: [firstWord, firstWord + words.size()).
struct HeldWords {
    uint64_t firstWord = 0;
    std::vector<int16_t> words;
};

struct StationInternals {
    // The queue between the sink (emulated PC's thread) and the worker.
    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<QueuedBlock> queue;
    std::condition_variable queueIdle;
    bool busy = false;  // the worker is handling a block it took off the queue
    bool stopping = false;
    uint64_t droppedBlocks = 0;

    std::mutex listenersMutex;
    std::vector<std::function<void(const TimedBlock&)>> blockListeners;

    // The worker's own.
    RecorderClock clock;  // the live stream's times
    std::deque<HeldWords> held;
    int heldChannel = 1;           // the stream the held words belong to
    int64_t lastStepSeen = 0;      // the clock's last host step, once logged
    int64_t nextRateNoteMono = 0;  // monotonic microseconds of the next hourly rate line
    SdsArchive archive;
    SequenceState sequences;
    bool archiveFailing = false;
    uint64_t reserveEnd = 0;       // numbers below it are reserved in the sequence file
    bool sequenceFailing = false;  // the sequence file could not be written
    bool withholding = false;      // records are kept from clients (see storeRecords)
    std::thread worker;

    // The server thread's.
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread serverThread;
    bool stopped = false;
};

namespace {

// Called from the worker, from the server thread when a handler throws, and from whichever thread
// runs stopStation, so a log callback must cope with calls from different threads.
void logLine(const Station& station, const std::string& line) {
    if (station.options.log)
        station.options.log(line);
    else
        std::fprintf(stderr, "orvex: %s\n", line.c_str());
}

bool ownStream(const StreamCodes& codes, const StreamId& id) {
    if (id.network != codes.network || id.station != codes.station || id.location != codes.location)
        return false;
    for (const std::string& channel : codes.channels)
        if (id.channel == channel) return true;
    return false;
}

// Sequence numbers are reserved ahead: the state file holds the end of the reserve (the first
// number not yet handed out may be lower), so that a station stopped by a crash resumes past
// every number it gave. A clean stop writes the exact next number. A failure to write the file
// is logged once, and its end.
bool writeSequenceFile(Station& station, uint64_t next) {
    StationInternals& in = *station.internals;
    const std::string key =
        stationKey(station.options.codes.network, station.options.codes.station);
    SequenceState state = in.sequences;
    state[key] = next;
    std::string error;
    const bool saved =
        saveSequenceState(sequenceFilePath(station.options.archiveDir), state, error);
    if (saved) {
        in.sequences = std::move(state);
        if (in.sequenceFailing) logLine(station, "sequence file: writing again");
        in.sequenceFailing = false;
    } else {
        if (!in.sequenceFailing)
            logLine(station, "sequence file: " + error +
                                 "; new numbers only within the reserve or for records the "
                                 "archive holds");
        in.sequenceFailing = true;
    }
    std::lock_guard lock(station.status.mutex);
    station.status.archive.sequenceError = saved ? "" : error;
    return saved;
}

// Makes sure every number below `upTo` is reserved in the state file. The reserve is renewed
// once half of it is used, so that a file that cannot be written is tried again (at each block)
// while numbers are still left.
void reserveSequences(Station& station, uint64_t upTo) {
    StationInternals& in = *station.internals;
    if (station.options.archiveDir.empty() ||
        upTo + station.options.sequenceReserve / 2 <= in.reserveEnd)
        return;
    const uint64_t end = upTo + station.options.sequenceReserve;
    if (writeSequenceFile(station, end)) in.reserveEnd = end;
}

void saveSequences(Station& station) {
    if (station.options.archiveDir.empty()) return;
    const std::string key =
        stationKey(station.options.codes.network, station.options.codes.station);
    const uint64_t next = nextSequence(station.ring, key);
    // Nothing was given past `next`: the reserve is handed back.
    if (writeSequenceFile(station, next)) station.internals->reserveEnd = next;
}

// Writes a record to the archive, logs what the writer found, and updates the status. True
// when the record is in its day file, which `place` then tells.
bool archiveRecord(Station& station, const Record& record, RecordPlace& place) {
    StationInternals& in = *station.internals;
    std::string error;
    const bool written = writeRecord(in.archive, record, error, &place);
    std::vector<std::string> notices = std::move(in.archive.notices);
    in.archive.notices.clear();
    for (const std::string& notice : notices) logLine(station, "archive: " + notice);
    if (!written) {
        // Said once per run of failures; the ring still gets the records.
        if (!in.archiveFailing) logLine(station, "archive: " + error);
        in.archiveFailing = true;
    } else if (in.archiveFailing) {
        logLine(station, "archive: writing again");
        in.archiveFailing = false;
    }
    const int64_t now = hostMicrosNow();
    std::lock_guard lock(station.status.mutex);
    ArchiveStatus& a = station.status.archive;
    a.state = written ? "writing" : "failing";
    if (!in.archive.report.path.empty()) a.path = in.archive.report.path;
    a.recordsWritten = in.archive.report.recordsWritten;
    a.filesMovedAside = in.archive.report.filesMovedAside;
    a.lastMovedAside = in.archive.report.lastMovedAside;
    a.filesRecreated = in.archive.report.filesRecreated;
    if (!written || !notices.empty()) {
        a.lastError = written ? notices.back() : error;
        a.lastErrorMicros = now;
    }
    return written;
}

// The records of a block, numbered from the ring's next number on: each is archived, then
// given to clients through the ring when its number is sure never to be given again (it lies
// within the reserve, or the archive holds the record and gives it back at a restart). A record
// that is neither is kept from clients; its number goes to the next record that can have it.
void storeRecords(Station& station, const std::string& key, std::vector<Record>& records) {
    StationInternals& in = *station.internals;
    if (!records.empty()) reserveSequences(station, records.back().sequence + 1);
    bool skipped = false;
    for (Record& record : records) {
        RecordPlace place;
        const bool archived =
            station.options.archiveDir.empty() || archiveRecord(station, record, place);
        if (!archived && record.sequence >= in.reserveEnd) {
            if (!in.withholding)
                logLine(station,
                        "sequence numbers: the reserve is used up and neither the "
                        "sequence file nor the archive can be written: records are "
                        "kept from clients until one can");
            in.withholding = true;
            skipped = true;
            std::lock_guard lock(station.status.mutex);
            ++station.status.archive.recordsWithheld;
            continue;
        }
        if (in.withholding) logLine(station, "sequence numbers: records go to clients again");
        in.withholding = false;
        // After a record kept back the ring's counter is behind the numbers in the headers.
        if (skipped) setNextSequence(station.ring, key, record.sequence);
        int64_t end = record.endMicros;
        appendRecord(station.ring, std::move(record), place.fd >= 0 ? &place : nullptr);
        std::lock_guard lock(station.status.mutex);
        ++station.status.recordsWritten;
        station.status.lastSampleMicros = end;
    }
}

void timeLine(const Station& station, const std::string& line) {
    if (station.options.timeLog)
        station.options.timeLog(line);
    else
        logLine(station, "time: " + line);
}

std::string secondsText(double micros, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%+.*f s", decimals, micros / 1e6);
    return text;
}

HostClockState hostClockOf(const Station& station) {
    return station.options.hostClock ? station.options.hostClock() : readHostClock();
}

// A placed block: listeners, records, archive, ring.
void emitBlock(Station& station, const TimedBlock& block) {
    StationInternals& in = *station.internals;
    std::vector<std::function<void(const TimedBlock&)>> listeners;
    {
        std::lock_guard lock(in.listenersMutex);
        listeners = in.blockListeners;
    }
    for (auto& listener : listeners) listener(block);

    std::string key = stationKey(block.stream.network, block.stream.station);
    std::vector<Record> records;
    std::string error;
    if (!packBlock(block, nextSequence(station.ring, key), records, error)) {
        logLine(station, error);
        return;
    }
    storeRecords(station, key, records);
}

// The segments the clock started, for the event log.
void noteSegments(Station& station) {
    StationInternals& in = *station.internals;
    for (const SegmentStart& s : takeSegments(in.clock)) {
        std::string line = "segment " + streamText(streamFor(station.options.codes, s.channel)) +
                           " from " +
                           isoTime(s.startMicros - station.options.timeCorrectionMicros) + ": " +
                           segmentReasonText(s.reason);
        if (s.reason == SegmentReason::LostWords) {
            char lost[64];
            std::snprintf(lost, sizeof lost, " (gap %s, %.0f words)",
                          secondsText(static_cast<double>(s.gapMicros), 3).c_str(), s.lostWords);
            line += lost;
        }
        if (s.stepMicros != 0)
            line += ", host clock stepped " + secondsText(static_cast<double>(s.stepMicros), 3);
        timeLine(station, line);
    }
}

// Places what the clock can of the held words (all it can when forced) and hands each placed
// range on as a block.
void placeHeld(Station& station, bool force) {
    StationInternals& in = *station.internals;
    const HostClockState host = hostClockOf(station);
    const ClockState state = clockState(in.clock);
    while (!in.held.empty()) {
        HeldWords& front = in.held.front();
        const uint64_t end = front.firstWord + front.words.size();
        PlacedWords placed = placeWords(in.clock, front.firstWord, end, force);
        if (!placed.placed || placed.endWord <= front.firstWord) break;
        const size_t count = static_cast<size_t>(placed.endWord - front.firstWord);
        TimedBlock block;
        block.stream = streamFor(station.options.codes, in.heldChannel);
        block.startMicros = placed.startMicros - station.options.timeCorrectionMicros;
        block.sampleRate = placed.sampleRate;
        block.newSegment = placed.newSegment;
        block.questionable = placed.questionable || !host.synchronised;
        block.clockLocked = host.synchronised;
        block.timingQuality = timingQuality(host, true, !placed.questionable, state.residualMicros);
        block.correctionMicros = station.options.timeCorrectionMicros;
        block.samples.assign(front.words.begin(),
                             front.words.begin() + static_cast<std::ptrdiff_t>(count));
        if (count == front.words.size())
            in.held.pop_front();
        else {
            front.words.erase(front.words.begin(),
                              front.words.begin() + static_cast<std::ptrdiff_t>(count));
            front.firstWord = placed.endWord;
        }
        noteSegments(station);
        emitBlock(station, block);
    }
    noteSegments(station);
}

// Ends the held words of a stream: they are placed with force, and what even that cannot time
// (no burst was ever seen) is said and let go.
void endHeld(Station& station) {
    StationInternals& in = *station.internals;
    placeHeld(station, true);
    size_t words = 0;
    for (const HeldWords& h : in.held) words += h.words.size();
    if (words > 0)
        timeLine(station, std::to_string(words) + " words of " +
                              streamText(streamFor(station.options.codes, in.heldChannel)) +
                              " dropped: no burst arrival to time them");
    in.held.clear();
}

// The clock's state for /status.json, and the event log's notes on the host's steps and, once
// an hour, on the recorder's rate.
void noteClock(Station& station, const HostClockState& host) {
    StationInternals& in = *station.internals;
    const ClockState state = clockState(in.clock);
    if (state.lastStepMicros != in.lastStepSeen) {
        in.lastStepSeen = state.lastStepMicros;
        const bool large = std::llabs(state.lastStepMicros) >= 1'000'000;
        timeLine(station, "host clock stepped " +
                              secondsText(static_cast<double>(state.lastStepMicros), 6) +
                              (large ? ": a new segment" : ": slewed out"));
    }
    const int64_t mono = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    if (state.ready && state.settled && mono >= in.nextRateNoteMono) {
        in.nextRateNoteMono = mono + 3'600'000'000LL;
        char line[160];
        std::snprintf(line, sizeof line,
                      "recorder rate %.6f samples/s (%+.1f ppm against %.0f), fit residual %.3f ms",
                      state.measuredRate, state.ppm, in.clock.nominalRate,
                      static_cast<double>(state.residualMicros) / 1000);
        timeLine(station, line);
    }
    std::lock_guard lock(station.status.mutex);
    TimeStatus& t = station.status.time;
    t.known = host.known;
    t.synchronised = host.synchronised;
    t.source = host.synchronised ? "NTP" : "host";
    t.hostErrorMicros = host.estErrorMicros;
    t.fitted = state.ready;
    t.settled = state.settled;
    t.nominalRate = in.clock.nominalRate;
    t.measuredRate = state.measuredRate;
    t.ppm = state.ppm;
    t.residualMicros = state.residualMicros;
    t.correctionMicros = station.options.timeCorrectionMicros;
}

// The worker's handling of one block: fed to the recorder's clock, its words held until they
// can be placed.
void handleBlock(Station& station, QueuedBlock& queued) {
    if (queued.words.empty() || queued.sampleRate <= 0) return;
    StationInternals& in = *station.internals;
    RecorderClock& clock = in.clock;
    const bool fresh = !clock.streaming || queued.restart || queued.channel != clock.channel ||
                       static_cast<double>(queued.sampleRate) != clock.nominalRate ||
                       queued.firstWord < clock.fedEnd;
    if (fresh) endHeld(station);
    ClockBlock fed;
    fed.firstWord = queued.firstWord;
    fed.count = queued.words.size();
    fed.channel = queued.channel;
    fed.nominalRate = queued.sampleRate;
    fed.restart = queued.restart;
    fed.wordLost = queued.wordLost;
    fed.lostBefore = queued.firstWord;
    feedBlock(clock, fed, queued.bursts);
    in.heldChannel = queued.channel;
    in.held.push_back({queued.firstWord, std::move(queued.words)});
    placeHeld(station, false);
    noteClock(station, hostClockOf(station));
}

void runWorker(Station& station) {
    StationInternals& in = *station.internals;
    for (;;) {
        QueuedBlock block;
        {
            std::unique_lock lock(in.queueMutex);
            in.busy = false;
            in.queueIdle.notify_all();
            in.queueReady.wait(lock, [&] { return in.stopping || !in.queue.empty(); });
            if (in.queue.empty()) break;  // stopping, and everything handled
            block = std::move(in.queue.front());
            in.queue.pop_front();
            in.busy = true;
        }
        handleBlock(station, block);
    }
    // Stopping: what is still held is placed as well as it can be.
    endHeld(station);
}

void queueBlock(StationInternals& in, size_t queueLimit, const LiveBlock& live) {
    QueuedBlock block;
    if (live.words != nullptr) block.words.assign(live.words, live.words + live.count);
    block.channel = live.channel;
    block.sampleRate = live.sampleRate;
    block.restart = live.restart;
    block.firstWord = live.firstWord;
    block.wordLost = live.wordLost;
    if (live.bursts != nullptr)
        for (size_t i = 0; i < live.burstCount; ++i)
            block.bursts.push_back(
                {live.bursts[i].firstWord, live.bursts[i].utcMicros, live.bursts[i].monoMicros});
    {
        std::lock_guard lock(in.queueMutex);
        if (in.stopping) return;
        if (in.queue.size() >= queueLimit) {
            // The worker is stuck (a stalled disk): the oldest block goes, and the block after
            // the hole starts a new segment, its words lost before it. A restart dropped goes
            // to the block after it.
            const bool restart = in.queue.front().restart;
            in.queue.pop_front();
            ++in.droppedBlocks;
            QueuedBlock& next = in.queue.empty() ? block : in.queue.front();
            next.wordLost = true;
            next.restart = next.restart || restart;
        }
        in.queue.push_back(std::move(block));
    }
    in.queueReady.notify_one();
}

void updateStatus(Station& station, const LiveStatus& live) {
    using Trace = AcquisitionState::Trace;
    const Trace trace = live.state == LiveStatus::State::Acquiring  ? Trace::Running
                        : live.state == LiveStatus::State::Retrying ? Trace::BackingOff
                                                                    : Trace::Stopped;
    std::lock_guard lock(station.status.mutex);
    AcquisitionState& a = station.status.acquisition;
    noteTrace(a, trace, hostMicrosNow());
    if (live.updateSeconds > 0) a.updateSeconds = live.updateSeconds;
    if (live.sampleRate > 0) a.sampleRate = live.sampleRate;
    if (live.channel >= 1 && live.channel <= 3)
        a.stream = streamFor(station.options.codes, live.channel);
    station.status.lastError = live.lastError;
    station.status.retryMicros = live.retryMicros;
}

// A block handed over: blocks are coming, on the block's channel.
void noteLiveBlock(Station& station, const LiveBlock& live) {
    if (live.count == 0 || live.sampleRate <= 0) return;
    std::lock_guard lock(station.status.mutex);
    AcquisitionState& a = station.status.acquisition;
    noteBlock(a, live.arrivalMicros, static_cast<double>(live.count) / live.sampleRate);
    a.sampleRate = live.sampleRate;
    if (live.channel >= 1 && live.channel <= 3)
        a.stream = streamFor(station.options.codes, live.channel);
}

// The station's own streams in the archive (any channel it once recorded), for the status.
std::vector<StreamSpan> archivedStreams(const StationOptions& options) {
    std::vector<StreamSpan> out;
    for (const ChannelExtent& e : listChannelExtents(options.archiveDir, nullptr))
        if (e.id.network == options.codes.network && e.id.station == options.codes.station)
            out.push_back({e.id, e.sampleRate, e.startMicros, e.endMicros});
    return out;
}

}  // namespace

std::string sequenceFilePath(const std::string& archiveDir) {
    return (std::filesystem::path(archiveDir) / kSequenceFileName).string();
}

Station::Station() : internals(std::make_unique<StationInternals>()) {}

Station::~Station() {
    stopStation(*this);
}

std::unique_ptr<Station> startStation(const StationOptions& options, std::string& error) {
    auto station = std::make_unique<Station>();
    StationInternals& in = *station->internals;
    station->options = options;
    station->ring.keepMicros = static_cast<int64_t>(options.bufferHours * 3600.0 * 1e6);
    // The streams the station will ever write, known to readers before their first record.
    for (const std::string& channel : options.codes.channels)
        declareStream(station->ring, options.codes.network, options.codes.station,
                      options.codes.location, channel);
    if (!options.archiveDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.archiveDir, ec);
        if (!std::filesystem::is_directory(options.archiveDir, ec)) {
            error = "--archive " + options.archiveDir + ": not a folder that can be created";
            return nullptr;
        }
        in.archive.dir = options.archiveDir;
        in.sequences = loadSequenceState(sequenceFilePath(options.archiveDir));
        const StreamCodes codes = options.codes;
        const Station* self = station.get();
        station->ring.log = [self](const std::string& line) { logLine(*self, "ring: " + line); };
        reloadRing(
            station->ring, options.archiveDir,
            [codes](const StreamId& id) { return ownStream(codes, id); },
            hostMicrosNow() - station->ring.keepMicros, in.sequences);
        in.reserveEnd =
            nextSequence(station->ring, stationKey(options.codes.network, options.codes.station));
        std::vector<StreamSpan> archived = archivedStreams(options);
        std::lock_guard lock(station->status.mutex);
        station->status.archived = std::move(archived);
        station->status.archive.state = "writing";
        station->status.archive.path = options.archiveDir;
    }
    {
        std::lock_guard lock(station->status.mutex);
        station->status.acquisition.stoppedMicros = hostMicrosNow();
    }
    Station* s = station.get();
    in.worker = std::thread([s] { runWorker(*s); });
    in.work.emplace(boost::asio::make_work_guard(in.io));
    in.serverThread = std::thread([s] {
        // A server's handler that throws must not end the thread that every server shares.
        for (;;) {
            try {
                s->internals->io.run();
                return;
            } catch (const std::exception& e) {
                logLine(*s, std::string("server thread: ") + e.what());
            }
        }
    });
    return station;
}

void stopStation(Station& station) {
    StationInternals& in = *station.internals;
    if (in.stopped) return;
    in.stopped = true;
    {
        std::lock_guard lock(in.queueMutex);
        in.stopping = true;
    }
    in.queueReady.notify_all();
    if (in.worker.joinable()) in.worker.join();
    saveSequences(station);
    closeArchive(in.archive);
    in.work.reset();
    in.io.stop();
    if (in.serverThread.joinable()) in.serverThread.join();
    std::lock_guard lock(station.status.mutex);
    noteTrace(station.status.acquisition, AcquisitionState::Trace::Stopped, hostMicrosNow());
}

LiveSink stationSink(Station& station) {
    LiveSink sink;
    StationInternals* in = station.internals.get();
    const size_t limit = station.options.queueLimit;
    sink.block = [in, limit, &station](const LiveBlock& block) {
        noteLiveBlock(station, block);
        queueBlock(*in, limit, block);
    };
    sink.status = [&station](const LiveStatus& status) { updateStatus(station, status); };
    return sink;
}

boost::asio::io_context& serverContext(Station& station) {
    return station.internals->io;
}

void addBlockListener(Station& station, std::function<void(const TimedBlock&)> listener) {
    std::lock_guard lock(station.internals->listenersMutex);
    station.internals->blockListeners.push_back(std::move(listener));
}

void drainStation(Station& station) {
    StationInternals& in = *station.internals;
    std::unique_lock lock(in.queueMutex);
    in.queueIdle.wait(lock, [&] { return in.queue.empty() && !in.busy; });
}

size_t queuedBlocks(Station& station) {
    std::lock_guard lock(station.internals->queueMutex);
    return station.internals->queue.size();
}

uint64_t droppedBlocks(Station& station) {
    std::lock_guard lock(station.internals->queueMutex);
    return station.internals->droppedBlocks;
}

}  // namespace orvex::station
