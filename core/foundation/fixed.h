#pragma once
#include <cstdint>

// Signed 16.16 fixed point and the fixed-point trigonometry every piece of geometry is built on.
// All of it is integer arithmetic with fixed roundings, so results are identical on every machine.

using Fixed = std::int32_t;       // 16 fraction bits, 1.0 = 0x10000
using FixedAngle = std::int32_t;  // degrees; the fraction bits are passed by the caller (always 16 here)

inline constexpr Fixed kFixedOne = 0x10000;
inline constexpr Fixed kFixedHalf = 0x8000;

// 32-bit two's-complement arithmetic that wraps instead of overflowing, for sums of coordinates and
// products that the 32-bit integer model lets wrap.
constexpr std::int32_t wrapInt32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) { return wrapInt32(std::int64_t(a) + b); }
constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b) { return wrapInt32(std::int64_t(a) - b); }
constexpr std::int32_t wrapNeg(std::int32_t a) { return wrapInt32(-std::int64_t(a)); }

// Magnitude of a 32-bit value where the most negative one counts as 0x7FFFFFFF.
constexpr std::uint32_t fixedMagnitude(std::int32_t v) {
  return v == INT32_MIN ? 0x7FFFFFFFu : static_cast<std::uint32_t>(v < 0 ? -v : v);
}

// The product shifted right by 16, halves rounded up (by bit 15 of the 64-bit product).
// Every multiplication by a Fixed is this, each product rounded on its own.
constexpr Fixed fixedMultiply(std::int32_t a, std::int32_t b) {
  std::int64_t p = std::int64_t(a) * b;
  return wrapInt32((p >> 16) + ((p >> 15) & 1));
}

// (a << bits) / b rounded half away from zero. Saturates to 0x7FFFFFFF or 0x80000000 (by the sign of
// the quotient) when b is 0 or the integer part of |a| / |b| does not fit in 31 - bits bits.
// bits is 0..31.
constexpr std::int32_t fixedDivideBits(std::int32_t a, std::int32_t b, int bits) {
  const bool negative = (a < 0) != (b < 0);
  const std::int32_t saturated = negative ? INT32_MIN : INT32_MAX;
  const std::uint64_t ua = fixedMagnitude(a);
  const std::uint64_t ub = fixedMagnitude(b);
  if (ub == 0 || ((ua / ub) >> (31 - bits)) != 0) return saturated;
  // With the integer part in range the rounded quotient stays below 2^31.
  const std::uint64_t q = ((ua << bits) + (ub >> 1)) / ub;
  return negative ? -static_cast<std::int32_t>(q) : static_cast<std::int32_t>(q);
}

// (a x 65536) / b rounded half away from zero, saturating as fixedDivideBits with 16 bits.
constexpr Fixed fixedDivide(std::int32_t a, std::int32_t b) { return fixedDivideBits(a, b, 16); }

// Sine and cosine of an angle in degrees with angleBits fraction bits (2..22), answered with
// resultBits fraction bits (0..30), from the quarter-degree sine table.
std::int32_t fixedSin(FixedAngle angle, int angleBits = 16, int resultBits = 16);
std::int32_t fixedCos(FixedAngle angle, int angleBits = 16, int resultBits = 16);

// Arctangent in degrees of a value with valueBits fraction bits (0..25), resultBits (0..30) in the answer.
FixedAngle fixedAtan(std::int32_t value, int valueBits = 16, int resultBits = 16);

// Direction of (x, y) in degrees, -180..180; (0, 0) answers 90.
FixedAngle fixedAtan2(std::int32_t y, std::int32_t x, int ratioBits = 16, int resultBits = 16);

// Whole degrees as a FixedAngle with the given fraction bits (0..30).
constexpr FixedAngle fixedDegrees(int degrees, int bits = 16) { return wrapInt32(std::int64_t(degrees) << bits); }
