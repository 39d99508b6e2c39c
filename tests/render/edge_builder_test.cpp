#include "tests/render/edge_builder_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using edge_test::edgesInOrder;
using edge_test::sampleCoverage;
using edge_test::curve;
using edge_test::line;
using edge_test::TestEdgeDisplay;

class EdgeBuilderTest : public ::testing::Test {
 protected:
  TestEdgeDisplay display;
  RasterEdge* list = nullptr;
  EdgeBuilder builder{&display, &list};
  RasterFill fillA{};
  RasterFill fillB{};

  std::vector<RasterEdge> edges() const { return edgesInOrder(list); }
};

TEST_F(EdgeBuilderTest, StartsWithDefaults) {
  EXPECT_EQ(builder.rule, FillRule::NonZero);
  EXPECT_EQ(builder.rangeCheck, 0);
  EXPECT_EQ(builder.depth, 0);
  EXPECT_EQ(builder.firstFill, nullptr);
  EXPECT_EQ(builder.antiAlias, 1);
  TestEdgeDisplay aa4(4);
  EdgeBuilder b4(&aa4, &list);
  EXPECT_EQ(b4.antiAlias, 4);
}

TEST_F(EdgeBuilderTest, StraightSegmentIsOrderedByY) {
  builder.firstFill = &fillA;
  builder.secondFill = &fillB;
  builder.rule = FillRule::TwoSided;
  builder.edgeLineWidth = 7;
  builder.emitStraight({0, 10}, {0, 0});
  const auto e = edges();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].x0, 0);
  EXPECT_EQ(e[0].y0, 0);
  EXPECT_EQ(e[0].x1, 0);
  EXPECT_EQ(e[0].y1, 10);
  EXPECT_EQ(e[0].direction, -1);
  EXPECT_EQ(e[0].straight, 1);
  EXPECT_EQ(e[0].firstFill, &fillA);
  EXPECT_EQ(e[0].secondFill, &fillB);
  EXPECT_EQ(e[0].rule, FillRule::TwoSided);
  EXPECT_EQ(e[0].lineWidth, 7);
  EXPECT_EQ(e[0].nextInBucket, nullptr);

  builder.emitStraight({3, -4}, {9, 20});
  ASSERT_EQ(edges().size(), 2u);
  // New edges go to the front of the list.
  EXPECT_EQ(list->y0, -4);
  EXPECT_EQ(list->direction, 1);
}

TEST_F(EdgeBuilderTest, HorizontalSegmentsAddNothing) {
  builder.emitStraight({0, 5}, {100, 5});
  builder.addFillCurve(curve({0, 5}, {50, 5}, {100, 5}));
  builder.addFillCurve(curve({0, 5}, {50, 6}, {100, 5}));  // bulge within the snap distance
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(display.taken(), 0u);
}

// A control point up to 2 beyond an anchor in y is moved onto it; 3 or more
// splits the curve at its extremum.
struct ControlCase {
  int controlY;
  bool split;
  int storedControlY;  // when not split
};

class ControlSnapTest : public EdgeBuilderTest,
                        public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlSnapTest, SnapsOrSplits) {
  const ControlCase k = GetParam();
  // Anchors at y 100 and 150.
  builder.addFillCurve(curve({0, 100}, {40, k.controlY}, {80, 150}));
  const auto e = edges();
  ASSERT_FALSE(e.empty());
  for (const RasterEdge& edge : e) {
    EXPECT_LT(edge.y0, edge.y1);
    EXPECT_GE(edge.cy, edge.y0);
    EXPECT_LE(edge.cy, edge.y1);
  }
  if (!k.split) {
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].x0, 0);
    EXPECT_EQ(e[0].y0, 100);
    EXPECT_EQ(e[0].cx, 40);
    EXPECT_EQ(e[0].cy, k.storedControlY);
    EXPECT_EQ(e[0].x1, 80);
    EXPECT_EQ(e[0].y1, 150);
    return;
  }
  // Split at the extremum, which lies at the exact t of the curve.
  const double t = double(100 - k.controlY) / (100 + 150 - 2.0 * k.controlY);
  const double u = 1 - t;
  const double mx = 2 * t * u * 40 + t * t * 80;
  const double my = u * u * 100 + 2 * t * u * k.controlY + t * t * 150;
  // The piece on the far side of the extremum starts there.
  const RasterEdge& tail = k.controlY < 100 ? e.back() : e.front();
  const int startX = k.controlY < 100 ? tail.x0 : tail.x1;
  const int startY = k.controlY < 100 ? tail.y0 : tail.y1;
  EXPECT_NEAR(startX, mx, 1.0);
  EXPECT_NEAR(startY, my, 1.0);
  EXPECT_NE(startX, k.controlY < 100 ? 0 : 80);
}

