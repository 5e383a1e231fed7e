/*
 * Checks the Fourier transforms, the half and quadrant swaps and small numeric helpers against
 * directly computed or hand-written results. A series of n points has n + 1 entries, because
 * elements count from 1; x is the real part and y the imaginary part. The forward transform uses
 * e^(+2 pi i jk / n) unscaled, and the inverse uses the opposite sign and divides by the number of
 * points. The transforms work in place and return false when they refuse a length, so the tests
 * keep a copy of the input to compare with. The fixture's machine supplies the text screen on
 * which the refusal messages appear.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "platform/machine.h"
#include "platform/text_screen.h"
#include "promat/promat12.h"
#include "promat/promat13.h"
#include "screen_cells.h"

namespace orvex {
namespace {

using testing_support::cells;
using Complex = std::complex<long double>;

// The digits go beyond what a double holds, so the reference angles are good to long double
// precision.
constexpr long double kTwoPiL = 6.283185307179586476925286766559L;

// A fixed seed gives the same series for the same n on each run. Within the braces x is drawn
// before y, as the language evaluates a braced list from left to right. Element 0 is not filled.
PlotSeries randomSeries(int n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    PlotSeries a(n + 1);
    for (int k = 1; k <= n; ++k) a[k] = {value(generator), value(generator)};
    return a;
}

// The transform by its definition, X(k) = sum x(j) e^(sign 2 pi i jk / n), in long double.
std::vector<Complex> directTransform(const PlotSeries& a, int n, int sign) {
    std::vector<Complex> out(n + 1);
    for (int k = 0; k < n; ++k) {
        Complex sum = 0;
        for (int j = 0; j < n; ++j) {
            // The kernel repeats when j * k grows by n, so the product is reduced first and the
            // angle stays below one turn: for n = 8, j = 5 and k = 7, 35 becomes 3. This keeps
            // rounding in the angle small.
            const long double angle = sign * kTwoPiL * ((static_cast<long>(j) * k) % n) / n;
            sum += Complex(a[j + 1].x, a[j + 1].y) * std::polar(1.0L, angle);
        }
        out[k + 1] = sum;
    }
    return out;
}

class FftTest : public testing::Test {
  protected:
    void SetUp() override { pc::initMachine(m, pc::Adapter::Vga, "", ""); }
    // Forty columns are read, which is why the expected messages are padded with blanks to that
    // width.
    std::string row(int r) { return cells(m, r, 1, 40); }
    pc::Machine m;
};

TEST_F(FftTest, ImpulseGivesOneInEveryElement) {
    // 1 is 2^0 and so a valid length; its transform is the input itself.
    for (int n : {1, 2, 8, 2048}) {
        PlotSeries a(n + 1);
        // The impulse is at j = 0, where the kernel is 1 for every k, so each sum is exactly one
        // term of 1.
        a[1] = {1.0, 0.0};
        ASSERT_TRUE(fftForward(m, a, n)) << n;
        for (int k = 1; k <= n; ++k) {
            EXPECT_NEAR(a[k].x, 1.0, 1e-12) << "n " << n << " element " << k;
            EXPECT_NEAR(a[k].y, 0.0, 1e-12) << "n " << n << " element " << k;
        }
    }
}

// The forward kernel is e^(+2 pi i jk / n): e^(-2 pi i j/8) lands in element 2, e^(+2 pi i j/8)
// in element 8.
TEST_F(FftTest, ForwardKernelSign) {
    struct Case {
        double sign;
        int peak;
    };
    for (Case c : {Case{-1.0, 2}, Case{+1.0, 8}}) {
        PlotSeries a(9);
        for (int j = 0; j < 8; ++j) {
            const double angle = c.sign * 6.283185307179586 * j / 8;
            a[j + 1] = {std::cos(angle), std::sin(angle)};
        }
        ASSERT_TRUE(fftForward(m, a, 8));
        for (int k = 1; k <= 8; ++k) {
            // For sign -1 the kernel with k = 1 cancels the input's rotation, and eight terms of 1
            // add up to 8 in element k + 1 = 2. For sign +1 it takes k = 7, since j/8 + 7j/8 is a
            // whole number of turns, hence element 8. In the other elements the terms cancel to
            // zero.
            EXPECT_NEAR(a[k].x, k == c.peak ? 8.0 : 0.0, 1e-12) << "sign " << c.sign << " k " << k;
            EXPECT_NEAR(a[k].y, 0.0, 1e-12) << "sign " << c.sign << " k " << k;
        }
    }
}

TEST_F(FftTest, BothDirectionsMatchTheDefinition) {
    for (int n : {2, 4, 16, 64, 512}) {
        const PlotSeries input = randomSeries(n, 7 + n);
        PlotSeries forward = input, inverse = input;
        ASSERT_TRUE(fftForward(m, forward, n));
        ASSERT_TRUE(fftInverse(m, inverse, n));
        const std::vector<Complex> plus = directTransform(input, n, +1);
        const std::vector<Complex> minus = directTransform(input, n, -1);
        for (int k = 1; k <= n; ++k) {
            EXPECT_NEAR(forward[k].x, static_cast<double>(plus[k].real()), 1e-11) << n << " " << k;
            EXPECT_NEAR(forward[k].y, static_cast<double>(plus[k].imag()), 1e-11) << n << " " << k;
            // The inverse carries the whole factor 1/n, so the direct sum is divided by n before
            // comparing. The results are smaller by that factor, which allows a tighter tolerance.
            EXPECT_NEAR(inverse[k].x, static_cast<double>(minus[k].real() / n), 1e-13);
            EXPECT_NEAR(inverse[k].y, static_cast<double>(minus[k].imag() / n), 1e-13);
        }
    }
}

// The core in its plainest loop order: one sweep of the array per twiddle factor.
void sweepPerFactor(std::vector<double>& d, int n, int isign) {
    const long n2 = 2L * n;
    long j = 1;
    // Puts the points into bit-reversed order. Each point takes two places, real part at an odd
    // index and imaginary part after it, so i and j step over odd numbers. Swapping only when j >
    // i exchanges each pair once; without the test the second visit would undo the first.
    for (long i = 1; i < n2; i += 2) {
        if (j > i) {
            std::swap(d[j], d[i]);
            std::swap(d[j + 1], d[i + 1]);
        }
        // Adds one to j with the carry running from the highest bit downwards. For n = 8, j takes
        // the values 1, 9, 5, 13, 3, 11, 7, 15 while i goes 1, 3, 5 and so on. The bound m >= 2
        // ends the loop when all bits were set, on the last point.
        long m = n2 / 2;
        while (m >= 2 && j > m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    // Each stage joins neighbouring blocks of mmax doubles into blocks twice as long. For n = 8
    // the stages are mmax = 2, 4 and 8; for n = 1 there are none.
    for (long mmax = 2; n2 > mmax; mmax *= 2) {
        // The constant is rounded to 15 digits and is not the double nearest to 2 pi. Its value
        // and the order of the operations below decide the last bits of the result, which the test
        // compares, so neither may be tidied up.
        const double theta = 6.28318530717959 / static_cast<double>(mmax * isign);
        double wtemp = std::sin(0.5 * theta);
        // wpr is cos(theta) - 1, written as -2 sin^2(theta / 2) because the plain subtraction
        // would lose digits at small angles.
        const double wpr = -2.0 * wtemp * wtemp, wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (long m = 1; m < mmax; m += 2) {
            // Visits every butterfly of the stage that uses the current factor; the partner k lies
            // one block of mmax doubles further on.
            for (long i = m; i <= n2; i += 2 * mmax) {
                const long k = i + mmax;
                const double tempr = wr * d[k] - wi * d[k + 1];
                const double tempi = wr * d[k + 1] + wi * d[k];
                d[k] = d[i] - tempr;
                d[k + 1] = d[i + 1] - tempi;
                d[i] += tempr;
                d[i + 1] += tempi;
            }
            // Turns the factor by theta. The old wr is saved because the update of wi needs it
            // after wr has been overwritten.
            wtemp = wr;
            wr = wr + (wr * wpr - wi * wpi);
            wi = wi + (wi * wpr + wtemp * wpi);
        }
    }
}

// The core runs a stage's butterflies in address order; every bit of the result is that of
// the plain order.
TEST(FftCore, SameBitsAsOneSweepPerFactor) {
    std::mt19937_64 generator(42);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int n = 1; n <= 8192; n *= 2) {
        for (int isign : {+1, -1}) {
            // The pairs occupy positions 1 to 2n, with position 0 unused, hence the extra entry.
            std::vector<double> work(2 * n + 1);
            for (double& x : work) x = value(generator);
            std::vector<double> plain = work;
            fftCore(work, n, isign);
            sweepPerFactor(plain, n, isign);
            // Comparing the bit patterns is stricter than ==, which would accept -0.0 for 0.0.
            for (int k = 1; k <= 2 * n; ++k)
                ASSERT_EQ(std::bit_cast<uint64_t>(work[k]), std::bit_cast<uint64_t>(plain[k]))
                    << "n " << n << " sign " << isign << " position " << k;
        }
    }
}

TEST_F(FftTest, ForwardThenInverseReturnsTheInput) {
    const int n = 8192;
    const PlotSeries input = randomSeries(n, 3);
    PlotSeries a = input;
    ASSERT_TRUE(fftForward(m, a, n));
    ASSERT_TRUE(fftInverse(m, a, n));
    // Keeping the largest error gives one failure message instead of up to 16384.
    double worst = 0;
    for (int k = 1; k <= n; ++k)
        worst = std::max({worst, std::fabs(a[k].x - input[k].x), std::fabs(a[k].y - input[k].y)});
    EXPECT_LT(worst, 1e-12);
}

// A length that is not a power of two is refused with the message at the cursor; the data
// stay as they were, whichever routine was called.
TEST_F(FftTest, LengthTestRefusesOtherLengths) {
    // The series is longer than any of the refused lengths needs, so it is the length itself that
    // is refused and not a lack of data.
    const PlotSeries input = randomSeries(2048, 5);
    struct Case {
        const char* name;
        std::function<bool(PlotSeries&)> call;
    };
    const Case cases[] = {
        {"fftForward 2000", [&](PlotSeries& a) { return fftForward(m, a, 2000); }},
        {"fftForward 0", [&](PlotSeries& a) { return fftForward(m, a, 0); }},
        {"fftInverse 2000", [&](PlotSeries& a) { return fftInverse(m, a, 2000); }},
        {"swapHalves 6", [&](PlotSeries& a) { return swapHalves(m, a, 6); }},
        {"fft2dForward 6 x 8", [&](PlotSeries& a) { return fft2dForward(m, a, 6, 8); }},
        {"fft2dForward 8 x 6", [&](PlotSeries& a) { return fft2dForward(m, a, 8, 6); }},
        {"fft2dInverse 8 x 3", [&](PlotSeries& a) { return fft2dInverse(m, a, 8, 3); }},
    };
    int line = 1;
    for (const Case& c : cases) {
        PlotSeries a = input;
        // Each case gets its own screen row, so a message from the case before cannot pass for
        // this one. The refusal has to print at the cursor and leave it on the next row.
        pc::locate(m, line, 1);
        EXPECT_FALSE(c.call(a)) << c.name;
        EXPECT_EQ(row(line), "ARRAY DIMENSION SHOULD BE 2^M           ") << c.name;
        EXPECT_EQ(m.text.cursorRow, line + 1) << c.name;
        for (int k = 1; k <= 2048; ++k) {
            ASSERT_EQ(a[k].x, input[k].x) << c.name;
            ASSERT_EQ(a[k].y, input[k].y) << c.name;
        }
        ++line;
    }
    // 2048 is 2^11 and passes without a word.
    PlotSeries a = input;
    pc::locate(m, 20, 1);
    EXPECT_TRUE(fftForward(m, a, 2048));
    EXPECT_EQ(row(20), std::string(40, ' '));
}

TEST_F(FftTest, SeriesShorterThanTheLengthIsLeftAlone) {
    PlotSeries a = randomSeries(8, 1);
    const PlotSeries input = a;
    // 16 is a power of two and passes the length test, but the series holds only 8 points; going
    // on would read and write beyond its end. The 4 x 4 call below needs 16 points as well.
    EXPECT_FALSE(fftForward(m, a, 16));
    EXPECT_FALSE(fft2dForward(m, a, 4, 4));
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(a[k].x, input[k].x);
}

// Element (i, j) at position (j - 1) * ni + i; the two-dimensional transform is the product of
// the one-dimensional ones along i and along j.
TEST_F(FftTest, TwoDimensionalTransformMatchesTheDefinition) {
    // The sides differ so that an exchange of the two directions would show.
    const int ni = 4, nj = 8;
    const PlotSeries input = randomSeries(ni * nj, 11);
    for (int sign : {+1, -1}) {
        PlotSeries a = input;
        ASSERT_TRUE(sign > 0 ? fft2dForward(m, a, ni, nj) : fft2dInverse(m, a, ni, nj));
        // As in one dimension, only the inverse is scaled, here by 1/32.
        const long double scale = sign > 0 ? 1.0L : 1.0L / (ni * nj);
        for (int ki = 0; ki < ni; ++ki) {
            for (int kj = 0; kj < nj; ++kj) {
                Complex sum = 0;
                for (int i = 0; i < ni; ++i) {
                    for (int j = 0; j < nj; ++j) {
                        const PlotPoint& p = input[j * ni + i + 1];
                        const long double angle = sign * kTwoPiL *
                                                  (static_cast<long double>(i * ki) / ni +
                                                   static_cast<long double>(j * kj) / nj);
                        sum += Complex(p.x, p.y) * std::polar(1.0L, angle);
                    }
                }
                sum *= scale;
                // The result is stored like the input, with the first index running fastest: ki =
                // 1, kj = 2 is element 2 * 4 + 1 + 1 = 10.
                const PlotPoint& got = a[kj * ni + ki + 1];
                EXPECT_NEAR(got.x, static_cast<double>(sum.real()), 1e-12) << sign;
                EXPECT_NEAR(got.y, static_cast<double>(sum.imag()), 1e-12) << sign;
            }
        }
    }
}

TEST_F(FftTest, TwoDimensionalInverseRefusesMoreThan2500Elements) {
    // 32 x 64 = 2048 elements pass; 64 x 64 = 4096 do not.
    PlotSeries a = randomSeries(64 * 64, 2);
    const PlotSeries input = a;
    ASSERT_TRUE(fft2dForward(m, a, 32, 64));
    ASSERT_TRUE(fft2dInverse(m, a, 32, 64));
    for (int k = 1; k <= 32 * 64; ++k) EXPECT_NEAR(a[k].x, input[k].x, 1e-12);

    // The round trip above may have changed the last bits of the first 2048 elements. The input is
    // put back because the comparison below is exact.
    a = input;
    pc::locate(m, 3, 1);
    // Both sides are powers of two, so only the element count can cause this refusal.
    EXPECT_FALSE(fft2dInverse(m, a, 64, 64));
    EXPECT_EQ(row(3), "ARRAY SIZE SHOULD NOT EXCEED 2500       ");
    for (int k = 1; k <= 64 * 64; ++k) ASSERT_EQ(a[k].x, input[k].x);
}

TEST_F(FftTest, SwapHalvesAndQuadrants) {
    PlotSeries a(9);
    // x and y get opposite signs, so moving just one part of a point would be noticed.
    for (int k = 1; k <= 8; ++k) a[k] = {double(k), -double(k)};
    ASSERT_TRUE(swapHalves(m, a, 8));
    const double halves[] = {5, 6, 7, 8, 1, 2, 3, 4};
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(a[k].x, halves[k - 1]);
        EXPECT_EQ(a[k].y, -halves[k - 1]);
    }

    // 4 x 4 with value 10 i + j: quadrants exchanged diagonally, so the zero frequency (1, 1)
    // moves to (3, 3).
    PlotSeries q(17);
    auto at = [&](int i, int j) -> PlotPoint& { return q[(j - 1) * 4 + i]; };
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) at(i, j).x = 10 * i + j;
    ASSERT_TRUE(swapQuadrants(q, 4, 4));
    for (int i = 1; i <= 4; ++i) {
        for (int j = 1; j <= 4; ++j) {
            // Steps two places on, wrapping after 4, so that 1, 2, 3, 4 come from 3, 4, 1, 2.
            // Position (1, 1) must therefore hold 33, the value from (3, 3).
            const int from_i = (i + 1) % 4 + 1, from_j = (j + 1) % 4 + 1;
            EXPECT_EQ(at(i, j).x, 10 * from_i + from_j) << i << "," << j;
        }
    }
}

// The finite values within range follow ceil(x - 0.5): 2.5 gives 2, 2.51 gives 3 and -2.5 gives
// -3, unlike std::round, which sends halves away from zero. Values outside the int16_t range stop
// at its ends, and NaN gives 0.
TEST(Promat12, NearestIntegerSendsHalvesDown) {
    struct Case {
        double x;
        int16_t expected;
    };
    for (Case c : {Case{2.5, 2},
                   {2.51, 3},
                   {-2.5, -3},
                   {-2.49, -2},
                   {3.5, 3},
                   {0.0, 0},
                   {-0.2, 0},
                   {32767.4, 32767},
                   {1e9, 32767},
                   {-1e9, -32768},
                   {NAN, 0}}) {
        EXPECT_EQ(nearestInteger(c.x), c.expected) << c.x;
    }
    EXPECT_EQ(nearestWhole(2.5), 2.0);
    EXPECT_EQ(nearestWhole(-2.5), -3.0);
    // nearestWhole rounds the same way but returns a double, so it is not held to the int16_t
    // range.
    EXPECT_EQ(nearestWhole(1e10 + 0.7), 1e10 + 1);
}

TEST(Promat12, SignTransfer) {
    struct Case {
        double a, b, expected;
    };
    // The result is the magnitude of a with the sign of b, and a zero b counts as positive: (-3,
    // 0) gives 3.
    for (Case c : {Case{3, -2, -3}, {-3, 0, 3}, {-3, 5, 3}, {3, 1e-300, 3}, {0.25, -7, -0.25}})
        EXPECT_EQ(signTransfer(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(Promat12, ScalarFunctions) {
    EXPECT_DOUBLE_EQ(log10Value(1000.0), 3.0);
    EXPECT_DOUBLE_EQ(log10Value(2.0), 0.30102999566398120);
    EXPECT_EQ(complexMagnitude({3.0, -4.0}), 5.0);
    EXPECT_EQ(absInteger(int16_t{-7}), 7);
    // +32768 does not fit in an int16_t, so the result stops at 32767.
    EXPECT_EQ(absInteger(int16_t{-32768}), 32767);
    EXPECT_EQ(maxValue(1.0, 2.0), 2.0);
    EXPECT_EQ(minInteger(int16_t{-1}, int16_t{4}), -1);
    // -0.0 and 0.0 compare equal, so this checks the value and not the sign of the zero.
    EXPECT_EQ(signTransfer(-0.0, -1.0), 0.0);

    PlotSeries a(5);
    const double xs[] = {3, -1, 7, 2};
    for (int k = 1; k <= 4; ++k) a[k].x = xs[k - 1];
    // 99 is above all the data, so a routine that started its maximum from the caller's value
    // would return 99 instead of 7.
    double lo = 99, hi = 99;
    arrayMinMax(a, 3, lo, hi);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 7);
    lo = hi = 99;
    // With no elements there is no minimum or maximum, and the caller's value must stay as it was.
    arrayMinMax(a, 0, lo, hi);
    EXPECT_EQ(lo, 99);
}

}  // namespace
}  // namespace orvex
