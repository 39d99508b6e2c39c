// Our scanline rasteriser (anti-alias factor 4, 32-bit target) against cairo
// (its default anti-aliasing, ARGB32 image surface) and AGG (scanline AA with
// its default gamma, premultiplied BGRA) on the same scenes at 640x480 and
// 1920x1080 (strokes of 1, 3 and 10 px; text of 14 px glyphs from an installed
// font), and a full-target opaque fill against memset and an unscaled opaque
// bitmap against memcpy. The engines of a scene run in rotating rounds, so a
// slower stretch of the machine weighs on all alike; the table gives the median
// and quartiles of the per-round ratios ours / peer.
// Ours also runs on 32-bit and 5-6-5 targets with the plain and the SIMD pixel
// procedures taken in turn, and a second table sets those side by side.
#include <benchmark/benchmark.h>
#include <cairo.h>
#if __has_include(<ft2build.h>) && __has_include(<fontconfig/fontconfig.h>)
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
// Needs both the FreeType and the fontconfig headers. Without it textPieces returns an empty list
// and the text scenes are skipped with a message.
#define RASTER_BENCH_HAS_GLYPHS 1
#endif
#ifdef RASTER_BENCH_HAS_AGG
#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_ellipse.h>
#include <agg_gradient_lut.h>
#include <agg_image_accessors.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_span_interpolator_linear.h>
#include <agg_trans_affine.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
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

// Sub-pixel units per pixel along each axis. The scaling in sub(), the rectangle in oursRect, the
// display's answer and the setTarget call must all use the same value.
constexpr int kAa = 4;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};

// A raster target that owns its pixel memory. The inherited pixels pointer refers into the vector,
// so the vector must not be resized once the constructor has run.
struct Target : RasterTarget {
  std::vector<uint32_t> memory;
  Target(int w, int h, SurfaceFormat f = SurfaceFormat::Argb32) {
    format = f;
    width = w;
    height = h;
    // A 5-6-5 row takes two bytes a pixel, with the width rounded up to even so that rows start on
    // 4-byte boundaries: width 641 becomes 642 and the row 1284 bytes.
    rowBytes = f == SurfaceFormat::Rgb565 ? 2 * ((w + 1) & ~1) : 4 * w;
    // One 32-bit word per pixel for either format, which is more than a 5-6-5 target fills.
    memory.assign(size_t(w) * size_t(h), 0);
    pixels = reinterpret_cast<uint8_t*>(memory.data());
  }
};