INSTANTIATE_TEST_SUITE_P(AboveAndBelow, ControlSnapTest,
                         ::testing::Values(ControlCase{98, false, 100}, ControlCase{99, false, 100},
                                           ControlCase{97, true, 0}, ControlCase{60, true, 0},
                                           ControlCase{152, false, 150},
                                           ControlCase{151, false, 150},
                                           ControlCase{153, true, 0}, ControlCase{190, true, 0},
                                           ControlCase{120, false, 120}),
                         [](const auto& info) { return "ControlY" + std::to_string(info.param.controlY); });

TEST_F(EdgeBuilderTest, TallCurvesAreHalvedLinesAreNot) {
  // Monotonic in y, 600 tall: halved twice into four pieces of 150.
  builder.addFillCurve(curve({0, 0}, {300, 300}, {0, 600}));
  auto e = edges();
  ASSERT_EQ(e.size(), 4u);
  for (const RasterEdge& edge : e) EXPECT_EQ(edge.y1 - edge.y0, 150);

  list = nullptr;
  builder.emitStraight({0, -5000}, {7, 5000});
  e = edges();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].y0, -5000);
  EXPECT_EQ(e[0].y1, 5000);
}

// Any curve becomes a chain of y-monotonic pieces at most 256 tall that follows
// the exact curve.
TEST_F(EdgeBuilderTest, CurvesBecomeMonotonicPiecesOnTheExactCurve) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(-3000, 3000);
  for (int i = 0; i < 200; ++i) {
    list = nullptr;
    const QuadCurve c = curve({coord(rng), coord(rng)}, {coord(rng), coord(rng)},
                              {coord(rng), coord(rng)});
    builder.addFillCurve(c);
    EXPECT_EQ(builder.depth, 0);
    const auto e = edges();
    // Back into the curve's own order.
    std::vector<QuadCurve> pieces;
    for (const RasterEdge& edge : e) {
      EXPECT_LT(edge.y0, edge.y1);
      EXPECT_LE(edge.y1 - edge.y0, 256);
      EXPECT_GE(edge.cy, edge.y0);
      EXPECT_LE(edge.cy, edge.y1);
      QuadCurve p = curve({edge.x0, edge.y0}, {edge.cx, edge.cy}, {edge.x1, edge.y1});
      if (edge.direction < 0) p.reverse(&p);
      pieces.push_back(p);
    }
    if (c.anchor0.y == c.anchor1.y && pieces.empty()) continue;
    ASSERT_FALSE(pieces.empty());
    // The chain runs from end to end; only horizontal slivers (at an extremum
    // or an end, where a control was moved onto an anchor) add nothing.
    EXPECT_EQ(pieces.front().anchor0.y, c.anchor0.y);
    EXPECT_EQ(pieces.back().anchor1.y, c.anchor1.y);
    EXPECT_LE(std::abs(pieces.front().anchor0.x - c.anchor0.x), 60);
    EXPECT_LE(std::abs(pieces.back().anchor1.x - c.anchor1.x), 60);
    for (std::size_t k = 1; k < pieces.size(); ++k) {
      EXPECT_EQ(pieces[k].anchor0.y, pieces[k - 1].anchor1.y) << "gap after piece " << k - 1;
      EXPECT_LE(std::abs(pieces[k].anchor0.x - pieces[k - 1].anchor1.x), 60);
    }
    // Every piece lies on the exact curve.
    for (const QuadCurve& p : pieces) {
      for (double s : {0.25, 0.5, 0.75}) {
        const double u = 1 - s;
        const double px = u * u * p.anchor0.x + 2 * s * u * p.control.x + s * s * p.anchor1.x;
        const double py = u * u * p.anchor0.y + 2 * s * u * p.control.y + s * s * p.anchor1.y;
        double best = 1e9;
        for (int k = 0; k <= 4000; ++k) {
          const double t = k / 4000.0;
          const double v = 1 - t;
          const double cx = v * v * c.anchor0.x + 2 * t * v * c.control.x + t * t * c.anchor1.x;
          const double cy = v * v * c.anchor0.y + 2 * t * v * c.control.y + t * t * c.anchor1.y;
          best = std::min(best, std::hypot(px - cx, py - cy));
        }
        // Roundings of the fixed-point splits add up over the halvings.
        EXPECT_LE(best, 5.0);
      }
    }
  }
}

