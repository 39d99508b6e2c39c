// The tick on the fake clock: when frames are due, what stops a tick, the play timer, drawing
// preparation, the lateness ring of sound sync and automatic quality.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// A movie of `frames` empty frames at the given 8.8 frame rate.
Bytes emptyFrames(int frames, std::uint16_t rate) {
  HeaderSpec h;
  h.frame = RectSpec{0, 400, 0, 400};
  h.frameRate = rate;
  h.frameCount = static_cast<std::uint16_t>(frames);
  MovieBuilder b(h);
  for (int i = 0; i < frames; ++i) b.frame();
  b.end();
  return b.build();
}

struct TickCase {
  const char* name;
  std::uint32_t start;      // clock when the movie becomes ready
  std::uint16_t rate;       // 8.8 frames per second
  std::uint32_t step;       // ms between ticks
  int ticks;
  int expectedFrames;       // frames stepped over all ticks
};

class TickTableTest : public testing::TestWithParam<TickCase> {};

TEST_P(TickTableTest, FramesStepOncePerFrameDelay) {
  const TickCase& c = GetParam();
  ScopedFakeClock clock(c.start);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(20, 20);
  ASSERT_TRUE(host.loadMovie(emptyFrames(10000, c.rate)));
  ASSERT_EQ(host.rootMovie.currentFrame, 0);
  for (int i = 0; i < c.ticks; ++i) host.tickAfter(clock, c.step);
  EXPECT_EQ(host.rootMovie.currentFrame, c.expectedFrames) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Clock, TickTableTest,
    testing::Values(
        // 10 fps: 100 ms per frame; ticks every 10 ms for 1 s step 10 frames (the first is due at once).
        TickCase{"tenth", 1000, 0x0A00, 10, 100, 10},
        // Late ticks do not catch up: one frame per tick whatever the gap.
        TickCase{"late", 1000, 0x0A00, 350, 10, 10},
        // 12 fps: 65536000 / (12 << 16) = 83 ms.
        TickCase{"twelve", 0, 0x0C00, 1, 830, 10},
        // A clock close to the 31-bit wrap: frames go on past it.
        TickCase{"wrap", 0x7FFFFF00u, 0x0A00, 10, 100, 10},
        TickCase{"wrapLong", 0x7FFFFF00u, 0x0A00, 50, 200, 100},
        // Ticks faster than 1 ms apart never step twice within a frame delay.
        TickCase{"wrapFast", 0x7FFFFFF0u, 0x1E00, 1, 330, 10}),
    [](const testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

class TickTest : public testing::Test {
 protected:
  ScopedFakeClock clock{1000};
  CoreContext context;
  HeadlessHost host{&context};

  void SetUp() override { host.setView(20, 20); }
};

// Corrupt data stops the tick too, by a report and a reset (input_test.cpp).
TEST_F(TickTest, TickDoesNothingWhileNotReadyInsideScriptOrAskingAboutTheTimeLimit) {
  ASSERT_TRUE(host.loadMovie(emptyFrames(50, 0x0A00)));
  struct Guard {
    const char* name;
    std::int32_t* field;
  } guards[] = {{"movieReady", &host.movieReady}, {"scriptDepth", &host.scriptDepth},
                {"timeLimitPromptUp", &host.timeLimitPromptUp}};
  for (Guard& g : guards) {
    std::int32_t saved = *g.field;
    *g.field = g.field == &host.movieReady ? 0 : 1;
    std::int32_t frame = host.rootMovie.currentFrame;
    int copies = host.copies;
    for (int i = 0; i < 5; ++i) host.tickAfter(clock, 200);
    EXPECT_EQ(host.rootMovie.currentFrame, frame) << g.name;
    EXPECT_EQ(host.copies, copies) << g.name;
    *g.field = saved;
  }
  host.printInProgress = 1;
  host.tickAfter(clock, 200);
  EXPECT_EQ(host.rootMovie.currentFrame, 0);
  host.printInProgress = 0;
  host.tickAfter(clock, 200);
  EXPECT_EQ(host.rootMovie.currentFrame, 1);
}

TEST_F(TickTest, PlayTimerIntervalIsATenthOfTheFrameDelayAndAtLeastOneMillisecond) {
  struct {
    std::uint16_t rate;
    std::int32_t interval;
  } cases[] = {{0x0A00, 10}, {0x0C00, 8}, {0x0100, 100}, {0x6400, 1}, {0xFF00, 1}};
  for (auto& c : cases) {
    CoreContext ctx;
    HeadlessHost h(&ctx);
    h.setView(20, 20);
    ASSERT_TRUE(h.loadMovie(emptyFrames(2, c.rate)));
    EXPECT_EQ(h.timerInterval, c.interval) << c.rate;
    EXPECT_EQ(h.playTimerRunning, 1);
    EXPECT_EQ(h.nextFrameTime, clock.now());
    // Starting again does nothing; stopping stops once.
    h.startPlayTimer();
    int starts = 0;
    for (auto& call : h.calls) starts += call.rfind("startTimer", 0) == 0;
    EXPECT_EQ(starts, 1);
    h.stopPlayTimer();
    h.stopPlayTimer();
    EXPECT_FALSE(h.timerRunning);
    EXPECT_EQ(h.playTimerRunning, 0);
  }
  // Without a ready movie the host timer is not started.
  CoreContext ctx;
  HeadlessHost idle(&ctx);
  EXPECT_FALSE(idle.startHostTimer());
  idle.startPlayTimer();
  EXPECT_TRUE(idle.calls.empty());
}

TEST_F(TickTest, DrawingPreparationAlwaysEndsWhatItBegan) {
  ASSERT_TRUE(host.loadMovie(emptyFrames(3, 0x0A00)));
  struct Case {
    const char* name;
    bool begin;
    bool failBitmap;
    std::int32_t viewWidth;
    bool expected;
  } cases[] = {
      {"drawn", true, false, 20, true},
      {"emptyClient", true, false, 0, true},
      {"noBitmap", true, true, 20, false},
      {"beginRefused", false, false, 20, false},
  };
  for (const Case& c : cases) {
    host.setView(c.viewWidth, c.viewWidth);
    host.dropOffscreenBitmap();
    host.failBitmap = c.failBitmap;
    host.beginDrawAnswer = c.begin;
    host.beginDraws = host.endDraws = 0;
    EXPECT_EQ(host.prepareDrawing(true), c.expected) << c.name;
    EXPECT_EQ(host.endDraws, c.begin ? 1 : 0) << c.name;
    EXPECT_EQ(host.beginDraws, 1) << c.name;
  }
  host.failBitmap = false;
  host.beginDrawAnswer = true;
  // Without a bitmap the view gets the stage colour.
  host.setView(20, 20);
  host.failBitmap = true;
  host.dropOffscreenBitmap();
  host.calls.clear();
  host.copyToWindow(nullptr);
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back().rfind("fill ", 0), 0u);
}

TEST_F(TickTest, LatenessRingAveragesFourSmallestEntries) {
  ASSERT_TRUE(host.loadMovie(emptyFrames(3, 0x0A00)));
  ASSERT_EQ(host.frameDelay(), 100);
  // The ring holds four earlier latenesses; this tick's is the fifth.
  auto feed = [&](std::initializer_list<int> ring, int late, int samples, int rate) {
    int i = 0;
    for (int d : ring) host.tickDurations[i++] = d;
    host.tickDurationIndex = 4;
    host.nextFrameTime = clock.now();
    return host.soundLatencyFrames(timeAfter(host.nextFrameTime, static_cast<std::uint32_t>(late)), samples, rate);
  };
  // 0, 0, 0, 0, 500: the largest is dropped, the average is 0 and the ring is cleared.
  EXPECT_EQ(feed({0, 0, 0, 0}, 500, 1152, 3), 0);
  for (int d : host.tickDurations) EXPECT_EQ(d, 0);
  EXPECT_EQ(host.tickDurationIndex, 0);
  // 50, 60, 70, 80, 900: average 65, adding (65 + 150) / d frames; d = 1152 x 10 / 441 = 26 ms.
  EXPECT_EQ(feed({50, 60, 70, 80}, 900, 1152, 3), (65 + 100 + 50) / 26);
  EXPECT_EQ(host.tickDurations[4], 900);  // kept
  // The same samples at 11 kHz (rate code 1) are four times as long: d = 104 ms.
  EXPECT_EQ(feed({50, 60, 70, 80}, 900, 1152, 1), (65 + 150) / 104);
  // A sound frame too short for a whole millisecond adds nothing.
  EXPECT_EQ(feed({50, 60, 70, 80}, 900, 40, 3), 0);
  // An average of 1000 or more adds nothing either, and clears the ring.
  EXPECT_EQ(feed({1000, 1000, 1000, 1000}, 1000, 1152, 3), 0);
  EXPECT_EQ(host.tickDurations[0], 0);
  // The lateness is wrap-aware: due just before the wrap, ticked just after it.
  for (int& d : host.tickDurations) d = 20;
  host.tickDurationIndex = 4;
  host.nextFrameTime = 0x7ffffff0u;
  EXPECT_EQ(host.soundLatencyFrames(0x10u, 1152, 3), (20 + 150) / 26);
  EXPECT_EQ(host.tickDurations[4], 0x20);
}

TEST_F(TickTest, AutomaticQualitySwitchesOnLateTicksAndWaitsTenTicks) {
  ASSERT_TRUE(host.loadMovie(emptyFrames(200, 0x0A00)));
  host.autoQuality = 1;
  host.ticksSinceQualitySwitch = 1000;
  ASSERT_EQ(host.quality, static_cast<std::int32_t>(QualityMode::High));
  // Ticks that take 150 ms are late; the clock moves on while the frame runs.
  clock.setStepPerRead(0);
  std::int32_t switchedAt = -1;
  for (int i = 1; i <= 5; ++i) {
    clock.advance(100);
    clock.setStepPerRead(i <= 2 ? 150 : 0);  // the first two ticks are late
    host.tick();
    clock.setStepPerRead(0);
    if (switchedAt < 0 && host.quality == static_cast<std::int32_t>(QualityMode::Low)) switchedAt = i;
  }
  EXPECT_EQ(switchedAt, 5);  // 3 x 2 late > 5 ticks
  EXPECT_EQ(host.ticksSinceQualitySwitch, 1);
  EXPECT_EQ(host.qualityTickCounts[0], 2);
  EXPECT_EQ(host.qualityTickCounts[2], 5);
  // Early ticks (under a quarter of the delay) switch back, but not within ten ticks.
  for (int i = 0; i < 9; ++i) {
    clock.advance(200);
    host.tick();
    EXPECT_EQ(host.quality, static_cast<std::int32_t>(QualityMode::Low)) << i;
  }
  clock.advance(200);
  host.tick();
  clock.advance(200);
  host.tick();
  EXPECT_EQ(host.quality, static_cast<std::int32_t>(QualityMode::High));
  EXPECT_EQ(host.qualityTickCounts[2], 16);  // the counts go on across switches
}

TEST(PlayerTest, FreshPlayerDefaults) {
  CoreContext context;
  Player player(&context);
  EXPECT_EQ(player.quality, static_cast<std::int32_t>(QualityMode::High));
  EXPECT_EQ(player.soundBufferTime, 5);
  EXPECT_EQ(player.recursionLimit, 256);
  EXPECT_EQ(player.scriptTimeLimit, 15000);
  EXPECT_EQ(player.cursorKind, static_cast<std::int32_t>(CursorKind::Pan));
  EXPECT_EQ(player.mouseFocusState, -1);
  EXPECT_TRUE(player.zoomRect.isEmpty());
  EXPECT_EQ(player.ticksSinceQualitySwitch, 1000);
  EXPECT_EQ(player.fullMenu, 1);
  EXPECT_EQ(player.movieReady, 0);
  EXPECT_EQ(context.playerCount, 1);
  EXPECT_EQ(player.display.host, &player.bridge);
  player.tick();
  EXPECT_EQ(player.rootMovie.currentFrame, -1);
  // The cursor follows the hidden flag, the tracked button and the zoom.
  EXPECT_EQ(player.chooseCursor(), CursorKind::Arrow);
  EXPECT_TRUE(player.showMouse(false));
  EXPECT_EQ(static_cast<CursorKind>(player.cursorKind), CursorKind::Hidden);
  EXPECT_FALSE(player.showMouse(true));
  player.zoomRect = Rect{0, 100, 0, 100};
  EXPECT_EQ(player.chooseCursor(), CursorKind::Pan);
  player.display.cursorHint = 2;
  EXPECT_EQ(player.chooseCursor(), CursorKind::TextBeam);
  player.display.cursorHint = 1;
  EXPECT_EQ(player.chooseCursor(), CursorKind::Hand);
}

}  // namespace

