/*
 * Runs the station on two threads of its own. The live trace's callbacks put copied blocks into a
 * bounded queue; the worker takes them off one by one, places them in time, calls the listeners,
 * packs records, and stores them in the archive and the ring. Queue, listeners and status each
 * have their own mutex, while timelines, archive and sequence numbers have none, because only the
 * worker touches them between startStation and the join in stopStation. The second thread runs the
 * io_context for the network servers.
 */
#include "station/station.h"

#include <cstdio>
#include <filesystem>

#include "station/record_packer.h"

namespace orvex::station {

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

// Takes the next number from the ring, which has moved past the records just appended. Entries of
// other stations loaded from the file are kept and written back. It uses the worker's state
// without a lock, so call it on the worker or after the worker has been joined.
void saveSequences(Station& station) {
    if (station.options.archiveDir.empty()) return;
    std::string key = stationKey(station.options.codes.network, station.options.codes.station);
    station.sequences[key] = nextSequence(station.ring, key);
    std::string error;
    if (!saveSequenceState(sequenceFilePath(station.options.archiveDir), station.sequences, error))
        logLine(station, error);
}

// The worker's handling of one block: timeline, listeners, records, archive, ring.
void handleBlock(Station& station, const QueuedBlock& queued) {
    // Such a block is discarded before it can touch a timeline or reach a listener.
    if (queued.words.empty() || queued.sampleRate <= 0) return;
    TimedBlock block;
    block.stream = streamFor(station.options.codes, queued.channel);
    block.sampleRate = queued.sampleRate;
    block.samples.assign(queued.words.begin(), queued.words.end());
    // Only one channel is live at a time: a block of another channel than the last ends the
    // segments of the others.
    for (auto& [channel, timeline] : station.timelines)
        if (channel != queued.channel) timeline.running = false;
    Placement placed =
        placeBlock(station.timelines[queued.channel], queued.arrivalMicros, queued.words.size(),
                   block.sampleRate, queued.restart, station.options.toleranceMicros);
    block.startMicros = placed.startMicros;
    block.newSegment = placed.newSegment;

    std::vector<std::function<void(const TimedBlock&)>> listeners;
    {
        std::lock_guard lock(station.listenersMutex);
        // The list is copied so that listeners run without the mutex: one that calls
        // addBlockListener does not deadlock, and the addition takes effect with the next block.
        listeners = station.blockListeners;
    }
    for (auto& listener : listeners) listener(block);

    std::string key = stationKey(block.stream.network, block.stream.station);
    std::vector<Record> records;
    std::string error;
    // Numbering starts at the ring's next sequence. When packing fails the listeners have already
    // had the block, but none of it reaches the archive or the ring.
    if (!packBlock(block, nextSequence(station.ring, key), records, error)) {
        logLine(station, error);
        return;
    }
    for (Record& record : records) {
        if (!station.options.archiveDir.empty()) {
            if (!writeRecord(station.archive, record, error)) {
                // Said once per run of failures; the ring still gets the records.
                if (!station.archiveFailing) logLine(station, "archive: " + error);
                station.archiveFailing = true;
            } else if (station.archiveFailing) {
                logLine(station, "archive: writing again");
                station.archiveFailing = false;
            }
        }
        // Read before the record is moved into the ring, since its contents must not be relied on
        // afterwards.
        int64_t end = record.endMicros;
        appendRecord(station.ring, std::move(record));
        std::lock_guard lock(station.status.mutex);
        ++station.status.recordsWritten;
        station.status.lastSampleMicros = end;
    }
    // Saved once per block after its records are stored. A crash in between leaves the file
    // slightly behind, which reloadRing makes up for from the records.
    if (!records.empty()) saveSequences(station);
}

void runWorker(Station& station) {
    for (;;) {
        QueuedBlock block;
        {
            std::unique_lock lock(station.queueMutex);
            // Cleared under the same lock that guards the queue, so drainStation cannot see an
            // empty queue while a block is still being handled.
            station.busy = false;
            station.queueIdle.notify_all();
            station.queueReady.wait(lock,
                                    [&] { return station.stopping || !station.queue.empty(); });
            // The wait also ends on stopping, but the worker leaves only when the queue is empty,
            // so blocks queued before the stop are still processed.
            if (station.queue.empty()) return;  // stopping, and everything handled
            block = std::move(station.queue.front());
            station.queue.pop_front();
            station.busy = true;
        }
        // Runs with the queue unlocked, so a slow disk does not hold up the thread that delivers
        // blocks.
        handleBlock(station, block);
    }
}

void queueBlock(Station& station, const LiveBlock& live) {
    QueuedBlock block;
    // The worker reads the samples later on another thread, so they are copied here, before the
    // lock is taken, to keep the locked part short. A null pointer leaves the words empty, and
    // handleBlock discards the block.
    if (live.words != nullptr) block.words.assign(live.words, live.words + live.count);
    block.channel = live.channel;
    block.sampleRate = live.sampleRate;
    block.arrivalMicros = live.arrivalMicros;
    block.restart = live.restart;
    {
        std::lock_guard lock(station.queueMutex);
        // Once stopping is set the worker may already have left, so later blocks are discarded.
        if (station.stopping) return;
        if (station.dropped) {
            block.restart = true;
            station.dropped = false;
        }
        // With a limit of 1024 and 1024 blocks waiting, a new arrival removes the first and marks
        // the second as a restart. With a limit of 1 the queue becomes empty, so the new block
        // itself carries the mark.
        if (station.queue.size() >= station.options.queueLimit) {
            // The worker is stuck (a stalled disk): the oldest block goes, and the block after
            // the hole starts a new segment.
            station.queue.pop_front();
            ++station.droppedBlocks;
            if (!station.queue.empty())
                station.queue.front().restart = true;
            else
                block.restart = true;
        }
        station.queue.push_back(std::move(block));
    }
    station.queueReady.notify_one();
}

void updateStatus(Station& station, const LiveStatus& live) {
    std::lock_guard lock(station.status.mutex);
    switch (live.state) {
        case LiveStatus::State::Acquiring:
            station.status.state = "acquiring";
            break;
        case LiveStatus::State::Retrying:
            station.status.state = "retrying";
            break;
        case LiveStatus::State::Stopped:
            station.status.state = "stopped";
            break;
    }
    station.status.lastError = live.lastError;
    station.status.retryMicros = live.retryMicros;
}

}  // namespace

