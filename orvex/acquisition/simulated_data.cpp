#include "simulated_data.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/clock.h"
#include "platform/rounding.h"
#include "platform/text_screen.h"

namespace orvex {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The counter as the text screen prints a number: a sign position (blank when not negative),
// the digits, one blank after.
std::string counterText(int i) {
    return (i < 0 ? "" : " ") + std::to_string(i) + " ";
}

}  // namespace

SampleLimits sampleLimits(int bitFormat, double voltsPerCount) {
    const double top = std::ldexp(1.0, bitFormat - 1);
    return {(top - 1) * voltsPerCount, -top * voltsPerCount};
}

void createSimulatedData(pc::Machine& m, std::vector<int16_t>& block, int setSize,
                         double voltsPerCount, int sampleRate, int bitFormat,
                         const SimulatedSignal& signal) {
    const bool sine = signal.frequency > 0;
    const double step = sine ? kTwoPi / sampleRate * signal.frequency : 0.0;
    // With a negative factor the high limit in volts lies below the low one; clipping to the
    // interval between them keeps the counts within the word's signed range either way.
    const SampleLimits limits = sampleLimits(bitFormat, voltsPerCount);
    const double high = std::max(limits.high, limits.low);
    const double low = std::min(limits.high, limits.low);
    const int count = std::clamp(setSize, 0, static_cast<int>(block.size()) - 1);

    for (int i = 0; i < count; ++i) {
        pc::locate(m, 12, 5);
        pc::printText(m, counterText(i));
        double s = sine ? signal.amplitude * std::sin(i * step) : signal.amplitude;
        const double r = pc::randomUniform(m);
        s += (2 * r - 1) * signal.noise;
        if (s > high) s = high;
        if (s < low) s = low;
        // A phase that overflows (a frequency near the largest double) has no sine; the
        // rounding helper turns the NaN into 0 counts.
        block[i + 1] = static_cast<int16_t>(pc::roundHalfEven(s / voltsPerCount));
    }
}

}  // namespace orvex
