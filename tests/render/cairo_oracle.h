#pragma once
// cairo as the oracle of the rasteriser tests: an A8 surface, outline pieces
// drawn as cairo paths and the surface read back as alpha; and outlines of an
// installed font taken through fontconfig and FreeType.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

// The differences of our coverage from cairo's over the pixels near an outline.
struct CoverageDifferences {
  int pixels = 0;
  int differing = 0;
  int far = 0;  // by more than 4 of 16 samples (64, plus 1 for cairo's 16 n against our 255 n / 16)
  int worst = 0;
  long long total = 0;

  void add(int ours, int theirs) {
    const int difference = std::abs(ours - theirs);
    ++pixels;
    differing += difference != 0;
    far += difference > 4 * 16 + 1;
    total += difference;
    worst = std::max(worst, difference);
  }
  // "D of N <noun> pixels differ, F by more than 4 samples, worst by W, on average by A".
  std::string describe(const char* noun) const {
    return std::to_string(differing) + " of " + std::to_string(pixels) + " " + noun + " pixels differ, " +
           std::to_string(far) + " by more than 4 samples, worst by " + std::to_string(worst) + ", on average by " +
           std::to_string(double(total) / std::max(1, pixels));
  }
};

// Both coverages as grey PNGs, <base>_ours.png and <base>_cairo.png, for a person to look at.
inline void writeCoveragePngs(const std::string& base, const std::vector<int>& ours, const std::vector<int>& theirs,
                              int side) {
  const std::vector<uint8_t> a8(ours.begin(), ours.end()), b8(theirs.begin(), theirs.end());
  writePngGray(PLAYER_TEST_OUTPUT_DIR, (base + "_ours.png").c_str(), a8.data(), side, side, side);
  writePngGray(PLAYER_TEST_OUTPUT_DIR, (base + "_cairo.png").c_str(), b8.data(), side, side, side);
}

// An A8 surface with its drawing context.
struct CairoA8 {
  cairo_surface_t* surface;
  cairo_t* cr;
  int side;

  explicit CairoA8(int s) : surface(cairo_image_surface_create(CAIRO_FORMAT_A8, s, s)), cr(cairo_create(surface)), side(s) {}
  ~CairoA8() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  CairoA8(const CairoA8&) = delete;
  CairoA8& operator=(const CairoA8&) = delete;

  // The surface's alpha, row by row.
  std::vector<int> alpha() {
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<int> out(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) out[size_t(y) * size_t(side) + size_t(x)] = data[y * stride + x];
    }
    return out;
  }

  // For a surface drawn at aa times the size without anti-aliasing: the set
  // samples of each aa x aa block counted and turned into alpha by our
  // normalisation (255 n / 16 at factor 4, 255 n / 4 at factor 2).
  std::vector<int> sampleCoverage(int aa) {
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int shift = aa == 4 ? 4 : aa == 2 ? 2 : 0;
    const int pixels = side / aa;
    std::vector<int> out(size_t(pixels) * size_t(pixels));
    for (int y = 0; y < pixels; ++y) {
      for (int x = 0; x < pixels; ++x) {
        int count = 0;
        for (int j = 0; j < aa; ++j) {
          for (int i = 0; i < aa; ++i) count += data[(y * aa + j) * stride + x * aa + i] ? 1 : 0;
        }
        out[size_t(y) * size_t(pixels) + size_t(x)] = (count * 255) >> shift;
      }
    }
    return out;
  }
};

inline cairo_fill_rule_t cairoFillRule(FillRule rule) {
  return rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// The contours as cairo paths, each quadratic as the equal cubic; empty
// contours are passed over.
inline void appendCairoPath(cairo_t* cr, const std::vector<PathContour>& contours, bool close) {
  for (const PathContour& contour : contours) {
    if (contour.empty()) continue;
    cairo_move_to(cr, contour[0].a.x, contour[0].a.y);
    for (const PathPiece& p : contour) {
      if (p.curve) {
        cairo_curve_to(cr, p.a.x + 2.0 / 3 * (p.c.x - p.a.x), p.a.y + 2.0 / 3 * (p.c.y - p.a.y),
                       p.b.x + 2.0 / 3 * (p.c.x - p.b.x), p.b.y + 2.0 / 3 * (p.c.y - p.b.y), p.b.x, p.b.y);
      } else {
        cairo_line_to(cr, p.b.x, p.b.y);
      }
    }
    if (close) cairo_close_path(cr);
  }
}

#if __has_include(<ft2build.h>) && __has_include(<fontconfig/fontconfig.h>)
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#define CAIRO_ORACLE_HAS_FONTS 1

// The path of a scalable font found through fontconfig, or empty.
inline std::string findFontFile(const char* family) {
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

// A FreeType library with one face opened from a file.
struct FreeTypeFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  // False when FreeType does not start or the file holds no face.
  bool open(const std::string& file) {
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return false;
    }
    if (FT_New_Face(library, file.c_str(), 0, &face) != 0) {
      face = nullptr;
      return false;
    }
    return true;
  }
  ~FreeTypeFace() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// Collects a FreeType outline as pieces, its points placed by map. Cubics
// (CFF fonts) are either cut into two halves, each replaced by one quadratic,
// or refused, which stops the decomposition.
struct OutlineSink {
  std::function<Point(const FT_Vector*)> map;
  bool splitCubics = false;
  std::vector<PathContour> contours;
  Point pen{};
  Point start{};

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
    if (!s->splitCubics) return 1;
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

  // Runs FreeType's decomposition into this sink; false where it stopped.
  bool decompose(FT_Outline* outline) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = &OutlineSink::moveTo;
    funcs.line_to = &OutlineSink::lineTo;
    funcs.conic_to = &OutlineSink::conicTo;
    funcs.cubic_to = &OutlineSink::cubicTo;
    return FT_Outline_Decompose(outline, &funcs, this) == 0;
  }
};
#endif
