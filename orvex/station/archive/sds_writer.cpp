#include "station/archive/sds_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "station/archive/sds_layout.h"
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
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = osError("cannot create folder", folder.string());
        return false;
    }
    if (folder.has_parent_path()) syncFolder(folder.parent_path());
    return true;
}

bool openDayFile(DayFile& file, const std::string& path, std::string& error) {
    fs::path p(path);
    if (!makeFolders(p.parent_path(), error)) return false;
    bool existed = fs::exists(p);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = osError("cannot open", path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size % kRecordLength != 0) {
        // A crash tore the last record: drop the piece so the next record starts on a
        // record boundary.
        if (::ftruncate(fd, st.st_size - st.st_size % kRecordLength) != 0) {
            error = osError("cannot cut the torn last record of", path);
            ::close(fd);
            return false;
        }
    }
    if (!existed) syncFolder(p.parent_path());
    file.fd = fd;
    file.path = path;
    return true;
}

void closeDayFile(DayFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.path.clear();
}

}  // namespace

SdsArchive::~SdsArchive() {
    closeArchive(*this);
}

bool writeRecord(SdsArchive& archive, const Record& record, std::string& error) {
    StreamId stream{record.network, record.station, record.location, record.channel};
    std::string path = sdsPath(archive.dir, stream, record.startMicros);
    DayFile& file = archive.open[streamText(stream)];
    if (file.path != path) {
        closeDayFile(file);
        if (!openDayFile(file, path, error)) return false;
    }
    size_t done = 0;
    while (done < record.bytes.size()) {
        ssize_t n = ::write(file.fd, record.bytes.data() + done, record.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = osError("cannot write to", path);
            // A part written would shift every later record: cut it off again.
            if (done > 0) {
                struct stat st {};
                if (::fstat(file.fd, &st) == 0)
                    (void)::ftruncate(file.fd, st.st_size - static_cast<off_t>(done));
            }
            closeDayFile(file);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fdatasync(file.fd) != 0) {
        error = osError("cannot sync", path);
        closeDayFile(file);
        return false;
    }
    return true;
}

void closeArchive(SdsArchive& archive) {
    for (auto& [key, file] : archive.open) closeDayFile(file);
    archive.open.clear();
}

}  // namespace orvex::station
