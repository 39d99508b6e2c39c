/*
 * Pins down the results of the integer geometry and interpolation functions, down to rounding,
 * saturation and the treatment of empty rectangles. Exact cases compare with values worked by
 * hand; vector lengths, matrix products and inverses are also compared over seeded random input
 * with the same formula in double. Matrix terms and blend factors are fixed point with 0x10000 as
 * 1.0, while coordinates and translations are whole twips. The small helpers in the unnamed
 * namespace build rectangles and compare matrices, and the tests share no state, so they can run
 * in any order.
 */
#include "core/foundation/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "core/foundation/interpolation.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

Rect emptyRect() {
  Rect r;
  r.setEmpty();
  return r;
}

// The order is both x edges, then both y edges, unlike setFromCorners, which takes x, y, x, y.
// Swapping the two conventions still compiles.
Rect rect(std::int32_t xmin, std::int32_t xmax, std::int32_t ymin, std::int32_t ymax) {
  return {xmin, xmax, ymin, ymax};
}

// Looks at xmin and isEmpty() only, because a Rect can be empty while its other fields hold
// leftovers. A test that needs the other fields reset has to check them itself.
void expectEmpty(const Rect& r) {
  EXPECT_EQ(r.xmin, kEmptyRectCoordinate);
  EXPECT_TRUE(r.isEmpty());
}

struct DoubleMatrix {
  double a, b, c, d, tx, ty;
};

// Dividing by 65536 is exact in double for a 32-bit term, for example 0x18000 becomes 1.5, so the
// reference values start without any rounding error. Translations are already whole twips and are
// not scaled.
DoubleMatrix toDouble(const Matrix& m) {
  return {m.a / 65536.0, m.b / 65536.0, m.c / 65536.0, m.d / 65536.0, double(m.tx), double(m.ty)};
}

// Matrix terms in Fixed, translations in twips, each compared in its own units.
void expectNear(const Matrix& m, const DoubleMatrix& e, double termTolerance, double twipTolerance) {
  EXPECT_NEAR(m.a / 65536.0, e.a, termTolerance);
  EXPECT_NEAR(m.b / 65536.0, e.b, termTolerance);
  EXPECT_NEAR(m.c / 65536.0, e.c, termTolerance);
  EXPECT_NEAR(m.d / 65536.0, e.d, termTolerance);
  EXPECT_NEAR(m.tx, e.tx, twipTolerance);
  EXPECT_NEAR(m.ty, e.ty, twipTolerance);
}

}  // namespace

// ---- Points and vectors ----

TEST(VectorLength, FollowsHypotWithinTheTablePrecision) {
  EXPECT_EQ(vectorLength({0, 0}), 0);
  // A tolerance of 0 makes this an exact comparison.
  EXPECT_NEAR(vectorLength({3, 4}), 5, 0);
  EXPECT_NEAR(vectorLength({3000, -4000}), 5000, 1);
  // Vectors along an axis must come out exact, with no table error.
  EXPECT_EQ(vectorLength({-7, 0}), 7);
  EXPECT_EQ(vectorLength({0, 123456}), 123456);
  EXPECT_NEAR(vectorLength({100000, 100000}), 141421, 1);

  // The fixed seed repeats the same vectors on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::int32_t> coordinate(-1000000, 1000000);
  for (int i = 0; i < 50000; ++i) {
    // Braced initialisers are evaluated left to right, so x is drawn before y. Function arguments
    // would not guarantee that order.
    const Point v{coordinate(random), coordinate(random)};
    const double exact = std::hypot(double(v.x), double(v.y));
    // Linear interpolation between 1/64 steps: relative error below 4e-5, plus the final rounding.
    ASSERT_NEAR(vectorLength(v), exact, exact * 4e-5 + 1) << v.x << ", " << v.y;
    // Measuring from the origin must agree with vectorLength to the unit, not merely within the
    // tolerance.
    ASSERT_EQ(pointDistance(v, {0, 0}), vectorLength(v));
  }
  // The most negative coordinate counts as 0x7FFFFFFF instead of staying negative.
  EXPECT_EQ(vectorLength({INT32_MIN, 0}), 0x7FFFFFFF);
}

