// Files of fixed-length records, deletion and the existence test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace pc