// Supplies the edge builder with edges from a pool that lives as long as the Ours object, so that
// repeated renders of a scene stop allocating once the pool has grown to its size.
class PoolDisplay : public EdgeDisplay {
 public:
  RasterEdge* takeEdge() override {
    // Growing a deque at its end leaves existing elements where they are, so edge pointers handed
    // out earlier in the render stay valid. A vector would move them.
    if (used_ == storage_.size()) storage_.emplace_back();
    return &storage_[used_++];
  }
  bool isVectorOutput() const override { return false; }
  int antiAliasFactor() const override { return kAa; }
  // Rewinds without freeing or clearing: the next render receives the same objects, still holding
  // what the last one left in them.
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
  // The fixed seed gives every engine and every run the same scene.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> px(0, s.width), py(0, s.height), d(-80, 80);
  std::uniform_int_distribution<int> c(0, 255);
  std::vector<Triangle> out;
  for (int i = 0; i < count; ++i) {
    Triangle t;
    const double x = px(random), y = py(random);
    for (int k = 0; k < 3; ++k) {
      // Both offsets scale with the width, so a triangle keeps its shape at any size: the range of
      // 80 pixels at width 640 becomes 240 at width 1920. Corners may fall outside the target.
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
    // A braced list is evaluated from left to right, so the random draws happen in a fixed order
    // and the scene is the same with any compiler.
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
    // Widths go round by index, so 200 strokes give 67 of 1 pixel, 67 of 3 and 66 of 10. Unlike
    // the triangles and circles they do not grow with the target.
    const double widths[3] = {1, 3, 10};
    out.push_back({px(random), py(random), px(random), py(random), widths[i % 3], uint8_t(c(random)),
                   uint8_t(c(random)), uint8_t(c(random))});
  }
  return out;
}

RasterImage* checkerImage() {
  // Built on first use and kept until the process ends. All engines read the same pixels, so none
  // may write to them.
  static RasterImage* image = [] {
    auto* im = new RasterImage;
    im->allocate(ImageFormat::Argb32, 256, 256, nullptr);
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        // Red follows x, green follows y, and blue flips between 0 and 255 in squares of 32
        // pixels: x = 40, y = 10 gives 0xff280aff. With alpha at 255, plain and premultiplied
        // colour are the same, so one image serves every engine.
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
  // False for a straight piece, whose control point cx, cy is then left at zero and must not be
  // read.
  bool curve;
  // Set on the first piece after a move. The cairo and AGG paths need it to close one contour and
  // begin the next; oursText does not read it.
  bool startsContour;
  double ax, ay, cx, cy, bx, by;
};

std::vector<GlyphPiece> textPieces(Size size) {
  // Stays empty when no font can be found or opened, which callers treat as a reason to skip the
  // scene.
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
    // The path string belongs to the matched pattern, so it is copied into file before that
    // pattern is destroyed.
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
    // A width of 0 tells FreeType to use the height for both directions.
    FT_Set_Pixel_Sizes(face, 0, kPixels);
    // Carries the state of the outline walk, since the callbacks are plain functions that get just
    // one user pointer: the pen origin ox, oy, the last point lx, ly, and whether a new contour
    // has just begun.
    struct Sink {
      std::vector<GlyphPiece>* out;
      double ox, oy, lx, ly;
      bool fresh;
      // FreeType gives unscaled outline coordinates in 64ths of a pixel, so 96 becomes 1.5 pixels.
      double px(const FT_Vector* v) const { return ox + v->x / 64.0; }
      // Outline y runs upwards and target y downwards, hence the subtraction: on a baseline of
      // 17.5, a height of 640 units, or 10 pixels, lands at 7.5.
      double py(const FT_Vector* v) const { return oy - v->y / 64.0; }
    } sink{&pieces, 0, 0, 0, 0, false};
    // Zeroing also clears the shift and delta members, so the callbacks receive coordinates
    // unchanged.
    FT_Outline_Funcs funcs{};
    // A move emits no piece; it records the start point and marks the next piece as the first of
    // its contour.
    funcs.move_to = [](const FT_Vector* to, void* user) {
      auto* k = static_cast<Sink*>(user);
      k->lx = k->px(to), k->ly = k->py(to), k->fresh = true;
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
      auto* k = static_cast<Sink*>(user);
      // The start point comes from the walk's state because FreeType passes just the end point.
      // The state must be updated after the piece is stored, or the piece would start where it
      // ends.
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
    // A nonzero result stops the walk, so an outline with cubic pieces is cut off at the first of
    // them. TrueType outlines consist of lines and quadratics and do not get here.
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
    const char* text = "The quick brown fox jumps over the lazy dog 0123456789. ";
    const double lineHeight = kPixels * 1.25;
    int glyphs = 0;
    // Baselines lie 35 pixels apart, starting at 17.5, so 480 rows hold up to 14 lines and 1080
    // rows up to 31. The glyph limit is tested between lines, so a line once begun is completed
    // and the total can pass 2000.
    for (double y = lineHeight; y < size.height && glyphs < 2000; y += lineHeight * 2) {
      double x = 4;
      // Repeats the sentence across the line, going back to its start at the terminator. The line
      // stops 28 pixels short of the right border, room for the last glyph.
      for (const char* t = text; x < size.width - 2 * kPixels; t = *(t + 1) ? t + 1 : text) {
        // Without hinting the outlines keep their designed shape, and refusing embedded bitmaps
        // makes FreeType deliver an outline. A character that fails to load ends its line.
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
  // Also used by the gradient and bitmap scenes to initialise a fill before they change its kind.
  f->init(context);
  f->kind = FillKind::Solid;
  f->indexWord = index;
  // A translucent colour is stored premultiplied: with alpha 128, red 200 becomes 200 * 129 >> 8 =
  // 100. At alpha 255 the factor would be 256 / 256, so opaque colours can skip the step.
  if (a < 255) {
    r = (r * (a + 1)) >> 8, g = (g * (a + 1)) >> 8, b = (b * (a + 1)) >> 8;
    f->transparent = 1;
  }
  // The channels go in as blue, green, red, alpha, the reverse of this function's own colour
  // order.
  f->color = makeRasterPixel(uint32_t(b), uint32_t(g), uint32_t(r), uint32_t(a));
}

// Pixels to whole sub-pixel units, rounded to the nearest: 10.3 becomes 41. Corners thus snap to
// quarter pixels, while cairo and AGG are given the unrounded doubles.
Point sub(double x, double y) { return Point{int(std::lround(x * kAa)), int(std::lround(y * kAa))}; }

// Everything one engine instance keeps between renders. A render calls begin, sets up the fills it
// returns, builds edges that point at those fills, and hands the edge list to finish.
struct Ours {
  RasterContext context;
  PoolDisplay display;
  std::vector<RasterFill> fills;
  Target target;
  explicit Ours(Size s, SurfaceFormat f = SurfaceFormat::Argb32) : target(s.width, s.height, f) {}

  RasterFill* begin(size_t fillCount) {
    // All fills are created at once because edges and list links hold pointers into this vector;
    // growing it during a render would leave them dangling. Reassigning also clears what the last
    // render set.
    fills.assign(fillCount, RasterFill{});
    display.reset();
    context.setTarget(&target, nullptr, kAa);
    // The pool has just been rewound, so the context must let go of the previous render's edges
    // before the same objects are handed out again.
    context.resetEdges();
    return fills.data();
  }
  void finish(RasterEdge* edges) {
    // Chains the fills into the list that addLayer takes by its head. Writing the test as i + 1 <
    // size keeps it correct for an empty vector, where size - 1 would wrap round.
    for (size_t i = 0; i + 1 < fills.size(); ++i) fills[i].listLink = &fills[i + 1];
    // Fills are prepared after the scene has finished setting them up and released once rasterize
    // has used them, so both costs count towards the render time.
    for (RasterFill& f : fills) f.prepare();
    context.addLayer(edges, fills.empty() ? nullptr : &fills[0], nullptr);
    context.rasterize();
    for (RasterFill& f : fills) f.release();
  }
};

// The same triangles under each fill rule: separate triangles paint alike.
void oursTriangles(Ours* o, const std::vector<Triangle>& ts, FillRule rule = FillRule::NonZero) {
  RasterFill* f = o->begin(ts.size());
  RasterEdge* edges = nullptr;
  // The builder receives the address of the list head, so after the loop edges holds the finished
  // list that goes to finish.
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = rule;
  for (size_t i = 0; i < ts.size(); ++i) {
    const Triangle& t = ts[i];
    // Every triangle has a fill of its own, as the peers also change colour for each triangle.
    solidFill(&f[i], &o->context, t.r, t.g, t.b, t.a, uint16_t(i + 1));
    builder.firstFill = &f[i];
    // The index (k + 1) % 3 closes the outline: sides run 0 to 1, 1 to 2 and 2 to 0.
    for (int k = 0; k < 3; ++k) builder.emitStraight(sub(t.x[k], t.y[k]), sub(t.x[(k + 1) % 3], t.y[(k + 1) % 3]));
  }
  o->finish(edges);
}

void oursCircles(Ours* o, const std::vector<Circle>& cs) {
  RasterFill* f = o->begin(cs.size());
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::NonZero;
  // Each circle is drawn as eight quadratic arcs of 45 degrees. The control point lies where the
  // tangents at the arc's ends meet, at radius / cos(22.5 degrees): for a radius of 40 that is
  // about 43.3 from the centre.
  const double k = 1 / std::cos(M_PI / 8);
  for (size_t i = 0; i < cs.size(); ++i) {
    const Circle& c = cs[i];
    solidFill(&f[i], &o->context, c.r, c.g, c.b, c.a, uint16_t(i + 1));
    builder.firstFill = &f[i];
    for (int s = 0; s < 8; ++s) {
      // The arc runs from a0 to a1, and the control point lies on the angle halfway between them.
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
    // The width is given in sub-pixel units, like the points: 3 pixels become 12. The style also
    // names the fill, so it is set again for every stroke.
    builder.setLineStyle(int(s.width * kAa), &f[i]);
    QuadCurve q;
    QuadCurve::makeLine(sub(s.x0, s.y0), sub(s.x1, s.y1), &q);
    builder.strokeSegment(q);
    // Ends the path after a single segment, before the next setLineStyle changes the width and the
    // fill.
    builder.endPath();
  }
  o->finish(edges);
}

void oursText(Ours* o, const std::vector<GlyphPiece>& pieces) {
  // One fill covers all the glyphs, matching the peers, which gather the text into one path and
  // fill it once.
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 20, 20, 20, 255, 1);
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::NonZero;
  builder.firstFill = f;
  // Pieces are passed on one by one with their own start points, so no contour has to be opened or
  // closed here.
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
  // Covers the whole target with the given fill and ends the render through finish. Callers must
  // have called begin and completed the fill beforehand.
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::EvenOdd;
  builder.firstFill = fill;
  // Just the two upright sides are given, the left one downwards and the right one upwards. The
  // horizontal sides add nothing, since a scanline is filled between its left and right crossings.
  builder.emitStraight(Point{0, 0}, Point{0, o->target.height * kAa});
  builder.emitStraight(Point{o->target.width * kAa, o->target.height * kAa}, Point{o->target.width * kAa, 0});
  o->finish(edges);
}

void oursGradient(Ours* o, bool radial, bool rotated = false) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 0, 0, 0, 255, 1);
  // The kind is set after solidFill, which would otherwise put it back to Solid.
  f->kind = FillKind::Gradient;
  f->gradient.style = radial ? 0x12 : 0x10;
  GradientStops& s = f->gradient.stops;
  s = GradientStops{};
  s.count = 3;
  // The same three stops as in cairoFillWithStops and aggRamp: red at 0, yellow at 128 / 255, blue
  // at the end. A change here must be made there too.
  const uint8_t colours[3][4] = {{255, 0, 0, 255}, {255, 255, 0, 255}, {0, 0, 255, 255}};
  const uint8_t ratios[3] = {0, 128, 255};
  for (int i = 0; i < 3; ++i) {
    s.ratios[i] = ratios[i];
    std::memcpy(s.colors[i], colours[i], 4);
  }
  const int w = o->target.width, h = o->target.height;
  // Device pixel (x << 8) to gradient units: the square spans the target's width.
  const Fixed scale = Fixed(int64_t(0x800000) * 256 / w);
  // At width 640 the scale is 3355443, so x = 640 maps to about 0x800000, and the offset brings
  // the row to -0x400000 up to 0x400000. The radial form also centres y: at 640x480 its offset is
  // -0x300000. The scale is computed in 64 bits because 0x800000 * 256 does not fit in 32.
  f->gradient.deviceToGradient = Matrix{scale, 0, 0, scale, -0x400000, radial ? -int32_t(int64_t(0x400000) * h / w) : 0};
  if (rotated) {
    // Turned about the centre: no column of one colour.
    const double c = std::cos(kAngle), sn = std::sin(kAngle);
    // The rotation keeps the scale, so one width still spans the whole ramp along the turned axis.
    const Fixed a = Fixed(std::lround(scale * c)), b = Fixed(std::lround(scale * sn));
    // The offsets undo the rotated position of the target's centre. There x is 0x400000 and y is
    // 0x400000 * h / w in gradient units, and with these terms both results come out as zero.
    f->gradient.deviceToGradient = Matrix{a, b, -b, a, int32_t(std::lround(-0x400000 * c + 0x400000 * sn * h / w)),
                                          int32_t(std::lround(-0x400000 * sn - 0x400000 * c * h / w))};
  }
  oursRect(o, f);
}

void oursBitmap(Ours* o) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 0, 0, 0, 255, 1);
  // Smoothing belongs to the context and not to the fill, so each bitmap scene sets the value it
  // needs. Here it goes with the bilinear filters that cairo and AGG are given.
  o->context.smoothing = 1;
  f->kind = FillKind::RasterImage;
  f->image.style = 0;  // repeating
  f->image.image = checkerImage();
  f->image.transform.setIdentity();
  // Device pixels to image pixels: rotated by 30 degrees.
  const Fixed c = Fixed(std::lround(std::cos(kAngle) * 65536)), s = Fixed(std::lround(std::sin(kAngle) * 65536));
  // In this fixed-point form 65536 stands for 1, so the cosine is 56756 and the sine 32768. One
  // pixel to the right on the target moves 0.866 pixels across the image and half a pixel up.
  f->image.deviceToImage = Matrix{c, -s, s, c, 0, 0};
  oursRect(o, f);
}

void oursOpaqueFill(Ours* o) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 40, 90, 200, 255, 1);
  oursRect(o, f);
}

