// Reading the SDS archive: the ring's reload takes whole records from the day files, the web
// services scan their headers and send their bytes. Files are only read; the station's writer
// appends whole records, so an offset read once stays valid while a request is served.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "station/common/timed_block.h"
#include "station/mseed/record.h"
#include "station/mseed/record_header.h"
#include "station/ring/record_ring.h"

namespace orvex::station {

// The whole records of one day file, oldest first (a torn or damaged record ends the read).
// `sequence` of each holds the header's sequence number.
std::vector<Record> readDayFile(const std::string& path);

// Records below `dir` of the streams `wanted` accepts whose data ends at or after
// `fromMicros` and starts before `toMicros` (0 for an open bound), ordered by stream, then
// time. The day files read are those of the days the window touches, and a day each side.
std::vector<Record> readArchive(const std::string& dir,
                                const std::function<bool(const StreamId&)>& wanted,
                                int64_t fromMicros, int64_t toMicros);

// Calls `visit(offset, header)` for each whole record of a day file, in file order; a record
// that does not parse and a partial record at the end are skipped. False when the file cannot
// be opened.
bool scanDayFile(const std::string& path,
                 const std::function<void(uint64_t offset, const RecordHeader&)>& visit);

// Calls `visit(offset, header)` for each record of a day file whose data lies in [fromMicros,
// toMicros] (ending at or after the one, starting at or before the other; 0 for an open
// bound), in file order, and sets `lastStartMicros` to the first sample of the file's newest
// record of its stream (INT64_MIN when it has none). Day files are appended in time order, so
// the window's first and last records are found by bisection over the fixed-length records.
// That order is checked once per file and then only for what was appended since (the check is
// kept per file while the file stays the same one and does not shrink): a file with a record
// that cannot be read, a record of another stream than `id`, or records out of order is
// scanned whole instead, record by record, as scanDayFile does. False when the file cannot be
// opened.
//
// With `visitRun`, a file found in order gives the window's records as one run instead:
// `visitRun(offset, length, first, last)` with the headers of its first and last record, only
// these two and the bisections' headers read (nothing when no record is in the window).
bool visitDayFileWindow(
    const std::string& path, const StreamId& id, int64_t fromMicros, int64_t toMicros,
    int64_t& lastStartMicros,
    const std::function<void(uint64_t offset, const RecordHeader&)>& visit,
    const std::function<void(uint64_t offset, uint64_t length, const RecordHeader& first,
                             const RecordHeader& last)>& visitRun = nullptr);

// Reads `length` bytes at `offset` of a file into `out` (appended). False on a short read.
bool readFileRange(const std::string& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& out);

// When a file's contents last changed (UTC microseconds), 0 when it cannot be told.
int64_t fileModifiedMicros(const std::string& path);

// One stream's extent: from the first record of its oldest day file to the last record of its
// newest, with the sample rate of that last record; the ring's records extend it.
struct ChannelExtent {
    StreamId id;
    double sampleRate = 0;
    int64_t startMicros = 0;
    int64_t endMicros = 0;
};
std::vector<ChannelExtent> listChannelExtents(const std::string& root, const RecordRing* ring);

}  // namespace orvex::station
