// A fixed corpus of random scenes (outlines, curves, strokes, gradients,
// bitmaps, translucency, masks, pixel clips) rendered into several target
// formats at AA 1, 2 and 4 with the plain and the SIMD pipelines. The hash of
// every target byte must stay what it was when the table below was recorded:
// speed work on the rasteriser may not move a single pixel. A second corpus
// holds only opaque, unclipped fills and no masks, the renders fast paths take.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <set>
#include <string>

#include "core/render/raster/cpu_features.h"
#include "core/render/raster/palette.h"
#include "tests/render/format_test_scene.h"

namespace {

constexpr int kW = 67, kH = 45;
constexpr int kScenes = 24;

// A generator of our own, so that the corpus is the same with any standard library.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 16);
  }
  int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }  // inclusive
  bool chance(int percent) { return range(0, 99) < percent; }
};

uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

struct Scene {
  RasterContext context;  // outlives the fills, which return their blocks to it
  std::deque<RasterFill> fills;
  std::deque<EdgeList> lists;
  std::deque<PoolDisplay> displays;
  std::deque<RasterImage> images;
  std::deque<EdgeBuilder> builders;
  Palette imagePalette{};
  ~Scene() {
    for (RasterFill& f : fills) f.release();
    for (RasterImage& i : images) i.free();
  }
};

void randomStops(Random& r, GradientStops* s, bool translucent) {
  *s = GradientStops{};
  s->count = uint8_t(r.range(1, 5));
  int ratio = 0;
  for (int i = 0; i < s->count; ++i) {
    ratio = std::min(255, ratio + r.range(0, 120));
    s->ratios[i] = uint8_t(ratio);
    for (int k = 0; k < 3; ++k) s->colors[i][k] = uint8_t(r.range(0, 255));
    s->colors[i][3] = translucent ? uint8_t(r.range(0, 255)) : 255;
  }
}

RasterImage* randomImage(Scene* scene, Random& r, bool* hasAlpha, bool opaque) {
  scene->images.emplace_back();
  RasterImage* im = &scene->images.back();
  const int w = r.range(2, 19), h = r.range(2, 15);
  const int kind = r.range(0, 2);
  *hasAlpha = false;
  if (kind == 0) {
    im->allocate(ImageFormat::Argb32, w, h, nullptr);
    const bool alpha = !opaque && r.chance(40);
    *hasAlpha = alpha;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int a = alpha ? r.range(0, 255) : 255;
        const uint32_t v = argb(a, r.range(0, a), r.range(0, a), r.range(0, a));
        std::memcpy(im->pixelRows + y * im->rowBytes + 4 * x, &v, 4);
      }
    }
  } else if (kind == 1) {
    Palette& p = scene->imagePalette;
    p.count = 256;
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 3; ++k) p.entries[i][k] = uint8_t(r.range(0, 255));
      p.entries[i][3] = 255;
    }
    im->allocate(ImageFormat::Indexed8, w, h, &p);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) im->pixelRows[y * im->rowBytes + x] = uint8_t(r.range(0, 255));
    }
  } else {
    im->allocate(ImageFormat::Rgb555, w, h, nullptr);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint16_t v = uint16_t(r.range(0, 0x7fff));
        std::memcpy(im->pixelRows + y * im->rowBytes + 2 * x, &v, 2);
      }
    }
  }
  return im;
}

Fixed randomScale(Random& r) {
  const Fixed magnitude = Fixed(r.range(0x800, 0x30000));
  return r.chance(25) ? -magnitude : magnitude;
}

// shape 0: constant down the column, 1: along the row, 2: turned.
void makeGradient(RasterFill* f, Random& r, uint8_t style, int shape, bool translucent) {
  f->kind = FillKind::Gradient;
  f->gradient.style = style;
  randomStops(r, &f->gradient.stops, translucent);
  f->transparent = 0;
  for (int i = 0; i < f->gradient.stops.count; ++i) f->transparent |= f->gradient.stops.colors[i][3] != 255;
  const Fixed a = shape == 1 ? 0 : randomScale(r), b = shape == 0 ? 0 : randomScale(r);
  const Fixed c = shape == 0 ? 0 : randomScale(r), d = shape == 1 ? 0 : randomScale(r);
  f->gradient.deviceToGradient = Matrix{a, b, c, d, r.range(-0x600000, 0x200000), r.range(-0x600000, 0x200000)};
}

// opaque: no translucent colour, stop, pixel or alpha multiplier.
RasterFill* randomFill(Scene* scene, Random& r, uint16_t index, bool opaque = false) {
  scene->fills.emplace_back();
  RasterFill* f = &scene->fills.back();
  const int kind = r.range(0, 9);
  const bool translucent = !opaque && r.chance(35);
  makeSolidFill(f, &scene->context, r.range(0, 255), r.range(0, 255), r.range(0, 255),
                translucent ? r.range(1, 254) : 255, index);
  if (kind < 5) return f;
  if (kind < 8) {
    makeGradient(f, r, r.chance(50) ? 0x12 : 0x10, r.range(0, 2), translucent);
    return f;
  }
  bool alpha = false;
  f->kind = FillKind::RasterImage;
  f->image.image = randomImage(scene, r, &alpha, opaque);
  f->image.style = uint8_t(r.range(0, 3));
  f->image.transform.setIdentity();
  if (r.chance(25)) {
    f->image.transform.redMultiplier = int16_t(r.range(0, 300));
    f->image.transform.blueAddend = int16_t(r.range(-60, 60));
    f->image.transform.alphaMultiplier = int16_t(opaque ? 256 : r.range(100, 256));
    f->image.transform.updateFlags();
  }
  f->transparent = alpha || f->image.transform.alphaMultiplier < 256 ? 1 : 0;
  if (r.chance(40)) {
    // Unscaled and unturned, so direct copies take part.
    f->image.deviceToImage = Matrix{kFixedOne, 0, 0, kFixedOne, r.range(-5, 5) << 16, r.range(-5, 5) << 16};
  } else {
    f->image.deviceToImage = Matrix{randomScale(r), r.chance(50) ? 0 : Fixed(r.range(-0x8000, 0x8000)),
                                    r.chance(50) ? 0 : Fixed(r.range(-0x8000, 0x8000)), randomScale(r),
                                    r.range(-8, 8) << 16, r.range(-8, 8) << 16};
  }
  return f;
}

