// The ring of recent records that every network client reads from. One writer (the station's
// packer thread) appends; any number of readers (server threads) copy out shared pointers.
// Readers never hold the lock while they do I/O, so a slow client cannot delay the writer.
//
// Each station (NET_STA) has its own sequence numbers, counting up by one per record; the ring
// keeps the records of the last `keepMicros` of data time (and at most `maxRecords`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "station/record.h"

namespace orvex::station {

struct RecordRing {
    int64_t keepMicros = 24LL * 3600 * 1000000;
    size_t maxRecords = 2'000'000;

    mutable std::mutex mutex;
    std::deque<RecordPtr> records;                 // oldest first, every station
    std::map<std::string, uint64_t> nextSeq;       // station key -> next sequence number
    uint64_t appended = 0;                         // count of appends, for cheap change checks
    std::vector<std::function<void()>> listeners;  // called after each append, unlocked
};

// Appends a record (its sequence number is assigned here from the station's counter) and
// drops what has fallen out of the kept window. Calls the listeners after the lock is freed.
// Returns the record as stored.
RecordPtr appendRecord(RecordRing& ring, Record record);

// Sets a station's next sequence number (at start, from the saved state).
void setNextSequence(RecordRing& ring, const std::string& key, uint64_t next);
uint64_t nextSequence(const RecordRing& ring, const std::string& key);

// Records of any station with a sequence number of their station at or after the cursor
// `from` of that station: a reader keeps one cursor per station it follows. At most `max`.
struct RingCursor {
    std::map<std::string, uint64_t> next;  // station key -> first sequence not yet taken
};
// The records not yet taken by `cursor` among the stations in it, oldest first; advances it.
std::vector<RecordPtr> takeNew(const RecordRing& ring, RingCursor& cursor, size_t max);

// Every record held, oldest first, whose data ends at or after `fromMicros` and starts before
// `toMicros` (either bound 0 for open).
std::vector<RecordPtr> recordsInWindow(const RecordRing& ring, int64_t fromMicros,
                                       int64_t toMicros);

// Oldest sequence number still held for a station (0 when none).
uint64_t oldestSequence(const RecordRing& ring, const std::string& key);

// The lowest sequence number among a station's held records whose data reaches `fromMicros`
// (a record covers its samples and the sample period after its last one); the station's next
// sequence number when none does. A reader that starts at a time begins its cursor here
// instead of walking every older record.
uint64_t sequenceFromTime(const RecordRing& ring, const std::string& key, int64_t fromMicros);

// Registers a listener; it is called on the writer's thread and must only post work.
void addListener(RecordRing& ring, std::function<void()> listener);

}  // namespace orvex::station