TEST_F(EdgeBuilderTest, DepthLimitDropsThePieceAndKeepsTheDepth) {
  const QuadCurve tall = curve({0, 0}, {10, 300}, {0, 600});
  builder.depth = EdgeBuilder::kMaxFillDepth;
  builder.addFillCurve(tall);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(builder.depth, EdgeBuilder::kMaxFillDepth);
  // Pieces that need no split still go in at the limit.
  builder.emitStraight({0, 0}, {5, 5000});
  EXPECT_EQ(edges().size(), 1u);

  list = nullptr;
  builder.depth = 0;
  builder.addFillCurve(tall);
  EXPECT_EQ(edges().size(), 4u);
  EXPECT_EQ(builder.depth, 0);

  // A non-monotonic curve split at depth 15 keeps its halves (they need no more).
  list = nullptr;
  builder.depth = EdgeBuilder::kMaxFillDepth - 1;
  builder.addFillCurve(curve({0, 0}, {50, 100}, {100, 0}));
  EXPECT_EQ(edges().size(), 2u);
  EXPECT_EQ(builder.depth, EdgeBuilder::kMaxFillDepth - 1);
}

TEST_F(EdgeBuilderTest, RangeCheckFlattensFarLeftAndRight) {
  builder.rangeCheck = 1;
  // Entirely left of -16000 and reaching y 40000: a vertical line at -32000.
  builder.emitStraight({-20000, 100}, {-18000, 40000});
  auto e = edges();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].x0, -32000);
  EXPECT_EQ(e[0].x1, -32000);
  EXPECT_EQ(e[0].y0, 100);
  EXPECT_EQ(e[0].y1, 32000);
  EXPECT_EQ(e[0].straight, 1);

  // Going up on the far right keeps its direction.
  list = nullptr;
  builder.addFillCurve(curve({50000, 45000}, {60000, 0}, {17000, -45000}));
  e = edges();
  ASSERT_FALSE(e.empty());
  for (const RasterEdge& edge : e) {
    EXPECT_EQ(edge.x0, 32000);
    EXPECT_EQ(edge.x1, 32000);
    EXPECT_EQ(edge.direction, -1);
  }
  // Tall curves are halved first, so pieces beyond y +-16000 are dropped and the
  // kept ones chain across that band.
  EXPECT_GE(e.front().y1, 16000);
  EXPECT_LE(e.back().y0, -16000);
  for (std::size_t k = 1; k < e.size(); ++k) EXPECT_EQ(e[k].y1, e[k - 1].y0);
}

TEST_F(EdgeBuilderTest, RangeCheckDropsRowsFarAboveAndBelow) {
  builder.rangeCheck = 1;
  builder.emitStraight({0, -90000}, {10, -16001});
  builder.emitStraight({0, 16001}, {10, 90000});
  EXPECT_EQ(list, nullptr);
  // Without the range check they are kept, clamped to the edge range.
  builder.rangeCheck = 0;
  builder.emitStraight({0, 16001}, {10, 90000});
  const auto e = edges();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].y1, 32000);
}

// A huge line through the visible area is cut into pieces that keep the part
// near the origin exact.
TEST_F(EdgeBuilderTest, RangeCheckSplitsHugeSegmentsAcrossTheRange) {
  builder.rangeCheck = 1;
  builder.emitStraight({-2000000, -1000000}, {2000000, 1000000});
  const auto e = edges();
  ASSERT_FALSE(e.empty());
  EXPECT_LT(e.size(), 200u);
  for (const RasterEdge& edge : e) {
    EXPECT_LT(edge.y0, edge.y1);
    EXPECT_GE(edge.y0, -32000);
    EXPECT_LE(edge.y1, 32000);
    EXPECT_EQ(edge.direction, 1);
  }
  // Near the origin the line's crossings are where the true line is (x = 2y).
  const auto grid = sampleCoverage(e, -200, -50, 200, 50);
  for (int y = -50; y < 50; y += 7) {
    int firstCovered = 1000;
    for (int x = -200; x < 200; ++x) {
      if (grid.covered(x, y)) {
        firstCovered = x;
        break;
      }
    }
    EXPECT_NEAR(firstCovered, 2 * y, 1) << y;
  }
}

