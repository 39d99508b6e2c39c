// Our scanline rasteriser (anti-alias factor 4, 32-bit target) against cairo
// (its default anti-aliasing, ARGB32 image surface) on the same scenes at
// 640x480 and 1920x1080 (strokes of 1, 3 and 10 px; text of 14 px glyphs from an
// installed font); after the runs the time ratio of each scene is printed.
// Ours also runs on 32-bit and 5-6-5 targets with the plain and the SIMD pixel
// procedures taken in turn, and a second table sets those side by side.
#include <benchmark/benchmark.h>
#include <cairo.h>
#if __has_include(<ft2build.h>) && __has_include(<fontconfig/fontconfig.h>)
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#define RASTER_BENCH_HAS_GLYPHS 1
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/geometry.h"
#include "core/render/raster/cpu_features.h"
#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_pixel.h"

namespace {

constexpr int kAa = 4;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};

struct Target : RasterTarget {
  std::vector<uint32_t> memory;
  Target(int w, int h, SurfaceFormat f = SurfaceFormat::Argb32) {
    format = f;
    width = w;
    height = h;
    rowBytes = f == SurfaceFormat::Rgb565 ? 2 * ((w + 1) & ~1) : 4 * w;
    memory.assign(size_t(w) * size_t(h), 0);
    pixels = reinterpret_cast<uint8_t*>(memory.data());
  }
};

class PoolDisplay : public EdgeDisplay {
 public:
  RasterEdge* takeEdge() override {
    if (used_ == storage_.size()) storage_.emplace_back();
    return &storage_[used_++];
  }
  bool isVectorOutput() const override { return false; }
  int antiAliasFactor() const override { return kAa; }
  void reset() { used_ = 0; }

 private:
  std::deque<RasterEdge> storage_;
  size_t used_ = 0;
};

// Scene descriptions in pixels, shared by both renderers.
struct Triangle {
  double x[3], y[3];
  uint8_t r, g, b, a;
};
struct Circle {
  double cx, cy, radius;
  uint8_t r, g, b, a;
};
struct Stroke {
  double x0, y0, x1, y1, width;
  uint8_t r, g, b;
};

std::vector<Triangle> triangles(Size s, uint8_t alpha, int count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> px(0, s.width), py(0, s.height), d(-80, 80);
  std::uniform_int_distribution<int> c(0, 255);
  std::vector<Triangle> out;
  for (int i = 0; i < count; ++i) {
    Triangle t;
    const double x = px(random), y = py(random);
    for (int k = 0; k < 3; ++k) {
      t.x[k] = x + d(random) * s.width / 640;
      t.y[k] = y + d(random) * s.width / 640;
    }
    t.r = uint8_t(c(random)), t.g = uint8_t(c(random)), t.b = uint8_t(c(random)), t.a = alpha;
    out.push_back(t);
  }
  return out;
}

std::vector<Circle> circles(Size s, int count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> px(0, s.width), py(0, s.height), pr(10, 60);
  std::uniform_int_distribution<int> c(0, 255);
  std::vector<Circle> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({px(random), py(random), pr(random) * s.width / 640, uint8_t(c(random)), uint8_t(c(random)),
                   uint8_t(c(random)), 128});
  }
  return out;
}

std::vector<Stroke> strokes(Size s, int count) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> px(0, s.width), py(0, s.height);
  std::uniform_int_distribution<int> c(0, 255);
  std::vector<Stroke> out;
  for (int i = 0; i < count; ++i) {
    const double widths[3] = {1, 3, 10};
    out.push_back({px(random), py(random), px(random), py(random), widths[i % 3], uint8_t(c(random)),
                   uint8_t(c(random)), uint8_t(c(random))});
  }
  return out;
}

RasterImage* checkerImage() {
  static RasterImage* image = [] {
    auto* im = new RasterImage;
    im->allocate(ImageFormat::Argb32, 256, 256, nullptr);
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        const uint32_t v = 0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(((x / 32 + y / 32) & 1) * 255);
        std::memcpy(im->pixelRows + y * im->rowBytes + 4 * x, &v, 4);
      }
    }
    return im;
  }();
  return image;
}

constexpr double kAngle = 30 * M_PI / 180;

