// The one rounding rule of the program: a computed real value becomes an integer (pixel, text
// row or column, count, sample) by rounding to the nearest integer, halves to the even
// neighbour.
#pragma once

#include <cmath>

namespace orvex {

// Nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2). Independent of the current
// floating-point rounding mode.
inline long roundHalfEven(double value) {
    double floorValue = std::floor(value);
    double fraction = value - floorValue;
    if (fraction > 0.5) return static_cast<long>(floorValue) + 1;
    if (fraction < 0.5) return static_cast<long>(floorValue);
    long lower = static_cast<long>(floorValue);
    return (lower % 2 == 0) ? lower : lower + 1;
}

}  // namespace orvex