namespace {

// Streamed sound as the tick sees it: a position per timeline, set by the test.
class FakeSoundSync : public StreamSoundSync {
 public:
  std::map<Timeline*, std::int32_t> positions;
  std::map<Timeline*, bool> emptyFill, outOfBlocksFor;
  bool liveStreamChannel(Timeline& t, StreamSyncState* out) override {
    auto it = positions.find(&t);
    if (it == positions.end()) return false;
    out->streamFramePosition = it->second;
    out->samplesPerFrame = 4410;  // 100 ms at 44.1 kHz
    out->rateCode = 3;
    return true;
  }
  bool lastFillEmpty(Timeline& t) override { return emptyFill[&t]; }
  bool outOfBlocks(Timeline& t) override { return outOfBlocksFor[&t]; }
};

TEST_F(TickTest, SoundSyncStepsAsManyFramesAsTheTimelineIsBehindItsSound) {
  ASSERT_TRUE(host.loadMovie(emptyFrames(50, 0x0A00)));
  Movie* other = host.getOrCreateLevel(1, false, false);
  Bytes file = emptyFrames(50, 0x0A00);
  other->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  host.tickAfter(clock, 100);
  ASSERT_EQ(host.rootMovie.currentFrame, 1);
  ASSERT_EQ(other->currentFrame, 0);
  FakeSoundSync sync;
  host.soundSync = &sync;
  // The root's sound is two frames ahead: one tick steps every timeline twice, even before the
  // frame is due by the clock.
  sync.positions[&host.rootMovie] = 3;
  host.tickAfter(clock, 1);
  EXPECT_EQ(host.rootMovie.currentFrame, 3);
  EXPECT_EQ(other->currentFrame, 2);
  EXPECT_EQ(host.framesThisTick, 2);
  // Sound not ahead: nothing steps.
  host.tickAfter(clock, 500);
  EXPECT_EQ(host.rootMovie.currentFrame, 3);
  // A timeline with its own sound behind its frame waits while its sound has blocks. (Its last
  // fill came back empty, so the root, later in the list, leads.)
  sync.positions[&host.rootMovie] = 4;
  sync.positions[other] = 1;
  sync.emptyFill[other] = true;
  host.tickAfter(clock, 1);
  EXPECT_EQ(host.rootMovie.currentFrame, 4);
  EXPECT_EQ(other->currentFrame, 2);
  sync.outOfBlocksFor[other] = true;
  sync.positions[&host.rootMovie] = 5;
  host.tickAfter(clock, 1);
  EXPECT_EQ(other->currentFrame, 3);
  // A channel whose last fill was empty does not lead: the clock does.
  sync.emptyFill[&host.rootMovie] = true;
  sync.positions.erase(other);
  host.tickAfter(clock, 1);
  EXPECT_EQ(host.rootMovie.currentFrame, 5);
  host.tickAfter(clock, 100);
  EXPECT_EQ(host.rootMovie.currentFrame, 6);
  host.soundSync = nullptr;
}

}  // namespace

namespace {

TEST_F(TickTest, EveryTimelineOfALargeStageAdvances) {
  ASSERT_TRUE(host.loadMovie(emptyFrames(50, 0x0A00)));
  // Bare timelines without a movie: advancing one stops it (it has nothing to place), which shows
  // that the step reached it.
  constexpr int kCount = 5000;
  std::vector<std::unique_ptr<Timeline>> extra;
  for (int i = 0; i < kCount; ++i) {
    extra.push_back(std::make_unique<Timeline>(&context));
    host.display.addTimeline(extra.back().get(), nullptr);
  }
  host.tickAfter(clock, 100);
  int advanced = 0;
  for (auto& t : extra) advanced += t->playing == 0;
  EXPECT_EQ(advanced, kCount);
  EXPECT_EQ(host.rootMovie.currentFrame, 1);
  for (auto& t : extra) host.display.forgetTimeline(t.get());
}

}  // namespace
