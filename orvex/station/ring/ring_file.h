// The day files the ring reads its records back from. With an archive, the ring keeps of each
// record only where it lies (a day file and an offset) and reads its bytes when a reader needs
// them. The ring holds its own descriptor of each day file it has records in, so a file the
// writer moves aside, or that is renamed or removed, still reads as it was written; the
// descriptor is closed when the file's last record has left the ring and no reader holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::station {

// Where the archive's writer put a record.
struct RecordPlace {
    int fd = -1;  // the day file, open for reading, valid for the call (the ring takes a copy)
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t offset = 0;
    std::string path;
};

struct RingFile {
    int fd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string path;
    std::atomic<bool> failed{false};  // a read came short or wrong: told once
    RingFile() = default;
    RingFile(const RingFile&) = delete;
    RingFile& operator=(const RingFile&) = delete;
    ~RingFile();
};

// The ring's own descriptor of the day file at `place`; null when it cannot be had.
std::shared_ptr<RingFile> holdDayFile(const RecordPlace& place);

// Reads `length` bytes at `offset` of `file` into `out` (resized). False on a short or failed
// read.
bool readDayFileBytes(const RingFile& file, uint64_t offset, size_t length,
                      std::vector<uint8_t>& out);

// Reads `length` bytes at the offset of `place` through its descriptor.
bool readPlaceBytes(const RecordPlace& place, size_t length, std::vector<uint8_t>& out);

}  // namespace orvex::station
