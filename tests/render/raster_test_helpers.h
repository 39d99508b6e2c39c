#pragma once
// Shared pieces of the rasteriser tests: a 32-bit canvas, edge lists built by
// hand (in device sub-pixels), fill makers and an edge builder feeding a
// canvas.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "core/foundation/geometry.h"
#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_pixel.h"

struct TestCanvas : RasterTarget {
  std::vector<uint32_t> memory;

  TestCanvas(int w, int h, uint32_t value = 0, SurfaceFormat f = SurfaceFormat::Argb32) {
    format = f;
    width = w;
    height = h;
    rowBytes = 4 * w;
    memory.assign(size_t(w) * size_t(h), value);
    pixels = reinterpret_cast<uint8_t*>(memory.data());
  }
  uint32_t at(int x, int y) const { return memory[size_t(y) * size_t(width) + size_t(x)]; }
  int alpha(int x, int y) const { return int(at(x, y) >> 24); }
  int red(int x, int y) const { return int((at(x, y) >> 16) & 0xff); }
  int green(int x, int y) const { return int((at(x, y) >> 8) & 0xff); }
  int blue(int x, int y) const { return int(at(x, y) & 0xff); }
  void clear(uint32_t value = 0) { memory.assign(memory.size(), value); }
};

// Edges made the way the edge builder makes them: ends ordered by y, direction
// -1 when swapped, horizontal pieces dropped.
struct EdgeList {
  std::deque<RasterEdge> storage;
  RasterEdge* head = nullptr;

  RasterEdge* add(int x0, int y0, int cx, int cy, int x1, int y1, bool straight, RasterFill* first,
                  FillRule rule, RasterFill* second) {
    if (y0 == y1) return nullptr;
    int8_t direction = 1;
    if (y1 < y0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      direction = -1;
    }
    RasterEdge e{};
    e.next = head;
    e.firstFill = first;
    e.secondFill = second;
    e.x0 = int16_t(x0), e.y0 = int16_t(y0), e.cx = int16_t(cx), e.cy = int16_t(cy);
    e.x1 = int16_t(x1), e.y1 = int16_t(y1);
    e.straight = straight ? 1 : 0;
    e.rule = rule;
    e.direction = direction;
    storage.push_back(e);
    head = &storage.back();
    return head;
  }
  RasterEdge* line(int x0, int y0, int x1, int y1, RasterFill* fill, FillRule rule = FillRule::EvenOdd,
                   RasterFill* second = nullptr) {
    return add(x0, y0, (x0 + x1) >> 1, (y0 + y1) >> 1, x1, y1, true, fill, rule, second);
  }
  // The curve must be monotonic in y.
  RasterEdge* curve(int x0, int y0, int cx, int cy, int x1, int y1, RasterFill* fill,
                    FillRule rule = FillRule::EvenOdd, RasterFill* second = nullptr) {
    return add(x0, y0, cx, cy, x1, y1, false, fill, rule, second);
  }
  void polygon(std::initializer_list<Point> points, RasterFill* fill, FillRule rule = FillRule::EvenOdd,
               int scale = 1) {
    const Point* p = points.begin();
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
      const Point a = p[i], b = p[(i + 1) % n];
      line(a.x * scale, a.y * scale, b.x * scale, b.y * scale, fill, rule);
    }
  }
  void rect(int x0, int y0, int x1, int y1, RasterFill* fill, FillRule rule = FillRule::EvenOdd) {
    line(x0, y0, x0, y1, fill, rule);
    line(x1, y1, x1, y0, fill, rule);
  }
};

// Premultiplies and marks transparency the way fill makers do.
inline void makeSolidFill(RasterFill* fill, RasterContext* context, int red, int green, int blue,
                          int alpha, uint16_t index) {
  fill->init(context);
  fill->kind = FillKind::Solid;
  fill->indexWord = index;
  if (alpha < 255) {
    red = (red * (alpha + 1)) >> 8;
    green = (green * (alpha + 1)) >> 8;
    blue = (blue * (alpha + 1)) >> 8;
    fill->transparent = 1;
  }
  fill->color = makeRasterPixel(uint32_t(blue), uint32_t(green), uint32_t(red), uint32_t(alpha));
}

inline uint32_t argb(int a, int r, int g, int b) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Links fills through their list links, in the given order.
inline RasterFill* fillList(std::initializer_list<RasterFill*> fills) {
  RasterFill* head = nullptr;
  for (auto it = fills.end(); it != fills.begin();) {
    --it;
    (*it)->listLink = head;
    head = *it;
  }
  return head;
}

// One render of one layer: bind, reset, prepare the fills, add, rasterize.
inline void renderLayer(RasterContext* context, TestCanvas* canvas, int aa, EdgeList* edges,
                        RasterFill* fills, bool destinationHasContent = true) {
  context->setTarget(canvas, nullptr, aa);
  context->resetEdges();
  context->destinationHasContent = destinationHasContent ? 1 : 0;
  for (RasterFill* f = fills; f; f = f->listLink) f->prepare();
  context->addLayer(edges->head, fills, nullptr);
  context->rasterize();
}

// An unbounded edge pool for the edge builder.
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

// One outline piece; c is the control point of a curve.
struct PathPiece {
  bool curve;
  Point a, c, b;
};
using PathContour = std::vector<PathPiece>;

// The piece as the builder takes it, its points multiplied by scale.
inline QuadCurve pieceCurve(const PathPiece& p, int scale = 1) {
  const Point a{p.a.x * scale, p.a.y * scale}, c{p.c.x * scale, p.c.y * scale}, b{p.b.x * scale, p.b.y * scale};
  QuadCurve q;
  if (p.curve) {
    QuadCurve::makeCurve(a, c, b, &q);
  } else {
    QuadCurve::makeLine(a, b, &q);
  }
  return q;
}

// The alpha of every pixel of the canvas, row by row.
inline std::vector<int> canvasAlpha(const TestCanvas& canvas) {
  std::vector<int> alpha(size_t(canvas.width) * size_t(canvas.height));
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) alpha[size_t(y) * size_t(canvas.width) + size_t(x)] = canvas.alpha(x, y);
  }
  return alpha;
}

// Fills built edges with one fill over the canvas and returns the canvas's alpha.
inline std::vector<int> rasterizeAlpha(RasterContext* context, RasterFill* fill, RasterEdge* edges,
                                       TestCanvas* canvas, int aa) {
  context->setTarget(canvas, nullptr, aa);
  context->resetEdges();
  fill->prepare();
  context->addLayer(edges, fill, nullptr);
  context->rasterize();
  return canvasAlpha(*canvas);
}

// The edge builder over an unbounded pool with one opaque black fill: a
// shape's coverage as the alpha it leaves on a transparent canvas.
struct CoverageBuild {
  RasterContext context;
  RasterFill fill;
  PoolDisplay display;
  RasterEdge* edges = nullptr;
  EdgeBuilder builder{&display, &edges};

  explicit CoverageBuild(int aa) : display(aa) { makeSolidFill(&fill, &context, 0, 0, 0, 255, 1); }
  std::vector<int> rasterize(TestCanvas* canvas) {
    return rasterizeAlpha(&context, &fill, edges, canvas, display.antiAliasFactor());
  }
};
