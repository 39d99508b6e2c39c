#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/render/edge_builder_test.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/param_names.h"

namespace {

using edge_test::CoverageGrid;
using edge_test::edgesInOrder;
using edge_test::sampleCoverage;
using edge_test::curve;
using edge_test::line;
using edge_test::TestEdgeDisplay;

// One builder at a given anti-alias factor with a line fill.
struct Stroke {
  explicit Stroke(int aa, bool vector = false) : display(aa, vector), builder(&display, &list) {}
  TestEdgeDisplay display;
  RasterEdge* list = nullptr;
  EdgeBuilder builder;
  RasterFill fill{};

  std::vector<RasterEdge> edges() const { return edgesInOrder(list); }
  CoverageGrid grid(int x0, int y0, int x1, int y1) const {
    return sampleCoverage(edges(), x0, y0, x1, y1);
  }
};

// The covered columns [first, last + 1) of one sub-row, or {0, 0} when none.
std::pair<int, int> coveredColumns(const CoverageGrid& g, int y) {
  int first = 0, end = 0;
  bool found = false;
  for (int x = g.x0; x < g.x0 + g.width; ++x) {
    if (g.covered(x, y)) {
      if (!found) first = x;
      found = true;
      end = x + 1;
    }
  }
  return {first, end};
}

std::pair<int, int> coveredRows(const CoverageGrid& g, int x) {
  int first = 0, end = 0;
  bool found = false;
  for (int y = g.y0; y < g.y0 + g.height; ++y) {
    if (g.covered(x, y)) {
      if (!found) first = y;
      found = true;
      end = y + 1;
    }
  }
  return {first, end};
}

TEST(StrokerTest, LineStyleRaisesWidthToTheAntiAliasFactor) {
  struct Case {
    int aa, width, stored, thick;
  } cases[] = {
      {4, 1, 4, 1}, {4, 3, 4, 1}, {4, 9, 9, 1}, {2, 1, 2, 0}, {2, 3, 3, 0},
      {2, 4, 4, 1}, {1, 0, 1, 0}, {1, 3, 3, 0}, {1, 4, 4, 1},
  };
  for (const Case& k : cases) {
    Stroke s(k.aa);
    s.builder.pathStarted = 1;
    s.builder.setLineStyle(k.width, &s.fill);
    EXPECT_EQ(s.builder.lineWidth, k.stored) << k.aa << " " << k.width;
    EXPECT_EQ(s.builder.thick, k.thick) << k.aa << " " << k.width;
    EXPECT_EQ(s.builder.firstFill, &s.fill);
    EXPECT_EQ(s.builder.pathStarted, 0);
  }
}

// Snapping of axis-parallel thick lines: odd pixel widths to pixel centres, even
// ones to pixel edges, only for segments longer than 3 pixels' worth... of
// sub-pixels (12 at AA 4, 6 at AA 2).
struct SnapCase {
  int aa, width;
  bool vertical;
  int position;  // x of a vertical segment, y of a horizontal one
  int length;
  int expectedCentre;  // where the stroke's middle ends up
};

class SnapTest : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapTest, MovesAxisParallelLines) {
  const SnapCase k = GetParam();
  Stroke s(k.aa);
  s.builder.setLineStyle(k.width, &s.fill);
  const Point a = k.vertical ? Point{k.position, 100} : Point{100, k.position};
  const Point b = k.vertical ? Point{k.position, 100 + k.length} : Point{100 + k.length, k.position};
  s.builder.strokeSegment(line(a, b));
  s.builder.endPath();
  const auto g = s.grid(-200, -200, 400, 400);
  const int half = k.width / 2;
  // Sample the middle of the segment, away from the caps.
  const auto span = k.vertical ? coveredColumns(g, 100 + k.length / 2)
                               : coveredRows(g, 100 + k.length / 2);
  EXPECT_EQ(span.first, k.expectedCentre - half);
  EXPECT_EQ(span.second, k.expectedCentre + half);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SnapTest,
    ::testing::Values(
        // AA 4: 1 and 3 pixels to the pixel centre, 2 pixels to the nearest edge.
        SnapCase{4, 4, true, 41, 20, 42},   // covers sub-pixels 40..43: one pixel column
        SnapCase{4, 4, true, 44, 20, 46},
        SnapCase{4, 12, true, 41, 20, 42},
        SnapCase{4, 12, false, -7, 20, -6},  // (-7 AND NOT 3) OR 2 = -6
        SnapCase{4, 8, true, 41, 20, 40},    // (41 + 2) AND NOT 3
        SnapCase{4, 8, false, 42, 20, 44},
        SnapCase{4, 4, true, 41, 12, 41},    // not longer than 12: kept
        SnapCase{4, 4, true, 41, 13, 42},
        SnapCase{4, 16, true, 41, 40, 41},   // other widths: kept
        SnapCase{4, 6, true, 41, 40, 41},
        // AA 2: 3 pixels to odd sub-pixels, 2 pixels to even ones; 1 pixel (width
        // 2) is a hairline, which is never snapped.
        SnapCase{2, 2, true, 4, 7, 4}, SnapCase{2, 6, true, 4, 7, 5}, SnapCase{2, 6, true, 4, 6, 4},
        SnapCase{2, 6, false, 10, 8, 11},
        SnapCase{2, 4, true, 5, 8, 6}, SnapCase{2, 4, false, -3, 8, -2},
        SnapCase{2, 8, true, 5, 20, 5},
        // AA 1 never snaps.
        SnapCase{1, 4, true, 41, 40, 41}, SnapCase{1, 6, false, 7, 40, 7}),
    [](const ::testing::TestParamInfo<SnapCase>& info) {
      const SnapCase& c = info.param;
      return "AA" + std::to_string(c.aa) + "Width" + std::to_string(c.width) + (c.vertical ? "VerticalAt" : "HorizontalAt") +
             testnames::number(c.position) + "Length" + std::to_string(c.length);
    });

