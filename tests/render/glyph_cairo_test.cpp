// Glyph outlines of an installed font, taken through FreeType, filled by our
// rasteriser and by cairo: factor 4 against cairo's 4x4-grid scan converter
// (CAIRO_ANTIALIAS_FAST) and factor 1 against its non-anti-aliased mode. Both
// get the very same quadratic segments in sub-pixels, so what differs is the
// scan conversion alone.
#if __has_include(<cairo.h>) && __has_include(<ft2build.h>) && __has_include(<fontconfig/fontconfig.h>)
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/render/edge_builder.h"
#include "core/render/raster_context.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {


// One outline piece in device sub-pixels; c is the control point of a curve.
struct Piece {
  bool curve;
  Point a, c, b;
};
using Contour = std::vector<Piece>;

// The path of a font found through fontconfig, or empty.
std::string findFont(const char* family) {
  std::string path;
  if (!FcInit()) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (pattern == nullptr) {
    FcFini();
    return path;
  }
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match != nullptr) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
      path = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  // Lets fontconfig free its caches, so leak checkers see none.
  FcFini();
  return path;
}

// Collects a FreeType outline (26.6, y up) as pieces in sub-pixels (y down),
// with the glyph origin at (originX, baseline) pixels. Cubics (CFF fonts) are
// cut into two halves, each replaced by one quadratic.
struct OutlineSink {
  int aa;
  double originX, baseline;
  std::vector<Contour> contours;
  Point pen{};
  Point start{};

  Point map(const FT_Vector* v) const {
    return {int(std::lround((originX + v->x / 64.0) * aa)), int(std::lround((baseline - v->y / 64.0) * aa))};
  }
  void close() {
    if (!contours.empty() && !contours.back().empty() && !(pen == start)) {
      contours.back().push_back({false, pen, {}, start});
    }
  }

  static int moveTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->close();
    s->contours.emplace_back();
    s->pen = s->start = s->map(to);
    return 0;
  }
  static int lineTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    const Point p = s->map(to);
    s->contours.back().push_back({false, s->pen, {}, p});
    s->pen = p;
    return 0;
  }
  static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    const Point p = s->map(to);
    s->contours.back().push_back({true, s->pen, s->map(control), p});
    s->pen = p;
    return 0;
  }
  static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    const double p0x = s->pen.x, p0y = s->pen.y;
    const Point q1 = s->map(c1), q2 = s->map(c2), p3 = s->map(to);
    // De Casteljau at 1/2, then each half's quadratic control (3 (c1 + c2) - p0 - p3) / 4.
    const double ax = (p0x + q1.x) / 2, ay = (p0y + q1.y) / 2;
    const double bx = (q1.x + q2.x) / 2, by = (q1.y + q2.y) / 2;
    const double cx = (q2.x + p3.x) / 2, cy = (q2.y + p3.y) / 2;
    const double dx = (ax + bx) / 2, dy = (ay + by) / 2;
    const double ex = (bx + cx) / 2, ey = (by + cy) / 2;
    const double mx = (dx + ex) / 2, my = (dy + ey) / 2;
    auto pt = [](double x, double y) { return Point{int(std::lround(x)), int(std::lround(y))}; };
    const Point m = pt(mx, my);
    s->contours.back().push_back({true, s->pen, pt((3 * (ax + dx) - p0x - mx) / 4, (3 * (ay + dy) - p0y - my) / 4), m});
    s->contours.back().push_back({true, m, pt((3 * (ex + cx) - mx - p3.x) / 4, (3 * (ey + cy) - my - p3.y) / 4), p3});
    s->pen = p3;
    return 0;
  }
};

class PoolDisplay : public EdgeDisplay {
 public:
  explicit PoolDisplay(int aa) : aa_(aa) {}
  RasterEdge* takeEdge() override {
    storage_.emplace_back();
    return &storage_.back();
  }
  bool isVectorOutput() const override { return false; }
  int antiAliasFactor() const override { return aa_; }

 private:
  int aa_;
  std::deque<RasterEdge> storage_;
};

// Our coverage as alpha: an opaque fill over a transparent target.
std::vector<int> ourCoverage(const std::vector<Contour>& contours, FillRule rule, int aa, int side) {
  TestCanvas canvas(side, side);
  RasterContext context;
  RasterFill fill;
  makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
  PoolDisplay display(aa);
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&display, &edges);
  builder.firstFill = &fill;
  builder.rule = rule;
  for (const Contour& contour : contours) {
    for (const Piece& p : contour) {
      QuadCurve q;
      if (p.curve) {
        QuadCurve::makeCurve(p.a, p.c, p.b, &q);
      } else {
        QuadCurve::makeLine(p.a, p.b, &q);
      }
      builder.addFillCurve(q);
    }
  }
  context.setTarget(&canvas, nullptr, aa);
  context.resetEdges();
  fill.prepare();
  context.addLayer(edges, &fill, nullptr);
  context.rasterize();
  std::vector<int> alpha(side * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) alpha[y * side + x] = canvas.alpha(x, y);
  }
  return alpha;
}

