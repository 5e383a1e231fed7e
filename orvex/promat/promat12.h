// Scalar maths routines of one or two arguments. Arguments are taken by reference and never
// written; reals are doubles. Logarithms and square roots of arguments outside their domain
// give what the C library gives (-inf, NaN).
#pragma once

#include <cstdint>

#include "promat/plot_series.h"

namespace orvex {

double absValue(const double& x);
double complexMagnitude(const PlotPoint& z);        // sqrt(re^2 + im^2), x the real part
int16_t absInteger(const int16_t& n);               // |-32768| is 32767, the largest int16
double maxValue(const double& a, const double& b);  // a when a > b, otherwise b
int16_t maxInteger(const int16_t& a, const int16_t& b);
double minValue(const double& a, const double& b);  // a when a < b, otherwise b
int16_t minInteger(const int16_t& a, const int16_t& b);
double sqrtValue(const double& x);
double log10Value(const double& x);  // ln x / ln 10
double sinValue(const double& x);
double cosValue(const double& x);
double lnValue(const double& x);
double atanValue(const double& x);
double expValue(const double& x);

// Smallest and largest x of elements 1..n, both starting from element 1. Nothing is written
// when n < 1 or the series is shorter.
void arrayMinMax(const PlotSeries& a, const int& n, double& min, double& max);

// floor(x) + 1 when x - floor(x) > 0.5, otherwise floor(x): halves go down (2.5 -> 2,
// -2.5 -> -3). nearestInteger saturates at -32768 and 32767 and gives 0 for NaN.
int16_t nearestInteger(const double& x);
double nearestWhole(const double& x);

// |a| with the sign of b; |a| when b is 0.
double signTransfer(const double& a, const double& b);

}  // namespace orvex