TEST(StrokerTest, DiagonalsAndCurvesAreNotSnapped) {
  Stroke s(4);
  s.builder.setLineStyle(4, &s.fill);
  s.builder.strokeSegment(curve({41, 100}, {41, 150}, {41, 200}));  // vertical, but a curve
  s.builder.endPath();
  const auto g = s.grid(0, 0, 300, 300);
  EXPECT_EQ(coveredColumns(g, 150), (std::pair<int, int>{39, 43}));
}

TEST(StrokerTest, ThickStraightSegmentOutline) {
  Stroke s(1);
  s.builder.setLineStyle(20, &s.fill);
  s.builder.strokeSegment(line({100, 100}, {300, 100}));
  EXPECT_EQ(s.builder.pathStarted, 1);
  EXPECT_EQ(s.builder.pathStart, (Point{100, 100}));
  EXPECT_EQ(s.builder.lastEnd, (Point{300, 100}));
  // Normal (dy, -dx) scaled to half the width: plus is above (smaller y).
  EXPECT_EQ(s.builder.startPlus, (Point{100, 90}));
  EXPECT_EQ(s.builder.startMinus, (Point{100, 110}));
  EXPECT_EQ(s.builder.endPlus, (Point{300, 90}));
  EXPECT_EQ(s.builder.endMinus, (Point{300, 110}));
  s.builder.endPath();
  EXPECT_EQ(s.builder.pathStarted, 0);
  const auto g = s.grid(0, 0, 400, 200);
  // Body rows 90..109, round caps reaching 10 beyond the ends.
  EXPECT_EQ(coveredRows(g, 200), (std::pair<int, int>{90, 110}));
  EXPECT_EQ(coveredColumns(g, 100), (std::pair<int, int>{90, 310}));
  EXPECT_FALSE(g.covered(91, 91));  // the cap is round, not square
  EXPECT_TRUE(g.covered(95, 100));
}

// A closed path gets joins where it meets its start: the outer round join fills
// only the corner's outer quadrant (caps would bulge along both sides).
TEST(StrokerTest, ClosedPathsJoinInsteadOfCapping) {
  for (bool thick : {true, false}) {
    Stroke s(1);
    s.builder.setLineStyle(thick ? 40 : 3, &s.fill);
    const Point pts[] = {{100, 100}, {500, 100}, {500, 500}, {100, 500}};
    for (int i = 0; i < 4; ++i) s.builder.strokeSegment(line(pts[i], pts[(i + 1) % 4]));
    RasterEdge* beforeEnd = s.list;
    s.builder.endPath();
    int added = 0;
    for (RasterEdge* e = s.list; e != beforeEnd; e = e->next) {
      ++added;
      for (Point p : {Point{e->x0, e->y0}, Point{e->x1, e->y1}}) {
        EXPECT_FALSE(p.x < 97 && p.y > 103) << p.x << "," << p.y;
        EXPECT_FALSE(p.x > 103 && p.y < 97) << p.x << "," << p.y;
      }
    }
    EXPECT_GT(added, 0);
    // Ring covered, middle empty, outer corner rounded (thick) or square (thin).
    const auto g = s.grid(0, 0, 600, 600);
    EXPECT_TRUE(g.covered(300, 100));
    EXPECT_TRUE(g.covered(100, 300));
    EXPECT_FALSE(g.covered(300, 300));
    if (thick) {
      EXPECT_FALSE(g.covered(83, 83));
      EXPECT_TRUE(g.covered(88, 88));
    }
  }
}

