/*
 * Reads day files in two ways. The ring's reload path copies whole records into memory, while the
 * scanning functions map a file and hand out only headers and byte offsets, which readFileRange
 * can later turn into bytes. Window queries first pass through an order check whose result is kept
 * in a process-wide map under a mutex; a file that passes is bisected, one that fails is walked
 * record by record. Channel extents are built from a few day files per stream and then widened
 * with the ring's summary.
 */
#include "station/archive/sds_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "station/archive/sds_layout.h"
#include "station/common/utc_time.h"

namespace orvex::station {

std::vector<Record> readDayFile(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path, std::ios::binary);
    if (!in) return records;
    std::vector<uint8_t> buffer(kRecordLength);
    // A partial record at the end makes this read fail, which ends the loop without adding it.
    while (in.read(reinterpret_cast<char*>(buffer.data()), kRecordLength)) {
        Record record;
        if (!describeRecord(buffer.data(), buffer.size(), record)) break;
        // This is a copy, because the next pass reads over the same buffer.
        record.bytes = buffer;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Record> readArchive(const std::string& dir,
                                const std::function<bool(const StreamId&)>& wanted,
                                int64_t fromMicros, int64_t toMicros) {
    std::vector<Record> out;
    // One day of margin on each side keeps a record that another tool filed in the day file of
    // the day before or after the one it starts in.
    std::optional<int64_t> firstDay, lastDay;
    if (fromMicros != 0) firstDay = (dayNumber(fromMicros) - 1) * kMicrosPerDay;
    // The end is exclusive, hence the minus one: a window ending exactly at the midnight that
    // begins day 2 last touches day 1, so with the margin lastDay is the start of day 2, not day
    // 3.
    if (toMicros != 0) lastDay = (dayNumber(toMicros - 1) + 1) * kMicrosPerDay;
    for (const ArchiveDayFile& day : listDayFiles(dir, firstDay, lastDay)) {
        if (!wanted(day.id)) continue;
        for (Record& r : readDayFile(day.path)) {
            // The margin days bring in records outside the window, so each is tested here. One
            // ending exactly at fromMicros is kept, one starting exactly at toMicros is dropped.
            if (fromMicros != 0 && r.endMicros < fromMicros) continue;
            if (toMicros != 0 && r.startMicros >= toMicros) continue;
            out.push_back(std::move(r));
        }
    }
    // Margin files can hold records out of place, so file order alone is not enough. Records with
    // the same stream and start keep the order they were read in.
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
        auto ka = std::tie(a.network, a.station, a.location, a.channel, a.startMicros);
        auto kb = std::tie(b.network, b.station, b.location, b.channel, b.startMicros);
        return ka < kb;
    });
    return out;
}

bool scanDayFile(const std::string& path,
                 const std::function<void(uint64_t, const RecordHeader&)>& visit) {
    // The file is mapped rather than read: only the header of each record is touched, so the
    // data pages are never copied out of the page cache.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const auto length = static_cast<size_t>(kRecordLength);
    const size_t size = static_cast<size_t>(st.st_size) / length * length;
    // mmap refuses a length of zero, so a file without a whole record is answered here, as a
    // success with nothing to visit.
    if (size == 0) {
        ::close(fd);
        return true;
    }
    // The mapping outlives the descriptor, which can therefore be closed at once, whether or not
    // the mapping worked.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    const auto* bytes = static_cast<const uint8_t*>(map);
    RecordHeader header;
    const uint8_t* last = nullptr;  // the last record read into `header`
    for (size_t at = 0; at < size; at += length) {
        const uint8_t* r = bytes + at;
        // An unparsable record is passed over and the scan goes on, unlike readDayFile, which
        // stops. `last` moves only after a successful read, so it stays paired with the record
        // `header` was read from.
        if (!readRecordHeader(r, length, header, last)) continue;
        last = r;
        visit(at, header);
    }
    ::munmap(map, size);
    return true;
}

namespace {

// A day file mapped for reading, whole records only.
struct MappedDayFile {
    // Stays null for a file without a whole record, although open() then returns true; callers
    // must look at size before using record(), which does no bounds check.
    const uint8_t* bytes = nullptr;
    size_t size = 0;  // whole records
    dev_t device = 0;
    ino_t inode = 0;
    bool open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        device = st.st_dev;
        inode = st.st_ino;
        size = static_cast<size_t>(st.st_size) / kRecordLength * kRecordLength;
        if (size > 0) {
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) {
                ::close(fd);
                return false;
            }
            bytes = static_cast<const uint8_t*>(map);
        }
        ::close(fd);
        return true;
    }
    size_t count() const { return size / kRecordLength; }
    const uint8_t* record(size_t i) const { return bytes + i * kRecordLength; }
    ~MappedDayFile() {
        if (bytes) ::munmap(const_cast<uint8_t*>(bytes), size);
    }
};