TEST_F(EdgeBuilderTest, CoordinatesBeyondTheEdgeRangeAreClampedNotWrapped) {
  // At the depth limit, a piece that still leaves the range is stored clamped.
  builder.rangeCheck = 1;
  builder.depth = EdgeBuilder::kMaxFillDepth;
  builder.emitStraight({-40000, -100}, {40000, 100});
  auto e = edges();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].x0, -32000);
  EXPECT_EQ(e[0].x1, 32000);
  // A piece whose clamped ends meet is not stored (no horizontal edges).
  list = nullptr;
  builder.rangeCheck = 0;
  builder.depth = 0;
  builder.emitStraight({0, 40000}, {0, 50000});
  EXPECT_EQ(list, nullptr);
}

TEST(EdgeBuilderPoolTest, ExhaustedPoolAndMissingDisplay) {
  TestEdgeDisplay small(1, false, 2);
  RasterEdge* list = nullptr;
  EdgeBuilder builder(&small, &list);
  builder.emitStraight({0, 0}, {0, 10});
  builder.emitStraight({1, 0}, {1, 10});
  builder.emitStraight({2, 0}, {2, 10});
  EXPECT_EQ(edgesInOrder(list).size(), 2u);

  RasterEdge* none = nullptr;
  EdgeBuilder measuring(nullptr, &none);
  EXPECT_EQ(measuring.antiAlias, 1);
  measuring.addFillCurve(curve({0, 0}, {100, 500}, {0, 1000}));
  measuring.setLineStyle(10, nullptr);
  measuring.strokeSegment(line({0, 0}, {100, 100}));
  measuring.endPath();
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(measuring.depth, 0);
}

TEST(EdgeBuilderVectorTest, VectorOutputKeepsSegmentsUnchanged) {
  TestEdgeDisplay printer(1, true);
  RasterEdge* list = nullptr;
  EdgeBuilder builder(&printer, &list);
  builder.addFillCurve(curve({10, 900}, {-50, 0}, {30, 20}));
  builder.emitStraight({0, 5}, {100, 5});
  const auto e = edgesInOrder(list);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].x0, 10);
  EXPECT_EQ(e[0].y0, 900);
  EXPECT_EQ(e[0].cx, -50);
  EXPECT_EQ(e[0].cy, 0);
  EXPECT_EQ(e[0].x1, 30);
  EXPECT_EQ(e[0].y1, 20);
  EXPECT_EQ(e[0].direction, 1);
  EXPECT_EQ(e[0].straight, 0);
  EXPECT_EQ(e[1].y0, 5);
  EXPECT_EQ(e[1].y1, 5);
}

// A pixel rectangle transformed into sub-pixels covers exactly its pixels'
// sub-pixels at every anti-alias factor: edges on pixel boundaries paint the
// inside fully and nothing outside.
class PixelBoundaryTest : public ::testing::TestWithParam<int> {};

