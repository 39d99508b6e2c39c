#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/player/core_context.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_procs.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {

constexpr uint32_t kRed = 0xffff0000u;

class RasterCoreTest : public ::testing::TestWithParam<int> {
 protected:
  int aa() const { return GetParam(); }
  RasterContext context;
};

// A rectangle whose edges lie on pixel boundaries paints the pixels inside fully
// and none outside; the edge's last row y1 is not covered.
TEST_P(RasterCoreTest, PixelAlignedRectangleIsExact) {
  const FillRule rules[] = {FillRule::EvenOdd, FillRule::NonZero};
  for (FillRule rule : rules) {
    TestCanvas canvas(10, 8);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    EdgeList edges;
    const int a = aa();
    edges.rect(2 * a, 1 * a, 6 * a, 5 * a, &fill, rule);
    renderLayer(&context, &canvas, a, &edges, fillList({&fill}));
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
        ASSERT_EQ(canvas.at(x, y), inside ? kRed : 0u) << "rule " << int(rule) << " at " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AntiAlias, RasterCoreTest, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return "AA" + std::to_string(info.param); });

// Blank targets: coverage blends over white with alpha 0.
TEST(RasterCore, HalfCoveredPixelOverBlankTarget) {
  for (int a : {2, 4}) {
    RasterContext context;
    TestCanvas canvas(4, 2, 0x12345678);
    RasterFill fill;
    makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
    EdgeList edges;
    // Left half of pixel 0 of row 0, every sub-row.
    edges.rect(0, 0, a / 2, a, &fill);
    renderLayer(&context, &canvas, a, &edges, fillList({&fill}), false);
    // Half of the samples: alpha (8 x 255) >> 4 = 127 (AA 4) or (2 x 255) >> 2 = 127 (AA 2).
    const int alpha = 127;
    const int white = ((256 - alpha) * 255) >> 8;
    EXPECT_EQ(canvas.at(0, 0), argb(alpha, white, white, white)) << "AA " << a;
    EXPECT_EQ(canvas.at(1, 0), 0x12345678u);  // untouched
  }
}

// Three of four sub-rows covered at AA 4: alpha 3 x 255 / 4 = 191, blended over the target.
TEST(RasterCore, ThreeOfFourSubRowsGive191) {
  const uint32_t backgrounds[] = {0, argb(255, 0, 0, 200)};
  for (uint32_t background : backgrounds) {
    RasterContext context;
    TestCanvas canvas(8, 2, background);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 255, 255, 255, 1);
    EdgeList edges;
    edges.rect(4, 1, 24, 4, &fill);  // pixels 1..5, sub-rows 1, 2, 3 of pixel row 0
    renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
    // 191 + ((256 - 191) x destination) >> 8 per channel.
    const RasterPixel d = unpackPixel32(background);
    auto over = [](int v) { return 191 + ((65 * v) >> 8); };
    const uint32_t expected = argb(over(d.alpha), over(d.red), over(d.green), over(d.blue));
    for (int x = 1; x < 6; ++x) EXPECT_EQ(canvas.at(x, 0), expected) << x;
    EXPECT_EQ(canvas.at(0, 0), background);
    EXPECT_EQ(canvas.at(6, 0), background);
    EXPECT_EQ(canvas.at(1, 1), background);
  }
}

// Partial pixels at both ends of a run, and a run inside one pixel.
TEST(RasterCore, PartialPixelsAtRunEnds) {
  struct Case {
    int x0, x1;  // sub-pixel columns at AA 4, all four sub-rows
    int pixel;
    int alpha;
  };
  const Case cases[] = {
      {1, 12, 0, (3 * 4 * 255) >> 4},  // start fraction 1: 3 of 4 columns
      {1, 12, 1, 255},
      {1, 14, 3, (2 * 4 * 255) >> 4},  // end fraction 2
      {5, 7, 1, (2 * 4 * 255) >> 4},   // inside one pixel
  };
  for (const Case& c : cases) {
    RasterContext context;
    TestCanvas canvas(6, 1);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 255, 255, 255, 1);
    EdgeList edges;
    edges.rect(c.x0, 0, c.x1, 4, &fill);
    renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
    EXPECT_EQ(canvas.alpha(c.pixel, 0), c.alpha) << c.x0 << ".." << c.x1 << " pixel " << c.pixel;
  }
}