Point randomPoint(Random& r, int aa, int w = kW, int h = kH) {
  return Point{r.range(-6 * aa, (w + 6) * aa), r.range(-6 * aa, (h + 6) * aa)};
}

// One shape of the layer, over the given fills.
void randomShape(Scene* scene, Random& r, int aa, RasterFill* first, RasterFill* second, int w, int h) {
  const int kind = r.range(0, 5);
  if (kind == 5) {
    // An upright rectangle: the same span on many rows.
    scene->lists.emplace_back();
    const Point a = randomPoint(r, aa, w, h), b = randomPoint(r, aa, w, h);
    const int grid = r.chance(50) ? aa : 1;  // on pixel boundaries or not
    const int x0 = std::min(a.x, b.x) / grid * grid, x1 = std::max(a.x, b.x) / grid * grid + grid;
    const int y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y) + 1;
    const FillRule rule = second ? FillRule::TwoSided : FillRule::EvenOdd;
    scene->lists.back().line(x0, y0, x0, y1, first, rule, second);
    scene->lists.back().line(x1, y1, x1, y0, first, rule, second);
    return;
  }
  if (kind == 0) {
    // A polygon straight into an edge list, ties of coincident vertices included.
    scene->lists.emplace_back();
    EdgeList& e = scene->lists.back();
    const FillRule rule = second ? FillRule::TwoSided : r.chance(50) ? FillRule::EvenOdd : FillRule::NonZero;
    const int n = r.range(3, 9);
    Point p[9];
    for (int i = 0; i < n; ++i) p[i] = randomPoint(r, aa, w, h);
    if (r.chance(30)) p[n - 1].x = p[0].x;
    for (int i = 0; i < n; ++i) e.line(p[i].x, p[i].y, p[(i + 1) % n].x, p[(i + 1) % n].y, first, rule, second);
    return;
  }
  scene->displays.emplace_back(aa);
  scene->lists.emplace_back();
  EdgeBuilder builder(&scene->displays.back(), &scene->lists.back().head);
  builder.firstFill = first;
  builder.secondFill = second;
  builder.rule = second ? FillRule::TwoSided : r.chance(50) ? FillRule::EvenOdd : FillRule::NonZero;
  if (kind <= 2) {
    // A closed outline of curves and lines.
    const int n = r.range(2, 7);
    const Point start = randomPoint(r, aa, w, h);
    Point at = start;
    for (int i = 0; i < n; ++i) {
      const Point to = i + 1 == n ? start : randomPoint(r, aa, w, h);
      QuadCurve q;
      if (r.chance(70)) {
        QuadCurve::makeCurve(at, randomPoint(r, aa, w, h), to, &q);
      } else {
        QuadCurve::makeLine(at, to, &q);
      }
      builder.addFillCurve(q);
      at = to;
    }
    return;
  }
  // Strokes of 1 to 10 pixels, lines and curves.
  builder.setLineStyle(r.range(1, 10) * aa * (r.chance(30) ? 1 : 0) + (r.chance(50) ? 0 : aa), first);
  Point at = randomPoint(r, aa, w, h);
  const int n = r.range(1, 4);
  for (int i = 0; i < n; ++i) {
    const Point to = randomPoint(r, aa, w, h);
    QuadCurve q;
    if (r.chance(50)) {
      QuadCurve::makeCurve(at, randomPoint(r, aa, w, h), to, &q);
    } else {
      QuadCurve::makeLine(at, to, &q);
    }
    builder.strokeSegment(q);
    at = to;
  }
  builder.endPath();
}

// One edge list for the lists from firstList on, in their order.
RasterEdge* chainLists(Scene* scene, size_t firstList) {
  RasterEdge* head = nullptr;
  for (size_t i = scene->lists.size(); i-- > firstList;) {
    RasterEdge* h = scene->lists[i].head;
    if (!h) continue;
    RasterEdge* tail = h;
    while (tail->next) tail = tail->next;
    tail->next = head;
    head = h;
  }
  return head;
}

// One to three prepared, linked fills and one to three shapes over them; answers
// the layer's edges, its first fill in *fills.
RasterEdge* randomLayer(Scene* scene, Random& r, int aa, bool sharedIndex, bool opaque, int w, int h,
                        RasterFill** fills) {
  const int count = r.range(1, 3);
  RasterFill* layerFills[3];
  for (int i = 0; i < count; ++i) {
    layerFills[i] = randomFill(scene, r, uint16_t(sharedIndex ? 1 : i + 1), opaque);
    layerFills[i]->prepare();
  }
  for (int i = 0; i < count; ++i) layerFills[i]->listLink = i + 1 < count ? layerFills[i + 1] : nullptr;
  const size_t firstList = scene->lists.size();
  const int shapes = r.range(1, 3);
  for (int s = 0; s < shapes; ++s) {
    RasterFill* first = layerFills[r.range(0, count - 1)];
    RasterFill* second = count > 1 && r.chance(30) ? layerFills[r.range(0, count - 1)] : nullptr;
    if (second == first) second = nullptr;
    randomShape(scene, r, aa, first, second, w, h);
  }
  *fills = layerFills[0];
  return chainLists(scene, firstList);
}

