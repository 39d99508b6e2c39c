// Thick strokes with round joins and caps, built by the stroker and filled by our
// rasteriser, against cairo stroking the same paths with round joins and caps:
// factor 4 against a 4x4 grid of cairo's non-anti-aliased samples, factor 1
// against its non-anti-aliased mode.
#if __has_include(<cairo.h>)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_context.h"
#include "tests/render/cairo_oracle.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {

constexpr int kSide = 160;  // canvas pixels

using Piece = PathPiece;  // pixels

struct StrokeCase {
  const char* name;
  int width;  // pixels
  std::vector<std::vector<Piece>> paths;
  bool closed;
  // Widths of 1 to 3 pixels at factor 1 are hairline strips, not round
  // strokes, so those are compared at factor 4 only.
  bool atFactor1;
  bool curved;
};

std::vector<Piece> polyline(std::initializer_list<Point> points, bool close) {
  std::vector<Piece> out;
  const std::vector<Point> v(points);
  for (size_t i = 0; i + 1 < v.size(); ++i) out.push_back({false, v[i], {}, v[i + 1]});
  if (close) out.push_back({false, v.back(), {}, v.front()});
  return out;
}

std::vector<int> ourCoverage(const StrokeCase& k, int aa) {
  TestCanvas canvas(kSide, kSide);
  CoverageBuild build(aa);
  build.builder.setLineStyle(k.width * aa, &build.fill);
  for (const auto& path : k.paths) {
    for (const Piece& p : path) build.builder.strokeSegment(pieceCurve(p, aa));
    build.builder.endPath();
  }
  return build.rasterize(&canvas);
}

// cairo's non-anti-aliased stroke of the path at AA times the size, its AA x AA
// samples of each pixel counted (cairo's own 4x4-grid converter rounds
// crossings to its grid and widens thick strokes by about a sub-pixel, more than
// the outline differences this test looks for). Moved down by half a sub-row:
// our sub-row r samples y = r, cairo pixel centres.
std::vector<int> cairoCoverage(const StrokeCase& k, int aa) {
  CairoA8 cairo(kSide * aa);
  cairo_t* cr = cairo.cr;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_tolerance(cr, 0.01);
  cairo_translate(cr, 0, 0.5);
  cairo_scale(cr, aa, aa);
  cairo_set_line_width(cr, k.width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  appendCairoPath(cr, k.paths, k.closed);
  cairo_stroke(cr);
  return cairo.sampleCoverage(aa);
}

// The distance from each pixel centre to the nearest point of the path's centre
// line; the stroke's boundary is where it equals half the width.
std::vector<double> centreDistance(const StrokeCase& k) {
  std::vector<double> distance(size_t(kSide) * kSide, 1e9);
  for (const auto& path : k.paths) {
    for (const Piece& p : path) {
      const Point c = p.curve ? p.c : Point{(p.a.x + p.b.x) / 2, (p.a.y + p.b.y) / 2};
      const double length = std::hypot(p.b.x - p.a.x, p.b.y - p.a.y) + std::hypot(c.x - p.a.x, c.y - p.a.y) +
                            std::hypot(p.b.x - c.x, p.b.y - c.y);
      const int steps = std::max(1, int(std::ceil(length * 8)));
      const int reach = k.width / 2 + 3;
      for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps, u = 1 - t;
        double px = u * p.a.x + t * p.b.x, py = u * p.a.y + t * p.b.y;
        if (p.curve) {
          px = u * u * p.a.x + 2 * t * u * c.x + t * t * p.b.x;
          py = u * u * p.a.y + 2 * t * u * c.y + t * t * p.b.y;
        }
        for (int y = std::max(0, int(py) - reach); y <= std::min(kSide - 1, int(py) + reach); ++y) {
          for (int x = std::max(0, int(px) - reach); x <= std::min(kSide - 1, int(px) + reach); ++x) {
            double& d = distance[size_t(y) * kSide + x];
            d = std::min(d, std::hypot(x + 0.5 - px, y + 0.5 - py));
          }
        }
      }
    }
  }
  return distance;
}

class StrokeCairoTest : public ::testing::TestWithParam<StrokeCase> {};

