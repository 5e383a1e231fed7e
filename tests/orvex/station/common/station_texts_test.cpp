// The small shared pieces of the station: UTC calendar arithmetic, code patterns, XML text,
// and the ring's cursors over several stations.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "station/common/code_pattern.h"
#include "station/common/utc_time.h"
#include "station/common/xml_text.h"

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

// The time texts of SeedLink 3.1 (commas), SeedLink 4.0 and FDSN: what each spelling takes,
// and that none takes a date the calendar does not have.
TEST(UtcTime, TimeTextsOfEachSpellingAndOnlyRealDates) {
    using S = TimeSpelling;
    struct Case {
        S spelling;
        const char* text;
        const char* time;  // as "YYYY-MM-DD hh:mm:ss.ffffff"; null: refused
    };
    const Case cases[] = {
        // 3.1: fields of one or two digits (ObsPy writes "2026,3,2,1,2,3"), whole seconds.
        {S::SeedLinkCommas, "2026,03,02,01,02,03", "2026-03-02 01:02:03.000000"},
        {S::SeedLinkCommas, "2026,3,2,1,2,3", "2026-03-02 01:02:03.000000"},
        {S::SeedLinkCommas, "2026,02,31,00,00,00", nullptr},
        {S::SeedLinkCommas, "2025,2,29,0,0,0", nullptr},
        {S::SeedLinkCommas, "2024,2,29,0,0,0", "2024-02-29 00:00:00.000000"},
        {S::SeedLinkCommas, "2026,1,1,0,0,0.5", nullptr},
        {S::SeedLinkCommas, "2026,1,1,0,0,0,123456", nullptr},
        {S::SeedLinkCommas, "2026,1,1,0,0", nullptr},
        {S::SeedLinkCommas, "2026,1,1,24,0,0", nullptr},
        {S::SeedLinkCommas, "2026,001,1,0,0,0", nullptr},
        {S::SeedLinkCommas, "26,1,1,0,0,0", nullptr},
        {S::SeedLinkCommas, "2026-01-01T00:00:00Z", nullptr},
        // 4.0: the ISO form with Z, up to six decimals.
        {S::SeedLinkIso, "2026-03-02T01:02:03Z", "2026-03-02 01:02:03.000000"},
        {S::SeedLinkIso, "2026-03-02T01:02:03.5Z", "2026-03-02 01:02:03.500000"},
        {S::SeedLinkIso, "2026-03-02T01:02:03.123456Z", "2026-03-02 01:02:03.123456"},
        {S::SeedLinkIso, "2026-03-02T01:02:03.123456789Z", nullptr},
        {S::SeedLinkIso, "2026-03-02T01:02:03", nullptr},
        {S::SeedLinkIso, "2026-03-02", nullptr},
        {S::SeedLinkIso, "2026-04-31T00:00:00Z", nullptr},
        {S::SeedLinkIso, "2026-03-02T01:02:03.Z", nullptr},
        {S::SeedLinkIso, "2026-3-02T01:02:03Z", nullptr},
        // FDSN: a date alone, T or a blank, an optional Z, up to six decimals.
        {S::Fdsn, "2026-03-02", "2026-03-02 00:00:00.000000"},
        {S::Fdsn, "2026-03-02T01:02:03", "2026-03-02 01:02:03.000000"},
        {S::Fdsn, "2026-03-02 01:02:03.25Z", "2026-03-02 01:02:03.250000"},
        {S::Fdsn, "2026-03-02T01:02:03.123456789", nullptr},
        {S::Fdsn, "2026-02-29", nullptr},
        {S::Fdsn, "2026-03-02T01:02", nullptr},
        // A leap second only where one may be inserted; it is the next day's first second.
        {S::Fdsn, "2016-12-31T23:59:60", "2017-01-01 00:00:00.000000"},
        {S::SeedLinkIso, "2015-06-30T23:59:60Z", "2015-07-01 00:00:00.000000"},
        {S::SeedLinkCommas, "2026,3,2,1,2,60", nullptr},
        // Years the station can have: 1900 to 2500.
        {S::Fdsn, "1899-12-31", nullptr},
        {S::Fdsn, "1969-12-31T23:59:59.999999", "1969-12-31 23:59:59.999999"},
        {S::SeedLinkIso, "2501-01-01T00:00:00Z", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const auto micros = parseTimeText(k.text, k.spelling);
        ASSERT_EQ(micros.has_value(), k.time != nullptr);
        if (!micros) continue;
        const CivilTime t = civilFromMicros(*micros);
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month,
                      t.day, t.hour, t.minute, t.second, t.micros);
        EXPECT_STREQ(text, k.time);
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

}  // namespace
}  // namespace orvex::station
