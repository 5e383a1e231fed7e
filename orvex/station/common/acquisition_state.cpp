#include "station/common/acquisition_state.h"

#include <algorithm>
#include <cmath>

namespace orvex::station {

namespace {

// Where the current silence began: the newest block, or the start of the attempts.
int64_t quietFrom(const AcquisitionState& s) {
    return std::max(s.lastBlockMicros, s.tryingMicros);
}

}  // namespace

void noteTrace(AcquisitionState& s, AcquisitionState::Trace trace, int64_t nowMicros) {
    using Trace = AcquisitionState::Trace;
    if (trace == s.trace) return;
    if (trace == Trace::Stopped) {
        s.stoppedMicros = nowMicros;
    } else if (trace == Trace::Running && s.trace == Trace::Stopped) {
        // A new run of attempts: nothing of the previous one counts.
        s.tryingMicros = s.acquiringMicros = nowMicros;
        s.lastBlockMicros = 0;
        s.failedMicros = 0;
    } else if (trace == Trace::BackingOff && s.failedMicros == 0) {
        s.failedMicros = nowMicros;
        // A back-off before any trace of this station (or after a stop that began no new run)
        // starts the attempts here.
        if (s.tryingMicros == 0) s.tryingMicros = nowMicros;
    }
    s.trace = trace;
}

void noteBlock(AcquisitionState& s, int64_t arrivalMicros, double seconds) {
    if (seconds > 0) s.blockSeconds = seconds;
    if (s.failedMicros != 0 || arrivalMicros - quietFrom(s) > waitingAfterMicros(s))
        s.acquiringMicros = arrivalMicros;
    s.failedMicros = 0;
    s.lastBlockMicros = std::max(s.lastBlockMicros, arrivalMicros);
}

int64_t waitingAfterMicros(const AcquisitionState& s) {
    const double update = s.updateSeconds > 0 ? s.updateSeconds : s.blockSeconds;
    return std::max<int64_t>(1'000'000, std::llround(2 * update * 1e6));
}

ReportedState reportedState(const AcquisitionState& s, int64_t nowMicros) {
    using Trace = AcquisitionState::Trace;
    if (s.trace == Trace::Stopped) return {"stopped", s.stoppedMicros};
    if (s.failedMicros != 0) return {"retrying", s.failedMicros};
    const int64_t after = waitingAfterMicros(s);
    if (nowMicros - quietFrom(s) > after) return {"waiting", quietFrom(s) + after};
    return {"acquiring", s.acquiringMicros};
}

}  // namespace orvex::station
