#include "station/archive/sds_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "station/archive/sds_layout.h"
#include "station/common/utc_time.h"
#include "station/mseed/record_header.h"

namespace orvex::station {

namespace fs = std::filesystem;

namespace {

std::string osError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Creates the missing folders of `folder`, syncing each parent so the new entries last.
bool makeFolders(const fs::path& folder, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !makeFolders(folder.parent_path(), error))
        return false;
    if (::mkdir(folder.c_str(), 0755) != 0) {
        const int why = errno;
        if (why != EEXIST || !fs::is_directory(folder, ec)) {
            errno = why == EEXIST ? ENOTDIR : why;  // a file where the folder belongs
            error = osError("cannot create folder", folder.string());
            return false;
        }
    }
    if (folder.has_parent_path()) syncFolder(folder.parent_path());
    return true;
}

void closeDayFile(DayFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file = DayFile{};
}

int64_t nowMicros(const SdsArchive& archive) {
    if (archive.clock != nullptr) return archive.clock();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// "20270101T031500Z"
std::string compactTime(int64_t micros) {
    const CivilTime t = civilFromMicros(micros);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", static_cast<int>(t.year),
                  static_cast<int>(t.month), static_cast<int>(t.day), t.hour, t.minute,
                  static_cast<int>(t.second));
    return text;
}

// Keeps the day file at `path` whole under a name of its own (see the header).
bool moveAside(SdsArchive& archive, const std::string& path, const std::string& why,
               std::string& error) {
    const std::string base = path + kChangedSuffix + compactTime(nowMicros(archive));
    std::string name = base;
    std::error_code ec;
    for (int n = 2; fs::exists(name, ec) || fs::is_symlink(name, ec); ++n)
        name = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), name.c_str()) != 0) {
        error = osError("cannot move aside", path);
        return false;
    }
    syncFolder(fs::path(path).parent_path());
    ++archive.report.filesMovedAside;
    archive.report.lastMovedAside = name;
    archive.notices.push_back(path + " " + why + ": kept as " + name +
                              ", the day file is started again");
    return true;
}

// Whether `bytes` (the piece after the last whole record) can be the start of a record the
// writer tore: six digits of a sequence number, a quality code, a space.
bool startsARecord(const char* bytes, size_t count) {
    for (size_t i = 0; i < count && i < 8; ++i) {
        const char c = bytes[i];
        const bool ok = i < 6    ? (c >= '0' && c <= '9') || c == ' '
                        : i == 6 ? c == 'D' || c == 'R' || c == 'Q' || c == 'M'
                                 : c == ' ' || c == '\0';
        if (!ok) return false;
    }
    return true;
}

int openForAppend(const std::string& path, struct stat& st, std::string& error) {
    // Read and write: the ring reads records back through a copy of this descriptor.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = osError("cannot open", path);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = osError("cannot read the length of", path);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool openDayFile(SdsArchive& archive, DayFile& file, const std::string& path, std::string& error) {
    fs::path p(path);
    if (!makeFolders(p.parent_path(), error)) return false;
    bool existed = fs::exists(p);
    struct stat st {};
    int fd = openForAppend(path, st, error);
    if (fd < 0) return false;
    const off_t piece = st.st_size % kRecordLength;
    if (piece != 0) {
        char head[8] = {};
        int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = reader >= 0 ? ::pread(reader, head, sizeof head, st.st_size - piece) : -1;
        if (reader >= 0) ::close(reader);
        if (n > 0 && startsARecord(head, static_cast<size_t>(n))) {
            // A crash tore the last record: drop the piece so the next record starts on a
            // record boundary.
            if (::ftruncate(fd, st.st_size - piece) != 0) {
                error = osError("cannot cut the torn last record of", path);
                ::close(fd);
                return false;
            }
            st.st_size -= piece;
        } else {
            // Bytes that are not the station's: kept, and the day file begun again.
            ::close(fd);
            if (!moveAside(
                    archive, path,
                    "ends in " + std::to_string(piece) + " bytes that are not a whole record",
                    error))
                return false;
            fd = openForAppend(path, st, error);
            if (fd < 0) return false;
            existed = false;
        }
    }
    if (!existed) syncFolder(p.parent_path());
    file.fd = fd;
    file.path = path;
    file.size = st.st_size;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return true;
}

// Before an append: the open day file is still at its name and holds what the writer wrote;
// otherwise the file is made again or moved aside (see the header). False with `error` set
// when the day file cannot be had again.
bool checkDayFile(SdsArchive& archive, DayFile& file, std::string& error) {
    struct stat opened {};
    struct stat named {};
    const std::string path = file.path;
    const bool gone = ::fstat(file.fd, &opened) != 0 || opened.st_nlink == 0 ||
                      ::stat(path.c_str(), &named) != 0 || named.st_dev != file.device ||
                      named.st_ino != file.inode;
    if (gone) {
        closeDayFile(file);
        ++archive.report.filesRecreated;
        archive.notices.push_back(path +
                                  " was removed or replaced while written: its folders and "
                                  "the day file are made again");
        return openDayFile(archive, file, path, error);
    }
    if (opened.st_size == file.size) return true;
    const std::string why = "was changed by another program (" + std::to_string(opened.st_size) +
                            " bytes where the station wrote " + std::to_string(file.size) + ")";
    closeDayFile(file);
    if (!moveAside(archive, path, why, error)) return false;
    return openDayFile(archive, file, path, error);
}

}  // namespace

SdsArchive::~SdsArchive() {
    closeArchive(*this);
}

bool writeRecord(SdsArchive& archive, const Record& record, std::string& error,
                 RecordPlace* place) {
    StreamId stream{record.network, record.station, record.location, record.channel};
    std::string path = sdsPath(archive.dir, stream, record.startMicros);
    DayFile& file = archive.open[streamText(stream)];
    if (file.path != path) {
        closeDayFile(file);
        if (!openDayFile(archive, file, path, error)) return false;
    } else if (!checkDayFile(archive, file, error)) {
        return false;
    }
    if (file.size % kRecordLength != 0) {
        // Never reached while the checks above hold: a record lands on a record boundary or
        // not at all.
        error = path + ": the station's records would not start on a record boundary";
        closeDayFile(file);
        return false;
    }
    size_t done = 0;
    while (done < record.bytes.size()) {
        ssize_t n = ::write(file.fd, record.bytes.data() + done, record.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = osError("cannot write to", path);
            // A part written would shift every later record: cut it off again.
            if (done > 0) (void)::ftruncate(file.fd, file.size);
            closeDayFile(file);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fdatasync(file.fd) != 0) {
        error = osError("cannot sync", path);
        (void)::ftruncate(file.fd, file.size);
        closeDayFile(file);
        return false;
    }
    if (place) {
        place->fd = file.fd;
        place->device = static_cast<uint64_t>(file.device);
        place->inode = static_cast<uint64_t>(file.inode);
        place->offset = static_cast<uint64_t>(file.size);
        place->path = path;
    }
    file.size += static_cast<off_t>(record.bytes.size());
    archive.report.path = path;
    ++archive.report.recordsWritten;
    return true;
}

void closeArchive(SdsArchive& archive) {
    for (auto& [key, file] : archive.open) closeDayFile(file);
    archive.open.clear();
}

}  // namespace orvex::station
