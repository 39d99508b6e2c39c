/*
 * Compares fixed-point multiplication, division and trigonometry with slower references computed
 * in 128-bit integers or floating point. The arithmetic tests run chosen rounding and overflow
 * cases first, then random operands against the two reference functions. The table tests tie the
 * stored constants to the formulas they are rounded from, and the trigonometry tests then measure
 * results built on such constants against libm. Values are raw integers with 16 fraction bits
 * unless a call names other bit counts, so 0x10000 means 1.0 or one degree.
 */
#include "core/foundation/fixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "core/foundation/trig_tables.h"

namespace {

using Wide = __int128;

constexpr double kPi = 3.14159265358979323846;
// The table checks need more digits than double offers, since they look at fractions of a unit in
// values scaled by 2^31.
constexpr long double kPiLong = 3.141592653589793238462643383279502884L;

// C++ division truncates toward zero, so an inexact quotient with a negative sign is lowered by
// one: -7 / 2 gives -3 with a remainder and becomes -4.
Wide floorDiv(Wide n, Wide d) {
  Wide q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}

// a x b / 65536 rounded to nearest, halves toward +infinity, as a 32-bit wrapped value.
std::int32_t referenceMultiply(std::int32_t a, std::int32_t b) {
  // Numerator and denominator are doubled so that adding 65536 adds one half before the floor. For
  // -3 x 0x8000 this is (-196608 + 65536) / 131072 = -1, so -1.5 goes up.
  const Wide exact = floorDiv(Wide(a) * b * 2 + 65536, 131072);
  // Going through unsigned types keeps the low 32 bits, which is the wrapping that an oversized
  // product must show.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(exact)));
}

// (a << bits) / b from the exact quotient and remainder, halves away from zero, saturating.
std::int32_t referenceDivide(std::int32_t a, std::int32_t b, int bits) {
  // INT32_MIN has no positive counterpart in 32 bits, so its magnitude is taken as INT32_MAX, one
  // less than the true value.
  const Wide ma = a == INT32_MIN ? INT32_MAX : (a < 0 ? -Wide(a) : Wide(a));
  const Wide mb = b == INT32_MIN ? INT32_MAX : (b < 0 ? -Wide(b) : Wide(b));
  // Zero counts as positive, so 0 / 0 saturates to INT32_MAX just as 1 / 0 does.
  const bool negative = (a < 0) != (b < 0);
  const std::int32_t saturated = negative ? INT32_MIN : INT32_MAX;
  if (mb == 0) return saturated;
  // The integer part has 31 - bits bits available. With 16 fraction bits the limit is 32768, so
  // 0x8000 / 1 saturates while 0x7FFF / 1 still fits.
  if (ma / mb >= (Wide(1) << (31 - bits))) return saturated;
  const Wide numerator = ma << bits;
  Wide q = numerator / mb;
  // Comparing twice the remainder with the divisor finds a half without losing bits. For 1 /
  // 0x20000 the quotient is 0 and the remainder 65536; doubled it equals the divisor, so the
  // result is 1.
  if (2 * (numerator % mb) >= mb) ++q;
  if (q > INT32_MAX) return saturated;
  return static_cast<std::int32_t>(negative ? -q : q);
}

double degreesOf(std::int32_t v) { return v / 65536.0; }

// The degree-10 fit over -1..1 is good to 0.00086 degrees; above 1.0 the reciprocal, rounded to 16
// fraction bits, adds up to 0.00044.
constexpr double kAtanFitTolerance = 0.0009;
// The sum of both error sources, 0.00086 + 0.00044, for inputs beyond 1.0 in magnitude.
constexpr double kAtanTolerance = 0.0013;

// The tables and the multiply are ready at compile time.
static_assert(kSineTable[360] == 0x80000000u && kVectorLengthTable[0] == 0x100000u);
static_assert(fixedMultiply(0x18000, 0x18000) == 0x24000);

}  // namespace

