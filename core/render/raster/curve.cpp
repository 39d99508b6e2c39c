/*
 * Builds, measures, splits and moves quadratic segments in integer and 16.16 arithmetic. Splitting
 * and reversing read the points before writing, so a result may overwrite its source. A straight
 * segment keeps its control at the chord midpoint, so measuring can skip it and halving yields two
 * straight segments.
 */
#include "core/render/raster/curve.h"

#include <algorithm>
#include <cstdlib>

#include "core/render/raster/raster_edge.h"

namespace {

// (a + b) >> 1 without the 32-bit sum overflowing; the result always fits.
std::int32_t halfSum(std::int32_t a, std::int32_t b) {
  // The shift rounds down, not towards zero: -3 and 0 give -2.
  return static_cast<std::int32_t>((std::int64_t(a) + b) >> 1);
}

Point midpoint(Point p, Point q) { return {halfSum(p.x, q.x), halfSum(p.y, q.y)}; }

std::int32_t absDiff(std::int32_t a, std::int32_t b) {
  const std::int64_t d = std::int64_t(a) - b;
  return wrapInt32(d < 0 ? -d : d);
}

}  // namespace

void QuadCurve::makeCurve(Point anchor0, Point control, Point anchor1, QuadCurve* out) {
  out->anchor0 = anchor0;
  out->control = control;
  out->anchor1 = anchor1;
  out->isLine = 0;
}

void QuadCurve::makeLine(Point anchor0, Point anchor1, QuadCurve* out) {
  out->anchor0 = anchor0;
  out->control = midpoint(anchor0, anchor1);
  out->anchor1 = anchor1;
  out->isLine = 1;
}

void QuadCurve::bounds(Rect* out) const {
  out->xmin = std::min(anchor0.x, anchor1.x);
  out->xmax = std::max(anchor0.x, anchor1.x);
  out->ymin = std::min(anchor0.y, anchor1.y);
  out->ymax = std::max(anchor0.y, anchor1.y);
  if (!isLine) {
    out->xmin = std::min(out->xmin, control.x);
    out->xmax = std::max(out->xmax, control.x);
    out->ymin = std::min(out->ymin, control.y);
    out->ymax = std::max(out->ymax, control.y);
  }
}

int QuadCurve::flatness() const {
  if (isLine) return 0;
  const std::int32_t d = absDiff(halfSum(anchor0.x, anchor1.x), control.x);
  const std::int32_t e = absDiff(halfSum(anchor0.y, anchor1.y), control.y);
  // The larger difference plus half the smaller, a length estimate without a square root: d = 3
  // and e = 4 give 7 - 1 = 6.
  return wrapSub(wrapAdd(e, d), std::min(d, e) >> 1);
}

namespace {

// The two pieces of a split at m; the points are copies, so first or second may be the curve split.
void storeHalves(QuadCurve* first, QuadCurve* second, Point a0, Point c0, Point m, Point c1, Point a1, int line) {
  first->anchor0 = a0;
  first->control = c0;
  first->anchor1 = m;
  first->isLine = line;
  second->anchor0 = m;
  second->control = c1;
  second->anchor1 = a1;
  second->isLine = line;
}

}  // namespace

void QuadCurve::splitHalf(QuadCurve* first, QuadCurve* second) const {
  const Point a0 = anchor0;
  const Point c = control;
  const Point a1 = anchor1;
  const Point left = midpoint(a0, c);
  const Point right = midpoint(c, a1);
  const Point m = midpoint(left, right);
  storeHalves(first, second, a0, left, m, right, a1, isLine);
}

void QuadCurve::splitAt(Fixed t, QuadCurve* first, QuadCurve* second) const {
  const Point a0 = anchor0;
  const Point a1 = anchor1;
  // interpolatePoint takes the point reached at t = 1 first, so q0 runs from a0 to the control and
  // q1 from the control to a1.
  const Point q0 = interpolatePoint(control, a0, t);
  const Point q1 = interpolatePoint(a1, control, t);
  const Point m = interpolatePoint(q1, q0, t);
  storeHalves(first, second, a0, q0, m, q1, a1, isLine);
}

