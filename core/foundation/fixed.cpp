/*
 * Computes sine, cosine and arctangent in integers. Sine and cosine reduce the angle to one turn,
 * fold it into the first quarter while noting the sign, and interpolate between table entries.
 * Arctangent evaluates a polynomial on 0..1.0 in 25 fraction bits and reaches other arguments by
 * symmetry. Intermediate values are 64 bits or wider and are rounded down to the requested bits at
 * the end.
 */
#include "core/foundation/fixed.h"

#include "core/foundation/trig_tables.h"

namespace {

// Shifts right arithmetically, rounding by the highest dropped bit.
constexpr std::int64_t shiftRounded(std::int64_t v, int shift) {
  // Halves go up for either sign: 5 shifted by 1 gives 3, and -5 gives -2.
  return shift <= 0 ? v : (v >> shift) + ((v >> (shift - 1)) & 1);
}

// Reduces an angle to 0..360 degrees (bits fraction bits); a negative angle may land on exactly 360.
std::int64_t reduceAngle(std::int64_t angle, int bits) {
  const std::int64_t full = std::int64_t(360) << bits;
  if (angle >= 0) {
    if (angle >= full) angle %= full;
  } else {
    // In whole degrees -90 becomes 270, and -360 becomes 360; the folding in the callers accepts
    // that upper end.
    angle += full * (-angle / full + 1);
  }
  return angle;
}

// Quarter-sine lookup of a folded angle 0..90 degrees: sine with 31 fraction bits.
std::uint32_t quarterSine(std::int64_t angle, int bits) {
  // With two fraction bits left, the index counts quarter degrees. At 90 degrees it is 360 and
  // entry 361 is read too, so the table must have it, though a zero remainder gives it no weight.
  const int stepBits = bits - 2;
  const std::int64_t index = (angle >> stepBits) & 0x1FF;
  const std::int64_t remainder = angle - (index << stepBits);
  const std::uint32_t f = kSineTable[index];
  const std::uint32_t g = kSineTable[index + 1];
  // The difference is taken as a magnitude because the entries are unsigned; the last line adds or
  // subtracts it.
  const std::uint64_t diff = g >= f ? g - f : f - g;
  const std::uint64_t step = static_cast<std::uint64_t>(shiftRounded(std::int64_t(diff * std::uint64_t(remainder)), stepBits));
  return static_cast<std::uint32_t>(g >= f ? f + step : f - step);
}

std::int32_t sineResult(std::uint32_t v, bool negative, int resultBits) {
  const std::uint32_t r = (v + (std::uint32_t(1) << (30 - resultBits))) >> (31 - resultBits);
  const std::int32_t magnitude = static_cast<std::int32_t>(r);
  return negative ? -magnitude : magnitude;
}

// Degrees held with 25 fraction bits, converted to resultBits.
std::int64_t fromAtanUnits(std::int64_t p, int resultBits) {
  if (resultBits >= 25) return p * (std::int64_t(1) << (resultBits - 25));
  return (p + (std::int64_t(1) << (24 - resultBits))) >> (25 - resultBits);
}

// The Newton-form polynomial at 0 <= value <= 1.0 (bits fraction bits), in resultBits.
std::int64_t atanSeries(std::int64_t value, int bits, int resultBits) {
  const std::int64_t u = bits <= 25 ? value * (std::int64_t(1) << (25 - bits)) : value >> (bits - 25);
  std::int64_t p = kAtanCoefficients[10];
  for (int k = 9; k >= 0; --k) {
    // Each product has 50 fraction bits and is rounded back to 25 before the next coefficient is
    // added.
    const __int128 product = static_cast<__int128>(p) * (u - kAtanNodes[k]);
    p = static_cast<std::int64_t>((product >> 25) + ((product >> 24) & 1)) + kAtanCoefficients[k];
  }
  return fromAtanUnits(p, resultBits);
}

}  // namespace

std::int32_t fixedSin(FixedAngle angle, int angleBits, int resultBits) {
  const std::int64_t d90 = std::int64_t(90) << angleBits;
  std::int64_t a = reduceAngle(angle, angleBits);
  bool negative = false;
  if (a >= 2 * d90) {
    negative = true;
    a -= 2 * d90;
  }
  // Mirrors the second quarter: 150 degrees reads the sine of 30, and 200, already reduced to 20,
  // is negated.
  if (a > d90) a = 2 * d90 - a;
  return sineResult(quarterSine(a, angleBits), negative, resultBits);
}

std::int32_t fixedCos(FixedAngle angle, int angleBits, int resultBits) {
  const std::int64_t d90 = std::int64_t(90) << angleBits;
  std::int64_t a = reduceAngle(angle, angleBits);
  bool negative = false;
  // Cosine is read as a shifted sine: 120 degrees gives minus the sine of 30, and 300 gives the
  // sine of 30.
  if (a < d90) {
    a = d90 - a;
  } else if (a < 3 * d90) {
    negative = true;
    a -= d90;
    if (a > d90) a = 2 * d90 - a;
  } else {
    a -= 3 * d90;
  }
  return sineResult(quarterSine(a, angleBits), negative, resultBits);
}

FixedAngle fixedAtan(std::int32_t value, int valueBits, int resultBits) {
  const std::int32_t one = std::int32_t(1) << valueBits;
  const std::int32_t magnitude = static_cast<std::int32_t>(fixedMagnitude(value));
  std::int64_t result;
  // Above 1.0 the answer is 90 degrees minus the arctangent of the reciprocal, so 2.0 is looked up
  // as 0.5.
  if (magnitude > one) {
    result = fromAtanUnits(std::int64_t(90) << 25, resultBits) -
             atanSeries(fixedDivideBits(one, magnitude, valueBits), valueBits, resultBits);
  } else {
    result = atanSeries(magnitude, valueBits, resultBits);
  }
  return wrapInt32(value < 0 ? -result : result);
}

FixedAngle fixedAtan2(std::int32_t y, std::int32_t x, int ratioBits, int resultBits) {
  const std::int64_t d90 = fromAtanUnits(std::int64_t(90) << 25, resultBits);
  const std::int64_t d180 = fromAtanUnits(std::int64_t(180) << 25, resultBits);
  if (x == 0) return wrapInt32(y < 0 ? -d90 : d90);
  const std::int64_t r = fixedAtan(fixedDivideBits(y, x, ratioBits), ratioBits, resultBits);
  if (x > 0) return wrapInt32(r);
  // The ratio loses which side x is on, so half a turn is added back: (-1, -1) gives 45 - 180 =
  // -135.
  return wrapInt32(y < 0 ? r - d180 : r + d180);
}
