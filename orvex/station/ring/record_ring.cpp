#include "station/ring/record_ring.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <tuple>

namespace orvex::station {

namespace {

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

void dropExpired(RecordRing& ring) {
    if (ring.records.empty()) return;
    const int64_t newest = ring.records.back()->endMicros;
    while (ring.records.size() > ring.maxRecords ||
           (!ring.records.empty() && ring.records.front()->endMicros < newest - ring.keepMicros)) {
        const Record& r = *ring.records.front();
        // Each stream's records leave in the order they came, so the oldest is at its front.
        auto it = ring.streams.find(streamKey(r.network, r.station, r.location, r.channel));
        if (it != ring.streams.end() && !it->second.held.empty() &&
            it->second.held.front().record == &r)
            it->second.held.pop_front();
        auto st = ring.stations.find(stationKey(r.network, r.station));
        if (st != ring.stations.end() && !st->second.held.empty() &&
            st->second.held.front() == ring.appended - ring.records.size())
            st->second.held.pop_front();
        ring.records.pop_front();
    }
}

int64_t periodMicros(const Record& r) {
    return r.sampleRate > 0 ? static_cast<int64_t>(1e6 / r.sampleRate + 0.5) : 0;
}

}  // namespace

RecordPtr appendRecord(RecordRing& ring, Record record) {
    RecordPtr stored;
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(ring.mutex);
        const std::string key = stationKey(record.network, record.station);
        uint64_t& next = ring.nextSeq[key];
        record.sequence = next++;
        stored = std::make_shared<const Record>(std::move(record));
        ring.records.push_back(stored);
        ring.stations[key].held.push_back(ring.appended);
        streamOf(ring, stored->network, stored->station, stored->location, stored->channel)
            .held.push_back({ring.appended, stored.get()});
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

// The record appended as number `position`, which the ring holds.
const RecordPtr& heldRecord(const RecordRing& ring, uint64_t position) {
    return ring.records[static_cast<size_t>(position - (ring.appended - ring.records.size()))];
}

// The index in a station's `held` of its first record numbered `next` or later.
size_t firstAtOrAfter(const RecordRing& ring, const std::deque<uint64_t>& held, uint64_t next) {
    auto sequence = [&](size_t i) { return heldRecord(ring, held[i])->sequence; };
    if (held.empty() || next <= sequence(0)) return 0;
    // Numbers run on by one while the station's counter is not set anew, so the record is
    // usually right where the difference says; otherwise, bisection.
    const uint64_t offset = next - sequence(0);
    if (offset < held.size() && sequence(offset) == next && sequence(offset - 1) < next)
        return static_cast<size_t>(offset);
    return static_cast<size_t>(
        std::partition_point(held.begin(), held.end(),
                             [&](uint64_t p) { return heldRecord(ring, p)->sequence < next; }) -
        held.begin());
}

}  // namespace

std::vector<RecordPtr> takeNew(const RecordRing& ring, RingCursor& cursor, size_t max) {
    std::vector<RecordPtr> out;
    if (max == 0) return out;
    std::lock_guard lock(ring.mutex);
    // Where the cursor stands in each station it follows.
    struct Place {
        const std::deque<uint64_t>* held;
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
    if (places.empty()) return out;
    out.reserve(std::min(max, size_t{256}));
    if (places.size() == 1) {
        Place& p = places.front();
        for (; p.index < p.held->size() && out.size() < max; ++p.index)
            out.push_back(heldRecord(ring, (*p.held)[p.index]));
        *p.next = out.back()->sequence + 1;
        return out;
    }
    // Several stations: their records merged in the order they came.
    while (out.size() < max) {
        Place* oldest = nullptr;
        for (Place& p : places) {
            if (p.index >= p.held->size()) continue;
            if (!oldest || (*p.held)[p.index] < (*oldest->held)[oldest->index]) oldest = &p;
        }
        if (!oldest) break;
        const RecordPtr& r = heldRecord(ring, (*oldest->held)[oldest->index++]);
        out.push_back(r);
        *oldest->next = r->sequence + 1;
    }
    return out;
}

std::vector<RecordPtr> recordsInWindow(const RecordRing& ring, int64_t fromMicros,
                                       int64_t toMicros) {
    std::vector<RecordPtr> out;
    std::lock_guard lock(ring.mutex);
    for (const RecordPtr& r : ring.records) {
        if (fromMicros != 0 && r->endMicros < fromMicros) continue;
        if (toMicros != 0 && r->startMicros >= toMicros) continue;
        out.push_back(r);
    }
    return out;
}

std::vector<RecordPtr> streamRecordsInWindow(
    const RecordRing& ring, int64_t fromMicros, int64_t lastStartMicros,
    const std::function<bool(const RingStream& stream, int64_t& after)>& choose) {
    std::vector<RecordPtr> out;
    std::lock_guard lock(ring.mutex);
    // A stream's index points at the records the ring's deque holds the shared pointers of:
    // each is found there by its append count.
    const uint64_t front = ring.appended - ring.records.size();
    for (const auto& [key, s] : ring.streams) {
        int64_t after = INT64_MIN;
        if (s.held.empty() || !choose(s, after)) continue;
        // Records of a stream follow each other in time: both bounds are bisections.
        auto first =
            std::partition_point(s.held.begin(), s.held.end(), [&](const RingStream::Held& h) {
                return (fromMicros != 0 && h.record->endMicros < fromMicros) ||
                       h.record->startMicros <= after;
            });
        for (auto it = first; it != s.held.end(); ++it) {
            if (lastStartMicros != 0 && it->record->startMicros > lastStartMicros) break;
            out.push_back(ring.records[static_cast<size_t>(it->position - front)]);
        }
    }
    return out;
}

uint64_t oldestSequence(const RecordRing& ring, const std::string& key) {
    std::lock_guard lock(ring.mutex);
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    forStreams(ring, key, [&](const RingStream& s) {
        if (!s.held.empty()) oldest = std::min(oldest, s.held.front().record->sequence);
    });
    return oldest == std::numeric_limits<uint64_t>::max() ? 0 : oldest;
}

uint64_t sequenceFromTime(const RecordRing& ring, const std::string& key, int64_t fromMicros) {
    std::lock_guard lock(ring.mutex);
    // Each stream's records follow each other in time: bisect each for its first record that
    // reaches the time, and take the lowest number among them.
    uint64_t first = std::numeric_limits<uint64_t>::max();
    forStreams(ring, key, [&](const RingStream& s) {
        auto it = std::partition_point(
            s.held.begin(), s.held.end(), [fromMicros](const RingStream::Held& h) {
                return h.record->endMicros + periodMicros(*h.record) <= fromMicros;
            });
        if (it != s.held.end()) first = std::min(first, it->record->sequence);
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
            const Record& first = *stream.held.front().record;
            const Record& last = *stream.held.back().record;
            summary.held = true;
            summary.firstSeq = first.sequence;
            summary.lastSeq = last.sequence;
            summary.firstStartMicros = first.startMicros;
            summary.lastEndMicros = last.endMicros;
            summary.lastSampleRate = last.sampleRate;
            s.firstSeq = std::min(s.firstSeq, first.sequence);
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