TEST(VectorLength, FastFormAndScaling) {
  // The fast form is the sum of both sizes less half the smaller one, with that half rounded down:
  // 3 + 4 - 1 = 6, where the true length is 5. It is an estimate and must not be swapped for
  // vectorLength where accuracy counts.
  EXPECT_EQ(fastVectorLength({3, 4}), 4 + 3 - 1);
  EXPECT_EQ(fastVectorLength({-10, 0}), 10);
  EXPECT_EQ(fastVectorLength({-10, 10}), 15);
  EXPECT_EQ(fastPointDistance({5, 5}, {2, 1}), fastVectorLength({3, 4}));

  // Length 500 stretched to 1000 doubles both coordinates, in place.
  Point v{300, 400};
  setVectorLength(v, 1000);
  EXPECT_EQ(v, (Point{600, 800}));
  // A zero vector has no direction to stretch along, so it stays zero instead of causing a
  // division by its length.
  Point zero{0, 0};
  setVectorLength(zero, 1000);
  EXPECT_EQ(zero, (Point{0, 0}));

  // 1.5 becomes 2 but -1.5 becomes -1: halves go towards positive infinity, not away from zero.
  EXPECT_EQ(scalePoint({3, -3}, 0x8000), (Point{2, -1}));  // halves round up
}

TEST(Points, AnglesAndPolarForm) {
  // The zero vector answers 90 degrees, not the 0 that std::atan2 usually gives.
  EXPECT_EQ(pointAngle({0, 0}), fixedDegrees(90));
  EXPECT_EQ(pointAngle({-20, 0}), fixedDegrees(180));
  EXPECT_NEAR(pointAngle({10, 10}, {0, 0}) / 65536.0, 45, 0.0013);
  // The angle is that of the first point as seen from the second: (110 - 120, 90 - 100) = (-10,
  // -10), which lies at -135 degrees.
  EXPECT_NEAR(pointAngle({110, 90}, {120, 100}) / 65536.0, -135, 0.0013);

  EXPECT_EQ(pointFromPolar(1000, fixedDegrees(90)), (Point{0, 1000}));
  // The optional last argument is the centre: 5 - 1000 = -995, and y stays 6.
  EXPECT_EQ(pointFromPolar(1000, fixedDegrees(180), {5, 6}), (Point{-995, 6}));
  const Point p = pointFromPolar(2000, fixedDegrees(60));
  EXPECT_EQ(p.x, 1000);
  EXPECT_NEAR(p.y, 2000 * std::sin(kPi / 3), 1);
}

TEST(Points, InterpolateFromSecondToFirst) {
  const Point p{100, -50};
  const Point q{-20, 30};
  // Factor 0 gives the second point and kFixedOne the first. interpolateRect, interpolateMatrix
  // and the colour functions run the other way, so arguments cannot be carried over unchanged.
  EXPECT_EQ(interpolatePoint(p, q, 0), q);
  EXPECT_EQ(interpolatePoint(p, q, kFixedOne), p);
  EXPECT_EQ(interpolatePoint(p, q, kFixedHalf), (Point{40, -10}));
  EXPECT_EQ(interpolatePoint({1, 0}, {0, 0}, kFixedHalf), (Point{1, 0}));  // 0.5 rounds up
}

// ---- Rect ----

