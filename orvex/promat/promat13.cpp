#include "promat13.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text_screen.h"

namespace orvex {
namespace {

// 2 pi as the core has always used it (15 significant digits).
constexpr double kTwoPi = 6.28318530717959;

// Twiddle factors of a stage taken from the recurrence before their butterflies run.
constexpr long kFactorBlock = 16;

constexpr const char* kLengthMessage = "ARRAY DIMENSION SHOULD BE 2^M\n";
constexpr const char* kSizeMessage = "ARRAY SIZE SHOULD NOT EXCEED 2500\n";

// The length test shared by every routine that needs a power of two.
bool lengthAccepted(pc::Machine& m, long n) {
    if (isPowerOfTwo(n)) return true;
    pc::printText(m, kLengthMessage);
    return false;
}

bool holds(const PlotSeries& a, long elements) {
    return elements >= 1 && static_cast<long>(a.size()) > elements;
}

// Elements 1..count to work positions 2k - 1, 2k (the matrix layout is the same sequence).
// The work array is kept between calls (the program is single-threaded), so a transform
// allocates only when it is larger than every one before it.
std::vector<double>& toWork(const PlotSeries& a, long count) {
    static std::vector<double> work;
    work.resize(2 * count + 1);
    for (long k = 1; k <= count; ++k) {
        work[2 * k - 1] = a[k].x;
        work[2 * k] = a[k].y;
    }
    return work;
}

void fromWork(PlotSeries& a, const std::vector<double>& work, long count, double divisor) {
    for (long k = 1; k <= count; ++k) {
        a[k].x = work[2 * k - 1] / divisor;
        a[k].y = work[2 * k] / divisor;
    }
}

void fromWork(PlotSeries& a, const std::vector<double>& work, long count) {
    for (long k = 1; k <= count; ++k) {
        a[k].x = work[2 * k - 1];
        a[k].y = work[2 * k];
    }
}

// The pair at j becomes the difference and the pair at i the sum of i and (wr, wi) times j:
// tempr = wr re(j) - wi im(j), tempi = wr im(j) + wi re(j).
inline void butterfly(double* d, long i, long j, double wr, double wi) {
    const double tempr = wr * d[j] - wi * d[j + 1];
    const double tempi = wr * d[j + 1] + wi * d[j];
    d[j] = d[i] - tempr;
    d[j + 1] = d[i + 1] - tempi;
    d[i] += tempr;
    d[i + 1] += tempi;
}

// One twiddle factor as the butterflies of a stage use it.
struct Factor {
    double wr;
    double wi;
};

#if defined(__SSE2__)
// The same butterfly on both parts at once: (tempr, tempi) = wr (re, im) + (-wi, wi) (im, re),
// which rounds exactly as the two lines above (products and one sum each, no fused
// multiply-add).
inline void butterflies(double* d, long base, long mmax, const Factor* f, long count) {
    for (long t = 0; t < count; ++t) {
        double* a = d + base + 2 * t;
        double* b = a + mmax;
        const __m128d w = _mm_set1_pd(f[t].wr);
        const __m128d ws = _mm_set_pd(f[t].wi, -f[t].wi);
        const __m128d x = _mm_loadu_pd(b);
        const __m128d swapped = _mm_shuffle_pd(x, x, 1);
        const __m128d temp = _mm_add_pd(_mm_mul_pd(w, x), _mm_mul_pd(ws, swapped));
        const __m128d y = _mm_loadu_pd(a);
        _mm_storeu_pd(b, _mm_sub_pd(y, temp));
        _mm_storeu_pd(a, _mm_add_pd(y, temp));
    }
}
#else
inline void butterflies(double* d, long base, long mmax, const Factor* f, long count) {
    for (long t = 0; t < count; ++t)
        butterfly(d, base + 2 * t, base + 2 * t + mmax, f[t].wr, f[t].wi);
}
#endif

// The two sines of a stage, sin(theta / 2) and sin(theta) with theta = 2 pi / (mmax isign),
// depend only on the stage length and the direction: they are computed once per length and
// direction, exactly as the recurrence would compute them at every call.
struct StageSines {
    double half = 0;
    double full = 0;
};

constexpr int kStageLengths = 40;  // mmax = 2^1 .. 2^40

StageSines computeStageSines(long mmax, int isign) {
    const double theta = kTwoPi / static_cast<double>(mmax * isign);
    return {std::sin(0.5 * theta), std::sin(theta)};
}

const StageSines& stageSines(long mmax, int isign) {
    using Table = std::array<StageSines, kStageLengths + 1>;
    static const std::array<Table, 2> tables = [] {
        std::array<Table, 2> t{};
        for (int k = 1; k <= kStageLengths; ++k) {
            t[0][k] = computeStageSines(1L << k, +1);
            t[1][k] = computeStageSines(1L << k, -1);
        }
        return t;
    }();
    const int k = std::countr_zero(static_cast<unsigned long>(mmax));
    return tables[isign > 0 ? 0 : 1][k];
}

// The pairs (i, j) that the bit reversal of a work array of n2 values swaps, in the order it
// swaps them. The list depends only on the length and is kept for the last length asked for.
const std::vector<std::pair<long, long>>& bitReversalSwaps(long n2) {
    static long cachedLength = -1;
    static std::vector<std::pair<long, long>> swaps;
    if (cachedLength == n2) return swaps;
    swaps.clear();
    long j = 1;
    for (long i = 1; i < n2; i += 2) {
        if (j > i) swaps.emplace_back(i, j);
        long m = n2 / 2;
        while (m >= 2 && j > m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    cachedLength = n2;
    return swaps;
}

}  // namespace

bool isPowerOfTwo(long n) {
    return n >= 1 && (n & (n - 1)) == 0;
}

void fftCore(std::span<double> work, int n, int isign) {
    double* d = work.data();
    const long n2 = 2L * n;

    // Bit reversal of the element order.
    for (const auto& [i, j] : bitReversalSwaps(n2)) {
        std::swap(d[j], d[i]);
        std::swap(d[j + 1], d[i + 1]);
    }

    // Butterflies, one stage per doubling of the transform length. The twiddle factor
    // (wr, wi) advances by the recurrence, from two sines per stage.
    long mmax = 2;
    while (n2 > mmax) {
        const long istep = 2 * mmax;
        const StageSines& sines = stageSines(mmax, isign);
        double wtemp = sines.half;
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = sines.full;
        double wr = 1.0;
        double wi = 0.0;
        // The factors are taken from the recurrence a few at a time, in their order; the
        // butterflies of those factors then run in address order, so that one sweep of the
        // array serves several factors. Same butterflies, same factors, same results as one
        // sweep per factor.
        std::array<Factor, kFactorBlock> factor;
        for (long first = 1; first < mmax; first += 2 * kFactorBlock) {
            const long factors = std::min<long>(kFactorBlock, (mmax - first + 1) / 2);
            for (long t = 0; t < factors; ++t) {
                factor[t] = {wr, wi};
                wtemp = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wi * wpr + wtemp * wpi);
            }
            for (long base = first; base <= n2; base += istep)
                butterflies(d, base, mmax, factor.data(), factors);
        }
        mmax = istep;
    }
}

void fft2dCore(std::span<double> work, int ni, int nj, int isign) {
    double* d = work.data();
    const long ntot = static_cast<long>(ni) * nj;
    long nprev = 1;
    for (const long n : {static_cast<long>(ni), static_cast<long>(nj)}) {
        const long nrem = ntot / (n * nprev);
        const long ip1 = 2 * nprev;
        const long ip2 = ip1 * n;
        const long ip3 = ip2 * nrem;

        // Bit reversal along this dimension.
        long i2rev = 1;
        for (long i2 = 1; i2 <= ip2; i2 += ip1) {
            if (i2 < i2rev) {
                for (long i1 = i2; i1 <= i2 + ip1 - 2; i1 += 2) {
                    for (long i3 = i1; i3 <= ip3; i3 += ip2) {
                        const long i3rev = i2rev + i3 - i2;
                        std::swap(d[i3], d[i3rev]);
                        std::swap(d[i3 + 1], d[i3rev + 1]);
                    }
                }
            }
            long ibit = ip2 / 2;
            while (ibit >= ip1 && i2rev > ibit) {
                i2rev -= ibit;
                ibit /= 2;
            }
            i2rev += ibit;
        }

        // Butterflies along this dimension.
        long ifp1 = ip1;
        while (ifp1 < ip2) {
            const long ifp2 = 2 * ifp1;
            const double theta = isign * kTwoPi / static_cast<double>(ifp2 / ip1);
            double wtemp = std::sin(0.5 * theta);
            const double wpr = -2.0 * wtemp * wtemp;
            const double wpi = std::sin(theta);
            double wr = 1.0;
            double wi = 0.0;
            for (long i3 = 1; i3 <= ifp1; i3 += ip1) {
                for (long i1 = i3; i1 <= i3 + ip1 - 2; i1 += 2) {
                    for (long i2 = i1; i2 <= ip3; i2 += ifp2) butterfly(d, i2, i2 + ifp1, wr, wi);
                }
                wtemp = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wi * wpr + wtemp * wpi);
            }
            ifp1 = ifp2;
        }
        nprev *= n;
    }
}

bool fftForward(pc::Machine& m, PlotSeries& a, int n) {
    if (!lengthAccepted(m, n) || !holds(a, n)) return false;
    std::vector<double>& work = toWork(a, n);
    fftCore(work, n, +1);
    fromWork(a, work, n);
    return true;
}

bool fftInverse(pc::Machine& m, PlotSeries& a, int n) {
    // The core addresses pairs beyond 2n for other lengths, so the inverse is tested too.
    if (!lengthAccepted(m, n) || !holds(a, n)) return false;
    std::vector<double>& work = toWork(a, n);
    fftCore(work, n, -1);
    fromWork(a, work, n, static_cast<double>(n));
    return true;
}

bool fft2dForward(pc::Machine& m, PlotSeries& a, int ni, int nj) {
    // Both lengths are tested: the core leaves the matrix for any other second length.
    if (!lengthAccepted(m, ni) || !lengthAccepted(m, nj)) return false;
    const long count = static_cast<long>(ni) * nj;
    if (!holds(a, count)) return false;
    std::vector<double>& work = toWork(a, count);
    fft2dCore(work, ni, nj, +1);
    fromWork(a, work, count);
    return true;
}

bool fft2dInverse(pc::Machine& m, PlotSeries& a, int ni, int nj) {
    if (!lengthAccepted(m, ni) || !lengthAccepted(m, nj)) return false;
    const long count = static_cast<long>(ni) * nj;
    if (count > kFft2dInverseMaxElements) {
        pc::printText(m, kSizeMessage);
        return false;
    }
    if (!holds(a, count)) return false;
    std::vector<double>& work = toWork(a, count);
    fft2dCore(work, ni, nj, -1);
    fromWork(a, work, count, static_cast<double>(count));
    return true;
}

bool swapHalves(pc::Machine& m, PlotSeries& a, int n) {
    if (!lengthAccepted(m, n) || !holds(a, n)) return false;
    const long h = static_cast<long>(std::floor(n / 2.0 + 0.1));
    for (long k = 1; k <= h; ++k) std::swap(a[k], a[h + k]);
    return true;
}

bool swapQuadrants(PlotSeries& a, int ni, int nj) {
    if (ni < 1 || nj < 1 || !holds(a, static_cast<long>(ni) * nj)) return false;
    const long hi = static_cast<long>(std::trunc(ni / 2.0 + 0.1));
    const long hj = static_cast<long>(std::trunc(nj / 2.0 + 0.1));
    auto at = [&](long i, long j) -> PlotPoint& { return a[(j - 1) * ni + i]; };
    for (long i = 1; i <= hi; ++i) {
        for (long j = 1; j <= hj; ++j) std::swap(at(i, j), at(i + hi, j + hj));
        for (long j = hj + 1; j <= nj; ++j) std::swap(at(i, j), at(i + hi, j - hj));
    }
    return true;
}

}  // namespace orvex
