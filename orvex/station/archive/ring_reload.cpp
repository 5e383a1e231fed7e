#include "station/archive/ring_reload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "station/archive/sds_layout.h"
#include "station/common/utc_time.h"
#include "station/mseed/record_header.h"

namespace orvex::station {

namespace {

// One record found in a day file: what the ring keeps of it.
struct Found {
    uint32_t file = 0;  // index into the day files read
    uint64_t offset = 0;
    int64_t startMicros = 0;
    int64_t endMicros = 0;
    int sampleCount = 0;
    double sampleRate = 0;
    uint64_t sequence = 0;
};

// A day file open for the reload, its records' headers read through a mapping.
struct OpenDayFile {
    StreamId id;
    std::string path;
    RecordPlace place;
    OpenDayFile() = default;
    OpenDayFile(const OpenDayFile&) = delete;
    OpenDayFile(OpenDayFile&& o) noexcept
        : id(std::move(o.id)), path(std::move(o.path)), place(std::move(o.place)) {
        o.place.fd = -1;
    }
    ~OpenDayFile() {
        if (place.fd >= 0) ::close(place.fd);
    }
};

// The header's six sequence digits (spaces count as none).
int headerSequence(const uint8_t* bytes) {
    int n = 0;
    for (int i = 0; i < 6; ++i)
        if (bytes[i] >= '0' && bytes[i] <= '9') n = n * 10 + (bytes[i] - '0');
    return n;
}

// The whole records of the file whose data ends at or after `fromMicros`.
void readHeaders(const OpenDayFile& day, uint32_t index, int64_t fromMicros,
                 std::vector<Found>& out) {
    struct stat st {};
    if (::fstat(day.place.fd, &st) != 0) return;
    const size_t size = static_cast<size_t>(st.st_size) / kRecordLength * kRecordLength;
    if (size == 0) return;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, day.place.fd, 0);
    if (map == MAP_FAILED) return;
    const auto* bytes = static_cast<const uint8_t*>(map);
    RecordHeader h;
    const uint8_t* last = nullptr;
    for (size_t at = 0; at < size; at += kRecordLength) {
        const uint8_t* r = bytes + at;
        // A torn or damaged record ends what is taken of the file.
        if (!readRecordHeader(r, kRecordLength, h, last) || h.id.network != day.id.network ||
            h.id.station != day.id.station || h.id.location != day.id.location ||
            h.id.channel != day.id.channel)
            break;
        last = r;
        if (fromMicros != 0 && h.endMicros < fromMicros) continue;
        out.push_back({index, at, h.startMicros, h.endMicros, h.sampleCount, h.sampleRate,
                       static_cast<uint64_t>(headerSequence(r))});
    }
    ::munmap(map, size);
}

}  // namespace

size_t reloadRing(RecordRing& ring, const std::string& archiveDir,
                  const std::function<bool(const StreamId&)>& wanted, int64_t fromMicros,
                  const SequenceState& state) {
    // One day of margin before the first day keeps a record that another tool filed in the day
    // file of the day before the one it starts in.
    std::optional<int64_t> firstDay;
    if (fromMicros != 0) firstDay = (dayNumber(fromMicros) - 1) * kMicrosPerDay;
    std::vector<OpenDayFile> days;
    std::vector<Found> found;
    for (const ArchiveDayFile& listed : listDayFiles(archiveDir, firstDay, std::nullopt)) {
        if (!wanted(listed.id)) continue;
        OpenDayFile day;
        day.id = listed.id;
        day.path = listed.path;
        day.place.fd = ::open(listed.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (day.place.fd < 0) continue;
        struct stat st {};
        if (::fstat(day.place.fd, &st) != 0) continue;
        day.place.device = static_cast<uint64_t>(st.st_dev);
        day.place.inode = static_cast<uint64_t>(st.st_ino);
        day.place.path = listed.path;
        days.push_back(std::move(day));
        readHeaders(days.back(), static_cast<uint32_t>(days.size() - 1), fromMicros, found);
    }
    // Each record's full number, unfolded from its header's against the saved state.
    for (Found& f : found) {
        const StreamId& id = days[f.file].id;
        auto it = state.find(stationKey(id.network, id.station));
        const uint64_t reference = it == state.end() ? 0 : it->second;
        f.sequence = unfoldSequence(static_cast<int>(f.sequence), reference);
    }
    auto stationOf = [&](const Found& f) {
        const StreamId& id = days[f.file].id;
        return std::tie(id.network, id.station);
    };
    std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        return std::tuple_cat(stationOf(a), std::tie(a.sequence, a.startMicros)) <
               std::tuple_cat(stationOf(b), std::tie(b.sequence, b.startMicros));
    });
    std::map<std::string, uint64_t> next = state;
    for (const Found& f : found) {
        OpenDayFile& day = days[f.file];
        std::string key = stationKey(day.id.network, day.id.station);
        next[key] = std::max(next[key], f.sequence + 1);
        setNextSequence(ring, key, f.sequence);
        Record r;
        r.network = day.id.network;
        r.station = day.id.station;
        r.location = day.id.location;
        r.channel = day.id.channel;
        r.startMicros = f.startMicros;
        r.endMicros = f.endMicros;
        r.sampleCount = f.sampleCount;
        r.sampleRate = f.sampleRate;
        day.place.offset = f.offset;
        appendRecord(ring, std::move(r), &day.place);
    }
    for (const auto& [key, n] : next) setNextSequence(ring, key, n);
    return found.size();
}

}  // namespace orvex::station