TEST(StrokerTest, ZeroLengthSegmentsDrawNothing) {
  for (int aa : {1, 4}) {
    for (int width : {1, 3, 20}) {
      Stroke s(aa);
      s.builder.setLineStyle(width, &s.fill);
      s.builder.strokeSegment(line({50, 50}, {50, 50}));
      s.builder.strokeSegment(curve({50, 50}, {50, 50}, {50, 50}));
      EXPECT_EQ(s.builder.pathStarted, 0);
      s.builder.endPath();
      EXPECT_EQ(s.list, nullptr) << aa << " " << width;
    }
  }
  // A zero-length segment inside a path changes nothing either.
  Stroke a(1), b(1);
  for (Stroke* s : {&a, &b}) {
    s->builder.setLineStyle(10, &s->fill);
    s->builder.strokeSegment(line({0, 0}, {100, 0}));
    if (s == &b) s->builder.strokeSegment(line({100, 0}, {100, 0}));
    s->builder.strokeSegment(line({100, 0}, {100, 100}));
    s->builder.endPath();
  }
  const auto ga = a.grid(-50, -50, 200, 200);
  const auto gb = b.grid(-50, -50, 200, 200);
  EXPECT_EQ(edge_test::mismatchCount(ga, gb), 0);
  EXPECT_EQ(a.display.taken(), b.display.taken());
}

TEST(StrokerTest, RoundJoinSweeps) {
  struct Case {
    Point p, q;
    bool arc;
  } cases[] = {
      {{0, 100}, {100, 0}, true},     // 90 degrees: an arc
      {{-100, 0}, {100, 0}, true},    // 180 degrees
      {{100, 0}, {0, 100}, false},    // 270 degrees (the inner side): straight
      {{100, 0}, {100, 1}, false},    // close ends: straight
      {{100, 0}, {100, -1}, false},
      {{1000, 0}, {1000, -15}, false},  // under 1 degree: straight
      {{1000, 0}, {1000, 30}, false},   // wrong way round, about 358 degrees
  };
  for (const Case& k : cases) {
    Stroke s(1);
    s.builder.setLineStyle(200, &s.fill);
    s.builder.emitRoundJoin(k.p, k.q, {0, 0});
    const auto e = s.edges();
    if (!k.arc) {
      // One straight edge from P to Q (none of these cases is horizontal).
      ASSERT_EQ(e.size(), 1u) << k.p.x << "," << k.p.y;
      EXPECT_EQ(e[0].straight, 1);
      const Point from = e[0].direction > 0 ? Point{e[0].x0, e[0].y0} : Point{e[0].x1, e[0].y1};
      const Point to = e[0].direction > 0 ? Point{e[0].x1, e[0].y1} : Point{e[0].x0, e[0].y0};
      EXPECT_EQ(from, k.p);
      EXPECT_EQ(to, k.q);
      continue;
    }
    ASSERT_GE(e.size(), 2u);
    // The pieces run from P to Q in order, each from where the last one ended.
    Point at = k.p;
    for (const RasterEdge& edge : e) {
      const Point from = edge.direction > 0 ? Point{edge.x0, edge.y0} : Point{edge.x1, edge.y1};
      EXPECT_EQ(from, at) << k.p.x << "," << k.p.y;
      at = edge.direction > 0 ? Point{edge.x1, edge.y1} : Point{edge.x0, edge.y0};
    }
    EXPECT_EQ(at, k.q) << k.p.x << "," << k.p.y;
    // Every arc piece lies on the circle of half the line width.
    for (const RasterEdge& edge : e) {
      for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const double u = 1 - t;
        const double x = u * u * edge.x0 + 2 * t * u * edge.cx + t * t * edge.x1;
        const double y = u * u * edge.y0 + 2 * t * u * edge.cy + t * t * edge.y1;
        const double r = std::hypot(x, y);
        // The ends P and Q lie where the caller put them; the arc between at 100.
        EXPECT_NEAR(r, 100.0, 1.5) << k.p.x << "," << k.p.y << " t " << t;
      }
    }
  }
}

