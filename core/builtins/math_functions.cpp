/*
 * Computes the script's mathematical functions on doubles, mostly by handing them to the standard
 * library. Exponentials and powers take their own path: mathExp and the general case of mathPow
 * turn the problem into a power of two and pass it to powerOfTwo, while 32-bit integral exponents
 * go to the squaring loop of mathPowInt. Splitting a number into mantissa and exponent works
 * directly on its IEEE bits. The functions share no state and may be called in any order.
 */
#include "core/builtins/math_functions.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/foundation/number.h"

namespace {

constexpr double kLog2OfE = 1.4426950408889634074;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kTwoTo54 = 18014398509481984.0;

uint64_t bitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// 2^c with the integral part put into the exponent without rounding: only the fraction in
// [-0.5, 0.5] goes through expm1, so large results keep their full precision.
double powerOfTwo(double c) {
  if (std::isnan(c)) return c;
  // A double spans roughly 2^-1074 to 2^1024, so these cuts lose nothing, and they keep the later
  // cast to int within range.
  if (c > 2000) return makeInfinity();
  if (c < -2000) return 0.0;
  // For c = 10.25, r is 10 and the fraction 2^0.25, about 1.1892; ldexp then gives about 1217.75.
  double r = std::nearbyint(c);
  double fraction = std::expm1((c - r) * kLn2) + 1.0;
  return std::ldexp(fraction, static_cast<int>(r));
}

}  // namespace

double mathSin(double x) { return std::sin(x); }
double mathCos(double x) { return std::cos(x); }
double mathTan(double x) { return std::tan(x); }
double mathAtan(double x) { return std::atan(x); }
double mathAtan2(double y, double x) { return std::atan2(y, x); }
// For |x| above 1 the root is of a negative number, so NaN carries through to the answer.
double mathAsin(double x) { return mathAtan2(x, mathSqrt(1 - x * x)); }
double mathAcos(double x) { return mathAtan2(mathSqrt(1 - x * x), x); }
double mathLog(double x) { return std::log(x); }
double mathSqrt(double x) { return std::sqrt(x); }
double mathFloor(double x) { return std::floor(x); }
double mathCeil(double x) { return std::ceil(x); }
double mathAbs(double x) { return std::fabs(x); }
double mathFmod(double a, double b) { return std::fmod(a, b); }

double mathExp(double x) {
  if (numberInfinitySign(x) < 0) return 0.0;
  if (numberInfinitySign(x) > 0) return x;
  return powerOfTwo(x * kLog2OfE);
}

double mathPowInt(double a, int exponent) {
  bool negative = exponent < 0;
  // The magnitude as unsigned, so that -2^31 is no special case.
  uint32_t n = negative ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
  double result = 1.0;
  double square = a;
  // For a = 2 and exponent -3, n is 3: the result goes 1, 0.5, then 0.125 after dividing by the
  // squared 4.
  while (n) {
    if (n & 1) result = negative ? result / square : result * square;
    n >>= 1;
    if (n) square *= square;
  }
  return result;
}

double mathPow(double a, double b) {
  if (std::isnan(b)) return b;
  // Tested before the base is looked at, so even a NaN base to the power 0 gives 1.
  if (b == 0) return 1.0;
  if (std::isfinite(b) && b >= -2147483648.0 && b <= 2147483647.0 && b == std::trunc(b))
    return mathPowInt(a, static_cast<int>(b));
  if (std::isinf(b)) {
    double magnitude = std::fabs(a);
    // A base of 1 or -1 with an infinite exponent gives NaN, where the C library's pow would
    // answer 1.
    if (magnitude == 1 || std::isnan(a)) return makeNaN();
    if ((magnitude > 1 && b > 0) || (magnitude < 1 && b < 0)) return makeInfinity();
    return 0.0;
  }
  if (std::isnan(a)) return a;
  // The logarithm needs a positive base, so the magnitude is computed from -a and the sign follows
  // from whether b is odd. Only fractions and integers beyond 32 bits get this far.
  if (a < 0) {
    if (b != std::trunc(b)) return makeNaN();
    double magnitude = powerOfTwo(b * std::log2(-a));
    return std::fmod(b, 2.0) != 0 ? -magnitude : magnitude;
  }
  if (a == 0) return b >= 0 ? 0.0 : makeInfinity();
  return powerOfTwo(b * std::log2(a));
}

double splitMantissaExponent(double x, int* exponent) {
  *exponent = 0;
  if (x == 0 || !std::isfinite(x)) return x;
  int correction = 0;
  // A zero exponent field marks a subnormal, which has no implicit leading bit; scaling by 2^54
  // makes it normal and the correction takes the 54 back out.
  if (((bitsOf(x) >> 52) & 0x7FF) == 0) {
    x *= kTwoTo54;
    correction = -54;
  }
  uint64_t bits = bitsOf(x);
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  *exponent = biased - 1022 + correction;
  // An exponent field of 1022 means 2^-1, which puts m in [0.5, 1). For x = 8 the field is 1026,
  // so the exponent is 4 and m is 0.5.
  bits = (bits & ~(uint64_t{0x7FF} << 52)) | (uint64_t{1022} << 52);
  double m;
  std::memcpy(&m, &bits, sizeof m);
  return m;
}
