/*
 * Implements points, rectangles and 2x3 matrices on 32-bit fixed-point coordinates. Lengths and
 * angles rest on the table-driven helpers, rectangles treat emptiness as a special marked state
 * that most operations test first, and matrices map row vectors, so x' = a x + c y + tx and y' = b
 * x + d y + ty. Sums wrap instead of overflowing, and every product is rounded on its own, so
 * regrouping terms can change the last bit of a result.
 */
#include "core/foundation/geometry.h"

#include <algorithm>

#include "core/foundation/trig_tables.h"

namespace {

constexpr std::int64_t absWide(std::int64_t v) { return v < 0 ? -v : v; }

constexpr std::int32_t middle(std::int32_t low, std::int32_t high) {
  // The sum is 64 bits wide so that large coordinates cannot overflow. The shift rounds toward
  // minus infinity, so the middle of -3 and 0 is -2.
  return static_cast<std::int32_t>((std::int64_t(low) + high) >> 1);
}

constexpr bool withinTolerance(std::int32_t p, std::int32_t q, std::int32_t tolerance) {
  return absWide(std::int64_t(p) - q) <= tolerance;
}

// The product shifted right arithmetically by shift, rounded by the highest dropped bit.
constexpr std::int64_t productShifted(std::int32_t p, std::int32_t q, int shift) {
  // The shift must be at least 1, because the rounding bit sits at shift - 1.
  const std::int64_t v = std::int64_t(p) * q;
  return (v >> shift) + ((v >> (shift - 1)) & 1);
}

// Shifts left for a positive count, right arithmetically for a negative one.
constexpr std::int32_t shiftSigned(std::int32_t v, int shift) {
  return shift >= 0 ? wrapInt32(std::int64_t(v) * (std::int64_t(1) << shift)) : (v >> -shift);
}

}  // namespace

// ---- Points and vectors ----

Point scalePoint(Point p, Fixed s) { return {fixedMultiply(p.x, s), fixedMultiply(p.y, s)}; }

Point interpolatePoint(Point p, Point q, Fixed t) {
  // The weight t belongs to p: 1.0 gives p and 0 gives q.
  return {wrapAdd(q.x, fixedMultiply(wrapSub(p.x, q.x), t)), wrapAdd(q.y, fixedMultiply(wrapSub(p.y, q.y), t))};
}

std::int32_t fastVectorLength(Point v) {
  const std::int64_t x = fixedMagnitude(v.x);
  const std::int64_t y = fixedMagnitude(v.y);
  // The longer side plus half the shorter one, which overestimates a little: (300, 400) gives 550
  // where the true length is 500.
  return wrapInt32(x + y - std::min(x, y) / 2);
}

std::int32_t vectorLength(Point v) {
  const std::int32_t x = static_cast<std::int32_t>(fixedMagnitude(v.x));
  const std::int32_t y = static_cast<std::int32_t>(fixedMagnitude(v.y));
  const std::int32_t m = std::max(x, y);
  // Without this a zero vector would divide by zero, and the saturated ratio would index far
  // outside the table.
  if (m == 0) return 0;
  const std::int32_t t = fixedDivide(std::min(x, y), m);  // 0..1.0
  // The ratio is split into a table index of 0..64 and a 10-bit weight between neighbouring
  // entries.
  const std::int32_t i = t >> 10;
  const std::int32_t w = t & 0x3FF;
  std::int64_t sum = std::int64_t(1024 - w) * kVectorLengthTable[i];
  // With equal sides the index is 64 and the weight 0, so skipping the second entry avoids a read
  // past 64.
  if (w != 0) sum += std::int64_t(w) * kVectorLengthTable[i + 1];
  return fixedMultiply(m, static_cast<Fixed>(sum >> 14));
}

std::int32_t pointDistance(Point p, Point q) { return vectorLength(p - q); }
std::int32_t fastPointDistance(Point p, Point q) { return fastVectorLength(p - q); }

FixedAngle pointAngle(Point p) { return fixedAtan2(p.y, p.x, 16, 16); }
FixedAngle pointAngle(Point p, Point origin) { return pointAngle(p - origin); }

Point pointFromPolar(std::int32_t length, FixedAngle angle) {
  return {fixedMultiply(length, fixedCos(angle, 16, 16)), fixedMultiply(length, fixedSin(angle, 16, 16))};
}

Point pointFromPolar(std::int32_t length, FixedAngle angle, Point origin) {
  return pointFromPolar(length, angle) + origin;
}

void setVectorLength(Point& v, std::int32_t length) {
  const std::int32_t current = vectorLength(v);
  // A zero vector has no direction to stretch along and stays as it is.
  if (current > 0) v = scalePoint(v, fixedDivide(length, current));
}

