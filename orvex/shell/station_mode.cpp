/*
 * Keeps an unattended trace going by turning each ended trace into a logged, reported and timed
 * wait. The current back-off lives in p.retrySeconds between calls, so repeated failures lengthen
 * it.
 */
#include "station_mode.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"

namespace orvex {

double nextRetrySeconds(double previous, bool receivedBlocks) {
    // Failures in a row wait 1, 2, 4, 8, 16, 32 and then 60 s, since 64 is over the limit.
    if (receivedBlocks || previous <= 0) return kFirstRetrySeconds;
    return std::min(kLongestRetrySeconds, 2 * previous);
}

void reportLiveStatus(const Program& p, LiveStatus::State state, const std::string& lastError,
                      int64_t retryMicros) {
    if (p.liveSink == nullptr || !p.liveSink->status) return;
    LiveStatus status;
    status.state = state;
    status.lastError = lastError;
    status.retryMicros = retryMicros;
    p.liveSink->status(status);
}

Screen retryLiveTrace(Program& p, pc::Machine& m, const std::string& reason, bool receivedBlocks) {
    p.retrySeconds = nextRetrySeconds(p.retrySeconds, receivedBlocks);
    const long seconds = std::lround(p.retrySeconds);
    const std::string line =
        "live trace ended: " + reason + "; retrying in " + std::to_string(seconds) + " s";
    std::cerr << "orvex: station: " << line << "\n";
    pc::logEvent(m, "station " + line);
    // The sink gets the moment of the next attempt, not the length of the wait.
    reportLiveStatus(p, LiveStatus::State::Retrying, reason,
                     hostMicrosNow() + static_cast<int64_t>(seconds) * 1'000'000);

    const double deadline = pc::elapsedSeconds() + p.retrySeconds;
    // Drops keys typed before the wait, so an old F6 does not end the program.
    pc::flushKeyboard(m);
    // The deadline is fixed, so other input wakes the loop without lengthening the wait.
    while (pc::elapsedSeconds() < deadline) {
        pc::waitForEventUntil(m, deadline);
        pc::InputEvent e = pc::pollInput(m, p.display.mousePresent);
        if (e.scan == pc::kScanF6) return Screen::Exit;
    }
    return Screen::LiveTrace;
}

}  // namespace orvex
