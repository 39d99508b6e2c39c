#pragma once
// Test doubles and an independent coverage model for the edge builder tests.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_edge.h"

namespace edge_test {

inline QuadCurve curve(Point a0, Point c, Point a1) {
  QuadCurve q;
  QuadCurve::makeCurve(a0, c, a1, &q);
  return q;
}

inline QuadCurve line(Point a0, Point a1) {
  QuadCurve q;
  QuadCurve::makeLine(a0, a1, &q);
  return q;
}

// A display with an unbounded (or capped) edge pool.
class TestEdgeDisplay : public EdgeDisplay {
 public:
  explicit TestEdgeDisplay(int aa = 1, bool vector = false,
                           std::size_t capacity = static_cast<std::size_t>(-1))
      : aa_(aa), vector_(vector), capacity_(capacity) {}

  RasterEdge* takeEdge() override {
    if (blocks_.size() >= capacity_) return nullptr;
    blocks_.push_back(std::make_unique<RasterEdge>());
    // Garbage in the block, as a pool would hand it out.
    std::memset(static_cast<void*>(blocks_.back().get()), 0xA5, sizeof(RasterEdge));
    return blocks_.back().get();
  }
  bool isVectorOutput() const override { return vector_; }
  int antiAliasFactor() const override { return aa_; }

  std::size_t taken() const { return blocks_.size(); }

 private:
  int aa_;
  bool vector_;
  std::size_t capacity_;
  std::vector<std::unique_ptr<RasterEdge>> blocks_;
};

// The edges of a list in the order they were added (the list has the newest first).
inline std::vector<RasterEdge> edgesInOrder(const RasterEdge* head) {
  std::vector<RasterEdge> out;
  for (const RasterEdge* e = head; e != nullptr; e = e->next) out.push_back(*e);
  return {out.rbegin(), out.rend()};
}

// Where an edge crosses sub-row y (y0 <= y < y1), solved exactly in double; the
// rasteriser rounds it to the nearest column.
inline double edgeCrossingX(const RasterEdge& e, double y) {
  if (e.straight) {
    return e.x0 + (e.x1 - e.x0) * (y - e.y0) / double(e.y1 - e.y0);
  }
  // y(t) = (1-t)^2 y0 + 2t(1-t) cy + t^2 y1, monotonic over [0, 1].
  const double a = e.y0 - 2.0 * e.cy + e.y1;
  const double b = 2.0 * (e.cy - e.y0);
  const double c = e.y0 - y;
  double t;
  if (std::fabs(a) < 1e-12) {
    t = -c / b;
  } else {
    const double disc = std::max(0.0, b * b - 4 * a * c);
    const double s = std::sqrt(disc);
    const double t1 = (-b + s) / (2 * a);
    const double t2 = (-b - s) / (2 * a);
    t = (t1 >= -1e-9 && t1 <= 1 + 1e-9) ? t1 : t2;
  }
  t = std::clamp(t, 0.0, 1.0);
  return (1 - t) * (1 - t) * e.x0 + 2 * t * (1 - t) * e.cx + t * t * e.x1;
}

// Non-zero winding coverage of the sub-pixel grid [x0, x1) x [y0, y1), sampled
// the way the rasteriser samples: at integer sub-rows, a column being covered
// when it lies at or right of the rounded crossing.
struct CoverageGrid {
  int x0, y0, width, height;
  std::vector<int> winding;

