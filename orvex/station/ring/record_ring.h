// The ring of recent records that every network client reads from. One writer (the station's
// packer thread) appends; any number of readers (server threads) copy out shared pointers.
// Readers never hold the lock while they do I/O, so a slow client cannot delay the writer.
//
// Each station (NET_STA) has its own sequence numbers, counting up by one per record; the ring
// keeps the records of the last `keepMicros` of data time (and at most `maxRecords`).
//
// Beside the records the ring keeps an index per stream, updated as records come and go, so
// that what readers ask under the lock (where a sequence number or a time lies, what each
// stream holds) costs a few look-ups and never a walk of the whole ring.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "station/mseed/record.h"
#include "station/ring/ring_file.h"

namespace orvex::station {

// One stream's records in the ring, oldest first.
struct RingStream {
    std::string network, station, location, channel;
    std::string stationKey;  // "NET_STA"
    uint16_t index = 0;      // its number in RecordRing::streamList
    // Each record's count of appends (see RecordRing::appended), its low 32 bits: the ring
    // never holds more records than that tells apart.
    std::deque<uint32_t> held;
};

// One station's records in the ring, in the order of their sequence numbers (which is the
// order they came in): where a reader stands in a station is found from its sequence number at
// once, and the records after it are the next entries here.
struct RingStation {
    std::deque<uint32_t> held;  // as RingStream::held
};

// What the ring keeps of each record: what selection needs, and where its bytes are. Records
// kept in memory (`file` kInMemory) take their end, count and rate from the record itself when
// they do not fit here.
struct RingEntry {
    int64_t startMicros = 0;
    uint64_t sequence = 0;
    uint32_t span = 0;         // endMicros - startMicros; kWideSpan: see the record
    uint32_t block = 0;        // the record's number in its day file (offset / record length)
    uint16_t file = 0;         // RecordRing::files, or kInMemory
    uint16_t stream = 0;       // RecordRing::streamList
    uint16_t sampleCount = 0;  // by reference only
    uint16_t rate = 0;         // RecordRing::rates, by reference only
};
static_assert(sizeof(RingEntry) == 32);
inline constexpr uint16_t kInMemory = 0xFFFF;
inline constexpr uint32_t kWideSpan = 0xFFFFFFFF;

struct RecordRing {
    int64_t keepMicros = 24LL * 3600 * 1000000;
    size_t maxRecords = 2'000'000;
    // Of the records read back from day files, the newest this many also keep their bytes in
    // memory, so that live clients never wait on a read.
    size_t recentInMemory = 256;

