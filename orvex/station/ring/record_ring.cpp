#include "station/ring/record_ring.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "station/mseed/record_header.h"

namespace orvex::station {

namespace {

constexpr uint16_t kNoStream = 0xFFFF;  // streams past the 65535th: their records stay in memory

std::string streamKey(const std::string& network, const std::string& station,
                      const std::string& location, const std::string& channel) {
    return network + "_" + station + "_" + location + "_" + channel;
}

RingStream& streamOf(RecordRing& ring, const std::string& network, const std::string& station,
                     const std::string& location, const std::string& channel) {
    auto [it, added] = ring.streams.try_emplace(streamKey(network, station, location, channel));
    if (added) {
        RingStream& s = it->second;
        s.network = network;
        s.station = station;
        s.location = location;
        s.channel = channel;
        s.stationKey = stationKey(network, station);
        s.index = kNoStream;
        if (ring.streamList.size() < kNoStream) {
            s.index = static_cast<uint16_t>(ring.streamList.size());
            ring.streamList.push_back(&s);
        }
    }
    return it->second;
}

// Calls `f` for each stream of the station `key` (streams are keyed "NET_STA_LOC_CHA").
template <typename F>
void forStreams(const RecordRing& ring, const std::string& key, F f) {
    const std::string prefix = key + "_";
    for (auto it = ring.streams.lower_bound(prefix);
         it != ring.streams.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (it->second.stationKey == key) f(it->second);
}

uint64_t frontPosition(const RecordRing& ring) {
    return ring.appended - ring.records.size();
}

// The count of appends whose low 32 bits an index holds.
uint64_t fullPosition(const RecordRing& ring, uint32_t low) {
    const uint64_t front = frontPosition(ring);
    return front + static_cast<uint32_t>(low - static_cast<uint32_t>(front));
}

const RingEntry& entryAt(const RecordRing& ring, uint64_t position) {
    return ring.records[static_cast<size_t>(position - frontPosition(ring))];
}

// The record appended as number `position` in one of the ring's in-memory lists, or null.
const RecordPtr* findIn(const std::deque<std::pair<uint64_t, RecordPtr>>& list, uint64_t position) {
    if (list.empty() || position < list.front().first || position > list.back().first)
        return nullptr;
    // Without an archive every record is in the list: where the difference says.
    const uint64_t guess = position - list.front().first;
    if (guess < list.size() && list[guess].first == position) return &list[guess].second;
    auto it = std::lower_bound(list.begin(), list.end(), position,
                               [](const auto& item, uint64_t p) { return item.first < p; });
    return it != list.end() && it->first == position ? &it->second : nullptr;
}

const Record* memoryRecord(const RecordRing& ring, uint64_t position) {
    const RecordPtr* r = findIn(ring.inMemory, position);
    return r ? r->get() : nullptr;
}

int64_t endOf(const RecordRing& ring, uint64_t position, const RingEntry& e) {
    if (e.span != kWideSpan) return e.startMicros + static_cast<int64_t>(e.span);
    const Record* r = memoryRecord(ring, position);
    return r ? r->endMicros : e.startMicros;
}

int64_t endOf(const RecordRing& ring, uint64_t position) {
    return endOf(ring, position, entryAt(ring, position));
}

double rateOf(const RecordRing& ring, uint64_t position) {
    const RingEntry& e = entryAt(ring, position);
    if (e.file != kInMemory) return ring.rates[e.rate];
    const Record* r = memoryRecord(ring, position);
    return r ? r->sampleRate : 0;
}

RingStream* streamOfEntry(RecordRing& ring, uint64_t position, const RingEntry& e) {
    if (e.stream != kNoStream) return ring.streamList[e.stream];
    const Record* r = memoryRecord(ring, position);
    if (!r) return nullptr;
    auto it = ring.streams.find(streamKey(r->network, r->station, r->location, r->channel));
    return it == ring.streams.end() ? nullptr : &it->second;
}

// The index of `rate` in the ring's rates (added when new), -1 when the table is full.
int rateIndex(RecordRing& ring, double rate) {
    for (size_t i = ring.rates.size(); i-- > 0;)
        if (ring.rates[i] == rate) return static_cast<int>(i);
    if (ring.rates.size() >= 0xFFFF) return -1;
    ring.rates.push_back(rate);
    return static_cast<int>(ring.rates.size() - 1);
}

// The slot of the day file at `place`, taken for one more record; -1 when it cannot be held.
int acquireFile(RecordRing& ring, const RecordPlace& place) {
    const std::pair<uint64_t, uint64_t> id{place.device, place.inode};
    auto it = ring.fileIds.find(id);
    if (it != ring.fileIds.end()) {
        ++ring.files[it->second].records;
        return it->second;
    }
    if (ring.freeFiles.empty() && ring.files.size() >= kInMemory) return -1;
    std::shared_ptr<RingFile> file = holdDayFile(place);
    if (!file) return -1;
    uint16_t slot = 0;
    if (!ring.freeFiles.empty()) {
        slot = ring.freeFiles.back();
        ring.freeFiles.pop_back();
    } else {
        slot = static_cast<uint16_t>(ring.files.size());
        ring.files.emplace_back();
    }
    ring.files[slot] = {std::move(file), 1};
    ring.fileIds[id] = slot;
    return slot;
}

void releaseFile(RecordRing& ring, uint16_t slot) {
    RecordRing::FileSlot& f = ring.files[slot];
    if (--f.records > 0) return;
    ring.fileIds.erase({f.file->device, f.file->inode});
    f.file.reset();  // the descriptor closes with the last reader holding it
    ring.freeFiles.push_back(slot);
}

void dropExpired(RecordRing& ring) {
    if (ring.records.empty()) return;
    const int64_t newest = endOf(ring, ring.appended - 1);
    while (!ring.records.empty()) {
        const uint64_t position = frontPosition(ring);
        const RingEntry& e = ring.records.front();
        if (ring.records.size() <= ring.maxRecords &&
            endOf(ring, position, e) >= newest - ring.keepMicros)
            break;
        // Each stream's and station's records leave in the order they came, so the oldest is
        // at the front of each.
        const auto low = static_cast<uint32_t>(position);
        if (RingStream* s = streamOfEntry(ring, position, e)) {
            if (!s->held.empty() && s->held.front() == low) s->held.pop_front();
            auto st = ring.stations.find(s->stationKey);
            if (st != ring.stations.end() && !st->second.held.empty() &&
                st->second.held.front() == low)
                st->second.held.pop_front();
        }
        if (e.file == kInMemory) {
            if (!ring.inMemory.empty() && ring.inMemory.front().first == position)
                ring.inMemory.pop_front();
        } else {
            releaseFile(ring, e.file);
            if (!ring.recent.empty() && ring.recent.front().first == position)
                ring.recent.pop_front();
        }
        ring.records.pop_front();
    }
}

int64_t periodMicros(double sampleRate) {
    return sampleRate > 0 ? static_cast<int64_t>(1e6 / sampleRate + 0.5) : 0;
}

// A record taken out for a reader: in memory already, or to be read from its day file once
// the lock is freed.
struct Taken {
    RecordPtr record;
    std::shared_ptr<RingFile> file;
    uint64_t offset = 0;
    Record pending;  // all but the bytes
};

// Under the lock: the record appended as `position`, as a reader will have it.
void takeOut(const RecordRing& ring, uint64_t position, std::vector<Taken>& out) {
    const RingEntry& e = entryAt(ring, position);
    const RecordPtr* held =
        e.file == kInMemory ? findIn(ring.inMemory, position) : findIn(ring.recent, position);
    if (held) {
        out.push_back({*held, nullptr, 0, {}});
        return;
    }
    if (e.file == kInMemory) return;  // never: a record in memory is in the list
    Taken t;
    t.file = ring.files[e.file].file;
    t.offset = static_cast<uint64_t>(e.block) * kRecordLength;
    const RingStream& s = *ring.streamList[e.stream];
    Record& r = t.pending;
    r.network = s.network;
    r.station = s.station;
    r.location = s.location;
    r.channel = s.channel;
    r.startMicros = e.startMicros;
    r.endMicros = e.startMicros + static_cast<int64_t>(e.span);
    r.sampleCount = e.sampleCount;
    r.sampleRate = ring.rates[e.rate];
    r.sequence = e.sequence;
    out.push_back(std::move(t));
}

// The bytes read are the record the ring was told of: its stream and first sample (to the
// header's resolution). A day file cut short or written over by another program fails this.
bool isRecordOf(const std::vector<uint8_t>& bytes, const Record& r) {
    RecordHeader h;
    if (!readRecordHeader(bytes.data(), bytes.size(), h)) return false;
    return h.id.network == r.network && h.id.station == r.station && h.id.location == r.location &&
           h.id.channel == r.channel && h.sampleCount == r.sampleCount &&
           std::llabs(h.startMicros - r.startMicros) < 100;
}

// After the lock: the records read back from their day files; one that cannot be is left out.
std::vector<RecordPtr> finish(const RecordRing& ring, std::vector<Taken>& taken) {
    std::vector<RecordPtr> out;
    out.reserve(taken.size());
    for (Taken& t : taken) {
        if (t.record) {
            out.push_back(std::move(t.record));
            continue;
        }
        if (readDayFileBytes(*t.file, t.offset, kRecordLength, t.pending.bytes) &&
            isRecordOf(t.pending.bytes, t.pending)) {
            out.push_back(std::make_shared<const Record>(std::move(t.pending)));
            continue;
        }
        ring.unreadable.fetch_add(1, std::memory_order_relaxed);
        if (!t.file->failed.exchange(true) && ring.log)
            ring.log(t.file->path + ": a record at offset " + std::to_string(t.offset) +
                     " no longer reads back as it was written (the file was cut short or "
                     "written over): such records are left out");
    }
    return out;
}

}  // namespace

RecordPtr appendRecord(RecordRing& ring, Record record, const RecordPlace* place) {
    RecordPtr stored;
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(ring.mutex);
        const std::string key = stationKey(record.network, record.station);
        uint64_t& next = ring.nextSeq[key];
        record.sequence = next++;
        RingStream& stream =
            streamOf(ring, record.network, record.station, record.location, record.channel);
        const uint64_t position = ring.appended;
        RingEntry e;
        e.startMicros = record.startMicros;
        e.sequence = record.sequence;
        const int64_t span = record.endMicros - record.startMicros;
        e.span = span >= 0 && span < static_cast<int64_t>(kWideSpan) ? static_cast<uint32_t>(span)
                                                                     : kWideSpan;
        e.stream = stream.index;
        e.file = kInMemory;
        const bool hasBytes = !record.bytes.empty();
        // By reference when the record is where the ring can find it again and all it needs
        // of it fits in its entry; otherwise it stays in memory whole.
        const uint64_t block = place ? place->offset / kRecordLength : 0;
        if (place && place->offset % kRecordLength == 0 && block <= 0xFFFFFFFFu &&
            (!hasBytes || record.bytes.size() == static_cast<size_t>(kRecordLength)) &&
            e.span != kWideSpan && record.sampleCount >= 0 && record.sampleCount <= 0xFFFF &&
            stream.index != kNoStream) {
            const int rate = rateIndex(ring, record.sampleRate);
            const int slot = rate < 0 ? -1 : acquireFile(ring, *place);
            if (slot >= 0) {
                e.file = static_cast<uint16_t>(slot);
                e.block = static_cast<uint32_t>(block);
                e.sampleCount = static_cast<uint16_t>(record.sampleCount);
                e.rate = static_cast<uint16_t>(rate);
            }
        }
        // A record read again at start that cannot be held by reference (no descriptor to be
        // had): its bytes now, before any reader is served.
        if (place && e.file == kInMemory && !hasBytes &&
            !readPlaceBytes(*place, kRecordLength, record.bytes))
            return nullptr;
        stored = std::make_shared<const Record>(std::move(record));
        if (e.file == kInMemory) {
            ring.inMemory.emplace_back(position, stored);
        } else if (hasBytes && ring.recentInMemory > 0) {
            ring.recent.emplace_back(position, stored);
            while (ring.recent.size() > ring.recentInMemory) ring.recent.pop_front();
        }
        ring.records.push_back(e);
        ring.stations[key].held.push_back(static_cast<uint32_t>(position));
        stream.held.push_back(static_cast<uint32_t>(position));
        ++ring.appended;
        dropExpired(ring);
        listeners = ring.listeners;
    }
    for (auto& listener : listeners) listener();
    return stored;
}

void declareStream(RecordRing& ring, const std::string& network, const std::string& station,
                   const std::string& location, const std::string& channel) {
    std::lock_guard lock(ring.mutex);
    streamOf(ring, network, station, location, channel);
    ring.nextSeq.try_emplace(stationKey(network, station), 0);
}

void setNextSequence(RecordRing& ring, const std::string& key, uint64_t next) {
    std::lock_guard lock(ring.mutex);
    ring.nextSeq[key] = next;
}

uint64_t nextSequence(const RecordRing& ring, const std::string& key) {
    std::lock_guard lock(ring.mutex);
    auto it = ring.nextSeq.find(key);
    return it == ring.nextSeq.end() ? 0 : it->second;
}

namespace {

// The index in a station's `held` of its first record numbered `next` or later.
size_t firstAtOrAfter(const RecordRing& ring, const std::deque<uint32_t>& held, uint64_t next) {
    auto sequence = [&](size_t i) { return entryAt(ring, fullPosition(ring, held[i])).sequence; };
    if (held.empty() || next <= sequence(0)) return 0;
    // Numbers run on by one while the station's counter is not set anew, so the record is
    // usually right where the difference says; otherwise, bisection.
    const uint64_t offset = next - sequence(0);
    if (offset < held.size() && sequence(offset) == next && sequence(offset - 1) < next)
        return static_cast<size_t>(offset);
    return static_cast<size_t>(
        std::partition_point(
            held.begin(), held.end(),
            [&](uint32_t p) { return entryAt(ring, fullPosition(ring, p)).sequence < next; }) -
        held.begin());
}

}  // namespace

std::vector<RecordPtr> takeNew(const RecordRing& ring, RingCursor& cursor, size_t max) {
    std::vector<Taken> taken;
    if (max == 0) return {};
    {
        std::lock_guard lock(ring.mutex);
        // Where the cursor stands in each station it follows.
        struct Place {
            const std::deque<uint32_t>* held;
            size_t index;
            uint64_t* next;
        };
        std::vector<Place> places;
        for (auto& [key, next] : cursor.next) {
            auto it = ring.stations.find(key);
            if (it == ring.stations.end()) continue;
            const auto& held = it->second.held;
            const size_t index = firstAtOrAfter(ring, held, next);
            if (index < held.size()) places.push_back({&held, index, &next});
        }
        if (places.empty()) return {};
        taken.reserve(std::min(max, size_t{256}));
        // Records merged across stations in the order they came (one station: its own order).
        for (size_t n = 0; n < max; ++n) {
            Place* oldest = nullptr;
            for (Place& p : places) {
                if (p.index >= p.held->size()) continue;
                if (!oldest || fullPosition(ring, (*p.held)[p.index]) <
                                   fullPosition(ring, (*oldest->held)[oldest->index]))
                    oldest = &p;
            }
            if (!oldest) break;
            const uint64_t position = fullPosition(ring, (*oldest->held)[oldest->index++]);
            *oldest->next = entryAt(ring, position).sequence + 1;
            takeOut(ring, position, taken);
        }
    }
    return finish(ring, taken);
}

std::vector<RecordPtr> recordsInWindow(const RecordRing& ring, int64_t fromMicros,
                                       int64_t toMicros) {
    std::vector<Taken> taken;
    {
        std::lock_guard lock(ring.mutex);
        const uint64_t front = frontPosition(ring);
        for (size_t i = 0; i < ring.records.size(); ++i) {
            const RingEntry& e = ring.records[i];
            if (fromMicros != 0 && endOf(ring, front + i, e) < fromMicros) continue;
            if (toMicros != 0 && e.startMicros >= toMicros) continue;
            takeOut(ring, front + i, taken);
        }
    }
    return finish(ring, taken);
}

std::vector<RecordPtr> streamRecordsInWindow(
    const RecordRing& ring, int64_t fromMicros, int64_t lastStartMicros,
    const std::function<bool(const RingStream& stream, int64_t& after)>& choose) {
    std::vector<Taken> taken;
    {
        std::lock_guard lock(ring.mutex);
        for (const auto& [key, s] : ring.streams) {
            int64_t after = INT64_MIN;
            if (s.held.empty() || !choose(s, after)) continue;
            // Records of a stream follow each other in time: both bounds are bisections.
            auto first = std::partition_point(s.held.begin(), s.held.end(), [&](uint32_t low) {
                const uint64_t p = fullPosition(ring, low);
                return (fromMicros != 0 && endOf(ring, p) < fromMicros) ||
                       entryAt(ring, p).startMicros <= after;
            });
            for (auto it = first; it != s.held.end(); ++it) {
                const uint64_t p = fullPosition(ring, *it);
                if (lastStartMicros != 0 && entryAt(ring, p).startMicros > lastStartMicros) break;
                takeOut(ring, p, taken);
            }
        }
    }
    return finish(ring, taken);
}

uint64_t oldestSequence(const RecordRing& ring, const std::string& key) {
    std::lock_guard lock(ring.mutex);
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    forStreams(ring, key, [&](const RingStream& s) {
        if (!s.held.empty())
            oldest = std::min(oldest, entryAt(ring, fullPosition(ring, s.held.front())).sequence);
    });
    return oldest == std::numeric_limits<uint64_t>::max() ? 0 : oldest;
}

uint64_t sequenceFromTime(const RecordRing& ring, const std::string& key, int64_t fromMicros) {
    std::lock_guard lock(ring.mutex);
    // Each stream's records follow each other in time: bisect each for its first record that
    // reaches the time, and take the lowest number among them.
    uint64_t first = std::numeric_limits<uint64_t>::max();
    forStreams(ring, key, [&](const RingStream& s) {
        auto it = std::partition_point(s.held.begin(), s.held.end(), [&](uint32_t low) {
            const uint64_t p = fullPosition(ring, low);
            return endOf(ring, p) + periodMicros(rateOf(ring, p)) <= fromMicros;
        });
        if (it != s.held.end())
            first = std::min(first, entryAt(ring, fullPosition(ring, *it)).sequence);
    });
    if (first != std::numeric_limits<uint64_t>::max()) return first;
    auto it = ring.nextSeq.find(key);
    return it == ring.nextSeq.end() ? 0 : it->second;
}

std::vector<StationSummary> ringSummary(const RecordRing& ring) {
    std::map<std::string, StationSummary> byKey;
    std::lock_guard lock(ring.mutex);
    for (const auto& [key, next] : ring.nextSeq) {
        StationSummary& s = byKey[key];
        const size_t underscore = key.find('_');
        s.network = key.substr(0, underscore);
        s.station = underscore == std::string::npos ? "" : key.substr(underscore + 1);
        s.firstSeq = s.nextSeq = next;
    }
    for (const auto& [key, stream] : ring.streams) {
        StationSummary& s = byKey[stream.stationKey];
        s.network = stream.network;
        s.station = stream.station;
        StreamSummary summary;
        summary.location = stream.location;
        summary.channel = stream.channel;
        if (!stream.held.empty()) {
            const uint64_t first = fullPosition(ring, stream.held.front());
            const uint64_t last = fullPosition(ring, stream.held.back());
            summary.held = true;
            summary.firstSeq = entryAt(ring, first).sequence;
            summary.lastSeq = entryAt(ring, last).sequence;
            summary.firstStartMicros = entryAt(ring, first).startMicros;
            summary.lastEndMicros = endOf(ring, last);
            summary.lastSampleRate = rateOf(ring, last);
            s.firstSeq = std::min(s.firstSeq, summary.firstSeq);
        }
        s.streams.push_back(std::move(summary));
    }
    std::vector<StationSummary> out;
    out.reserve(byKey.size());
    for (auto& [key, s] : byKey) {
        std::sort(s.streams.begin(), s.streams.end(),
                  [](const StreamSummary& a, const StreamSummary& b) {
                      return std::tie(a.location, a.channel) < std::tie(b.location, b.channel);
                  });
        out.push_back(std::move(s));
    }
    return out;
}

void addListener(RecordRing& ring, std::function<void()> listener) {
    std::lock_guard lock(ring.mutex);
    ring.listeners.push_back(std::move(listener));
}

}  // namespace orvex::station
