// The ring of recent records: cursors over one and several stations, in slices, across records
// that left the ring and numbers set anew.
#include "station/ring/record_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvex::station {
namespace {

Record recordOf(const std::string& station, int64_t start) {
    Record r;
    r.network = "XX";
    r.station = station;
    r.channel = "EHZ";
    r.startMicros = start;
    r.endMicros = start + 1;
    return r;
}

TEST(RecordRing, CursorOverTwoStationsTakesTheLaggingStationsRecordsToo) {
    RecordRing ring;
    // B writes three records, then A three: a cursor that has taken all of A's and only B's
    // first must still get B's two others, which lie before A's in the ring.
    for (int i = 0; i < 3; ++i) appendRecord(ring, recordOf("B", i));
    for (int i = 0; i < 3; ++i) appendRecord(ring, recordOf("A", 10 + i));
    RingCursor cursor;
    cursor.next[stationKey("XX", "A")] = 3;
    cursor.next[stationKey("XX", "B")] = 1;
    const auto taken = takeNew(ring, cursor, 100);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->station, "B");
    EXPECT_EQ(taken[0]->sequence, 1u);
    EXPECT_EQ(taken[1]->sequence, 2u);
    EXPECT_EQ(cursor.next[stationKey("XX", "B")], 3u);
    appendRecord(ring, recordOf("A", 20));
    const auto next = takeNew(ring, cursor, 100);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]->station, "A");
    EXPECT_EQ(next[0]->sequence, 3u);
}

// Two stations interleaved, taken a few at a time: every record once, in the order appended,
// also after the oldest have left the ring and after a station's counter was set anew (its
// numbers then jump, and where a cursor stands is no longer the difference of the numbers).
TEST(RecordRing, CursorsTakeEachRecordOnceInOrderInSlices) {
    RecordRing ring;
    ring.maxRecords = 40;
    std::vector<std::pair<std::string, uint64_t>> appended;
    auto add = [&](const std::string& station, int64_t t) {
        const RecordPtr r = appendRecord(ring, recordOf(station, t));
        appended.emplace_back(station, r->sequence);
    };
    for (int i = 0; i < 30; ++i) add(i % 3 == 0 ? "B" : "A", i);
    setNextSequence(ring, stationKey("XX", "A"), 1000);
    for (int i = 30; i < 60; ++i) add(i % 3 == 0 ? "B" : "A", i);
    // The ring holds the newest 40: appends 20 to 59.
    const std::vector<std::pair<std::string, uint64_t>> held(appended.begin() + 20, appended.end());
    struct Case {
        const char* name;
        std::vector<std::string> stations;
        size_t slice;
    };
    for (const Case& c : std::vector<Case>{{"one station, slices of 1", {"A"}, 1},
                                           {"one station, slices of 7", {"A"}, 7},
                                           {"two stations, slices of 3", {"A", "B"}, 3},
                                           {"two stations, all at once", {"A", "B"}, 1000}}) {
        RingCursor cursor;
        for (const std::string& s : c.stations) cursor.next[stationKey("XX", s)] = 0;
        std::vector<std::pair<std::string, uint64_t>> got;
        for (int round = 0; round < 100; ++round) {
            const auto taken = takeNew(ring, cursor, c.slice);
            ASSERT_LE(taken.size(), c.slice) << c.name;
            if (taken.empty()) break;
            for (const RecordPtr& r : taken) got.emplace_back(r->station, r->sequence);
        }
        std::vector<std::pair<std::string, uint64_t>> want;
        for (const auto& h : held)
            if (std::find(c.stations.begin(), c.stations.end(), h.first) != c.stations.end())
                want.push_back(h);
        EXPECT_EQ(got, want) << c.name;
        // A cursor set in the middle of A's jump starts at its first number past the gap.
        RingCursor mid;
        mid.next[stationKey("XX", "A")] = 500;
        const auto after = takeNew(ring, mid, 1);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0]->sequence, 1000u);
        EXPECT_EQ(mid.next[stationKey("XX", "A")], 1001u);
    }
}

}  // namespace
}  // namespace orvex::station
