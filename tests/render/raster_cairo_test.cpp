// Coverage of filled shapes checked against cairo. Our sub-row r samples the
// outline at y = r and a crossing is rounded to the nearest column, so a sample
// sits at (column + 0.5, row); cairo samples pixel centres, so its path is moved
// down by half a sample. At factor a cairo draws at a times the size without
// anti-aliasing and the a x a samples of each pixel are counted.
#if __has_include(<cairo.h>)
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_context.h"
#include "tests/render/cairo_oracle.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {

constexpr int kSize = 64;

using Segment = PathPiece;  // pixels

struct Shape {
  const char* name;
  std::vector<std::vector<Segment>> contours;
  bool hasCurves;
  bool tightCurves = false;  // curves bending over few rows (glyphs)
};

std::vector<Segment> polygon(std::initializer_list<Point> points) {
  std::vector<Segment> s;
  const Point* p = points.begin();
  for (size_t i = 0; i < points.size(); ++i) s.push_back({false, p[i], {}, p[(i + 1) % points.size()]});
  return s;
}

// A circle of eight quadratic pieces, rounded to whole pixels.
std::vector<Segment> circle(double cx, double cy, double r) {
  std::vector<Segment> s;
  const double k = 1 / std::cos(M_PI / 8);
  for (int i = 0; i < 8; ++i) {
    const double a0 = i * M_PI / 4, a1 = (i + 1) * M_PI / 4, am = (a0 + a1) / 2;
    auto pt = [](double x, double y) { return Point{int(std::lround(x)), int(std::lround(y))}; };
    s.push_back({true, pt(cx + r * std::cos(a0), cy + r * std::sin(a0)),
                 pt(cx + k * r * std::cos(am), cy + k * r * std::sin(am)),
                 pt(cx + r * std::cos(a1), cy + r * std::sin(a1))});
  }
  return s;
}

std::vector<Shape> corpus() {
  std::vector<Shape> shapes;
  shapes.push_back({"triangle", {polygon({{3, 2}, {60, 11}, {21, 57}})}, false});
  shapes.push_back({"star", {polygon({{32, 3}, {49, 58}, {4, 23}, {60, 23}, {15, 58}})}, false});
  shapes.push_back({"frame", {polygon({{4, 4}, {60, 6}, {58, 60}, {6, 57}}), polygon({{20, 18}, {44, 20}, {42, 46}, {18, 44}})}, false});
  shapes.push_back({"sliver", {polygon({{2, 30}, {62, 33}, {2, 32}})}, false});
  shapes.push_back({"circles", {circle(28, 30, 24), circle(38, 34, 14)}, true});
  shapes.push_back({"blob", {{{true, {4, 32}, {10, -6}, {40, 8}}, {true, {40, 8}, {70, 20}, {50, 44}},
                              {true, {50, 44}, {32, 70}, {20, 50}}, {true, {20, 50}, {10, 36}, {4, 32}}}},
                   true});
  return shapes;
}

