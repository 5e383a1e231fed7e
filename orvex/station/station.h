// The station: what the live trace's words become beside the screen. The live trace hands
// each update block to the sink (stationSink), which only copies it into the station's queue;
// the station's worker thread places it on the timeline, passes it to the block listeners
// (the trigger), packs it into miniSEED records, appends them to the SDS archive and then to
// the ring of recent records that the network servers read. The servers run on the station's
// one server thread, on the io_context that serverContext hands out.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/live_sink.h"
#include "station/record_ring.h"
#include "station/sds_archive.h"
#include "station/sequence_state.h"
#include "station/station_status.h"
#include "station/stream_codes.h"
#include "station/timed_block.h"
#include "station/timeline.h"

namespace orvex::station {

struct StationOptions {
    StreamCodes codes;
    std::string archiveDir;   // empty: no archive (and no lasting sequence numbers)
    double bufferHours = 24;  // data kept in the ring of recent records
    int64_t toleranceMicros = kDefaultToleranceMicros;  // of the timeline
    size_t queueLimit = 1024;  // blocks waiting for the worker before the oldest is dropped
    // Where the station's messages go (archive failures, dropped blocks); stderr when empty.
    // Called on the worker's thread.
    std::function<void(const std::string&)> log;
};

// A block as the sink copied it.
struct QueuedBlock {
    std::vector<int16_t> words;
    int channel = 1;
    int sampleRate = 0;
    int64_t arrivalMicros = 0;
    bool restart = false;
};

struct Station {
    StationOptions options;
    RecordRing ring;
    StationStatus status;

    // The queue between the sink (emulated PC's thread) and the worker.
    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<QueuedBlock> queue;
    std::condition_variable queueIdle;
    bool busy = false;  // the worker is handling a block it took off the queue
    bool stopping = false;
    bool dropped = false;  // a block was dropped: the next one starts a new segment
    uint64_t droppedBlocks = 0;

    std::mutex listenersMutex;
    std::vector<std::function<void(const TimedBlock&)>> blockListeners;

    // The worker's own state.
    std::map<int, Timeline> timelines;  // recorder channel -> its segment
    SdsArchive archive;
    SequenceState sequences;
    bool archiveFailing = false;
    std::thread worker;

    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread serverThread;
    bool stopped = false;

    Station() = default;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    ~Station();  // stops the station when stopStation was not called
};

// Creates the station: reloads the ring from the archive (the last bufferHours) with the
// saved sequence numbers, then starts the worker and the server thread. Null with `error`
// set when the archive folder cannot be used.
std::unique_ptr<Station> startStation(const StationOptions& options, std::string& error);

// Packs and archives every block still queued, saves the sequence numbers, stops the server
// thread (its sockets close when the station is destroyed) and joins both threads. Safe to
// call twice.
void stopStation(Station& station);

// The sink the live trace feeds: its callbacks copy into the queue (or the status) and return.
LiveSink stationSink(Station& station);

// The io_context of the station's server thread, for the network servers.
boost::asio::io_context& serverContext(Station& station);

// Adds a listener called on the worker thread with every placed block, before it is packed.
void addBlockListener(Station& station, std::function<void(const TimedBlock&)> listener);

// Waits until the worker has handled every block queued so far (for tests and shutdown).
void drainStation(Station& station);

// Path of the sequence file of an archive folder.
std::string sequenceFilePath(const std::string& archiveDir);

}  // namespace orvex::station
