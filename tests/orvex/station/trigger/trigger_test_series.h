// Series, blocks and the STA/LTA definition worked out directly, for the trigger's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "station/common/timed_block.h"
#include "station/trigger/trigger.h"
#include "station/trigger/trigger_event.h"

namespace trigger_test {

using orvex::station::StreamId;
using orvex::station::TimedBlock;
using orvex::station::TriggerEvent;

inline const StreamId kStream{"XX", "ORVX", "", "EHZ"};
inline constexpr int64_t kStart = 1'798'113'600'000'000;  // 2026-12-24 12:00:00 UTC

inline TimedBlock block(std::vector<int32_t> samples, int64_t startMicros, double rate,
                        bool newSegment = false) {
    TimedBlock b;
    b.stream = kStream;
    b.startMicros = startMicros;
    b.sampleRate = rate;
    b.samples = std::move(samples);
    b.newSegment = newSegment;
    return b;
}

// Uniform noise of +-amplitude counts.
inline std::vector<int32_t> noise(size_t n, int amplitude, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int32_t> out(n);
    for (int32_t& v : out) v = d(random);
    return out;
}

// Adds a sine burst of `amplitude` counts at `frequency` cycles a sample over [from, to).
inline void addBurst(std::vector<int32_t>& x, size_t from, size_t to, double amplitude,
                     double cyclesPerSample = 0.2) {
    for (size_t i = from; i < to && i < x.size(); ++i) {
        x[i] += static_cast<int32_t>(std::lround(
            amplitude * std::sin(2 * 3.141592653589793 * cyclesPerSample * double(i - from))));
    }
}

// The ratio at every sample from the definition: the sums over both windows taken afresh.
inline std::vector<double> definitionRatios(const std::vector<double>& x, size_t sta, size_t lta) {
    std::vector<double> out(x.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t n = lta - 1; n < x.size(); ++n) {
        long double s = 0, l = 0;
        for (size_t k = n + 1 - sta; k <= n; ++k) s += (long double)x[k] * x[k];
        for (size_t k = n + 1 - lta; k <= n; ++k) l += (long double)x[k] * x[k];
        out[n] = l == 0 ? 0.0 : static_cast<double>((s / sta) / (l / lta));
    }
    return out;
}

inline std::vector<double> asDoubles(const std::vector<int32_t>& x) {
    return std::vector<double>(x.begin(), x.end());
}

// The events the on/off rule gives on a ratio series (NaN while the window fills), with the
// samples' times start + n / rate and amplitudes |x[n]|.
inline std::vector<TriggerEvent> definitionEvents(const std::vector<double>& ratios,
                                                  const std::vector<double>& x, double on,
                                                  double off, double minSeconds, double rate,
                                                  int64_t start = kStart) {
    std::vector<TriggerEvent> out;
    bool inEvent = false;
    TriggerEvent e;
    auto time = [&](size_t n) { return start + std::llround(double(n) * 1e6 / rate); };
    for (size_t n = 0; n < ratios.size(); ++n) {
        double r = ratios[n];
        if (std::isnan(r)) continue;
        if (!inEvent && r > on) {
            inEvent = true;
            e = TriggerEvent{};
            e.stream = kStream;
            e.startMicros = time(n);
            e.peakRatio = r;
            e.peakCounts = std::llround(std::fabs(x[n]));
        } else if (inEvent && r < off) {
            inEvent = false;
            e.endMicros = time(n);
            if (double(e.endMicros - e.startMicros) >= minSeconds * 1e6) out.push_back(e);
        } else if (inEvent) {
            e.peakRatio = std::max(e.peakRatio, r);
            e.peakCounts = std::max<int64_t>(e.peakCounts, std::llround(std::fabs(x[n])));
        }
    }
    return out;
}

}  // namespace trigger_test