// An opaque 32-bit image the size of the target.
RasterImage* targetImage(Size s) {
  // The cache goes by width alone, which is enough while the entries of kSizes differ in width.
  // Two sizes of equal width would share the image made for the first.
  static std::map<int, RasterImage*> images;
  // A new map entry starts as a null pointer, and the reference lets the code below fill the slot
  // in place. Images are kept until the process ends.
  RasterImage*& im = images[s.width];
  if (!im) {
    im = new RasterImage;
    im->allocate(ImageFormat::Argb32, s.width, s.height, nullptr);
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        const uint32_t v = 0xff000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x ^ y) & 255);
        std::memcpy(im->pixelRows + y * im->rowBytes + 4 * x, &v, 4);
      }
    }
  }
  return im;
}

void oursOpaqueBlit(Ours* o) {
  RasterFill* f = o->begin(1);
  solidFill(f, &o->context, 0, 0, 0, 255, 1);
  // The image is copied pixel for pixel, so there is nothing to interpolate.
  o->context.smoothing = 0;
  f->kind = FillKind::RasterImage;
  f->image.style = 1;  // clipped
  f->image.image = targetImage({o->target.width, o->target.height});
  f->image.transform.setIdentity();
  f->image.deviceToImage = Matrix{};
  oursRect(o, f);
}