TEST(Rect, SettersAndAnchors) {
  Rect r;
  expectEmpty(r);
  // The corners may come in any order; x values 50 and -10 are sorted into -10..50.
  r.setFromCorners(50, 40, -10, 80);
  EXPECT_EQ(r, rect(-10, 50, 40, 80));
  // A single point gives a rectangle of zero size, which is not the same as an empty one.
  r.setFromPoint({3, 4});
  EXPECT_EQ(r, rect(3, 3, 4, 4));
  r.setHuge();
  EXPECT_EQ(r, rect(-0x400000, 0x3FFFFF, -0x400000, 0x3FFFFF));
  r.setEmpty();
  EXPECT_EQ(r, rect(kEmptyRectCoordinate, kEmptyRectCoordinate, kEmptyRectCoordinate, kEmptyRectCoordinate));

  const Rect s = rect(-11, 20, 0, 9);
  const struct {
    RectAnchor anchor;
    Point expected;
  } anchors[] = {
      {RectAnchor::MinXMaxY, {-11, 9}}, {RectAnchor::MaxXMaxY, {20, 9}},  {RectAnchor::MaxXMinY, {20, 0}},
      {RectAnchor::MinXMinY, {-11, 0}}, {RectAnchor::MidXMaxY, {4, 9}},   {RectAnchor::MaxXMidY, {20, 4}},
      {RectAnchor::MidXMinY, {4, 0}},   {RectAnchor::MinXMidY, {-11, 4}}, {RectAnchor::Center, {4, 4}},
      {static_cast<RectAnchor>(-3), {4, 4}},
  };
  // The middle of -11..20 is 9 >> 1 = 4, and 0..9 gives 4 as well. The last entry, an anchor value
  // outside the named ones, falls back to the centre.
  for (const auto& a : anchors) {
    EXPECT_EQ(s.anchorPoint(a.anchor), a.expected) << static_cast<int>(a.anchor);
  }
  // The middle shifts arithmetically: (-11 + -2) >> 1 = -7.
  EXPECT_EQ(rect(-11, -2, 0, 0).anchorPoint(RectAnchor::Center).x, -7);
}

TEST(Rect, OffsetInsetOutsetLeaveEmptyAlone) {
  Rect r = rect(0, 10, 0, 20);
  r.offset(5, -5);
  EXPECT_EQ(r, rect(5, 15, -5, 15));
  r.outset(2);
  EXPECT_EQ(r, rect(3, 17, -7, 17));
  r.inset(2);
  EXPECT_EQ(r, rect(5, 15, -5, 15));
  r.inset(5);  // exactly zero wide stays a line
  EXPECT_EQ(r, rect(10, 10, 0, 10));

  Rect narrow = rect(0, 10, 0, 100);
  // The edges would cross, 6 against 4, so the result becomes empty instead of an inverted
  // rectangle.
  narrow.inset(6);  // 10 wide inset by 6 on each side
  expectEmpty(narrow);
  EXPECT_EQ(narrow.ymax, kEmptyRectCoordinate);

  Rect flat = rect(0, 100, 0, 1);
  // One crossed axis is enough: x would still be 1..99, but y would run from 1 to 0.
  flat.outset(-1);  // a negative outset is an inset
  expectEmpty(flat);

  // Each operation must leave an empty Rect untouched. Moving xmin by even one unit would turn it
  // into a rectangle that no longer counts as empty. The odd ymin shows that no field is
  // rewritten.
  for (int op = 0; op < 3; ++op) {
    Rect e = emptyRect();
    e.ymin = 5;  // emptiness is decided by xmin alone; the other fields are left as they are
    if (op == 0) e.offset(10, 10);
    if (op == 1) e.inset(3);
    if (op == 2) e.outset(3);
    EXPECT_EQ(e.xmin, kEmptyRectCoordinate) << op;
    EXPECT_EQ(e.xmax, kEmptyRectCoordinate) << op;
    EXPECT_EQ(e.ymin, 5) << op;
  }

  // Only edges that have crossed make a Rect empty; equal edges, as in the point below, are kept.
  Rect inverted = rect(5, 4, 0, 10);
  inverted.normalizeEmpty();
  expectEmpty(inverted);
  Rect point = rect(5, 5, 7, 7);
  point.normalizeEmpty();
  EXPECT_EQ(point, rect(5, 5, 7, 7));
}

