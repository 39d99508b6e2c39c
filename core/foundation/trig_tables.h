#pragma once
#include <array>
#include <cstdint>

// The tables behind fixedSin, fixedCos, fixedAtan and vectorLength, computed at compile time from their
// formulas in exact integer arithmetic (no libm), so every build on every machine holds the same bits.
//
//   kSineTable[i]         = round(sin(i/4 degrees) x 2^31), i = 0..361
//   kVectorLengthTable[i] = round(sqrt(1 + (i/64)^2) x 2^20), i = 0..64
//   kAtanNodes, kAtanCoefficients: the degree-10 Newton-form interpolant of atan (in degrees) through the
//     11 Chebyshev points cos((2k + 1) pi / 22) of -1..1, nodes rounded to 2^-25 and the divided
//     differences at those rounded nodes rounded to 2^-25. Evaluated from the tenth node down.
// Rounding is to nearest, halves up.

namespace trig_detail {

using Wide = __int128;
using UWide = unsigned __int128;

// Working precision: 60 fraction bits keeps every intermediate product below 2^127.
inline constexpr int kWorkBits = 60;
inline constexpr Wide kWorkOne = Wide(1) << kWorkBits;

constexpr Wide mulWork(Wide a, Wide b) { return (a * b) >> kWorkBits; }
constexpr Wide divWork(Wide a, Wide b) { return a * kWorkOne / b; }

// Floor of the square root of a 128-bit value, bit by bit.
constexpr UWide isqrtWide(UWide n) {
  UWide root = 0;
  UWide bit = UWide(1) << 126;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// atan(1/n) by its series, for the Machin formula.
constexpr Wide atanInverse(Wide n) {
  Wide sum = 0;
  Wide power = kWorkOne / n;  // 1 / n^(2k+1)
  for (Wide k = 0; power != 0; ++k) {
    Wide term = power / (2 * k + 1);
    sum += (k & 1) ? -term : term;
    power /= n * n;
  }
  return sum;
}

// pi = 16 atan(1/5) - 4 atan(1/239).
constexpr Wide piWork() { return 16 * atanInverse(5) - 4 * atanInverse(239); }

// sin(x) for |x| <= about 2 by its Taylor series.
constexpr Wide sinWork(Wide x) {
  const Wide x2 = mulWork(x, x);
  Wide term = x;
  Wide sum = 0;
  for (Wide n = 1; term != 0; n += 2) {
    sum += term;
    term = -mulWork(term, x2) / ((n + 1) * (n + 2));
  }
  return sum;
}

// atan(x) for |x| <= 1: two halvings atan x = 2 atan(x / (1 + sqrt(1 + x^2))) bring the argument
// below tan(pi / 16) before the series.
constexpr Wide atanWork(Wide x) {
  if (x < 0) return -atanWork(-x);
  for (int i = 0; i < 2; ++i) {
    Wide root = static_cast<Wide>(isqrtWide(static_cast<UWide>(kWorkOne + mulWork(x, x)) << kWorkBits));
    x = divWork(x, kWorkOne + root);
  }
  const Wide x2 = mulWork(x, x);
  Wide power = x;
  Wide sum = 0;
  for (Wide k = 0; power != 0; ++k) {
    Wide term = power / (2 * k + 1);
    sum += (k & 1) ? -term : term;
    power = mulWork(power, x2);
  }
  return 4 * sum;
}

// Work value to an integer count of 2^-bits units, rounded half up.
constexpr Wide roundWork(Wide v, int bits) {
  const int shift = kWorkBits - bits;
  return (v + (Wide(1) << (shift - 1))) >> shift;
}

constexpr std::array<std::uint32_t, 362> makeSineTable() {
  std::array<std::uint32_t, 362> table{};
  const Wide pi = piWork();
  for (int i = 0; i < 362; ++i) {
    // i pi / 720 formed from pi itself so that the error does not grow with i.
    const Wide angle = pi * i / 720;
    table[i] = static_cast<std::uint32_t>(roundWork(sinWork(angle), 31));
  }
  return table;
}

constexpr std::array<std::uint32_t, 65> makeVectorLengthTable() {
  std::array<std::uint32_t, 65> table{};
  for (int i = 0; i < 65; ++i) {
    // sqrt(1 + i^2 / 4096) x 2^20 = sqrt(2^28 (4096 + i^2)), rounded to nearest.
    const UWide n = (UWide(4096) + UWide(i) * UWide(i)) << 28;
    UWide root = isqrtWide(n);
    if (n - root * root > root) ++root;  // n >= (root + 1/2)^2
    table[i] = static_cast<std::uint32_t>(root);
  }
  return table;
}

struct AtanFit {
  std::array<std::int32_t, 10> nodes{};
  std::array<std::int32_t, 11> coefficients{};
};

constexpr AtanFit makeAtanFit() {
  const Wide pi = piWork();
  // 180 / pi in two steps of long division, as 180 x 2^120 itself does not fit.
  const Wide whole = Wide(180) * kWorkOne / pi;
  const Wide rest = Wide(180) * kWorkOne % pi;
  const Wide degreesPerRadian = whole * kWorkOne + rest * kWorkOne / pi;
  // Chebyshev points in ascending order, rounded to 2^-25.
  Wide node[11] = {};
  for (int k = 0; k < 11; ++k) {
    const Wide theta = pi * (2 * (10 - k) + 1) / 22;   // cos(theta) = sin(pi/2 - theta)
    node[k] = roundWork(sinWork(pi / 2 - theta), 25);
  }
  // Divided differences of atan in degrees at the rounded nodes, in work units.
  Wide dd[11] = {};
  for (int k = 0; k < 11; ++k) {
    dd[k] = mulWork(atanWork(node[k] * (Wide(1) << (kWorkBits - 25))), degreesPerRadian);
  }
  AtanFit fit;
  fit.coefficients[0] = static_cast<std::int32_t>(roundWork(dd[0], 25));
  for (int level = 1; level < 11; ++level) {
    for (int k = 10; k >= level; --k) {
      // Nodes are integers in 2^-25 units, so the quotient needs only one scaling.
      dd[k] = (dd[k] - dd[k - 1]) * (Wide(1) << 25) / (node[k] - node[k - level]);
    }
    fit.coefficients[level] = static_cast<std::int32_t>(roundWork(dd[level], 25));
  }
  for (int k = 0; k < 10; ++k) fit.nodes[k] = static_cast<std::int32_t>(node[k]);
  return fit;
}

}  // namespace trig_detail

inline constexpr std::array<std::uint32_t, 362> kSineTable = trig_detail::makeSineTable();
inline constexpr std::array<std::uint32_t, 65> kVectorLengthTable = trig_detail::makeVectorLengthTable();
inline constexpr trig_detail::AtanFit kAtanFit = trig_detail::makeAtanFit();
inline constexpr std::array<std::int32_t, 10> kAtanNodes = kAtanFit.nodes;
inline constexpr std::array<std::int32_t, 11> kAtanCoefficients = kAtanFit.coefficients;