  bool covered(int x, int y) const {
    if (x < x0 || y < y0 || x >= x0 + width || y >= y0 + height) return false;
    return winding[std::size_t(y - y0) * width + (x - x0)] != 0;
  }
  int coveredCount() const {
    int n = 0;
    for (int w : winding) n += (w != 0);
    return n;
  }
};

inline CoverageGrid sampleCoverage(const std::vector<RasterEdge>& edges, int x0, int y0, int x1,
                                   int y1) {
  CoverageGrid g{x0, y0, x1 - x0, y1 - y0, {}};
  g.winding.assign(std::size_t(g.width) * g.height, 0);
  for (int y = y0; y < y1; ++y) {
    std::vector<int> delta(std::size_t(g.width) + 1, 0);
    for (const RasterEdge& e : edges) {
      if (y < e.y0 || y >= e.y1) continue;
      const int cx = static_cast<int>(std::floor(edgeCrossingX(e, y) + 0.5));
      const int col = std::clamp(cx - x0, 0, g.width);
      delta[col] += e.direction;
    }
    int w = 0;
    for (int x = 0; x < g.width; ++x) {
      w += delta[x];
      g.winding[std::size_t(y - y0) * g.width + x] = w;
    }
  }
  return g;
}

// Samples that differ between two grids of the same area.
inline int mismatchCount(const CoverageGrid& a, const CoverageGrid& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.winding.size() && i < b.winding.size(); ++i) {
    n += (a.winding[i] != 0) != (b.winding[i] != 0);
  }
  return n;
}

// Samples that differ between ours and an oracle grid of the same area with no
// oracle boundary within reach: differences that are more than rounding at the
// outline.
inline int deepMismatchCount(const CoverageGrid& ours, const CoverageGrid& oracle, int reach) {
  int n = 0;
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      const std::size_t i = std::size_t(y) * ours.width + x;
      const bool mine = ours.winding[i] != 0;
      if (mine == (oracle.winding[i] != 0)) continue;
      bool nearBoundary = false;
      for (int dy = -reach; dy <= reach && !nearBoundary; ++dy) {
        for (int dx = -reach; dx <= reach && !nearBoundary; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= ours.width || yy >= ours.height) continue;
          nearBoundary = (oracle.winding[std::size_t(yy) * ours.width + xx] != 0) == mine;
        }
      }
      n += !nearBoundary;
    }
  }
  return n;
}

}  // namespace edge_test

#if __has_include(<cairo.h>)
#include <cairo.h>
#define EDGE_TEST_HAVE_CAIRO 1

namespace edge_test {

// The same grid drawn by cairo without anti-aliasing: cairo samples pixel
// centres, so the drawing is moved down half a row to sample at integer rows.
// draw gets a context in sub-pixel coordinates.
inline CoverageGrid cairoCoverage(const std::function<void(cairo_t*)>& draw, int x0, int y0,
                                  int x1, int y1) {
  CoverageGrid g{x0, y0, x1 - x0, y1 - y0, {}};
  g.winding.assign(std::size_t(g.width) * g.height, 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, g.width, g.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_translate(cr, -x0, -y0 + 0.5);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      g.winding[std::size_t(y) * g.width + x] = data[y * stride + x] != 0 ? 1 : 0;
    }
  }
  cairo_surface_destroy(surface);
  return g;
}

// A picture of two grids for a person to look at: white where both cover, red
// where only ours does, blue where only the oracle does.
inline void writeComparisonPng(const CoverageGrid& ours, const CoverageGrid& oracle,
                               const char* name) {
#ifdef PLAYER_TEST_OUTPUT_DIR
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, ours.width, ours.height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < ours.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < ours.width; ++x) {
      const bool a = ours.winding[std::size_t(y) * ours.width + x] != 0;
      const bool b = oracle.winding[std::size_t(y) * oracle.width + x] != 0;
      row[x] = a && b ? 0xffffff : a ? 0xff0000 : b ? 0x0000ff : 0x202020;
    }
  }
  cairo_surface_mark_dirty(surface);
  std::string dir = PLAYER_TEST_OUTPUT_DIR;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) cairo_surface_write_to_png(surface, (dir + "/" + name + ".png").c_str());
  cairo_surface_destroy(surface);
#else
  (void)ours;
  (void)oracle;
  (void)name;
#endif
}

}  // namespace edge_test
#endif
