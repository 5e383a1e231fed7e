// Calendar and time-value library. A time value is a double holding seconds since
// 1970-01-01 00:00:00 (no time zone), fractions included.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sudstime {

constexpr int16_t kGregorian = 1;  // any other calendar code means Julian
constexpr int32_t kJulianDayOf1970 = 2440588;

// Days before month k+1 (k = 0 to 14), row 0 common years, row 1 leap years; entries 12 to
// 14 count on into the next year's January and February.
extern const std::array<std::array<int16_t, 15>, 2> CumulativeDays;

struct MonthDay {
    int16_t month = 0;
    int16_t day = 0;
};

struct CalendarDate {
    int32_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
};

struct TimeParts {
    int32_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    double second = 0.0;
};

// Years count BC as negative numbers without a year 0.
int isLeapYear(int32_t year, int16_t calendar);
int dayOfYear(int month, int day, int leap);
MonthDay monthAndDay(int dayOfYear, int leap);
int32_t julianDay(int32_t year, int month, int day, int16_t calendar);
CalendarDate calendarDate(int32_t julianDayNumber, int16_t calendar);

// Builds a time value from a Gregorian date and a time of day. A bad year, month or day
// leaves its message in the SUDS layer's message text and gives 0.0; `rejected`, when
// given, tells which happened.
double makeTime(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                double second, bool* rejected = nullptr);

TimeParts splitTime(double time);

// Text of a time value in layout 0 to 12 (others are taken as 0).
std::string formatTime(double time, int layout);

}  // namespace sudstime