// Two runs that meet inside one pixel add up in the pending partial pixel.
TEST(RasterCore, PendingPixelSumsNeighbouringRuns) {
  RasterContext context;
  TestCanvas canvas(4, 1);
  RasterFill red, blue;
  makeSolidFill(&red, &context, 255, 0, 0, 255, 1);
  makeSolidFill(&blue, &context, 0, 0, 255, 255, 2);
  EdgeList edges;
  edges.rect(0, 0, 6, 4, &red);   // pixel 1 gets columns 4, 5 red
  edges.rect(6, 0, 16, 4, &blue);  // and 6, 7 blue
  renderLayer(&context, &canvas, 4, &edges, fillList({&red, &blue}));
  EXPECT_EQ(canvas.at(0, 0), 0xffff0000u);
  EXPECT_EQ(canvas.at(1, 0), argb(255, 127, 0, 127));
  EXPECT_EQ(canvas.at(2, 0), 0xff0000ffu);
}

// The 256 - alpha blend on word pairs.
TEST(RasterCore, BlendUsesTwoHundredFiftySixMinusAlpha) {
  const RasterPixel source{10, 20, 30, 128};
  const RasterPixel destination{200, 100, 50, 255};
  const RasterPixel r = blendPixel(source, destination);
  EXPECT_EQ(r.blue, 10 + ((128 * 200) >> 8));
  EXPECT_EQ(r.green, 20 + ((128 * 100) >> 8));
  EXPECT_EQ(r.red, 30 + ((128 * 50) >> 8));
  EXPECT_EQ(r.alpha, 128 + ((128 * 255) >> 8));
  // Alpha 0 leaves the destination exactly.
  const RasterPixel same = blendPixel(RasterPixel{0, 0, 0, 0}, destination);
  EXPECT_EQ(std::memcmp(&same, &destination, sizeof same), 0);
}

// Spans painted by a fill are counted so tests can see what reached the target.
struct Counter {
  static inline int calls = 0;
  static inline int pixels = 0;
  static inline RasterSpanProc inner = nullptr;
  static void span(RasterFill* fill, int x0, int x1) {
    ++calls;
    pixels += x1 - x0;
    inner(fill, x0, x1);
  }
  static void never(RasterFill*, int, int) { ADD_FAILURE() << "a hidden fill reached the target"; }
  static void neverColor(RasterFill*, int, int, RasterPixel*) { ADD_FAILURE() << "a hidden fill was blended"; }
};

// Opaque fills stacked on the same area: only the upper one is painted, and the
// coverage changes of fills under it do not split its spans.
TEST(RasterCore, HiddenOpaqueFillsNeverReachTheWriter) {
  for (int aa : {1, 2, 4}) {
    RasterContext context;
    TestCanvas canvas(40, 20);
    RasterFill lower, upper;
    makeSolidFill(&lower, &context, 0, 255, 0, 255, 1);
    makeSolidFill(&upper, &context, 255, 0, 0, 255, 2);
    EdgeList edges;
    edges.rect(0, 0, 40 * aa, 20 * aa, &upper);
    // Many small shapes of the lower fill under it.
    for (int i = 0; i < 8; ++i) edges.rect((2 + 4 * i) * aa, 2 * aa, (4 + 4 * i) * aa, 18 * aa, &lower);
    edges.rect(0, 0, 40 * aa, 20 * aa, &lower);  // and one equal to the upper
    context.setTarget(&canvas, nullptr, aa);
    context.resetEdges();
    lower.prepare();
    upper.prepare();
    lower.spanProc = Counter::never;
    lower.colorProc = Counter::neverColor;
    Counter::inner = upper.spanProc;
    upper.spanProc = Counter::span;
    Counter::calls = Counter::pixels = 0;
    context.addLayer(edges.head, fillList({&lower, &upper}), nullptr);
    context.rasterize();
    EXPECT_EQ(Counter::calls, 20) << "one span per pixel row, AA " << aa;
    EXPECT_EQ(Counter::pixels, 40 * 20);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) ASSERT_EQ(canvas.at(x, y), kRed);
    }
  }
}

// The reference composite of a stack (topmost first) over a destination.
RasterPixel compositeReference(const std::vector<RasterFill*>& stack, RasterPixel below) {
  RasterPixel c = below;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) c = blendPixel((*it)->color, c);
  return c;
}

