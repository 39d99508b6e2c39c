#include "core/foundation/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/memory.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

std::string text(double x) {
  char* t = numberToText(x);
  EXPECT_NE(t, nullptr);
  std::string s = t ? t : "";
  freeMemory(t);
  return s;
}

// Distance in representable doubles (across zero too).
int64_t ulpDistance(double a, double b) {
  auto key = [](double x) {
    int64_t k;
    std::memcpy(&k, &x, 8);
    return k < 0 ? std::numeric_limits<int64_t>::min() - k : k;
  };
  int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

// ---------------------------------------------------------------------------------------------
// An independent number-to-text oracle. glibc prints the exact binary value to any precision,
// so 41 significant digits give the exact decimal expansion as far as rounding at the 15th digit
// can care. The oracle rounds that half up (the rule of the digit loop) and lays out the digits
// with the same thresholds: an exponent for a decimal exponent of 15 and up or -6 and down.

struct Decimal {
  std::string digits;  // significant digits, no leading zero
  int exponent;        // decimal exponent of the first digit
};

Decimal exactDecimal(double x) {
  char b[80];
  std::snprintf(b, sizeof b, "%.40e", std::fabs(x));
  return {std::string(b, 1) + std::string(b + 2, 40), std::atoi(std::strchr(b, 'e') + 1)};
}

Decimal roundHalfUpTo15(const Decimal& exact) {
  Decimal r{exact.digits.substr(0, 15), exact.exponent};
  if (exact.digits[15] >= '5') {
    int i = 14;
    while (i >= 0 && r.digits[i] == '9') r.digits[i--] = '0';
    if (i < 0) {
      r.digits = "1" + r.digits.substr(0, 14);
      ++r.exponent;
    } else {
      ++r.digits[i];
    }
  }
  return r;
}

// Layout is chosen by the unrounded exponent: 999999999999999.9 rounds to 1e15 but is written
// without an exponent.
std::string layOut(Decimal d, int layoutExponent, bool negative) {
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  std::string s = negative ? "-" : "";
  const int e = d.exponent;
  if (layoutExponent >= 15 || layoutExponent <= -6) {
    s += d.digits[0];
    if (d.digits.size() > 1) s += "." + d.digits.substr(1);
    s += "e";
    if (e > 0) s += "+";
    return s + std::to_string(e);
  }
  if (e < 0) return s + "0." + std::string(-e - 1, '0') + d.digits;
  std::string whole = d.digits.substr(0, std::min<size_t>(d.digits.size(), e + 1));
  whole.resize(e + 1, '0');
  s += whole;
  if (static_cast<int>(d.digits.size()) > e + 1) s += "." + d.digits.substr(e + 1);
  return s;
}

// Reads a text the number printer wrote back into digits and exponent; false when it is not of
// the printer's shape at all.
bool readBack(const std::string& t, Decimal* out) {
  size_t i = t[0] == '-' ? 1 : 0;
  std::string all;
  int point = -1;
  for (; i < t.size() && t[i] != 'e'; ++i) {
    if (t[i] == '.') {
      if (point >= 0) return false;
      point = static_cast<int>(all.size());
    } else if (t[i] >= '0' && t[i] <= '9') {
      all += t[i];
    } else {
      return false;
    }
  }
  if (point < 0) point = static_cast<int>(all.size());
  int exponent = i < t.size() ? std::atoi(t.c_str() + i + 1) : 0;
  size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return false;
  out->digits = all.substr(first);
  while (out->digits.size() > 1 && out->digits.back() == '0') out->digits.pop_back();
  out->exponent = exponent + point - static_cast<int>(first) - 1;
  return true;
}

bool takesIntegerPath(double x) {
  double t = std::trunc(x);
  return t == x && t > -2147483648.0 && t < 2147483648.0;
}

// ---------------------------------------------------------------------------------------------

TEST(NumberPrimitives, SpecialValuesByBits) {
  EXPECT_EQ(bitsOf(makeNaN()), 0x7FF8000000000000ull);
  EXPECT_EQ(bitsOf(makeInfinity()), 0x7FF0000000000000ull);

  const double negativeNaN = fromBits(0xFFF8000000000000ull);
  const double signallingNaN = fromBits(0x7FF0000000000001ull);
  const double highPayloadNaN = fromBits(0x7FF8000100000000ull);
  for (double nan : {kNaN, negativeNaN, signallingNaN, highPayloadNaN}) {
    EXPECT_TRUE(numberIsNaN(nan));
    EXPECT_EQ(numberInfinitySign(nan), 0);
  }
  for (double x : {0.0, -0.0, 1.0, -1.0, 5e-324, 1.7976931348623157e308, kInf, -kInf})
    EXPECT_FALSE(numberIsNaN(x)) << x;

  EXPECT_EQ(numberInfinitySign(kInf), 1);
  EXPECT_EQ(numberInfinitySign(-kInf), -1);
  for (double x : {0.0, -0.0, 1.7976931348623157e308, -1.7976931348623157e308})
    EXPECT_EQ(numberInfinitySign(x), 0) << x;
}

TEST(NumberPrimitives, Equality) {
  EXPECT_TRUE(numbersEqual(0.0, -0.0));
  EXPECT_TRUE(numbersEqual(1.5, 1.5));
  EXPECT_TRUE(numbersEqual(kInf, kInf));
  EXPECT_TRUE(numbersEqual(-kInf, -kInf));
  EXPECT_FALSE(numbersEqual(kInf, -kInf));
  EXPECT_FALSE(numbersEqual(kNaN, kNaN));
  EXPECT_FALSE(numbersEqual(kNaN, 1.0));
  EXPECT_FALSE(numbersEqual(1.0, kNaN));
  EXPECT_FALSE(numbersEqual(1.0, 1.0000000000000002));
}

TEST(NumberPrimitives, DivisionAndRemainder) {
  struct Case {
    double a, b, quotient, remainder;
  };
  const Case cases[] = {
      {7, 2, 3.5, 1},
      {-7, 2, -3.5, -1},
      {7, -2, -3.5, 1},
      {0, 0, kNaN, kNaN},
      {kNaN, 0, kNaN, kNaN},
      {-3, 0, -kInf, kNaN},
      {1, -0.0, kInf, kNaN},  // the divisor's sign is not used
      {1, kNaN, kInf, kNaN},
      {-1, kNaN, -kInf, kNaN},
      {0, kNaN, kNaN, kNaN},
      {kInf, 0, kInf, kNaN},
      {-kInf, 0, -kInf, kNaN},
      {5, 0, kInf, kNaN},
      {5, kInf, 0, 5},
      {kInf, 5, kInf, kNaN},
      {5.5, 1.5, 5.5 / 1.5, 1},
  };
  for (const Case& c : cases) {
    double q = divideNumbers(c.a, c.b);
    double r = moduloNumbers(c.a, c.b);
    if (std::isnan(c.quotient))
      EXPECT_TRUE(std::isnan(q)) << c.a << " / " << c.b;
    else
      EXPECT_EQ(q, c.quotient) << c.a << " / " << c.b;
    if (std::isnan(c.remainder))
      EXPECT_TRUE(std::isnan(r)) << c.a << " % " << c.b;
    else
      EXPECT_EQ(r, c.remainder) << c.a << " % " << c.b;
  }
  EXPECT_TRUE(std::signbit(moduloNumbers(-4, 2)));  // sign of the dividend
}

TEST(NumberPrimitives, TruncationAndRounding) {
  struct Case {
    double x, truncated, rounded;
    int64_t halfAway;
  };
  const Case cases[] = {
      {2.5, 2, 3, 3},
      {-2.5, -2, -2, -3},
      {2.4999, 2, 2, 2},
      {-2.4999, -2, -2, -2},
      {-0.5, -0.0, 0, -1},
      {0.49999999999999994, 0, 1, 1},  // x + 0.5 rounds up to 1 in double arithmetic
      {1e300, 1e300, 1e300, 0},        // beyond 64 bits: 0, not an undefined cast
      {-1e300, -1e300, -1e300, 0},
      {9007199254740993.0, 9007199254740993.0, 9007199254740993.0 + 0.5, 9007199254740992},
      {-9223372036854775808.0, -9223372036854775808.0, -9223372036854775808.0,
       std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, 9223372036854775808.0, 9223372036854775808.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateNumber(c.x), c.truncated) << c.x;
    EXPECT_EQ(roundNumber(c.x), c.rounded) << c.x;
    EXPECT_EQ(roundHalfAwayFromZero(c.x), c.halfAway) << c.x;
  }
  EXPECT_TRUE(std::signbit(truncateNumber(-0.5)));
  EXPECT_TRUE(std::isnan(truncateNumber(kNaN)));
  EXPECT_TRUE(std::isnan(roundNumber(kNaN)));
  EXPECT_EQ(roundHalfAwayFromZero(kNaN), 0);
  EXPECT_EQ(roundHalfAwayFromZero(kInf), 0);
  EXPECT_EQ(roundHalfAwayFromZero(-kInf), 0);
}

TEST(NumberPrimitives, ScaleByPowerOfTen) {
  // Powers up to 10^22 are exact doubles, and so are the squarings that make them.
  double power = 1;
  for (int n = 0; n <= 22; ++n) {
    EXPECT_EQ(scaleByPowerOfTen(n, 1), power) << n;
    EXPECT_EQ(scaleByPowerOfTen(-n, power), 1) << n;
    power *= 10;
  }
  EXPECT_EQ(scaleByPowerOfTen(3, -2.5), -2500);
  EXPECT_EQ(scaleByPowerOfTen(-2, 5), 0.05);
  // The walk multiplies by 10^4, 10^8, 10^32 and 10^256 for 300 (bits 2, 3, 5, 8), the powers
  // made by squaring, each product rounded; dividing walks the same way.
  const double p32 = 1e16 * 1e16, p64 = p32 * p32, p128 = p64 * p64, p256 = p128 * p128;
  EXPECT_EQ(scaleByPowerOfTen(300, 1), ((1e4 * 1e8) * p32) * p256);
  EXPECT_EQ(scaleByPowerOfTen(-300, 7), (((7 / 1e4) / 1e8) / p32) / p256);
  EXPECT_LE(ulpDistance(scaleByPowerOfTen(300, 1), 1e300), 8);
  EXPECT_LE(ulpDistance(scaleByPowerOfTen(-300, 1), 1e-300), 8);
  EXPECT_EQ(scaleByPowerOfTen(309, 1), kInf);
  EXPECT_EQ(scaleByPowerOfTen(-400, 1), 0);
  EXPECT_EQ(scaleByPowerOfTen(std::numeric_limits<int>::min(), 1), 0);
  EXPECT_EQ(scaleByPowerOfTen(std::numeric_limits<int>::max(), 1), kInf);
  EXPECT_EQ(scaleByPowerOfTen(0, 5e-324), 5e-324);
}

TEST(NumberPrimitives, CharacterHelpers) {
  for (int c = 0; c < 256; ++c) {
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'a' && c <= 'z') expected = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') expected = c - 'A' + 10;
    EXPECT_EQ(digitValue(c), expected) << c;
  }
  const char* t = "\t\n\r x";
  EXPECT_EQ(skipWhitespace(t), t + 4);
  const char* v = "\v\f1";  // only tab, line feed, return and space count
  EXPECT_EQ(skipWhitespace(v), v);
  bool negative = true;
  const char* plus = "+-1";
  EXPECT_EQ(parseSign(plus, &negative), plus + 1);
  EXPECT_FALSE(negative);
  EXPECT_EQ(parseSign(plus + 1, &negative), plus + 2);
  EXPECT_TRUE(negative);
  EXPECT_EQ(parseSign(plus + 2, &negative), plus + 2);
  EXPECT_FALSE(negative);

  double m = 3.25;
  EXPECT_EQ(nextFractionDigit(&m), 3);
  EXPECT_EQ(m, 2.5);
  EXPECT_EQ(nextFractionDigit(&m), 2);
  EXPECT_EQ(nextFractionDigit(&m), 5);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(nextFractionDigit(&m), 0);
  m = kNaN;  // guarded: no undefined cast
  EXPECT_EQ(nextFractionDigit(&m), 0);
  m = 1e30;
  EXPECT_EQ(nextFractionDigit(&m), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(NumberToText, Vectors) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {2147483647, "2147483647"},
      {-2147483647, "-2147483647"},
      {-2147483648.0, "-2147483648"},  // by the general path
      {2147483648.0, "2147483648"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {1e20, "1e+20"},
      {-0.000001, "-1e-6"},
      {0.1 + 0.2, "0.3"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-2.0 / 3, "-0.666666666666667"},
      {123456789.5, "123456789.5"},
      {1e15, "1e+15"},
      {1e14, "100000000000000"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.000012345, "0.000012345"},
      {0.0000012345, "1.2345e-6"},
      {9.999999999999999e20, "1e+21"},
      {-9.999999999999999e20, "-1e+21"},
      {0.0009999999999999996, "0.001"},
      {-0.0009999999999999996, "-0.001"},
      {99.99999999999999, "100"},
      {9.999999999999999, "10"},
      {0.9999999999999999, "1"},
      {999999999999999.9, "1000000000000000"},  // layout by the unrounded exponent
      {9.9999999999999999e-7, "1e-6"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-1.5e-300, "-1.5e-300"},
      {1e-7, "1e-7"},
      {123e-20, "1.23e-18"},
      {4294967296.5, "4294967296.5"},
      {2147483647.5, "2147483647.5"},
      {-2147483648.5, "-2147483648.5"},
      // Integers near 2^53 keep 15 significant digits.
      {9007199254740992.0, "9.00719925474099e+15"},
      {9007199254740993.0, "9.00719925474099e+15"},
      {4503599627370496.0, "4.5035996273705e+15"},
      {123456789012345.0, "123456789012345"},
      {123456789012345.6, "123456789012346"},
      // The 16th digit 5 rounds up, where a printf tie would go to even.
      {123456789012344.5, "123456789012345"},
      // Denormals and the ends of the range.
      {4.9406564584124654e-324, "4.94065645841247e-324"},
      {2.2250738585072014e-308, "2.2250738585072e-308"},
      // The loop's scaling by 10^-308 is a few ulps off here; correctly rounded is ...232.
      {1.7976931348623157e308, "1.79769313486231e+308"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.x), c.text) << std::hexfloat << c.x;

  char buffer[kNumberTextCapacity];
  EXPECT_EQ(writeNumberText(-1.5e-300, buffer), 9);
  EXPECT_STREQ(buffer, "-1.5e-300");
}

// Every integer of the 32-bit range, and only those, is written without point or exponent, and
// its text is the plain decimal form.
TEST(NumberToText, IntegerRange) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    int32_t v = static_cast<int32_t>(rng());
    if (i < 200) v = i - 100;
    if (v == std::numeric_limits<int32_t>::min()) continue;
    EXPECT_EQ(text(v), std::to_string(v));
  }
}