// ---- Rect ----

void Rect::setFromCorners(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  xmin = std::min(x1, x2);
  xmax = std::max(x1, x2);
  ymin = std::min(y1, y2);
  ymax = std::max(y1, y2);
}

void Rect::setFromPoint(Point p) {
  xmin = xmax = p.x;
  ymin = ymax = p.y;
}

void Rect::setEmpty() { xmin = xmax = ymin = ymax = kEmptyRectCoordinate; }

void Rect::setHuge() {
  // The bounds lie far inside the 32-bit range, so the width 0x7FFFFF and moderate offsets do not
  // wrap.
  xmin = ymin = -0x400000;
  xmax = ymax = 0x3FFFFF;
}

void Rect::offset(std::int32_t dx, std::int32_t dy) {
  // An empty rectangle is left alone, as moving its marker coordinates would spoil the marker.
  if (isEmpty()) return;
  xmin = wrapAdd(xmin, dx);
  xmax = wrapAdd(xmax, dx);
  ymin = wrapAdd(ymin, dy);
  ymax = wrapAdd(ymax, dy);
}

void Rect::inset(std::int32_t n) {
  if (isEmpty()) return;
  xmin = wrapAdd(xmin, n);
  xmax = wrapSub(xmax, n);
  ymin = wrapAdd(ymin, n);
  ymax = wrapSub(ymax, n);
  // Insetting 0..10 by 6 crosses the sides at 6 and 4 and empties the rectangle; insetting by 5
  // leaves 5..5, which is kept.
  normalizeEmpty();
}

void Rect::outset(std::int32_t n) {
  if (isEmpty()) return;
  xmin = wrapSub(xmin, n);
  xmax = wrapAdd(xmax, n);
  ymin = wrapSub(ymin, n);
  ymax = wrapAdd(ymax, n);
  // Needed because a negative n shrinks the rectangle and can cross its sides.
  normalizeEmpty();
}

void Rect::normalizeEmpty() {
  // Only crossed sides count; a rectangle of zero width or height remains, such as one set from a
  // single point.
  if (xmax < xmin || ymax < ymin) setEmpty();
}

Point Rect::anchorPoint(RectAnchor anchor) const {
  switch (anchor) {
    case RectAnchor::MinXMaxY: return {xmin, ymax};
    case RectAnchor::MaxXMaxY: return {xmax, ymax};
    case RectAnchor::MaxXMinY: return {xmax, ymin};
    case RectAnchor::MinXMinY: return {xmin, ymin};
    case RectAnchor::MidXMaxY: return {middle(xmin, xmax), ymax};
    case RectAnchor::MaxXMidY: return {xmax, middle(ymin, ymax)};
    case RectAnchor::MidXMinY: return {middle(xmin, xmax), ymin};
    case RectAnchor::MinXMidY: return {xmin, middle(ymin, ymax)};
    default: return {middle(xmin, xmax), middle(ymin, ymax)};
  }
}

void Rect::includePoint(Point p) {
  if (isEmpty()) {
    setFromPoint(p);
    return;
  }
  // One side at most can move on each axis, since min never exceeds max in a rectangle that is not
  // empty.
  if (p.x < xmin) {
    xmin = p.x;
  } else if (p.x > xmax) {
    xmax = p.x;
  }
  if (p.y < ymin) {
    ymin = p.y;
  } else if (p.y > ymax) {
    ymax = p.y;
  }
}

bool Rect::containsPoint(Point p) const {
  return !isEmpty() && xmin <= p.x && p.x <= xmax && ymin <= p.y && p.y <= ymax;
}

std::int32_t Rect::diagonalLength() const { return vectorLength({wrapSub(xmax, xmin), wrapSub(ymax, ymin)}); }

Rect Rect::unite(const Rect& r, const Rect& s) {
  if (r.isEmpty()) return s;
  if (s.isEmpty()) return r;
  return {std::min(r.xmin, s.xmin), std::max(r.xmax, s.xmax), std::min(r.ymin, s.ymin), std::max(r.ymax, s.ymax)};
}

Rect Rect::intersect(const Rect& r, const Rect& s) {
  Rect out;
  if (r.isEmpty() || s.isEmpty()) return out;
  // Rectangles that merely touch, 0..5 and 5..9, meet in the strip 5..5, in line with overlaps;
  // 0..5 and 7..9 give crossed sides and become empty.
  out = {std::max(r.xmin, s.xmin), std::min(r.xmax, s.xmax), std::max(r.ymin, s.ymin), std::min(r.ymax, s.ymax)};
  out.normalizeEmpty();
  return out;
}