// 13 transparent fills over one area: the coverage stacks keep 12, the 13th
// (lowest) replacing the 12th; at AA 1 every fill is composited.
TEST(RasterCore, ThirteenTransparentFillsKeepTwelve) {
  for (int aa : {1, 4}) {
    RasterContext context;
    TestCanvas canvas(6, 2, argb(255, 40, 80, 120));
    RasterFill fills[13];
    EdgeList edges;
    for (int i = 0; i < 13; ++i) {
      makeSolidFill(&fills[i], &context, (i * 37) & 255, (i * 91) & 255, (i * 53) & 255, 100 + i * 10, uint16_t(i));
      edges.rect(aa, 0, 5 * aa, 2 * aa, &fills[i]);
    }
    RasterFill* list = nullptr;
    for (int i = 12; i >= 0; --i) {
      fills[i].listLink = list;
      list = &fills[i];
    }
    renderLayer(&context, &canvas, aa, &edges, list);
    std::vector<RasterFill*> stack;  // topmost (highest index) first
    for (int i = 12; i >= 0; --i) stack.push_back(&fills[i]);
    if (aa > 1) stack.erase(stack.begin() + 11);  // fill 1 is replaced by fill 0
    const RasterPixel expected = compositeReference(stack, unpackPixel32(argb(255, 40, 80, 120)));
    for (int x = 1; x < 5; ++x) {
      EXPECT_EQ(canvas.at(x, 0), packPixel32(expected)) << "AA " << aa << " x " << x;
    }
    EXPECT_EQ(canvas.at(0, 0), argb(255, 40, 80, 120));
  }
}

// Fills of a later layer lie above an earlier layer's.
TEST(RasterCore, LaterLayersLieAbove) {
  RasterContext context;
  TestCanvas canvas(8, 4);
  RasterFill first, second;
  makeSolidFill(&first, &context, 255, 0, 0, 255, 7);
  makeSolidFill(&second, &context, 0, 0, 255, 255, 1);
  EdgeList a, b;
  a.rect(0, 0, 6, 4, &first);
  b.rect(2, 0, 8, 4, &second);
  context.setTarget(&canvas, nullptr, 1);
  context.resetEdges();
  first.prepare();
  second.prepare();
  EXPECT_EQ(context.addLayer(a.head, fillList({&first}), nullptr), 0x10000);
  EXPECT_EQ(context.addLayer(b.head, fillList({&second}), nullptr), 0x20000);
  EXPECT_EQ(second.indexWord, 0x10001u);
  context.rasterize();
  EXPECT_EQ(canvas.at(1, 0), kRed);
  EXPECT_EQ(canvas.at(3, 0), 0xff0000ffu);
  EXPECT_EQ(canvas.at(7, 3), 0xff0000ffu);
}

// Masks never paint; a clipped fill paints only where every mask of its chain covers.
TEST(RasterCore, MaskChains) {
  for (int aa : {1, 4}) {
    RasterContext context;
    TestCanvas canvas(12, 1);
    RasterFill outer, inner, paint;
    makeSolidFill(&outer, &context, 0, 255, 0, 255, 1);
    makeSolidFill(&inner, &context, 0, 0, 255, 255, 1);
    makeSolidFill(&paint, &context, 255, 0, 0, 255, 1);
    outer.kind = inner.kind = FillKind::Mask;
    EdgeList maskOuter, maskInner, shape;
    maskOuter.rect(2 * aa, 0, 8 * aa, aa, &outer);   // columns 2..7
    maskInner.rect(5 * aa, 0, 11 * aa, aa, &inner);  // columns 5..10
    shape.rect(0, 0, 12 * aa, aa, &paint);
    context.setTarget(&canvas, nullptr, aa);
    context.resetEdges();
    paint.prepare();
    context.addLayer(maskOuter.head, fillList({&outer}), RasterFill::clipChainEnd());
    context.addLayer(maskInner.head, fillList({&inner}), &outer);
    context.addLayer(shape.head, fillList({&paint}), &inner);
    context.rasterize();
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(canvas.at(x, 0), (x >= 5 && x < 8) ? kRed : 0u) << "AA " << aa << " x " << x;
    }
  }
}

