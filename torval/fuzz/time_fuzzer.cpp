// Fuzz target: the time library on arbitrary dates, times and layouts. Accepted dates must
// come back unchanged through splitTime, and every layout must format without fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "time/suds_time.h"

namespace {

// Takes the next value off the front of the input. When fewer bytes remain than T needs, the rest
// stay zero, so short inputs still give a full set of arguments. memcpy is used because the data
// need not be aligned for T.
template <typename T>
T take(const uint8_t*& data, std::size_t& size) {
    T value{};
    std::size_t n = std::min(sizeof(T), size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto year = take<int16_t>(data, size);
    auto month = take<int16_t>(data, size);
    auto day = take<int16_t>(data, size);
    auto hour = take<uint8_t>(data, size);
    auto minute = take<uint8_t>(data, size);
    auto layout = take<int8_t>(data, size);
    auto raw = take<double>(data, size);

    bool rejected = false;
    // The remainders keep the clock time between 00:00 and 23:59.
    double t = sudstime::makeTime(year, month, day, static_cast<int16_t>(hour % 24),
                                  static_cast<int16_t>(minute % 60), 0.0, &rejected);
    if (!rejected && month != 0) {
        sudstime::TimeParts parts = sudstime::splitTime(t);
        int expectedYear = year;
        // Times beyond 1e14 in magnitude are not compared.
        if (std::fabs(t) <= 1e14 &&
            (parts.year != expectedYear || parts.month != month || parts.day != day ||
             parts.hour != hour % 24 || parts.minute != minute % 60)) {
            std::abort();
        }
    }
    // Every layout from 0 to 12 is tried, even for a rejected date; the raw double may also be NaN
    // or infinite.
    for (int l = 0; l <= 12; ++l) (void)sudstime::formatTime(t, l);
    (void)sudstime::formatTime(raw, layout);
    return 0;
}
