#include "station/archive/sds_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <tuple>

#include "station/archive/sds_layout.h"
#include "station/common/utc_time.h"

namespace orvex::station {

std::vector<Record> readDayFile(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path, std::ios::binary);
    if (!in) return records;
    std::vector<uint8_t> buffer(kRecordLength);
    while (in.read(reinterpret_cast<char*>(buffer.data()), kRecordLength)) {
        Record record;
        if (!describeRecord(buffer.data(), buffer.size(), record)) break;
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
    if (toMicros != 0) lastDay = (dayNumber(toMicros - 1) + 1) * kMicrosPerDay;
    for (const ArchiveDayFile& day : listDayFiles(dir, firstDay, lastDay)) {
        if (!wanted(day.id)) continue;
        for (Record& r : readDayFile(day.path)) {
            if (fromMicros != 0 && r.endMicros < fromMicros) continue;
            if (toMicros != 0 && r.startMicros >= toMicros) continue;
            out.push_back(std::move(r));
        }
    }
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
    if (size == 0) {
        ::close(fd);
        return true;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    const auto* bytes = static_cast<const uint8_t*>(map);
    RecordHeader header;
    const uint8_t* last = nullptr;  // the last record read into `header`
    for (size_t at = 0; at < size; at += length) {
        const uint8_t* r = bytes + at;
        if (!readRecordHeader(r, length, header, last)) continue;
        last = r;
        visit(at, header);
    }
    ::munmap(map, size);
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
    const size_t base = out.size();
    out.resize(base + length);
    uint64_t done = 0;
    while (done < length) {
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
            if (h.endMicros >= e.endMicros) {
                e.endMicros = h.endMicros;
                e.sampleRate = h.sampleRate;
            }
        });
    }
    if (ring) {
        for (const RecordPtr& r : recordsInWindow(*ring, 0, 0)) {
            const StreamId id{r->network, r->station, r->location, r->channel};
            auto [it, added] = byStream.try_emplace(streamText(id));
            ChannelExtent& e = it->second;
            if (added) {
                e = {id, r->sampleRate, r->startMicros, r->endMicros};
                continue;
            }
            e.startMicros = std::min(e.startMicros, r->startMicros);
            if (r->endMicros >= e.endMicros) {
                e.endMicros = r->endMicros;
                e.sampleRate = r->sampleRate;
            }
        }
    }
    std::vector<ChannelExtent> out;
    for (auto& [key, e] : byStream) out.push_back(e);
    return out;
}

}  // namespace orvex::station
