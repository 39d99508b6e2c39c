// A fixed corpus of random scenes (outlines, curves, strokes, gradients,
// bitmaps, translucency, masks, pixel clips) rendered into several target
// formats at AA 1, 2 and 4 with the plain and the SIMD pipelines. The hash of
// every target byte must stay what it was when the table below was recorded:
// speed work on the rasteriser may not move a single pixel.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <deque>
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

RasterImage* randomImage(Scene* scene, Random& r, bool* hasAlpha) {
  scene->images.emplace_back();
  RasterImage* im = &scene->images.back();
  const int w = r.range(2, 19), h = r.range(2, 15);
  const int kind = r.range(0, 2);
  *hasAlpha = false;
  if (kind == 0) {
    im->allocate(ImageFormat::Argb32, w, h, nullptr);
    const bool alpha = r.chance(40);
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

RasterFill* randomFill(Scene* scene, Random& r, uint16_t index) {
  scene->fills.emplace_back();
  RasterFill* f = &scene->fills.back();
  const int kind = r.range(0, 9);
  const bool translucent = r.chance(35);
  makeSolidFill(f, &scene->context, r.range(0, 255), r.range(0, 255), r.range(0, 255),
                translucent ? r.range(1, 254) : 255, index);
  if (kind < 5) return f;
  if (kind < 8) {
    makeGradient(f, r, r.chance(50) ? 0x12 : 0x10, r.range(0, 2), translucent);
    return f;
  }
  bool alpha = false;
  f->kind = FillKind::RasterImage;
  f->image.image = randomImage(scene, r, &alpha);
  f->image.style = uint8_t(r.range(0, 3));
  f->image.transform.setIdentity();
  if (r.chance(25)) {
    f->image.transform.redMultiplier = int16_t(r.range(0, 300));
    f->image.transform.blueAddend = int16_t(r.range(-60, 60));
    f->image.transform.alphaMultiplier = int16_t(r.range(100, 256));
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

Point randomPoint(Random& r, int aa) {
  return Point{r.range(-6 * aa, (kW + 6) * aa), r.range(-6 * aa, (kH + 6) * aa)};
}

// One shape of the layer, over the given fills.
void randomShape(Scene* scene, Random& r, int aa, RasterFill* first, RasterFill* second) {
  const int kind = r.range(0, 5);
  if (kind == 5) {
    // An upright rectangle: the same span on many rows.
    scene->lists.emplace_back();
    const Point a = randomPoint(r, aa), b = randomPoint(r, aa);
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
    for (int i = 0; i < n; ++i) p[i] = randomPoint(r, aa);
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
    const Point start = randomPoint(r, aa);
    Point at = start;
    for (int i = 0; i < n; ++i) {
      const Point to = i + 1 == n ? start : randomPoint(r, aa);
      QuadCurve q;
      if (r.chance(70)) {
        QuadCurve::makeCurve(at, randomPoint(r, aa), to, &q);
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
  Point at = randomPoint(r, aa);
  const int n = r.range(1, 4);
  for (int i = 0; i < n; ++i) {
    const Point to = randomPoint(r, aa);
    QuadCurve q;
    if (r.chance(50)) {
      QuadCurve::makeCurve(at, randomPoint(r, aa), to, &q);
    } else {
      QuadCurve::makeLine(at, to, &q);
    }
    builder.strokeSegment(q);
    at = to;
  }
  builder.endPath();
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
    const int count = r.range(1, 3);
    RasterFill* layerFills[3];
    for (int i = 0; i < count; ++i) {
      layerFills[i] = randomFill(&scene, r, uint16_t(sharedIndex ? 1 : i + 1));
      layerFills[i]->prepare();
    }
    for (int i = 0; i < count; ++i) layerFills[i]->listLink = i + 1 < count ? layerFills[i + 1] : nullptr;
    const size_t firstList = scene.lists.size();
    const int shapes = r.range(1, 3);
    for (int s = 0; s < shapes; ++s) {
      RasterFill* first = layerFills[r.range(0, count - 1)];
      RasterFill* second = count > 1 && r.chance(30) ? layerFills[r.range(0, count - 1)] : nullptr;
      if (second == first) second = nullptr;
      randomShape(&scene, r, aa, first, second);
    }
    // One edge list per layer: chain the shapes' lists.
    RasterEdge* head = nullptr;
    for (size_t i = scene.lists.size(); i-- > firstList;) {
      RasterEdge* h = scene.lists[i].head;
      if (!h) continue;
      RasterEdge* tail = h;
      while (tail->next) tail = tail->next;
      tail->next = head;
      head = h;
    }
    RasterFill* clipFill = mask && r.chance(60) ? mask : nullptr;
    scene.context.addLayer(head, layerFills[0], clipFill);
  }
  // Opaque linear gradients of both upright kinds over upright rectangles on top.
  for (int shape : {0, 1}) {
    scene.fills.emplace_back();
    RasterFill* f = &scene.fills.back();
    makeSolidFill(f, &scene.context, 0, 0, 0, 255, 1);
    makeGradient(f, r, 0x10, shape, false);
    f->prepare();
    scene.lists.emplace_back();
    const Point a = randomPoint(r, aa), b = randomPoint(r, aa);
    scene.lists.back().rect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + aa, std::max(a.y, b.y) + 1, f);
    scene.context.addLayer(scene.lists.back().head, f, nullptr);
  }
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

uint64_t corpusHash(SurfaceFormat format, int aa, PaletteCache* cache) {
  SharedPalette* palette = targetPalette(format, cache);
  uint64_t h = 0xcbf29ce484222325ull;
  for (int seed = 0; seed < kScenes; ++seed) {
    FormatCanvas canvas(kW, kH, format, palette);
    // Earlier content under the scene, for the renders that blend over it.
    for (size_t i = 0; i < canvas.memory.size(); ++i) canvas.memory[i] = uint8_t(i * 37 + seed * 11);
    renderRandomScene(&canvas, seed, aa);
    h = fnv(h, canvas.memory.data(), canvas.memory.size());
  }
  cache->release(palette);
  return h;
}

TEST(RasterHash, EveryTargetByteOfTheCorpusStaysAsRecorded) {
  const bool haveSimd = probeProcessorSse() && probeProcessorSse2();
  PaletteCache cache;
  std::string actual;
  int compared = 0;
  for (bool simd : {false, true}) {
    if (simd && !haveSimd) continue;
    PipelineScope scope(!simd);
    for (int aa : {1, 2, 4}) {
      for (const FormatCase& f : kFormats) {
        const uint64_t h = corpusHash(f.format, aa, &cache);
        char line[96];
        std::snprintf(line, sizeof line, "    {%s, %d, \"%s\", 0x%016" PRIx64 "ull},\n", simd ? "true" : "false", aa,
                      f.name, h);
        actual += line;
        bool found = false;
        for (const Recorded& r : kRecorded) {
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
  if (HasFailure()) std::printf("actual hashes:\n%s", actual.c_str());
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

}  // namespace