void QuadCurve::reverse(QuadCurve* out) const {
  const Point a0 = anchor0;
  const Point a1 = anchor1;
  out->control = control;
  out->isLine = isLine;
  out->anchor0 = a1;
  out->anchor1 = a0;
}

// Halves the curve while the point lies in its box, then lets the anchors' y range decide. A piece
// that crosses the row twice and ends on the side it began counts 0 instead of 2, which keeps the
// parity.
int QuadCurve::rayCrossings(Point point, int depth) const {
  Rect b;
  bounds(&b);
  if (b.xmax < point.x || point.y < b.ymin || point.y >= b.ymax) return 0;
  if (b.containsPoint(point) && depth < 12 && b.diagonalLength() > 4) {
    QuadCurve first, second;
    splitHalf(&first, &second);
    return first.rayCrossings(point, depth + 1) + second.rayCrossings(point, depth + 1);
  }
  if (anchor0.y == anchor1.y) return 0;
  const std::int32_t low = std::min(anchor0.y, anchor1.y);
  const std::int32_t high = std::max(anchor0.y, anchor1.y);
  // The upper bound is excluded, so segments meeting at y = 10 count once for a point on that row:
  // 0 to 10 misses and 10 to 20 hits.
  return (low <= point.y && point.y < high) ? 1 : 0;
}

void QuadCurve::toCubic(Point out[4]) const {
  // Just under 2/3 in 16.16 (43690 / 65536): the cubic's controls lie that far from each anchor
  // towards the quadratic control.
  constexpr Fixed kTwoThirds = 0xaaaa;
  const Point a0 = anchor0;
  const Point c = control;
  const Point a1 = anchor1;
  out[0] = a0;
  out[1] = {wrapAdd(a0.x, fixedMultiply(wrapSub(c.x, a0.x), kTwoThirds)),
            wrapAdd(a0.y, fixedMultiply(wrapSub(c.y, a0.y), kTwoThirds))};
  out[2] = {wrapAdd(a1.x, fixedMultiply(wrapSub(c.x, a1.x), kTwoThirds)),
            wrapAdd(a1.y, fixedMultiply(wrapSub(c.y, a1.y), kTwoThirds))};
  out[3] = a1;
}

bool QuadCurve::needsSplit() const {
  if (isLine) return false;
  const std::int32_t bend = fastPointDistance(control, midpoint(anchor0, anchor1));
  // With a bend of 50, a chord of 99 asks for a split and one of 100 does not.
  return bend > 6 && std::int64_t(fastPointDistance(anchor0, anchor1)) < 2 * std::int64_t(bend);
}

void QuadCurve::offsetTo(Point newAnchor0, Point newAnchor1, QuadCurve* out) const {
  const std::int32_t oldChord = pointDistance(anchor0, anchor1);
  const Fixed ratio =
      oldChord > 0 ? fixedDivide(pointDistance(newAnchor0, newAnchor1), oldChord) : kFixedOne;
  const Point u = control - anchor0;
  const Point w = control - anchor1;
  Point newControl;
  // The longer arm, or the one from anchor1 on a tie, is scaled and carried to its new anchor:
  // ratio 1.5 turns (40, 20) into (60, 30).
  if (fastVectorLength(w) < fastVectorLength(u)) {
    newControl = newAnchor0 + scalePoint(u, ratio);
  } else {
    newControl = newAnchor1 + scalePoint(w, ratio);
  }
  out->anchor0 = newAnchor0;
  out->control = newControl;
  out->anchor1 = newAnchor1;
  out->isLine = isLine;
}

void QuadCurve::flattenToVertical(std::int32_t x) {
  anchor0.x = x;
  control.x = x;
  anchor1.x = x;
  // Each anchor is clamped at one end only, so anchor0 must be the one with the smaller y, as
  // addFillCurve arranges.
  if (anchor0.y < -kEdgeCoordinateLimit) anchor0.y = -kEdgeCoordinateLimit;
  if (anchor1.y > kEdgeCoordinateLimit) anchor1.y = kEdgeCoordinateLimit;
  control.y = static_cast<std::int32_t>((std::int64_t(anchor0.y) + anchor1.y) / 2);
  isLine = 1;
}
