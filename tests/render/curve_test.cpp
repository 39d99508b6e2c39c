#include "core/render/raster/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct DPoint {
  double x, y;
};

// The exact curve at t, in double.
DPoint evaluate(const QuadCurve& c, double t) {
  const double u = 1 - t;
  return {u * u * c.anchor0.x + 2 * t * u * c.control.x + t * t * c.anchor1.x,
          u * u * c.anchor0.y + 2 * t * u * c.control.y + t * t * c.anchor1.y};
}

double distance(DPoint p, Point q) { return std::hypot(p.x - q.x, p.y - q.y); }

QuadCurve curve(Point a0, Point c, Point a1) {
  QuadCurve q;
  QuadCurve::makeCurve(a0, c, a1, &q);
  return q;
}

TEST(QuadCurveTest, MakeLineHalvesWithArithmeticShift) {
  QuadCurve line;
  QuadCurve::makeLine({-3, -7}, {0, 0}, &line);
  EXPECT_EQ(line.isLine, 1);
  // -3 >> 1 is -2 and -7 >> 1 is -4 (rounded down, not toward zero).
  EXPECT_EQ(line.control, (Point{-2, -4}));

  // Sums beyond 32 bits still give the true midpoint.
  QuadCurve::makeLine({INT32_MAX, INT32_MIN}, {INT32_MAX - 2, INT32_MIN + 2}, &line);
  EXPECT_EQ(line.control, (Point{INT32_MAX - 1, INT32_MIN + 1}));

  QuadCurve c = curve({1, 2}, {3, 4}, {5, 6});
  EXPECT_EQ(c.isLine, 0);
  EXPECT_EQ(c.control, (Point{3, 4}));
}

TEST(QuadCurveTest, BoundsIncludeControlOnlyForCurves) {
  Rect b;
  curve({0, 0}, {50, -20}, {10, 10}).bounds(&b);
  EXPECT_EQ(b.xmin, 0);
  EXPECT_EQ(b.xmax, 50);
  EXPECT_EQ(b.ymin, -20);
  EXPECT_EQ(b.ymax, 10);

  QuadCurve line{{0, 0}, {50, -20}, {10, 10}, 1};
  line.bounds(&b);
  EXPECT_EQ(b.xmin, 0);
  EXPECT_EQ(b.xmax, 10);
  EXPECT_EQ(b.ymin, 0);
  EXPECT_EQ(b.ymax, 10);
}

TEST(QuadCurveTest, Flatness) {
  struct Case {
    Point a0, c, a1;
    int expected;
  } cases[] = {
      {{0, 0}, {10, 0}, {0, 20}, 15},     // d = 10, e = 10: 20 - 5
      {{0, 0}, {5, 5}, {10, 10}, 0},      // control on the chord midpoint
      {{0, 0}, {0, 9}, {10, 0}, 9 + 5 - 2},  // d = 5, e = 9
      {{-3, -3}, {0, 0}, {0, 0}, 2 + 2 - 1},  // (-3 + 0) >> 1 = -2
  };
  for (const Case& k : cases) {
    EXPECT_EQ(curve(k.a0, k.c, k.a1).flatness(), k.expected)
        << k.a0.x << "," << k.a0.y << " " << k.c.x << "," << k.c.y;
  }
  QuadCurve line;
  QuadCurve::makeLine({0, 0}, {100, 7}, &line);
  line.control = {50, 90};  // ignored for lines
  EXPECT_EQ(line.flatness(), 0);
}

TEST(QuadCurveTest, SplitHalfUsesArithmeticHalving) {
  QuadCurve first, second;
  curve({-5, 3}, {0, 0}, {5, -1}).splitHalf(&first, &second);
  // (-5 + 0) >> 1 = -3, (0 + 5) >> 1 = 2, (-3 + 2) >> 1 = -1.
  EXPECT_EQ(first.anchor0, (Point{-5, 3}));
  EXPECT_EQ(first.control, (Point{-3, 1}));
  EXPECT_EQ(first.anchor1, (Point{-1, 0}));
  EXPECT_EQ(second.anchor0, (Point{-1, 0}));
  EXPECT_EQ(second.control, (Point{2, -1}));
  EXPECT_EQ(second.anchor1, (Point{5, -1}));

  QuadCurve line;
  QuadCurve::makeLine({0, 0}, {8, 8}, &line);
  line.splitHalf(&first, &second);
  EXPECT_EQ(first.isLine, 1);
  EXPECT_EQ(second.isLine, 1);
}

