// The host's UTC clock (kept right by NTP), in microseconds since 1970: for the servers' replies
// and documents. The data's own times come from the timeline, never from here.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvex::station {

inline int64_t utcMicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvex::station
