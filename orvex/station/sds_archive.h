// The SDS archive: one miniSEED day file per stream and UTC day,
//   DIR/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY   (DOY zero-padded to 3 digits)
// Records are only ever appended: each is written whole with one write and made durable with
// fdatasync before the next, so that a crash leaves every day file readable to its last whole
// record. A piece of a record torn off by a crash (a file length that is not a whole number of
// records) is cut off when the file is next opened for writing, so that later records stay on
// record boundaries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "station/record.h"
#include "station/timed_block.h"

namespace orvex::station {

// The day file of `stream` for the UTC day holding `micros`, below `dir`.
std::string sdsPath(const std::string& dir, const StreamId& stream, int64_t micros);

struct DayFile {
    int fd = -1;
    std::string path;
};

// The archive's writer: one open day file per stream.
struct SdsArchive {
    std::string dir;
    std::map<std::string, DayFile> open;  // streamText -> its current day file
    SdsArchive() = default;
    SdsArchive(const SdsArchive&) = delete;
    SdsArchive& operator=(const SdsArchive&) = delete;
    ~SdsArchive();
};

// Appends `record` to the day file of its stream and start time, creating folders and file
// as needed. False with `error` set (the OS's reason) when it could not be written whole.
bool writeRecord(SdsArchive& archive, const Record& record, std::string& error);

// Closes every open day file.
void closeArchive(SdsArchive& archive);

// The whole records of one day file, oldest first (a torn or damaged record ends the read).
// `sequence` of each holds the header's sequence number.
std::vector<Record> readDayFile(const std::string& path);

// Records below `dir` of the streams `wanted` accepts whose data ends at or after
// `fromMicros` and starts before `toMicros` (0 for an open bound), ordered by stream, then
// time. The day files read are those of the days the window touches.
std::vector<Record> readArchive(const std::string& dir,
                                const std::function<bool(const StreamId&)>& wanted,
                                int64_t fromMicros, int64_t toMicros);

// True when `code` matches `pattern` with "?" for one character and "*" for any run.
bool codeMatches(const std::string& pattern, const std::string& code);

}  // namespace orvex::station
