/*
 * Does file work directly on POSIX calls: fixed-length records, whole reads, appends pushed to the
 * disk, replacement of a whole file, and waits that a stop signal can end. The handle structs each
 * own one descriptor, with -1 for closed, and opening through a handle first closes what it held.
 * Failures come back as a result value, mostly with a text made from errno, which must be read
 * before another call changes it. The record and whole-file loops carry on after an interrupted or
 * partial transfer, since one call may move fewer bytes than asked.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/stop_request.h"

namespace pc {

namespace {

std::string systemReason(const std::string& name) {
    return name + ": " + std::strerror(errno);
}

// Byte offset of record n (from 1); false when it lies beyond what a file offset can hold.
bool recordOffset(const RecordFile& file, long n, off_t& at) {
    // The limit is tested by division because the product itself could overflow. Subtracting one
    // record length first leaves room for the whole record, not just its start. With a length of
    // 128, record 3 starts at byte 256.
    if (n < 1 ||
        n - 1 > (std::numeric_limits<off_t>::max() - file.recordLength) / file.recordLength) {
        return false;
    }
    at = static_cast<off_t>(n - 1) * file.recordLength;
    return true;
}

}  // namespace

bool fileExists(std::string_view name) {
    // Only the first 79 characters of the name count, so a longer name is looked up in its cut
    // form. A file that exists but cannot be opened for reading gives false, as does anything that
    // is not a regular file.
    std::string path(name.substr(0, std::min<size_t>(name.size(), 79)));
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool deleteFile(const std::string& name, std::string& error) {
    if (::unlink(name.c_str()) != 0) {
        error = systemReason(name);
        return false;
    }
    return true;
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd(other.fd), recordLength(other.recordLength) {
    // The moved-from object gives up the descriptor; otherwise its destructor would close the file
    // under the new owner.
    other.fd = -1;
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep -1.
    if (this != &other) {
        closeRecordFile(*this);
        fd = other.fd;
        recordLength = other.recordLength;
        other.fd = -1;
    }
    return *this;
}

RecordFile::~RecordFile() {
    closeRecordFile(*this);
}

bool openRecordFile(RecordFile& file, const std::string& name, int recordLength,
                    std::string& error) {
    // The old file is closed before any check, and the new descriptor is stored only after the
    // last one, so a failed open leaves the handle closed. A missing file is created empty.
    closeRecordFile(file);
    if (recordLength <= 0) {
        error = name + ": bad record length";
        return false;
    }
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = systemReason(name);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = name + ": not a regular file";
        return false;
    }
    file.fd = fd;
    file.recordLength = recordLength;
    return true;
}

bool readRecord(RecordFile& file, long n, std::span<uint8_t> record, std::string& error) {
    off_t at = 0;
    // The descriptor is tested first: a closed handle stops here, before recordOffset divides by
    // its record length. openRecordFile accepts only lengths above 0.
    if (file.fd < 0 || record.size() < static_cast<size_t>(file.recordLength) ||
        !recordOffset(file, n, at)) {
        error = "bad record read";
        return false;
    }
    // Zeros go in first, so a record that lies partly or wholly past the end of the file still
    // reads successfully. In a file of 300 bytes with 128-byte records, record 3 gets 44 bytes
    // from the file and 84 zeros, and record 4 is all zeros.
    std::fill(record.begin(), record.end(), 0);
    size_t done = 0;
    while (done < static_cast<size_t>(file.recordLength)) {
        ssize_t got = ::pread(file.fd, record.data() + done, file.recordLength - done,
                              at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("read failed: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;  // past the end: the rest stays 0
        done += static_cast<size_t>(got);
    }
    return true;
}

// Writes exactly recordLength bytes at the record's own offset, ignoring any surplus in the span.
// Writing beyond the end extends the file, and the skipped gap reads as zeros. A failure midway
// can leave the record partly written.
bool writeRecord(RecordFile& file, long n, std::span<const uint8_t> record, std::string& error) {
    off_t at = 0;
    if (file.fd < 0 || record.size() < static_cast<size_t>(file.recordLength) ||
        !recordOffset(file, n, at)) {
        error = "bad record write";
        return false;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(file.recordLength)) {
        ssize_t put = ::pwrite(file.fd, record.data() + done, file.recordLength - done,
                               at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Setting -1 makes a second close harmless; the destructor and the open function both rely on
// that.
void closeRecordFile(RecordFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
}

InputFile::~InputFile() {
    if (fd >= 0) ::close(fd);
}

OpenResult openInputFile(InputFile& file, const std::string& name, std::string& reason) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    if (name.empty() || name.find('\0') != std::string::npos) return OpenResult::Absent;
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is a file and not a directory, so the name cannot
        // exist either. Absent leaves `reason` untouched; Refused sets it.
        if (errno == ENOENT || errno == ENOTDIR) return OpenResult::Absent;
        reason = std::strerror(errno);
        return OpenResult::Refused;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return OpenResult::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        // Opening a directory read-only succeeds, so it has to be turned away here, with the
        // system's own wording.
        reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return OpenResult::Refused;
    }
    file.fd = fd;
    return OpenResult::Opened;
}

// Reads from offset 0 whatever was read before, and shrinks the vector to what the file held: with
// maxBytes 512 and a file of 100 bytes it ends at size 100. A short file is a success.
bool readFileStart(InputFile& file, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& reason) {
    bytes.assign(maxBytes, 0);
    size_t done = 0;
    while (done < maxBytes) {
        ssize_t got =
            ::pread(file.fd, bytes.data() + done, maxBytes - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return true;
}

bool readAllOf(InputFile& file, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    uint8_t chunk[65536];
    for (;;) {
        // The number of bytes collected so far is also the next file offset, so the position needs
        // no counter of its own.
        ssize_t got = ::pread(file.fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

WrittenThroughFile::~WrittenThroughFile() {
    closeWrittenThroughFile(*this);
}

bool createWrittenThroughFile(WrittenThroughFile& file, const std::string& name,
                              std::string& reason) {
    closeWrittenThroughFile(file);
    file.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

// Returns true only after the bytes were written and the sync was tried, so success normally means
// they are on the disk. After a failure some of them may already be in the file.
bool appendWrittenThrough(WrittenThroughFile& file, std::span<const uint8_t> bytes,
                          std::string& reason) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // EINVAL and EROFS tell that the descriptor's target has no syncing, as with a pipe or some
    // devices; the write itself succeeded, so they do not count as failures.
    if (::fdatasync(file.fd) != 0 && errno != EINVAL && errno != EROFS) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

void closeWrittenThroughFile(WrittenThroughFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
}

// Unlike fileExists this takes the whole name, accepts directories and devices too, and needs no
// read permission on the file. stat follows links, so a link to nothing counts as absent.
bool nameExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && name.find('\0') == std::string::npos && ::stat(name.c_str(), &st) == 0;
}

namespace {

// Gives a directory that can be opened and prefixed: "a/b" gives "a", "b" gives "." and "/b" gives
// "/".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `name` to the file they end at (which may not exist yet).
bool followLinks(const std::string& name, std::string& target, std::string& reason) {
    target = name;
    // The limit ends a circle of links, which would otherwise be followed forever; it is reported
    // as ELOOP.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            reason = std::strerror(errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(4096);
        ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        // readlink cuts a long target without an error, so a completely filled buffer is treated
        // as too long.
        if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
            reason = length < 0 ? std::strerror(errno) : std::strerror(ENAMETOOLONG);
            return false;
        }
        std::string link(buffer.data(), static_cast<size_t>(length));
        // A relative link counts from the directory that holds it, not from the current one: "a/b"
        // pointing to "c" leads to "a/c".
        target = (link.front() == '/' || target.find('/') == std::string::npos)
                     ? link
                     : directoryOf(target) + "/" + link;
    }
    reason = std::strerror(ELOOP);
    return false;
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        // A write of 0 bytes sets no errno, so one is supplied for the caller's message.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

// Writes the new content to a temporary file beside the target and renames it over the target, so
// a reader finds either the old content or the new, whole. Any failure before the rename leaves
// the old file as it was and removes the temporary one.
bool replaceFile(const std::string& name, std::span<const uint8_t> bytes, std::string& reason) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        reason = std::strerror(ENOENT);
        return false;
    }
    std::string target;
    // Renaming onto a symbolic link would replace the link itself, so the file at its end is the
    // one replaced.
    if (!followLinks(name, target, reason)) return false;

    mode_t mode = 0;
    bool existed = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        existed = true;
        if (S_ISDIR(st.st_mode)) {
            reason = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        // A rename needs write permission on the directory only; without this check a
        // write-protected file would be replaced all the same.
        if (::access(target.c_str(), W_OK) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // a new file the mode 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const std::string directory = directoryOf(target);
    // The temporary file shares the target's directory because a rename cannot cross file systems.
    // Cutting the base to 200 characters keeps the name at 208 at most, within the usual limit of
    // 255.
    std::string temporary = directory + "/." + baseOf(target).substr(0, 200) + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only the superuser may give a file away: the new file is then the user's own.
    }
    // The data is synced before the rename, so that after a crash the name does not lead to
    // content that never reached the disk. The mode is set after fchown, which may clear
    // set-user-ID bits, and replaces mkostemp's 0600.
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    // Kept now because close and unlink may overwrite errno; the reason reported is that of the
    // first step that failed.
    int savedErrno = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        savedErrno = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        reason = std::strerror(savedErrno);
        return false;
    }
    // The rename itself reaches the disk with the directory.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a directory that cannot be opened or synced does
    // not turn the result into a failure.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// False when replaceFile's rename would lose something or could not work: other hard links would
// keep the old content, the owner could change, or the directory takes no new file. Names that
// lead to no regular file give true, as there is nothing of that kind to lose.
bool replaceableWhole(const std::string& name) {
    std::string target, reason;
    if (name.empty() || !followLinks(name, target, reason)) return true;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return st.st_nlink == 1 && st.st_uid == ::geteuid() &&
           ::access(directoryOf(target).c_str(), W_OK) == 0;
}

bool overwriteFileStart(const std::string& name, std::span<const uint8_t> bytes,
                        std::string& reason) {
    // Without O_CREAT a missing file is an error, and without O_TRUNC any bytes beyond the new
    // ones stay. The file is written in place, so its owner, mode and hard links remain.
    int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool done = false;
    if (::fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else {
        ssize_t n = -1;
        do {
            n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            reason = std::strerror(errno);
        else if (static_cast<size_t>(n) != bytes.size())
            reason = std::strerror(ENOSPC);  // a short write: the disk is full
        else if (::fsync(fd) != 0)
            reason = std::strerror(errno);
        else
            done = true;
    }
    // A close error counts only when all went well before; otherwise the earlier reason stands.
    if (::close(fd) != 0 && done) {
        reason = std::strerror(errno);
        done = false;
    }
    return done;
}

namespace {

// Sleeps until the stop signal or `milliseconds` (-1: no limit) or, when `fd` is given, until
// it has something to read or has hung up; true when the stop signal came.
bool waitUnlessStopped(int milliseconds, int fd = -1) {
    // poll skips a negative descriptor, so with `fd` at -1 only the stop signal or the time limit
    // ends the sleep.
    pollfd fds[2] = {{stopWakeDescriptor(), POLLIN, 0}, {fd, POLLIN, 0}};
    if (stopRequested()) return true;
    ::poll(fds, 2, milliseconds);
    // The flag decides, not poll's result: false may mean data, a hang-up, the time limit or an
    // interruption, and the callers simply try again.
    return stopRequested();
}

}  // namespace

Waited openForAppending(const std::string& name, int& fd, std::string& reason) {
    for (;;) {
        if (stopRequested()) return Waited::Stopped;
        fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        // ENXIO: a FIFO that nobody reads yet. Looked at again every 0.1 s.
        if (errno != ENXIO) {
            reason = std::strerror(errno);
            return Waited::Failed;
        }
        if (waitUnlessStopped(100)) return Waited::Stopped;
    }
    // Non-blocking mode served only the open. With it cleared, later writes to a full pipe wait
    // instead of failing with EAGAIN. On Done the descriptor belongs to the caller.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return Waited::Done;
}

Waited readWholeFile(const std::string& name, size_t maxBytes, std::string& text,
                     std::string& reason) {
    text.clear();
    // Opening a FIFO without blocking: its writer is waited for below, where a stop signal is
    // seen.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return Waited::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // `st` starts as zeros, so after a failed fstat the directory test is false and errno is
        // the one reported.
        reason = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return Waited::Failed;
    }
    // A regular file is read straight to its end; anything else is polled before each read so that
    // a stop signal can end the wait.
    const bool streams = !S_ISREG(st.st_mode);
    Waited result = Waited::Done;
    for (;;) {
        // A FIFO without a writer reads as its end: it is read once poll says that a writer
        // wrote or came and went.
        if (streams && waitUnlessStopped(-1, fd)) {
            result = Waited::Stopped;
            break;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // EAGAIN means that a writer is there but has sent nothing yet, so the loop goes back
            // to waiting.
            if (errno == EINTR || errno == EAGAIN) continue;
            reason = std::strerror(errno);
            result = Waited::Failed;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        // Checked after each chunk: exactly maxBytes still passes, and on failure `text` may
        // exceed the limit by up to one buffer.
        if (text.size() > maxBytes) {
            reason = "longer than " + std::to_string(maxBytes) + " bytes";
            result = Waited::Failed;
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace pc