bool Rect::overlaps(const Rect& r, const Rect& s) {
  if (r.isEmpty() || s.isEmpty()) return false;
  return r.xmin <= s.xmax && s.xmin <= r.xmax && r.ymin <= s.ymax && s.ymin <= r.ymax;
}

bool Rect::nearlyEquals(const Rect& r, const Rect& s, std::int32_t tolerance) {
  if (r.isEmpty() || s.isEmpty()) return r.isEmpty() && s.isEmpty();
  return withinTolerance(r.xmin, s.xmin, tolerance) && withinTolerance(r.xmax, s.xmax, tolerance) &&
         withinTolerance(r.ymin, s.ymin, tolerance) && withinTolerance(r.ymax, s.ymax, tolerance);
}

std::int32_t Rect::gapDistance(const Rect& r, const Rect& s) {
  // Axes on which the two overlap contribute 0, so rectangles side by side are measured straight
  // across and diagonal ones from corner to corner.
  auto axisGap = [](std::int32_t rMin, std::int32_t rMax, std::int32_t sMin, std::int32_t sMax) {
    if (rMax < sMin) return wrapSub(sMin, rMax);
    if (sMax < rMin) return wrapSub(rMin, sMax);
    return 0;
  };
  return vectorLength({axisGap(r.xmin, r.xmax, s.xmin, s.xmax), axisGap(r.ymin, r.ymax, s.ymin, s.ymax)});
}

// ---- Matrix ----

void Matrix::setIdentity() { *this = Matrix{}; }

void Matrix::setScale(Fixed sx, Fixed sy) { *this = {sx, 0, 0, sy, 0, 0}; }

void Matrix::setRotation(FixedAngle angle) {
  const Fixed cosine = fixedCos(angle, 16, 16);
  const Fixed sine = fixedSin(angle, 16, 16);
  *this = {cosine, sine, wrapNeg(sine), cosine, 0, 0};
}

void Matrix::setRectMapping(const Rect& from, const Rect& to) {
  // The divisor is kept at 1 or more, so a source without width does not divide by zero.
  a = fixedDivide(wrapSub(to.xmax, to.xmin), std::max(wrapSub(from.xmax, from.xmin), 1));
  d = fixedDivide(wrapSub(to.ymax, to.ymin), std::max(wrapSub(from.ymax, from.ymin), 1));
  b = c = 0;
  // The offset uses the same rounded product as transformPoint, so from.xmin lands exactly on
  // to.xmin, and from.ymax on to.ymax below. The opposite sides can be off by rounding.
  tx = wrapSub(to.xmin, fixedMultiply(from.xmin, a));
  ty = wrapSub(to.ymax, fixedMultiply(from.ymax, d));
}

Point Matrix::transformVector(Point v) const {
  Point out{fixedMultiply(a, v.x), fixedMultiply(d, v.y)};
  // The zero tests only save work, since the skipped product would be 0.
  if (c != 0) out.x = wrapAdd(out.x, fixedMultiply(c, v.y));
  if (b != 0) out.y = wrapAdd(out.y, fixedMultiply(b, v.x));
  return out;
}

Point Matrix::transformPoint(Point p) const { return transformVector(p) + Point{tx, ty}; }

Rect Matrix::transformRect(const Rect& r) const {
  Rect out;
  if (r.isEmpty()) return out;
  // All four corners are needed: under rotation any of them can become an extreme, so the result
  // is the upright box around the turned rectangle.
  out.setFromPoint(transformPoint(r.anchorPoint(RectAnchor::MinXMaxY)));
  out.includePoint(transformPoint(r.anchorPoint(RectAnchor::MaxXMaxY)));
  out.includePoint(transformPoint(r.anchorPoint(RectAnchor::MaxXMinY)));
  out.includePoint(transformPoint(r.anchorPoint(RectAnchor::MinXMinY)));
  return out;
}

std::int32_t Matrix::transformLength(std::int32_t n) const {
  // The diagonal (n, n) samples both axes at once and is sqrt 2 too long, which the factor 46341 /
  // 65536 takes out. With a scale of 2.0, n = 100 gives about 200.
  const std::int32_t length = fixedMultiply(vectorLength(transformVector({n, n})), 46341);  // 1 / sqrt 2
  // A positive length never vanishes by rounding, so a thin line keeps at least one unit.
  return (n > 0 && length <= 0) ? 1 : length;
}

// Up to 16 / 65536 of skew is tolerated as rounding noise; mirrored matrices do not qualify.
bool Matrix::isUprightScale() const { return absWide(b) <= 16 && absWide(c) <= 16 && a > 0 && d > 0; }