// cairo's coverage of the same pieces, drawn in sub-pixels scaled back to pixels.
// Our sub-row r samples the outline at y = r (and a crossing is rounded to the
// nearest column, a sample at column + 0.5), cairo samples the middle of its
// grid cells, so its path moves down by half a sub-row.
std::vector<int> cairoCoverage(const std::vector<Contour>& contours, FillRule rule, int aa, int side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, aa == 4 ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_tolerance(cr, 0.01);
  cairo_translate(cr, 0, 0.5 / aa);
  cairo_scale(cr, 1.0 / aa, 1.0 / aa);
  for (const Contour& contour : contours) {
    if (contour.empty()) continue;
    cairo_move_to(cr, contour[0].a.x, contour[0].a.y);
    for (const Piece& p : contour) {
      if (p.curve) {
        cairo_curve_to(cr, p.a.x + 2.0 / 3 * (p.c.x - p.a.x), p.a.y + 2.0 / 3 * (p.c.y - p.a.y),
                       p.b.x + 2.0 / 3 * (p.c.x - p.b.x), p.b.y + 2.0 / 3 * (p.c.y - p.b.y), p.b.x, p.b.y);
      } else {
        cairo_line_to(cr, p.b.x, p.b.y);
      }
    }
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<int> alpha(side * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) alpha[y * side + x] = data[y * stride + x];
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return alpha;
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
    fontPath_ = findFont("DejaVu Sans");
    if (fontPath_.empty()) GTEST_SKIP() << "no scalable font found through fontconfig";
    if (FT_Init_FreeType(&library_) != 0) GTEST_SKIP() << "FreeType did not start";
    if (FT_New_Face(library_, fontPath_.c_str(), 0, &face_) != 0 || !FT_IS_SCALABLE(face_)) {
      GTEST_SKIP() << "no outline font at " << fontPath_;
    }
  }
  void TearDown() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  // The outline of one character at a pixel size, placed in a square canvas; empty
  // when the font has no outline for it.
  std::vector<Contour> glyph(FT_ULong code, int pixels, int aa, int side) {
    std::vector<Contour> none;
    if (FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels)) != 0) return none;
    const FT_UInt index = FT_Get_Char_Index(face_, code);
    if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return none;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return none;
    OutlineSink sink{aa, 4.25, side * 0.75, {}, {}, {}};
    FT_Outline_Funcs funcs{};
    funcs.move_to = &OutlineSink::moveTo;
    funcs.line_to = &OutlineSink::lineTo;
    funcs.conic_to = &OutlineSink::conicTo;
    funcs.cubic_to = &OutlineSink::cubicTo;
    if (FT_Outline_Decompose(&face_->glyph->outline, &funcs, &sink) != 0) return none;
    sink.close();
    return sink.contours;
  }

  std::string fontPath_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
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
        int outline = 0, differing = 0, far = 0, worst = 0, inner = 0;
        long long totalDifference = 0;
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
              const int difference = std::abs(a - b);
              ++outline;
              differing += difference != 0;
              far += difference > 4 * 16 + 1;
              totalDifference += difference;
              worst = std::max(worst, difference);
              if (aa == 4) {
                EXPECT_LE(difference, 10 * 16)
                    << "U+" << std::hex << unsigned(ch) << std::dec << " size " << size << " at " << x << "," << y;
              }
            }
          }
          const std::string base = "glyph_u" + std::to_string(unsigned(ch)) + "_px" + std::to_string(size) + "_aa" +
                                   std::to_string(aa) + "_rule" + std::to_string(int(rule));
          std::vector<uint8_t> a8(ours.begin(), ours.end()), b8(theirs.begin(), theirs.end());
          writePngGray(PLAYER_TEST_OUTPUT_DIR, (base + "_ours.png").c_str(), a8.data(), side, side, side);
          writePngGray(PLAYER_TEST_OUTPUT_DIR, (base + "_cairo.png").c_str(), b8.data(), side, side, side);
        }
        if (outline == 0) continue;
        const std::string what = "AA " + std::to_string(aa) + " rule " + std::to_string(int(rule)) + " size " +
                                 std::to_string(size) + ": " + std::to_string(differing) + " of " +
                                 std::to_string(outline) + " outline pixels differ, " + std::to_string(far) +
                                 " by more than 4 samples, worst by " + std::to_string(worst) + ", on average by " +
                                 std::to_string(double(totalDifference) / outline);
        if (aa == 4) {
          EXPECT_LE(far * 100, outline * 3) << what;
          EXPECT_LT(totalDifference, 16LL * outline) << what;
        } else {
          EXPECT_LE(differing * 100, outline * 8) << what;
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
