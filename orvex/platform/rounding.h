// The one rounding rule of the program and of the emulated PC: a computed real value becomes an
// integer (pixel, text row or column, count, sample) by rounding to the nearest integer, halves
// to the even neighbour.
#pragma once

#include <algorithm>
#include <cmath>

namespace pc {

// Nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2). Values beyond +-1e15 are
// clamped first and NaN gives 0, so the conversion is always defined.
inline long roundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 1e15;
    // Ties to even: the default rounding mode, which the program never changes.
    return static_cast<long>(std::nearbyint(std::clamp(value, -kLimit, kLimit)));
}

}  // namespace pc
