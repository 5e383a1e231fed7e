/*
 * Converts between microsecond timestamps and calendar fields by integer arithmetic, and writes
 * and reads time texts on top of that. Both directions count days in 400-year eras of 146097 days
 * with years that start in March, so daysFromCivil and civilFromMicros must change together.
 * Reading has two stages: small functions consume the front of a string_view and check the
 * spelling, then microsFromCalendar checks that the time exists before microsFromCivil computes
 * it.
 */
#include "station/common/utc_time.h"

#include <cstdio>

namespace orvex::station {

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    // C++ division truncates towards zero: -1 / 86400000000 is 0, and the correction makes it -1,
    // the day before 1970.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isLeapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps it out of the month formula.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, with March as 0: 0, 31, 61, 92 and so on. The unsigned -3 wraps, and
    // the sum wraps back to the right value.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 makes 1970-01-01 day 0: year 1969 is era 4, yoe 369, doy 306, doe 135080, and 4 *
    // 146097 + 135080 = 719468.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t daysFromYearDay(int64_t year, int dayOfYear) {
    return daysFromCivil(year, 1, 1) + dayOfYear - 1;
}

YearDay yearDayOf(int64_t micros) {
    const CivilTime t = civilFromMicros(micros);
    const int64_t day = dayNumber(micros);
    return {t.year, static_cast<int>(day - daysFromCivil(t.year, 1, 1)) + 1};
}

CivilTime civilFromMicros(int64_t micros) {
    int64_t secs = micros / 1000000;
    int64_t us = micros % 1000000;
    // Before 1970 the remainders are negative, so each borrows from the next larger unit: -1
    // becomes microsecond 999999 of second -1, which is 23:59:59 of day -1.
    if (us < 0) {
        us += 1000000;
        --secs;
    }
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the era's final day
    // only: doe 146096 gives 145999 / 365 = 399, where without it the year would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March start: January and February belong to the next calendar year.
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    return {static_cast<int>(y),
            static_cast<int>(m),
            static_cast<int>(d),
            static_cast<int>(rem / 3600),
            static_cast<int>(rem / 60 % 60),
            static_cast<int>(rem % 60),
            static_cast<int>(us)};
}

int64_t microsFromCivil(const CivilTime& t) {
    const int64_t days =
        daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    return ((days * 24 + t.hour) * 60 + t.minute) * 60 * 1000000LL +
           static_cast<int64_t>(t.second) * 1000000 + t.micros;
}

std::string isoTimeNoZone(int64_t micros) {
    const CivilTime t = civilFromMicros(micros);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.micros);
    return text;
}

std::string isoTime(int64_t micros) {
    return isoTimeNoZone(micros) + "Z";
}

std::string slashedTime(int64_t micros) {
    const CivilTime t = civilFromMicros(micros);
    char text[48];
    // The fraction is cut to four digits, not rounded, so .999999 shows as .9999 and never has to
    // carry into the seconds.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%04d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.micros / 100);
    return text;
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `min` to `max` digits from the front of `s`.
bool takeDigits(std::string_view& s, size_t min, size_t max, int& value) {
    size_t n = 0;
    value = 0;
    while (n < s.size() && n < max && isDigit(s[n])) value = value * 10 + (s[n++] - '0');
    // A further digit after `max` refuses the field, so "123" is not taken as 12 with a 3 left
    // over. On refusal `s` is not advanced.
    if (n < min || (n < s.size() && n == max && isDigit(s[n]))) return false;
    s.remove_prefix(n);
    return true;
}

bool takeChar(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// An optional ".f" of one to six digits, as microseconds.
bool takeFraction(std::string_view& s, int& micros) {
    micros = 0;
    if (!takeChar(s, '.')) return true;
    size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    if (n == 0 || n > 6) return false;
    // The first digit is worth 100000 microseconds: ".25" gives 200000 + 50000 = 250000.
    int scale = 100000;
    for (size_t i = 0; i < n; ++i, scale /= 10) micros += (s[i] - '0') * scale;
    s.remove_prefix(n);
    return true;
}

bool parseCommas(std::string_view s, CivilTime& t) {
    return takeDigits(s, 4, 4, t.year) && takeChar(s, ',') && takeDigits(s, 1, 2, t.month) &&
           takeChar(s, ',') && takeDigits(s, 1, 2, t.day) && takeChar(s, ',') &&
           takeDigits(s, 1, 2, t.hour) && takeChar(s, ',') && takeDigits(s, 1, 2, t.minute) &&
           takeChar(s, ',') && takeDigits(s, 1, 2, t.second) && s.empty();
}

bool parseIsoDate(std::string_view& s, CivilTime& t) {
    return takeDigits(s, 4, 4, t.year) && takeChar(s, '-') && takeDigits(s, 2, 2, t.month) &&
           takeChar(s, '-') && takeDigits(s, 2, 2, t.day);
}

bool parseIsoClock(std::string_view& s, CivilTime& t) {
    return takeDigits(s, 2, 2, t.hour) && takeChar(s, ':') && takeDigits(s, 2, 2, t.minute) &&
           takeChar(s, ':') && takeDigits(s, 2, 2, t.second) && takeFraction(s, t.micros);
}

bool parseSeedLinkIso(std::string_view s, CivilTime& t) {
    return parseIsoDate(s, t) && takeChar(s, 'T') && parseIsoClock(s, t) && takeChar(s, 'Z') &&
           s.empty();
}

bool parseFdsn(std::string_view s, CivilTime& t) {
    if (!parseIsoDate(s, t)) return false;
    // A date alone means midnight, as the clock fields still hold the zeros that parseTimeText
    // began with.
    if (s.empty()) return true;
    if (!takeChar(s, 'T') && !takeChar(s, ' ')) return false;
    if (!parseIsoClock(s, t)) return false;
    // The result is ignored because the Z is optional; whatever else remains is refused by the
    // next line.
    if (!takeChar(s, 'Z')) takeChar(s, 'z');
    return s.empty();
}

}  // namespace

std::optional<int64_t> microsFromCalendar(const CivilTime& t) {
    if (t.year < 1900 || t.year > 2500 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > daysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 60 || t.micros < 0 || t.micros > 999999)
        return std::nullopt;
    const bool leapSecondPlace = t.hour == 23 && t.minute == 59 &&
                                 ((t.month == 6 && t.day == 30) || (t.month == 12 && t.day == 31));
    if (t.second == 60 && !leapSecondPlace) return std::nullopt;
    return microsFromCivil(t);
}

std::optional<int64_t> parseTimeText(std::string_view text, TimeSpelling spelling) {
    CivilTime t{};
    bool read = false;
    switch (spelling) {
        case TimeSpelling::SeedLinkCommas:
            read = parseCommas(text, t);
            break;
        case TimeSpelling::SeedLinkIso:
            read = parseSeedLinkIso(text, t);
            break;
        case TimeSpelling::Fdsn:
            read = parseFdsn(text, t);
            break;
    }
    // Only the spelling is settled here: "2026-02-30" gets this far and is refused by the calendar
    // check.
    if (!read) return std::nullopt;
    return microsFromCalendar(t);
}

}  // namespace orvex::station