Matrix Matrix::concat(const Matrix& first, const Matrix& second) {
  const Matrix& m = first;
  const Matrix& n = second;
  Matrix out;
  // Without skew the cross products are all 0, so this short form gives the same numbers as the
  // full one below.
  if (m.b == 0 && m.c == 0 && n.b == 0 && n.c == 0) {
    out.a = fixedMultiply(m.a, n.a);
    out.b = 0;
    out.c = 0;
    out.d = fixedMultiply(m.d, n.d);
    out.tx = wrapAdd(fixedMultiply(m.tx, n.a), n.tx);
    out.ty = wrapAdd(fixedMultiply(m.ty, n.d), n.ty);
    return out;
  }
  out.a = wrapAdd(fixedMultiply(m.a, n.a), fixedMultiply(m.b, n.c));
  out.b = wrapAdd(fixedMultiply(m.a, n.b), fixedMultiply(m.b, n.d));
  out.c = wrapAdd(fixedMultiply(m.c, n.a), fixedMultiply(m.d, n.c));
  out.d = wrapAdd(fixedMultiply(m.c, n.b), fixedMultiply(m.d, n.d));
  // The offset of first passes through second: a move by 10 followed by a scale of 2.0 gives 20,
  // while the opposite order would give 10.
  out.tx = wrapAdd(wrapAdd(fixedMultiply(m.tx, n.a), fixedMultiply(m.ty, n.c)), n.tx);
  out.ty = wrapAdd(wrapAdd(fixedMultiply(m.tx, n.b), fixedMultiply(m.ty, n.d)), n.ty);
  return out;
}

Matrix Matrix::invert(const Matrix& m) {
  Matrix out;
  if (m.b == 0 && m.c == 0) {
    // A zero scale saturates to 0x7FFFFFFF here instead of stopping the program.
    out.a = fixedDivide(kFixedOne, m.a);
    out.d = fixedDivide(kFixedOne, m.d);
    out.tx = wrapNeg(fixedMultiply(out.a, m.tx));
    out.ty = wrapNeg(fixedMultiply(out.d, m.ty));
    return out;
  }
  // Negating as unsigned gives INT32_MIN its true magnitude 0x80000000 without overflow.
  auto magnitude = [](std::int32_t v) { return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v); };
  // The combined bits have the same top bit as the largest term, which is all the scaling needs.
  std::uint32_t o = magnitude(m.a) | magnitude(m.b) | magnitude(m.c) | magnitude(m.d);
  if (o == 0) return out;

  // Scale the determinant so that it keeps its precision whatever the size of the terms.
  int f = 0;
  // f counts the shifts that bring the top bit up to bit 29. Steps of 6 are taken only below bit
  // 24, so they cannot overshoot; single steps finish. For a largest term of 1.0 (0x10000), f ends
  // at 13.
  while (o < 0x1000000) {
    o <<= 6;
    f += 6;
  }
  while (o < 0x20000000) {
    o <<= 1;
    f += 1;
  }
  // Each product is then shifted right by g. With f = 13, g is 6 and a determinant of 1.0 is held
  // as 0x4000000.
  int g = 2 * (16 - f);
  std::int32_t det;
  if (g > 0) {
    det = wrapInt32(productShifted(m.a, m.d, g) - productShifted(m.b, m.c, g));
  } else {
    // Here f is at least 16, so the terms are below 0x4000 and their products fit 32 bits without
    // any shift.
    det = wrapSub(wrapInt32(std::int64_t(m.a) * m.d), wrapInt32(std::int64_t(m.b) * m.c));
    g = 0;
  }
  if (det == 0) return out;

  // The determinant carries 32 - g fraction bits, so the terms are moved from 16 to the same count
  // before dividing. With g = 6 that is a shift by 10, and 1.0 over 1.0 comes back as 0x10000.
  const int shift = 16 - g;
  out.a = fixedDivide(shiftSigned(m.d, shift), det);
  out.b = wrapNeg(fixedDivide(shiftSigned(m.b, shift), det));
  out.c = wrapNeg(fixedDivide(shiftSigned(m.c, shift), det));
  out.d = fixedDivide(shiftSigned(m.a, shift), det);
  // The four factors must be set first, because the inverse offset is the old one sent through
  // them and negated.
  const Point t = out.transformVector({m.tx, m.ty});
  out.tx = wrapNeg(t.x);
  out.ty = wrapNeg(t.y);
  return out;
}

bool Matrix::nearlyEquals(const Matrix& m, const Matrix& n, std::int32_t tolerance) {
  return withinTolerance(m.a, n.a, tolerance) && withinTolerance(m.b, n.b, tolerance) &&
         withinTolerance(m.c, n.c, tolerance) && withinTolerance(m.d, n.d, tolerance) &&
         withinTolerance(m.tx, n.tx, tolerance) && withinTolerance(m.ty, n.ty, tolerance);
}
