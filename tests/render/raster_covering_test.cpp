// Many opaque fills of one layer entering and leaving under one another on the
// same rows: each pixel shows the highest-indexed fill over it, however deep
// the stack and in whatever order the fills come and go along the row.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/render/raster_test_helpers.h"

namespace {

struct Box {
  int x0, y0, x1, y1;
  uint32_t color;
};

TEST(RasterCovering, DeepStacksOfOpaqueFillsShowTheTopmost) {
  constexpr int kW = 96, kH = 40;
  for (int boxes : {3, 40, 400}) {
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
      std::vector<RasterFill> fills(list.size());
      EdgeList edges;
      // Fill indexes in shuffled order, so that index and x order differ.
      std::vector<uint16_t> index(list.size());
      for (size_t i = 0; i < index.size(); ++i) index[i] = uint16_t(i + 1);
      std::shuffle(index.begin(), index.end(), random);
      for (size_t i = 0; i < list.size(); ++i) {
        const Box& b = list[i];
        makeSolidFill(&fills[i], &context, int((b.color >> 16) & 255), int((b.color >> 8) & 255),
                      int(b.color & 255), 255, index[i]);
        edges.rect(b.x0 * aa, b.y0 * aa, b.x1 * aa, b.y1 * aa, &fills[i], i % 2 ? FillRule::NonZero : FillRule::EvenOdd);
        fills[i].listLink = i + 1 < fills.size() ? &fills[i + 1] : nullptr;
      }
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

}  // namespace
