// Many opaque fills of one layer entering and leaving under one another on the
// same rows: each pixel shows the highest-indexed fill over it, however deep
// the stack and in whatever order the fills come and go along the row.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/render/raster_test_helpers.h"

namespace {

struct Box {
  int x0, y0, x1, y1;
  uint32_t color;
};

// One solid fill per box in the box's colour, linked in list order, with the box's edges
// scaled by scale: the rules alternate non-zero and even-odd unless every box is even-odd.
// Fill indexes are 1, 2, ... unless given.
void addBoxes(const std::vector<Box>& list, RasterContext* context, std::vector<RasterFill>* fills, EdgeList* edges,
              int scale, bool allEvenOdd, const std::vector<uint16_t>* index = nullptr) {
  fills->resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Box& b = list[i];
    RasterFill* f = &(*fills)[i];
    makeSolidFill(f, context, int((b.color >> 16) & 255), int((b.color >> 8) & 255), int(b.color & 255),
                  int(b.color >> 24), index ? (*index)[i] : uint16_t(i + 1));
    const FillRule rule = allEvenOdd || i % 2 == 0 ? FillRule::EvenOdd : FillRule::NonZero;
    edges->rect(b.x0 * scale, b.y0 * scale, b.x1 * scale, b.y1 * scale, f, rule);
    f->listLink = i + 1 < list.size() ? &(*fills)[i + 1] : nullptr;
  }
}

// Renders the layer one pixel row at a time, each row its own render.
void renderRowByRow(RasterContext* context, TestCanvas* canvas, int width, int height, int aa, const EdgeList& edges,
                    RasterFill* fills) {
  for (int y = 0; y < height; ++y) {
    const Rect row{0, width, y, y + 1};
    context->setTarget(canvas, &row, aa);
    context->resetEdges();
    context->destinationHasContent = 1;
    context->addLayer(edges.head, fills, nullptr);
    context->rasterize();
  }
}

TEST(RasterCovering, DeepStacksOfOpaqueFillsShowTheTopmost) {
  constexpr int kW = 96, kH = 40;
  // 2500 boxes keep more than a thousand edges active, which are copied into
  // x order again as new ones arrive.
  for (int boxes : {3, 40, 400, 2500}) {
    for (int aa : {1, 4}) {
      std::mt19937 random(uint32_t(boxes * 7 + aa));
      std::vector<Box> list;
      for (int i = 0; i < boxes; ++i) {
        const int x0 = int(random() % kW), y0 = int(random() % kH);
        const int x1 = x0 + 1 + int(random() % (kW - x0)), y1 = y0 + 1 + int(random() % (kH - y0));
        list.push_back({x0, y0, x1, y1, argb(255, int(random() % 256), int(random() % 256), int(random() % 256))});
      }
      RasterContext context;
      TestCanvas canvas(kW, kH);
      std::vector<RasterFill> fills;
      EdgeList edges;
      // Fill indexes in shuffled order, so that index and x order differ.
      std::vector<uint16_t> index(list.size());
      for (size_t i = 0; i < index.size(); ++i) index[i] = uint16_t(i + 1);
      std::shuffle(index.begin(), index.end(), random);
      addBoxes(list, &context, &fills, &edges, aa, false, &index);
      renderLayer(&context, &canvas, aa, &edges, &fills[0]);
      int wrong = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          uint32_t expected = 0;
          int top = 0;
          for (size_t i = 0; i < list.size(); ++i) {
            const Box& b = list[i];
            if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1 && index[i] > top) top = index[i], expected = b.color;
          }
          wrong += canvas.at(x, y) != expected;
        }
      }
      EXPECT_EQ(wrong, 0) << boxes << " boxes, AA " << aa;
      for (RasterFill& f : fills) f.release();
    }
  }
}