// Many pieces: triangles scattered over the target, their sides straight or
// bent, under one fill or each under a fill of its own (a style change per
// triangle). Tells how the active-edge and covering-list work grows with the
// number of edges on a row.
struct PieceTriangle {
  double x[3], y[3], cx[3], cy[3];
};

std::vector<PieceTriangle> pieceTriangles(Size s, int count) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> px(0, s.width), py(0, s.height), d(-100, 100), bend(-40, 40);
  std::vector<PieceTriangle> out(static_cast<size_t>(count));
  for (PieceTriangle& t : out) {
    const double x = px(random), y = py(random);
    // These offsets do not scale with the target as those in triangles() do; the pieces are drawn
    // at one size only.
    for (int k = 0; k < 3; ++k) t.x[k] = x + d(random), t.y[k] = y + d(random);
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      // The control point is the middle of the side, moved by up to 40 pixels along each axis. It
      // is drawn even for straight sides, so straight and bent runs with the same count have the
      // same corners.
      t.cx[k] = (t.x[k] + t.x[j]) / 2 + bend(random), t.cy[k] = (t.y[k] + t.y[j]) / 2 + bend(random);
    }
  }
  return out;
}

void oursPieces(Ours* o, const std::vector<PieceTriangle>& ts, bool curved, bool fillEach) {
  RasterFill* f = o->begin(fillEach ? ts.size() : 1);
  RasterEdge* edges = nullptr;
  EdgeBuilder builder(&o->display, &edges);
  builder.rule = FillRule::NonZero;
  for (size_t i = 0; i < ts.size(); ++i) {
    const PieceTriangle& t = ts[i];
    // A shared fill is set up once, with the first triangle; otherwise each triangle sets up its
    // own.
    if (fillEach || i == 0) {
      // The multipliers spread the colours so that neighbours in the list differ: triangle 3 gets
      // 111, 17, 39.
      solidFill(&f[fillEach ? i : 0], &o->context, int(i * 37 % 256), int(i * 91 % 256), int(i * 13 % 256), 255,
                uint16_t(i + 1));
    }
    builder.firstFill = &f[fillEach ? i : 0];
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      QuadCurve q;
      if (curved) {
        QuadCurve::makeCurve(sub(t.x[k], t.y[k]), sub(t.cx[k], t.cy[k]), sub(t.x[j], t.y[j]), &q);
      } else {
        QuadCurve::makeLine(sub(t.x[k], t.y[k]), sub(t.x[j], t.y[j]), &q);
      }
      builder.addFillCurve(q);
    }
  }
  o->finish(edges);
}

// kind 0: straight sides under one fill; 1: bent sides under one fill; 2: straight sides, a fill each.
void runPieces(benchmark::State& state, int kind) {
  const Size size{1920, 1080};
  // The argument counts sides for kinds 0 and 1 and triangles for kind 2: 10000 means 3333
  // triangles with 9999 sides, or 10000 triangles with a fill each and 30000 sides.
  const std::vector<PieceTriangle> ts = pieceTriangles(size, int(state.range(0)) / (kind == 2 ? 1 : 3));
  Ours o(size);
  for (auto _ : state) {
    oursPieces(&o, ts, kind == 1, kind == 2);
    benchmark::DoNotOptimize(o.target.memory.data());
  }
}

// ---------------------------------------------------------------------------
// cairo

struct Cairo {
  // Both handles are owned here and destroyed with the object, so it must not be copied: the copy
  // would destroy them a second time.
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
  // Completes any pending drawing to the surface, so that this work falls inside the measured
  // render.
  void done() { cairo_surface_flush(surface); }
};

void cairoTriangles(Cairo* c, const std::vector<Triangle>& ts) {
  for (const Triangle& t : ts) {
    cairo_set_source_rgba(c->cr, t.r / 255.0, t.g / 255.0, t.b / 255.0, t.a / 255.0);
    cairo_move_to(c->cr, t.x[0], t.y[0]);
    cairo_line_to(c->cr, t.x[1], t.y[1]);
    cairo_line_to(c->cr, t.x[2], t.y[2]);
    cairo_close_path(c->cr);
    // Filling also clears the path, so the next shape starts from an empty one.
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
  // Round caps are set here and in aggStrokes, so the two peers draw strokes of the same shape.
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
      // Closes the previous contour before the next begins. On the first piece there is no current
      // point and the call has no effect.
      cairo_close_path(c->cr);
      cairo_move_to(c->cr, p.ax, p.ay);
    }
    // cairo has no quadratic curves. Each cubic control point lies two thirds of the way from an
    // end to the quadratic's control point: for ends 0 and 6 with control 3 they are 2 and 4.
    if (p.curve) {
      // The quadratic as a cubic.
      cairo_curve_to(c->cr, p.ax + 2.0 / 3 * (p.cx - p.ax), p.ay + 2.0 / 3 * (p.cy - p.ay),
                     p.bx + 2.0 / 3 * (p.cx - p.bx), p.by + 2.0 / 3 * (p.cy - p.by), p.bx, p.by);
    } else {
      cairo_line_to(c->cr, p.bx, p.by);
    }
  }
  // The last contour has no successor to close it.
  cairo_close_path(c->cr);
  cairo_fill(c->cr);
  c->done();
}

// The scenes' three stops over the whole target, then the pattern is let go.
void cairoFillWithStops(Cairo* c, Size s, cairo_pattern_t* p) {
  cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
  cairo_pattern_add_color_stop_rgb(p, 128 / 255.0, 1, 1, 0);
  cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
  cairo_set_source(c->cr, p);
  cairo_rectangle(c->cr, 0, 0, s.width, s.height);
  cairo_fill(c->cr);
  // The context holds its own reference to the source pattern, so this drops just the caller's.
  cairo_pattern_destroy(p);
  c->done();
}

