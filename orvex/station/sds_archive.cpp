/*
 * Appends fixed-length records to one file per stream and UTC day, and reads them back by stream
 * and time window. writeRecord derives the path from the record's start time, swaps the stream's
 * open file when that path changes, and syncs before it reports success. The map of open files is
 * the state kept between writes; nothing here locks it, so calls on one archive must not overlap.
 * readArchive needs no such state: it lists the whole tree, picks files by their names, lets
 * readDayFile split them into records, then filters and sorts those.
 */
#include "station/sds_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "station/code_pattern.h"
#include "station/record_packer.h"
#include "station/utc_time.h"

namespace orvex::station {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDayMicros = 86'400'000'000LL;

// Rounds down where plain division rounds towards zero, so that times before 1970 fall in the
// right day: -1 over a day gives 0 with a remainder, corrected to -1.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Day {
    int year = 1970;
    int dayOfYear = 1;  // 1..366
};

Day dayOf(int64_t micros) {
    std::time_t seconds = static_cast<std::time_t>(floorDiv(micros, kDayMicros) * 86400);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return Day{utc.tm_year + 1900, utc.tm_yday + 1};
}

// Reads errno, so call it straight after the failure, before a close or another call can overwrite
// it.
std::string osError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Syncing a file need not make its name in the folder durable, so the folder is synced as well.
// This is best effort: a failure is not reported.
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
    // Climbs until a folder exists; the comparison with the parent ends the climb at the root,
    // which is its own parent.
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

// Sets `file` only once everything has succeeded. The caller closes the old file first, so a
// failure leaves an empty path and the next write tries to open again.
bool openDayFile(DayFile& file, const std::string& path, std::string& error) {
    fs::path p(path);
    if (!makeFolders(p.parent_path(), error)) return false;
    // Has to be asked before the open, which creates the file.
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

// An empty location still keeps its dot: XX, ORVX, no location and EHZ at time 0 give
// XX.ORVX..EHZ.D.1970.001, which readArchive can split into its seven parts.
std::string sdsPath(const std::string& dir, const StreamId& s, int64_t micros) {
    Day day = dayOf(micros);
    char doy[16];
    std::snprintf(doy, sizeof doy, "%03d", day.dayOfYear);
    std::string year = std::to_string(day.year);
    std::string name =
        s.network + "." + s.station + "." + s.location + "." + s.channel + ".D." + year + "." + doy;
    return (fs::path(dir) / year / s.network / s.station / (s.channel + ".D") / name).string();
}

SdsArchive::~SdsArchive() {
    closeArchive(*this);
}

bool writeRecord(SdsArchive& archive, const Record& record, std::string& error) {
    StreamId stream{record.network, record.station, record.location, record.channel};
    std::string path = sdsPath(archive.dir, stream, record.startMicros);
    // A stream's first record creates an entry with an empty path, which differs from the wanted
    // one and so leads to an open.
    DayFile& file = archive.open[streamText(stream)];
    // The start time alone decides: a record running over midnight stays in the day it began, and
    // a late record for an earlier day switches back to that day's file.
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
            // Closing also clears the path, so the next write goes through openDayFile, whose
            // length check cuts off a piece that is still there.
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

std::vector<Record> readDayFile(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path, std::ios::binary);
    if (!in) return records;
    std::vector<uint8_t> buffer(kRecordLength);
    // A short last read fails the stream and ends the loop, so a partial record is never parsed.
    // Records keep the order they have in the file.
    while (in.read(reinterpret_cast<char*>(buffer.data()), kRecordLength)) {
        Record record;
        if (!describeRecord(buffer.data(), buffer.size(), record)) break;
        record.bytes = buffer;
        records.push_back(std::move(record));
    }
    return records;
}

bool codeMatches(const std::string& pattern, const std::string& code) {
    return matchPattern(pattern, code);
}

std::vector<Record> readArchive(const std::string& dir,
                                const std::function<bool(const StreamId&)>& wanted,
                                int64_t fromMicros, int64_t toMicros) {
    std::vector<Record> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    // The day files are named for their day, so only the days of the window are opened.
    std::vector<std::string> files;
    for (const auto& yearEntry : fs::directory_iterator(dir, ec)) {
        if (!yearEntry.is_directory(ec)) continue;
        for (const auto& net : fs::directory_iterator(yearEntry.path(), ec)) {
            if (!net.is_directory(ec)) continue;
            for (const auto& sta : fs::directory_iterator(net.path(), ec)) {
                if (!sta.is_directory(ec)) continue;
                for (const auto& cha : fs::directory_iterator(sta.path(), ec)) {
                    if (!cha.is_directory(ec)) continue;
                    for (const auto& file : fs::directory_iterator(cha.path(), ec)) {
                        if (file.is_regular_file(ec)) files.push_back(file.path().string());
                    }
                }
            }
        }
    }
    // One day of margin on each side keeps a record that another tool filed in the day
    // file of the day before or after the one it starts in.
    const int64_t firstDay = fromMicros != 0 ? floorDiv(fromMicros, kDayMicros) - 1 : INT64_MIN;
    // The upper bound is exclusive, hence the -1: a window ending exactly at the start of day 2
    // has day 1 as its last day, and the margin makes that 2 rather than 3.
    const int64_t lastDay = toMicros != 0 ? floorDiv(toMicros - 1, kDayMicros) + 1 : INT64_MAX;
    for (const std::string& path : files) {
        // NET.STA.LOC.CHA.D.YEAR.DOY
        std::string name = fs::path(path).filename().string();
        std::vector<std::string> parts{""};
        for (char ch : name) {
            if (ch == '.')
                parts.emplace_back();
            else
                parts.back() += ch;
        }
        if (parts.size() != 7 || parts[4] != "D") continue;
        int year = std::atoi(parts[5].c_str());
        int doy = std::atoi(parts[6].c_str());
        // atoi gives 0 for text without leading digits, which both lower bounds reject.
        if (year < 1900 || doy < 1 || doy > 366) continue;
        int64_t day = daysFromCivil(year, 1, 1) + doy - 1;
        if (day < firstDay || day > lastDay) continue;
        StreamId id{parts[0], parts[1], parts[2], parts[3]};
        if (!wanted(id)) continue;
        for (Record& r : readDayFile(path)) {
            // The margin days and the partly covered days bring in records outside the window, so
            // each record's own times are tested too.
            if (fromMicros != 0 && r.endMicros < fromMicros) continue;
            if (toMicros != 0 && r.startMicros >= toMicros) continue;
            out.push_back(std::move(r));
        }
    }
    // Directory order is unspecified, so the order is made here. Records with equal stream and
    // start are all kept, in the order they were read.
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
        auto ka = std::tie(a.network, a.station, a.location, a.channel, a.startMicros);
        auto kb = std::tie(b.network, b.station, b.location, b.channel, b.startMicros);
        return ka < kb;
    });
    return out;
}

}  // namespace orvex::station
