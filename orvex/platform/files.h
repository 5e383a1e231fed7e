// Files of fixed-length records, deletion and the existence test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// True when the file can be opened for reading (and is a regular file), false otherwise and
// for an empty name; only the first 79 characters of the name are used.
bool fileExists(std::string_view name);
// Deletes the file; false (with the system's reason) on failure.
bool deleteFile(const std::string& name, std::string& error);

// A random-access file of fixed-length records, opened for reading and writing and created
// when absent. Records count from 1. Closed by its destructor.
struct RecordFile {
    int fd = -1;
    int recordLength = 0;
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    RecordFile(RecordFile&& other) noexcept;
    RecordFile& operator=(RecordFile&& other) noexcept;
    ~RecordFile();
};
bool openRecordFile(RecordFile& file, const std::string& name, int recordLength,
                    std::string& error);
// Reads record n into `record` (recordLength bytes); bytes past the end of the file read as 0.
bool readRecord(RecordFile& file, long n, std::span<uint8_t> record, std::string& error);
bool writeRecord(RecordFile& file, long n, std::span<const uint8_t> record, std::string& error);
void closeRecordFile(RecordFile& file);

// A file opened for reading only, closed by its destructor.
struct InputFile {
    int fd = -1;
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};
enum class OpenResult { Opened, Absent, Refused };
// Opens the whole name for reading without waiting (a FIFO without a writer does not block).
// Absent when nothing (or a dangling link) is there; Refused with the reason in `reason` when
// the name cannot be opened or is not a regular file.
OpenResult openInputFile(InputFile& file, const std::string& name, std::string& reason);
// Reads at most `maxBytes` from the start of the file into `bytes` (fewer when it is shorter).
bool readFileStart(InputFile& file, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& reason);

// Reads the whole file into `bytes`.
bool readAllOf(InputFile& file, std::vector<uint8_t>& bytes, std::string& reason);

// A file written from its start and kept on the disk as it grows: every append is flushed
// before it returns, so that a crash loses nothing appended. Closed by its destructor.
struct WrittenThroughFile {
    int fd = -1;
    WrittenThroughFile() = default;
    WrittenThroughFile(const WrittenThroughFile&) = delete;
    WrittenThroughFile& operator=(const WrittenThroughFile&) = delete;
    ~WrittenThroughFile();
};
// Creates the file empty (an existing one is emptied); on failure `reason` holds the system's
// reason.
bool createWrittenThroughFile(WrittenThroughFile& file, const std::string& name,
                              std::string& reason);
// Appends the bytes and flushes them to the disk (a device that cannot flush, such as a
// read-only or special file system, is taken as flushed); on failure `reason` holds the
// system's reason.
bool appendWrittenThrough(WrittenThroughFile& file, std::span<const uint8_t> bytes,
                          std::string& reason);
void closeWrittenThroughFile(WrittenThroughFile& file);

// True when something is there under the name, a link being followed (a dangling link is
// nothing).
bool nameExists(const std::string& name);

// Puts `bytes` in the place of the file `name` without ever leaving it half written: the new
// contents go to a temporary file in the same directory, are flushed to the disk and then
// renamed over the old file, so a failure (a full disk, no permission) leaves the old file as
// it was. A name that is a symbolic link is followed: the file it points to is replaced and
// the link stays. An existing file keeps its permission bits and must be writable; a new one
// gets 0666 less the umask. On failure `reason` holds the system's reason.
bool replaceFile(const std::string& name, std::span<const uint8_t> bytes, std::string& reason);

// True when replaceFile can put new contents in the place of `name` and the result is still
// the same file to everyone who uses it: nothing is there yet, or a regular file with no
// other hard link, owned by this user, in a directory this user may write. Anything else that
// is there (a directory, a FIFO, ...) also answers true, for replaceFile to refuse it.
bool replaceableWhole(const std::string& name);

// Writes `bytes` over the start of the existing regular file `name` (a link is followed) in
// one write, then flushes it to the disk; the rest of the file, its links, owner and
// permissions stay. On failure `reason` holds the system's reason.
bool overwriteFileStart(const std::string& name, std::span<const uint8_t> bytes,
                        std::string& reason);

// The outcome of an open that may wait for the other end of a FIFO.
enum class Waited { Done, Failed, Stopped };

// Opens `name` for appending, creating it (0666 less the umask) when absent. A FIFO without a
// reader is waited for, as long as no stop signal comes (stop_request.h): Stopped then. The
// descriptor, blocking and close-on-exec, goes to `fd`; on failure `reason` holds the
// system's reason.
Waited openForAppending(const std::string& name, int& fd, std::string& reason);

// Reads all of `name` into `text`, at most `maxBytes`. From anything but a regular file (a
// FIFO, a terminal) it reads until its end as it comes, for as long as no stop signal comes:
// Stopped then. On failure (a directory, a file longer than `maxBytes`, ...) `reason` holds
// why.
Waited readWholeFile(const std::string& name, size_t maxBytes, std::string& text,
                     std::string& reason);

}  // namespace pc