// Upright boxes with sides on every sub-row phase, opaque and translucent, many
// rows tall: a render of the whole target and renders clipped to one pixel
// row at a time (which cannot carry anything from row to row) give the same
// bytes.
TEST(RasterCovering, TallUprightBoxesPaintAsRowByRowRenders) {
  constexpr int kW = 64, kH = 48;
  for (int aa : {2, 4}) {
    // Scenes in sub-pixels: a box starting and ending at each pair of sub-row
    // phases beside a box over every row (so rows below the first box's end
    // are still drawn), then random stacks.
    std::vector<std::vector<Box>> scenes;
    for (int start = 0; start < aa; ++start) {
      for (int stop = 0; stop < aa; ++stop) {
        scenes.push_back({{10 * aa + 1, 8 * aa + start, 30 * aa + 2, 20 * aa + stop, argb(255, 200, 40, 10)},
                          {40 * aa, 0, 50 * aa + 3, kH * aa, argb(128, 20, 90, 200)}});
      }
    }
    std::mt19937 random{uint32_t(aa)};
    for (int boxes : {6, 60}) {
      std::vector<Box> list;
      for (int i = 0; i < boxes; ++i) {
        const int x0 = int(random() % (kW * aa)), y0 = int(random() % (kH * aa));
        const int x1 = x0 + 1 + int(random() % (kW * aa - x0)), y1 = y0 + 1 + int(random() % (kH * aa - y0));
        const int alpha = i % 3 == 2 ? 128 : 255;
        list.push_back({x0, y0, x1, y1, argb(alpha, int(random() % 256), int(random() % 256), int(random() % 256))});
      }
      scenes.push_back(list);
    }
    for (size_t n = 0; n < scenes.size(); ++n) {
      const std::vector<Box>& list = scenes[n];
      RasterContext context;
      std::vector<RasterFill> fills;
      EdgeList edges;
      addBoxes(list, &context, &fills, &edges, 1, false);
      TestCanvas whole(kW, kH, argb(255, 30, 60, 90));
      renderLayer(&context, &whole, aa, &edges, &fills[0]);
      TestCanvas rows(kW, kH, argb(255, 30, 60, 90));
      renderRowByRow(&context, &rows, kW, kH, aa, edges, &fills[0]);
      int differing = 0;
      for (size_t i = 0; i < whole.memory.size(); ++i) differing += whole.memory[i] != rows.memory[i];
      EXPECT_EQ(differing, 0) << "scene " << n << ", AA " << aa;
      for (RasterFill& f : fills) f.release();
    }
  }
}

// Opaque boxes over the whole width at pixel rows (solid colours, and a linear
// gradient that does not change down the column), on 32-, 24- and 16-bit
// targets stored top down, bottom up and with bytes past each row's end: the
// rows between their edges are painted in one go, and must match renders of
// one pixel row at a time and leave the bytes past the rows alone.
TEST(RasterCovering, FullWidthBoxesPaintAsRowByRowRenders) {
  constexpr int kW = 40, kH = 30, kPadding = 3;
  enum Layout { kTopDown, kBottomUp, kPadded };
  for (SurfaceFormat format : {SurfaceFormat::Argb32, SurfaceFormat::Rgb24, SurfaceFormat::Rgb565}) {
    for (int aa : {2, 4}) {
      for (Layout layout : {kTopDown, kBottomUp, kPadded}) {
        const std::vector<Box> list = {{0, 2 * aa, kW * aa, 12 * aa, argb(255, 200, 40, 10)},
                                       {0, 9 * aa, kW * aa, kH * aa, argb(255, 20, 90, 200)},
                                       {5 * aa, 15 * aa, 9 * aa, 18 * aa, argb(255, 70, 70, 70)},
                                       {0, 20 * aa, kW * aa, 25 * aa + 1, argb(128, 250, 250, 0)},
                                       {0, 26 * aa, kW * aa, 29 * aa, argb(255, 0, 0, 0)}};
        RasterContext context;
        std::vector<RasterFill> fills;
        EdgeList edges;
        addBoxes(list, &context, &fills, &edges, 1, true);
        // The last box: red to blue across the row, the same down the column.
        RasterFill& ramp = fills.back();
        ramp.kind = FillKind::Gradient;
        ramp.gradient.style = 0x10;
        ramp.gradient.stops = GradientStops{};
        ramp.gradient.stops.count = 2;
        ramp.gradient.stops.ratios[1] = 255;
        const uint8_t ends[2][4] = {{250, 0, 0, 255}, {0, 0, 250, 255}};
        std::memcpy(ramp.gradient.stops.colors, ends, sizeof(ends));
        ramp.gradient.deviceToGradient = Matrix{0x10000, 0, 0, 0x10000, -0x400000, 0};
        const int bytes = surfaceFormatBitsPerPixel(format) / 8;
        const int stored = layout == kPadded ? kW + kPadding : kW;
        const uint32_t background = argb(255, 30, 60, 90);
        TestCanvas whole(stored, kH, background, format), rows(stored, kH, background, format);
        for (TestCanvas* c : {&whole, &rows}) {
          c->width = kW;
          c->rowBytes = bytes * stored;
          c->bottomUp = layout == kBottomUp;
        }
        renderLayer(&context, &whole, aa, &edges, &fills[0]);
        renderRowByRow(&context, &rows, kW, kH, aa, edges, &fills[0]);
        const auto* a = reinterpret_cast<const uint8_t*>(whole.memory.data());
        const auto* b = reinterpret_cast<const uint8_t*>(rows.memory.data());
        const auto* fresh = reinterpret_cast<const uint8_t*>(&background);
        int differing = 0, padding = 0;
        for (size_t i = 0; i < size_t(whole.rowBytes) * kH; ++i) {
          differing += a[i] != b[i];
          if (int(i % size_t(whole.rowBytes)) >= bytes * kW) padding += a[i] != fresh[i % 4];
        }
        const std::string where = "format " + std::to_string(int(format)) + ", layout " + std::to_string(layout) +
                                  ", AA " + std::to_string(aa);
        EXPECT_EQ(differing, 0) << where;
        EXPECT_EQ(padding, 0) << where;
        for (RasterFill& f : fills) f.release();
      }
    }
  }
}

