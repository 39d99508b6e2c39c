// Glyph outlines of an installed font, taken through FreeType, filled by our
// rasteriser and by cairo: factor 4 against cairo's 4x4-grid scan converter
// (CAIRO_ANTIALIAS_FAST) and factor 1 against its non-anti-aliased mode. Both
// get the very same quadratic segments in sub-pixels, so what differs is the
// scan conversion alone.
#if __has_include(<cairo.h>) && __has_include(<ft2build.h>) && __has_include(<fontconfig/fontconfig.h>)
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

using Piece = PathPiece;
using Contour = PathContour;

// Our coverage as alpha: an opaque fill over a transparent target.
std::vector<int> ourCoverage(const std::vector<Contour>& contours, FillRule rule, int aa, int side) {
  TestCanvas canvas(side, side);
  CoverageBuild build(aa);
  build.builder.firstFill = &build.fill;
  build.builder.rule = rule;
  for (const Contour& contour : contours) {
    for (const Piece& p : contour) build.builder.addFillCurve(pieceCurve(p));
  }
  return build.rasterize(&canvas);
}

// cairo's coverage of the same pieces, drawn in sub-pixels scaled back to pixels.
// Our sub-row r samples the outline at y = r (and a crossing is rounded to the
// nearest column, a sample at column + 0.5), cairo samples the middle of its
// grid cells, so its path moves down by half a sub-row.
std::vector<int> cairoCoverage(const std::vector<Contour>& contours, FillRule rule, int aa, int side) {
  CairoA8 cairo(side);
  cairo_t* cr = cairo.cr;
  cairo_set_antialias(cr, aa == 4 ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, cairoFillRule(rule));
  cairo_set_tolerance(cr, 0.01);
  cairo_translate(cr, 0, 0.5 / aa);
  cairo_scale(cr, 1.0 / aa, 1.0 / aa);
  appendCairoPath(cr, contours, true);
  cairo_fill(cr);
  return cairo.alpha();
}

// Marks the pixels whose centre lies within 1.5 pixels of the outline: there
// the samplers may disagree (cairo's non-anti-aliased converter, for one, fills
// a notch a pixel narrower than the exact outline has it where a curve leaves
// a stem); every other pixel is wholly inside or outside.
std::vector<uint8_t> outlineBand(const std::vector<Contour>& contours, int aa, int side) {
  std::vector<uint8_t> band(size_t(side) * side, 0);
  constexpr double kReach = 1.5;
  auto mark = [&](double px, double py) {
    for (int y = int(std::floor(py - kReach - 1)); y <= int(std::ceil(py + kReach)); ++y) {
      for (int x = int(std::floor(px - kReach - 1)); x <= int(std::ceil(px + kReach)); ++x) {
        if (x < 0 || y < 0 || x >= side || y >= side) continue;
        if (std::hypot(x + 0.5 - px, y + 0.5 - py) <= kReach) band[size_t(y) * side + x] = 1;
      }
    }
  };
  for (const Contour& contour : contours) {
    for (const Piece& p : contour) {
      const Point c = p.curve ? p.c : Point{(p.a.x + p.b.x) / 2, (p.a.y + p.b.y) / 2};
      const double length = std::hypot(p.b.x - p.a.x, p.b.y - p.a.y) + std::hypot(c.x - p.a.x, c.y - p.a.y) +
                            std::hypot(p.b.x - c.x, p.b.y - c.y);
      // Points at most a tenth of a pixel apart.
      const int steps = std::max(1, int(std::ceil(length / aa * 10)));
      for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps, u = 1 - t;
        double x = u * p.a.x + t * p.b.x, y = u * p.a.y + t * p.b.y;
        if (p.curve) {
          x = u * u * p.a.x + 2 * t * u * c.x + t * t * p.b.x;
          y = u * u * p.a.y + 2 * t * u * c.y + t * t * p.b.y;
        }
        mark(x / aa, y / aa);
      }
    }
  }
  return band;
}

class GlyphCairoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fontPath_ = findFontFile("DejaVu Sans");
    if (fontPath_.empty()) GTEST_SKIP() << "no scalable font found through fontconfig";
    if (!font_.open(fontPath_)) GTEST_SKIP() << "FreeType did not open " << fontPath_;
    if (!FT_IS_SCALABLE(font_.face)) GTEST_SKIP() << "no outline font at " << fontPath_;
  }

  // The outline of one character at a pixel size, placed in a square canvas; empty
  // when the font has no outline for it.
  std::vector<Contour> glyph(FT_ULong code, int pixels, int aa, int side) {
    std::vector<Contour> none;
    FT_Face face = font_.face;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0) return none;
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return none;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return none;
    // 26.6 with y up to sub-pixels with y down, the origin at (4.25, 3/4 down) pixels.
    const double originX = 4.25, baseline = side * 0.75;
    OutlineSink sink;
    sink.map = [=](const FT_Vector* v) {
      return Point{int(std::lround((originX + v->x / 64.0) * aa)), int(std::lround((baseline - v->y / 64.0) * aa))};
    };
    sink.splitCubics = true;
    if (!sink.decompose(&face->glyph->outline)) return none;
    sink.close();
    return sink.contours;
  }

  std::string fontPath_;
  FreeTypeFace font_;
};

// Pixels farther than 1.5 pixels from the outline match exactly (wholly inside
// or outside). Nearer the outline a crossing may move by a sub-pixel: our splits
// round their points to whole sub-pixels, cairo's 4x4 grid rounds crossings to
// its columns, and our rasteriser steps curves by forward differences that
// stop up to half a sub-row past the sampled row, which on a nearly horizontal
// stretch moves the crossing by several columns. So at factor 4 every outline
// pixel is within 10 of 16 samples (160) of cairo's, at most 3 % of them differ
// by more than 4 samples (64, plus 1 for cairo's 16 n against our 255 n / 16)
// and they differ by less than one sample on average; at factor 1 at most 8 % of
// the outline pixels differ.
TEST_F(GlyphCairoTest, CoverageMatchesCairo) {
  const char32_t characters[] = {U'a', U'g', U'S', U'&', U'@', U'Q', U'8', U'e', U'%', U'B'};
  int glyphs = 0;
  for (const int aa : {1, 4}) {
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      // At 160 pixels single curves are taller than 256 sub-pixels, so the
      // builder halves them.
      for (const int size : {12, 44, 160}) {
        const int side = std::max(64, size + size / 2);  // canvas pixels, one glyph per canvas
        CoverageDifferences outline;
        int inner = 0;
        for (const char32_t ch : characters) {
          const std::vector<Contour> contours = glyph(ch, size, aa, side);
          if (contours.empty()) continue;
          ++glyphs;
          const std::vector<int> ours = ourCoverage(contours, rule, aa, side);
          const std::vector<int> theirs = cairoCoverage(contours, rule, aa, side);
          const std::vector<uint8_t> nearOutline = outlineBand(contours, aa, side);
          for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
              const int a = ours[y * side + x], b = theirs[y * side + x];
              if (!nearOutline[y * side + x]) {
                inner += b == 255;
                ASSERT_EQ(a, b) << "U+" << std::hex << unsigned(ch) << std::dec << " size " << size
                                << " AA " << aa << " at " << x << "," << y;
                ASSERT_TRUE(a == 0 || a == 255) << "U+" << std::hex << unsigned(ch) << std::dec << " size "
                                                << size << " AA " << aa << " at " << x << "," << y;
                continue;
              }
              outline.add(a, b);
              if (aa == 4) {
                EXPECT_LE(std::abs(a - b), 10 * 16)
                    << "U+" << std::hex << unsigned(ch) << std::dec << " size " << size << " at " << x << "," << y;
              }
            }
          }
          const std::string base = "glyph_u" + std::to_string(unsigned(ch)) + "_px" + std::to_string(size) + "_aa" +
                                   std::to_string(aa) + "_rule" + std::to_string(int(rule));
          writeCoveragePngs(base, ours, theirs, side);
        }
        if (outline.pixels == 0) continue;
        const std::string what = "AA " + std::to_string(aa) + " rule " + std::to_string(int(rule)) + " size " +
                                 std::to_string(size) + ": " + outline.describe("outline");
        if (aa == 4) {
          EXPECT_LE(outline.far * 100, outline.pixels * 3) << what;
          EXPECT_LT(outline.total, 16LL * outline.pixels) << what;
        } else {
          EXPECT_LE(outline.differing * 100, outline.pixels * 8) << what;
        }
        if (size > 40) {
          EXPECT_GT(inner, 100) << what;
        }
        RecordProperty("aa" + std::to_string(aa) + "_rule" + std::to_string(int(rule)) + "_px" + std::to_string(size),
                       what);
      }
    }
  }
  EXPECT_GT(glyphs, 0) << "no glyph outlines in " << fontPath_;
}

}  // namespace
#endif
