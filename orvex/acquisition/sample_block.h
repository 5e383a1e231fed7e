// The block of samples every source fills and every consumer reads: signed 16-bit recorder
// counts at positions 1..setSize of an array of positions 0..kMaxSamples.
#pragma once

#include <cstdint>

namespace orvex {

inline constexpr int kMaxSamples = 8192;

// A sample in the unit the display data menu shows: volts when voltsPerCount is not 0, else
// counts.
inline double sampleValue(int16_t count, double voltsPerCount) {
    return voltsPerCount != 0 ? count * voltsPerCount : static_cast<double>(count);
}

}  // namespace orvex
