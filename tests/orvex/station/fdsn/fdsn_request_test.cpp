// The FDSN services' parsing without a server: times, code patterns, coordinates and
// sensitivity.
#include "station/fdsn/fdsn_request.h"

#include <gtest/gtest.h>

#include <string>

#include "station/common/utc_time.h"
#include "station/fdsn/fdsn_station.h"

namespace orvex::station {
namespace {

// Calls the parsers directly, with no server. Those for coordinates and sensitivity return an
// empty text on success and an error text otherwise, and put the values into the metadata passed
// in. The time parser returns an optional, the code matcher a bool.
TEST(HttpStation, ParsesCoordinatesAndSensitivity) {
    StationMetadata meta;
    EXPECT_EQ(parseCoordinates("46.5,-71.25,120", meta), "");
    EXPECT_EQ(meta.longitude, -71.25);
    // In turn: two fields, a latitude beyond 90, letters, four fields, nothing.
    for (const std::string bad : {"46.5,-71.25", "91,0,0", "a,b,c", "1,2,3,4", ""})
        EXPECT_NE(parseCoordinates(bad, meta), "") << bad;
    EXPECT_EQ(parseSensitivity("6.2e8,2", meta), "");
    EXPECT_EQ(meta.sensitivityFrequency, 2);
    // Sensitivity and frequency must both be above zero: "1,0" fails on its frequency alone.
    for (const std::string bad : {"0", "-5", "1,0", "x", "1,2,3"})
        EXPECT_NE(parseSensitivity(bad, meta), "") << bad;
}

TEST(HttpFdsn, TimesAndPatterns) {
    struct {
        std::string text;
        std::string formatted;  // "" = refused
    } times[] = {
        {"2026-03-02", "2026-03-02T00:00:00.000000"},
        {"2026-03-02T01:02:03Z", "2026-03-02T01:02:03.000000"},
        {"2024-02-29T23:59:59.5", "2024-02-29T23:59:59.500000"},
        {"2026-03-02T01:02:03.123456", "2026-03-02T01:02:03.123456"},
        {"1969-12-31T23:59:59.999999", "1969-12-31T23:59:59.999999"},
        {"2026-03-02T01:02:03.1234567", ""},
        {"2025-02-29", ""},
        {"2026-3-2", ""},
        {"2026-03-02T01:02", ""},
        {"2026-03-02T01:02:03.", ""},
    };
    for (const auto& t : times) {
        auto parsed = parseFdsnTime(t.text);
        // A refused time becomes "", as in the table. The 1969 row is -1 microsecond, so a
        // negative value is a valid time, not a failure.
        EXPECT_EQ(parsed ? isoTimeNoZone(*parsed) : "", t.formatted) << t.text;
    }
    EXPECT_TRUE(matchCode("E?Z", "EHZ"));
    EXPECT_TRUE(matchCode("*Z", "EHZ"));
    EXPECT_TRUE(matchCode("E*", "E"));
    EXPECT_FALSE(matchCode("E?", "EHZ"));
    // "--" matches only the empty code, so "00" is refused.
    EXPECT_TRUE(matchCode("--", ""));
    EXPECT_FALSE(matchCode("--", "00"));
    EXPECT_TRUE(matchCode("*", ""));
    // Case is ignored here, unlike in matchPattern.
    EXPECT_TRUE(matchCode("ehz", "EHZ"));
}

}  // namespace
}  // namespace orvex::station
