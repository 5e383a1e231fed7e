/*
 * Groups a stream's records into runs of continuous data. addToRuns walks back from the newest
 * run, tests rate and then due time, and extends the first run that passes both or appends a new
 * one.
 */
#include "station/fdsn/fdsn_segments.h"

#include <algorithm>
#include <cmath>

namespace orvex::station {

namespace {

// How many of the newest runs a record may continue.
constexpr size_t kRunsLookedAt = 8;

double periodMicros(double rate) {
    return rate > 0 ? 1e6 / rate : 0;
}

bool continues(const DataRun& run, int64_t first, const RunRules& rules) {
    const double period = periodMicros(run.lastRate);
    const double offset = static_cast<double>(first) - (static_cast<double>(run.last) + period);
    // At 100 Hz the period is 10000 microseconds, so with gapMicros 0 a record may start up to
    // 5000 either side of the due time.
    const double reach = period / 2 + static_cast<double>(rules.gapMicros);
    return offset <= reach && (rules.joinOverlaps || offset >= -reach);
}

}  // namespace

bool sameSampleRate(double a, double b) {
    if (a == b) return true;
    if (a <= 0 || b <= 0) return false;
    return std::fabs(1.0 - a / b) < kSampleRateTolerance;
}

size_t addToRuns(std::vector<DataRun>& runs, int64_t first, int64_t last, double rate,
                 const RunRules& rules) {
    for (size_t k = runs.size(), looked = 0; k-- > 0 && looked < kRunsLookedAt; ++looked) {
        DataRun& run = runs[k];
        if (!rules.anyRate && !sameSampleRate(run.lastRate, rate)) continue;
        if (!continues(run, first, rules)) continue;
        // A record lying wholly inside the run must not pull its end back.
        run.last = std::max(run.last, last);
        run.lastRate = rate;
        return k;
    }
    runs.push_back({first, last, rate, rate});
    return runs.size() - 1;
}

int64_t runMicros(const DataRun& run) {
    return run.last - run.first + std::llround(periodMicros(run.lastRate));
}

}  // namespace orvex::station
