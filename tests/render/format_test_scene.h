/*
 * Builds a RasterTarget over its own memory and paints one repeatable scene into it, so that a
 * test can render twice and compare pixels. renderScene creates its own context, queues a
 * background and then the layers the SceneKind selects, and rasterizes them in one go at the end.
 * Fills, edge lists and the bitmap stay in SceneParts until then, since the context works on
 * pointers to them. PipelineScope selects the pixel pipeline around such renders.
 */
#pragma once
// A reference scene (opaque and translucent solids, a linear and a radial
// gradient, a nearest and a smoothed bitmap) rendered into a target of any
// SurfaceFormat, shared by the format and SIMD pipeline tests.
#include <cstring>
#include <deque>
#include <vector>

#include "core/render/raster/cpu_features.h"
#include "core/render/raster/palette.h"
#include "core/render/raster/raster_context.h"
#include "tests/render/raster_test_helpers.h"

// pixels points into memory, so memory must not be resized and a copied canvas would still refer
// to the first one's buffer. The palette is only borrowed; whoever acquired it releases it.
struct FormatCanvas : RasterTarget {
  std::vector<uint8_t> memory;
  FormatCanvas(int w, int h, SurfaceFormat f, SharedPalette* p = nullptr) {
    format = f;
    width = w;
    height = h;
    // Rows round up to whole 32-bit words: 72 pixels at 1 bit need 9 bytes, and (72 + 31) / 32 * 4
    // gives 12.
    rowBytes = ((w * surfaceFormatBitsPerPixel(f) + 31) / 32) * 4;
    memory.assign(size_t(rowBytes) * size_t(h), 0);
    pixels = memory.data();
    palette = p;
  }
  const uint8_t* row(int y) const { return memory.data() + size_t(y) * size_t(rowBytes); }
};

// Forces one pipeline for a test's lifetime.
struct PipelineScope {
  explicit PipelineScope(bool plain) { setPlainPixelPipeline(plain); }
  // The earlier setting is not saved; the scope ends with whatever plainPixelsRequested() returns,
  // so an inner scope does not hand an outer one its choice back.
  ~PipelineScope() { setPlainPixelPipeline(plainPixelsRequested()); }
};

enum class SceneKind { Mixed, Solids, Translucent, Linear, Radial, Nearest, Smoothed };

// Deques keep element addresses stable while growing, which the pointers held by layers rely on.
// Fills are released before the image they may point to.
struct SceneParts {
  std::deque<RasterFill> fills;
  std::deque<EdgeList> edges;
  RasterImage image;
  ~SceneParts() {
    for (RasterFill& f : fills) f.release();
    image.free();
  }
};

inline void setSceneStops(RasterFill* fill, bool grey) {
  GradientStops& s = fill->gradient.stops;
  s = GradientStops{};
  s.count = 3;
  const uint8_t colors[3][4] = {{250, 20, 10, 255}, {40, 230, 60, 255}, {10, 40, 240, 255}};
  const uint8_t ratios[3] = {0, 110, 255};
  for (int i = 0; i < 3; ++i) {
    s.ratios[i] = ratios[i];
    std::memcpy(s.colors[i], colors[i], 4);
    // Grey levels 40, 130 and 220; alpha stays 255.
    if (grey) s.colors[i][0] = s.colors[i][1] = s.colors[i][2] = uint8_t(40 + 90 * i);
  }
}

