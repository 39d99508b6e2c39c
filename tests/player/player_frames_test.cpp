// A movie built with the test builder plays headless: frames on the fake clock, golden images,
// and a backward jump that draws what playing forward drew.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr int kStageWidth = 160;
constexpr int kStageHeight = 120;

Bytes rectangle(std::uint16_t id, std::int32_t w, std::int32_t h, std::uint32_t rgba) {
  StyleTables t;
  t.fills.push_back(FillStyleSpec::solid(rgba));
  ShapeRecords r(true);
  r.styles(t);
  ShapeRecords::Change c;
  c.move = true;
  c.fill1 = 1;
  r.change(c).lineTo(w, 0).lineTo(0, h).lineTo(-w, 0).lineTo(0, -h).end();
  return shapeBody(id, RectSpec{0, w, 0, h}, r.take());
}

MatrixSpec at(std::int32_t xPixels, std::int32_t yPixels) {
  MatrixSpec m;
  m.tx = xPixels * 20;
  m.ty = yPixels * 20;
  return m;
}

Bytes place(std::uint16_t depth, std::uint16_t id, MatrixSpec m) {
  return Writer().u8(0x06).u16(depth).u16(id).matrix(m).out();
}

Bytes move(std::uint16_t depth, MatrixSpec m) { return Writer().u8(0x05).u16(depth).matrix(m).out(); }

// Six frames at 10 frames per second on a 160 x 120 stage:
// 0: grey stage, red square at depth 1, a nested clip (a green bar that steps right over three
//    frames) at depth 3; 1: the square moves; 2 ("Recolour"): the square turns yellow, a blue square
//    appears at depth 2; 3: the blue square moves; 4: the red square goes; 5: the blue square moves.
Bytes demoMovie() {
  HeaderSpec h;
  h.version = 8;
  h.frame = RectSpec{0, kStageWidth * 20, 0, kStageHeight * 20};
  h.frameRate = 0x0A00;
  h.frameCount = 6;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::StageColor), Writer().u8(0xdd).u8(0xdd).u8(0xdd).out());
  b.add(tagValue(TagCode::ShapeRGBA), rectangle(1, 800, 800, 0xff2020e0));
  b.add(tagValue(TagCode::ShapeRGBA), rectangle(2, 600, 600, 0xffe02020));
  b.add(tagValue(TagCode::ShapeRGBA), rectangle(3, 400, 200, 0xff20a020));
  Bytes nested;
  auto append = [&](const Bytes& t) { nested.insert(nested.end(), t.begin(), t.end()); };
  append(tag(tagValue(TagCode::PlaceFlagged), place(1, 3, at(0, 0))));
  append(tag(tagValue(TagCode::FrameEnd), {}));
  append(tag(tagValue(TagCode::PlaceFlagged), move(1, at(15, 0))));
  append(tag(tagValue(TagCode::FrameEnd), {}));
  append(tag(tagValue(TagCode::PlaceFlagged), move(1, at(30, 0))));
  append(tag(tagValue(TagCode::FrameEnd), {}));
  append(tag(tagValue(TagCode::StreamEnd), {}));
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(10, 3, nested));

  b.add(tagValue(TagCode::PlaceFlagged), place(1, 1, at(10, 10)));
  b.add(tagValue(TagCode::PlaceFlagged), place(3, 10, at(80, 90)));
  b.frame();
  b.add(tagValue(TagCode::PlaceFlagged), move(1, at(40, 10)));
  b.frame();
  ColorTransformSpec yellow;
  yellow.hasAdd = true;
  yellow.add[1] = 220;
  b.add(tagValue(TagCode::FrameName), Writer().string("Recolour").out());
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x09).u16(1).colorTransform(yellow, true).out());
  b.add(tagValue(TagCode::PlaceFlagged), place(2, 2, at(10, 60)));
  b.frame();
  b.add(tagValue(TagCode::PlaceFlagged), move(2, at(60, 50)));
  b.frame();
  b.add(tagValue(TagCode::RemoveAtDepth), Writer().u16(1).out());
  b.frame();
  b.add(tagValue(TagCode::PlaceFlagged), move(2, at(110, 20)));
  b.frame();
  b.end();
  return b.build();
}

// Next to this file; the build passes the tests' source folder, since __FILE__ may be
// relative when a compiler cache rewrites paths.
std::string goldenDir() { return PLAYER_TEST_SOURCE_DIR "/player/golden"; }

bool readPng(const std::string& path, RenderedFrame* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

int differingPixels(const RenderedFrame& a, const RenderedFrame& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4)
    n += std::memcmp(&a.pixels[i], &b.pixels[i], 4) != 0;
  return n;
}