// Opaque linear gradients of both upright kinds over upright rectangles on top.
void addUprightGradients(Scene* scene, Random& r, int aa, int w, int h) {
  for (int shape : {0, 1}) {
    scene->fills.emplace_back();
    RasterFill* f = &scene->fills.back();
    makeSolidFill(f, &scene->context, 0, 0, 0, 255, 1);
    makeGradient(f, r, 0x10, shape, false);
    f->prepare();
    scene->lists.emplace_back();
    const Point a = randomPoint(r, aa, w, h), b = randomPoint(r, aa, w, h);
    scene->lists.back().rect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + aa, std::max(a.y, b.y) + 1,
                             f);
    scene->context.addLayer(scene->lists.back().head, f, nullptr);
  }
}

void renderRandomScene(RasterTarget* target, int seed, int aa) {
  Random r(uint64_t(seed) + 1000);
  Scene scene;
  scene.context.ditherMode = r.range(0, 2);
  scene.context.smoothing = r.chance(50) ? 1 : 0;
  Rect clip{r.range(-3, 10), r.range(kW - 10, kW + 3), r.range(-3, 8), r.range(kH - 8, kH + 3)};
  const bool clipped = r.chance(30);
  scene.context.setTarget(target, clipped ? &clip : nullptr, aa);
  scene.context.resetEdges();
  scene.context.destinationHasContent = r.chance(60) ? 1 : 0;
  // Later scenes are larger: many edges on a row, long covering lists.
  const int layers = seed < 8 ? r.range(2, 7) : r.range(20, 40);
  // A few scenes give several fills of a layer one index, as hand-made fills may.
  const bool sharedIndex = seed % 5 == 4;
  RasterFill* mask = nullptr;
  for (int l = 0; l < layers; ++l) {
    if (!mask && r.chance(12)) {
      // A mask layer: its coverage clips the layers after it.
      scene.fills.emplace_back();
      mask = &scene.fills.back();
      mask->init(&scene.context);
      mask->kind = FillKind::Mask;
      mask->transparent = 1;
      mask->indexWord = 0;
      scene.lists.emplace_back();
      EdgeList& e = scene.lists.back();
      const Point a = randomPoint(r, aa), b = randomPoint(r, aa), c = randomPoint(r, aa);
      e.line(a.x, a.y, b.x, b.y, mask, FillRule::NonZero);
      e.line(b.x, b.y, c.x, c.y, mask, FillRule::NonZero);
      e.line(c.x, c.y, a.x, a.y, mask, FillRule::NonZero);
      scene.context.addEdges(e.head);
      scene.context.addLayer(nullptr, mask, RasterFill::clipChainEnd());
      continue;
    }
    RasterFill* fills = nullptr;
    RasterEdge* head = randomLayer(&scene, r, aa, sharedIndex, false, kW, kH, &fills);
    RasterFill* clipFill = mask && r.chance(60) ? mask : nullptr;
    scene.context.addLayer(head, fills, clipFill);
  }
  addUprightGradients(&scene, r, aa, kW, kH);
  scene.context.rasterize();
}

// The all-opaque corpus: every fill opaque, unclipped and not a mask, the renders
// the scan may take its shortcuts for.
enum class OpaqueKind { Mixed, Triangles, Strokes, Boxes, GridEdges, CrowdedRow };

struct OpaqueCase {
  OpaqueKind kind;
  int width, height;
  bool clipped;
  FillRule rule;  // of the triangles and grid outlines
};

constexpr OpaqueCase kOpaqueCases[] = {
    {OpaqueKind::Mixed, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::Mixed, kW, kH, true, FillRule::NonZero},
    {OpaqueKind::Mixed, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::Triangles, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::Triangles, kW, kH, false, FillRule::EvenOdd},
    {OpaqueKind::Triangles, kW, kH, true, FillRule::TwoSided},
    {OpaqueKind::Triangles, kW, kH, false, FillRule::TwoSided},
    {OpaqueKind::Strokes, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::Strokes, kW, kH, true, FillRule::NonZero},
    {OpaqueKind::Strokes, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::Boxes, kW, kH, false, FillRule::EvenOdd},
    {OpaqueKind::Boxes, kW, kH, true, FillRule::NonZero},
    {OpaqueKind::Boxes, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::GridEdges, kW, kH, false, FillRule::NonZero},
    {OpaqueKind::GridEdges, kW, kH, true, FillRule::EvenOdd},
    {OpaqueKind::GridEdges, kW, kH, false, FillRule::TwoSided},
    {OpaqueKind::CrowdedRow, 203, 3, false, FillRule::NonZero},
    {OpaqueKind::CrowdedRow, 203, 3, true, FillRule::EvenOdd},
    {OpaqueKind::Mixed, 1, 1, false, FillRule::NonZero},
    {OpaqueKind::Mixed, 3, 2, true, FillRule::NonZero},
    {OpaqueKind::Triangles, 3, 2, false, FillRule::EvenOdd},
    {OpaqueKind::Strokes, 1, 1, false, FillRule::NonZero},
    {OpaqueKind::Strokes, 3, 2, false, FillRule::NonZero},
    {OpaqueKind::Boxes, 3, 2, false, FillRule::NonZero},
    {OpaqueKind::GridEdges, 3, 2, false, FillRule::EvenOdd},
};
constexpr int kOpaqueScenes = int(sizeof(kOpaqueCases) / sizeof(kOpaqueCases[0]));