void cairoGradient(Cairo* c, Size s, bool radial) {
  // The radial ramp ends at half the width, like ours. At 640x480 the corners are 400 pixels from
  // the centre and the ramp is 320 long, so they take the last colour.
  cairo_pattern_t* p = radial ? cairo_pattern_create_radial(s.width / 2.0, s.height / 2.0, 0, s.width / 2.0,
                                                            s.height / 2.0, s.width / 2.0)
                              : cairo_pattern_create_linear(0, 0, s.width, 0);
  cairoFillWithStops(c, s, p);
}

void cairoRotatedGradient(Cairo* c, Size s) {
  // The axis passes through the centre and reaches half a width to either side, which keeps it one
  // width long when turned: at 640 pixels dx is about 277 and dy is 160.
  const double cx = s.width / 2.0, cy = s.height / 2.0, dx = s.width / 2.0 * std::cos(kAngle),
               dy = s.width / 2.0 * std::sin(kAngle);
  cairo_pattern_t* p = cairo_pattern_create_linear(cx - dx, cy - dy, cx + dx, cy + dy);
  cairoFillWithStops(c, s, p);
}

void cairoOpaqueFill(Cairo* c, Size s) {
  cairo_set_source_rgb(c->cr, 200 / 255.0, 90 / 255.0, 40 / 255.0);
  cairo_rectangle(c->cr, 0, 0, s.width, s.height);
  cairo_fill(c->cr);
  c->done();
}

void cairoOpaqueBlit(Cairo* c, Size s) {
  RasterImage* im = targetImage(s);
  // Wraps the shared pixels without copying them, which is sound because the image outlives the
  // surface. The format expects premultiplied colour, and full alpha makes that equal to the
  // stored values.
  cairo_surface_t* image = cairo_image_surface_create_for_data(im->pixelRows, CAIRO_FORMAT_ARGB32, im->width,
                                                               im->height, im->rowBytes);
  cairo_set_source_surface(c->cr, image, 0, 0);
  cairo_rectangle(c->cr, 0, 0, s.width, s.height);
  cairo_fill(c->cr);
  cairo_surface_destroy(image);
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
  // A pattern matrix maps target positions to image positions, so turning by -kAngle gives the
  // same terms as deviceToImage in oursBitmap.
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
// AGG

#ifdef RASTER_BENCH_HAS_AGG
// AGG's rasteriser trips this warning inside its own templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
using AggPixels = agg::pixfmt_bgra32_pre;
using AggBase = agg::renderer_base<AggPixels>;
using AggRamp = agg::gradient_lut<agg::color_interpolator<agg::rgba8>, 1024>;

// The members form a chain: buffer refers to memory, pixels to buffer and base to pixels. Members
// are initialised in order of declaration, so that order must stay, and a copied object would
// still refer to the original's parts.
struct Agg {
  std::vector<uint32_t> memory;
  agg::rendering_buffer buffer;
  AggPixels pixels;
  AggBase base;
  agg::rasterizer_scanline_aa<> ras;
  agg::scanline_u8 scanline;
  agg::span_allocator<agg::rgba8> spans;
  Size size;
  explicit Agg(Size s)
      : memory(size_t(s.width) * size_t(s.height)),
        buffer(reinterpret_cast<uint8_t*>(memory.data()), unsigned(s.width), unsigned(s.height), s.width * 4),
        pixels(buffer),
        base(pixels),
        size(s) {}
  void solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Paints whatever path the rasteriser holds, so callers reset it and add their shape first.
    // The colour is premultiplied because the pixel format stores it that way.
    agg::render_scanlines_aa_solid(ras, scanline, base, agg::rgba8(r, g, b, a).premultiply());
  }
  void rect() {
    ras.reset();
    ras.move_to_d(0, 0);
    ras.line_to_d(size.width, 0);
    ras.line_to_d(size.width, size.height);
    // The fourth side is left out because the rasteriser closes an open polygon by itself.
    ras.line_to_d(0, size.height);
  }
};

AggRamp& aggRamp() {
  static AggRamp ramp = [] {
    AggRamp r;
    r.remove_all();
    r.add_color(0, agg::rgba8(255, 0, 0));
    r.add_color(128 / 255.0, agg::rgba8(255, 255, 0));
    r.add_color(1, agg::rgba8(0, 0, 255));
    // Colours are looked up in a table of 1024 entries that exists only after this call, so it
    // must follow the last add_color. The static makes this a one-time cost outside most renders.
    r.build_lut();
    return r;
  }();
  return ramp;
}

void aggTriangles(Agg* g, const std::vector<Triangle>& ts) {
  for (const Triangle& t : ts) {
    // Without the reset the earlier triangles would stay in the rasteriser and be painted again in
    // the new colour.
    g->ras.reset();
    g->ras.move_to_d(t.x[0], t.y[0]);
    g->ras.line_to_d(t.x[1], t.y[1]);
    g->ras.line_to_d(t.x[2], t.y[2]);
    g->solid(t.r, t.g, t.b, t.a);
  }
}

void aggCircles(Agg* g, const std::vector<Circle>& cs) {
  for (const Circle& k : cs) {
    agg::ellipse e(k.cx, k.cy, k.radius, k.radius);
    g->ras.reset();
    g->ras.add_path(e);
    g->solid(k.r, k.g, k.b, k.a);
  }
}

void aggStrokes(Agg* g, const std::vector<Stroke>& ss) {
  for (const Stroke& s : ss) {
    agg::path_storage path;
    path.move_to(s.x0, s.y0);
    path.line_to(s.x1, s.y1);
    agg::conv_stroke<agg::path_storage> stroke(path);
    stroke.width(s.width);
    stroke.line_cap(agg::round_cap);
    g->ras.reset();
    g->ras.add_path(stroke);
    g->solid(s.r, s.g, s.b, 255);
  }
}