TEST(Rect, UnionIntersectionOverlap) {
  const Rect e = emptyRect();
  const struct {
    Rect r, s, unite, intersect;
    bool overlaps;
  } cases[] = {
      {rect(0, 10, 0, 10), rect(5, 20, -5, 5), rect(0, 20, -5, 10), rect(5, 10, 0, 5), true},
      {rect(0, 10, 0, 10), rect(20, 30, 20, 30), rect(0, 30, 0, 30), e, false},   // disjoint
      {rect(0, 10, 0, 10), rect(10, 20, 10, 20), rect(0, 20, 0, 20), rect(10, 10, 10, 10), true},  // a corner
      {rect(0, 10, 0, 10), rect(11, 20, 0, 10), rect(0, 20, 0, 10), e, false},
      {rect(0, 10, 0, 10), rect(2, 3, 4, 5), rect(0, 10, 0, 10), rect(2, 3, 4, 5), true},  // nested
      {e, rect(1, 2, 3, 4), rect(1, 2, 3, 4), e, false},
      {rect(1, 2, 3, 4), e, rect(1, 2, 3, 4), e, false},
      {e, e, e, e, false},
  };
  // Both argument orders are tried, since all three operations must be symmetric. Edges are
  // inclusive: sharing only coordinate 10 is an overlap, while 10 against 11 is not.
  for (const auto& c : cases) {
    EXPECT_EQ(Rect::unite(c.r, c.s), c.unite);
    EXPECT_EQ(Rect::unite(c.s, c.r), c.unite);
    EXPECT_EQ(Rect::intersect(c.r, c.s), c.intersect);
    EXPECT_EQ(Rect::intersect(c.s, c.r), c.intersect);
    EXPECT_EQ(Rect::overlaps(c.r, c.s), c.overlaps);
    EXPECT_EQ(Rect::overlaps(c.s, c.r), c.overlaps);
  }
  // An empty operand never overlaps, even a Rect that reaches the empty coordinate.
  EXPECT_FALSE(Rect::overlaps(rect(0, 0x7FFFFFFF, 0, 0x7FFFFFFF), e));
}

TEST(Rect, PointsToleranceAndDistances) {
  Rect r;
  // The first point replaces the empty state; a plain minimum and maximum would mix the empty
  // coordinate into the bounds.
  r.includePoint({5, 6});
  EXPECT_EQ(r, rect(5, 5, 6, 6));
  r.includePoint({-1, 10});
  r.includePoint({8, 0});
  EXPECT_EQ(r, rect(-1, 8, 0, 10));
  r.includePoint({3, 3});
  EXPECT_EQ(r, rect(-1, 8, 0, 10));

  EXPECT_TRUE(r.containsPoint({-1, 0}));
  EXPECT_TRUE(r.containsPoint({8, 10}));
  EXPECT_FALSE(r.containsPoint({9, 10}));
  EXPECT_FALSE(r.containsPoint({0, -1}));
  // Comparing edges alone would accept this point, because it equals all four of them, so
  // emptiness has to be tested separately.
  EXPECT_FALSE(emptyRect().containsPoint({kEmptyRectCoordinate, kEmptyRectCoordinate}));

  // Each edge is off by exactly 2, so the tolerance is inclusive.
  EXPECT_TRUE(Rect::nearlyEquals(rect(0, 10, 0, 10), rect(2, 8, -2, 12), 2));
  EXPECT_FALSE(Rect::nearlyEquals(rect(0, 10, 0, 10), rect(3, 10, 0, 10), 2));
  EXPECT_TRUE(Rect::nearlyEquals(emptyRect(), emptyRect(), 0));
  EXPECT_FALSE(Rect::nearlyEquals(emptyRect(), rect(0, 10, 0, 10), 0x7FFFFFFF));
  // The edges differ by 2^32 - 1, which wraps to -1 in 32 bits and would then look close. The
  // difference needs a wider type.
  EXPECT_FALSE(Rect::nearlyEquals(rect(INT32_MIN, 0, 0, 0), rect(INT32_MAX, 0, 0, 0), 0x7FFFFFFF));

  EXPECT_EQ(rect(0, 300, 0, 400).diagonalLength(), 500);
  // Gaps are measured per axis, 40 - 10 and 50 - 10, and combined as a vector length. An axis on
  // which the two overlap adds 0.
  EXPECT_EQ(Rect::gapDistance(rect(0, 10, 0, 10), rect(40, 50, 50, 60)), 50);  // gaps 30 and 40
  EXPECT_EQ(Rect::gapDistance(rect(40, 50, 50, 60), rect(0, 10, 0, 10)), 50);
  EXPECT_EQ(Rect::gapDistance(rect(0, 10, 0, 10), rect(5, 50, 30, 60)), 20);   // x overlaps
  EXPECT_EQ(Rect::gapDistance(rect(0, 10, 0, 10), rect(5, 50, 5, 60)), 0);
}

