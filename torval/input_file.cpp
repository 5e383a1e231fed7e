/*
 * Opens input files and reads them, looping over read until the count is reached, the file ends or
 * an error occurs.
 */
#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace torval {

UniqueFd openInput(const std::string& path, struct stat& info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) fd.reset();
    return fd;
}

int64_t readFully(int fd, uint8_t* data, int64_t count) {
    int64_t total = 0;
    while (total < count) {
        ssize_t got = ::read(fd, data + total, static_cast<std::size_t>(count - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes returns the partial count; -1 means nothing was read.
            return total > 0 ? total : -1;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace torval
