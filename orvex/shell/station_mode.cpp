/*
 * Keeps an unattended live trace going by turning each ended trace into a timed wait followed by
 * another attempt. retryLiveTrace derives the next delay from the one stored in Program, so the
 * back-off carries over from one trace to the next; it then logs the reason, reports the state to
 * the sink and waits. The line capacity warning is independent of this and uses its own flag in
 * Program.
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
    // Without received blocks the delays run 1, 2, 4, 8, 16, 32 and then 60, as 64 is over the
    // cap.
    if (receivedBlocks || previous <= 0) return kFirstRetrySeconds;
    return std::min(kLongestRetrySeconds, 2 * previous);
}

std::string lineCapacityWarning(int sampleRate) {
    if (sampleRate <= kLineWordsPerSecond) return {};
    return "the sample rate of " + std::to_string(sampleRate) +
           " samples a second is more than the line carries: 9600 bit/s take at most " +
           std::to_string(kLineWordsPerSecond) +
           " words a second, so a recorder at that rate cannot send every word";
}

void warnOfLineCapacity(Program& p, pc::Machine& m, int sampleRate) {
    if (p.lineCapacityWarned) return;
    const std::string warning = lineCapacityWarning(sampleRate);
    if (warning.empty()) return;
    // Set only when a warning goes out, so a rate the line can carry leaves it clear for a higher
    // one later.
    p.lineCapacityWarned = true;
    std::cerr << "orvex: station: warning: " << warning << "\n";
    pc::logEvent(m, "station warning " + warning);
}

void reportLiveStatus(const Program& p, LiveStatus::State state, const std::string& lastError,
                      int64_t retryMicros) {
    if (p.liveSink == nullptr || !p.liveSink->status) return;
    LiveStatus status;
    status.state = state;
    status.lastError = lastError;
    status.retryMicros = retryMicros;
    status.channel = p.currentSettings.channel;
    status.sampleRate = p.currentSettings.sampleRate;
    status.updateSeconds = p.currentSettings.updateSeconds;
    p.liveSink->status(status);
}

Screen retryLiveTrace(Program& p, pc::Machine& m, const std::string& reason, bool receivedBlocks) {
    p.retrySeconds = nextRetrySeconds(p.retrySeconds, receivedBlocks);
    const long seconds = std::lround(p.retrySeconds);
    const std::string line =
        "live trace ended: " + reason + "; retrying in " + std::to_string(seconds) + " s";
    std::cerr << "orvex: station: " << line << "\n";
    pc::logEvent(m, "station " + line);
    reportLiveStatus(p, LiveStatus::State::Retrying, reason,
                     hostMicrosNow() + static_cast<int64_t>(seconds) * 1'000'000);

    const double deadline = pc::elapsedSeconds() + p.retrySeconds;
    pc::flushKeyboard(m);
    while (pc::elapsedSeconds() < deadline) {
        // The wait can end early on an event, so the loop checks the deadline again; keys other
        // than F6 do not shorten the back-off.
        pc::waitForEventUntil(m, deadline);
        pc::InputEvent e = pc::pollInput(m, p.display.mousePresent);
        if (e.scan == pc::kScanF6) return Screen::Exit;
    }
    return Screen::LiveTrace;
}

}  // namespace orvex