// ---- Matrix ----

TEST(Matrix, SettersAndTransforms) {
  Matrix m;
  EXPECT_EQ(m, (Matrix{0x10000, 0, 0, 0x10000, 0, 0}));
  m.setScale(0x20000, -0x8000);
  EXPECT_EQ(m, (Matrix{0x20000, 0, 0, -0x8000, 0, 0}));
  m.setRotation(fixedDegrees(90));
  EXPECT_EQ(m, (Matrix{0, 0x10000, -0x10000, 0, 0, 0}));
  m.setRotation(fixedDegrees(30));
  EXPECT_EQ(m.b, 0x8000);
  EXPECT_EQ(m.c, -0x8000);
  EXPECT_EQ(m.a, m.d);
  m.setIdentity();
  EXPECT_EQ(m, Matrix::identity());

  // Fixes the layout: x' = a*x + c*y + tx and y' = b*x + d*y + ty. transformVector leaves the
  // translation out.
  const Matrix t{0x20000, 0x10000, 0x8000, 0x30000, 100, -200};
  EXPECT_EQ(t.transformPoint({10, 20}), (Point{2 * 10 + 10 + 100, 10 + 60 - 200}));
  EXPECT_EQ(t.transformVector({10, 20}), (Point{30, 70}));
  EXPECT_EQ(t.transformPoint({1, 0}), (Point{102, -199}));

  // The bounding box of the four transformed corners; empty stays empty.
  Matrix rotation;
  rotation.setRotation(fixedDegrees(45));
  const Rect box = rotation.transformRect(rect(-100, 100, -100, 100));
  EXPECT_NEAR(box.xmax, 141, 1);
  EXPECT_EQ(box.xmin, -box.xmax);
  EXPECT_EQ(box.ymin, -box.ymax);
  expectEmpty(rotation.transformRect(emptyRect()));
  // The negative scale maps 0..10 to 5..-5, so the edges have to be sorted again; otherwise the
  // result would be inverted.
  EXPECT_EQ((Matrix{-0x10000, 0, 0, 0x10000, 5, 0}.transformRect(rect(0, 10, 0, 10))), rect(-5, 5, 0, 10));

  Matrix mapping;
  // Source first, then target. The scales are 1000 / 200 = 5 and 200 / 100 = 2, and the
  // translation brings the source corner to the target corner: 0 - 5 * 100 = -500 and 0 - 2 * 50 =
  // -100.
  mapping.setRectMapping(rect(100, 300, 50, 150), rect(0, 1000, 0, 200));
  EXPECT_EQ(mapping, (Matrix{0x50000, 0, 0, 0x20000, -500, -100}));
  EXPECT_EQ(mapping.transformPoint({100, 150}), (Point{0, 200}));
  EXPECT_EQ(mapping.transformPoint({300, 50}), (Point{1000, 0}));
  mapping.setRectMapping(rect(7, 7, 7, 7), rect(0, 20, 0, 40));  // zero size counts as one
  EXPECT_EQ(mapping.a, 20 * 0x10000);
  EXPECT_EQ(mapping.d, 40 * 0x10000);
}