bool sameStream(const StreamId& a, const StreamId& b) {
    return a.network == b.network && a.station == b.station && a.location == b.location &&
           a.channel == b.channel;
}

// What has been checked of a day file: its first `bytes` are readable records of its stream
// in time order (or, `ordered` false, they are not, and the file is scanned whole).
struct CheckedPrefix {
    dev_t device = 0;
    ino_t inode = 0;
    size_t bytes = 0;
    // Once false it stays false for as long as the entry matches the file, since appending cannot
    // repair the order of earlier records.
    bool ordered = true;
    // The lowest possible values let a file's first record pass the order comparison.
    int64_t lastStart = INT64_MIN, lastEnd = INT64_MIN;
};
// Guards `checked`. It is held for the lookup and for the store but not while headers are read, so
// a long check does not block other files. Two threads may check the same file at once; a result
// covering fewer bytes only means the rest is checked again.
std::mutex checkedMutex;
std::map<std::string, CheckedPrefix> checked;
constexpr size_t kMaxChecked = 20'000;  // day files remembered (then forgotten all at once)

// Extends the check of `path` over what was appended since it was last checked; returns the
// result. A file that was replaced or has shrunk is checked again from its start.
CheckedPrefix checkOrder(const std::string& path, const MappedDayFile& file, const StreamId& id) {
    CheckedPrefix prefix;
    {
        std::lock_guard lock(checkedMutex);
        auto it = checked.find(path);
        // A different inode or a shorter file means the remembered bytes may no longer be there,
        // so the default prefix is kept and checking starts at offset 0.
        if (it != checked.end() && it->second.device == file.device &&
            it->second.inode == file.inode && it->second.bytes <= file.size)
            prefix = it->second;
    }
    prefix.device = file.device;
    prefix.inode = file.inode;
    if (prefix.ordered && prefix.bytes < file.size) {
        RecordHeader h;
        // Resumes where the last check ended: if 10 records were checked and the file now holds
        // 12, only records 10 and 11 are read.
        for (size_t at = prefix.bytes; at < file.size; at += kRecordLength) {
            // Starts and ends must both never decrease, because one bisection searches on ends and
            // the other on starts. Records spanning 0-100 and then 10-50 have ordered starts but
            // fail on their ends. Equal times pass.
            if (!readRecordHeader(file.bytes + at, kRecordLength, h) || !sameStream(h.id, id) ||
                h.startMicros < prefix.lastStart || h.endMicros < prefix.lastEnd) {
                prefix.ordered = false;
                break;
            }
            prefix.lastStart = h.startMicros;
            prefix.lastEnd = h.endMicros;
        }
    }
    // Set to the full size even after an early break, as an unordered file needs no further
    // checking.
    prefix.bytes = file.size;
    std::lock_guard lock(checkedMutex);
    if (checked.size() >= kMaxChecked) checked.clear();
    checked[path] = prefix;
    return prefix;
}

}  // namespace