TEST(StrokerTest, JoinFollowsDecreasingAngles) {
  // From (0, 100) to (100, 0) around the origin: angle 90 down to 0, the arc
  // through 45 degrees, never through the opposite quadrant.
  Stroke s(1);
  s.builder.setLineStyle(200, &s.fill);
  s.builder.emitRoundJoin({0, 100}, {100, 0}, {0, 0});
  for (const RasterEdge& e : s.edges()) {
    EXPECT_GE(std::min(e.x0, e.x1), -1);
    EXPECT_GE(std::min(e.y0, e.y1), -1);
  }
  // A half turn from 180 degrees down to 0 passes through 90 (y > 0), never 270.
  Stroke half(1);
  half.builder.setLineStyle(200, &half.fill);
  half.builder.emitRoundJoin({-100, 0}, {100, 0}, {0, 0});
  int lowest = 0;
  for (const RasterEdge& e : half.edges()) {
    EXPECT_GE(e.y0, -1);
    lowest = std::max<int>(lowest, e.y1);
  }
  EXPECT_GE(lowest, 99);
}

// Hairlines: the strip of displaced copies, per width and direction.
struct HairCase {
  int width;
  Point a, b;
  int sampleAt;            // column (mostly horizontal) or row (mostly vertical)
  int firstCovered, end;   // covered rows or columns there
};

class HairlineTest : public ::testing::TestWithParam<HairCase> {};

TEST_P(HairlineTest, StripPosition) {
  const HairCase k = GetParam();
  Stroke s(1);
  s.builder.setLineStyle(k.width, &s.fill);
  EXPECT_EQ(s.builder.thick, 0);
  s.builder.strokeSegment(line(k.a, k.b));
  s.builder.endPath();
  const auto g = s.grid(-50, -50, 100, 100);
  const bool horizontal = std::abs(k.a.x - k.b.x) >= std::abs(k.a.y - k.b.y);
  const auto span = horizontal ? coveredRows(g, k.sampleAt) : coveredColumns(g, k.sampleAt);
  EXPECT_EQ(span.first, k.firstCovered);
  EXPECT_EQ(span.second, k.end);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HairlineTest,
    ::testing::Values(
        // Left to right (h = -1).
        HairCase{1, {0, 10}, {20, 10}, 10, 10, 11}, HairCase{2, {0, 10}, {20, 10}, 10, 9, 11},
        HairCase{3, {0, 10}, {20, 10}, 10, 9, 12},
        // Right to left (h = +1).
        HairCase{1, {20, 10}, {0, 10}, 10, 10, 11}, HairCase{2, {20, 10}, {0, 10}, 10, 9, 11},
        HairCase{3, {20, 10}, {0, 10}, 10, 8, 11},
        // Downwards (g = +1) and upwards (g = -1).
        HairCase{1, {10, 0}, {10, 20}, 10, 10, 11}, HairCase{2, {10, 0}, {10, 20}, 10, 9, 11},
        HairCase{3, {10, 0}, {10, 20}, 10, 8, 11}, HairCase{1, {10, 20}, {10, 0}, 10, 10, 11},
        HairCase{2, {10, 20}, {10, 0}, 10, 9, 11}, HairCase{3, {10, 20}, {10, 0}, 10, 9, 12}),
    [](const ::testing::TestParamInfo<HairCase>& info) {
      const HairCase& c = info.param;
      return "Width" + std::to_string(c.width) + "From" + testnames::number(c.a.x) + "_" + testnames::number(c.a.y) +
             "To" + testnames::number(c.b.x) + "_" + testnames::number(c.b.y);
    });

