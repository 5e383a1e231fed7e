/*
 * Converts between signed 16-bit samples and their bytes, low byte first, padding short input with
 * zeros.
 */
#include "sample_block.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace orvex {

std::vector<int16_t> decodeSamples(std::span<const uint8_t> bytes, int count) {
    // A negative count gives an empty result.
    std::vector<int16_t> samples(static_cast<size_t>(std::max(count, 0)), 0);
    for (size_t i = 0; i < samples.size() && 2 * i < bytes.size(); ++i) {
        // Three bytes with count 3 give one full word, one word with high byte 0, and a zero.
        const uint8_t high = 2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0;
        samples[i] = pc::wordFromBytes(bytes[2 * i], high);
    }
    return samples;
}

std::vector<uint8_t> encodeSamples(std::span<const int16_t> samples) {
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t sample : samples) {
        bytes.push_back(pc::lowByte(sample));
        bytes.push_back(pc::highByte(sample));
    }
    return bytes;
}

}  // namespace orvex