TEST(Matrix, TransformLengthAndPredicates) {
  Matrix scale;
  scale.setScale(0x20000, 0x20000);
  EXPECT_NEAR(scale.transformLength(100), 200, 1);
  Matrix rotation;
  rotation.setRotation(fixedDegrees(33));
  EXPECT_NEAR(rotation.transformLength(1000), 1000, 1);
  Matrix tiny;
  tiny.setScale(1, 1);
  EXPECT_EQ(tiny.transformLength(20), 1);  // a positive width never vanishes
  EXPECT_EQ(tiny.transformLength(0), 0);

  // Skew of up to 16 units of 1/65536 is ignored, and both scales must be positive.
  EXPECT_TRUE((Matrix{0x10000, 16, -16, 0x10000, 0, 0}).isUprightScale());
  EXPECT_FALSE((Matrix{0x10000, 17, 0, 0x10000, 0, 0}).isUprightScale());
  EXPECT_FALSE((Matrix{0x10000, 0, 0, -0x10000, 0, 0}).isUprightScale());
  EXPECT_FALSE((Matrix{0, 0, 0, 0x10000, 0, 0}).isUprightScale());
  // The size of INT32_MIN does not fit in 32 bits. A plain negation that stayed negative would
  // pass the limit of 16.
  EXPECT_FALSE((Matrix{0x10000, INT32_MIN, 0, 0x10000, 0, 0}).isUprightScale());

  const Matrix m{100, 200, 300, 400, 500, 600};
  EXPECT_TRUE(Matrix::nearlyEquals(m, {103, 197, 300, 400, 503, 600}, 3));
  EXPECT_FALSE(Matrix::nearlyEquals(m, {100, 200, 300, 400, 500, 604}, 3));
  EXPECT_FALSE(Matrix::nearlyEquals({INT32_MIN, 0, 0, 0, 0, 0}, {INT32_MAX, 0, 0, 0, 0, 0}, 0x7FFFFFFF));
}

TEST(Matrix, ConcatenationMatchesDoublePrecision) {
  // Order: first applies first.
  Matrix scale;
  scale.setScale(0x20000, 0x20000);
  const Matrix translate{0x10000, 0, 0, 0x10000, 10, 20};
  // Scaling first gives 2 + 10 = 12 for x; translating first gives (1 + 10) * 2 = 22.
  EXPECT_EQ(Matrix::concat(scale, translate).transformPoint({1, 1}), (Point{12, 22}));
  EXPECT_EQ(Matrix::concat(translate, scale).transformPoint({1, 1}), (Point{22, 42}));

  std::mt19937 random(3);
  // Terms span -4.0 to 4.0.
  std::uniform_int_distribution<std::int32_t> term(-0x40000, 0x40000);
  std::uniform_int_distribution<std::int32_t> offset(-100000, 100000);
  for (int i = 0; i < 5000; ++i) {
    const Matrix m1{term(random), term(random), term(random), term(random), offset(random), offset(random)};
    const Matrix m2{term(random), term(random), term(random), term(random), offset(random), offset(random)};
    const DoubleMatrix p = toDouble(m1);
    const DoubleMatrix q = toDouble(m2);
    const DoubleMatrix expected{p.a * q.a + p.b * q.c,          p.a * q.b + p.b * q.d,
                                p.c * q.a + p.d * q.c,          p.c * q.b + p.d * q.d,
                                p.tx * q.a + p.ty * q.c + q.tx, p.tx * q.b + p.ty * q.d + q.ty};
    // Two products each rounded to 1/65536 (terms) or to a twip (translations).
    expectNear(Matrix::concat(m1, m2), expected, 1.01 / 65536, 1.01);
    // The EXPECT checks in the helper do not end the test, so this stops a broken concat from
    // reporting thousands of failures.
    if (HasFailure()) break;
  }
}

