/*
 * Blends rectangles, matrices and colours field by field. All but the packed 32-bit colours go
 * through lerp, which does not clamp t, so a ratio outside 0 to 1.0 extrapolates.
 */
#include "core/foundation/interpolation.h"

namespace {

constexpr std::int32_t lerp(std::int32_t from, std::int32_t to, Fixed t) {
  return wrapAdd(from, fixedMultiply(wrapSub(to, from), t));
}

constexpr std::uint16_t lerpChannel16(std::uint16_t from, std::uint16_t to, Fixed t) {
  return static_cast<std::uint16_t>(lerp(from, to, t));
}

}  // namespace

Rect interpolateRect(const Rect& r, const Rect& s, Fixed t) {
  // Two empty Rects stay empty, since equal fields have a zero difference.
  return {lerp(r.xmin, s.xmin, t), lerp(r.xmax, s.xmax, t), lerp(r.ymin, s.ymin, t), lerp(r.ymax, s.ymax, t)};
}

Matrix interpolateMatrix(const Matrix& m, const Matrix& n, Fixed t) {
  return {lerp(m.a, n.a, t), lerp(m.b, n.b, t),   lerp(m.c, n.c, t),
          lerp(m.d, n.d, t), lerp(m.tx, n.tx, t), lerp(m.ty, n.ty, t)};
}

ColorChannels16 interpolateColor16(const ColorChannels16& c1, const ColorChannels16& c2, Fixed t) {
  return {lerpChannel16(c1.blue, c2.blue, t), lerpChannel16(c1.green, c2.green, t),
          lerpChannel16(c1.red, c2.red, t), lerpChannel16(c1.alpha, c2.alpha, t)};
}

std::uint32_t interpolateColor32(std::uint32_t c1, std::uint32_t c2, Fixed t) {
  // These early returns also keep t within the range the product below relies on.
  if (t <= 0) return c1;
  if (t >= kFixedOne) return c2;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::int32_t from = (c1 >> shift) & 0xFF;
    const std::int32_t diff = static_cast<std::int32_t>((c2 >> shift) & 0xFF) - from;
    const std::int32_t product = diff * t;  // |diff| < 256 and 0 < t < 1.0: no overflow
    // Adding bit 15 rounds to nearest, halves upward: from 255 to 0 at t = 0.5, -127.5 becomes
    // -128 + 1 = -127, giving 128.
    const std::int32_t channel = from + (product >> 16) + ((product >> 15) & 1);
    out |= (static_cast<std::uint32_t>(channel) & 0xFF) << shift;
  }
  return out;
}
