// The station: what the live trace's words become beside the screen. The live trace hands
// each update block to the sink (stationSink), which only copies it into the station's queue;
// the station's worker thread times it by the recorder's clock (recorder_clock.h), passes it to the
// block listeners (the trigger), packs it into miniSEED records, appends them to the SDS archive
// and then to the ring of recent records that the network servers read. The servers run on the
// station's one server thread, on the io_context that serverContext hands out.
//
// Its threads, and what each may touch:
//
//   emulated PC     the program's thread (main, the live trace): calls the sink, which copies
//                   a block into the queue or the live state into `status`, and returns.
//   station worker  takes blocks off the queue (station.cpp); the recorder's clock, the words
//                   it holds until they can be timed, the archive's
//                   writer (archive/sds_writer) and the sequence file are its alone. Calls the
//                   block listeners (the trigger, trigger/: its windows, events file and recent
//                   events) and appends to `ring`, whose listeners only post to the server.
//   server I/O      runs serverContext: every SeedLink and HTTP connection (seedlink/, http/);
//                   reads `ring`, writes the client counts in `status`.
//   HTTP archive    one per HTTP server (http/): plans dataselect and answers the station and
//   worker          availability services (fdsn/) from the archive's files and `ring`; it
//                   touches no connection and hands its result to the server thread.
//   alarm runner    the trigger's (trigger/alarm_command): runs --on-event commands one at a
//                   time from its own queue.
//
// Shared between them, each behind its own mutex: the queue, `ring` (readers copy shared
// pointers out and never do I/O under its lock), `status`, the block listeners and the
// trigger's recent events. `options` is fixed once the station has started.
//
// The station's parsers of what a user or a client gives (its options, the FDSN requests, the
// alarm command's words) return the message that refuses the text, empty when it was taken;
// those that only read a value (a time, an escape, a file name) return std::optional, nullopt
// when the text is not one.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "acquisition/live_sink.h"
#include "station/common/station_status.h"
#include "station/common/timed_block.h"
#include "station/host_clock.h"
#include "station/recorder_clock.h"
#include "station/ring/record_ring.h"
#include "station/ring/sequence_state.h"
#include "station/stream_codes.h"

namespace orvex::station {

struct StationOptions {
    StreamCodes codes;
    std::string archiveDir;   // empty: no archive (and no lasting sequence numbers)
    double bufferHours = 24;  // data kept in the ring of recent records
    // A known fixed delay of the recorder or its line: every time is moved earlier by it, and
    // the records say so (their time correction field).
    int64_t timeCorrectionMicros = 0;
    // The host clock's state for the records' time quality; the kernel's (adjtimex) when empty.
    std::function<HostClockState()> hostClock;
    // Where the notes on the station's time go (segments and their reasons, host clock steps,
    // the recorder's rate once an hour); `log` with "time: " before them when empty. Called on
    // the worker's thread.
    std::function<void(const std::string&)> timeLog;
    size_t queueLimit = 1024;  // blocks waiting for the worker before the oldest is dropped
    // Sequence numbers reserved ahead in the sequence file (see station.cpp's storeRecords).
    uint64_t sequenceReserve = kSequenceReserve;
    // Where the station's messages go (archive failures, dropped blocks); stderr when empty.
    // Called on the worker's thread.
    std::function<void(const std::string&)> log;
};

struct StationInternals;  // the queue, the worker's own state and the threads (station.cpp)

struct Station {
    StationOptions options;
    RecordRing ring;
    StationStatus status;
    std::unique_ptr<StationInternals> internals;

    Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    ~Station();  // stops the station when stopStation was not called
};

// Creates the station: reloads the ring from the archive (the last bufferHours) with the
// saved sequence numbers, then starts the worker and the server thread. Null with `error`
// set when the archive folder cannot be used.
std::unique_ptr<Station> startStation(const StationOptions& options, std::string& error);

// Packs and archives every block still queued and the words still held (timed with what the
// recorder's clock has, dropped with a note when no burst was ever seen), saves the sequence
// numbers, stops the server thread (its sockets close when the station is destroyed) and joins both
// threads. Safe to call twice.
void stopStation(Station& station);

// The sink the live trace feeds: its callbacks copy into the queue (or the status) and return.
LiveSink stationSink(Station& station);

// The io_context of the station's server thread, for the network servers.
boost::asio::io_context& serverContext(Station& station);

// Adds a listener called on the worker thread with every placed block, before it is packed.
void addBlockListener(Station& station, std::function<void(const TimedBlock&)> listener);

// Waits until the worker has handled every block queued so far (for tests and shutdown); the
// words the recorder's clock cannot time yet stay held.
void drainStation(Station& station);

// Blocks waiting for the worker, and blocks dropped because the queue was full.
size_t queuedBlocks(Station& station);
uint64_t droppedBlocks(Station& station);

// Path of the sequence file of an archive folder.
std::string sequenceFilePath(const std::string& archiveDir);

}  // namespace orvex::station