// The two-sided rule: an edge bounds its first fill on one side, its second on
// the other, so two shapes sharing an edge leave no gap.
TEST(RasterCore, TwoSidedSharedEdge) {
  for (int aa : {1, 2, 4}) {
    RasterContext context;
    TestCanvas canvas(16, 16);
    RasterFill left, right, none;
    makeSolidFill(&left, &context, 255, 0, 0, 255, 1);
    makeSolidFill(&right, &context, 0, 0, 255, 255, 2);
    makeSolidFill(&none, &context, 0, 255, 0, 255, 0);
    none.kind = FillKind::Mask;  // the outside: never painted
    EdgeList edges;
    const int s = 16 * aa;
    edges.line(0, 0, 0, s, &none, FillRule::TwoSided, &left);
    edges.line(0, 0, s, s, &left, FillRule::TwoSided, &right);  // the diagonal
    edges.line(s, 0, s, s, &right, FillRule::TwoSided, &none);
    renderLayer(&context, &canvas, aa, &edges, fillList({&none, &left, &right}));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // Every pixel is fully covered by the two fills together.
        ASSERT_EQ(canvas.alpha(x, y), 255) << "AA " << aa << " at " << x << "," << y;
        if (x < y - 1) {
          EXPECT_EQ(canvas.at(x, y), kRed);
        }
        if (x > y + 1) {
          EXPECT_EQ(canvas.at(x, y), 0xff0000ffu);
        }
      }
    }
  }
}

// More than 256 windings of one fill: the count must not wrap in a byte.
TEST(RasterCore, NonZeroWindingBeyondAByte) {
  for (int windings : {127, 128, 255, 256, 300}) {
    for (int aa : {1, 4}) {
      RasterContext context;
      TestCanvas canvas(20, 4);
      RasterFill fill;
      makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
      EdgeList edges;
      // windings copies of one rectangle, all turning the same way...
      for (int i = 0; i < windings; ++i) edges.rect(2 * aa, 0, 10 * aa, 4 * aa, &fill, FillRule::NonZero);
      // ...and a rectangle turning the other way that cancels one winding where it overlaps.
      edges.line(14 * aa, 0, 14 * aa, 4 * aa, &fill, FillRule::NonZero);
      edges.line(6 * aa, 4 * aa, 6 * aa, 0, &fill, FillRule::NonZero);
      renderLayer(&context, &canvas, aa, &edges, fillList({&fill}));
      for (int x = 0; x < 20; ++x) {
        const bool inside = x >= 2 && x < 14;
        ASSERT_EQ(canvas.at(x, 1), inside ? kRed : 0u) << windings << " windings, AA " << aa << " x " << x;
      }
    }
  }
}

// Wide straight edges and flat curves overflow 32-bit set-up arithmetic.
TEST(RasterCore, WideEdgesAndFlatCurves) {
  {
    RasterContext context;
    TestCanvas canvas(64, 4);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    EdgeList edges;
    // 16000 pixels per row: x is -32000, -16000, 0, 16000 on rows 0..3.
    edges.line(-32000, 0, 32000, 4, &fill);
    edges.line(32000, 4, 32000, 0, &fill);
    renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(canvas.at(x, 2), kRed) << x;
      ASSERT_EQ(canvas.at(x, 3), 0u) << x;
    }
  }
  for (int aa : {1, 2}) {
    RasterContext context;
    TestCanvas canvas(64, 2);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    EdgeList edges;
    // 1000 sub-pixels per curve step: the 8.24 first difference needs more than
    // 32 bits. Sub-row 1 is the curve's midpoint, which the forward differences
    // hit exactly: 0.25 x -2000 + 0.25 x 2080 = x 20.
    edges.curve(-2000, 0, 0, 1, 2080, 2, &fill);
    edges.line(3000, 2, 3000, 0, &fill);
    renderLayer(&context, &canvas, aa, &edges, fillList({&fill}));
    for (int x = 0; x < 64; ++x) {
      if (aa == 1) {
        ASSERT_EQ(canvas.at(x, 0), kRed) << "row 0 x " << x;
        ASSERT_EQ(canvas.at(x, 1), x >= 20 ? kRed : 0u) << "row 1 x " << x;
      } else {
        // Sub-row 0 covers everything, sub-row 1 from sub-pixel 20 (pixel 10) on.
        ASSERT_EQ(canvas.alpha(x, 0), x >= 10 ? 255 : 127) << "AA 2 x " << x;
      }
    }
  }
}

// The mixer keeps running during long renders: one tick every 32 sub-rows.
int gTicks = 0;
void countTick(RasterShared*) { ++gTicks; }

TEST(RasterCore, MixerTicksEveryThirtyTwoSubRows) {
  struct Case {
    int aa;
    int pixelRows;
    int ticks;
  };
  const Case cases[] = {{1, 100, 4}, {4, 25, 4}, {2, 16, 1}, {1, 33, 2}};
  setRasterMixerTick(countTick);
  for (const Case& c : cases) {
    RasterContext context;
    TestCanvas canvas(4, c.pixelRows);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    EdgeList edges;
    edges.rect(0, 0, 4 * c.aa, c.pixelRows * c.aa, &fill);
    gTicks = 0;
    renderLayer(&context, &canvas, c.aa, &edges, fillList({&fill}));
    EXPECT_EQ(gTicks, c.ticks) << "AA " << c.aa << " rows " << c.pixelRows;
  }
  setRasterMixerTick(nullptr);
}