// A linear gradient over the whole of 32- and 24-bit targets of several sizes
// (rows copied down in blocks, and targets past a few megabytes, which are
// copied another way) matches renders of one pixel row at a time.
TEST(RasterCovering, FullTargetGradientsPaintAsRowByRowRenders) {
  constexpr int kAa = 4;
  struct Size {
    int w, h;
  };
  for (SurfaceFormat format : {SurfaceFormat::Argb32, SurfaceFormat::Rgb24}) {
    for (Size size : {Size{7, 5}, Size{300, 250}, Size{1100, 520}}) {
      RasterContext context;
      RasterFill fill;
      makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
      fill.kind = FillKind::Gradient;
      fill.gradient.style = 0x10;
      fill.gradient.stops = GradientStops{};
      fill.gradient.stops.count = 3;
      fill.gradient.stops.ratios[1] = 100;
      fill.gradient.stops.ratios[2] = 255;
      const uint8_t colors[3][4] = {{250, 0, 0, 255}, {10, 240, 30, 255}, {0, 0, 250, 255}};
      std::memcpy(fill.gradient.stops.colors, colors, sizeof(colors));
      // The ramp spans the target's width.
      const Fixed scale = Fixed(int64_t(0x800000) * 256 / size.w);
      fill.gradient.deviceToGradient = Matrix{scale, 0, 0, scale, -0x400000, 0};
      EdgeList edges;
      edges.rect(0, 0, size.w * kAa, size.h * kAa, &fill, FillRule::EvenOdd);
      const uint32_t background = argb(255, 30, 60, 90);
      TestCanvas whole(size.w, size.h, background, format), rows(size.w, size.h, background, format);
      for (TestCanvas* c : {&whole, &rows}) c->rowBytes = surfaceFormatBitsPerPixel(format) / 8 * size.w;
      renderLayer(&context, &whole, kAa, &edges, &fill);
      renderRowByRow(&context, &rows, size.w, size.h, kAa, edges, &fill);
      int differing = 0;
      for (size_t i = 0; i < whole.memory.size(); ++i) differing += whole.memory[i] != rows.memory[i];
      EXPECT_EQ(differing, 0) << "format " << int(format) << ", " << size.w << "x" << size.h;
      fill.release();
    }
  }
}

}  // namespace
