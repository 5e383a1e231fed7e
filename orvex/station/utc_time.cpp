/*
 * Converts between calendar fields and microseconds since 1970 by counting days in 400-year eras
 * of 146097 days, with years that start in March.
 */
#include "station/utc_time.h"

namespace orvex::station {

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, which puts the leap day last. For 1970-01-01
    // y is 1969, era 4, yoe 369, doy 306 and doe 135080, so the sum is 584388 + 135080 - 719468 =
    // 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilTime civilFromMicros(int64_t micros) {
    int64_t secs = micros / 1000000;
    int64_t us = micros % 1000000;
    // Division truncates toward zero, so times before 1970 borrow a second here and a day below:
    // -1 becomes 1969-12-31 23:59:59.999999.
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
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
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

}  // namespace orvex::station