// Text: lines of glyph outlines of an installed font at 14 pixels, as lines and
// quadratic pieces in pixels. Empty when no TrueType font is found.
struct GlyphPiece {
  bool curve;
  bool startsContour;
  double ax, ay, cx, cy, bx, by;
};

std::vector<GlyphPiece> textPieces(Size size) {
  std::vector<GlyphPiece> pieces;
#ifdef RASTER_BENCH_HAS_GLYPHS
  std::string file;
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  FT_Library library;
  if (file.empty() || FT_Init_FreeType(&library) != 0) return pieces;
  FT_Face face;
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
    constexpr int kPixels = 14;
    FT_Set_Pixel_Sizes(face, 0, kPixels);
    struct Sink {
      std::vector<GlyphPiece>* out;
      double ox, oy, lx, ly;
      bool fresh;
      double px(const FT_Vector* v) const { return ox + v->x / 64.0; }
      double py(const FT_Vector* v) const { return oy - v->y / 64.0; }
    } sink{&pieces, 0, 0, 0, 0, false};
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
      auto* k = static_cast<Sink*>(user);
      k->lx = k->px(to), k->ly = k->py(to), k->fresh = true;
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
      auto* k = static_cast<Sink*>(user);
      k->out->push_back({false, k->fresh, k->lx, k->ly, 0, 0, k->px(to), k->py(to)});
      k->lx = k->px(to), k->ly = k->py(to), k->fresh = false;
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
      auto* k = static_cast<Sink*>(user);
      k->out->push_back({true, k->fresh, k->lx, k->ly, k->px(c), k->py(c), k->px(to), k->py(to)});
      k->lx = k->px(to), k->ly = k->py(to), k->fresh = false;
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
    const char* text = "The quick brown fox jumps over the lazy dog 0123456789. ";
    const double lineHeight = kPixels * 1.25;
    int glyphs = 0;
    for (double y = lineHeight; y < size.height && glyphs < 2000; y += lineHeight * 2) {
      double x = 4;
      for (const char* t = text; x < size.width - 2 * kPixels; t = *(t + 1) ? t + 1 : text) {
        if (FT_Load_Char(face, FT_ULong(*t), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) break;
        sink.ox = x, sink.oy = y;
        if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
          FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
          ++glyphs;
        }
        x += face->glyph->advance.x / 64.0;
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
#else
  (void)size;
#endif
  return pieces;
}

// ---------------------------------------------------------------------------
// Ours

void solidFill(RasterFill* f, RasterContext* context, int r, int g, int b, int a, uint16_t index) {
  f->init(context);
  f->kind = FillKind::Solid;
  f->indexWord = index;
  if (a < 255) {
    r = (r * (a + 1)) >> 8, g = (g * (a + 1)) >> 8, b = (b * (a + 1)) >> 8;
    f->transparent = 1;
  }
  f->color = makeRasterPixel(uint32_t(b), uint32_t(g), uint32_t(r), uint32_t(a));
}

Point sub(double x, double y) { return Point{int(std::lround(x * kAa)), int(std::lround(y * kAa))}; }

struct Ours {
  RasterContext context;
  PoolDisplay display;
  std::vector<RasterFill> fills;
  Target target;
  explicit Ours(Size s, SurfaceFormat f = SurfaceFormat::Argb32) : target(s.width, s.height, f) {}

  RasterFill* begin(size_t fillCount) {
    fills.assign(fillCount, RasterFill{});
    display.reset();
    context.setTarget(&target, nullptr, kAa);
    context.resetEdges();
    return fills.data();
  }
  void finish(RasterEdge* edges) {
    for (size_t i = 0; i + 1 < fills.size(); ++i) fills[i].listLink = &fills[i + 1];
    for (RasterFill& f : fills) f.prepare();
    context.addLayer(edges, fills.empty() ? nullptr : &fills[0], nullptr);
    context.rasterize();
    for (RasterFill& f : fills) f.release();
  }
};

void oursTriangles(Ours* o, const std::vector<Triangle>& ts) {
  RasterFill* f = o->begin(ts.size());
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::NonZero;
  for (size_t i = 0; i < ts.size(); ++i) {
    const Triangle& t = ts[i];
    solidFill(&f[i], &o->context, t.r, t.g, t.b, t.a, uint16_t(i + 1));
    builder.firstFill = &f[i];
    for (int k = 0; k < 3; ++k) builder.emitStraight(sub(t.x[k], t.y[k]), sub(t.x[(k + 1) % 3], t.y[(k + 1) % 3]));
  }
  o->finish(edges);
}

void oursCircles(Ours* o, const std::vector<Circle>& cs) {
  RasterFill* f = o->begin(cs.size());
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::NonZero;
  const double k = 1 / std::cos(M_PI / 8);
  for (size_t i = 0; i < cs.size(); ++i) {
    const Circle& c = cs[i];
    solidFill(&f[i], &o->context, c.r, c.g, c.b, c.a, uint16_t(i + 1));
    builder.firstFill = &f[i];
    for (int s = 0; s < 8; ++s) {
      const double a0 = s * M_PI / 4, a1 = (s + 1) * M_PI / 4, am = (a0 + a1) / 2;
      QuadCurve q;
      QuadCurve::makeCurve(sub(c.cx + c.radius * std::cos(a0), c.cy + c.radius * std::sin(a0)),
                           sub(c.cx + k * c.radius * std::cos(am), c.cy + k * c.radius * std::sin(am)),
                           sub(c.cx + c.radius * std::cos(a1), c.cy + c.radius * std::sin(a1)), &q);
      builder.addFillCurve(q);
    }
  }
  o->finish(edges);
}

void oursStrokes(Ours* o, const std::vector<Stroke>& ss) {
  RasterFill* f = o->begin(ss.size());
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  for (size_t i = 0; i < ss.size(); ++i) {
    const Stroke& s = ss[i];
    solidFill(&f[i], &o->context, s.r, s.g, s.b, 255, uint16_t(i + 1));
    builder.setLineStyle(int(s.width * kAa), &f[i]);
    QuadCurve q;
    QuadCurve::makeLine(sub(s.x0, s.y0), sub(s.x1, s.y1), &q);
    builder.strokeSegment(q);
    builder.endPath();
  }
  o->finish(edges);
}

void oursText(Ours* o, const std::vector<GlyphPiece>& pieces) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 20, 20, 20, 255, 1);
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::NonZero;
  builder.firstFill = f;
  for (const GlyphPiece& p : pieces) {
    QuadCurve q;
    if (p.curve) {
      QuadCurve::makeCurve(sub(p.ax, p.ay), sub(p.cx, p.cy), sub(p.bx, p.by), &q);
    } else {
      QuadCurve::makeLine(sub(p.ax, p.ay), sub(p.bx, p.by), &q);
    }
    builder.addFillCurve(q);
  }
  o->finish(edges);
}

