#include "station/host_clock.h"

#include <sys/timex.h>

#include <algorithm>

namespace orvex::station {

HostClockState readHostClock() {
    HostClockState state;
    timex tx{};
    tx.modes = 0;  // read only
    const int result = adjtimex(&tx);
    if (result < 0) return state;
    state.known = true;
    state.synchronised = result != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
    state.estErrorMicros = tx.esterror;
    state.maxErrorMicros = tx.maxerror;
    return state;
}

int timingQuality(const HostClockState& host, bool fitted, bool settled, int64_t residualMicros) {
    if (!fitted) return 0;
    if (!host.synchronised) return 10;
    // 100 at no error, one point less for every 250 microseconds of the host's estimated error
    // and the fit's residual together, never below 20 while synchronised.
    const int64_t error =
        std::max<int64_t>(0, host.estErrorMicros) + std::max<int64_t>(0, residualMicros);
    int quality = static_cast<int>(std::clamp<int64_t>(100 - error / 250, 20, 100));
    if (!settled) quality = std::min(quality, 40);
    return quality;
}

}  // namespace orvex::station