bool tinyTarget(const OpaqueCase& c) { return c.width * c.height < 16; }

// Mostly solid colours, as drawings are; else any opaque fill.
RasterFill* opaqueFill(Scene* scene, Random& r, uint16_t index, int solidPercent) {
  if (!r.chance(solidPercent)) return randomFill(scene, r, index, true);
  scene->fills.emplace_back();
  RasterFill* f = &scene->fills.back();
  const int red = r.range(0, 255), green = r.range(0, 255), blue = r.range(0, 255);
  makeSolidFill(f, &scene->context, red, green, blue, 255, index);
  return f;
}

// One layer of the fills, linked in order and prepared, over the lists from firstList on.
void addOpaqueLayer(Scene* scene, const std::vector<RasterFill*>& fills, size_t firstList) {
  for (size_t i = 0; i < fills.size(); ++i) {
    fills[i]->listLink = i + 1 < fills.size() ? fills[i + 1] : nullptr;
    fills[i]->prepare();
  }
  scene->context.addLayer(chainLists(scene, firstList), fills.empty() ? nullptr : fills[0], nullptr);
}

// A builder into a new edge list of the scene.
EdgeBuilder* newBuilder(Scene* scene, int aa) {
  scene->displays.emplace_back(aa);
  scene->lists.emplace_back();
  scene->builders.emplace_back(&scene->displays.back(), &scene->lists.back().head);
  return &scene->builders.back();
}

// Many layers of random shapes over one to three fills each.
void opaqueMixed(Scene* scene, Random& r, int aa, const OpaqueCase& c) {
  const int layers = tinyTarget(c) ? r.range(10, 16) : r.range(20, 40);
  const bool sharedIndex = r.chance(50);
  for (int l = 0; l < layers; ++l) {
    RasterFill* fills = nullptr;
    RasterEdge* head = randomLayer(scene, r, aa, sharedIndex, true, c.width, c.height, &fills);
    scene->context.addLayer(head, fills, nullptr);
  }
  addUprightGradients(scene, r, aa, c.width, c.height);
}

// Triangles heaped round the middle, one fill each in one layer: deep covering
// lists (the hidden-fill heap) and many crossings per row.
void opaqueTriangles(Scene* scene, Random& r, int aa, const OpaqueCase& c) {
  const int count = tinyTarget(c) ? r.range(10, 16) : r.range(40, 70);
  const int w = c.width * aa, h = c.height * aa, reach = std::max(w, h) * 2 / 3;
  const size_t firstList = scene->lists.size();
  EdgeBuilder* b = newBuilder(scene, aa);
  b->rule = c.rule;
  // Whether the triangle holds the middle of the target.
  auto inside = [mx = int64_t(w / 2), my = int64_t(h / 2)](const Point* p) {
    int sides = 0;
    for (int k = 0; k < 3; ++k) {
      const Point a = p[k], b = p[(k + 1) % 3];
      const int64_t cross = (int64_t(b.x) - a.x) * (my - a.y) - (int64_t(b.y) - a.y) * (mx - a.x);
      sides += cross > 0 ? 1 : cross < 0 ? -1 : 0;
    }
    return sides == 3 || sides == -3;
  };
  int depth = 0;
  std::vector<RasterFill*> fills;
  for (int i = 0; i < count; ++i) {
    RasterFill* f = opaqueFill(scene, r, uint16_t(i + 1), 85);
    fills.push_back(f);
    b->firstFill = f;
    b->secondFill = c.rule == FillRule::TwoSided && i > 0 && r.chance(50) ? fills[size_t(r.range(0, i - 1))] : nullptr;
    // Every third one over the middle.
    Point p[3];
    do {
      const int cx = r.range(w / 4, 3 * w / 4), cy = r.range(h / 4, 3 * h / 4);
      for (Point& q : p) q = Point{cx + r.range(-reach, reach), cy + r.range(-reach, reach)};
    } while (i % 3 == 0 && !inside(p));
    for (int k = 0; k < 3; ++k) b->emitStraight(p[k], p[(k + 1) % 3]);
    depth += inside(p);
  }
  // More than the heap's threshold of fills over the middle.
  if (!tinyTarget(c)) {
    EXPECT_GT(depth, 8) << "triangles over the middle";
  }
  addOpaqueLayer(scene, fills, firstList);
}

// Long thin crossing strokes of 1 to 10 pixels (and thinner), lines and curves
// with round caps and joins, some upright or level, some closed.
void opaqueStrokes(Scene* scene, Random& r, int aa, const OpaqueCase& c) {
  const int count = tinyTarget(c) ? r.range(4, 8) : r.range(40, 60);
  const size_t firstList = scene->lists.size();
  EdgeBuilder* b = newBuilder(scene, aa);
  std::vector<RasterFill*> fills;
  for (int i = 0; i < count; ++i) {
    RasterFill* f = opaqueFill(scene, r, uint16_t(i + 1), 90);
    fills.push_back(f);
    const int width = r.chance(20) ? r.range(1, 3) : r.range(1, 10) * aa + (r.chance(30) ? r.range(0, aa - 1) : 0);
    b->setLineStyle(width, f);
    const Point start = randomPoint(r, aa, c.width, c.height);
    Point at = start;
    const int segments = r.chance(60) ? 1 : r.range(2, 4);
    const bool closed = segments > 2 && r.chance(40);
    for (int s = 0; s < segments; ++s) {
      Point to = closed && s + 1 == segments ? start : randomPoint(r, aa, c.width, c.height);
      if (r.chance(15)) to.x = at.x;
      if (r.chance(15)) to.y = at.y;
      QuadCurve q;
      if (r.chance(40)) {
        QuadCurve::makeCurve(at, randomPoint(r, aa, c.width, c.height), to, &q);
      } else {
        QuadCurve::makeLine(at, to, &q);
      }
      b->strokeSegment(q);
      at = to;
    }
    b->endPath();
  }
  addOpaqueLayer(scene, fills, firstList);
}

