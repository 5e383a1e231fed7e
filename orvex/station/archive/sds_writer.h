// The SDS archive's writer. Records are only ever appended: each is written whole with one write
// and made durable with fdatasync before the next, so that a crash leaves every day file
// readable to its last whole record. A piece of a record torn off by a crash (a file length that
// is not a whole number of records) is cut off when the file is next opened for writing, so that
// later records stay on record boundaries.
#pragma once

#include <map>
#include <string>

#include "station/mseed/record.h"

namespace orvex::station {

struct DayFile {
    int fd = -1;
    std::string path;
};

// One open day file per stream.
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

}  // namespace orvex::station