TEST(Matrix, InversionMatchesDoublePrecision) {
  std::mt19937 random(5);
  std::uniform_int_distribution<std::int32_t> term(-0x40000, 0x40000);
  std::uniform_int_distribution<std::int32_t> offset(-100000, 100000);
  // Counts accepted matrices, not attempts, so rejected ones do not thin out the test.
  int checked = 0;
  while (checked < 5000) {
    const Matrix m{term(random), term(random), term(random), term(random), offset(random), offset(random)};
    const DoubleMatrix p = toDouble(m);
    const double det = p.a * p.d - p.b * p.c;
    // Well-conditioned matrices only: the fixed-point inverse has no more than 16 fraction bits.
    const double norm = std::max({std::fabs(p.a), std::fabs(p.b), std::fabs(p.c), std::fabs(p.d)});
    // The limit grows with the square of the largest term: with a term of 4.0 the determinant must
    // reach 4. Near-singular matrices would magnify rounding beyond any useful tolerance.
    if (std::fabs(det) < 0.25 * norm * norm || std::fabs(det) < 0.05) continue;
    ++checked;
    const DoubleMatrix e{p.d / det, -p.b / det, -p.c / det, p.a / det, 0, 0};
    // The inverse translation is the original one, negated and sent through the inverted terms.
    const DoubleMatrix expected{e.a, e.b, e.c, e.d, -(e.a * p.tx + e.c * p.ty), -(e.b * p.tx + e.d * p.ty)};
    const Matrix inverse = Matrix::invert(m);
    const double termTolerance = 4.0 / 65536 + 1e-4 * std::max({std::fabs(e.a), std::fabs(e.b), std::fabs(e.c), std::fabs(e.d)});
    // An error in a term is multiplied by a translation of up to 100000 on each of two axes, hence
    // the factor 2e5.
    expectNear(inverse, expected, termTolerance, 2 + termTolerance * 2e5);
    // Round trip through the inverse returns the point closely.
    const Point p0{12345, -6789};
    const Point back = inverse.transformPoint(m.transformPoint(p0));
    EXPECT_NEAR(back.x, p0.x, 1 + termTolerance * 3e5);
    EXPECT_NEAR(back.y, p0.y, 1 + termTolerance * 3e5);
    if (HasFailure()) break;
  }
}

TEST(Matrix, InversionSpecialCases) {
  // Without skew: reciprocal scales.
  const Matrix scale{0x20000, 0, 0, 0x8000, 100, -100};
  // The translation goes through the reciprocal scales: -100 * 0.5 = -50 and 100 * 2 = 200.
  EXPECT_EQ(Matrix::invert(scale), (Matrix{0x8000, 0, 0, 0x20000, -50, 200}));
  // A zero scale without skew saturates.
  const Matrix flat = Matrix::invert({0, 0, 0, 0x10000, 0, 0});
  EXPECT_EQ(flat.a, 0x7FFFFFFF);
  EXPECT_EQ(Matrix::invert({-0, 0, 0, -0, 0, 0}).d, 0x7FFFFFFF);
  // Singular with skew: the identity.
  EXPECT_EQ(Matrix::invert({0x10000, 0x20000, 0x10000, 0x20000, 50, 60}), Matrix::identity());
  // A 90-degree rotation inverts exactly.
  Matrix rotation;
  rotation.setRotation(fixedDegrees(90));
  rotation.tx = 1000;
  const Matrix inverse = Matrix::invert(rotation);
  EXPECT_EQ(inverse, (Matrix{0, -0x10000, 0x10000, 0, 0, 1000}));
  // (7, 9) goes to (991, 7) and back without loss.
  EXPECT_EQ(inverse.transformPoint(rotation.transformPoint({7, 9})), (Point{7, 9}));
  // Tiny terms (well below 1.0) keep their precision by the normalising shift.
  const Matrix small{0x100, 0x40, -0x40, 0x100, 0, 0};
  // The determinant is about 1.06 / 65536. Held with 16 fraction bits it would round to one unit
  // and give a = 256 instead of about 240.9.
  const Matrix smallInverse = Matrix::invert(small);
  const double det = (0x100 * 0x100 + 0x40 * 0x40) / 65536.0 / 65536.0;
  EXPECT_NEAR(smallInverse.a / 65536.0, (0x100 / 65536.0) / det, 0.01);
  EXPECT_NEAR(smallInverse.b / 65536.0, -(0x40 / 65536.0) / det, 0.01);
  // Huge terms do not overflow the determinant.
  const Matrix huge{0x40000000, 0x10000000, -0x10000000, 0x40000000, 0, 0};
  // The inverse terms are only about 3.8 and 0.9 units of 1/65536, so a tolerance of one unit is
  // as tight as the format sensibly allows.
  const Matrix hugeInverse = Matrix::invert(huge);
  const double hugeDet = 16384.0 * 16384.0 + 4096.0 * 4096.0;
  EXPECT_NEAR(hugeInverse.a / 65536.0, 16384.0 / hugeDet, 1.0 / 65536);
  EXPECT_NEAR(hugeInverse.c / 65536.0, -(-4096.0) / hugeDet, 1.0 / 65536);
  // Both products are 2^62 and cancel, so this counts as singular with skew and gives the
  // identity.
  EXPECT_EQ(Matrix::invert({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, 0}), Matrix::identity());
}