    mutable std::mutex mutex;
    std::deque<RingEntry> records;            // oldest first, every station
    std::map<std::string, uint64_t> nextSeq;  // station key -> next sequence number
    // Count of appends, for cheap change checks; records[i] is the append numbered
    // appended - records.size() + i.
    uint64_t appended = 0;
    std::map<std::string, RingStream> streams;    // "NET_STA_LOC_CHA" -> its records
    std::map<std::string, RingStation> stations;  // "NET_STA" -> its records
    std::vector<RingStream*> streamList;          // by RingEntry::stream
    std::vector<double> rates;                    // by RingEntry::rate
    // Records whose bytes are in memory, each with its count of appends, oldest first: those
    // with no place in a day file (all of them without an archive), and the newest of those
    // that have one.
    std::deque<std::pair<uint64_t, RecordPtr>> inMemory;
    std::deque<std::pair<uint64_t, RecordPtr>> recent;
    // The day files records are read back from, by RingEntry::file, with the number of held
    // records in each; a slot is freed (and its descriptor closed once no reader holds it)
    // when its last record leaves.
    struct FileSlot {
        std::shared_ptr<RingFile> file;
        size_t records = 0;
    };
    std::vector<FileSlot> files;
    std::vector<uint16_t> freeFiles;
    std::map<std::pair<uint64_t, uint64_t>, uint16_t> fileIds;  // (device, inode) -> slot
    // Told once per day file when one of its records cannot be read back as it was written
    // (called from a reader's thread, without the lock); the record is then left out.
    std::function<void(const std::string&)> log;
    mutable std::atomic<uint64_t> unreadable{0};   // records left out so
    std::vector<std::function<void()>> listeners;  // called after each append, unlocked
};

// Appends a record (its sequence number is assigned here from the station's counter) and
// drops what has fallen out of the kept window. Calls the listeners after the lock is freed.
// Returns the record as stored.
//
// With `place` (where the archive wrote it) the ring keeps the record by reference and reads
// its bytes back from the day file when they have left memory; `record.bytes` may then be
// empty (a record read again at start). Should the ring be unable to hold such a record by
// reference, its bytes are read from `place` at once and it is kept in memory; when they
// cannot be read the record is left out and null returned. Without `place`, the bytes stay in
// memory for as long as the record is held.
RecordPtr appendRecord(RecordRing& ring, Record record, const RecordPlace* place = nullptr);

// Makes a stream known before it has records (the station names its streams at start), so
// that readers can tell a stream that is yet to come from one the station will never have.
void declareStream(RecordRing& ring, const std::string& network, const std::string& station,
                   const std::string& location, const std::string& channel);

// Sets a station's next sequence number (at start, from the saved state).
void setNextSequence(RecordRing& ring, const std::string& key, uint64_t next);
uint64_t nextSequence(const RecordRing& ring, const std::string& key);

// Records of any station with a sequence number of their station at or after the cursor
// `from` of that station: a reader keeps one cursor per station it follows. At most `max`.
struct RingCursor {
    std::map<std::string, uint64_t> next;  // station key -> first sequence not yet taken
};
// The records not yet taken by `cursor` among the stations in it, oldest first; advances it.
// The first record of each station is found from its sequence number without a walk, and each
// record after it costs a step: a reader catching up on the whole ring takes it in slices of
// `max` at a cost that grows with `max` alone.
std::vector<RecordPtr> takeNew(const RecordRing& ring, RingCursor& cursor, size_t max);

// Every record held, oldest first, whose data ends at or after `fromMicros` and starts before
// `toMicros` (either bound 0 for open).
std::vector<RecordPtr> recordsInWindow(const RecordRing& ring, int64_t fromMicros,
                                       int64_t toMicros);

// Stream by stream, the held records of each stream that `choose` takes whose data ends at or
// after `fromMicros` and starts at or before `lastStartMicros` (either 0 for open) and after
// the time `choose` sets in `after` (left at INT64_MIN: any), each stream's oldest first. Each
// stream's first record is found by bisection, so the cost is that of the records returned.
// `choose` runs under the ring's lock.
std::vector<RecordPtr> streamRecordsInWindow(
    const RecordRing& ring, int64_t fromMicros, int64_t lastStartMicros,
    const std::function<bool(const RingStream& stream, int64_t& after)>& choose);

// Oldest sequence number still held for a station (0 when none).
uint64_t oldestSequence(const RecordRing& ring, const std::string& key);

// The lowest sequence number among a station's held records whose data reaches `fromMicros`
// (a record covers its samples and the sample period after its last one); the station's next
// sequence number when none does. A reader that starts at a time begins its cursor here
// instead of walking every older record.
uint64_t sequenceFromTime(const RecordRing& ring, const std::string& key, int64_t fromMicros);

// What the ring holds, station by station: what INFO and the station list tell clients.
struct StreamSummary {
    std::string location, channel;
    bool held = false;  // false: declared, no record in the ring
    uint64_t firstSeq = 0, lastSeq = 0;
    int64_t firstStartMicros = 0;  // the oldest record's first sample
    int64_t lastEndMicros = 0;     // the newest record's last sample
    double lastSampleRate = 0;     // the newest record's rate
};
struct StationSummary {
    std::string network, station;
    uint64_t firstSeq = 0;  // the oldest held record's number, nextSeq when none is held
    uint64_t nextSeq = 0;
    std::vector<StreamSummary> streams;  // by location, then channel
};
// Every station with a sequence counter or a declared stream, by station key.
std::vector<StationSummary> ringSummary(const RecordRing& ring);

// Registers a listener; it is called on the writer's thread and must only post work.
void addListener(RecordRing& ring, std::function<void()> listener);

}  // namespace orvex::station