void oursRect(Ours* o, RasterFill* fill) {
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::EvenOdd;
  builder.firstFill = fill;
  builder.emitStraight(Point{0, 0}, Point{0, o->target.height * kAa});
  builder.emitStraight(Point{o->target.width * kAa, o->target.height * kAa}, Point{o->target.width * kAa, 0});
  o->finish(edges);
}

void oursGradient(Ours* o, bool radial) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 0, 0, 0, 255, 1);
  f->kind = FillKind::Gradient;
  f->gradient.style = radial ? 0x12 : 0x10;
  GradientStops& s = f->gradient.stops;
  s = GradientStops{};
  s.count = 3;
  const uint8_t colours[3][4] = {{255, 0, 0, 255}, {255, 255, 0, 255}, {0, 0, 255, 255}};
  const uint8_t ratios[3] = {0, 128, 255};
  for (int i = 0; i < 3; ++i) {
    s.ratios[i] = ratios[i];
    std::memcpy(s.colors[i], colours[i], 4);
  }
  const int w = o->target.width, h = o->target.height;
  // Device pixel (x << 8) to gradient units: the square spans the target's width.
  const Fixed scale = Fixed(int64_t(0x800000) * 256 / w);
  f->gradient.deviceToGradient = Matrix{scale, 0, 0, scale, -0x400000, radial ? -int32_t(int64_t(0x400000) * h / w) : 0};
  oursRect(o, f);
}

void oursBitmap(Ours* o) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 0, 0, 0, 255, 1);
  o->context.smoothing = 1;
  f->kind = FillKind::RasterImage;
  f->image.style = 0;  // repeating
  f->image.image = checkerImage();
  f->image.transform.setIdentity();
  // Device pixels to image pixels: rotated by 30 degrees.
  const Fixed c = Fixed(std::lround(std::cos(kAngle) * 65536)), s = Fixed(std::lround(std::sin(kAngle) * 65536));
  f->image.deviceToImage = Matrix{c, -s, s, c, 0, 0};
  oursRect(o, f);
}

