// Many opaque fills of one layer entering and leaving under one another on the
// same rows: each pixel shows the highest-indexed fill over it, however deep
// the stack and in whatever order the fills come and go along the row.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "tests/render/format_test_scene.h"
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

// An opaque scene of upright boxes (rows whose sub-rows repeat, full-width rows
// painted in one go) and slanted shapes starting and ending on every sub-row
// phase (rows recorded fill by fill), solid and gradient: whatever way each
// pixel row is taken, and in whatever order the kinds of row follow one
// another, the render matches renders of one pixel row at a time.
void addLinearRamp(RasterFill* f) {
  f->kind = FillKind::Gradient;
  f->gradient.style = 0x10;
  f->gradient.stops = GradientStops{};
  f->gradient.stops.count = 2;
  f->gradient.stops.ratios[1] = 255;
  const uint8_t ends[2][4] = {{250, 0, 0, 255}, {0, 0, 250, 255}};
  std::memcpy(f->gradient.stops.colors, ends, sizeof(ends));
  f->gradient.deviceToGradient = Matrix{0x10000, 0x3000, 0, 0x10000, -0x400000, 0};
}

struct Slanted {
  Point a, b, c;  // pixels, then a sub-row phase added to each y
  uint32_t color;
  bool ramp;
};

TEST(RasterCovering, OpaqueRowsOfEitherKindPaintAsRowByRowRenders) {
  constexpr int kW = 48, kH = 36;
  const std::vector<Box> boxes = {{0, 2, kW, 8, argb(255, 200, 40, 10)},
                                  {30, 0, 36, kH, argb(255, 20, 90, 200)},
                                  {4, 14, 20, 30, argb(255, 70, 160, 70)},
                                  {0, 31, kW, kH, argb(255, 240, 240, 0)}};
  const std::vector<Slanted> slanted = {{{6, 5}, {40, 9}, {12, 12}, argb(255, 90, 0, 160), false},
                                        {{24, 12}, {46, 27}, {2, 22}, argb(255, 0, 0, 0), true},
                                        {{10, 25}, {20, 34}, {3, 33}, argb(255, 255, 255, 255), false}};
  for (bool plain : {true, false}) {
    PipelineScope scope(plain);
    for (int aa : {2, 4}) {
      for (int phase = 0; phase < aa; ++phase) {
        RasterContext context;
        std::vector<Box> scaled = boxes;
        for (Box& b : scaled) b.x0 *= aa, b.x1 *= aa, b.y0 *= aa, b.y1 *= aa;
        std::vector<RasterFill> fills;
        EdgeList edges;
        addBoxes(scaled, &context, &fills, &edges, 1, true);
        std::vector<RasterFill> more(slanted.size());
        for (size_t i = 0; i < slanted.size(); ++i) {
          const Slanted& t = slanted[i];
          RasterFill* f = &more[i];
          makeSolidFill(f, &context, int((t.color >> 16) & 255), int((t.color >> 8) & 255), int(t.color & 255), 255,
                        uint16_t(boxes.size() + 1 + i));
          if (t.ramp) addLinearRamp(f);
          const int y = (phase + int(i)) % aa;
          edges.polygon({Point{t.a.x * aa + 1, t.a.y * aa + y}, Point{t.b.x * aa, t.b.y * aa + y},
                         Point{t.c.x * aa + 3, t.c.y * aa + (aa - 1 - y)}},
                        f, i % 2 ? FillRule::NonZero : FillRule::EvenOdd);
          f->listLink = i + 1 < more.size() ? &more[i + 1] : nullptr;
        }
        fills.back().listLink = &more[0];
        const uint32_t background = argb(255, 30, 60, 90);
        TestCanvas whole(kW, kH, background), rows(kW, kH, background);
        renderLayer(&context, &whole, aa, &edges, &fills[0]);
        renderRowByRow(&context, &rows, kW, kH, aa, edges, &fills[0]);
        int differing = 0;
        for (size_t i = 0; i < whole.memory.size(); ++i) differing += whole.memory[i] != rows.memory[i];
        const std::string where = std::string(plain ? "plain" : "SIMD") + ", AA " + std::to_string(aa) +
                                  ", phase " + std::to_string(phase);
        EXPECT_EQ(differing, 0) << where;
        // The slanted shapes were drawn: their inner pixels show their colours.
        EXPECT_EQ(whole.at(18, 9), slanted[0].color) << where;
        EXPECT_EQ(whole.at(12, 31), slanted[2].color) << where;
        for (RasterFill& f : fills) f.release();
        for (RasterFill& f : more) f.release();
      }
    }
  }
}

// An opaque render that cannot get room for its row records (every block it
// needs besides is left over from an earlier render) paints its rows through
// the coverage runs, the same bytes as with the room.
TEST(RasterCovering, OpaqueRowsWithoutRoomForTheirRecordsPaintTheSame) {
#if PLAYER_SYSTEM_MALLOC
  GTEST_SKIP() << "the pools hand out system blocks, so no render runs on blocks left from another";
#endif
  constexpr int kW = 40, kH = 24;
  for (int aa : {2, 4}) {
    RasterContext context;
    RasterFill fills[3];
    EdgeList edges;
    const int rgb[3][3] = {{200, 40, 10}, {20, 90, 200}, {240, 240, 0}};
    for (int i = 0; i < 3; ++i) {
      // The first render has translucent fills: it takes runs, never row records.
      makeSolidFill(&fills[i], &context, rgb[i][0], rgb[i][1], rgb[i][2], 128, uint16_t(i + 1));
      edges.polygon({Point{(2 + 9 * i) * aa, 1 * aa + i}, Point{(20 + 9 * i) * aa + 1, (6 + 5 * i) * aa},
                     Point{(4 + 6 * i) * aa + 3, (kH - 2) * aa - i}},
                    &fills[i]);
    }
    RasterFill* list = fillList({&fills[0], &fills[1], &fills[2]});
    TestCanvas warm(kW, kH);
    renderLayer(&context, &warm, aa, &edges, list);
    for (int i = 0; i < 3; ++i) {
      makeSolidFill(&fills[i], &context, rgb[i][0], rgb[i][1], rgb[i][2], 255, uint16_t(i + 1));
    }
    list = fillList({&fills[0], &fills[1], &fills[2]});
    const uint32_t background = argb(255, 30, 60, 90);
    TestCanvas starved(kW, kH, background), expected(kW, kH, background);
    {
      AllocationFailureScope failing(0);
      renderLayer(&context, &starved, aa, &edges, list);
    }
    renderLayer(&context, &expected, aa, &edges, list);  // memory is back
    int differing = 0;
    for (size_t i = 0; i < expected.memory.size(); ++i) differing += expected.memory[i] != starved.memory[i];
    EXPECT_EQ(differing, 0) << "AA " << aa;
    EXPECT_EQ(starved.at(6, 4), argb(255, 200, 40, 10)) << "AA " << aa;
    for (RasterFill& f : fills) f.release();
  }
}

}  // namespace
