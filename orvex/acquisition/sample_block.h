// The block of samples every source fills and every consumer reads: signed 16-bit recorder
// counts at positions 1..setSize of an array of positions 0..kMaxSamples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex {

inline constexpr int kMaxSamples = 8192;

// A sample in the unit the display data menu shows: volts when voltsPerCount is not 0, else
// counts.
inline double sampleValue(int16_t count, double voltsPerCount) {
    return voltsPerCount != 0 ? count * voltsPerCount : static_cast<double>(count);
}

// Sample files and the capture file hold headerless signed 16-bit samples, low byte first.
// The file's bytes as samples 1..count (index 0 of the result is sample 1): a short file
// gives zeros for the samples it lacks, an odd last byte is a low byte.
std::vector<int16_t> decodeSamples(std::span<const uint8_t> bytes, int count);
// Samples as the file's bytes, 2 per sample, low byte first.
std::vector<uint8_t> encodeSamples(std::span<const int16_t> samples);

}  // namespace orvex
