#pragma once
#include <cstdint>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"

// Interpolation by a Fixed ratio t (0 gives the first operand, 1.0 the second), for morph shapes and
// display bounds. Each field is first + fixedMultiply(second - first, t).

// Four 16-bit colour channels, in the order blue, green, red, alpha (a compositing pixel's channels).
struct ColorChannels16 {
  std::uint16_t blue = 0;
  std::uint16_t green = 0;
  std::uint16_t red = 0;
  std::uint16_t alpha = 0;

  friend constexpr bool operator==(const ColorChannels16&, const ColorChannels16&) = default;
};

Rect interpolateRect(const Rect& r, const Rect& s, Fixed t);
Matrix interpolateMatrix(const Matrix& m, const Matrix& n, Fixed t);
// Every channel alike, alpha included.
ColorChannels16 interpolateColor16(const ColorChannels16& c1, const ColorChannels16& c2, Fixed t);
// Four 8-bit channels packed in 32 bits; t <= 0 answers c1 and t >= 1.0 answers c2 unchanged.
std::uint32_t interpolateColor32(std::uint32_t c1, std::uint32_t c2, Fixed t);