// Edges outside the clip are skipped; a pixel clip limits painting.
TEST(RasterCore, ClipRectangleLimitsPainting) {
  for (int aa : {1, 4}) {
    RasterContext context;
    TestCanvas canvas(10, 10);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    EdgeList edges;
    edges.rect(-5 * aa, -5 * aa, 20 * aa, 20 * aa, &fill);
    const Rect clip{2, 7, 3, 6};
    context.setTarget(&canvas, &clip, aa);
    context.resetEdges();
    fill.prepare();
    context.addLayer(edges.head, fillList({&fill}), nullptr);
    context.rasterize();
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        ASSERT_EQ(canvas.at(x, y), (x >= 2 && x < 7 && y >= 3 && y < 6) ? kRed : 0u) << x << "," << y;
      }
    }
    EdgeList below;
    below.rect(0, 6 * aa, 4 * aa, 8 * aa, &fill);  // starts at the clip's bottom row: kept
    below.rect(0, 7 * aa, 4 * aa, 9 * aa, &fill);  // starts below: skipped
    context.resetEdges();
    EXPECT_EQ(context.addEdges(below.head), 2);
  }
}

// Bottom-up targets store pixel row 0 last.
TEST(RasterCore, BottomUpTarget) {
  RasterContext context;
  TestCanvas canvas(4, 4);
  canvas.bottomUp = true;
  RasterFill fill;
  makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
  EdgeList edges;
  edges.rect(0, 0, 4, 1, &fill);
  renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
  EXPECT_EQ(canvas.at(0, 3), kRed);
  EXPECT_EQ(canvas.at(0, 0), 0u);
}

// Pool exhaustion stops the step that needs a block; the render completes and
// draws what it could.
TEST(RasterCore, PoolExhaustionDrawsWhatWasTaken) {
  for (int aa : {1, 4}) {
    RasterContext context;
    TestCanvas canvas(16, 16);
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    EdgeList edges;
    for (int i = 0; i < 8; ++i) edges.rect(2 * i * aa, 0, (2 * i + 1) * aa, 16 * aa, &fill);
    context.setTarget(&canvas, nullptr, aa);
    context.resetEdges();
    fill.prepare();
    context.addLayer(edges.head, fillList({&fill}), nullptr);
    {
      AllocationFailureScope failing(0);
      context.rasterize();  // no chunk for active edges or runs
    }
    for (uint32_t v : canvas.memory) ASSERT_EQ(v, 0u);
    context.rasterize();  // memory is back
    EXPECT_EQ(canvas.at(0, 5), kRed);
    EXPECT_EQ(canvas.at(1, 5), 0u);
  }
}

// The run pool running dry in the middle of a pixel row, at each of the render's allocations
// in turn: the render finishes, and the next render, with memory back, paints every byte as a
// fresh context does. Slanted shapes of opaque fills (recorded as top fills only) and the same
// with one translucent fill (recorded as stacks); each row needs several chunks of runs.
TEST(RasterCore, RunsRunningDryMidRowLeaveTheNextRenderWhole) {
  constexpr int kShapes = 400, kW = 430, kH = 3;
  for (int aa : {2, 4}) {
    for (bool translucent : {false, true}) {
      std::vector<RasterFill> fills(kShapes);
      EdgeList edges;
      const int h = kH * aa;
      for (int i = 0; i < kShapes; ++i) {
        RasterFill* f = &fills[i];
        const int alpha = translucent && i == kShapes / 2 ? 128 : 255;
        makeSolidFill(f, nullptr, (i * 37) & 255, (i * 91) & 255, 200, alpha, uint16_t(i + 1));
        const int x0 = 4 * i + 1, x1 = 4 * i + 3;
        edges.line(x0, 0, x0 + h, h, f, FillRule::NonZero);
        edges.line(x1 + h, h, x1, 0, f, FillRule::NonZero);
        f->listLink = i + 1 < kShapes ? &fills[i + 1] : nullptr;
      }
      auto render = [&](RasterContext* context, TestCanvas* canvas) {
        for (RasterFill& f : fills) f.context = context;
        renderLayer(context, canvas, aa, &edges, &fills[0]);
        for (RasterFill& f : fills) f.release();
      };
      TestCanvas expected(kW, kH, argb(255, 9, 9, 9));
      {
        RasterContext fresh;
        render(&fresh, &expected);
      }
      for (long successes = 0; successes < 24; ++successes) {
        RasterContext context;
        TestCanvas failing(kW, kH, argb(255, 9, 9, 9));
        context.setTarget(&failing, nullptr, aa);
        context.resetEdges();  // the buckets come before the failures
        {
          AllocationFailureScope scope(successes);
          render(&context, &failing);
        }
        TestCanvas after(kW, kH, argb(255, 9, 9, 9));
        render(&context, &after);
        ASSERT_EQ(after.memory, expected.memory) << "AA " << aa << (translucent ? ", translucent" : "")
                                                 << ", failing after " << successes << " allocations";
      }
    }
  }
}

