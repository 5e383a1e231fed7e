// The signal simulator: a sine plus uniform noise, sampled as the recorder would have
// delivered it, in recorder counts.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace orvex {

struct SimulatedSignal {
    double frequency = 0;  // Hz; 0 or below gives a constant level
    double amplitude = 0;  // volts peak
    double noise = 0;      // volts peak of the uniform noise
};

// The signed range of a recorder word of `bitFormat` bits in volts: (2^(b-1) - 1) and
// -2^(b-1) counts times voltsPerCount.
struct SampleLimits {
    double high = 0;
    double low = 0;
};
SampleLimits sampleLimits(int bitFormat, double voltsPerCount);

// Fills block positions 1..setSize: sample i + 1 is (a sin(i * step) or a, plus noise drawn
// uniformly over [-e, e) from the machine's generator) clipped to the limits, divided by
// voltsPerCount and rounded halves to even. Before each sample the running counter i is
// written at row 12, column 5 at the cursor colours. voltsPerCount and sampleRate must not be
// 0 (the caller refuses them).
void createSimulatedData(pc::Machine& m, std::vector<int16_t>& block, int setSize,
                         double voltsPerCount, int sampleRate, int bitFormat,
                         const SimulatedSignal& signal);

}  // namespace orvex