// A diagonal hairline has its width in every column (mostly horizontal) or row.
TEST(StrokerTest, HairlinesKeepTheirWidthAlongDiagonals) {
  for (int width = 1; width <= 3; ++width) {
    for (const auto& seg : {std::pair<Point, Point>{{0, 0}, {60, 17}},
                            std::pair<Point, Point>{{60, 40}, {0, 5}},
                            std::pair<Point, Point>{{3, 0}, {20, 50}}}) {
      Stroke s(1);
      s.builder.setLineStyle(width, &s.fill);
      s.builder.strokeSegment(line(seg.first, seg.second));
      s.builder.endPath();
      const auto g = s.grid(-20, -20, 100, 100);
      const bool horizontal =
          std::abs(seg.first.x - seg.second.x) >= std::abs(seg.first.y - seg.second.y);
      const int from = horizontal ? std::min(seg.first.x, seg.second.x)
                                  : std::min(seg.first.y, seg.second.y);
      const int to = horizontal ? std::max(seg.first.x, seg.second.x)
                                : std::max(seg.first.y, seg.second.y);
      for (int v = from + 1; v < to - 1; ++v) {
        int count = 0;
        for (int w = -20; w < 100; ++w) {
          count += horizontal ? g.covered(v, w) : g.covered(w, v);
        }
        EXPECT_NEAR(count, width, 1) << "width " << width << " at " << v;
        EXPECT_GE(count, 1);
      }
    }
  }
}

TEST(StrokerTest, ThinCurvesSplitWhereTheyTurn) {
  Stroke s(1);
  s.builder.setLineStyle(1, &s.fill);
  // An arch (x keeps going, y turns) and a hook (both turn).
  s.builder.strokeSegment(curve({0, 0}, {40, 60}, {80, 0}));
  s.builder.endPath();
  const auto g = s.grid(-10, -10, 100, 100);
  // Continuous: every column along the arch has a covered row, near the curve.
  for (int x = 2; x < 78; ++x) {
    const auto rows = coveredRows(g, x);
    ASSERT_LT(rows.first, rows.second) << x;
    const double t = x / 80.0;  // x(t) = 80 t for this control
    const double y = 2 * t * (1 - t) * 60;
    EXPECT_NEAR(rows.first, y, 2.5) << x;
    EXPECT_LE(rows.second - rows.first, 4) << x;
  }
}

TEST(StrokerTest, ThinPathsJoinWithStraightEdges) {
  // A closed thin triangle: every side covered, the inside empty.
  Stroke s(1);
  s.builder.setLineStyle(2, &s.fill);
  const Point pts[] = {{10, 10}, {80, 10}, {45, 70}};
  for (int i = 0; i < 3; ++i) s.builder.strokeSegment(line(pts[i], pts[(i + 1) % 3]));
  s.builder.endPath();
  const auto g = s.grid(0, 0, 100, 100);
  EXPECT_TRUE(g.covered(45, 10));
  EXPECT_FALSE(g.covered(45, 30));
  EXPECT_FALSE(g.covered(5, 5));
  EXPECT_GT(g.coveredCount(), 200);
  EXPECT_LT(g.coveredCount(), 500);
}

TEST(StrokerTest, VectorOutputPassesSegmentsThrough) {
  Stroke s(1, true);
  s.builder.setLineStyle(30, &s.fill);
  EXPECT_EQ(s.builder.edgeLineWidth, 30);
  s.builder.strokeSegment(curve({0, 100}, {50, 0}, {100, 100}));
  s.builder.strokeSegment(line({100, 100}, {100, 100}));
  s.builder.endPath();
  const auto e = s.edges();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].x0, 0);
  EXPECT_EQ(e[0].y0, 100);
  EXPECT_EQ(e[0].cy, 0);
  EXPECT_EQ(e[0].lineWidth, 30);
  EXPECT_EQ(e[0].firstFill, &s.fill);
}

TEST(StrokerTest, HugeStrokesStayInTheEdgeRange) {
  Stroke s(4);
  s.builder.rangeCheck = 1;
  s.builder.setLineStyle(80, &s.fill);
  s.builder.strokeSegment(line({-3000000, -20}, {3000000, 40}));
  s.builder.strokeSegment(curve({3000000, 40}, {0, 9000000}, {-5000, 100}));
  s.builder.endPath();
  const auto e = s.edges();
  ASSERT_FALSE(e.empty());
  for (const RasterEdge& edge : e) {
    EXPECT_LT(edge.y0, edge.y1);
    EXPECT_GE(edge.x0, -32000);
    EXPECT_LE(edge.x1, 32000);
  }
  EXPECT_EQ(s.builder.depth, 0);
  // The line's body is still there near the origin, about 80 units thick (the
  // normal of so long a segment is scaled by a coarse 16.16 ratio).
  const auto g = s.grid(-100, -100, 100, 100);
  const auto rows = coveredRows(g, 0);
  EXPECT_NEAR(rows.second - rows.first, 80, 12);
  EXPECT_NEAR((rows.first + rows.second) / 2.0, 10, 2);
}