// A failed bucket allocation stores no edges, so nothing is drawn.
TEST(RasterCore, MissingBucketsDrawNothing) {
  RasterContext context;
  TestCanvas canvas(8, 8);
  RasterFill fill;
  makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
  EdgeList edges;
  edges.rect(0, 0, 8, 8, &fill);
  context.setTarget(&canvas, nullptr, 1);
  fill.prepare();
  {
    AllocationFailureScope failing(0);
    context.resetEdges();
  }
  EXPECT_EQ(context.addEdges(edges.head), 0);
  EXPECT_FALSE(context.hasEdges());
  context.rasterize();
  for (uint32_t v : canvas.memory) ASSERT_EQ(v, 0u);
}

// flush() renders what was added and makes later layers blend over it.
TEST(RasterCore, FlushRendersAndKeepsContent) {
  RasterContext context;
  TestCanvas canvas(4, 4, 0x55555555);
  RasterFill fill;
  makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
  EdgeList edges;
  edges.rect(0, 0, 4, 2, &fill);
  context.setTarget(&canvas, nullptr, 1);
  context.resetEdges();
  context.destinationHasContent = 0;
  context.flush();  // nothing added: nothing happens
  EXPECT_EQ(context.destinationHasContent, 0);
  fill.prepare();
  context.addLayer(edges.head, fillList({&fill}), nullptr);
  context.flush();
  EXPECT_EQ(context.destinationHasContent, 1);
  EXPECT_FALSE(context.hasEdges());
  EXPECT_EQ(canvas.at(0, 0), kRed);
  EXPECT_EQ(canvas.at(0, 3), 0x55555555u);
}

// Sub-pixel and pixel conversions by the factor.
TEST(RasterCore, AntiAliasScale) {
  RasterContext context;
  TestCanvas canvas(4, 4);
  context.setTarget(&canvas, nullptr, 4);
  EXPECT_EQ(context.rectToSubPixels(Rect{1, 2, 3, 4}), (Rect{4, 8, 12, 16}));
  EXPECT_EQ(context.rectToPixels(Rect{-7, 7, 9, 10}), (Rect{-1, 1, 2, 2}));
  EXPECT_EQ(context.pointToSubPixels(Point{3, -2}), (Point{12, -8}));
  EXPECT_EQ(context.pointToPixels(Point{-5, 5}), (Point{-1, 1}));
  Matrix m;
  m.setScale(0x20000, 0x10000);
  m.tx = 400;
  m.ty = -80;
  Matrix out;
  context.toPixelMatrix(m, &out);
  EXPECT_EQ(out.a, 0x8000);
  EXPECT_EQ(out.d, 0x4000);
  EXPECT_EQ(out.tx, 100);
  EXPECT_EQ(out.ty, -20);
  context.setTarget(&canvas, nullptr, 1);
  context.toPixelMatrix(m, &out);
  EXPECT_EQ(out, m);
}

// The procedure table a CoreContext hands out is the one the rasteriser uses;
// its writer is the only way pixels reach the target.
int gWrites = 0;
void countingWriter(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  gWrites += x1 - x0;
  writeSpan32Bit(context, x0, x1, pixels);
}