#ifdef CAIRO_ORACLE_HAS_FONTS
// Glyph outlines of an installed TrueType font at 48 pixels, points rounded to
// whole pixels; empty when no such font is installed.
std::vector<Shape> glyphCorpus() {
  std::vector<Shape> shapes;
  const std::string file = findFontFile("sans-serif");
  FreeTypeFace font;
  if (file.empty() || !font.open(file)) return shapes;
  FT_Face face = font.face;
  FT_Set_Pixel_Sizes(face, 0, 48);
  static const char* const kNames[] = {"glyph_S", "glyph_g", "glyph_ampersand", "glyph_e", "glyph_at"};
  const char chars[] = {'S', 'g', '&', 'e', '@'};
  for (int i = 0; i < 5; ++i) {
    if (FT_Load_Char(face, FT_ULong(chars[i]), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    OutlineSink sink;
    // 26.6 to whole pixels, y downwards from the baseline at 48.
    sink.map = [](const FT_Vector* v) { return Point{int((v->x + 32) >> 6) + 4, 48 - int((v->y + 32) >> 6)}; };
    // Cubic outlines (other font kinds) are not what the rasteriser takes.
    if (!sink.decompose(&face->glyph->outline)) continue;
    std::vector<std::vector<Segment>> contours;
    for (auto& c : sink.contours) {
      if (!c.empty()) contours.push_back(std::move(c));
    }
    if (!contours.empty()) shapes.push_back({kNames[i], std::move(contours), true, true});
  }
  return shapes;
}
#endif

// Our coverage as alpha: an opaque black fill over a transparent target.
std::vector<int> ourCoverage(const Shape& shape, FillRule rule, int aa, TestCanvas* canvas) {
  CoverageBuild build(aa);
  build.builder.firstFill = &build.fill;
  build.builder.rule = rule;
  for (const auto& contour : shape.contours) {
    for (const Segment& s : contour) build.builder.addFillCurve(pieceCurve(s, aa));
  }
  return build.rasterize(canvas);
}

// cairo's samples counted per pixel, turned into alpha by our normalisation.
std::vector<int> cairoCoverage(const Shape& shape, FillRule rule, int aa) {
  CairoA8 cairo(kSize * aa);
  cairo_t* cr = cairo.cr;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, cairoFillRule(rule));
  cairo_translate(cr, 0, 0.5);
  cairo_scale(cr, aa, aa);
  appendCairoPath(cr, shape.contours, true);
  cairo_set_tolerance(cr, 0.01);
  cairo_fill(cr);
  return cairo.sampleCoverage(aa);
}

struct Params {
  int aa;
  FillRule rule;
};

class CairoCoverage : public ::testing::TestWithParam<Params> {};

// Pixels whose whole 3x3 neighbourhood cairo fills (or leaves empty) must match
// exactly. Pixels along the outline may differ: straight outlines by rounding
// ties, at most one sample of the pixel (factor 1: at most 2 % of the outline
// pixels differ); curves by up to one sub-pixel line, AA samples of the pixel,
// and at factor 1 on at most 6 % of the outline pixels, since the forward
// differences walk the curve in steps and take a row's crossing at the first
// step past it.
void compareWithCairo(const std::vector<Shape>& shapes, const Params& p) {
  const int samples = p.aa * p.aa;
  for (const Shape& shape : shapes) {
    TestCanvas canvas(kSize, kSize);
    const std::vector<int> ours = ourCoverage(shape, p.rule, p.aa, &canvas);
    const std::vector<int> theirs = cairoCoverage(shape, p.rule, p.aa);
    const int allowedSamples = shape.hasCurves ? p.aa : 1;
    const int tolerance = (allowedSamples * 255 + samples - 1) / samples + 1;
    CoverageDifferences outline;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        bool allFull = true, allEmpty = true;
        for (int j = -1; j <= 1; ++j) {
          for (int i = -1; i <= 1; ++i) {
            const int xx = x + i, yy = y + j;
            const int v = (xx < 0 || yy < 0 || xx >= kSize || yy >= kSize) ? 0 : theirs[yy * kSize + xx];
            allFull = allFull && v == 255;
            allEmpty = allEmpty && v == 0;
          }
        }
        const int a = ours[y * kSize + x], b = theirs[y * kSize + x];
        if (allFull || allEmpty) {
          ASSERT_EQ(a, b) << shape.name << " AA " << p.aa << " at " << x << "," << y;
          continue;
        }
        outline.add(a, b);
        if (p.aa > 1) {
          EXPECT_LE(std::abs(a - b), tolerance) << shape.name << " AA " << p.aa << " at " << x << "," << y;
        }
      }
    }
    if (p.aa == 1) {
      EXPECT_LE(outline.differing * 100, outline.pixels * (shape.hasCurves ? 6 : 2))
          << shape.name << ": " << outline.differing << " of " << outline.pixels;
    }
    const std::string base = std::string("cairo_") + shape.name + "_aa" + std::to_string(p.aa) + "_rule" +
                             std::to_string(int(p.rule));
    writeCoveragePngs(base, ours, theirs, kSize);
    ::testing::Test::RecordProperty(base, std::to_string(outline.differing) + " of " + std::to_string(outline.pixels) +
                                              " outline pixels differ, worst by " + std::to_string(outline.worst));
  }
}

TEST_P(CairoCoverage, MatchesCairoSamples) { compareWithCairo(corpus(), GetParam()); }

#ifdef CAIRO_ORACLE_HAS_FONTS
TEST_P(CairoCoverage, GlyphOutlinesMatchCairoSamples) {
  const std::vector<Shape> glyphs = glyphCorpus();
  if (glyphs.empty()) GTEST_SKIP() << "no TrueType sans-serif font installed";
  compareWithCairo(glyphs, GetParam());
}
#endif

INSTANTIATE_TEST_SUITE_P(Shapes, CairoCoverage,
                         ::testing::Values(Params{1, FillRule::EvenOdd}, Params{1, FillRule::NonZero},
                                           Params{2, FillRule::EvenOdd}, Params{2, FillRule::NonZero},
                                           Params{4, FillRule::EvenOdd}, Params{4, FillRule::NonZero}),
                         [](const auto& info) {
                           return "AA" + std::to_string(info.param.aa) +
                                  (info.param.rule == FillRule::EvenOdd ? "EvenOdd" : "NonZero");
                         });

}  // namespace
#endif