std::uint32_t pixelAt(const RenderedFrame& f, int x, int y) {
  const std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class PlayerFramesTest : public testing::Test {
 protected:
  void SetUp() override { movie = demoMovie(); }
  Bytes movie;
};

TEST_F(PlayerFramesTest, NothingTicksBeforeTheMovieIsReady) {
  ScopedFakeClock clock(5000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(kStageWidth, kStageHeight);
  for (int i = 0; i < 20; ++i) host.tickAfter(clock, 100);
  EXPECT_EQ(host.rootMovie.currentFrame, -1);
  EXPECT_FALSE(host.timerRunning);
  EXPECT_EQ(host.copies, 0);
  // Half a movie whose first frame is incomplete: still not ready, still no frames.
  ASSERT_TRUE(host.openMainMovie("half", false, nullptr));
  host.feedMainMovie(movie.data(), 40);
  for (int i = 0; i < 20; ++i) host.tickAfter(clock, 100);
  EXPECT_EQ(host.movieReady, 0);
  EXPECT_EQ(host.rootMovie.currentFrame, -1);
  host.feedMainMovie(movie.data() + 40, static_cast<std::int32_t>(movie.size()) - 40);
  EXPECT_EQ(host.movieReady, 1);
  EXPECT_EQ(host.rootMovie.currentFrame, 0);
  EXPECT_TRUE(host.timerRunning);
  EXPECT_EQ(host.timerInterval, 10);  // a tenth of the 100 ms frame delay
}

TEST_F(PlayerFramesTest, OneFramePerFrameDelayOnTheFakeClock) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(kStageWidth, kStageHeight);
  ASSERT_TRUE(host.loadMovie(movie));
  ASSERT_EQ(host.frameDelay(), 100);
  ASSERT_EQ(host.rootMovie.currentFrame, 0);
  // The play timer's ticks come every 10 ms; a frame is due every 100 ms from the start.
  std::vector<int> frameAtTick;  // [i]: after i ticks
  frameAtTick.push_back(host.rootMovie.currentFrame);
  for (int i = 1; i <= 100; ++i) {
    host.tickAfter(clock, 10);
    frameAtTick.push_back(host.rootMovie.currentFrame);
  }
  int steps = 0;
  for (std::size_t i = 1; i < frameAtTick.size(); ++i) steps += frameAtTick[i] != frameAtTick[i - 1];
  EXPECT_EQ(steps, 10);
  EXPECT_EQ(frameAtTick[1], 1);   // 10 ms: due since the timer started
  EXPECT_EQ(frameAtTick[10], 1);  // 100 ms
  EXPECT_EQ(frameAtTick[11], 2);  // 110 ms
  // Six frames loop: ten steps from frame 0 end at frame 4.
  EXPECT_EQ(frameAtTick.back(), 10 % 6);
}

TEST_F(PlayerFramesTest, FramesMatchTheGoldenImages) {
  RenderFramesOptions options;
  options.frames = 7;
  std::vector<RenderedFrame> frames;
  std::string error;
  ASSERT_TRUE(renderFrames(movie, options, &frames, &error)) << error;
  ASSERT_EQ(frames.size(), 7u);
  ASSERT_EQ(frames[0].width, kStageWidth);
  ASSERT_EQ(frames[0].height, kStageHeight);
  bool update = std::getenv("PLAYER_UPDATE_GOLDEN") != nullptr;
  for (int i = 0; i < 6; ++i) {
    std::string name = "demo_f" + std::to_string(i) + ".png";
    writeFramePng(frames[i], PLAYER_TEST_OUTPUT_DIR "/player_frames", name.c_str());
    if (update) {
      ASSERT_TRUE(writeFramePng(frames[i], goldenDir().c_str(), name.c_str()));
      continue;
    }
    RenderedFrame golden;
    ASSERT_TRUE(readPng(goldenDir() + "/" + name, &golden)) << name;
    EXPECT_EQ(differingPixels(frames[i], golden), 0) << name;
  }
  // What the frames must show, independent of the goldens.
  const std::uint32_t grey = 0xffdddddd;
  EXPECT_EQ(pixelAt(frames[0], 1, 1), grey);
  EXPECT_EQ(pixelAt(frames[0], 30, 30), 0xffe02020u);  // red square (red in the lowest byte of rgba)
  EXPECT_EQ(pixelAt(frames[1], 30, 30), grey);         // moved right
  EXPECT_EQ(pixelAt(frames[1], 60, 30), 0xffe02020u);
  EXPECT_EQ(pixelAt(frames[2], 60, 30), 0xffe0fc20u);  // green added: yellow
  EXPECT_EQ(pixelAt(frames[2], 20, 70), 0xff2020e0u);  // blue square
  EXPECT_EQ(pixelAt(frames[4], 60, 30), grey);         // removed
  EXPECT_EQ(pixelAt(frames[0], 85, 95), 0xff20a020u);  // the nested bar at its first step
  EXPECT_EQ(pixelAt(frames[1], 85, 95), grey);
  EXPECT_EQ(pixelAt(frames[1], 100, 95), 0xff20a020u);  // its second step
  // The seventh frame is the first again, but the nested clip kept playing.
  EXPECT_EQ(pixelAt(frames[6], 30, 30), 0xffe02020u);
}

TEST_F(PlayerFramesTest, BackwardJumpDrawsWhatPlayingForwardDrew) {
  RenderFramesOptions options;
  options.frames = 6;
  std::vector<RenderedFrame> forward;
  std::string error;
  ASSERT_TRUE(renderFrames(movie, options, &forward, &error)) << error;

  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  ASSERT_TRUE(host.loadMovie(movie));
  host.setViewToStage();
  for (int i = 1; i < 6; ++i) host.tickAfter(clock, 100);
  ASSERT_EQ(host.rootMovie.currentFrame, 5);
  ASSERT_EQ(host.rootMovie.findFrameByName("recolour", 0), 2);
  auto childAt = [&](std::int32_t depth) -> DisplayNode* {
    for (DisplayNode* c = host.rootMovie.node->firstChild; c; c = c->nextSibling)
      if (c->depth == depth) return c;
    return nullptr;
  };
  DisplayNode* clipBefore = childAt(3);
  ASSERT_NE(clipBefore, nullptr);
  Timeline* clipTimeline = clipBefore->timeline;
  ASSERT_EQ(childAt(1), nullptr);  // removed in frame 4
  // 5 -> 2: the nested clip is kept (its three-frame loop stands where it stood at frame 2).
  ASSERT_EQ(host.rootMovie.gotoFrame(2, true), 0);
  // The clip kept its node and its timeline; the square of frame 2 is back.
  EXPECT_EQ(childAt(3), clipBefore);
  EXPECT_EQ(childAt(3)->timeline, clipTimeline);
  EXPECT_TRUE(host.displayHasTimeline(clipTimeline));
  ASSERT_NE(childAt(1), nullptr);
  ASSERT_NE(childAt(2), nullptr);
  EXPECT_EQ(childAt(2)->matrix.tx, 200);
  host.drawNow();
  RenderedFrame jumped;
  jumped.width = host.frameWidth();
  jumped.height = host.frameHeight();
  jumped.pixels.assign(host.framePixels(), host.framePixels() + jumped.width * jumped.height * 4);
  EXPECT_EQ(differingPixels(jumped, forward[2]), 0);
  writeFramePng(jumped, PLAYER_TEST_OUTPUT_DIR "/player_frames", "jumped_to_f2.png");
}

TEST_F(PlayerFramesTest, RenderFramesWritesPngsAndRefusesWhatItCannotRead) {
  RenderFramesOptions options;
  options.frames = 3;
  options.width = 80;
  options.height = 60;
  std::string dir = PLAYER_TEST_OUTPUT_DIR "/render_frames_small";
  std::string error;
  ASSERT_TRUE(renderFramesToPng(movie, options, dir.c_str(), &error)) << error;
  for (int i = 0; i < 3; ++i) {
    RenderedFrame f;
    ASSERT_TRUE(readPng(dir + "/f" + std::to_string(i) + ".png", &f));
    EXPECT_EQ(f.width, 80);
    EXPECT_EQ(f.height, 60);
  }
  Bytes junk(100, 0x41);
  EXPECT_FALSE(renderFramesToPng(junk, options, dir.c_str(), &error));
  EXPECT_FALSE(error.empty());
  Bytes truncated(movie.begin(), movie.begin() + 30);
  EXPECT_FALSE(renderFrames(truncated, options, nullptr, &error));
  // The movie as a file, for anyone running the tool by hand.
  std::ofstream(PLAYER_TEST_OUTPUT_DIR "/demo.qvm", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
}

TEST_F(PlayerFramesTest, DamagedMoviesPlayOrAreRefusedWithoutHarm) {
  RenderFramesOptions options;
  options.frames = 8;
  std::string error;
  // Cut anywhere: the movie plays what arrived or is refused.
  for (std::size_t cut = 0; cut < movie.size(); cut += 7) {
    Bytes part(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(cut));
    renderFrames(part, options, nullptr, &error);
  }
  // Bytes changed after the header: tags, lengths and records go wrong in every way.
  std::uint32_t seed = 12345;
  int played = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = movie;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      std::size_t at = 8 + (seed >> 8) % (damaged.size() - 8);
      seed = seed * 1103515245u + 12345u;
      damaged[at] = static_cast<std::uint8_t>(seed >> 16);
    }
    played += renderFrames(damaged, options, nullptr, &error);
  }
  // Most damage leaves a movie that still plays; the sanitizer builds watch every read.
  EXPECT_GT(played, 100);
}

}  // namespace
