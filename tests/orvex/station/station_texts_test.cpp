// The small shared pieces of the station: UTC calendar arithmetic, code patterns, XML text,
// and the ring's cursors over several stations.
#include <gtest/gtest.h>

#include <ctime>

#include "station/code_pattern.h"
#include "station/record_ring.h"
#include "station/utc_time.h"
#include "station/xml_text.h"

namespace orvex::station {
namespace {

TEST(UtcTime, AgreesWithTheCLibraryAndRoundTrips) {
    // Leap days, the turn of a year, before 1970 and far ahead.
    for (int64_t seconds : {0LL, 951782400LL /* 2000-02-29 */, 1798156799LL, -86400LL - 1,
                            4102444800LL /* 2100-01-01 */, 32503680000LL /* 3000-01-01 */}) {
        const int64_t micros = seconds * 1000000 + 123456;
        const CivilTime t = civilFromMicros(micros);
        const std::time_t c = static_cast<std::time_t>(seconds);
        std::tm utc{};
        gmtime_r(&c, &utc);
        EXPECT_EQ(t.year, utc.tm_year + 1900) << seconds;
        EXPECT_EQ(t.month, utc.tm_mon + 1) << seconds;
        EXPECT_EQ(t.day, utc.tm_mday) << seconds;
        EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second,
                  utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec)
            << seconds;
        EXPECT_EQ(t.micros, 123456);
        EXPECT_EQ(microsFromCivil(t), micros) << seconds;
    }
}

TEST(CodePattern, QuestionMarksStarsAndLiterals) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"EHZ", "EHZ", true},  {"EH?", "EHZ", true}, {"E?", "EHZ", false},  {"*", "", true},
        {"*Z", "EHZ", true},   {"E*Z", "EZ", true},  {"E*Z", "EHN", false}, {"*H*", "EHZ", true},
        {"ehz", "EHZ", false}, {"", "", true},       {"", "A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

TEST(XmlText, EscapesSpecialCharactersAndDropsControlCharacters) {
    EXPECT_EQ(xmlEscape("a&b<c>\"d'\x01\te"), "a&amp;b&lt;c&gt;&quot;d&apos;\te");
}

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