void aggText(Agg* g, const std::vector<GlyphPiece>& pieces) {
  agg::path_storage path;
  for (const GlyphPiece& p : pieces) {
    if (p.startsContour) {
      path.close_polygon();
      path.move_to(p.ax, p.ay);
    }
    if (p.curve) path.curve3(p.cx, p.cy, p.bx, p.by); else path.line_to(p.bx, p.by);
  }
  path.close_polygon();
  // Breaks the quadratics into short straight segments, the form the rasteriser works with. This
  // happens while add_path reads the path, so it is part of the measured time.
  agg::conv_curve<agg::path_storage> curves(path);
  g->ras.reset();
  g->ras.add_path(curves);
  g->solid(20, 20, 20, 255);
}

template <typename Shape>
void aggGradientWith(Agg* g, agg::trans_affine deviceToGradient, Shape shape, double d2) {
  // The gradient runs over distances from 0 to d2, in target pixels after the transform; the shape
  // decides how a position becomes a distance.
  agg::span_interpolator_linear<> interpolator(deviceToGradient);
  agg::span_gradient<agg::rgba8, agg::span_interpolator_linear<>, Shape, AggRamp> span(interpolator, shape, aggRamp(),
                                                                                       0, d2);
  g->rect();
  agg::render_scanlines_aa(g->ras, g->scanline, g->base, g->spans, span);
}

void aggGradient(Agg* g, bool radial, bool rotated) {
  const double w = g->size.width, h = g->size.height;
  if (radial) {
    // Moves the target's centre to the origin, from which gradient_circle measures the radius.
    aggGradientWith(g, agg::trans_affine_translation(-w / 2, -h / 2), agg::gradient_circle(), w / 2);
    return;
  }
  agg::trans_affine m;
  if (rotated) {
    // The steps apply in the order written: centre to the origin, turn, then shift by half a
    // width. The target's centre thus lands at w / 2, the middle of a ramp that runs from 0 to w.
    m = agg::trans_affine_translation(-w / 2, -h / 2);
    m *= agg::trans_affine_rotation(-kAngle);
    m *= agg::trans_affine_translation(w / 2, 0);
  }
  aggGradientWith(g, m, agg::gradient_x(), w);
}

void aggBitmap(Agg* g) {
  RasterImage* im = checkerImage();
  agg::rendering_buffer rows(im->pixelRows, unsigned(im->width), unsigned(im->height), im->rowBytes);
  AggPixels source(rows);
  using Access = agg::image_accessor_wrap<AggPixels, agg::wrap_mode_repeat, agg::wrap_mode_repeat>;
  // Wraps coordinates in both directions, like the repeating style in oursBitmap and cairo's
  // repeat mode.
  Access access(source);
  agg::trans_affine m = agg::trans_affine_rotation(-kAngle);
  agg::span_interpolator_linear<> interpolator(m);
  agg::span_image_filter_rgba_bilinear<Access, agg::span_interpolator_linear<>> span(access, interpolator);
  g->rect();
  agg::render_scanlines_aa(g->ras, g->scanline, g->base, g->spans, span);
}

void aggOpaqueFill(Agg* g) {
  g->rect();
  g->solid(200, 90, 40, 255);
}

void aggOpaqueBlit(Agg* g) {
  RasterImage* im = targetImage(g->size);
  agg::rendering_buffer rows(im->pixelRows, unsigned(im->width), unsigned(im->height), im->rowBytes);
  // Copies rows straight from the image, without the rasteriser or any blending, so this scene
  // measures a different path from aggBitmap.
  g->base.copy_from(rows);
}
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------------------

enum class Scene {
  // main turns loop indexes into these values and benchName uses the same indexes on kSceneNames,
  // so a new scene needs its name in the same position, a higher kSceneCount and a case in each
  // render function.
  OpaqueTriangles,
  TranslucentCircles,
  Strokes,
  LinearGradient,
  RotatedLinearGradient,
  RadialGradient,
  RotatedBitmap,
  Text,
  OpaqueFill,
  OpaqueBlit,
  EvenOddTriangles,
  TwoSidedTriangles
};
const char* kSceneNames[] = {"opaque_triangles", "translucent_circles", "strokes",       "linear_gradient",
                             "rotated_linear",   "radial_gradient",     "rotated_bitmap", "text_glyphs",
                             "opaque_fill",      "opaque_blit",         "evenodd_triangles", "twosided_triangles"};
constexpr int kSceneCount = 12;

// Geometry shared by all engines of a scene and made before timing starts. A scene fills the one
// list it uses; the gradient, bitmap and full-target scenes leave all of them empty.
struct SceneInput {
  std::vector<Triangle> triangles;
  std::vector<Circle> circles;
  std::vector<Stroke> strokes;
  std::vector<GlyphPiece> text;
};

SceneInput sceneInput(Scene scene, Size size) {
  SceneInput in;
  // The three scenes draw the same triangles and differ in the fill rule alone.
  if (scene == Scene::OpaqueTriangles || scene == Scene::EvenOddTriangles || scene == Scene::TwoSidedTriangles) {
    in.triangles = triangles(size, 255, 200);
  }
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
    case Scene::RotatedLinearGradient: oursGradient(o, false, true); break;
    case Scene::RadialGradient: oursGradient(o, true); break;
    case Scene::RotatedBitmap: oursBitmap(o); break;
    case Scene::Text: oursText(o, in.text); break;
    case Scene::OpaqueFill: oursOpaqueFill(o); break;
    case Scene::OpaqueBlit: oursOpaqueBlit(o); break;
    case Scene::EvenOddTriangles: oursTriangles(o, in.triangles, FillRule::EvenOdd); break;
    case Scene::TwoSidedTriangles: oursTriangles(o, in.triangles, FillRule::TwoSided); break;
  }
}

bool simdAvailable() { return probeProcessorSse() && probeProcessorSse2(); }