// Upright boxes over a full-target one: tall boxes over quiet rows (sub-rows
// that repeat, runs kept from row to row), full-width boxes, coincident sides,
// sides on and off pixel and sub-pixel boundaries.
void opaqueBoxes(Scene* scene, Random& r, int aa, const OpaqueCase& c) {
  const int w = c.width * aa, h = c.height * aa;
  {
    const size_t firstList = scene->lists.size();
    RasterFill* f = opaqueFill(scene, r, 1, 50);
    scene->lists.emplace_back();
    const int out = r.chance(50) ? 0 : aa;
    scene->lists.back().rect(-out, -out, w + out, h + out, f, c.rule);
    addOpaqueLayer(scene, {f}, firstList);
  }
  const int layers = tinyTarget(c) ? r.range(3, 6) : r.range(4, 14);
  int lastX0 = 0, lastX1 = w;
  for (int l = 0; l < layers; ++l) {
    const size_t firstList = scene->lists.size();
    std::vector<RasterFill*> fills;
    const int count = r.range(1, 3);
    for (int i = 0; i < count; ++i) fills.push_back(opaqueFill(scene, r, uint16_t(i + 1), 50));
    const int boxes = r.range(1, 3);
    for (int k = 0; k < boxes; ++k) {
      const int grid = r.chance(50) ? aa : 1;
      int x0 = r.range(-2 * aa, w), x1 = x0 + r.range(1, w);
      if (r.chance(20)) x0 = -r.range(0, 2) * aa, x1 = w + r.range(0, 2) * aa;  // full width
      if (r.chance(20)) x0 = lastX0, x1 = lastX1;                              // the sides of the box before
      x0 = x0 / grid * grid, x1 = std::max(x0 + 1, x1 / grid * grid);
      const int y0 = r.range(-2 * aa, h - 1) / grid * grid, y1 = y0 + std::max(1, r.range(1, h) / grid * grid);
      scene->lists.emplace_back();
      scene->lists.back().rect(x0, y0, x1, y1, fills[size_t(r.range(0, count - 1))], c.rule);
      lastX0 = x0, lastX1 = x1;
    }
    addOpaqueLayer(scene, fills, firstList);
  }
  addUprightGradients(scene, r, aa, c.width, c.height);
}

// Outlines with vertices on the pixel or sub-pixel grid: ends in every sub-row
// of a pixel row, sides shared by two fills or doubled in one, bow ties whose
// sides cross inside a row, curves.
void opaqueGridEdges(Scene* scene, Random& r, int aa, const OpaqueCase& c) {
  const int layers = tinyTarget(c) ? r.range(3, 6) : r.range(6, 12);
  // x on a pixel boundary or not, y in any sub-row.
  auto gridPoint = [&] {
    const bool onPixel = r.chance(50);
    return Point{r.range(-2, c.width + 2) * aa + (onPixel ? 0 : r.range(0, aa - 1)),
                 r.range(-2, c.height + 2) * aa + r.range(0, aa - 1)};
  };
  const FillRule rule = c.rule;
  for (int l = 0; l < layers; ++l) {
    const size_t firstList = scene->lists.size();
    std::vector<RasterFill*> fills;
    const int count = r.range(1, 3);
    for (int i = 0; i < count; ++i) fills.push_back(opaqueFill(scene, r, uint16_t(r.chance(30) ? 1 : i + 1), 60));
    auto pick = [&] { return fills[size_t(r.range(0, count - 1))]; };
    auto other = [&](RasterFill* f) { return rule == FillRule::TwoSided && count > 1 && fills[0] != f ? fills[0] : nullptr; };
    const int shapes = r.range(2, 4);
    for (int s = 0; s < shapes; ++s) {
      scene->lists.emplace_back();
      EdgeList& e = scene->lists.back();
      const int kind = r.range(0, 3);
      if (kind == 0) {
        // Two triangles on one side, one fill each (or one fill twice: the side counts twice).
        const Point a = gridPoint(), b = gridPoint(), p = gridPoint(), q = gridPoint();
        RasterFill* f = pick();
        RasterFill* g = r.chance(70) ? pick() : f;
        for (const auto& [t, fill] : {std::pair{p, f}, std::pair{q, g}}) {
          e.line(a.x, a.y, b.x, b.y, fill, rule, other(fill));
          e.line(b.x, b.y, t.x, t.y, fill, rule, other(fill));
          e.line(t.x, t.y, a.x, a.y, fill, rule, other(fill));
        }
      } else if (kind == 1) {
        // A bow tie: its two slanted sides cross inside one pixel row or a few.
        const Point a = gridPoint();
        const int dx = r.range(1, 12 * aa), dy = r.range(1, 3 * aa);
        RasterFill* f = pick();
        e.line(a.x, a.y, a.x + dx, a.y + dy, f, rule, other(f));
        e.line(a.x + dx, a.y + dy, a.x + dx, a.y, f, rule, other(f));
        e.line(a.x + dx, a.y, a.x, a.y + dy, f, rule, other(f));
        e.line(a.x, a.y + dy, a.x, a.y, f, rule, other(f));
      } else if (kind == 2) {
        // A polygon on the grid.
        const int n = r.range(3, 7);
        Point p[7];
        for (int i = 0; i < n; ++i) p[i] = gridPoint();
        RasterFill* f = pick();
        for (int i = 0; i < n; ++i) e.line(p[i].x, p[i].y, p[(i + 1) % n].x, p[(i + 1) % n].y, f, rule, other(f));
      } else {
        // Curves between grid points, through the builder.
        scene->lists.pop_back();
        EdgeBuilder* b = newBuilder(scene, aa);
        b->firstFill = pick();
        b->secondFill = other(b->firstFill);
        b->rule = rule;
        const Point start = gridPoint();
        Point at = start;
        const int n = r.range(2, 5);
        for (int i = 0; i < n; ++i) {
          const Point to = i + 1 == n ? start : gridPoint();
          QuadCurve q;
          QuadCurve::makeCurve(at, gridPoint(), to, &q);
          b->addFillCurve(q);
          at = to;
        }
      }
    }
    addOpaqueLayer(scene, fills, firstList);
  }
}