// Pixels farther than 1.5 pixels from the stroke's boundary match exactly. Nearer
// it, the outline differs from cairo's by our integer normals (a width of w
// sub-pixels is kept to the sub-pixel), the quadratic arcs of joins and caps and
// the offset curves (within a sub-pixel or so of the true circle or offset), on
// top of the crossing roundings of both scan converters and our forward
// differences along curves. The offset sides of a curve are single quadratics
// whose control arm is scaled by the chord ratio, which strays from the true
// offset by up to about a pixel at these widths. So at factor 4 every boundary
// pixel is within 10 of 16 samples (160) of cairo's (12, 192, along curves), at
// most 3 % (8 % along curves) differ by more than 4 samples and the average
// difference stays under one sample; at factor 1 at most 8 % (16 % along
// curves) of the boundary pixels differ. Widths are even: a width is halved to whole sub-pixels for the
// normals, so an odd width at factor 1 comes out one pixel narrower.
TEST_P(StrokeCairoTest, CoverageMatchesCairo) {
  const StrokeCase& k = GetParam();
  const std::vector<double> distance = centreDistance(k);
  const double half = k.width / 2.0;
  for (const int aa : {1, 4}) {
    if (aa == 1 && !k.atFactor1) continue;
    const std::vector<int> ours = ourCoverage(k, aa);
    const std::vector<int> theirs = cairoCoverage(k, aa);
    CoverageDifferences boundary;
    int inner = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const size_t i = size_t(y) * kSide + x;
        const int a = ours[i], b = theirs[i];
        if (std::abs(distance[i] - half) > 1.5) {
          inner += distance[i] < half;
          ASSERT_EQ(a, b) << k.name << " AA " << aa << " at " << x << "," << y;
          ASSERT_EQ(b, distance[i] < half ? 255 : 0) << k.name << " AA " << aa << " at " << x << "," << y;
          continue;
        }
        boundary.add(a, b);
        if (aa == 4) {
          EXPECT_LE(std::abs(a - b), (k.curved ? 12 : 10) * 16) << k.name << " at " << x << "," << y;
        }
      }
    }
    const std::string what = std::string(k.name) + " AA " + std::to_string(aa) + ": " + boundary.describe("boundary");
    EXPECT_GT(boundary.pixels, 100) << what;
    if (aa == 4) {
      EXPECT_LE(boundary.far * 100, boundary.pixels * (k.curved ? 8 : 3)) << what;
      EXPECT_LT(boundary.total, 16LL * boundary.pixels) << what;
    } else {
      EXPECT_LE(boundary.differing * 100, boundary.pixels * (k.curved ? 16 : 8)) << what;
    }
    if (k.width >= 6) {
      EXPECT_GT(inner, 100) << what;
    }
    RecordProperty(std::string(k.name) + "_aa" + std::to_string(aa), what);
    const std::string base = std::string("stroke_cairo_") + k.name + "_aa" + std::to_string(aa);
    writeCoveragePngs(base, ours, theirs, kSide);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StrokeCairoTest,
    ::testing::Values(
        StrokeCase{"zigzag", 10, {polyline({{15, 140}, {40, 20}, {75, 135}, {105, 25}, {145, 90}}, false)}, false,
                   true, false},
        StrokeCase{"square", 8, {polyline({{25, 25}, {135, 30}, {130, 135}, {30, 130}}, true)}, true, true, false},
        StrokeCase{"curves", 10,
                   {{{true, {20, 140}, {20, 20}, {80, 30}}, {true, {80, 30}, {150, 40}, {140, 140}},
                     {true, {140, 140}, {80, 80}, {50, 150}}}},
                   false, true, true},
        StrokeCase{"sharp_turn", 14, {polyline({{20, 70}, {140, 80}, {25, 100}}, false)}, false, true, false},
        StrokeCase{"thin_diagonals", 3,
                   {polyline({{10, 10}, {150, 60}}, false), polyline({{20, 150}, {60, 15}}, false),
                    polyline({{90, 150}, {150, 100}, {100, 80}}, false)},
                   false, false, false}),
    [](const ::testing::TestParamInfo<StrokeCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif
