/*
 * Thin scalar helpers over the C maths library, with the comparisons and rounding written out,
 * plus one scan over a PlotSeries. They keep no state; nearestInteger builds on nearestWhole.
 */
#include "promat12.h"

#include <cmath>
#include <limits>

namespace orvex {

double absValue(const double& x) {
    return std::fabs(x);
}

double complexMagnitude(const PlotPoint& z) {
    return std::sqrt(z.x * z.x + z.y * z.y);
}

int16_t absInteger(const int16_t& n) {
    // -(-32768) is 32768, which int16_t cannot hold, so the lowest value is caught before the
    // negation.
    if (n == std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(n < 0 ? -n : n);
}

double maxValue(const double& a, const double& b) {
    return a > b ? a : b;
}

int16_t maxInteger(const int16_t& a, const int16_t& b) {
    return a > b ? a : b;
}

double minValue(const double& a, const double& b) {
    return a < b ? a : b;
}

int16_t minInteger(const int16_t& a, const int16_t& b) {
    return a < b ? a : b;
}

double sqrtValue(const double& x) {
    return std::sqrt(x);
}

double log10Value(const double& x) {
    // The quotient of two rounded logarithms can miss a whole number in the last digit: 1000 may
    // give slightly less than 3.
    return std::log(x) / std::log(10.0);
}

double sinValue(const double& x) {
    return std::sin(x);
}

double cosValue(const double& x) {
    return std::cos(x);
}

double lnValue(const double& x) {
    return std::log(x);
}

double atanValue(const double& x) {
    return std::atan(x);
}

double expValue(const double& x) {
    return std::exp(x);
}

void arrayMinMax(const PlotSeries& a, const int& n, double& min, double& max) {
    // Position 0 is unused, so n elements need a size of at least n + 1.
    if (n < 1 || static_cast<long>(a.size()) <= n) return;
    min = a[1].x;
    max = a[1].x;
    for (int k = 2; k <= n; ++k) {
        if (a[k].x < min) min = a[k].x;
        if (a[k].x > max) max = a[k].x;
    }
}

double nearestWhole(const double& x) {
    const double whole = std::floor(x);
    return x - whole > 0.5 ? whole + 1 : whole;
}

int16_t nearestInteger(const double& x) {
    // NaN would fail both range tests below, and casting it to int16_t is undefined, so it leaves
    // first.
    if (std::isnan(x)) return 0;
    const double whole = nearestWhole(x);
    if (whole <= std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (whole >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(whole);
}

double signTransfer(const double& a, const double& b) {
    return b < 0 ? -std::fabs(a) : std::fabs(a);
}

}  // namespace orvex
