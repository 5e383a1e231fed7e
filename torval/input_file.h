// Reading recorder files: opening without waiting and reading whole counts of bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "unique_fd.h"

namespace torval {

// Opens a recorder file for reading; a directory counts as a file that cannot be opened.
// Opening does not wait: a FIFO without a writer opens at once (and then has no length).
UniqueFd openInput(const std::string& path, struct stat& info);

// Reads up to `count` bytes, retrying short reads; the number read, or -1 on an error.
int64_t readFully(int fd, uint8_t* data, int64_t count);

}  // namespace torval