TEST(FixedMultiply, RoundsByTheHighestDroppedBit) {
  struct Case {
    std::int32_t a, b, expected;
  };
  // Rounding adds half a unit and then floors, which treats signs differently: 1 x 0x8000 gives
  // 32768 + 32768 = 65536 and so 1, while -1 x 0x8000 gives -32768 + 32768 = 0.
  const Case cases[] = {
      {0x18000, 0x18000, 0x24000},  // 1.5 x 1.5
      {1, 0x8000, 1},               // exactly a half rounds up
      {-1, 0x8000, 0},              // -0.5 rounds up to 0
      {-3, 0x8000, -1},             // -1.5 rounds up to -1
      {3, 0x8000, 2},
      {0x10000, 0x10000, 0x10000},
      {-0x10000, 0x10000, -0x10000},
      {0x7FFFFFFF, 0x10000, 0x7FFFFFFF},
      {INT32_MIN, 0x10000, INT32_MIN},
      {1, 0x7FFF, 0},  // just below a half
      {0x12345, 0, 0},
      {0x7FFFFFFF, 0x7FFFFFFF, -0x10000},  // 2^46 - 2^16 keeps its low 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixedMultiply(c.a, c.b), c.expected) << c.a << " x " << c.b;
    EXPECT_EQ(fixedMultiply(c.b, c.a), c.expected) << "commuted " << c.a << " x " << c.b;
  }
}

TEST(FixedMultiply, MatchesExactRationalOverRandomOperands) {
  // The fixed seed makes a failing pair come up again on the next run.
  std::mt19937_64 random(0x51ED);
  for (int i = 0; i < 200000; ++i) {
    // Mix full-range values with small ones so both wrapping and ordinary products are covered.
    const int widthA = 1 + static_cast<int>(random() % 32);
    const int widthB = 1 + static_cast<int>(random() % 32);
    // The arithmetic shift leaves a signed value of widthA bits: width 1 gives only 0 or -1, width
    // 32 the full range.
    const auto a = static_cast<std::int32_t>(static_cast<std::int64_t>(random()) >> (64 - widthA));
    const auto b = static_cast<std::int32_t>(static_cast<std::int64_t>(random()) >> (64 - widthB));
    ASSERT_EQ(fixedMultiply(a, b), referenceMultiply(a, b)) << a << " x " << b;
  }
}