// ---------------------------------------------------------------------------
// cairo

struct Cairo {
  cairo_surface_t* surface;
  cairo_t* cr;
  explicit Cairo(Size s) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cr = cairo_create(surface);
  }
  ~Cairo() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void done() { cairo_surface_flush(surface); }
};

void cairoTriangles(Cairo* c, const std::vector<Triangle>& ts) {
  for (const Triangle& t : ts) {
    cairo_set_source_rgba(c->cr, t.r / 255.0, t.g / 255.0, t.b / 255.0, t.a / 255.0);
    cairo_move_to(c->cr, t.x[0], t.y[0]);
    cairo_line_to(c->cr, t.x[1], t.y[1]);
    cairo_line_to(c->cr, t.x[2], t.y[2]);
    cairo_close_path(c->cr);
    cairo_fill(c->cr);
  }
  c->done();
}

void cairoCircles(Cairo* c, const std::vector<Circle>& cs) {
  for (const Circle& k : cs) {
    cairo_set_source_rgba(c->cr, k.r / 255.0, k.g / 255.0, k.b / 255.0, k.a / 255.0);
    cairo_arc(c->cr, k.cx, k.cy, k.radius, 0, 2 * M_PI);
    cairo_fill(c->cr);
  }
  c->done();
}

void cairoStrokes(Cairo* c, const std::vector<Stroke>& ss) {
  cairo_set_line_cap(c->cr, CAIRO_LINE_CAP_ROUND);
  for (const Stroke& s : ss) {
    cairo_set_source_rgb(c->cr, s.r / 255.0, s.g / 255.0, s.b / 255.0);
    cairo_set_line_width(c->cr, s.width);
    cairo_move_to(c->cr, s.x0, s.y0);
    cairo_line_to(c->cr, s.x1, s.y1);
    cairo_stroke(c->cr);
  }
  c->done();
}

void cairoText(Cairo* c, const std::vector<GlyphPiece>& pieces) {
  cairo_set_source_rgb(c->cr, 20 / 255.0, 20 / 255.0, 20 / 255.0);
  cairo_set_fill_rule(c->cr, CAIRO_FILL_RULE_WINDING);
  for (const GlyphPiece& p : pieces) {
    if (p.startsContour) {
      cairo_close_path(c->cr);
      cairo_move_to(c->cr, p.ax, p.ay);
    }
    if (p.curve) {
      // The quadratic as a cubic.
      cairo_curve_to(c->cr, p.ax + 2.0 / 3 * (p.cx - p.ax), p.ay + 2.0 / 3 * (p.cy - p.ay),
                     p.bx + 2.0 / 3 * (p.cx - p.bx), p.by + 2.0 / 3 * (p.cy - p.by), p.bx, p.by);
    } else {
      cairo_line_to(c->cr, p.bx, p.by);
    }
  }
  cairo_close_path(c->cr);
  cairo_fill(c->cr);
  c->done();
}

void cairoGradient(Cairo* c, Size s, bool radial) {
  cairo_pattern_t* p = radial ? cairo_pattern_create_radial(s.width / 2.0, s.height / 2.0, 0, s.width / 2.0,
                                                            s.height / 2.0, s.width / 2.0)
                              : cairo_pattern_create_linear(0, 0, s.width, 0);
  cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
  cairo_pattern_add_color_stop_rgb(p, 128 / 255.0, 1, 1, 0);
  cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
  cairo_set_source(c->cr, p);
  cairo_rectangle(c->cr, 0, 0, s.width, s.height);
  cairo_fill(c->cr);
  cairo_pattern_destroy(p);
  c->done();
}

void cairoBitmap(Cairo* c, Size s) {
  RasterImage* im = checkerImage();
  cairo_surface_t* image = cairo_image_surface_create_for_data(im->pixelRows, CAIRO_FORMAT_ARGB32, im->width,
                                                               im->height, im->rowBytes);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(image);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
  cairo_matrix_t m;
  cairo_matrix_init_rotate(&m, -kAngle);
  cairo_pattern_set_matrix(p, &m);
  cairo_set_source(c->cr, p);
  cairo_rectangle(c->cr, 0, 0, s.width, s.height);
  cairo_fill(c->cr);
  cairo_pattern_destroy(p);
  cairo_surface_destroy(image);
  c->done();
}