TEST(RasterCore, CoreContextProceduresAreUsed) {
  RasterProcTable table;
  initRasterTables(&table);
  table.spanWriters[static_cast<int>(SurfaceFormat::Argb32)] = countingWriter;
  table.simdSpanWriters[static_cast<int>(SurfaceFormat::Argb32)] = countingWriter;
  CoreContext core;
  core.rasterProcs = &table;
  RasterContext context(&core);
  TestCanvas canvas(8, 8);
  RasterFill fill;
  makeSolidFill(&fill, &context, 255, 0, 0, 128, 1);  // transparent: composited through the writer
  EdgeList edges;
  edges.rect(0, 0, 32, 32, &fill);
  gWrites = 0;
  renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
  EXPECT_EQ(gWrites, 64);
  EXPECT_EQ(canvas.alpha(3, 3), 128);
}

}  // namespace

namespace {

// Random edges over the whole 16-bit range, curves that bend any way, every rule,
// transparent, gradient and bitmap fills, random clips and factors: the render
// must stay inside the target and free of undefined behaviour (the sanitizer
// build runs this too). The canvas margins must stay untouched.
TEST(RasterCore, RandomEdgesStayInsideTheTarget) {
  uint32_t seed = 12345;
  auto next = [&seed](int lo, int hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + int((seed >> 8) % uint32_t(hi - lo + 1));
  };
  RasterImage image;
  ASSERT_TRUE(image.allocate(ImageFormat::Argb32, 5, 3, nullptr));
  std::memset(image.pixelRows, 0x7f, size_t(image.rowBytes) * 3);
  constexpr int kW = 40, kH = 30, kMargin = 8;
  for (int round = 0; round < 300; ++round) {
    const int aa = 1 << next(0, 2);
    RasterContext context;
    // The target is the middle of a larger block; the margins must stay as they are.
    std::vector<uint32_t> block(size_t(kW + 2 * kMargin) * (kH + 2 * kMargin), 0xdeadbeef);
    RasterTarget target;
    target.format = next(0, 1) ? SurfaceFormat::Argb32 : SurfaceFormat::Argb32NoCopy;
    target.width = kW;
    target.height = kH;
    target.rowBytes = (kW + 2 * kMargin) * 4;
    target.pixels = reinterpret_cast<uint8_t*>(block.data() + size_t(kMargin) * (kW + 2 * kMargin) + kMargin);
    target.bottomUp = next(0, 1) == 1;
    const Rect clip{next(-10, 20), next(10, 60), next(-10, 15), next(8, 50)};
    context.smoothing = next(0, 1);
    context.setTarget(&target, next(0, 1) ? &clip : nullptr, aa);
    context.resetEdges();
    RasterFill fills[6];
    for (int i = 0; i < 6; ++i) {
      makeSolidFill(&fills[i], &context, next(0, 255), next(0, 255), next(0, 255), next(0, 1) ? 255 : next(0, 255),
                    uint16_t(next(0, 5)));
      const int kind = next(0, 3);
      if (kind == 1) {
        fills[i].kind = FillKind::Gradient;
        fills[i].gradient.style = next(0, 1) ? 0x12 : 0x10;
        fills[i].gradient.stops = GradientStops{};
        fills[i].gradient.stops.count = uint8_t(next(0, 12));
        for (int s = 0; s < 8; ++s) fills[i].gradient.stops.ratios[s] = uint8_t(next(0, 255));
        fills[i].gradient.deviceToGradient = Matrix{next(-0x3000000, 0x3000000), next(-0x100000, 0x100000), 0,
                                                    next(-0x3000000, 0x3000000), next(-0x800000, 0x800000), 0};
      } else if (kind == 2) {
        fills[i].kind = FillKind::RasterImage;
        fills[i].image.style = uint8_t(next(0, 3));
        fills[i].image.image = &image;
        fills[i].image.transform.setIdentity();
        if (next(0, 1)) {
          fills[i].image.transform.alphaMultiplier = int16_t(next(-300, 300));
          fills[i].image.transform.redAddend = int16_t(next(-300, 300));
          fills[i].image.transform.updateFlags();
        }
        fills[i].image.deviceToImage =
            Matrix{next(-0x40000, 0x40000), next(-0x40000, 0x40000), next(-0x40000, 0x40000),
                   next(-0x40000, 0x40000), next(-0x1000000, 0x1000000), next(-0x1000000, 0x1000000)};
      } else if (kind == 3 && i > 0) {
        fills[i].kind = FillKind::Mask;
      }
      fills[i].prepare();
    }
    EdgeList edges;
    const int count = next(1, 40);
    for (int e = 0; e < count; ++e) {
      const bool wide = next(0, 3) == 0;
      const int range = wide ? 32000 : 60 * aa;
      const FillRule rule = FillRule(next(0, 2));
      RasterFill* first = &fills[next(0, 5)];
      RasterFill* second = &fills[next(0, 5)];
      int y0 = next(-range, range), y1 = next(-range, range);
      if (next(0, 1)) {
        edges.line(next(-range, range), y0, next(-range, range), y1, first, rule, second);
      } else {
        edges.curve(next(-range, range), y0, next(-range, range), next(-range, range), next(-range, range), y1, first,
                    rule, second);
      }
      if (edges.head) edges.head->direction = int8_t(next(-1, 1));
    }
    RasterFill* list = nullptr;
    for (int i = 5; i >= 0; --i) {
      fills[i].listLink = list;
      list = &fills[i];
    }
    // Masks on a separate layer clip the fills of the next one.
    RasterFill mask;
    makeSolidFill(&mask, &context, 0, 0, 0, 255, 0);
    mask.kind = FillKind::Mask;
    EdgeList maskEdges;
    maskEdges.rect(next(-20, 100), next(-20, 100), next(0, 200), next(0, 200), &mask, FillRule::EvenOdd);
    const bool clipped = next(0, 3) == 0;
    if (clipped) context.addLayer(maskEdges.head, &mask, RasterFill::clipChainEnd());
    context.addLayer(edges.head, list, clipped ? &mask : nullptr);
    context.destinationHasContent = next(0, 1);
    context.rasterize();
    for (RasterFill& f : fills) f.release();
    for (int y = 0; y < kH + 2 * kMargin; ++y) {
      for (int x = 0; x < kW + 2 * kMargin; ++x) {
        const bool inside = x >= kMargin && x < kMargin + kW && y >= kMargin && y < kMargin + kH;
        if (!inside) {
          ASSERT_EQ(block[size_t(y) * (kW + 2 * kMargin) + size_t(x)], 0xdeadbeefu) << round;
        }
      }
    }
  }
  image.free();
}

}  // namespace

