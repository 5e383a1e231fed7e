// What the web services read from the SDS archive: the day files of each stream
// (ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY) and the headers of their 512-byte records.
// Files are only read; the station's writer appends whole records, so an offset read once
// stays valid while a request is served.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "station/record_ring.h"
#include "station/timed_block.h"

namespace orvex::station {

inline constexpr size_t kArchiveRecordLength = 512;
inline constexpr int64_t kMicrosPerDay = 86'400'000'000LL;

struct ArchiveDayFile {
    StreamId id;
    int year = 0;
    int dayOfYear = 0;           // 1-366
    int64_t dayStartMicros = 0;  // 00:00 UTC of that day
    std::string path;
};

// Day files whose day intersects [fromMicros, toMicros] (nullopt = open), of every stream,
// ordered by stream then day. A missing or unreadable root gives none.
std::vector<ArchiveDayFile> listDayFiles(const std::string& root, std::optional<int64_t> fromMicros,
                                         std::optional<int64_t> toMicros);

struct RecordHeader {
    StreamId id;
    int64_t startMicros = 0;  // first sample
    int64_t endMicros = 0;    // last sample
    int sampleCount = 0;
    double sampleRate = 0;
};

// Parses one record's header (no samples decoded). False when it is not a miniSEED record of
// `length` bytes.
bool readRecordHeader(const uint8_t* bytes, size_t length, RecordHeader& header);

// Calls `visit(offset, header)` for each whole record of a day file, in file order; a record
// that does not parse and a partial record at the end are skipped. False when the file cannot
// be opened.
bool scanDayFile(const std::string& path,
                 const std::function<void(uint64_t offset, const RecordHeader&)>& visit);

// Reads `length` bytes at `offset` of a file into `out` (appended). False on a short read.
bool readFileRange(const std::string& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& out);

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