// Hundreds of fills on one pixel row: slivers side by side in one layer, under
// bands across the row that pile up in the covering list.
void opaqueCrowdedRow(Scene* scene, Random& r, int aa, const OpaqueCase& c) {
  const int w = c.width * aa, h = c.height * aa;
  {
    const size_t firstList = scene->lists.size();
    std::vector<RasterFill*> fills;
    for (int x = -aa; x < w + aa;) {
      RasterFill* f = opaqueFill(scene, r, uint16_t(fills.size() + 1), 80);
      fills.push_back(f);
      const int x1 = x + r.range(1, 2 * aa);
      const int y0 = r.range(-aa, aa + 2), y1 = r.range(h - aa - 2, h + aa);
      scene->lists.emplace_back();
      scene->lists.back().rect(x, y0, x1, y1, f, c.rule);
      x = x1;
    }
    addOpaqueLayer(scene, fills, firstList);
  }
  for (int l = 0; l < 3; ++l) {
    const size_t firstList = scene->lists.size();
    std::vector<RasterFill*> fills;
    const int bands = r.range(30, 50);
    for (int i = 0; i < bands; ++i) {
      RasterFill* f = opaqueFill(scene, r, uint16_t(i + 1), 70);
      fills.push_back(f);
      scene->lists.emplace_back();
      const int x0 = r.range(-aa, w / 2), x1 = r.range(w / 2, w + aa), y0 = r.range(0, h / 2);
      const int leftEnd = x0 + r.range(-aa, aa), rightEnd = x1 + r.range(-aa, aa);
      const int leftY = r.range(y0 + 1, h + aa), rightY = r.range(y0 + 1, h + aa);
      scene->lists.back().line(x0, y0, leftEnd, leftY, f, c.rule);
      scene->lists.back().line(x1, rightY, rightEnd, y0, f, c.rule);
    }
    addOpaqueLayer(scene, fills, firstList);
  }
}

// Builds the scene; answers its fills for the caller to check before it rasterizes.
void buildOpaqueScene(Scene* scene, RasterTarget* target, int index, int aa) {
  const OpaqueCase& c = kOpaqueCases[index];
  Random r(uint64_t(index) + 5000);
  scene->context.ditherMode = index % 3;
  scene->context.smoothing = r.chance(50) ? 1 : 0;
  Rect clip{r.range(-2, c.width / 4), r.range(c.width - c.width / 4, c.width + 2), r.range(-2, c.height / 4),
            r.range(c.height - c.height / 4, c.height + 2)};
  scene->context.setTarget(target, c.clipped ? &clip : nullptr, aa);
  scene->context.resetEdges();
  scene->context.destinationHasContent = index / 3 % 2;
  switch (c.kind) {
    case OpaqueKind::Mixed: opaqueMixed(scene, r, aa, c); break;
    case OpaqueKind::Triangles: opaqueTriangles(scene, r, aa, c); break;
    case OpaqueKind::Strokes: opaqueStrokes(scene, r, aa, c); break;
    case OpaqueKind::Boxes: opaqueBoxes(scene, r, aa, c); break;
    case OpaqueKind::GridEdges: opaqueGridEdges(scene, r, aa, c); break;
    case OpaqueKind::CrowdedRow: opaqueCrowdedRow(scene, r, aa, c); break;
  }
}

void renderOpaqueScene(RasterTarget* target, int index, int aa) {
  Scene scene;
  buildOpaqueScene(&scene, target, index, aa);
  // The corpus guards only what it holds: every fill opaque, unclipped and no mask.
  int others = 0;
  for (const RasterFill& f : scene.fills) others += f.transparent || f.clipFill || f.kind == FillKind::Mask;
  EXPECT_EQ(others, 0) << "opaque scene " << index << " at AA " << aa;
  EXPECT_FALSE(scene.fills.empty()) << "opaque scene " << index;
  scene.context.rasterize();
}

struct FormatCase {
  SurfaceFormat format;
  const char* name;
};
constexpr FormatCase kFormats[] = {
    {SurfaceFormat::Argb32, "32"},  {SurfaceFormat::Rgb565, "565"},   {SurfaceFormat::Rgb555, "555"},
    {SurfaceFormat::Rgb24, "24"},   {SurfaceFormat::Indexed8, "8"},   {SurfaceFormat::Indexed1, "1"},
};
constexpr int kFormatCount = int(sizeof(kFormats) / sizeof(kFormats[0]));

struct Recorded {
  bool simd;
  int aa;
  const char* format;
  uint64_t hash;
};