namespace {

// Active edges and runs come back to their pools after a render, whose chunks
// stay for the next one until trimPools.
TEST(RasterCore, PoolsKeepChunksUntilTrimmed) {
  RasterContext context;
  TestCanvas canvas(16, 16);
  RasterFill fill;
  makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
  EdgeList edges;
  edges.rect(1, 1, 50, 50, &fill);
  renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
  EXPECT_EQ(context.activeEdgePool().blocksInUse(), 0);
  EXPECT_EQ(context.runPool().blocksInUse(), 0);
#if !PLAYER_SYSTEM_MALLOC
  EXPECT_EQ(context.activeEdgePool().chunkCount(), 1);
  EXPECT_EQ(context.runPool().chunkCount(), 1);
  context.trimPools();
  EXPECT_EQ(context.activeEdgePool().chunkCount(), 0);
  EXPECT_EQ(context.runPool().chunkCount(), 0);
#endif
}

}  // namespace

namespace {

// Set-up of active edges below their first row, with slopes and start terms
// that need more than 32 bits.
TEST(ActiveEdgeInit, StartTermsOfWideEdges) {
  struct Case {
    int x0, y0, x1, y1;
    int row;
    int x;
  };
  const Case cases[] = {
      {-32000, 0, 32000, 4, 3, 16000},   // 16000 per row, three rows down
      {32000, -100, -32000, 100, 99, -31680},
      {0, 0, 10, 20, 5, 3},              // 2.5 rounds up
      {0, 0, -10, 20, 5, -2},            // -2.5 rounds up to -2
      {5, 10, 5, 200, 150, 5},
  };
  for (const Case& c : cases) {
    RasterEdge e{};
    e.x0 = int16_t(c.x0), e.y0 = int16_t(c.y0), e.x1 = int16_t(c.x1), e.y1 = int16_t(c.y1);
    e.cx = int16_t((c.x0 + c.x1) >> 1), e.cy = int16_t((c.y0 + c.y1) >> 1);
    e.straight = 1;
    e.rule = FillRule::EvenOdd;
    e.direction = 1;
    ActiveEdge a;
    a.init(&e, c.row, true);
    EXPECT_EQ(a.currentX, c.x) << c.x0 << "," << c.y0 << " row " << c.row;
    EXPECT_EQ(a.endRow, c.y1);
    // Stepping on continues the same line.
    a.step(&a, c.row + 1);
    const double exact = c.x0 + double(c.x1 - c.x0) * (c.row + 1 - c.y0) / (c.y1 - c.y0);
    EXPECT_NEAR(a.currentX, exact, 1.0);
  }
}

}  // namespace
