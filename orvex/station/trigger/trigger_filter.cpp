#include "station/trigger/trigger_filter.h"

#include <cmath>
#include <numbers>

namespace orvex::station {

namespace {

// Quality factors of the two pole pairs of a 4th-order Butterworth prototype:
// Q = 1 / (2 cos(theta)) for the pole angles theta = pi/8 and 3 pi/8 from the negative real axis.
constexpr double kQuality[2] = {0.54119610014619701, 1.3065629648763764};

// One section from H(s) = 1 / (s^2 + s / Q + 1) (low-pass) or s^2 / (s^2 + s / Q + 1)
// (high-pass), s = (1 / k) (z - 1) / (z + 1) with k = tan(pi fc / fs).
Biquad section(double k, double q, bool highPass) {
    const double norm = 1.0 / (1.0 + k / q + k * k);
    Biquad b;
    if (highPass) {
        b.b0 = norm;
        b.b1 = -2.0 * norm;
        b.b2 = norm;
    } else {
        b.b0 = k * k * norm;
        b.b1 = 2.0 * b.b0;
        b.b2 = b.b0;
    }
    b.a1 = 2.0 * (k * k - 1.0) * norm;
    b.a2 = (1.0 - k / q + k * k) * norm;
    return b;
}

}  // namespace

BandPass designBandPass(double lowHz, double highHz, double sampleRate) {
    const double kLow = std::tan(std::numbers::pi * lowHz / sampleRate);
    const double kHigh = std::tan(std::numbers::pi * highHz / sampleRate);
    BandPass f;
    for (double q : kQuality) f.sections.push_back(section(kLow, q, true));
    for (double q : kQuality) f.sections.push_back(section(kHigh, q, false));
    return f;
}

double filterSample(BandPass& filter, double x) {
    for (Biquad& b : filter.sections) {
        const double y = b.b0 * x + b.s1;
        b.s1 = b.b1 * x - b.a1 * y + b.s2;
        b.s2 = b.b2 * x - b.a2 * y;
        x = y;
    }
    return x;
}

void settleBandPass(BandPass& filter, double x) {
    for (Biquad& b : filter.sections) {
        // The steady output of a constant input is the section's gain at z = 1.
        const double y = x * (b.b0 + b.b1 + b.b2) / (1.0 + b.a1 + b.a2);
        b.s2 = b.b2 * x - b.a2 * y;
        b.s1 = b.b1 * x - b.a1 * y + b.s2;
        x = y;
    }
}

}  // namespace orvex::station