// Renders the scene at AA 4 into target; grey keeps every colour grey (for
// targets with grey palettes).
inline void renderScene(RasterTarget* target, SceneKind kind, int ditherMode, bool grey = false,
                        bool smoothing = false) {
  RasterContext context;  // outlives the fills, which return their blocks to it
  SceneParts parts;
  context.ditherMode = ditherMode;
  context.smoothing = smoothing || kind == SceneKind::Smoothed ? 1 : 0;
  const int aa = 4, w = target->width * aa, h = target->height * aa;
  context.setTarget(target, nullptr, aa);
  context.resetEdges();
  context.destinationHasContent = 0;
  uint16_t index = 1;
  auto solid = [&](int r, int g, int b, int a) {
    parts.fills.emplace_back();
    RasterFill* f = &parts.fills.back();
    if (grey) r = g = b = (r + g + b) / 3;
    makeSolidFill(f, &context, r, g, b, a, index++);
    return f;
  };
  // prepare() runs here, so a fill's kind, gradient or image must be set before it is passed in.
  auto layer = [&](RasterFill* f, auto shape) {
    parts.edges.emplace_back();
    shape(parts.edges.back(), f);
    f->listLink = nullptr;
    f->prepare();
    context.addLayer(parts.edges.back().head, f, nullptr);
  };
  const bool all = kind == SceneKind::Mixed;
  layer(solid(200, 190, 170, 255), [&](EdgeList& e, RasterFill* f) { e.rect(0, 0, w, h, f); });
  if (all || kind == SceneKind::Solids) {
    layer(solid(30, 90, 200, 255),
          [&](EdgeList& e, RasterFill* f) { e.polygon({{3, 2}, {w - 9, h / 3}, {w / 5, h - 3}}, f); });
    layer(solid(181, 67, 13, 255), [&](EdgeList& e, RasterFill* f) {
      e.polygon({{w / 2, 5}, {w - 3, h / 2 + 7}, {w / 2 + 11, h - 2}, {w / 3, h / 2}}, f);
    });
  }
  if (all || kind == SceneKind::Translucent) {
    layer(solid(20, 220, 90, 140), [&](EdgeList& e, RasterFill* f) {
      e.polygon({{w / 4, h / 4}, {3 * w / 4, h / 5}, {4 * w / 5, 3 * h / 4}, {w / 5, 4 * h / 5}}, f);
    });
    layer(solid(250, 250, 40, 60),
          [&](EdgeList& e, RasterFill* f) { e.polygon({{0, h / 2}, {w, h / 3}, {w, h / 2 + 30}}, f); });
  }
  if (all || kind == SceneKind::Linear || kind == SceneKind::Radial) {
    const bool radial = kind == SceneKind::Radial;
    // Starts as a solid to get its context and index, then changes kind.
    RasterFill* f = solid(0, 0, 0, 255);
    f->kind = FillKind::Gradient;
    f->gradient.style = radial ? 0x12 : 0x10;
    setSceneStops(f, grey);
    // Works out to 0x1000000 / width for linear and 0x800000 / width for radial, 233016 and 116508
    // at width 72. The 64-bit product is needed because 0x800000 * 256 is 2^31.
    const Fixed scale = Fixed(int64_t(0x800000) * 256 / (target->width * 256 / (radial ? 1 : 2)));
    // The mixed scene confines the gradient to the lower left, leaving the polygons above visible.
    const int x0 = all ? w / 8 : 0, y0 = all ? h / 2 : 0;
    const int x1 = all ? w / 2 : w, y1 = all ? h - 4 : h;
    f->gradient.deviceToGradient =
        Matrix{scale, radial ? scale / 7 : 0, radial ? -scale / 9 : scale / 3, scale, -0x400000,
               radial ? -0x300000 : -0x200000};
    layer(f, [&](EdgeList& e, RasterFill* g) { e.rect(x0, y0, x1, y1, g); });
  }
  if (all || kind == SceneKind::Nearest || kind == SceneKind::Smoothed) {
    parts.image.allocate(ImageFormat::Argb32, 13, 9, nullptr);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 13; ++x) {
        // Peaks at r = 245 and g = 210, so no channel exceeds 255; blue alternates like a
        // chessboard.
        int r = 20 * x + 5, g = 25 * y + 10, b = ((x + y) & 1) ? 231 : 31;
        if (grey) r = g = b = (r + g + b) / 3;
        const uint32_t v = argb(255, r, g, b);
        std::memcpy(parts.image.pixelRows + y * parts.image.rowBytes + 4 * x, &v, 4);
      }
    }
    RasterFill* f = solid(0, 0, 0, 255);
    f->kind = FillKind::RasterImage;
    f->image.style = 0;  // repeating
    f->image.image = &parts.image;
    f->image.transform.setIdentity();
    f->image.deviceToImage = kind == SceneKind::Nearest || all
                                 ? Matrix{0x5000, 0x1200, -0x1800, 0x6000, 2 << 16, 1 << 16}
                                 : Matrix{0x4000, 0x0c00, -0x0a00, 0x4800, 1 << 16, 3 << 16};
    const int x0 = all ? w / 2 : 0, y0 = all ? h / 2 : 0;
    layer(f, [&](EdgeList& e, RasterFill* g) { e.rect(x0, y0, w, h, g); });
  }
  context.rasterize();
}