TEST(FixedDivide, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    std::int32_t a, b, expected;
  };
  // Operands are raw integers and the quotient is scaled by 65536. For 0x7FFFFFFF / 0x10001 the
  // exact value is just above 2147450879.5, so it rounds up to 0x7FFF8000.
  const Case cases[] = {
      {1, 0, 0x7FFFFFFF},
      {-1, 0, INT32_MIN},
      {0, 0, 0x7FFFFFFF},
      {1, 3, 0x5555},        // 21845.33 rounds down
      {2, 3, 0xAAAB},        // 43690.67 rounds up
      {-2, 3, -0xAAAB},
      {2, -3, -0xAAAB},
      {1, 2, 0x8000},
      {1, 0x20000, 1},       // exactly 0.5 rounds away from zero
      {-1, 0x20000, -1},
      {1, -0x20000, -1},
      {0x10000, 2, 0x7FFFFFFF},   // 2^31 does not fit
      {-0x10000, 2, INT32_MIN},
      {0x7FFF, 1, 0x7FFF0000},    // largest integer part that fits
      {0x8000, 1, 0x7FFFFFFF},
      {-0x8000, 1, INT32_MIN},
      {0x7FFFFFFF, 0x10000, 0x7FFFFFFF},
      {INT32_MIN, INT32_MIN, 0x10000},   // both magnitudes taken as 0x7FFFFFFF
      {INT32_MIN, 0x7FFFFFFF, -0x10000},
      {0x7FFFFFFF, 0x10001, 0x7FFF8000},  // rounds but stays below 2^31
      {0xFFFF, 2, 0x7FFF8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixedDivide(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
  // With 31 fraction bits any integer part saturates.
  EXPECT_EQ(fixedDivideBits(0x7FFFFFFF, 0x7FFFFFFE, 31), 0x7FFFFFFF);
  EXPECT_EQ(fixedDivideBits(-0x7FFFFFFF, 0x7FFFFFFE, 31), INT32_MIN);
}

TEST(FixedDivide, MatchesExactRationalOverRandomOperands) {
  std::mt19937_64 random(0xD1D);
  // The choices run from plain integer division at 0 to 31, where a quotient of 1 already
  // saturates.
  const int bitsChoices[] = {0, 8, 16, 20, 24, 30, 31};
  for (int i = 0; i < 200000; ++i) {
    const int widthA = 1 + static_cast<int>(random() % 32);
    const int widthB = 1 + static_cast<int>(random() % 32);
    const auto a = static_cast<std::int32_t>(static_cast<std::int64_t>(random()) >> (64 - widthA));
    const auto b = static_cast<std::int32_t>(static_cast<std::int64_t>(random()) >> (64 - widthB));
    const int bits = bitsChoices[random() % std::size(bitsChoices)];
    ASSERT_EQ(fixedDivideBits(a, b, bits), referenceDivide(a, b, bits)) << a << " / " << b << " bits " << bits;
    // The 16-bit form must agree exactly with the general one, not merely with the reference.
    if (bits == 16) {
      ASSERT_EQ(fixedDivide(a, b), fixedDivideBits(a, b, 16));
    }
  }
}

TEST(TrigTables, SineTableIsTheRoundedFormula) {
  // Quarter-degree steps from 0 to 90 make 361 entries, and one more lies beyond the peak at 90.25
  // degrees.
  ASSERT_EQ(kSineTable.size(), 362u);
  EXPECT_EQ(kSineTable[0], 0u);
  EXPECT_EQ(kSineTable[360], 0x80000000u);
  EXPECT_EQ(kSineTable[361], kSineTable[359]);  // sin(90.25) = sin(89.75)
  EXPECT_EQ(kSineTable[120], 0x40000000u);      // sin 30 = 1/2 exactly
  for (int i = 0; i < 362; ++i) {
    // Index i stands for i / 4 degrees, which is i x pi / 720 radians. Index 120 is 30 degrees,
    // and half of 2^31 is the 0x40000000 expected above.
    const long double exact = sinl(i * kPiLong / 720) * 2147483648.0L;
    // Rounded to nearest; no entry lies near enough to a half for the rounding to be in doubt.
    EXPECT_LE(std::fabs(static_cast<long double>(kSineTable[i]) - exact), 0.5L) << i;
    const long double fraction = exact - std::floor(exact);
    EXPECT_GT(std::fabs(fraction - 0.5L), 1e-6L) << i;
  }
}

TEST(TrigTables, VectorLengthTableIsTheRoundedFormula) {
  // Entry i holds the length of the vector (1, i / 64) scaled by 2^20, so the 65 entries span
  // slopes 0 to 1 with both ends included.
  ASSERT_EQ(kVectorLengthTable.size(), 65u);
  EXPECT_EQ(kVectorLengthTable[0], 0x100000u);
  EXPECT_EQ(kVectorLengthTable[64], static_cast<std::uint32_t>(std::lround(std::sqrt(2.0) * 1048576.0)));
  for (int i = 0; i < 65; ++i) {
    const long double exact = sqrtl(1.0L + (i / 64.0L) * (i / 64.0L)) * 1048576.0L;
    EXPECT_LE(std::fabs(static_cast<long double>(kVectorLengthTable[i]) - exact), 0.5L) << i;
  }
}

TEST(TrigTables, AtanFitInterpolatesAtChebyshevPointsOfMinusOneToOne) {
  for (int k = 0; k < 10; ++k) {
    // A degree-10 fit has eleven Chebyshev points, but the Newton form multiplies by only the
    // first ten. Counting with 10 - k puts them in rising order, from about -0.990 at k = 0 to
    // 0.910 at k = 9.
    const double chebyshev = std::cos((2 * (10 - k) + 1) * kPi / 22);
    EXPECT_NEAR(kAtanNodes[k] / 33554432.0, chebyshev, 1e-7) << k;
    if (k > 0) {
      EXPECT_LT(kAtanNodes[k - 1], kAtanNodes[k]);
    }
  }
  // The Newton form reproduces atan in degrees at every node (up to the 2^-25 roundings).
  for (int k = 0; k < 10; ++k) {
    double p = kAtanCoefficients[10] / 33554432.0;
    const double u = kAtanNodes[k] / 33554432.0;
    // Evaluation runs from the highest coefficient down. At node k the factor u - node k is zero,
    // which drops the coefficients above k, so this round tests coefficients 0 to k.
    for (int j = 9; j >= 0; --j) p = p * (u - kAtanNodes[j] / 33554432.0) + kAtanCoefficients[j] / 33554432.0;
    EXPECT_NEAR(p, std::atan(u) * 180 / kPi, 1e-6) << k;
  }
}

TEST(FixedTrig, SineAndCosineKeyAngles) {
  EXPECT_EQ(fixedSin(fixedDegrees(90)), 0x10000);
  EXPECT_EQ(fixedSin(fixedDegrees(-90)), -0x10000);
  EXPECT_EQ(fixedSin(fixedDegrees(360)), 0);
  EXPECT_EQ(fixedSin(fixedDegrees(-360)), 0);  // reduction lands on exactly 360
  EXPECT_EQ(fixedSin(0), 0);
  EXPECT_EQ(fixedSin(fixedDegrees(180)), 0);
  EXPECT_EQ(fixedSin(fixedDegrees(270)), -0x10000);
  EXPECT_EQ(fixedSin(fixedDegrees(30)), 0x8000);
  EXPECT_EQ(fixedCos(fixedDegrees(360)), 0x10000);
  EXPECT_EQ(fixedCos(fixedDegrees(-360)), 0x10000);
  EXPECT_EQ(fixedCos(0), 0x10000);
  EXPECT_EQ(fixedCos(fixedDegrees(180)), -0x10000);
  EXPECT_EQ(fixedCos(fixedDegrees(90)), 0);
  EXPECT_EQ(fixedCos(fixedDegrees(60)), 0x8000);
  EXPECT_EQ(fixedCos(fixedDegrees(720 + 60)), 0x8000);
  EXPECT_EQ(fixedSin(fixedDegrees(-330)), 0x8000);

  // 30.125 degrees lies halfway between the table's 30 and 30.25 degrees.
  const std::int32_t at30 = fixedSin(fixedDegrees(30));
  // Adding 0x4000 is a quarter of a degree, one table step; 0x2000 below is half a step.
  const std::int32_t at3025 = fixedSin(fixedDegrees(30) + 0x4000);
  const std::int32_t between = fixedSin(fixedDegrees(30) + 0x2000);
  EXPECT_LT(at30, between);
  EXPECT_LT(between, at3025);
  // Comparing doubled values avoids halving an odd sum, and the allowance of 1 covers rounding of
  // the midpoint.
  EXPECT_LE(std::abs(2 * between - (at30 + at3025)), 1);
}

TEST(FixedTrig, SineAndCosineFollowLibmWithinOneUnit) {
  // The sweep covers -768 to 768 degrees, more than two turns each way, so the reduction to one
  // turn is tested along with the table lookup.
  for (std::int64_t a = -0x3000000; a <= 0x3000000; a += 97) {
    const auto angle = static_cast<FixedAngle>(a);
    const double radians = a / 65536.0 * kPi / 180;
    ASSERT_LE(std::fabs(fixedSin(angle) - std::sin(radians) * 65536), 1.0) << a;
    ASSERT_LE(std::fabs(fixedCos(angle) - std::cos(radians) * 65536), 1.0) << a;
  }
  // Extreme angles reduce without overflow.
  for (FixedAngle angle : {INT32_MAX, INT32_MIN, INT32_MIN + 1}) {
    // The reference reduces in degrees before converting to radians. INT32_MIN is -32768 degrees,
    // which is 91 turns and -8 degrees.
    const double radians = std::fmod(angle / 65536.0, 360.0) * kPi / 180;
    EXPECT_LE(std::fabs(fixedSin(angle) - std::sin(radians) * 65536), 1.0) << angle;
    EXPECT_LE(std::fabs(fixedCos(angle) - std::cos(radians) * 65536), 1.0) << angle;
  }
}

TEST(FixedTrig, OtherFractionBits) {
  // 20-bit angles and 24-bit results: limited by the quarter-degree linear interpolation (< 2.5e-6).
  for (std::int64_t a = -(std::int64_t(400) << 20); a <= (std::int64_t(400) << 20); a += 40009) {
    // The divisor 1048576 is 2^20, matching the angle's 20 fraction bits, and 16777216 below is
    // 2^24 for the result.
    const double radians = a / 1048576.0 * kPi / 180;
    const auto angle = static_cast<FixedAngle>(a);
    ASSERT_NEAR(fixedSin(angle, 20, 24) / 16777216.0, std::sin(radians), 3e-6) << a;
    ASSERT_NEAR(fixedCos(angle, 20, 24) / 16777216.0, std::cos(radians), 3e-6) << a;
  }
  // At 30 fraction bits 1.0 is 2^30, which still fits a signed 32-bit result.
  EXPECT_EQ(fixedSin(fixedDegrees(90, 8), 8, 30), 1 << 30);
  EXPECT_EQ(fixedCos(fixedDegrees(0, 8), 8, 0), 1);
}

TEST(FixedTrig, ArctangentFollowsLibm) {
  const double tolerance = kAtanTolerance;
  double worst = 0;
  for (std::int64_t v = -0x400000; v <= 0x400000; v += 13) {
    const double exact = std::atan(v / 65536.0) * 180 / kPi;
    const double error = std::fabs(degreesOf(fixedAtan(static_cast<std::int32_t>(v))) - exact);
    worst = std::max(worst, error);
    // Between -1.0 and 1.0 the fit is used without a reciprocal, so the tighter bound applies
    // there.
    ASSERT_LE(error, v >= -0x10000 && v <= 0x10000 ? kAtanFitTolerance : tolerance) << v;
  }
  EXPECT_GT(worst, 0.0);
  EXPECT_EQ(fixedAtan(0), 0);
  EXPECT_NEAR(degreesOf(fixedAtan(0x10000)), 45.0, tolerance);
  EXPECT_EQ(fixedAtan(-0x10000), -fixedAtan(0x10000));
  const double atanOfLargest = std::atan(INT32_MAX / 65536.0) * 180 / kPi;
  EXPECT_NEAR(degreesOf(fixedAtan(INT32_MAX)), atanOfLargest, tolerance);
  // The most negative input cannot be negated in 32 bits, yet it must mirror the largest positive
  // one exactly.
  EXPECT_EQ(fixedAtan(INT32_MIN), -fixedAtan(INT32_MAX));
  // 25 fraction bits in the result keep the series' own precision.
  EXPECT_NEAR(fixedAtan(0x8000, 16, 25) / 33554432.0, std::atan(0.5) * 180 / kPi, tolerance);
}

TEST(FixedTrig, DirectionByQuadrant) {
  // With x at 0 there is no ratio to take, so the sign of y decides, and the origin counts as
  // straight up.
  EXPECT_EQ(fixedAtan2(0, 0), fixedDegrees(90));
  EXPECT_EQ(fixedAtan2(5, 0), fixedDegrees(90));
  EXPECT_EQ(fixedAtan2(-5, 0), fixedDegrees(-90));
  // A y of 0 with negative x gives +180, not -180; only a negative y selects the lower half.
  EXPECT_EQ(fixedAtan2(0, -1), fixedDegrees(180));
  EXPECT_EQ(fixedAtan2(0, 1), 0);
  EXPECT_NEAR(degreesOf(fixedAtan2(-1, -1)), -135.0, kAtanTolerance);
  EXPECT_NEAR(degreesOf(fixedAtan2(1, -1)), 135.0, kAtanTolerance);
  EXPECT_NEAR(degreesOf(fixedAtan2(1, 1)), 45.0, kAtanTolerance);
  EXPECT_NEAR(degreesOf(fixedAtan2(-1, 1)), -45.0, kAtanTolerance);

  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> coordinate(-200000, 200000);
  for (int i = 0; i < 20000; ++i) {
    const std::int32_t x = coordinate(random);
    const std::int32_t y = coordinate(random);
    // The vertical axis has its own fixed answers, checked above, and the ratio below needs a
    // nonzero x.
    if (x == 0) continue;
    // The ratio y / x is rounded to 16 fraction bits first, and saturates beyond 32768.
    const double ratio = fixedDivide(y, x) / 65536.0;
    double exact = std::atan(ratio) * 180 / kPi;
    // The arctangent only covers -90 to 90 degrees, so the left half is shifted by half a turn.
    // For (-1, -1) the ratio is 1, giving 45 - 180 = -135.
    if (x < 0) exact += y < 0 ? -180 : 180;
    ASSERT_NEAR(degreesOf(fixedAtan2(y, x)), exact, kAtanTolerance) << y << ", " << x;
    // Against the true direction the bound is wider, because rounding the ratio by up to 2^-17 can
    // add about 0.00044 degrees to the arctangent's own error.
    ASSERT_NEAR(degreesOf(fixedAtan2(y, x)), std::atan2(y, x) * 180 / kPi, 0.003) << y << ", " << x;
  }
}
