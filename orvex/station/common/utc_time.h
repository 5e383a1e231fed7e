// The station's one calendar and its time texts, written and read. Times are UTC microseconds
// since 1970, on the proleptic Gregorian calendar, without the C library's time zone or range
// limits; leap seconds are not counted (a second of 60 runs into the next minute).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::station {

inline constexpr int64_t kMicrosPerDay = 86'400'000'000LL;

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micros = 0;  // 0..999999
};

// a / b rounded towards minus infinity (b > 0).
int64_t floorDiv(int64_t a, int64_t b);
// The UTC day that holds `micros`, counted from 1970-01-01 (day 0).
inline int64_t dayNumber(int64_t micros) {
    return floorDiv(micros, kMicrosPerDay);
}

bool isLeapYear(int64_t year);
// 28..31; 0 for a month outside 1..12.
int daysInMonth(int64_t year, int month);

// Days from 1970-01-01 to the given date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
// Days from 1970-01-01 to day `dayOfYear` (1 = January 1st) of `year`.
int64_t daysFromYearDay(int64_t year, int dayOfYear);

struct YearDay {
    int year = 1970;
    int dayOfYear = 1;  // 1..366
};
YearDay yearDayOf(int64_t micros);

CivilTime civilFromMicros(int64_t micros);
// The fields are taken as they are (a second of 60 runs into the next minute).
int64_t microsFromCivil(const CivilTime& t);

// The same for a time that must exist on the calendar: years 1900 to 2500, the month's own
// number of days (29 February in leap years only), hours 0-23, minutes 0-59, seconds 0-59,
// and 60 only at 23:59 on 30 June or 31 December, where leap seconds are inserted (it is then
// the first second of the next day, as the station's times count no leap seconds).
std::optional<int64_t> microsFromCalendar(const CivilTime& t);

// The spellings of a time that clients use.
enum class TimeSpelling {
    // SeedLink 3.1: "YYYY,M,D,h,m,s": six fields, each but the year of one or two digits,
    // whole seconds.
    SeedLinkCommas,
    // SeedLink 4.0: "YYYY-MM-DDThh:mm:ss[.f]Z", the fraction of one to six digits, the Z
    // required.
    SeedLinkIso,
    // FDSN web services: "YYYY-MM-DD", or that with "Thh:mm:ss[.f]" (a blank for the T, as
    // a '+' in a query decodes to), the fraction of one to six digits, an optional Z.
    Fdsn,
};

// Microseconds since 1970 of a time text; nullopt when it is not of the spelling or names a
// time the calendar does not have.
std::optional<int64_t> parseTimeText(std::string_view text, TimeSpelling spelling);

// "2026-12-24T11:00:00.000000Z": events.csv, JSON, StationXML, SeedLink 4.0's INFO.
std::string isoTime(int64_t micros);
// "2026-12-24T11:00:00.000000": the FDSN text formats.
std::string isoTimeNoZone(int64_t micros);
// "2026/12/24 11:00:00.0000": SeedLink 3.1's INFO documents.
std::string slashedTime(int64_t micros);

}  // namespace orvex::station
