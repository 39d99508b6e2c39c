// Shapes of lines and quadratic curves filled with solid colours, linear and
// radial gradients and bitmaps, under the three fill rules and the three
// anti-alias factors. Each picture is written as a PNG for a person to look at;
// the checks hold every fill kind to the coverage of the same shape filled
// solid, and to the colours of the fill painted over the whole target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_context.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {

constexpr int kSize = 96;

enum class Kind { Solid, Linear, Radial, Bitmap };

struct Scene {
  RasterContext context;
  RasterImage image;
  RasterFill fill;   // the fill under test
  RasterFill other;  // the second fill of two-sided edges
  RasterFill none;   // the outside of two-sided outlines: a mask, never painted

  explicit Scene(Kind kind) {
    EXPECT_TRUE(image.allocate(ImageFormat::Argb32, 8, 8, nullptr));
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint32_t v = ((x + y) & 1) ? argb(255, 250, 200, 40) : argb(255, 30, 60, 160 + 10 * x);
        std::memcpy(image.pixelRows + y * image.rowBytes + 4 * x, &v, 4);
      }
    }
    makeSolidFill(&fill, &context, 200, 30, 60, 255, 2);
    makeSolidFill(&other, &context, 40, 160, 90, 255, 1);
    makeSolidFill(&none, &context, 0, 0, 0, 255, 0);
    none.kind = FillKind::Mask;
    switch (kind) {
      case Kind::Solid: break;
      case Kind::Linear:
      case Kind::Radial: {
        fill.kind = FillKind::Gradient;
        fill.gradient.style = kind == Kind::Radial ? 0x12 : 0x10;
        GradientStops& s = fill.gradient.stops;
        s = GradientStops{};
        s.count = 3;
        const uint8_t colours[3][4] = {{255, 0, 0, 255}, {255, 255, 0, 255}, {0, 0, 255, 255}};
        const uint8_t ratios[3] = {0, 128, 255};
        for (int i = 0; i < 3; ++i) {
          s.ratios[i] = ratios[i];
          std::memcpy(s.colors[i], colours[i], 4);
        }
        // Gradient square over the middle of the target, tilted for the linear one.
        const Fixed scale = 0x400000 / (kSize / 2) * 256;
        fill.gradient.deviceToGradient =
            kind == Kind::Radial ? Matrix{scale, 0, 0, scale, -0x400000, -0x400000}
                                 : Matrix{scale, scale / 4, 0, scale, -0x400000, 0};
        break;
      }
      case Kind::Bitmap:
        fill.kind = FillKind::RasterImage;
        fill.image.style = 0;  // repeating
        fill.image.image = &image;
        fill.image.deviceToImage = Matrix{0x4000, 0, 0, 0x4000, 0, 0};  // 4 device pixels per image pixel
        fill.image.transform.setIdentity();
        break;
    }
  }
  ~Scene() {
    fill.release();
    image.free();
  }
};

// Two circles and a wedge of lines; under the two-sided rule a square split by
// a curve, the fill on one side and the other fill on the other.
RasterEdge* buildShape(EdgeDisplay* display, FillRule rule, RasterFill* fill, RasterFill* other,
                       RasterFill* none, int aa) {
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(display, &edges);
  builder.rule = rule;
  auto curve = [&](int x0, int y0, int cx, int cy, int x1, int y1) {
    QuadCurve q;
    QuadCurve::makeCurve({x0 * aa, y0 * aa}, {cx * aa, cy * aa}, {x1 * aa, y1 * aa}, &q);
    builder.addFillCurve(q);
  };
  auto line = [&](int x0, int y0, int x1, int y1) { builder.emitStraight({x0 * aa, y0 * aa}, {x1 * aa, y1 * aa}); };
  if (rule == FillRule::TwoSided) {
    // Each crossing toggles both fills of its edge: outside | other | fill | outside.
    builder.firstFill = none;
    builder.secondFill = other;
    line(4, 8, 4, 88);
    builder.firstFill = other;
    builder.secondFill = fill;
    curve(10, 8, 70, 48, 30, 88);
    builder.firstFill = fill;
    builder.secondFill = none;
    line(92, 8, 92, 88);
    return edges;
  }
  builder.firstFill = fill;
  auto circle = [&](double cx, double cy, double r) {
    const double k = 1 / std::cos(M_PI / 8);
    for (int i = 0; i < 8; ++i) {
      const double a0 = i * M_PI / 4, a1 = (i + 1) * M_PI / 4, am = (a0 + a1) / 2;
      curve(int(std::lround(cx + r * std::cos(a0))), int(std::lround(cy + r * std::sin(a0))),
            int(std::lround(cx + k * r * std::cos(am))), int(std::lround(cy + k * r * std::sin(am))),
            int(std::lround(cx + r * std::cos(a1))), int(std::lround(cy + r * std::sin(a1))));
    }
  };
  circle(40, 44, 32);
  circle(54, 50, 22);
  line(6, 90, 90, 70);
  line(90, 70, 80, 92);
  line(80, 92, 6, 90);
  return edges;
}