// Longest texts: a sign, 15 digits, a point and a three-digit exponent, or a sign and the fixed
// form with four leading zeros; the buffer must hold every one of them.
TEST(NumberToText, LongestTextsFit) {
  const double xs[] = {-1.23456789012345e-300, -1.23456789012345e+300, -0.0000123456789012345,
                       -4.9406564584124654e-324, -1.7976931348623157e308};
  for (double x : xs) {
    char buffer[kNumberTextCapacity + 8];
    std::memset(buffer, 0x55, sizeof buffer);
    int length = writeNumberText(x, buffer);
    EXPECT_LT(length, kNumberTextCapacity) << x;
    EXPECT_EQ(static_cast<int>(std::strlen(buffer)), length);
    for (size_t i = kNumberTextCapacity; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x55);
  }
}

// Digits against the exact decimal value. The digit loop scales by powers of ten built by
// repeated squaring and then multiplies by 10 per digit, so its 15th digit is sometimes one off
// where the exact value is not close to a rounding boundary; the error bound and the share of
// such texts grow with the decimal exponent. Everything else must match: the digits before
// the 15th, the layout, trailing-zero removal and the exponent.
TEST(NumberToText, CrossCheckedAgainstExactDecimal) {
  struct Band {
    const char* name;
    double maxError;    // in units of the 15th digit; 0.5 is correctly rounded
    double maxOffRate;  // share of texts that are not correctly rounded
    int count = 0;
    int off = 0;
    double worst = 0;
  };
  Band bands[] = {
      {"|n|<=22", 0.75, 0.05}, {"|n|<=100", 0.95, 0.06}, {"|n|<=200", 1.2, 0.13},
      {"|n|>200", 1.35, 0.25}, {"denormal", 1.5, 0.25},
  };
  int layoutByRoundedExponent = 0;
  int ties = 0;

  auto check = [&](double x) {
    if (!std::isfinite(x) || takesIntegerPath(x)) return;
    const std::string got = text(x);
    const Decimal exact = exactDecimal(x);
    const Decimal nearest = roundHalfUpTo15(exact);

    // The oracle itself agrees with printf's correctly rounded %.15g digits except on exact
    // ties (printf rounds those to even).
    char printed[40];
    std::snprintf(printed, sizeof printed, "%.14e", std::fabs(x));
    Decimal printfDigits{std::string(printed, 1) + std::string(printed + 2, 14),
                         std::atoi(std::strchr(printed, 'e') + 1)};
    bool tie = exact.digits.substr(15) == "5" + std::string(25, '0');
    if (tie) ++ties;
    if (!tie) {
      ASSERT_EQ(printfDigits.digits, nearest.digits) << printed;
      ASSERT_EQ(printfDigits.exponent, nearest.exponent) << printed;
    }

    Decimal back;
    ASSERT_TRUE(readBack(got, &back)) << got;
    ASSERT_LE(back.digits.size(), 15u) << got;
    // Layout as the oracle would lay out these digits; at a power of ten the loop may already
    // see the rounded exponent.
    int layoutExponent = exact.exponent;
    if (got != layOut(back, layoutExponent, x < 0)) {
      ++layoutExponent;
      ASSERT_EQ(got, layOut(back, layoutExponent, x < 0)) << std::hexfloat << x;
      ++layoutByRoundedExponent;
    }

    // Error in units of the 15th digit, taken at the lower of the two exponents (below a power
    // of ten the answer may be 9.99999999999999e+307 for an exact 1.00000000000000001e+308).
    const int unitExponent = std::min(exact.exponent, back.exponent);
    auto inUnits = [unitExponent](const Decimal& d) {
      std::string s = d.digits;
      size_t point = 15 + d.exponent - unitExponent;
      if (s.size() < point) s.resize(point, '0');
      return std::stold(s.substr(0, point) + "." + s.substr(point) + "0");
    };
    double error = static_cast<double>(std::fabs(inUnits(back) - inUnits(exact)));

    int n = std::abs(exact.exponent);
    Band& band = std::fabs(x) < 2.2250738585072014e-308 ? bands[4]
                 : n <= 22                               ? bands[0]
                 : n <= 100                              ? bands[1]
                 : n <= 200                              ? bands[2]
                                                         : bands[3];
    ++band.count;
    band.worst = std::max(band.worst, error);
    ASSERT_LE(error, band.maxError) << got << " for " << std::hexfloat << x;
    if (got != layOut(nearest, layoutExponent, x < 0)) {
      // A correctly rounded text must have matched exactly.
      ASSERT_GT(error, 0.5 - 1e-9) << got << " for " << std::hexfloat << x;
      ++band.off;
    }
  };

  std::mt19937_64 rng(12345);
  for (int i = 0; i < 100000; ++i) check(fromBits(rng()));  // every exponent
  for (int i = 0; i < 60000; ++i) {
    check(std::pow(10.0, std::uniform_real_distribution<double>(-22, 22)(rng)));
    check(-std::pow(10.0, std::uniform_real_distribution<double>(-8, 17)(rng)));
  }
  for (int i = 0; i < 20000; ++i) check(fromBits(rng() & 0x000FFFFFFFFFFFFFull));  // denormals
  // Short decimals, the common case in movies.
  for (int i = 0; i < 30000; ++i) {
    double v = static_cast<double>(rng() % 2000001) - 1000000;
    check(v / std::pow(10.0, static_cast<int>(rng() % 12)));
  }
  // Around every power of ten and around the layout thresholds.
  for (int p = -323; p <= 308; ++p) {
    double x = std::strtod(("1e" + std::to_string(p)).c_str(), nullptr);
    double down = x, up = x;
    for (int j = 0; j < 6; ++j) {
      check(down);
      check(-up);
      down = std::nextafter(down, 0);
      up = std::nextafter(up, kInf);
    }
    for (double f : {0.5, 0.95, 0.9999999999999995, 1.0000000000000005, 1.5, 9.5})
      check(x * f);
  }
  // Halves and quarters of large integers, where the 16th digit is an exact 5.
  for (int i = 0; i < 5000; ++i) {
    double big = static_cast<double>(100000000000000ull + rng() % 900000000000000ull);
    check(big + 0.5);
    check(big / 4 + 0.25);
    check(static_cast<double>(1000000000000000ull + rng() % 8007199254740992ull));
  }

  for (const Band& b : bands) {
    ASSERT_GT(b.count, 1000) << b.name;
    double rate = double(b.off) / b.count;
    EXPECT_LE(rate, b.maxOffRate) << b.name;
    std::printf("  %-9s %7d texts, %5.2f%% not correctly rounded, worst error %.3f digit\n",
                b.name, b.count, 100 * rate, b.worst);
  }
  EXPECT_GT(ties, 1000);
  EXPECT_LT(layoutByRoundedExponent, 200);
}

// ---------------------------------------------------------------------------------------------

TEST(IntegerToText, Vectors) {
  struct Case {
    int32_t value;
    int radix;
    const char* text;
  };
  const Case cases[] = {
      {0, 10, "0"},           {0, 2, "0"},
      {-2147483647 - 1, 16, "-80000000"},
      {-2147483647 - 1, 10, "-2147483648"},
      {-2147483647 - 1, 2, "-10000000000000000000000000000000"},
      {2147483647, 36, "zik0zj"},
      {255, 16, "ff"},        {35, 36, "z"},
      {-35, 36, "-z"},        {10, 2, "1010"},
      {-1, 2, "-1"},
  };
  for (const Case& c : cases) {
    char* t = integerToText(c.value, c.radix);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, c.text) << c.value << " radix " << c.radix;
    freeMemory(t);
  }
  for (int radix : {-1, 0, 1, 37, 100}) {
    EXPECT_EQ(integerToText(5, radix), nullptr) << radix;
    char buffer[kIntegerTextCapacity] = "x";
    EXPECT_EQ(writeIntegerText(5, radix, buffer), -1);
    EXPECT_STREQ(buffer, "x");
  }
}

TEST(IntegerToText, AgreesWithToCharsInEveryRadix) {
  std::mt19937 rng(3);
  for (int radix = 2; radix <= 36; ++radix) {
    for (int i = 0; i < 500; ++i) {
      int32_t v = static_cast<int32_t>(rng());
      if (i < 3) v = i == 0 ? std::numeric_limits<int32_t>::min() : i == 1 ? -1 : 2147483647;
      char expected[40];
      auto r = std::to_chars(expected, expected + sizeof expected, int64_t{v}, radix);
      *r.ptr = 0;
      char got[kIntegerTextCapacity];
      int length = writeIntegerText(v, radix, got);
      ASSERT_STREQ(got, expected) << v << " radix " << radix;
      EXPECT_EQ(length, r.ptr - expected);
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(ParseInteger, Cases) {
  struct Case {
    const char* text;
    int radix;
    bool strict;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"ff", 16, true, true, 255},
      {"FF", 16, true, true, 255},
      {"z", 36, true, true, 35},
      {"Z", 36, false, true, 35},
      {"12x", 10, true, false, 0},
      {"12x", 10, false, true, 12},
      {"-", 10, false, false, 0},
      {"+", 10, true, false, 0},
      {"", 10, false, false, 0},
      {"  ", 10, false, false, 0},
      {"  -7z", 10, false, true, -7},
      {"\t\r\n 42", 10, true, true, 42},
      {"42 ", 10, true, false, 0},   // trailing blank counts as a character
      {"42 ", 10, false, true, 42},
      {"x12", 10, false, false, 0},  // lenient still needs a digit
      {"19", 8, false, true, 1},     // 9 is no octal digit
      {"19", 8, true, false, 0},
      {"+-1", 10, false, false, 0},
      {"--1", 10, false, false, 0},
      {"-0", 10, true, true, 0},
      {"101", 2, true, true, 5},
      {"102", 2, false, true, 2},
      {"2147483647", 10, true, true, 2147483647},
      {"2147483648", 10, true, true, -2147483647 - 1},   // wraps
      {"-2147483648", 10, true, true, -2147483647 - 1},
      {"4294967297", 10, true, true, 1},
      {"ffffffff", 16, true, true, -1},
      {"-ffffffff", 16, true, true, 1},
      {"99999999999999999999", 10, true, true, static_cast<int32_t>(1661992959u)},
      {"\v5", 10, false, false, 0},  // vertical tab is not skipped
      {"5", 1, false, false, 0},
      {"5", 37, false, false, 0},
      {"5", 0, false, false, 0},
  };
  for (const Case& c : cases) {
    int32_t out = 777;
    EXPECT_EQ(parseInteger(c.text, &out, c.radix, c.strict), c.ok)
        << '"' << c.text << "\" radix " << c.radix << (c.strict ? " strict" : " lenient");
    EXPECT_EQ(out, c.ok ? c.value : 777) << '"' << c.text << '"';
  }
  int32_t out = 1;
  EXPECT_FALSE(parseInteger(nullptr, &out, 10, false));
}

// 32-bit wrap-around against 64-bit arithmetic over random digit strings in random radixes.
TEST(ParseInteger, WrapsLikeUnsigned32BitArithmetic) {
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; ++i) {
    int radix = 2 + static_cast<int>(rng() % 35);
    std::string t = rng() % 2 ? "-" : "";
    uint64_t value = 0;
    int length = 1 + static_cast<int>(rng() % 20);
    for (int j = 0; j < length; ++j) {
      int d = static_cast<int>(rng() % radix);
      t += (d < 10 ? char('0' + d) : char((rng() % 2 ? 'a' : 'A') + d - 10));
      value = (value * radix + d) & 0xFFFFFFFFu;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    int32_t expected = static_cast<int32_t>(t[0] == '-' ? 0u - magnitude : magnitude);
    int32_t out;
    ASSERT_TRUE(parseInteger(t.c_str(), &out, radix, true)) << t;
    ASSERT_EQ(out, expected) << t << " radix " << radix;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(ParseNumber, Cases) {
  struct Case {
    const char* text;
    bool strict;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {".5", true, true, 0.5},
      {"5.", true, true, 5},
      {"1e", true, true, 1},
      {"1e+", true, true, 1},
      {"1E2", true, true, 100},
      {"1e-2", true, true, 0.01},
      {"-1.5e+2", true, true, -150},
      {"+2", true, true, 2},
      {"e5", false, false, 0},
      {"e5", true, false, 0},
      {" 12 ", true, false, 0},
      {" 12 ", false, true, 12},
      {"\t\n\r 12", true, true, 12},
      {"\v12", false, false, 0},
      {"", false, false, 0},
      {" ", false, false, 0},
      {".", false, false, 0},
      {"-", false, false, 0},
      {"+", true, false, 0},
      {"-.", false, false, 0},
      {"+-1", false, false, 0},
      {"--1", false, false, 0},
      {"abc", false, false, 0},
      {"12abc", false, true, 12},
      {"12abc", true, false, 0},
      {"1.2.3", false, true, 1.2},
      {"1.2.3", true, false, 0},
      {"1e5x", false, true, 100000},
      {"0x10", false, true, 0},  // no hex here: stops at the x
      {"0x10", true, false, 0},
      {"Infinity", false, false, 0},
      {"NaN", false, false, 0},
      {"007", true, true, 7},
      {"0", true, true, 0},
      {"1e308", true, true, 1e308},
      {"1e309", true, true, kInf},
      {"-1e309", true, true, -kInf},
      {"1e-400", true, true, 0},
      // A zero digit at a huge power of ten is 0, not 0 x Infinity.
      {"0e512", true, true, 0},
      {"000e400", true, true, 0},
      {"0.0001e310", true, true, 1e306},
      {"0000000000000000000000000000001e300", true, true, 1e300},
      {"10e308", true, true, kInf},
      // The exponent saturates instead of overflowing.
      {"1e99999999999999999999999999", true, true, kInf},
      {"0e99999999999999999999999999", true, true, 0},
      {"1e-99999999999999999999999999", true, true, 0},
      {"1e2147483648", true, true, kInf},
      {"1e-2147483649", true, true, 0},
  };
  for (const Case& c : cases) {
    double out = 777;
    EXPECT_EQ(parseNumber(c.text, &out, c.strict), c.ok)
        << '"' << c.text << '"' << (c.strict ? " strict" : " lenient");
    if (c.ok) {
      EXPECT_FALSE(std::isnan(out)) << c.text;
      EXPECT_LE(ulpDistance(out, c.value), 6) << c.text << " gave " << out;
    } else {
      EXPECT_EQ(out, 777) << c.text;
    }
  }
  double out;
  ASSERT_TRUE(parseNumber("-0", &out, true));
  EXPECT_TRUE(std::signbit(out));
  ASSERT_TRUE(parseNumber("-0e512", &out, true));
  EXPECT_EQ(out, 0);
  EXPECT_TRUE(std::signbit(out));
  EXPECT_FALSE(parseNumber(nullptr, &out, false));

  // Long texts: many zeros before a digit at a huge exponent, and many digits.
  std::string zeros = "0." + std::string(600, '0') + "1e900";
  ASSERT_TRUE(parseNumber(zeros.c_str(), &out, true));
  EXPECT_LE(ulpDistance(out, 1e299), 8);
  std::string many = std::string(400, '1');
  ASSERT_TRUE(parseNumber(many.c_str(), &out, true));
  EXPECT_EQ(out, kInf);
  std::string tiny = "1e-" + std::string(30, '9');
  ASSERT_TRUE(parseNumber(tiny.c_str(), &out, true));
  EXPECT_EQ(out, 0);
}

// Ordinary inputs against strtod: the digit sum is not correctly rounded, but within a few
// ulps, more for large exponents where the powers of ten come from squarings of 10^32 and up.
TEST(ParseNumber, CloseToStrtod) {
  struct Band {
    double maxExponent;
    int64_t maxUlps;
    int64_t worst = 0;
  };
  Band bands[] = {{22, 6}, {100, 8}, {200, 10}, {308, 14}};
  const char* formats[] = {"%.17g", "%.15g", "%.6g", "%.3e", "%.20e", "%.10f"};
  std::mt19937_64 rng(99);
  for (int i = 0; i < 120000; ++i) {
    double e = std::uniform_real_distribution<double>(-307, 307)(rng);
    if (i % 2) e /= 14;  // more of the everyday range
    double x = std::pow(10.0, e) * (rng() % 2 ? -1 : 1);
    const char* format = formats[i % 6];
    if (format[2] == '1' && format[3] == '0' && std::fabs(e) > 15) format = "%.17g";
    char t[400];
    std::snprintf(t, sizeof t, format, x);
    double got;
    ASSERT_TRUE(parseNumber(t, &got, true)) << t;
    double expected = std::strtod(t, nullptr);
    Band* band = &bands[3];
    for (Band& b : bands) {
      if (std::fabs(e) <= b.maxExponent) {
        band = &b;
        break;
      }
    }
    int64_t d = ulpDistance(got, expected);
    band->worst = std::max(band->worst, d);
    ASSERT_LE(d, band->maxUlps) << t;
  }
  // Exact short decimals come out exactly.
  for (int i = 0; i < 20000; ++i) {
    int64_t v = static_cast<int64_t>(rng() % 9007199254740992ull);
    std::string t = std::to_string(v);
    double got;
    ASSERT_TRUE(parseNumber(t.c_str(), &got, true));
    ASSERT_EQ(got, static_cast<double>(v)) << t;
  }
  for (const Band& b : bands)
    std::printf("  |e|<=%-4g worst %lld ulps\n", b.maxExponent, static_cast<long long>(b.worst));
}

// What the printer writes reads back as nearly the same number.
TEST(ParseNumber, ReadsNumberTextBack) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    double x = fromBits(rng());
    if (!std::isfinite(x)) continue;
    std::string t = text(x);
    double back;
    ASSERT_TRUE(parseNumber(t.c_str(), &back, true)) << t;
    if (std::fabs(x) < 1e-300 || std::fabs(x) > 1e300) continue;
    ASSERT_LE(std::fabs(back - x), std::fabs(x) * 2e-14) << t;
  }
}

}  // namespace