// Recorded from the rasteriser before any speed work.
constexpr Recorded kRecorded[] = {
    {false, 1, "32", 0x276313a3ce6eb06full},
    {false, 1, "565", 0xf5c93d04fdd0887bull},
    {false, 1, "555", 0x04dadb022473041bull},
    {false, 1, "24", 0x043cdfe5f5f9dd73ull},
    {false, 1, "8", 0x4955b8ee7890442bull},
    {false, 1, "1", 0x42858d9e880f97b0ull},
    {false, 2, "32", 0x9047a29919c15775ull},
    {false, 2, "565", 0x25f9fe3104c4a62bull},
    {false, 2, "555", 0xcdd9e33f0d30af10ull},
    {false, 2, "24", 0x30f4348b0d6eec3cull},
    {false, 2, "8", 0x01dcae33316b9512ull},
    {false, 2, "1", 0x7a891185cd94bb07ull},
    {false, 4, "32", 0x89c34b9304407647ull},
    {false, 4, "565", 0x73fb4251e0d11a67ull},
    {false, 4, "555", 0x70b0c166616323f0ull},
    {false, 4, "24", 0xe69a057d8a03bea9ull},
    {false, 4, "8", 0x935c6dac99d6167cull},
    {false, 4, "1", 0x52f49e5a99549467ull},
    {true, 1, "32", 0xcf70b997c498d825ull},
    {true, 1, "565", 0x9e1abdafaf45e73dull},
    {true, 1, "555", 0xf3f12787fb2bdb27ull},
    {true, 1, "24", 0x1b660c16f5dcd6cbull},
    {true, 1, "8", 0x4020df74829bd54cull},
    {true, 1, "1", 0x36af81c68aaec477ull},
    {true, 2, "32", 0x7d1837ec693f7c02ull},
    {true, 2, "565", 0x55484921b19315e4ull},
    {true, 2, "555", 0x66166337442e9487ull},
    {true, 2, "24", 0x42a3f43b94c67adfull},
    {true, 2, "8", 0x37ba78c29cf8e076ull},
    {true, 2, "1", 0xebf1a2914a2bf2acull},
    {true, 4, "32", 0x8c9f132c2996280dull},
    {true, 4, "565", 0x14ee36cdd93f8bf0ull},
    {true, 4, "555", 0x304a756cfd8b9ffcull},
    {true, 4, "24", 0x63d8691e56de6239ull},
    {true, 4, "8", 0x1fb3eb5a16796f7eull},
    {true, 4, "1", 0x7061e79618cd6ae7ull},
};

// Recorded from the rasteriser before the opaque-render work.
constexpr Recorded kOpaqueRecorded[] = {
    {false, 1, "32", 0x7df49ab4961bc199ull},
    {false, 1, "565", 0xcdac83ed505d46f4ull},
    {false, 1, "555", 0xbe782340771a0abbull},
    {false, 1, "24", 0x0085227eedb84a3full},
    {false, 1, "8", 0x3e0576aae31dd9c2ull},
    {false, 1, "1", 0x89ee3a38a126ab89ull},
    {false, 2, "32", 0x99bf9a11190afba1ull},
    {false, 2, "565", 0x501582de671bdad6ull},
    {false, 2, "555", 0x0c44a7f37481ce67ull},
    {false, 2, "24", 0x4e917ba9aba5cdfbull},
    {false, 2, "8", 0xad8218e71b67f4b8ull},
    {false, 2, "1", 0xffcbd04c5008fb11ull},
    {false, 4, "32", 0x762b4e5845fec22cull},
    {false, 4, "565", 0x3024e3f49d301c3bull},
    {false, 4, "555", 0x1e21a03fc8870806ull},
    {false, 4, "24", 0x3ccf8867dfd7d260ull},
    {false, 4, "8", 0x82bac1a035efb890ull},
    {false, 4, "1", 0xff10cb51bf659c99ull},
    {true, 1, "32", 0x05d9b8de9b0b900cull},
    {true, 1, "565", 0x2a7d39cf5bc4016cull},
    {true, 1, "555", 0x9e616811f49f8e92ull},
    {true, 1, "24", 0x63c61133f6d659bcull},
    {true, 1, "8", 0x9c05f2c68db471d9ull},
    {true, 1, "1", 0x9ac4551d7406c56cull},
    {true, 2, "32", 0xfb1ef2abba45871eull},
    {true, 2, "565", 0x25f68b0b3f6a1adcull},
    {true, 2, "555", 0xa799783f6cf3ba16ull},
    {true, 2, "24", 0x241176410941e43eull},
    {true, 2, "8", 0xa646e1908c94f948ull},
    {true, 2, "1", 0xaa968a9c102415beull},
    {true, 4, "32", 0x018b836717e15e03ull},
    {true, 4, "565", 0x8c92e8721e0baec7ull},
    {true, 4, "555", 0x908756045a344946ull},
    {true, 4, "24", 0xd021513f5073e50bull},
    {true, 4, "8", 0xbf9c44fd9b470804ull},
    {true, 4, "1", 0x18356bb07b8e390eull},
};

// The colour cube for 8-bit targets, black and white for 1-bit ones.
SharedPalette* targetPalette(SurfaceFormat format, PaletteCache* cache) {
  Palette p{};
  if (format == SurfaceFormat::Indexed8) {
    fillColorCubePalette(&p);
  } else {
    p.count = 2;
    for (int k = 0; k < 3; ++k) p.entries[1][k] = 255;
    p.entries[0][3] = p.entries[1][3] = 255;
  }
  return cache->acquire(p, false);
}

// A corpus: its scene count, each scene's target size and its render.
struct TargetSize {
  int width, height;
};
struct Corpus {
  int scenes;
  TargetSize (*size)(int scene);
  void (*render)(RasterTarget* target, int scene, int aa);
};

