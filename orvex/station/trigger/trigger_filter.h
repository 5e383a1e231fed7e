// The trigger's optional band-pass: a 4th-order Butterworth high-pass at the low corner followed
// by a 4th-order Butterworth low-pass at the high corner, each made of two biquads designed from
// the analog prototype by the bilinear transform with the corner frequencies prewarped, so that
// each corner is exactly where it is asked for (the high-pass and the low-pass each pass half
// the power there). For bands of an octave or more the cascade behaves like a band-pass of the
// same order; for a narrower band the two slopes overlap and the pass-band top is lower.
//
// The gain of the whole cascade at frequency f (sample rate fs) is, with t(x) = tan(pi x / fs):
//   |H(f)| = 1 / sqrt(1 + (t(low) / t(f))^8) * 1 / sqrt(1 + (t(f) / t(high))^8)
#pragma once

#include <vector>

namespace orvex::station {

// One second-order section in transposed direct form II:
//   y = b0 x + s1;  s1 = b1 x - a1 y + s2;  s2 = b2 x - a2 y
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
};

struct BandPass {
    std::vector<Biquad> sections;
};

// The cascade for corners 0 < lowHz < highHz < sampleRate / 2 (the caller checks).
BandPass designBandPass(double lowHz, double highHz, double sampleRate);

// Filters one sample.
double filterSample(BandPass& filter, double x);

// Sets the state as if `x` had been the input for ever (the output of a constant is 0), so that
// a segment that starts with an offset does not ring.
void settleBandPass(BandPass& filter, double x);

}  // namespace orvex::station
