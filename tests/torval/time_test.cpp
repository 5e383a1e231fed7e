// The calendar and time-value library.
#include <gtest/gtest.h>

#include "suds/suds_messages.h"
#include "time/suds_time.h"

namespace {

using namespace sudstime;
constexpr int16_t kJulian = 0;

TEST(Calendar, LeapYears) {
    struct Case {
        int year;
        int16_t calendar;
        int leap;
    };
    // There is no year 0, so -1 (1 BC) takes its place in the four-year cycle and is a leap year,
    // while -2 is not. 1900 separates the calendars: divisible by 100 but not by 400.
    const Case cases[] = {{2000, kGregorian, 1}, {1900, kGregorian, 0}, {1900, kJulian, 1},
                          {-1, kJulian, 1},      {-2, kJulian, 0},      {1992, kGregorian, 1},
                          {1990, kGregorian, 0}, {-1, kGregorian, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(isLeapYear(c.year, c.calendar), c.leap) << c.year << " calendar " << c.calendar;
    }
}

TEST(Calendar, JulianDayNumbers) {
    EXPECT_EQ(julianDay(1970, 1, 1, kGregorian), 2440588);
    // The same day under both calendars: October 15 Gregorian is October 5 Julian, so the two
    // calls must give one number.
    EXPECT_EQ(julianDay(1582, 10, 15, kGregorian), 2299161);
    EXPECT_EQ(julianDay(1582, 10, 5, kJulian), 2299161);
    EXPECT_EQ(julianDay(2000, 3, 1, kGregorian), 2451605);
    EXPECT_EQ(julianDay(-4713, 1, 1, kJulian), 0);  // the day count's origin, 4713 BC
    // The year product is taken in 32 bits and wraps for far years (worked by hand:
    // (1500000 + 4712) * 1461 = 2198384232 wraps to -2096583064).
    EXPECT_EQ(julianDay(1500000, 3, 1, kGregorian), -524156954);
    // By the same working, with -1500000 counted as -1499999 for the lack of a year 0: (-1499999 +
    // 4712) * 1461 = -2184614307 wraps to 2110352989.
    EXPECT_EQ(julianDay(-1500000, 3, 1, kGregorian), 527599559);

    CalendarDate unix = calendarDate(2440588, kGregorian);
    EXPECT_EQ(unix.year, 1970);
    EXPECT_EQ(unix.month, 1);
    EXPECT_EQ(unix.day, 1);
    CalendarDate reform = calendarDate(2299161, kJulian);
    EXPECT_EQ(reform.year, 1582);
    EXPECT_EQ(reform.month, 10);
    EXPECT_EQ(reform.day, 5);
}

TEST(Calendar, DateRoundTripsThroughDayNumbers) {
    // Every day from 100 BC to AD 2400 in both calendars: consecutive numbers, dates back.
    for (int16_t calendar : {kGregorian, kJulian}) {
        // Starts on the day before the loop's first date, so that January 1 of year -100 is
        // checked for continuity too.
        int32_t previous = julianDay(-101, 12, 31, calendar);
        for (int year = -100; year <= 2400; ++year) {
            // Year 1 follows year -1 directly; `previous` carries over the gap and proves that no
            // day number is lost there.
            if (year == 0) continue;
            int leap = isLeapYear(year, calendar);
            for (int doy = 1; doy <= 365 + leap; ++doy) {
                MonthDay md = monthAndDay(doy, leap);
                ASSERT_EQ(dayOfYear(md.month, md.day, leap), doy);
                int32_t n = julianDay(year, md.month, md.day, calendar);
                // A step of exactly 1 rules out both gaps and duplicates. ASSERT ends the test at
                // the first mismatch, which would otherwise repeat for many of the following days.
                ASSERT_EQ(n, previous + 1) << year << "-" << md.month << "-" << md.day;
                CalendarDate back = calendarDate(n, calendar);
                ASSERT_EQ(back.year, year);
                ASSERT_EQ(back.month, md.month);
                ASSERT_EQ(back.day, md.day);
                previous = n;
            }
        }
    }
}

TEST(MakeTime, ValuesAndRejections) {
    EXPECT_EQ(makeTime(1970, 1, 1, 0, 0, 0.0), 0.0);
    EXPECT_EQ(makeTime(1990, 2, 4, 12, 34, 56.0), 634134896.0);
    // Day 35 of the year is February 4, as January has 31 days.
    EXPECT_EQ(makeTime(1990, 0, 35, 12, 34, 56.0), 634134896.0);  // month 0: day of the year
    EXPECT_EQ(makeTime(1992, 2, 29, 0, 0, 0.5), 699321600.5);
    // Hours and minutes beyond their usual range are not refused but carried on: 25:61 adds 93660
    // seconds to midnight.
    EXPECT_EQ(makeTime(1990, 2, 4, 25, 61, 0.0), 634089600.0 + 25 * 3600 + 61 * 60);

    struct Rejection {
        int16_t year, month, day;
        const char* message;
    };
    const Rejection rejections[] = {
        {1990, 2, 29, "ERROR: Bad day value: 29"}, {1990, 13, 1, "ERROR: Bad month value: 13"},
        {0, 1, 1, "ERROR: Bad year value: 0"},     {1990, 4, 0, "ERROR: Bad day value: 0"},
        {0, 13, 1, "ERROR: Bad month value: 13"},  // the last failing check's message stays
    };
    for (const Rejection& r : rejections) {
        bool rejected = false;
        // Cleared first, so that a message left by the previous case cannot pass for this one.
        suds::setSudsErrorText("");
        // 0.0 is also the valid value of 1970-01-01 00:00, so only the flag tells a rejection
        // apart.
        EXPECT_EQ(makeTime(r.year, r.month, r.day, 1, 2, 3.0, &rejected), 0.0);
        EXPECT_TRUE(rejected);
        EXPECT_EQ(suds::sudsErrorText(), r.message);
    }
    // Starts as true to show that a valid date resets the flag.
    bool rejected = true;
    makeTime(2000, 2, 29, 0, 0, 0.0, &rejected);
    EXPECT_FALSE(rejected);
}

TEST(FormatTime, AllLayouts) {
    const double t = 634134896.789;  // 1990-02-04 12:34:56.789
    // The index is the layout number. Layouts without a fraction cut it off instead of rounding:
    // 56.789 gives 56. Entry 9 is the whole seconds in hexadecimal, 634134896 = 0x25CC2170.
    const char* expected[] = {
        "900204123456.789",
        "900204123456",
        "90 02 04 12 34 56.789",
        "90 02 04 12 34 56",
        "02/04/90 12:34:56.789",
        "02/04/90 12:34:56",
        "Feb 4, 1990 12:34 56.789 GMT",
        "Feb 4, 1990 12:34 56 GMT",
        "90 035 12:34:56.789",
        "25CC2170",
        "90*035+12:34:56.789",
        "02/04/90 12:34:56.789000",
        "90*035+12:34:56.789000",
    };
    for (int layout = 0; layout <= 12; ++layout) {
        EXPECT_EQ(formatTime(t, layout), expected[layout]) << "layout " << layout;
    }
    // Layout numbers outside 0 to 12 fall back to layout 0.
    EXPECT_EQ(formatTime(t, 13), expected[0]);
    EXPECT_EQ(formatTime(t, -1), expected[0]);
}

TEST(FormatTime, YearsHoursAndFractions) {
    // Month, day, hour, minute and second are all below 10, which shows where a layout pads with a
    // zero. March 7 is day 31 + 28 + 7 = 66.
    const double t = makeTime(2005, 3, 7, 5, 2, 5.5);
    EXPECT_EQ(formatTime(t, 4), "03/07/05 05:02:05.500");
    EXPECT_EQ(formatTime(t, 6), "Mar 7, 2005 05:02 05.500 GMT");
    EXPECT_EQ(formatTime(t, 2), "05 03 07 5 02 05.500");  // blank-flagged hour
    EXPECT_EQ(formatTime(t, 3), "05 03 07 5 02 05");
    EXPECT_EQ(formatTime(t, 0), "050307050205.500");
    EXPECT_EQ(formatTime(t, 8), "05 066 05:02:05.500");
    EXPECT_EQ(formatTime(t, 10), "05*066+05:02:05.500");
    EXPECT_EQ(formatTime(makeTime(2000, 12, 31, 23, 59, 59.0), 8), "00 366 23:59:59.000");
}

TEST(SplitTime, PartsOfATimeValue) {
    // The fraction 0.25 is exact in binary, so no rounding blurs the seconds.
    TimeParts p = splitTime(951782400.25);  // 2000-02-29 00:00:00.25
    EXPECT_EQ(p.year, 2000);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.minute, 0);
    EXPECT_DOUBLE_EQ(p.second, 0.25);
    // The largest signed 32-bit number of seconds.
    TimeParts last = splitTime(2147483647.0);  // 2038-01-19 03:14:07
    EXPECT_EQ(last.year, 2038);
    EXPECT_EQ(last.hour, 3);
    EXPECT_EQ(last.minute, 14);
    EXPECT_EQ(last.second, 7.0);
    // Before 1970 the parts stay in range.
    TimeParts before = splitTime(-1.0);
    // One second before the epoch belongs to the previous day: -1 = -86400 + 86399, and 86399
    // seconds are 23:59:59.
    EXPECT_EQ(before.year, 1969);
    EXPECT_EQ(before.month, 12);
    EXPECT_EQ(before.day, 31);
    EXPECT_EQ(before.hour, 23);
    EXPECT_EQ(before.minute, 59);
    EXPECT_EQ(before.second, 59.0);
}

}  // namespace
