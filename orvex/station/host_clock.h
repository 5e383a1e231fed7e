// The host's clock discipline as the kernel reports it (adjtimex): whether NTP (or another
// discipline) keeps the clock synchronised and the error it estimates. The station's records take
// their timing quality and "clock locked" flag from it.
#pragma once

#include <cstdint>

namespace orvex::station {

struct HostClockState {
    bool known = false;          // the kernel answered
    bool synchronised = false;   // a discipline keeps the clock (no STA_UNSYNC, no TIME_ERROR)
    int64_t estErrorMicros = 0;  // the kernel's estimated error
    int64_t maxErrorMicros = 0;  // its maximum error
};

HostClockState readHostClock();

// The timing quality (0 to 100) of a record: see the README's time section for the mapping.
// `residualMicros` is the fit's residual, `settled` whether the fit has settled.
int timingQuality(const HostClockState& host, bool fitted, bool settled, int64_t residualMicros);

}  // namespace orvex::station