const Corpus kRandomCorpus{kScenes, [](int) { return TargetSize{kW, kH}; }, renderRandomScene};
const Corpus kOpaqueCorpus{kOpaqueScenes,
                           [](int scene) { return TargetSize{kOpaqueCases[scene].width, kOpaqueCases[scene].height}; },
                           renderOpaqueScene};

// Earlier content under the scene, for the renders that blend over it.
FormatCanvas patternCanvas(const Corpus& corpus, int scene, SurfaceFormat format, SharedPalette* palette) {
  const TargetSize size = corpus.size(scene);
  FormatCanvas canvas(size.width, size.height, format, palette);
  for (size_t i = 0; i < canvas.memory.size(); ++i) canvas.memory[i] = uint8_t(i * 37 + scene * 11);
  return canvas;
}

FormatCanvas renderOverPattern(const Corpus& corpus, int scene, int aa, SurfaceFormat format,
                               SharedPalette* palette) {
  FormatCanvas canvas = patternCanvas(corpus, scene, format, palette);
  corpus.render(&canvas, scene, aa);
  return canvas;
}

uint64_t corpusHash(const Corpus& corpus, SurfaceFormat format, int aa, PaletteCache* cache) {
  SharedPalette* palette = targetPalette(format, cache);
  uint64_t h = 0xcbf29ce484222325ull;
  for (int scene = 0; scene < corpus.scenes; ++scene) {
    const FormatCanvas canvas = renderOverPattern(corpus, scene, aa, format, palette);
    h = fnv(h, canvas.memory.data(), canvas.memory.size());
  }
  cache->release(palette);
  return h;
}

// Every pipeline, AA and format of the corpus against its recorded hash; prints
// the actual table on a mismatch.
template <size_t N>
void expectHashesAsRecorded(const Corpus& corpus, const Recorded (&recorded)[N]) {
  const bool haveSimd = probeProcessorSse() && probeProcessorSse2();
  PaletteCache cache;
  std::string actual;
  int compared = 0;
  for (bool simd : {false, true}) {
    if (simd && !haveSimd) continue;
    PipelineScope scope(!simd);
    for (int aa : {1, 2, 4}) {
      for (const FormatCase& f : kFormats) {
        const uint64_t h = corpusHash(corpus, f.format, aa, &cache);
        char line[96];
        std::snprintf(line, sizeof line, "    {%s, %d, \"%s\", 0x%016" PRIx64 "ull},\n", simd ? "true" : "false", aa,
                      f.name, h);
        actual += line;
        bool found = false;
        for (const Recorded& r : recorded) {
          if (r.simd != simd || r.aa != aa || std::string(r.format) != f.name) continue;
          found = true;
          ++compared;
          EXPECT_EQ(r.hash, h) << (simd ? "SIMD" : "plain") << " pipeline, AA " << aa << ", format " << f.name;
        }
        EXPECT_TRUE(found) << "no recorded hash for " << (simd ? "SIMD" : "plain") << " AA " << aa << " format "
                           << f.name;
      }
    }
  }
  EXPECT_EQ(compared, (haveSimd ? 2 : 1) * 3 * kFormatCount);
  if (::testing::Test::HasFailure()) std::printf("actual hashes:\n%s", actual.c_str());
}

TEST(RasterHash, EveryTargetByteOfTheCorpusStaysAsRecorded) { expectHashesAsRecorded(kRandomCorpus, kRecorded); }

TEST(RasterHash, EveryTargetByteOfTheOpaqueCorpusStaysAsRecorded) {
  expectHashesAsRecorded(kOpaqueCorpus, kOpaqueRecorded);
}

// The corpus must draw something in every format, or the hashes would guard nothing.
TEST(RasterHash, CorpusScenesPaintTheirTargets) {
  PaletteCache cache;
  for (const FormatCase& f : kFormats) {
    SharedPalette* palette = targetPalette(f.format, &cache);
    for (int seed : {0, 9}) {
      FormatCanvas canvas(kW, kH, f.format, palette);
      const std::vector<uint8_t> before = canvas.memory;
      renderRandomScene(&canvas, seed, 4);
      size_t changed = 0;
      for (size_t i = 0; i < before.size(); ++i) changed += before[i] != canvas.memory[i];
      EXPECT_GT(changed, before.size() / 10) << "format " << f.name << " scene " << seed;
    }
    cache.release(palette);
  }
}

// Each opaque scene covers a good part of its target, in more than a colour or two.
TEST(RasterHash, OpaqueCorpusScenesPaintTheirTargets) {
  for (int aa : {1, 4}) {
    for (int scene = 0; scene < kOpaqueScenes; ++scene) {
      const TargetSize size = kOpaqueCorpus.size(scene);
      const FormatCanvas pattern = patternCanvas(kOpaqueCorpus, scene, SurfaceFormat::Argb32, nullptr);
      const FormatCanvas painted = renderOverPattern(kOpaqueCorpus, scene, aa, SurfaceFormat::Argb32, nullptr);
      size_t changed = 0;
      std::set<uint32_t> colors;
      for (size_t i = 0; i + 4 <= painted.memory.size(); i += 4) {
        uint32_t a, b;
        std::memcpy(&a, &painted.memory[i], 4);
        std::memcpy(&b, &pattern.memory[i], 4);
        changed += a != b;
        colors.insert(a);
      }
      const size_t pixels = size_t(size.width) * size_t(size.height);
      EXPECT_GE(changed * 3, pixels) << "opaque scene " << scene << " AA " << aa;
      if (pixels >= 16) {
        EXPECT_GE(colors.size(), 8u) << "opaque scene " << scene << " AA " << aa;
      }
    }
  }
}

}  // namespace