TEST(QuadCurveTest, SplitsMatchExactDeCasteljau) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-30000, 30000);
  std::uniform_int_distribution<int> param(0, 0x10000);
  for (int i = 0; i < 500; ++i) {
    const QuadCurve c = curve({coord(rng), coord(rng)}, {coord(rng), coord(rng)},
                              {coord(rng), coord(rng)});
    QuadCurve first, second;
    c.splitHalf(&first, &second);
    EXPECT_LE(distance(evaluate(c, 0.5), first.anchor1), 1.5);
    // Each half, evaluated exactly, follows the original curve.
    for (double t : {0.25, 0.5, 0.75}) {
      EXPECT_LE(distance(evaluate(c, t / 2), Point{int(std::lround(evaluate(first, t).x)),
                                                   int(std::lround(evaluate(first, t).y))}),
                2.0);
      EXPECT_LE(distance(evaluate(c, 0.5 + t / 2),
                         Point{int(std::lround(evaluate(second, t).x)),
                               int(std::lround(evaluate(second, t).y))}),
                2.0);
    }

    const Fixed t = param(rng);
    const double td = t / 65536.0;
    c.splitAt(t, &first, &second);
    EXPECT_EQ(first.anchor0, c.anchor0);
    EXPECT_EQ(second.anchor1, c.anchor1);
    EXPECT_EQ(first.anchor1, second.anchor0);
    EXPECT_LE(distance(evaluate(c, td), first.anchor1), 2.0);
    const DPoint q0{c.anchor0.x + (c.control.x - c.anchor0.x) * td,
                    c.anchor0.y + (c.control.y - c.anchor0.y) * td};
    const DPoint q1{c.control.x + (c.anchor1.x - c.control.x) * td,
                    c.control.y + (c.anchor1.y - c.control.y) * td};
    EXPECT_LE(distance(q0, first.control), 1.0);
    EXPECT_LE(distance(q1, second.control), 1.0);
  }
}

TEST(QuadCurveTest, SplitAtEndsAndReverse) {
  const QuadCurve c = curve({0, 0}, {100, 200}, {300, -50});
  QuadCurve first, second;
  c.splitAt(0, &first, &second);
  EXPECT_EQ(first.anchor1, c.anchor0);
  EXPECT_EQ(second.control, c.control);
  c.splitAt(0x10000, &first, &second);
  EXPECT_EQ(first.anchor1, c.anchor1);
  EXPECT_EQ(first.control, c.control);

  QuadCurve r = c;
  r.reverse(&r);
  EXPECT_EQ(r.anchor0, c.anchor1);
  EXPECT_EQ(r.anchor1, c.anchor0);
  EXPECT_EQ(r.control, c.control);
  EXPECT_EQ(r.isLine, c.isLine);
}

TEST(QuadCurveTest, ToCubicRoundsEachProduct) {
  Point out[4];
  curve({0, 0}, {3, 3}, {6, 0}).toCubic(out);
  // fixedMultiply(3, 0xaaaa) = 2 (1.99997 rounds up); fixedMultiply(-3, 0xaaaa) = -2.
  EXPECT_EQ(out[0], (Point{0, 0}));
  EXPECT_EQ(out[1], (Point{2, 2}));
  EXPECT_EQ(out[2], (Point{4, 2}));
  EXPECT_EQ(out[3], (Point{6, 0}));

  // The cubic follows the quadratic.
  const QuadCurve c = curve({-1000, 500}, {4000, -3000}, {2500, 2500});
  c.toCubic(out);
  for (double t = 0; t <= 1.0; t += 0.125) {
    const double u = 1 - t;
    const DPoint p{u * u * u * out[0].x + 3 * u * u * t * out[1].x + 3 * u * t * t * out[2].x +
                       t * t * t * out[3].x,
                   u * u * u * out[0].y + 3 * u * u * t * out[1].y + 3 * u * t * t * out[2].y +
                       t * t * t * out[3].y};
    const DPoint q = evaluate(c, t);
    EXPECT_LE(std::hypot(p.x - q.x, p.y - q.y), 1.0) << t;
  }
}

TEST(QuadCurveTest, NeedsSplit) {
  // Bend 7 against a chord of 10: split; bend 6: not.
  EXPECT_TRUE(curve({0, 0}, {5, 7}, {10, 0}).needsSplit());
  EXPECT_FALSE(curve({0, 0}, {5, 6}, {10, 0}).needsSplit());
  // A chord of twice the bend or more is flat enough.
  EXPECT_FALSE(curve({0, 0}, {7, 7}, {14, 0}).needsSplit());
  EXPECT_TRUE(curve({0, 0}, {6, 7}, {13, 0}).needsSplit());
  QuadCurve line{{0, 0}, {5, 100}, {10, 0}, 1};
  EXPECT_FALSE(line.needsSplit());
}

