// The SDS archive's writer. Records are only ever appended: each is written whole with one write
// and made durable with fdatasync before the next, so that a crash leaves every day file
// readable to its last whole record. A piece of a record torn off by a crash (a file length that
// is not a whole number of records, ending in the start of a record) is cut off when the file is
// next opened for writing, so that later records stay on record boundaries.
//
// Other programs may touch the archive while the station runs. Before each append the writer
// checks that the day file is still the one it opened and holds exactly what it wrote:
//   - a day file (or its folder) removed, or its name now leading to another file: the folders
//     and a new day file are made again;
//   - a day file whose length changed (bytes appended, the file cut short), or one found at
//     opening with a tail that is not the start of a record: that file is kept whole, renamed
//     to "<day file>.changed-<YYYYMMDDTHHMMSSZ>" (a name no reader of the archive takes for a day
//     file), and the day file is started again.
// Each of these is told in `notices` and counted in the archive's report.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "station/mseed/record.h"
#include "station/ring/ring_file.h"

namespace orvex::station {

// The suffix of a day file moved aside, before its UTC time.
inline constexpr const char* kChangedSuffix = ".changed-";

struct DayFile {
    int fd = -1;
    std::string path;
    off_t size = 0;  // what the file holds as far as the writer knows: it wrote every byte
    dev_t device = 0;
    ino_t inode = 0;
};

// What the writer has done, for the status.
struct ArchiveReport {
    std::string path;             // the day file last written to
    uint64_t recordsWritten = 0;  // since the start
    uint64_t filesMovedAside = 0;
    std::string lastMovedAside;   // the name the last one was given
    uint64_t filesRecreated = 0;  // day files made again after they were removed
};

// One open day file per stream.
struct SdsArchive {
    std::string dir;
    std::map<std::string, DayFile> open;  // streamText -> its current day file
    ArchiveReport report;
    // Lines for the station's log about what the writer found and did (a file moved aside, a
    // removed file made again); the caller takes them out.
    std::vector<std::string> notices;
    // The clock used for the names of moved-aside files (UTC microseconds); the host's when unset.
    int64_t (*clock)() = nullptr;
    SdsArchive() = default;
    SdsArchive(const SdsArchive&) = delete;
    SdsArchive& operator=(const SdsArchive&) = delete;
    ~SdsArchive();
};

// Appends `record` to the day file of its stream and start time, creating folders and file
// as needed. False with `error` set (the OS's reason) when it could not be written whole; the
// file then holds what it held before. When written, `place` (if given) tells where: the day
// file's descriptor (open for reading too, valid until the next call), identity and the
// record's offset, for the ring to read the record back from.
bool writeRecord(SdsArchive& archive, const Record& record, std::string& error,
                 RecordPlace* place = nullptr);

// Closes every open day file.
void closeArchive(SdsArchive& archive);

}  // namespace orvex::station