// ---------------------------------------------------------------------------

enum class Scene { OpaqueTriangles, TranslucentCircles, Strokes, LinearGradient, RadialGradient, RotatedBitmap, Text };
const char* kSceneNames[] = {"opaque_triangles", "translucent_circles", "strokes", "linear_gradient",
                             "radial_gradient", "rotated_bitmap", "text_glyphs"};
constexpr int kSceneCount = 7;

struct SceneInput {
  std::vector<Triangle> triangles;
  std::vector<Circle> circles;
  std::vector<Stroke> strokes;
  std::vector<GlyphPiece> text;
};

SceneInput sceneInput(Scene scene, Size size) {
  SceneInput in;
  if (scene == Scene::OpaqueTriangles) in.triangles = triangles(size, 255, 200);
  if (scene == Scene::TranslucentCircles) in.circles = circles(size, 100);
  if (scene == Scene::Strokes) in.strokes = strokes(size, 200);
  if (scene == Scene::Text) in.text = textPieces(size);
  return in;
}

void renderOurs(Ours* o, Scene scene, const SceneInput& in) {
  switch (scene) {
    case Scene::OpaqueTriangles: oursTriangles(o, in.triangles); break;
    case Scene::TranslucentCircles: oursCircles(o, in.circles); break;
    case Scene::Strokes: oursStrokes(o, in.strokes); break;
    case Scene::LinearGradient: oursGradient(o, false); break;
    case Scene::RadialGradient: oursGradient(o, true); break;
    case Scene::RotatedBitmap: oursBitmap(o); break;
    case Scene::Text: oursText(o, in.text); break;
  }
}

bool simdAvailable() { return probeProcessorSse() && probeProcessorSse2(); }

// pipeline: 0 as the process chose, 1 plain forced, 2 SIMD (when the processor has it), 3 SIMD
// procedures with the plain row emission (what the SSE2 emission adds).
void usePipeline(int pipeline) {
  if (pipeline == 0) {
    setPlainPixelPipeline(plainPixelsRequested());
    return;
  }
  setPlainPixelPipeline(pipeline == 1);
  if (pipeline == 3) processorHasSse2 = false;
}

void runOurs(benchmark::State& state, Scene scene, Size size) {
  Ours o(size);
  const SceneInput in = sceneInput(scene, size);
  if (scene == Scene::Text && in.text.empty()) {
    state.SkipWithError("no TrueType font installed");
    return;
  }
  for (auto _ : state) {
    renderOurs(&o, scene, in);
    benchmark::DoNotOptimize(o.target.memory.data());
  }
}

// Plain, SIMD and SIMD-with-plain-rows renders of one scene taken in turn, the
// order rotating every round, so that a slower or busier stretch of the
// machine weighs on every pipeline alike. Each round gives paired ratios; the
// table reports their medians.
struct PairedSamples {
  std::vector<double> plain, simd, rows;  // ms per render
};
std::map<std::string, PairedSamples> gPaired;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void runPaired(benchmark::State& state, Scene scene, Size size, SurfaceFormat format, const std::string& key) {
  if (!simdAvailable()) {
    state.SkipWithError("no SIMD pipeline on this processor");
    return;
  }
  const SceneInput in = sceneInput(scene, size);
  if (scene == Scene::Text && in.text.empty()) {
    state.SkipWithError("no TrueType font installed");
    return;
  }
  Ours o(size, format);
  // Only the last run counts: the earlier ones size the iteration count.
  PairedSamples& samples = gPaired[key];
  samples = PairedSamples{};
  constexpr int kPipelines[3] = {1, 2, 3};
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int pipeline = kPipelines[(k + round) % 3];
      usePipeline(pipeline);
      const auto t0 = std::chrono::steady_clock::now();
      renderOurs(&o, scene, in);
      benchmark::DoNotOptimize(o.target.memory.data());
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      (pipeline == 1 ? samples.plain : pipeline == 2 ? samples.simd : samples.rows).push_back(ms);
    }
    ++round;
  }
  usePipeline(0);
}