TEST(QuadCurveTest, OffsetToScalesTheShorterControlArm) {
  QuadCurve out;
  // The control lies nearer anchor 0: its arm from the new anchor 0 is kept.
  curve({0, 0}, {2, 10}, {20, 0}).offsetTo({0, 0}, {40, 0}, &out);
  EXPECT_EQ(out.anchor0, (Point{0, 0}));
  EXPECT_EQ(out.anchor1, (Point{40, 0}));
  EXPECT_EQ(out.control, (Point{4, 20}));  // scaled by the chord ratio 2.0

  // Nearer anchor 1: the arm from the new anchor 1.
  curve({0, 0}, {18, 10}, {20, 0}).offsetTo({100, 100}, {110, 100}, &out);
  EXPECT_EQ(out.control, (Point{100 + 9, 100 + 5}));  // ratio 0.5

  // A closed curve (chord 0) keeps its arms at ratio 1.
  curve({5, 5}, {15, 25}, {5, 5}).offsetTo({7, 5}, {7, 5}, &out);
  EXPECT_EQ(out.control, (Point{17, 25}));
}

TEST(QuadCurveTest, FlattenToVerticalKeepsTheEdgeRange) {
  QuadCurve c = curve({-40000, -50000}, {-41000, 0}, {-39000, 40000});
  c.flattenToVertical(-32000);
  EXPECT_EQ(c.isLine, 1);
  EXPECT_EQ(c.anchor0, (Point{-32000, -32000}));
  EXPECT_EQ(c.anchor1, (Point{-32000, 32000}));
  EXPECT_EQ(c.control, (Point{-32000, 0}));

  // The control y is the truncating half: (-32000 + 3) / 2 = -15998, not -15999.
  c = curve({40000, -40000}, {40000, 0}, {40000, 3});
  c.flattenToVertical(32000);
  EXPECT_EQ(c.anchor0.y, -32000);
  EXPECT_EQ(c.control.y, -15998);
  EXPECT_EQ(c.anchor1.y, 3);
}

// Ray crossings of closed outlines agree with an exact inside test.
TEST(QuadCurveTest, RayCrossingsCountInsideOutline) {
  // A rounded diamond of four curves around (0, 0), radius about 1000.
  const QuadCurve outline[] = {
      curve({1000, 0}, {1000, 1000}, {0, 1000}),
      curve({0, 1000}, {-1000, 1000}, {-1000, 0}),
      curve({-1000, 0}, {-1000, -1000}, {0, -1000}),
      curve({0, -1000}, {1000, -1000}, {1000, 0}),
  };
  // Exact inside test on the same curves: count crossings of the ray in double.
  auto exactInside = [&](Point p) {
    int crossings = 0;
    for (const QuadCurve& c : outline) {
      const int steps = 2000;
      DPoint prev = evaluate(c, 0);
      for (int i = 1; i <= steps; ++i) {
        const DPoint cur = evaluate(c, double(i) / steps);
        if ((prev.y <= p.y) != (cur.y <= p.y)) {
          const double x = prev.x + (cur.x - prev.x) * (p.y - prev.y) / (cur.y - prev.y);
          if (x > p.x) ++crossings;
        }
        prev = cur;
      }
    }
    return crossings % 2 == 1;
  };
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coord(-1200, 1200);
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    const Point p{coord(rng), coord(rng)};
    // Stay clear of the outline itself, where the subdivision is coarse.
    bool nearOutline = false;
    for (const QuadCurve& c : outline) {
      for (int k = 0; k <= 200 && !nearOutline; ++k) {
        nearOutline = distance(evaluate(c, k / 200.0), p) < 40;
      }
    }
    if (nearOutline) continue;
    int sum = 0;
    for (const QuadCurve& c : outline) sum += c.rayCrossings(p, 0);
    EXPECT_EQ(sum % 2 == 1, exactInside(p)) << p.x << "," << p.y;
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

TEST(QuadCurveTest, RayCrossingsHalfOpenInY) {
  QuadCurve line;
  QuadCurve::makeLine({10, 0}, {10, 100}, &line);
  EXPECT_EQ(line.rayCrossings({0, 0}, 0), 1);     // the lower end counts
  EXPECT_EQ(line.rayCrossings({0, 100}, 0), 0);   // the upper end does not
  EXPECT_EQ(line.rayCrossings({0, 50}, 0), 1);
  EXPECT_EQ(line.rayCrossings({11, 50}, 0), 0);   // the ray starts right of it
  EXPECT_EQ(line.rayCrossings({10, 50}, 0), 1);   // on the line counts
  QuadCurve flat;
  QuadCurve::makeLine({0, 5}, {100, 5}, &flat);
  EXPECT_EQ(flat.rayCrossings({-10, 5}, 0), 0);
  // A curve that comes back to the ray's height: seen from outside its box only
  // the anchors count (0, the parity of the two true crossings); from inside the
  // box the subdivision finds the one crossing to the right.
  const QuadCurve arch = curve({0, 0}, {50, 100}, {100, 0});
  EXPECT_EQ(arch.rayCrossings({-10, 20}, 0), 0);
  EXPECT_EQ(arch.rayCrossings({50, 20}, 0), 1);
  EXPECT_EQ(arch.rayCrossings({-10, 60}, 0), 0);
}

}  // namespace