void render(Scene* scene, TestCanvas* canvas, int aa, FillRule rule, bool wholeTarget) {
  PoolDisplay display(aa);
  RasterEdge* edges;
  if (wholeTarget) {
    EdgeList rect;
    rect.rect(0, 0, kSize * aa, kSize * aa, &scene->fill);
    scene->context.setTarget(canvas, nullptr, aa);
    scene->context.resetEdges();
    scene->fill.prepare();
    scene->other.prepare();
    scene->context.addLayer(rect.head, fillList({&scene->other, &scene->fill}), nullptr);
    scene->context.rasterize();
    return;
  }
  edges = buildShape(&display, rule, &scene->fill, &scene->other, &scene->none, aa);
  scene->context.setTarget(canvas, nullptr, aa);
  scene->context.resetEdges();
  scene->fill.prepare();
  scene->other.prepare();
  scene->context.addLayer(edges, fillList({&scene->other, &scene->fill}), nullptr);
  scene->context.rasterize();
}

struct GalleryCase {
  Kind kind;
  FillRule rule;
  int aa;
};

std::string caseName(const GalleryCase& c) {
  static const char* kinds[] = {"solid", "linear", "radial", "bitmap"};
  static const char* rules[] = {"twosided", "evenodd", "nonzero"};
  return std::string(kinds[int(c.kind)]) + "_" + rules[int(c.rule)] + "_aa" + std::to_string(c.aa);
}

class Gallery : public ::testing::TestWithParam<GalleryCase> {};

TEST_P(Gallery, FillFollowsTheSolidCoverage) {
  const GalleryCase c = GetParam();
  // Coverage of the shape: the same edges with a solid fill.
  Scene solid(Kind::Solid);
  TestCanvas coverage(kSize, kSize);
  render(&solid, &coverage, c.aa, c.rule, false);

  Scene scene(c.kind);
  TestCanvas picture(kSize, kSize);
  render(&scene, &picture, c.aa, c.rule, false);
  Scene whole(c.kind);
  TestCanvas reference(kSize, kSize);
  render(&whole, &reference, c.aa, c.rule, true);

  // Gradient indexes may differ by one between a span walk and a single pixel.
  const int tolerance = (c.kind == Kind::Linear || c.kind == Kind::Radial) ? 4 : 0;
  int covered = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      ASSERT_EQ(picture.alpha(x, y), coverage.alpha(x, y)) << caseName(c) << " at " << x << "," << y;
      if (coverage.alpha(x, y) == 0) {
        ASSERT_EQ(picture.at(x, y), 0u);
        continue;
      }
      if (c.rule == FillRule::TwoSided || coverage.alpha(x, y) != 255) continue;
      ++covered;
      ASSERT_NEAR(picture.red(x, y), reference.red(x, y), tolerance) << caseName(c) << " at " << x << "," << y;
      ASSERT_NEAR(picture.green(x, y), reference.green(x, y), tolerance) << caseName(c) << " at " << x << "," << y;
      ASSERT_NEAR(picture.blue(x, y), reference.blue(x, y), tolerance) << caseName(c) << " at " << x << "," << y;
    }
  }
  if (c.rule != FillRule::TwoSided) {
    EXPECT_GT(covered, kSize * kSize / 4);
  }
  dumpTestPng32(("gallery_" + caseName(c) + ".png").c_str(), picture.pixels, kSize, kSize, picture.rowBytes);
}

std::vector<GalleryCase> galleryCases() {
  std::vector<GalleryCase> cases;
  for (Kind k : {Kind::Solid, Kind::Linear, Kind::Radial, Kind::Bitmap}) {
    for (FillRule r : {FillRule::TwoSided, FillRule::EvenOdd, FillRule::NonZero}) {
      for (int aa : {1, 2, 4}) cases.push_back({k, r, aa});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fills, Gallery, ::testing::ValuesIn(galleryCases()),
                         [](const auto& info) { return caseName(info.param); });

}  // namespace
