// The ring of recent records: cursors over several stations.
#include "station/ring/record_ring.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvex::station