// Strokes through the real rasteriser: one render of the builder's edges with
// an opaque white fill over a blank 32-bit canvas.
struct RenderedStroke {
  RenderedStroke(int aa, int w, int h) : canvas(w, h), aa(aa), stroke(aa) {
    makeSolidFill(&fill, &context, 255, 255, 255, 255, 1);
  }
  void render() {
    context.setTarget(&canvas, nullptr, aa);
    context.resetEdges();
    context.destinationHasContent = 1;
    fill.prepare();
    context.addLayer(stroke.list, &fill, nullptr);
    context.rasterize();
  }
  RasterContext context;
  TestCanvas canvas;
  int aa;
  Stroke stroke;
  RasterFill fill{};
};

TEST(StrokerRenderTest, OnePixelVerticalLineCoversOnePixelColumn) {
  RenderedStroke r(4, 20, 20);
  r.stroke.builder.setLineStyle(4, &r.fill);
  r.stroke.builder.strokeSegment(line({41, 8}, {41, 72}));
  r.stroke.builder.endPath();
  r.render();
  for (int y = 4; y < 16; ++y) {
    EXPECT_EQ(r.canvas.alpha(10, y), 255) << y;
    EXPECT_EQ(r.canvas.alpha(9, y), 0) << y;
    EXPECT_EQ(r.canvas.alpha(11, y), 0) << y;
  }
  // Unsnapped (length 12), the same line straddles two columns half each.
  RenderedStroke u(4, 20, 20);
  u.stroke.builder.setLineStyle(4, &u.fill);
  u.stroke.builder.strokeSegment(line({41, 20}, {41, 32}));
  u.stroke.builder.endPath();
  u.render();
  EXPECT_GT(u.canvas.alpha(9, 6), 0);
  EXPECT_LT(u.canvas.alpha(9, 6), 255);
  EXPECT_GT(u.canvas.alpha(10, 6), 0);
  EXPECT_LT(u.canvas.alpha(10, 6), 255);
}

// The rasteriser's anti-aliased coverage of a stroked path agrees with the
// sampling model of the edges, pixel by pixel, at every factor.
class StrokerRenderAaTest : public ::testing::TestWithParam<int> {};

TEST_P(StrokerRenderAaTest, CoverageMatchesTheSampledEdges) {
  const int aa = GetParam();
  const int size = 120;
  RenderedStroke r(aa, size, size);
  r.stroke.builder.setLineStyle(7 * aa, &r.fill);
  const Point pts[] = {{10, 100}, {30, 15}, {55, 95}, {80, 20}, {110, 60}};
  for (int i = 0; i + 1 < 5; ++i) {
    r.stroke.builder.strokeSegment(line({pts[i].x * aa, pts[i].y * aa}, {pts[i + 1].x * aa, pts[i + 1].y * aa}));
  }
  r.stroke.builder.strokeSegment(
      curve({110 * aa, 60 * aa}, {60 * aa, 120 * aa}, {20 * aa, 110 * aa}));
  r.stroke.builder.endPath();
  r.render();
  const auto grid = sampleCoverage(r.stroke.edges(), 0, 0, size * aa, size * aa);
  int covered = 0, worst = 0;
  long long totalError = 0;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int samples = 0;
      for (int sy = 0; sy < aa; ++sy) {
        for (int sx = 0; sx < aa; ++sx) samples += grid.covered(px * aa + sx, py * aa + sy);
      }
      const int expected = samples * 255 / (aa * aa);
      const int got = r.canvas.alpha(px, py);
      covered += got > 0;
      totalError += std::abs(got - expected);
      worst = std::max(worst, std::abs(got - expected));
    }
  }
  EXPECT_GT(covered, 1000);
  // The rasteriser steps curves (the arcs of joins and caps, the curved segment)
  // by forward differences, so their samples may move a little; a wrong winding
  // or a missing piece shows as whole pixels.
  EXPECT_LT(totalError, 255LL * covered / 50) << "aa " << aa << ", worst pixel " << worst;
}