// pipeline: 0 as the process chose, 1 plain forced, 2 SIMD (when the processor has it), 3 SIMD
// procedures with the plain row emission (what the SSE2 emission adds).
void usePipeline(int pipeline) {
  if (pipeline == 0) {
    // Returns to the process's own setting, not to whichever pipeline was used last.
    setPlainPixelPipeline(plainPixelsRequested());
    return;
  }
  setPlainPixelPipeline(pipeline == 1);
  // Comes after the pixel procedures have been switched to SIMD, so that pipeline 3 differs from
  // pipeline 2 in this flag alone.
  if (pipeline == 3) processorHasSse2 = false;
}

// Plain, SIMD and SIMD-with-plain-rows renders of one scene taken in turn, the
// order rotating every round, so that a slower or busier stretch of the
// machine weighs on every pipeline alike. Each round gives paired ratios; the
// table reports their medians.
struct PairedSamples {
  std::vector<double> plain, simd, rows;  // ms per render
};
// Filled by runPaired while the benchmarks run and read by main afterwards, under keys made by
// benchName.
std::map<std::string, PairedSamples> gPaired;

// Takes the list by value because it sorts: the caller's list must stay in round order for the
// paired ratios. An even count averages the middle two, so 1, 2, 3, 10 gives 2.5; an empty list
// gives 0.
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
  // One object serves all rounds and pipelines, so they share its warmed-up edge pool and target
  // memory.
  Ours o(size, format);
  // Only the last run counts: the earlier ones size the iteration count.
  PairedSamples& samples = gPaired[key];
  samples = PairedSamples{};
  constexpr int kPipelines[3] = {1, 2, 3};
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      // Round 0 runs 1, 2, 3, round 1 runs 2, 3, 1 and round 2 runs 3, 1, 2, so over three rounds
      // each pipeline takes every place once.
      const int pipeline = kPipelines[(k + round) % 3];
      // Switching happens before the clock is read and is not part of the render time.
      usePipeline(pipeline);
      const auto t0 = std::chrono::steady_clock::now();
      renderOurs(&o, scene, in);
      benchmark::DoNotOptimize(o.target.memory.data());
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      (pipeline == 1 ? samples.plain : pipeline == 2 ? samples.simd : samples.rows).push_back(ms);
    }
    ++round;
  }
  // The pipeline choice is global to the process. Without this, later benchmarks would run with
  // whatever the last round left behind.
  usePipeline(0);
}

void renderCairo(Cairo* c, Scene scene, Size size, const SceneInput& in) {
  switch (scene) {
    case Scene::OpaqueTriangles: cairoTriangles(c, in.triangles); break;
    case Scene::TranslucentCircles: cairoCircles(c, in.circles); break;
    case Scene::Strokes: cairoStrokes(c, in.strokes); break;
    case Scene::LinearGradient: cairoGradient(c, size, false); break;
    case Scene::RotatedLinearGradient: cairoRotatedGradient(c, size); break;
    case Scene::RadialGradient: cairoGradient(c, size, true); break;
    case Scene::RotatedBitmap: cairoBitmap(c, size); break;
    case Scene::Text: cairoText(c, in.text); break;
    case Scene::OpaqueFill: cairoOpaqueFill(c, size); break;
    case Scene::OpaqueBlit: cairoOpaqueBlit(c, size); break;
    // Each triangle is filled by itself, and a lone triangle covers the same area under any of the
    // rules, so cairo needs no separate drawing for these scenes.
    case Scene::EvenOddTriangles:
    case Scene::TwoSidedTriangles: cairoTriangles(c, in.triangles); break;
  }
  benchmark::DoNotOptimize(cairo_image_surface_get_data(c->surface));
}

#ifdef RASTER_BENCH_HAS_AGG
void renderAgg(Agg* g, Scene scene, const SceneInput& in) {
  switch (scene) {
    case Scene::OpaqueTriangles: aggTriangles(g, in.triangles); break;
    case Scene::TranslucentCircles: aggCircles(g, in.circles); break;
    case Scene::Strokes: aggStrokes(g, in.strokes); break;
    case Scene::LinearGradient: aggGradient(g, false, false); break;
    case Scene::RotatedLinearGradient: aggGradient(g, false, true); break;
    case Scene::RadialGradient: aggGradient(g, true, false); break;
    case Scene::RotatedBitmap: aggBitmap(g); break;
    case Scene::Text: aggText(g, in.text); break;
    case Scene::OpaqueFill: aggOpaqueFill(g); break;
    case Scene::OpaqueBlit: aggOpaqueBlit(g); break;
    case Scene::EvenOddTriangles:
    case Scene::TwoSidedTriangles: aggTriangles(g, in.triangles); break;
  }
  benchmark::DoNotOptimize(g->memory.data());
}
#endif

// Ours and the peers of a scene, one render each per round, the order
// rotating from round to round; ms per render.
struct PeerSamples {
  std::vector<std::string> names;           // names[0] is ours
  std::vector<std::vector<double>> times;  // by engine, one per round
};
// Written by runPeers and read by main once all benchmarks have run.
std::map<std::string, PeerSamples> gPeers;

