/*
 * Converts between time values in seconds and calendar dates, using a day number as the common
 * middle step. makeTime checks a date, turns it into a day number with julianDay and adds the time
 * of day; splitTime goes the other way through calendarDate, and formatTime prints the parts it
 * returns. Both directions share the table of cumulative days, whose row is picked by the result
 * of isLeapYear. Divisions that may meet negative values round downward, which keeps dates before
 * 1970 and before year 1 on the right day.
 */
#include "time/suds_time.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "suds/suds_messages.h"

namespace sudstime {

// The difference between entries k and k-1 is the length of month k: 60 - 31 = 29 for a leap
// February. julianDay uses entries 12 and 13 for January and February.
const std::array<std::array<int16_t, 15>, 2> CumulativeDays = {{
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365, 396, 424},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366, 397, 425},
}};

namespace {

// The empty first entry lets a month number from 1 to 12 serve as the index.
constexpr std::array<const char*, 13> kMonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Division with the quotient taken toward minus infinity.
int64_t floorDiv(int64_t a, int64_t b) {
    // C++ division truncates toward zero, so -1 / 86400 is 0; the correction makes it -1, the day
    // before 1970-01-01.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The low 32 bits of a value as a signed 32-bit integer.
int32_t wrap32(int64_t value) {
    // Going through unsigned types reduces the value modulo 2^32, so 2147483648 becomes
    // -2147483648 without signed overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Clamps the index to the table, so an out-of-range month reads the nearest end entry.
int cumulative(int leap, int index) {
    if (index < 0) index = 0;
    if (index > 14) index = 14;
    return CumulativeDays[leap != 0 ? 1 : 0][static_cast<std::size_t>(index)];
}

template <typename... Args>
std::string format(const char* layout, Args... args) {
    int length = std::snprintf(nullptr, 0, layout, args...);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), layout, args...);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

int isLeapYear(int32_t year, int16_t calendar) {
    // Shifts BC years to a count that has a year 0: -1 becomes 0 and -5 becomes -4, both leap
    // years.
    int64_t y = year < 0 ? int64_t{year} + 1 : year;
    if (calendar == kGregorian) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0;
    return y % 4 == 0 ? 1 : 0;
}

int dayOfYear(int month, int day, int leap) {
    return cumulative(leap, month - 1) + day;
}

// Finds the first month whose cumulative end reaches the day. Day 60 is March 1 in a common year
// (60 - 59) and February 29 in a leap year (60 - 31). A day below 1 stays in month 1 with a day
// below 1.
MonthDay monthAndDay(int dayOfYear, int leap) {
    // Days beyond the table's last entry fall in its last month (14, February of the next
    // year), which no caller accepts as a month.
    int month = 1;
    while (month < 14 && cumulative(leap, month) < dayOfYear) ++month;
    MonthDay result;
    result.month = static_cast<int16_t>(month);
    result.day = static_cast<int16_t>(dayOfYear - cumulative(leap, month - 1));
    return result;
}

int32_t julianDay(int32_t year, int month, int day, int16_t calendar) {
    // Signed 32-bit arithmetic throughout, wrapping as the day count's products do on far
    // years (a year beyond about 1.47 million overflows the product below).
    int32_t y = year < 0 ? year + 1 : year;
    int m = month;
    // January and February count as months 13 and 14 of the previous year. The leap day then comes
    // last in the counted year, so the common-year row fits all years.
    if (m <= 2) {
        y = wrap32(int64_t{y} - 1);
        m += 12;
    }
    int32_t a =
        static_cast<int32_t>(floorDiv(wrap32(int64_t{wrap32(int64_t{y} + 4712)} * 1461), 4));
    int64_t b = calendar == kGregorian ? floorDiv(y, 400) - floorDiv(y, 100) + 2 : 0;
    // For 1970-01-01, y is 1969 and m is 13: a = 2440235, b = 4 - 19 + 2 = -13, and with 365 + 1
    // the sum is 2440588, which is kJulianDayOf1970.
    return wrap32(b + cumulative(0, m - 1) + day + a);
}

CalendarDate calendarDate(int32_t julianDayNumber, int16_t calendar) {
    int64_t k = 0;
    int64_t y = 0;
    if (calendar == kGregorian) {
        // The offset makes k count from 1 at the start of a 400-year cycle, hence the k - 1 in the
        // divisions below.
        k = int64_t{julianDayNumber} + 31739;
        int64_t q = floorDiv(k - 1, 146097);
        y = 400 * q - 4799;
        k -= 146097 * q;
        // The last day of a 400-year cycle would give 146096 / 36524 = 4; the cap keeps it in the
        // fourth century. The cap on single years below does the same for day 366 of a leap year.
        int64_t r = std::min<int64_t>(floorDiv(k - 1, 36524), 3);
        y += 100 * r;
        k -= 36524 * r;
    } else {
        // The Julian calendar has no century exceptions, so the four-year step below is enough.
        // Day 0 comes out as January 1 of year -4713.
        k = int64_t{julianDayNumber} + 31777;
        y = -4799;
    }
    int64_t q = floorDiv(k - 1, 1461);
    y += 4 * q;
    k -= 1461 * q;
    int64_t r = std::min<int64_t>(floorDiv(k - 1, 365), 3);
    k -= 365 * r;
    y += r;
    // Returns to the numbering without a year 0, which isLeapYear expects below: 0 becomes -1.
    if (y <= 0) y -= 1;

    CalendarDate date;
    date.year = static_cast<int32_t>(y);
    MonthDay md = monthAndDay(static_cast<int>(k), isLeapYear(date.year, calendar));
    date.month = md.month;
    date.day = md.day;
    return date;
}

double makeTime(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                double second, bool* rejected) {
    int leap = isLeapYear(year, kGregorian);
    bool failed = false;
    if (year == 0) {
        suds::formatSudsError("ERROR: Bad year value: %d", year);
        failed = true;
    }
    // Month 0 means that day holds a day of the year. Day 366 of a common year becomes month 13,
    // which the month check then refuses.
    if (month == 0) {
        MonthDay md = monthAndDay(day, leap);
        month = md.month;
        day = md.day;
    }
    if (month < 1 || month > 12) {
        suds::formatSudsError("ERROR: Bad month value: %d", month);
        failed = true;
    }
    // The month's length is looked up for valid months only; otherwise just the lower bound of the
    // day is tested.
    if (day < 1 || (month >= 1 && month <= 12 &&
                    day > cumulative(leap, month) - cumulative(leap, month - 1))) {
        suds::formatSudsError("ERROR: Bad day value: %d", day);
        failed = true;
    }
    // Written on success too, because 0.0 is also the valid value of 1970-01-01 00:00:00.
    if (rejected != nullptr) *rejected = failed;
    if (failed) return 0.0;

    int32_t j = julianDay(year, month, day, kGregorian);
    auto minuteSeconds = static_cast<int32_t>(60 * int32_t{minute});
    auto hourSeconds = static_cast<int32_t>(3600 * int32_t{hour});
    // Multiplying by a double avoids 32-bit overflow, which whole seconds would reach after 24855
    // days. Hours, minutes and seconds are simply added, so hour 25 lands in the next day.
    return (j - kJulianDayOf1970) * 86400.0 + minuteSeconds + hourSeconds + second;
}

TimeParts splitTime(double time) {
    // Defined for 0 <= t < 2^31 in the classic library; here any finite time within a few
    // million years works (floor division keeps times before 1970 correct). Others give 1970.
    if (!std::isfinite(time) || std::fabs(time) > 1e14) time = 0.0;
    // Rounds down before dividing: -0.5 falls on day -1 and leaves 86399.5 seconds, which is
    // 23:59:59.5 on 1969-12-31.
    int64_t days = floorDiv(static_cast<int64_t>(std::floor(time)), 86400);
    // The 1e14 limit keeps this cast in range, at about 1.16 billion days.
    CalendarDate date = calendarDate(static_cast<int32_t>(days + kJulianDayOf1970), kGregorian);
    TimeParts parts;
    parts.year = date.year;
    parts.month = date.month;
    parts.day = date.day;
    double rest = time - static_cast<double>(days) * 86400.0;
    auto hour = static_cast<int64_t>(rest) / 3600;
    rest -= 3600.0 * static_cast<double>(hour);
    auto minute = static_cast<int64_t>(rest) / 60;
    parts.hour = static_cast<int16_t>(hour);
    parts.minute = static_cast<int16_t>(minute);
    parts.second = rest - 60.0 * static_cast<double>(minute);
    return parts;
}

std::string formatTime(double time, int layout) {
    if (layout < 0 || layout > 12) layout = 0;
    TimeParts p = splitTime(time);
    // Two digits result for 1900 to 2099 only; 2100 gives 100.
    int yy = p.year >= 2000 ? p.year - 2000 : p.year - 1900;
    int doy = dayOfYear(p.month, p.day, isLeapYear(p.year, kGregorian));
    int month = p.month;
    int day = p.day;
    int hour = p.hour;
    int minute = p.minute;
    double second = p.second;
    // Layouts with whole seconds cut the fraction off and do not round: 59.9 prints as 59.
    int whole = static_cast<int>(second);
    const char* name =
        month >= 1 && month <= 12 ? kMonthNames[static_cast<std::size_t>(month)] : "";

    switch (layout) {
        case 1:
            return format("%02d%02d%02d%02d%02d%02d", yy, month, day, hour, minute, whole);
        case 2:
            return format("%02d %02d %02d% 02d %02d %06.3f", yy, month, day, hour, minute, second);
        case 3:
            return format("%02d %02d %02d% 02d %02d %02d", yy, month, day, hour, minute, whole);
        case 4:
            return format("%02d/%02d/%02d %02d:%02d:%06.3f", month, day, yy, hour, minute, second);
        case 5:
            return format("%02d/%02d/%02d %02d:%02d:%02d", month, day, yy, hour, minute, whole);
        case 6:
            return format("%s %d, %d %02d:%02d %06.3f GMT", name, day, p.year, hour, minute,
                          second);
        case 7:
            return format("%s %d, %d %02d:%02d %02d GMT", name, day, p.year, hour, minute, whole);
        case 8:
            return format("%02d %03d %02d:%02d:%06.03f", yy, doy, hour, minute, second);
        case 9: {
            // The time value truncated to a 32-bit integer, in hexadecimal.
            double clamped = std::isfinite(time) && std::fabs(time) < 9e18 ? time : 0.0;
            // Converting through a signed 64-bit integer keeps negative times defined: -1 prints
            // as FFFFFFFF.
            auto bits = static_cast<uint32_t>(static_cast<int64_t>(clamped));
            return format("%08lX", static_cast<unsigned long>(bits));
        }
        case 10:
            return format("%02d*%03d+%02d:%02d:%06.03f", yy, doy, hour, minute, second);
        case 11:
            return format("%02d/%02d/%02d %02d:%02d:%09.6f", month, day, yy, hour, minute, second);
        case 12:
            return format("%02d*%03d+%02d:%02d:%09.06f", yy, doy, hour, minute, second);
        default:
            // Layout 0, which also serves numbers out of range: time 0 gives "700101000000.000".
            return format("%02d%02d%02d%02d%02d%06.3f", yy, month, day, hour, minute, second);
    }
}

}  // namespace sudstime