INSTANTIATE_TEST_SUITE_P(AntiAliasFactors, StrokerRenderAaTest, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return "AA" + std::to_string(info.param); });

#ifdef EDGE_TEST_HAVE_CAIRO
// Thick strokes with their round joins and caps cover what cairo covers for the
// same path with round joins and caps.
struct StrokePath {
  const char* name;
  int width;
  std::vector<std::vector<QuadCurve>> paths;
  bool closed;
};

class StrokeOracleTest : public ::testing::TestWithParam<StrokePath> {};

TEST_P(StrokeOracleTest, MatchesCairo) {
  const StrokePath& p = GetParam();
  Stroke s(1);
  s.builder.setLineStyle(p.width, &s.fill);
  for (const auto& path : p.paths) {
    for (const QuadCurve& c : path) s.builder.strokeSegment(c);
    s.builder.endPath();
  }
  const auto ours = s.grid(0, 0, 600, 600);
  const auto oracle = edge_test::cairoCoverage(
      [&](cairo_t* cr) {
        cairo_set_line_width(cr, p.width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (const auto& path : p.paths) {
          cairo_move_to(cr, path[0].anchor0.x, path[0].anchor0.y);
          for (const QuadCurve& c : path) {
            const double x0 = c.anchor0.x, y0 = c.anchor0.y;
            const double x1 = c.anchor1.x, y1 = c.anchor1.y;
            const double cx = c.control.x, cy = c.control.y;
            cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0),
                           x1 + 2.0 / 3 * (cx - x1), y1 + 2.0 / 3 * (cy - y1), x1, y1);
          }
          if (p.closed) cairo_close_path(cr);
        }
        cairo_stroke(cr);
      },
      0, 0, 600, 600);
  edge_test::writeComparisonPng(ours, oracle, p.name);
  const int mismatches = edge_test::mismatchCount(ours, oracle);
  ASSERT_GT(oracle.coveredCount(), 1000);
  // Only samples at the outline may differ (integer normals, quadratic arcs,
  // rounded crossings): none farther than 2 units from cairo's boundary.
  EXPECT_EQ(edge_test::deepMismatchCount(ours, oracle, 2), 0);
  EXPECT_LE(mismatches, oracle.coveredCount() / 25) << mismatches << " of " << oracle.coveredCount();
}

std::vector<QuadCurve> polyline(std::initializer_list<Point> pts, bool close) {
  std::vector<QuadCurve> out;
  const std::vector<Point> v(pts);
  for (std::size_t i = 0; i + 1 < v.size(); ++i) out.push_back(line(v[i], v[i + 1]));
  if (close) out.push_back(line(v.back(), v.front()));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StrokeOracleTest,
    ::testing::Values(
        StrokePath{"stroke_square", 40, {polyline({{100, 100}, {500, 100}, {500, 500}, {100, 500}}, true)}, true},
        StrokePath{"stroke_zigzag", 30,
                   {polyline({{60, 500}, {150, 80}, {260, 520}, {360, 60}, {540, 300}}, false)}, false},
        StrokePath{"stroke_sharp_turn", 50, {polyline({{80, 300}, {520, 320}, {90, 360}}, false)}, false},
        StrokePath{"stroke_curves", 36,
                   {{curve({80, 500}, {80, 80}, {300, 120}), curve({300, 120}, {560, 160}, {520, 520}),
                     curve({520, 520}, {300, 300}, {200, 560})}},
                   false},
        StrokePath{"stroke_two_paths", 24,
                   {polyline({{60, 100}, {540, 140}}, false), polyline({{80, 400}, {300, 250}, {520, 420}}, false)},
                   false},
        // Controls on an anchor: the chord gives the normal there.
        StrokePath{"stroke_control_on_anchor", 30,
                   {{curve({100, 100}, {100, 100}, {450, 250}), curve({450, 250}, {300, 500}, {300, 500}),
                     curve({300, 500}, {120, 480}, {120, 480})}},
                   false},
        StrokePath{"stroke_narrow", 6, {polyline({{50, 50}, {550, 300}, {100, 550}}, false)}, false}),
    [](const ::testing::TestParamInfo<StrokePath>& info) { return std::string(info.param.name); });
#endif

}  // namespace
