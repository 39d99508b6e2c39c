// The double functions of Math: pow's rules, exp, logarithm and root edges, the mantissa split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/builtins/math_functions.h"

namespace {

// Checks the Math functions against fixed results for special inputs and against the standard
// library for accuracy. Error bounds are counted in ulp, the gap from the reference to the next
// double, and widen with the exponent where the method itself loses precision. Special values are
// compared separately, because NaN, infinities and signed zeros defeat an ordinary comparison.
const double kNaN = std::nan("");
const double kInf = INFINITY;

TEST(MathPow, Rules) {
  // 1099511627776 is 2^40, an even exponent too large for 32 bits, and adding 1 makes it odd,
  // which decides the sign for base -2. -2147483648 has no positive counterpart in 32 bits. Bases
  // 1 and -1 with an infinite exponent give NaN, where std::pow gives 1.
  struct Case {
    double a, b, expected;
  } cases[] = {
      {2, -2147483648.0, 0},  {-1, -2147483648.0, 1}, {kNaN, 0, 1},          {kNaN, -0.0, 1},
      {kNaN, 0.5, kNaN},      {kNaN, 1099511627776.0, kNaN},                 {-8, 1.0 / 3, kNaN},
      {-2, 3, -8},            {-2, 1099511627776.0, kInf},                   {-2, 1099511627777.0, -kInf},
      {-0.5, 1099511627776.0, 0},                     {0, -1, kInf},         {-0.0, -1, -kInf},
      {1, kInf, kNaN},        {-1, -kInf, kNaN},      {0.5, -kInf, kInf},    {0.5, kInf, 0},
      {2, kInf, kInf},        {2, -kInf, 0},          {kNaN, kInf, kNaN},    {0, 0.5, 0},
      {0, -0.5, kInf},        {4, 0.5, 2},            {2, 10, 1024},         {2, -1, 0.5},
      {2, 1024, kInf},        {2, 0.5, std::sqrt(2.0)},
      {3, 2147483647.0, kInf},
  };
  for (const auto& c : cases) {
    // Zero and infinity are compared exactly, since a tolerance scaled by them would be 0 or
    // infinite.
    double got = mathPow(c.a, c.b);
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got)) << c.a << " ^ " << c.b << " = " << got;
    else if (c.expected == 0 || std::isinf(c.expected)) EXPECT_EQ(got, c.expected) << c.a << " ^ " << c.b;
    else EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * 4e-16) << c.a << " ^ " << c.b;
  }
}

TEST(MathPow, IntegralExponentsBySquaringStayWithinAFewUlp) {
  // Each squaring rounds once: 10^308 is 3 ulp from the nearest double.
  double got = mathPow(10, 308);
  EXPECT_LE(std::fabs(got - 1e308), 4 * (std::nextafter(1e308, kInf) - 1e308));
  // The result and its squares fit in 53 bits, so no rounding occurs and equality is fair.
  EXPECT_EQ(mathPow(3, 20), 3486784401.0);
  EXPECT_EQ(mathPow(-3, 3), -27);
  // Negative exponents divide by the squares, so 2^-1074 meets an infinite square first.
  EXPECT_EQ(mathPow(2, -1074), 0);
  // 1022 needs squares only up to 2^512, whereas 1074 also needs 2^1024, which overflows.
  EXPECT_EQ(mathPow(2, -1022), std::numeric_limits<double>::min());
}

// 2^(b log2 a) carries the rounding of b log2 a into the exponent: the error grows with
// |b log2 a| (about 0.35 ulp per unit), which is why large results are a few hundred ulp off.
TEST(MathPow, RealExponentsStayWithinTheErrorOfTheBaseTwoConstruction) {
  double worst = 0;
  // These steps never land b on an integer, so the squaring method stays out of this test.
  for (double a = 0.001; a < 1000; a *= 1.37)
    for (double b = -30.3; b < 30; b += 0.77) {
      double mine = mathPow(a, b), reference = std::pow(a, b);
      if (reference == 0 || std::isinf(reference)) continue;
      double ulp = std::nextafter(reference, kInf) - reference;
      // At a = 0.001 and b = -30.3 the product is about 302, which allows about 455 ulp.
      double bound = 2 + 1.5 * std::fabs(b * std::log2(a));
      worst = std::max(worst, std::fabs(mine - reference) / ulp / bound);
    }
  EXPECT_LE(worst, 1.0);
}

TEST(MathExp, EdgesAndAccuracy) {
  EXPECT_EQ(mathExp(-kInf), 0);
  EXPECT_EQ(mathExp(kInf), kInf);
  EXPECT_TRUE(std::isnan(mathExp(kNaN)));
  EXPECT_EQ(mathExp(0), 1);
  EXPECT_EQ(mathExp(1000), kInf);
  EXPECT_EQ(mathExp(-1000), 0);
  for (double x = -700; x < 700; x += 3.3) {
    double reference = std::exp(x);
    double ulp = std::nextafter(reference, kInf) - reference;
    // The factor is log2(e), so the product is the base-two exponent of the result. At x = -700
    // the bound is about 1012 ulp.
    EXPECT_LE(std::fabs(mathExp(x) - reference), (2 + std::fabs(x * 1.4426950408889634)) * ulp) << x;
  }
}

TEST(MathFunctions, LogRootAndInverseTrigEdges) {
  EXPECT_EQ(mathLog(0), -kInf);
  EXPECT_TRUE(std::isnan(mathLog(-1)));
  EXPECT_TRUE(std::isnan(mathSqrt(-1)));
  EXPECT_EQ(mathAsin(1), M_PI / 2);
  EXPECT_EQ(mathAcos(1), 0);
  EXPECT_EQ(mathAcos(-1), M_PI);
  EXPECT_TRUE(std::isnan(mathAsin(2)));
  EXPECT_EQ(mathAtan2(1, 0), M_PI / 2);  // vertical first
  // The remainder takes the sign of the dividend: -5 = -1 * 3 - 2.
  EXPECT_EQ(mathFmod(-5, 3), -2);
}

TEST(MantissaExponent, NormalSubnormalAndSpecialValuesAgreeWithTheLibrary) {
  const double values[] = {1, -8, 0.75, 3.5e-310, -4.9e-324, std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::min() / 3, std::numeric_limits<double>::max(), 1e300, -1e-300};
  for (double x : values) {
    // 99 is a marker that shows whether the function writes the exponent.
    int e = 99, reference = 0;
    double m = splitMantissaExponent(x, &e);
    EXPECT_EQ(m, std::frexp(x, &reference)) << x;
    EXPECT_EQ(e, reference) << x;
    EXPECT_TRUE(std::fabs(m) >= 0.5 && std::fabs(m) < 1) << x;
    EXPECT_EQ(std::ldexp(m, e), x);
  }
  int e = 99;
  EXPECT_EQ(splitMantissaExponent(1, &e), 0.5);
  EXPECT_EQ(e, 1);
  // These values come back unchanged with exponent 0. The library leaves the exponent for infinity
  // unspecified, so frexp is no reference here.
  for (double x : {0.0, -0.0, kInf, -kInf}) {
    e = 99;
    double m = splitMantissaExponent(x, &e);
    EXPECT_EQ(m, x);
    // -0.0 equals 0.0, so only the sign bit shows that the sign was kept.
    EXPECT_EQ(std::signbit(m), std::signbit(x));
    EXPECT_EQ(e, 0);
  }
  e = 99;
  EXPECT_TRUE(std::isnan(splitMantissaExponent(kNaN, &e)));
  EXPECT_EQ(e, 0);
}

}  // namespace
