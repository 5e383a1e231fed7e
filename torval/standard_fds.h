// Making sure descriptors 0, 1 and 2 are open before a program opens any file: a program
// started with one of them closed would otherwise get its own files as standard input,
// output or error, and write its console lines into them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace torval {

// Opens /dev/null on each of descriptors 0 to 2 that is closed; false when that fails (the
// program then cannot run safely).
inline bool openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the one just found closed.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}

}  // namespace torval