void runCairo(benchmark::State& state, Scene scene, Size size) {
  Cairo c(size);
  const SceneInput in = sceneInput(scene, size);
  if (scene == Scene::Text && in.text.empty()) {
    state.SkipWithError("no TrueType font installed");
    return;
  }
  for (auto _ : state) {
    switch (scene) {
      case Scene::OpaqueTriangles: cairoTriangles(&c, in.triangles); break;
      case Scene::TranslucentCircles: cairoCircles(&c, in.circles); break;
      case Scene::Strokes: cairoStrokes(&c, in.strokes); break;
      case Scene::LinearGradient: cairoGradient(&c, size, false); break;
      case Scene::RadialGradient: cairoGradient(&c, size, true); break;
      case Scene::RotatedBitmap: cairoBitmap(&c, size); break;
      case Scene::Text: cairoText(&c, in.text); break;
    }
    benchmark::DoNotOptimize(cairo_image_surface_get_data(c.surface));
  }
}

std::string benchName(const char* engine, int scene, Size s) {
  return std::string(kSceneNames[scene]) + "/" + std::to_string(s.width) + "x" + std::to_string(s.height) + "/" +
         engine;
}

// Records the time per iteration of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int scene = 0; scene < kSceneCount; ++scene) {
    for (Size s : kSizes) {
      benchmark::RegisterBenchmark(benchName("ours", scene, s).c_str(),
                                   [scene, s](benchmark::State& st) { runOurs(st, Scene(scene), s); })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(benchName("cairo", scene, s).c_str(),
                                   [scene, s](benchmark::State& st) { runCairo(st, Scene(scene), s); })
          ->Unit(benchmark::kMillisecond);
      for (SurfaceFormat f : {SurfaceFormat::Argb32, SurfaceFormat::Rgb565}) {
        const std::string key = benchName(f == SurfaceFormat::Argb32 ? "pipelines32" : "pipelines565", scene, s);
        benchmark::RegisterBenchmark(key.c_str(), [scene, s, f, key](benchmark::State& st) {
          runPaired(st, Scene(scene), s, f, key);
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-32s %12s %12s %8s\n", "scene", "ours ms", "cairo ms", "ratio");
  for (int scene = 0; scene < kSceneCount; ++scene) {
    for (Size s : kSizes) {
      const auto a = reporter.times.find(benchName("ours", scene, s));
      const auto b = reporter.times.find(benchName("cairo", scene, s));
      if (a == reporter.times.end() || b == reporter.times.end()) continue;
      const std::string name = std::string(kSceneNames[scene]) + " " + std::to_string(s.width) + "x" +
                               std::to_string(s.height);
      std::printf("%-32s %12.3f %12.3f %8.2f\n", name.c_str(), a->second, b->second, a->second / b->second);
    }
  }
  // Plain against SIMD: medians of the renders and of the paired ratios.
  std::printf("\n%-34s %7s %9s %9s %7s %6s %9s %9s\n", "scene (paired rounds)", "rounds", "plain ms", "simd ms",
              "simd/pl", "wins", "rows ms", "simd/rows");
  for (int scene = 0; scene < kSceneCount; ++scene) {
    for (Size s : kSizes) {
      for (const char* engine : {"pipelines32", "pipelines565"}) {
        const auto it = gPaired.find(benchName(engine, scene, s));
        if (it == gPaired.end() || it->second.plain.empty()) continue;
        const PairedSamples& p = it->second;
        std::vector<double> simdOverPlain, simdOverRows;
        size_t wins = 0;  // rounds in which SIMD beat plain
        const size_t n = std::min({p.plain.size(), p.simd.size(), p.rows.size()});
        for (size_t i = 0; i < n; ++i) {
          simdOverPlain.push_back(p.simd[i] / p.plain[i]);
          simdOverRows.push_back(p.simd[i] / p.rows[i]);
          wins += p.simd[i] < p.plain[i];
        }
        const std::string name = std::string(kSceneNames[scene]) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + (engine[9] == '3' ? " 32" : " 565");
        std::printf("%-34s %7zu %9.3f %9.3f %7.2f %5.0f%% %9.3f %9.2f\n", name.c_str(), n, median(p.plain),
                    median(p.simd), median(simdOverPlain), 100.0 * double(wins) / double(n), median(p.rows),
                    median(simdOverRows));
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
