// Signed 16-bit words as the PC stores them: low byte first. Sample files, the capture file,
// the settings record and the recorder's stream all use this order.
#pragma once

#include <cstdint>

namespace pc {

inline int16_t wordFromBytes(uint8_t low, uint8_t high) {
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}
inline uint8_t lowByte(int16_t word) {
    return static_cast<uint8_t>(static_cast<uint16_t>(word) & 0xFF);
}
inline uint8_t highByte(int16_t word) {
    return static_cast<uint8_t>(static_cast<uint16_t>(word) >> 8);
}

}  // namespace pc
