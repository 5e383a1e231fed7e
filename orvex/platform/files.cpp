#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pc {

namespace {

std::string systemReason(const std::string& name) {
    return name + ": " + std::strerror(errno);
}

// Byte offset of record n (from 1); false when it lies beyond what a file offset can hold.
bool recordOffset(const RecordFile& file, long n, off_t& at) {
    if (n < 1 ||
        n - 1 > (std::numeric_limits<off_t>::max() - file.recordLength) / file.recordLength) {
        return false;
    }
    at = static_cast<off_t>(n - 1) * file.recordLength;
    return true;
}

}  // namespace

bool fileExists(std::string_view name) {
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
    other.fd = -1;
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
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
    if (file.fd < 0 || record.size() < static_cast<size_t>(file.recordLength) ||
        !recordOffset(file, n, at)) {
        error = "bad record read";
        return false;
    }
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

void closeRecordFile(RecordFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
}

}  // namespace pc