bool visitDayFileWindow(const std::string& path, const StreamId& id, int64_t fromMicros,
                        int64_t toMicros, int64_t& lastStartMicros,
                        const std::function<void(uint64_t, const RecordHeader&)>& visit,
                        const std::function<void(uint64_t, uint64_t, const RecordHeader&,
                                                 const RecordHeader&)>& visitRun) {
    // Set before anything can fail, so that each early return leaves the "no record" value.
    lastStartMicros = INT64_MIN;
    MappedDayFile file;
    if (!file.open(path)) return false;
    if (file.size == 0) return true;
    const CheckedPrefix prefix = checkOrder(path, file, id);
    // `visitRun` is not used on this path: a caller that passes it must still give a working
    // `visit`.
    if (!prefix.ordered) {
        // Record by record, as a scan: unreadable records and other streams' are passed over.
        RecordHeader h;
        for (size_t i = 0; i < file.count(); ++i) {
            if (!readRecordHeader(file.record(i), kRecordLength, h) || !sameStream(h.id, id))
                continue;
            // Taken before the window test, so it covers the stream's records outside the window
            // too; max is needed because the order is not assured here.
            lastStartMicros = std::max(lastStartMicros, h.startMicros);
            if ((fromMicros == 0 || h.endMicros >= fromMicros) &&
                (toMicros == 0 || h.startMicros <= toMicros))
                visit(i * kRecordLength, h);
        }
        return true;
    }
    lastStartMicros = prefix.lastStart;
    // Every record reads and they follow each other in time (starts and ends): bisect for
    // the first that ends at or after the window's start, walk to the first that starts after
    // its end.
    RecordHeader h;
    // Returns a reference to the one shared `h`, which the next call overwrites. The read's result
    // can be ignored because checkOrder has already parsed each of these records.
    auto headerOf = [&](size_t i) -> const RecordHeader& {
        readRecordHeader(file.record(i), kRecordLength, h);
        return h;
    };
    // Records before `lo` end before the window, those from `hi` on do not. With records 0-10,
    // 10-20, 20-30 and 30-40 and a window of 15 to 25, `lo` ends at 1. An open start leaves it at
    // 0.
    size_t lo = 0, hi = file.count();
    if (fromMicros != 0) {
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (headerOf(mid).endMicros < fromMicros)
                lo = mid + 1;
            else
                hi = mid;
        }
    }
    if (visitRun) {
        size_t end = file.count();
        // Finds the first record starting after the window, searching from `lo`. In the same
        // example `end` becomes 3, so the run is records 1 and 2: offset one record length, length
        // two.
        if (toMicros != 0) {
            size_t a = lo;
            while (a < end) {
                const size_t mid = a + (end - a) / 2;
                if (headerOf(mid).startMicros <= toMicros)
                    a = mid + 1;
                else
                    end = mid;
            }
        }
        // The two meet when the window falls in a gap or outside the file's data.
        if (lo < end) {
            // Copied, since headerOf(end - 1) below overwrites the shared header.
            const RecordHeader first = headerOf(lo);
            visitRun(lo * kRecordLength, (end - lo) * kRecordLength, first, headerOf(end - 1));
        }
        return true;
    }
    for (size_t i = lo; i < file.count(); ++i) {
        const RecordHeader& r = headerOf(i);
        if (toMicros != 0 && r.startMicros > toMicros) break;
        visit(i * kRecordLength, r);
    }
    return true;
}

int64_t fileModifiedMicros(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

bool readFileRange(const std::string& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Remembered so that a failed read can cut `out` back to what the caller had in it.
    const size_t base = out.size();
    out.resize(base + length);
    uint64_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so the loop continues from `done`. An
        // interrupted call is retried; end of file or another error ends the loop.
        const ssize_t n =
            ::pread(fd, out.data() + base + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (done < length) {
        out.resize(base);
        return false;
    }
    return true;
}

std::vector<ChannelExtent> listChannelExtents(const std::string& root, const RecordRing* ring) {
    std::map<std::string, ChannelExtent> byStream;
    const std::vector<ArchiveDayFile> files = listDayFiles(root, std::nullopt, std::nullopt);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string key = streamText(files[i].id);
        // Relies on the list being ordered by stream, then day: neighbours with another key mark a
        // stream's oldest and newest file. Of 30 files two are scanned; a lone file is both and is
        // scanned once.
        const bool first = i == 0 || streamText(files[i - 1].id) != key;
        const bool last = i + 1 == files.size() || streamText(files[i + 1].id) != key;
        if (!first && !last) continue;
        scanDayFile(files[i].path, [&](uint64_t, const RecordHeader& h) {
            auto [it, added] = byStream.try_emplace(key);
            ChannelExtent& e = it->second;
            if (added) {
                e = {h.id, h.sampleRate, h.startMicros, h.endMicros};
                return;
            }
            e.startMicros = std::min(e.startMicros, h.startMicros);
            // On equal ends the later record wins, so the sample rate comes from the last one
            // visited.
            if (h.endMicros >= e.endMicros) {
                e.endMicros = h.endMicros;
                e.sampleRate = h.sampleRate;
            }
        });
    }
    if (ring) {
        // Each stream's oldest and newest record, as the ring's index keeps them: no walk.
        for (const StationSummary& station : ringSummary(*ring)) {
            for (const StreamSummary& s : station.streams) {
                if (!s.held) continue;
                const StreamId id{station.network, station.station, s.location, s.channel};
                // Uses the same text key as the archive pass, so the ring widens an existing
                // extent, or adds one for a stream that has no day file yet.
                auto [it, added] = byStream.try_emplace(streamText(id));
                ChannelExtent& e = it->second;
                if (added) {
                    e = {id, s.lastSampleRate, s.firstStartMicros, s.lastEndMicros};
                    continue;
                }
                e.startMicros = std::min(e.startMicros, s.firstStartMicros);
                if (s.lastEndMicros >= e.endMicros) {
                    e.endMicros = s.lastEndMicros;
                    e.sampleRate = s.lastSampleRate;
                }
            }
        }
    }
    std::vector<ChannelExtent> out;
    for (auto& [key, e] : byStream) out.push_back(e);
    return out;
}

}  // namespace orvex::station