void runPeers(benchmark::State& state, Scene scene, Size size, const std::string& key) {
  const SceneInput in = sceneInput(scene, size);
  if (scene == Scene::Text && in.text.empty()) {
    state.SkipWithError("no TrueType font installed");
    return;
  }
  Ours o(size);
  Cairo c(size);
  // Destination for the memset and memcpy yardsticks, of the same size as a 32-bit target.
  std::vector<uint32_t> plain(size_t(size.width) * size_t(size.height));
  // The callables refer to locals of this function by reference, so the list must not outlive the
  // call.
  std::vector<std::pair<std::string, std::function<void()>>> engines;
  // Ours must be added first: the table in main takes entry 0 as the numerator of every ratio.
  engines.push_back({"ours", [&] {
                       renderOurs(&o, scene, in);
                       benchmark::DoNotOptimize(o.target.memory.data());
                     }});
  if (scene == Scene::OpaqueFill) {
    engines.push_back({"memset", [&] {
                         std::memset(plain.data(), 0x5a, plain.size() * 4);
                         benchmark::DoNotOptimize(plain.data());
                       }});
  }
  if (scene == Scene::OpaqueBlit) {
    engines.push_back({"memcpy", [&] {
                         const RasterImage* im = targetImage(size);
                         // Goes row by row because the image's row length is its own and need not
                         // equal width * 4.
                         for (int y = 0; y < size.height; ++y) {
                           std::memcpy(plain.data() + size_t(y) * size_t(size.width),
                                       im->pixelRows + size_t(y) * size_t(im->rowBytes), size_t(size.width) * 4);
                         }
                         benchmark::DoNotOptimize(plain.data());
                       }});
  }
  engines.push_back({"cairo", [&] { renderCairo(&c, scene, size, in); }});
#ifdef RASTER_BENCH_HAS_AGG
  Agg g(size);
  engines.push_back({"agg", [&] { renderAgg(&g, scene, in); }});
#endif
  // Only the last run counts: the earlier ones size the iteration count.
  PeerSamples& samples = gPeers[key];
  samples = PeerSamples{};
  for (auto& e : engines) samples.names.push_back(e.first);
  // One empty list per engine, in the order of names.
  samples.times.assign(engines.size(), {});
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < engines.size(); ++k) {
      // The starting engine moves on by one each round, so no engine is always the first or always
      // follows the same gap.
      const size_t i = (k + round) % engines.size();
      const auto t0 = std::chrono::steady_clock::now();
      engines[i].second();
      // Stored by engine and not by running order, so that entry r of every list belongs to round
      // r and can be paired.
      samples.times[i].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    ++round;
  }
}

// Interpolates between the two nearest sorted values: for 1, 2, 3, 4 and q = 0.25 the position is
// 0.75 and the result 1.75. The upper index is capped for q = 1 or a single value. An empty list
// gives 0.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * double(v.size() - 1);
  const size_t lo = size_t(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// Builds both the registered name and the map key, such as strokes/640x480/peers, so the tables
// find their samples only if main passes the same parts each time.
std::string benchName(const char* engine, int scene, Size s) {
  return std::string(kSceneNames[scene]) + "/" + std::to_string(s.width) + "x" + std::to_string(s.height) + "/" +
         engine;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int scene = 0; scene < kSceneCount; ++scene) {
    for (Size s : kSizes) {
      const std::string peers = benchName("peers", scene, s);
      // Captures by value because the callback runs later, in RunSpecifiedBenchmarks, when the
      // loop variables are gone.
      benchmark::RegisterBenchmark(peers.c_str(), [scene, s, peers](benchmark::State& st) {
        runPeers(st, Scene(scene), s, peers);
      })->Unit(benchmark::kMillisecond);
      for (SurfaceFormat f : {SurfaceFormat::Argb32, SurfaceFormat::Rgb565}) {
        const std::string key = benchName(f == SurfaceFormat::Argb32 ? "pipelines32" : "pipelines565", scene, s);
        benchmark::RegisterBenchmark(key.c_str(), [scene, s, f, key](benchmark::State& st) {
          runPaired(st, Scene(scene), s, f, key);
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
  // Edges (sides) or style changes (triangles with a fill each) at 1920x1080.
  const char* kPieceNames[3] = {"many_lines", "many_curves", "many_fills"};
  for (int kind = 0; kind < 3; ++kind) {
    benchmark::RegisterBenchmark(kPieceNames[kind], [kind](benchmark::State& st) { runPieces(st, kind); })
        ->Arg(10000)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
  }
  // Runs everything registered above and fills both sample maps, so the tables must come after it.
  benchmark::RunSpecifiedBenchmarks();
  // Ours against each peer: medians of the renders, and the median and
  // quartiles of the per-round ratios ours / peer.
  std::printf("\n%-30s %7s %9s  %-8s %9s %7s %7s %7s\n", "scene (rotating rounds)", "rounds", "ours ms", "peer",
              "peer ms", "q1", "median", "q3");
  for (int scene = 0; scene < kSceneCount; ++scene) {
    for (Size s : kSizes) {
      const auto it = gPeers.find(benchName("peers", scene, s));
      // A benchmark left out by a command-line filter or skipped for lack of a font has no
      // samples, and its row is left out.
      if (it == gPeers.end() || it->second.times.empty() || it->second.times[0].empty()) continue;
      const PeerSamples& p = it->second;
      const std::string name = std::string(kSceneNames[scene]) + " " + std::to_string(s.width) + "x" +
                               std::to_string(s.height);
      for (size_t e = 1; e < p.names.size(); ++e) {
        std::vector<double> ratios;
        const size_t n = std::min(p.times[0].size(), p.times[e].size());
        // Divides times of the same round, so a slow stretch of the machine largely cancels out.
        // Below 1 means ours was faster: 2 ms against 4 ms gives 0.5.
        for (size_t i = 0; i < n; ++i) ratios.push_back(p.times[0][i] / p.times[e][i]);
        // The scene's name appears on its first row only; rows for further peers leave that column
        // blank.
        std::printf("%-30s %7zu %9.3f  %-8s %9.3f %7.2f %7.2f %7.2f\n", e == 1 ? name.c_str() : "", n,
                    median(p.times[0]), p.names[e].c_str(), median(p.times[e]), quantile(ratios, 0.25),
                    quantile(ratios, 0.5), quantile(ratios, 0.75));
      }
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
        // Each round adds one time to all three lists, so after the check above n is at least 1
        // and the percentage below does not divide by zero.
        const size_t n = std::min({p.plain.size(), p.simd.size(), p.rows.size()});
        for (size_t i = 0; i < n; ++i) {
          simdOverPlain.push_back(p.simd[i] / p.plain[i]);
          simdOverRows.push_back(p.simd[i] / p.rows[i]);
          // The comparison adds 1 or 0, and a tie does not count: 30 wins in 40 rounds print as
          // 75%.
          wins += p.simd[i] < p.plain[i];
        }
        // The word before the digits has nine letters, so index 9 is the first digit: 3 for the
        // 32-bit target, 5 for 5-6-5. Renaming the engines would break this test.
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
