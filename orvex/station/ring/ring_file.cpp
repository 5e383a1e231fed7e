/*
 * Duplicates day file descriptors into shared RingFile objects, which close them on destruction,
 * and reads byte ranges at given offsets. Both readers share one loop built on pread, which leaves
 * the descriptor's file position alone.
 */
#include "station/ring/ring_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvex::station {

RingFile::~RingFile() {
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<RingFile> holdDayFile(const RecordPlace& place) {
    if (place.fd < 0) return nullptr;
    // The duplicate stays open after the caller closes its own descriptor, and is closed on exec.
    const int fd = ::fcntl(place.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<RingFile>();
    file->fd = fd;
    file->device = place.device;
    file->inode = place.inode;
    file->path = place.path;
    return file;
}

namespace {

bool readFully(int fd, uint64_t offset, size_t length, std::vector<uint8_t>& out) {
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early; `out` is already at full length, so its contents count
        // only on true.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool readDayFileBytes(const RingFile& file, uint64_t offset, size_t length,
                      std::vector<uint8_t>& out) {
    return readFully(file.fd, offset, length, out);
}

bool readPlaceBytes(const RecordPlace& place, size_t length, std::vector<uint8_t>& out) {
    return place.fd >= 0 && readFully(place.fd, place.offset, length, out);
}

}  // namespace orvex::station