std::string sequenceFilePath(const std::string& archiveDir) {
    return (std::filesystem::path(archiveDir) / kSequenceFileName).string();
}

std::unique_ptr<Station> startStation(const StationOptions& options, std::string& error) {
    auto station = std::make_unique<Station>();
    station->options = options;
    // Hours to microseconds: 24 hours become 86,400,000,000.
    station->ring.keepMicros = static_cast<int64_t>(options.bufferHours * 3600.0 * 1e6);
    if (!options.archiveDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.archiveDir, ec);
        // Creation may report no error or none of interest for a folder that already exists, so
        // this check alone decides.
        if (!std::filesystem::is_directory(options.archiveDir, ec)) {
            error = "--archive " + options.archiveDir + ": not a folder that can be created";
            return nullptr;
        }
        station->archive.dir = options.archiveDir;
        station->sequences = loadSequenceState(sequenceFilePath(options.archiveDir));
        const StreamCodes codes = options.codes;
        // Done before the worker and server threads start, so the ring and the sequence numbers
        // are filled without competing readers or writers.
        reloadRing(
            station->ring, options.archiveDir,
            [codes](const StreamId& id) { return ownStream(codes, id); },
            hostMicrosNow() - station->ring.keepMicros, station->sequences);
    }
    Station* s = station.get();
    // The raw pointer stays valid because the Station lives on the heap at a fixed address and its
    // destructor joins both threads.
    s->worker = std::thread([s] { runWorker(*s); });
    // Without the work guard, run() would return at once while no server has registered anything,
    // and the thread would end.
    s->work.emplace(boost::asio::make_work_guard(s->io));
    s->serverThread = std::thread([s] {
        // A server's handler that throws must not end the thread that every server shares.
        for (;;) {
            try {
                s->io.run();
                // A normal return means the context was stopped; after an exception the loop
                // enters run() again.
                return;
            } catch (const std::exception& e) {
                logLine(*s, std::string("server thread: ") + e.what());
            }
        }
    });
    return station;
}

Station::~Station() {
    stopStation(*this);
}

// The order matters: the worker first empties its queue, then the final numbers are saved and the
// archive closed, and the server thread ends last. The joinable checks cover a Station destroyed
// before its threads were started.
void stopStation(Station& station) {
    if (station.stopped) return;
    station.stopped = true;
    {
        // Set under the mutex so that the worker cannot check the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(station.queueMutex);
        station.stopping = true;
    }
    station.queueReady.notify_all();
    if (station.worker.joinable()) station.worker.join();
    saveSequences(station);
    closeArchive(station.archive);
    station.work.reset();
    // Makes run() return even if handlers are still pending; releasing the guard alone would wait
    // for them.
    station.io.stop();
    if (station.serverThread.joinable()) station.serverThread.join();
}

// Both callbacks hold a reference to the station, so the station must outlive the sink.
LiveSink stationSink(Station& station) {
    LiveSink sink;
    sink.block = [&station](const LiveBlock& block) { queueBlock(station, block); };
    sink.status = [&station](const LiveStatus& status) { updateStatus(station, status); };
    return sink;
}

boost::asio::io_context& serverContext(Station& station) {
    return station.io;
}

void addBlockListener(Station& station, std::function<void(const TimedBlock&)> listener) {
    std::lock_guard lock(station.listenersMutex);
    station.blockListeners.push_back(std::move(listener));
}

// Blocks that arrive during the wait prolong it. Calling this from a block listener would hang,
// because busy stays true until that listener returns.
void drainStation(Station& station) {
    std::unique_lock lock(station.queueMutex);
    station.queueIdle.wait(lock, [&] { return station.queue.empty() && !station.busy; });
}

}  // namespace orvex::station
