// UTC calendar arithmetic for the station's times (microseconds since 1970), on the proleptic
// Gregorian calendar and without the C library's time zone or range limits.
#pragma once

#include <cstdint>

namespace orvex::station {

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micros = 0;  // 0..999999
};

// Days from 1970-01-01 to the given date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
CivilTime civilFromMicros(int64_t micros);
// The fields are taken as they are (a second of 60 runs into the next minute).
int64_t microsFromCivil(const CivilTime& t);

}  // namespace orvex::station