// ---- Interpolation ----

TEST(Interpolation, RectsAndMatricesAtZeroHalfAndOne) {
  const Rect r = rect(0, 100, -40, 40);
  const Rect s = rect(20, 301, -40, 0);
  EXPECT_EQ(interpolateRect(r, s, 0), r);
  EXPECT_EQ(interpolateRect(r, s, kFixedOne), s);
  EXPECT_EQ(interpolateRect(r, s, kFixedHalf), rect(10, 201, -40, 20));  // 100.5 rounds up

  const Matrix m{0x10000, 0, 0, 0x10000, 0, 0};
  const Matrix n{0x30000, -0x10000, 0x10001, -0x10000, 1000, -999};
  EXPECT_EQ(interpolateMatrix(m, n, 0), m);
  EXPECT_EQ(interpolateMatrix(m, n, kFixedOne), n);
  // Halves round up here too: 0x10001 / 2 gives 0x8001, and -499.5 gives -499.
  EXPECT_EQ(interpolateMatrix(m, n, kFixedHalf), (Matrix{0x20000, -0x8000, 0x8001, 0, 500, -499}));
}

TEST(Interpolation, ColorsAtZeroHalfAndOne) {
  const ColorChannels16 c1{0, 255, 100, 10};
  const ColorChannels16 c2{255, 0, 100, 255};
  EXPECT_EQ(interpolateColor16(c1, c2, 0), c1);
  EXPECT_EQ(interpolateColor16(c1, c2, kFixedOne), c2);
  // The step is rounded, then added to the start: 10 + 122.5 becomes 10 + 123 = 133.
  EXPECT_EQ(interpolateColor16(c1, c2, kFixedHalf), (ColorChannels16{128, 128, 100, 133}));  // 127.5 -> 128, -127.5 -> -127

  const std::uint32_t a = 0xFF00FF10;
  const std::uint32_t b = 0x00FF0180;
  EXPECT_EQ(interpolateColor32(a, b, 0), a);
  // Factors below 0 or above kFixedOne are clamped to the end colours.
  EXPECT_EQ(interpolateColor32(a, b, -1), a);
  EXPECT_EQ(interpolateColor32(a, b, kFixedOne), b);
  EXPECT_EQ(interpolateColor32(a, b, 0x7FFFFFFF), b);
  // Per byte: 0x10 -> 0x80 gives 0x48; 0xFF -> 0x01 gives 0x80; 0x00 -> 0xFF gives 0x80; 0xFF -> 0x00 gives 0x80.
  EXPECT_EQ(interpolateColor32(a, b, kFixedHalf), 0x80808048u);
  // Channels never bleed into their neighbours.
  EXPECT_EQ(interpolateColor32(0x000000FF, 0x0000FF00, 0x100), 0x000001FEu);
  // Just below one, 255 * 0xFFFF / 0x10000 is about 254.996 and must round to 255 in each byte,
  // not truncate to 254.
  EXPECT_EQ(interpolateColor32(0x00000000, 0xFFFFFFFF, 0xFFFF), 0xFFFFFFFFu);
}
