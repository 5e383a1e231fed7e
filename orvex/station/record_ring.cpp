/*
 * Keeps recent records in a deque in order of arrival and numbers them per station. appendRecord
 * assigns the number, drops what has expired and then wakes the listeners, while readers fetch
 * records by cursor, time window or sequence number. The ring's mutex guards the deque, the
 * counters and the listener list. Readers get shared pointers, so a record they hold outlives its
 * removal from the ring.
 */
#include "station/record_ring.h"

#include <algorithm>

namespace orvex::station {

namespace {

// The caller holds the mutex. Age is measured from the end of the last appended record, not from
// the clock, and only the front is tested, so an old record behind a later-ending one stays until
// that one goes.
void dropExpired(RecordRing& ring) {
    if (ring.records.empty()) return;
    const int64_t newest = ring.records.back()->endMicros;
    while (ring.records.size() > ring.maxRecords ||
           (!ring.records.empty() && ring.records.front()->endMicros < newest - ring.keepMicros))
        ring.records.pop_front();
}

}  // namespace

RecordPtr appendRecord(RecordRing& ring, Record record) {
    RecordPtr stored;
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(ring.mutex);
        // A station not seen before starts at 0; whatever number the record came with is
        // overwritten.
        uint64_t& next = ring.nextSeq[stationKey(record.network, record.station)];
        record.sequence = next++;
        stored = std::make_shared<const Record>(std::move(record));
        ring.records.push_back(stored);
        ++ring.appended;
        dropExpired(ring);
        listeners = ring.listeners;
    }
    // Listeners run on the appending thread from a copy, after the lock is released; one that
    // calls takeNew would otherwise block on the mutex this thread holds.
    for (auto& listener : listeners) listener();
    return stored;
}

// Must not lower the number while the ring holds records of that station, because takeNew and
// sequenceFromTime rely on growing numbers.
void setNextSequence(RecordRing& ring, const std::string& key, uint64_t next) {
    std::lock_guard lock(ring.mutex);
    ring.nextSeq[key] = next;
}

uint64_t nextSequence(const RecordRing& ring, const std::string& key) {
    std::lock_guard lock(ring.mutex);
    auto it = ring.nextSeq.find(key);
    return it == ring.nextSeq.end() ? 0 : it->second;
}

// Only stations named in the cursor are served. With next at 5 and records 3, 4, 5, 6 of one
// station, the walk back stops at 4, then 5 and 6 are returned and next becomes 7.
std::vector<RecordPtr> takeNew(const RecordRing& ring, RingCursor& cursor, size_t max) {
    std::vector<RecordPtr> out;
    std::lock_guard lock(ring.mutex);
    // Sequence numbers grow along the deque for each station, so the first record a cursor
    // wants lies after the newest record each of its stations has already taken: walk back
    // until every station of the cursor has shown one such record (or the front is reached).
    size_t start = ring.records.size();
    size_t stationsBehind = 0;
    std::map<std::string, bool> behind;
    for (const auto& [key, next] : cursor.next) behind[key] = false;
    while (start > 0 && stationsBehind < behind.size()) {
        const RecordPtr& r = ring.records[start - 1];
        auto it = cursor.next.find(stationKey(r->network, r->station));
        if (it != cursor.next.end() && r->sequence < it->second) {
            bool& seen = behind[it->first];
            if (!seen) {
                seen = true;
                ++stationsBehind;
            }
        }
        --start;
    }
    for (size_t i = start; i < ring.records.size() && out.size() < max; ++i) {
        const RecordPtr& r = ring.records[i];
        auto it = cursor.next.find(stationKey(r->network, r->station));
        if (it == cursor.next.end() || r->sequence < it->second) continue;
        out.push_back(r);
        // Moves only past records actually returned, so those cut off by `max` come with the next
        // call. If the wanted number has already been dropped, the cursor jumps to the oldest one
        // left.
        it->second = r->sequence + 1;
    }
    return out;
}

// A bound of 0 is open. For 100 to 200, a record ending at 100 is included and one starting at 200
// is not.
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

uint64_t oldestSequence(const RecordRing& ring, const std::string& key) {
    std::lock_guard lock(ring.mutex);
    for (const RecordPtr& r : ring.records)
        if (stationKey(r->network, r->station) == key) return r->sequence;
    return 0;
}

uint64_t sequenceFromTime(const RecordRing& ring, const std::string& key, int64_t fromMicros) {
    std::lock_guard lock(ring.mutex);
    // Sequence numbers grow along the deque for each station, so the first wanted record met
    // from the front has the lowest one.
    for (const RecordPtr& r : ring.records) {
        if (stationKey(r->network, r->station) != key) continue;
        // The last sample is taken to last one period: at 100 Hz, a record ending at 1'000'000
        // still covers 1'005'000 but not 1'010'000.
        const int64_t period =
            r->sampleRate > 0 ? static_cast<int64_t>(1e6 / r->sampleRate + 0.5) : 0;
        if (r->endMicros + period > fromMicros) return r->sequence;
    }
    // Nothing held reaches that time, so the answer is the number the next append will get.
    auto it = ring.nextSeq.find(key);
    return it == ring.nextSeq.end() ? 0 : it->second;
}

// An append that has already copied the list does not call the new listener.
void addListener(RecordRing& ring, std::function<void()> listener) {
    std::lock_guard lock(ring.mutex);
    ring.listeners.push_back(std::move(listener));
}

}  // namespace orvex::station