TEST_P(PixelBoundaryTest, RectangleCoversExactlyItsPixels) {
  const int aa = GetParam();
  TestEdgeDisplay display(aa);
  RasterEdge* list = nullptr;
  EdgeBuilder builder(&display, &list);
  Matrix toSubPixels;
  toSubPixels.setScale(aa << 16, aa << 16);
  // Pixels x 2..6, y 3..8, drawn clockwise with one curved side that is straight.
  const Point corners[] = {{2, 3}, {7, 3}, {7, 9}, {2, 9}};
  for (int i = 0; i < 4; ++i) {
    const Point a = toSubPixels.transformPoint(corners[i]);
    const Point b = toSubPixels.transformPoint(corners[(i + 1) % 4]);
    if (i == 1) {
      builder.addFillCurve(curve(a, {a.x, (a.y + b.y) / 2}, b));
    } else {
      builder.emitStraight(a, b);
    }
  }
  const auto grid = sampleCoverage(edgesInOrder(list), 0, 0, 12 * aa, 12 * aa);
  for (int y = 0; y < 12 * aa; ++y) {
    for (int x = 0; x < 12 * aa; ++x) {
      const bool inside = x >= 2 * aa && x < 7 * aa && y >= 3 * aa && y < 9 * aa;
      ASSERT_EQ(grid.covered(x, y), inside) << "aa " << aa << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AntiAliasFactors, PixelBoundaryTest, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return "AA" + std::to_string(info.param); });

#ifdef EDGE_TEST_HAVE_CAIRO
// Filled outlines of curves cover what cairo covers for the same outline.
TEST(EdgeBuilderOracleTest, FilledCurvesMatchCairo) {
  struct Outline {
    const char* name;
    std::vector<QuadCurve> curves;
  };
  const Outline outlines[] = {
      {"fill_blob",
       {curve({100, 300}, {100, 20}, {400, 60}), curve({400, 60}, {700, 100}, {600, 350}),
        curve({600, 350}, {500, 700}, {300, 560}), curve({300, 560}, {80, 420}, {100, 300})}},
      // Self-intersecting loops exercise the winding directions of split pieces.
      {"fill_loops",
       {curve({80, 80}, {900, 400}, {80, 700}), curve({80, 700}, {500, 100}, {700, 700}),
        curve({700, 700}, {-300, 400}, {80, 80})}},
  };
  for (const Outline& o : outlines) {
    TestEdgeDisplay display(4);
    RasterEdge* list = nullptr;
    EdgeBuilder builder(&display, &list);
    for (const QuadCurve& c : o.curves) builder.addFillCurve(c);
    const auto ours = sampleCoverage(edgesInOrder(list), 0, 0, 800, 800);
    const auto oracle = edge_test::cairoCoverage(
        [&](cairo_t* cr) {
          cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
          cairo_move_to(cr, o.curves[0].anchor0.x, o.curves[0].anchor0.y);
          for (const QuadCurve& c : o.curves) {
            const double x0 = c.anchor0.x, y0 = c.anchor0.y;
            const double x1 = c.anchor1.x, y1 = c.anchor1.y;
            const double cx = c.control.x, cy = c.control.y;
            cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0),
                           x1 + 2.0 / 3 * (cx - x1), y1 + 2.0 / 3 * (cy - y1), x1, y1);
          }
          cairo_close_path(cr);
          cairo_fill(cr);
        },
        0, 0, 800, 800);
    edge_test::writeComparisonPng(ours, oracle, o.name);
    const int mismatches = edge_test::mismatchCount(ours, oracle);
    EXPECT_GT(oracle.coveredCount(), 50000) << o.name;
    // Only samples on the outline itself may differ (rounding of split pieces).
    EXPECT_EQ(edge_test::deepMismatchCount(ours, oracle, 1), 0) << o.name;
    EXPECT_LE(mismatches, oracle.coveredCount() / 200) << o.name;
  }
}
#endif

}  // namespace

namespace {

// Segments anywhere in the 32-bit plane, filled and stroked: every edge keeps the
// invariants the rasteriser relies on, and nothing overflows (UBSan runs this).
TEST(EdgeBuilderStressTest, ExtremeCoordinatesKeepEdgeInvariants) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<std::int32_t> near(-40000, 40000);
  std::uniform_int_distribution<int> pick(0, 5);
  auto coordinate = [&]() { return pick(rng) == 0 ? any(rng) : near(rng); };
  for (int aa : {1, 2, 4}) {
    for (int round = 0; round < 16; ++round) {
      TestEdgeDisplay display(aa);
      RasterEdge* list = nullptr;
      EdgeBuilder builder(&display, &list);
      builder.rangeCheck = round % 2;
      const Point a{coordinate(), coordinate()};
      const Point c{coordinate(), coordinate()};
      const Point b{coordinate(), coordinate()};
      builder.addFillCurve(curve(a, c, b));
      builder.emitStraight(a, b);
      builder.setLineStyle(1 + round % 60, nullptr);
      builder.strokeSegment(line(a, b));
      builder.strokeSegment(curve(b, c, a));
      builder.endPath();
      EXPECT_EQ(builder.depth, 0);
      for (const RasterEdge& e : edgesInOrder(list)) {
        ASSERT_LT(e.y0, e.y1);
        for (int v : {e.x0, e.y0, e.cx, e.cy, e.x1, e.y1}) {
          ASSERT_GE(v, -32000);
          ASSERT_LE(v, 32000);
        }
        ASSERT_TRUE(e.direction == 1 || e.direction == -1);
      }
      Rect box;
      curve(a, c, b).bounds(&box);
      (void)curve(a, c, b).rayCrossings({near(rng), near(rng)}, 0);
      (void)curve(a, c, b).needsSplit();
      Point cubic[4];
      curve(a, c, b).toCubic(cubic);
    }
  }
}

}  // namespace
