// A clip's drawing list played through the whole player: a filled triangle, a curve with a
// gradient fill and a stroked path drawn headless, against the same shapes defined by tags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "core/render/display/drawing_list.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/reference_shapes.h"

using namespace testmovie;

namespace {

constexpr int kSize = 100;  // pixels; the stage is 2000 x 2000 twips

HeaderSpec header() {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameCount = 1;
  return h;
}

// An empty clip at depth 1 whose drawing list the test fills.
Bytes emptyClip() {
  MovieBuilder b(header());
  Bytes nested = tag(tagValue(TagCode::FrameEnd), {});
  Bytes end = tag(tagValue(TagCode::StreamEnd), {});
  nested.insert(nested.end(), end.begin(), end.end());
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(5, 1, nested));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(5).matrix({}).out());
  b.frame().end();
  return b.build();
}

std::uint32_t rgbOf(std::uint32_t rgba) { return (rgba & 0xff) << 16 | (rgba & 0xff00) | ((rgba >> 16) & 0xff); }

void drawSameShapes(DrawingList& l) {
  // Triangle: two segments, closed by the list itself.
  l.addSolidFill(rgbOf(kReferenceRed), 100, false);
  l.movePen(200, 200);
  l.addStraightSegment(800, 200, true);
  l.addStraightSegment(500, 700, true);
  // Gradient curve.
  std::uint32_t colors[3];
  std::int32_t alphas[3], ratios[3];
  for (int i = 0; i < 3; ++i) {
    colors[i] = rgbOf(referenceStops()[i].rgba);
    alphas[i] = 100;
    ratios[i] = referenceStops()[i].ratio;
  }
  MatrixSpec g = referenceGradientMatrix();
  l.addGradientFill(true, 3, colors, alphas, ratios, g.a, 0, 0, g.d, g.tx, g.ty, false);
  l.movePen(1000, 200);
  l.addCurveSegment(1400, 200, 1400, 800);
  l.addStraightSegment(1000, 200, true);
  l.finishFill();
  // Stroked path.
  l.setStroke(4, rgbOf(kReferenceBlue), 100, false);
  l.movePen(200, 1200);
  l.addStraightSegment(1000, 1200, true);
  l.addStraightSegment(1000, 1600, true);
  l.addCurveSegment(600, 1900, 200, 1600);
}

std::vector<std::uint8_t> render(const Bytes& movie, bool withDrawing) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(kSize, kSize);
  EXPECT_TRUE(host.loadMovie(movie));
  if (withDrawing) {
    DisplayNode* level = host.rootMovie.node;
    DisplayNode* clip = level ? level->firstChild : nullptr;
    EXPECT_NE(clip, nullptr);
    if (!clip) return {};
    EXPECT_EQ(clip->character->kind, CharacterKind::NestedTimeline);
    clip->drawingList = DrawingList::create(clip);
    drawSameShapes(*clip->drawingList);
  }
  host.drawNow();
  const std::uint8_t* p = host.framePixels();
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  std::vector<std::uint8_t> out;
  for (int y = 0; y < host.frameHeight(); ++y)
    out.insert(out.end(), p + y * host.frameRowBytes(), p + y * host.frameRowBytes() + host.frameWidth() * 4);
#ifdef PLAYER_TEST_OUTPUT_DIR
  RenderedFrame f{host.frameWidth(), host.frameHeight(), out};
  writeFramePng(f, PLAYER_TEST_OUTPUT_DIR, withDrawing ? "drawing_list.png" : "drawing_list_tags.png");
#endif
  return out;
}

TEST(DrawingListMovie, DrawsAsTheSameShapesByTags) {
  std::vector<std::uint8_t> byTags = render(referenceShapesByTags(header()), false);
  std::vector<std::uint8_t> drawn = render(emptyClip(), true);
  ASSERT_EQ(byTags.size(), drawn.size());
  ASSERT_EQ(byTags.size(), static_cast<std::size_t>(kSize * kSize * 4));
  int differing = 0, coloured = 0;
  for (std::size_t i = 0; i < byTags.size(); i += 4) {
    bool white = true;
    for (int ch = 0; ch < 3; ++ch) {
      white &= byTags[i + ch] == 255;
      if (std::abs(byTags[i + ch] - drawn[i + ch]) > 2) ++differing;
    }
    coloured += white ? 0 : 1;
  }
  EXPECT_EQ(differing, 0);
  // The shapes are there at all: a good part of the frame is not background.
  EXPECT_GT(coloured, 1000);
  // Spot checks: the triangle's inside, the gradient's green end, the stroke.
  auto at = [&](int x, int y) {
    const std::uint8_t* q = &drawn[(static_cast<std::size_t>(y) * kSize + x) * 4];
    return std::vector<int>{q[2], q[1], q[0]};  // red, green, blue
  };
  EXPECT_EQ(at(25, 15), (std::vector<int>{0xe0, 0x20, 0x20}));
  std::vector<int> g = at(64, 12);
  EXPECT_GT(g[1], 150);
  EXPECT_EQ(at(30, 60), (std::vector<int>{0x10, 0x30, 0xc0}));
  EXPECT_EQ(at(70, 70), (std::vector<int>{255, 255, 255}));
}

}  // namespace
