// The player in its frame window over the headless back end: the movie drawn into the
// window, resizing and full screen, lost frames, commands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "core/movie/tag_code.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"
#include "core/foundation/memory.h"
#include "windows/app/player_application.h"
#include "windows/platform/virtual_keys.h"
#include "windows/host/loader_notice.h"
#include "windows/platform/headless.h"

namespace {

#ifdef PLAYER_DEMO_PATH

// The bytes are read in binary mode. A file that cannot be opened gives an empty vector, which
// callers turn into a test failure with their empty check.
std::vector<std::uint8_t> demoMovie() {
  std::ifstream in(PLAYER_DEMO_PATH, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The headless renderer's frame at a view size, as 0x00RRGGBB words.
std::vector<std::uint32_t> reference(const std::vector<std::uint8_t>& movie, int frame, int width, int height,
                                     ViewScaling scaling = ViewScaling::FitWhole) {
  RenderFramesOptions options;
  // Frames count from 0, so index 5 needs six frames rendered and the last of them is taken.
  options.frames = frame + 1;
  options.width = width;
  options.height = height;
  options.scaling = scaling;
  std::vector<RenderedFrame> frames;
  std::string error;
  // A failed or short render gives an empty vector. Compared with a window's pixels it has another
  // size, so the test fails rather than passes.
  if (!renderFrames(movie, options, &frames, &error) || static_cast<int>(frames.size()) <= frame) return {};
  const RenderedFrame& f = frames[frame];
  std::vector<std::uint32_t> words(static_cast<std::size_t>(f.width) * f.height);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The renderer stores blue, green, red and a fourth byte that is dropped here. Bytes 10, 20,
    // 30 (hex) become the word 0x00302010.
    const std::uint8_t* p = &f.pixels[i * 4];
    words[i] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }
  return words;
}

int differingPixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // Pictures of different size give -1, which no caller can mistake for the 0 of equal pictures.
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    n += a[i] != b[i];
  }
  return n;
}

class PlayerApplicationTest : public ::testing::Test {
 protected:
  // The application gets pointers to core and platform. Both are declared before it, so they are
  // built first and destroyed after it; keep that order.
  PlayerApplicationTest() : app(&core, &platform) {}
  void SetUp() override {
    movie = demoMovie();
    ASSERT_FALSE(movie.empty());
    ASSERT_TRUE(app.createWindows(nullptr));
    window = static_cast<HeadlessWindow*>(app.frameWindow);
    ASSERT_TRUE(app.openMovieBytes("demo.qvm", movie.data(), movie.size()));
    // Works off what opening the movie queued, so each test starts with an empty queue and the
    // first frame in the window.
    pump();
  }
  // Dispatches until the queue is empty without moving the clock; time passes only where a test
  // advances it.
  void pump() {
    WindowMessage m;
    while (platform.peekMessage(m)) platform.dispatchMessage(m);
  }
  // Runs the clock on until the player stepped one more frame.
  void playOneFrame() {
    std::int64_t before = app.framesPlayed;
    // The limit of 40 passes keeps a stalled player from hanging the test. The caller's check on
    // framesPlayed then fails instead.
    for (int i = 0; i < 40 && app.framesPlayed == before; ++i) {
      // Steps of about a tenth of the frame delay stop close after the frame falls due, so one
      // call does not run over two frames. A delay of 40 gives steps of 5, at most 200 in all. The
      // added 1 keeps time moving when the delay is below 10.
      clock->advance(static_cast<std::uint32_t>(app.frameDelay() / 10 + 1));
      pump();
    }
  }
  std::vector<std::uint32_t> shown() const { return window->surface().pixels(); }

  // The headless renderer runs on a fake clock of its own, which it removes when done: the
  // test's clock is installed again after it.
  std::vector<std::uint32_t> reference(int frame, int width, int height, ViewScaling scaling = ViewScaling::FitWhole) {
    // The time is read before rendering and given to the new clock, so the player's timers see no
    // jump.
    std::uint32_t now = clock->now();
    std::vector<std::uint32_t> words = ::reference(movie, frame, width, height, scaling);
    clock.emplace(now);
    return words;
  }

  // Held in an optional so that reference() can destroy it and build another in its place. It is
  // declared first, so the platform and the application are built with the fake time already
  // running.
  std::optional<ScopedFakeClock> clock{std::in_place, 1000u};
  HeadlessPlatform platform;
  CoreContext core;
  PlayerApplication app;
  HeadlessWindow* window = nullptr;
  std::vector<std::uint8_t> movie;
};

TEST_F(PlayerApplicationTest, TheWindowTakesTheStageSizeAndShowsTheFramesTheHeadlessRendererDraws) {
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 400, 300}));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(app.playTimerRunning);
  EXPECT_EQ(differingPixels(shown(), reference(0, 400, 300)), 0);
  for (int i = 0; i < 5; ++i) playOneFrame();
  // The first frame is shown without counting as played, so five played frames put index 5, the
  // sixth frame, in the window.
  ASSERT_EQ(app.framesPlayed, 5);
  EXPECT_EQ(differingPixels(shown(), reference(5, 400, 300)), 0);
}

TEST_F(PlayerApplicationTest, AtMostOneTickIsQueuedAndEachAnswersWithOnePlayerTick) {
  // Many timer periods pass before the UI thread gets to its queue: one tick is queued.
  for (int i = 0; i < 10; ++i) {
    // Time passes and the timers fire, but nothing is taken off the queue, as with a UI thread
    // that is busy for 100 ms.
    clock->advance(10);
    platform.fireDueTimers();
  }
  EXPECT_TRUE(app.playTimer.tickPosted());
  int ticks = 0;
  WindowMessage m;
  while (platform.peekMessage(m)) {
    // Only play timer messages are counted, since other messages may be waiting in the same queue.
    if (m.id == kPlayTimerMessage) ++ticks;
    platform.dispatchMessage(m);
  }
  EXPECT_EQ(ticks, 1);
  // Dispatching the tick clears the posted mark, which lets the timer queue the next one.
  EXPECT_FALSE(app.playTimer.tickPosted());
}

TEST_F(PlayerApplicationTest, ResizingRescalesTheMovieByItsScaleMode) {
  struct Case {
    // With a 400 x 300 stage, the first size keeps its shape at twice the scale, the second is
    // wider in shape and the third is taller.
    int width, height;
  } cases[] = {{800, 600}, {600, 200}, {250, 500}};
  for (const Case& c : cases) {
    window->setClientSize(c.width, c.height);
    pump();
    // The bitmap has to follow the window's size, or the frame would be drawn at the old size.
    ASSERT_NE(app.offscreenBitmap, nullptr);
    EXPECT_EQ(app.offscreenBitmap->width, c.width);
    EXPECT_EQ(app.offscreenBitmap->height, c.height);
    EXPECT_EQ(differingPixels(shown(), reference(0, c.width, c.height)), 0) << c.width << "x" << c.height;
  }
  // Another scale mode: the stage stretched over the whole window.
  app.viewMode = static_cast<std::int32_t>(ViewScaling::Stretch);
  // The mode is set before the size changes, so the frame drawn for the new size already uses it.
  window->setClientSize(500, 200);
  pump();
  EXPECT_EQ(differingPixels(shown(), reference(0, 500, 200, ViewScaling::Stretch)), 0);
}

TEST_F(PlayerApplicationTest, FullScreenTogglesAndTheWindowComesBackToItsSize) {
  PixelRect before = window->windowRect();
  window->sendMessage(kMessageCommand, kCommandToggleFullScreen);
  pump();
  EXPECT_TRUE(window->isFullScreen());
  EXPECT_TRUE(app.sizing.fullScreen());
  EXPECT_EQ(window->clientRect(), platform.screenRect());
  EXPECT_EQ(differingPixels(shown(), reference(0, 1920, 1080)), 0);
  // A stage size asked for meanwhile applies on return.
  app.setClientSize(420, 310);
  // The request must not end full screen; the new size is only kept until the window returns.
  EXPECT_TRUE(window->isFullScreen());
  window->sendMessage(kMessageKeyDown, kVirtualKeyEscape, 0);  // Escape leaves full screen
  pump();
  EXPECT_FALSE(window->isFullScreen());
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 420, 310}));
  // Only the corner is compared with the earlier rectangle, because the size has changed from 400
  // x 300 to 420 x 310.
  EXPECT_EQ(window->windowRect().left, before.left);
  EXPECT_EQ(window->windowRect().top, before.top);
  EXPECT_EQ(differingPixels(shown(), reference(0, 420, 310)), 0);
  // F11 toggles as the command does.
  window->sendMessage(kMessageKeyDown, kVirtualKeyF11, 0);
  EXPECT_TRUE(window->isFullScreen());
  window->sendMessage(kMessageKeyDown, kVirtualKeyF11, 0);
  EXPECT_FALSE(window->isFullScreen());
}

TEST_F(PlayerApplicationTest, AFailedBlitOrALostSurfaceCostsOneFrameOnly) {
  window->surface().failNextBlits(1);
  playOneFrame();
  // Exactly one copy was told to fail, so the count is exact here.
  EXPECT_EQ(app.failedCopies, 1);
  EXPECT_FALSE(window->isDestroyed());
  window->setSurfaceLost(true);
  playOneFrame();
  // While the surface is lost every copy fails, and more than one may be tried for a frame, so
  // only a lower bound holds.
  EXPECT_GE(app.failedCopies, 2);
  EXPECT_FALSE(window->isDestroyed());
  window->setSurfaceLost(false);
  playOneFrame();
  pump();
  // The player steps on even when a frame cannot be shown: two frames were lost on the way to the
  // window, yet three were played, and the picture is that of index 3.
  ASSERT_EQ(app.framesPlayed, 3);
  EXPECT_EQ(differingPixels(shown(), reference(3, 400, 300)), 0);
}

TEST_F(PlayerApplicationTest, CommandsCloseTheMovieAndEndTheProgram) {
  window->sendMessage(kMessageCommand, kCommandAbout);
  // The canned dialogs answer at once and record what was asked, so the command returns without
  // waiting for a user.
  ASSERT_EQ(platform.cannedDialogs().asked().size(), 1u);
  EXPECT_EQ(platform.cannedDialogs().asked()[0].kind, "information");
  window->sendMessage(kMessageCommand, kCommandCloseMovie);
  EXPECT_FALSE(app.movieReady);
  EXPECT_FALSE(app.playTimerRunning);
  EXPECT_TRUE(app.mainMovieBytes.empty());
  pump();
  // With no movie the stage is painted white; the first pixel stands for the rest.
  EXPECT_EQ(shown()[0], 0x00ffffffu);
  EXPECT_FALSE(window->isDestroyed());
  // Saving needs a movie.
  EXPECT_FALSE(app.saveAsProgram());
  window->sendMessage(kMessageCommand, kCommandExit);
  EXPECT_TRUE(window->isDestroyed());
  WindowMessage m;
  // getMessage returns false once the quit message is reached, and its first value is the exit
  // code, 0 for a normal end.
  EXPECT_FALSE(platform.getMessage(m));
  EXPECT_EQ(m.first, 0u);
}

TEST_F(PlayerApplicationTest, BytesThatAreNoMovieLeaveAnEmptyStage) {
  // The first three bytes are the demo's own and the rest is filler, so the refusal has to come
  // from what follows them.
  std::vector<std::uint8_t> junk(movie.begin(), movie.begin() + 3);
  junk.resize(2000, 0x55);
  EXPECT_FALSE(app.openMovieBytes("junk.qvm", junk.data(), junk.size()));
  // The demo from SetUp was open until now. A refused movie does not bring it back.
  EXPECT_FALSE(app.movieReady);
  EXPECT_TRUE(app.mainMovieBytes.empty());
  pump();
  EXPECT_FALSE(window->isDestroyed());
  EXPECT_EQ(app.openMovieFile("/no/such/file.qvm"), MovieOpenResult::CannotRead);
}

TEST_F(PlayerApplicationTest, OpenLocationAndDroppedFilesReplaceTheMovie) {
  window->sendMessage(kMessageCommand, kCommandCloseMovie);
  ASSERT_FALSE(app.movieReady);
  // Open location: a file that is not there gives a warning, the demo opens.
  platform.cannedDialogs().answerText("/no/such/movie.qvm");
  window->sendMessage(kMessageCommand, kCommandOpenLocation);
  EXPECT_FALSE(app.movieReady);
  ASSERT_FALSE(platform.cannedDialogs().asked().empty());
  // The newest entry is read, since the list also keeps the dialogs asked earlier.
  EXPECT_EQ(platform.cannedDialogs().asked().back().kind, "warning");
  platform.cannedDialogs().answerText(PLAYER_DEMO_PATH);
  window->sendMessage(kMessageCommand, kCommandOpenLocation);
  EXPECT_TRUE(app.movieReady);
  EXPECT_EQ(app.mainMovieBytes, movie);
  // A dropped file: the first path is opened, the record freed.
  window->sendMessage(kMessageCommand, kCommandCloseMovie);
  const char* paths[] = {PLAYER_DEMO_PATH, "/ignored"};
  // The record travels as a pointer in the message, and the handler takes over its ownership, so
  // the test must not free it.
  window->sendMessage(kMessageFilesDropped, 0, reinterpret_cast<intptr_t>(makeDroppedFiles(paths, 2)));
  EXPECT_TRUE(app.movieReady);
  // In a program that carries its movie, closing the movie ends the program.
  app.embeddedMovie = 1;
  window->sendMessage(kMessageCommand, kCommandCloseMovie);
  EXPECT_TRUE(window->isDestroyed());
}

// A movie of one red square on a stage of the given size; with damaged set, its second frame
// holds a tag whose length has its top bit set.
std::vector<std::uint8_t> squareMovie(int widthPixels, int heightPixels, bool damaged) {
  using namespace testmovie;
  HeaderSpec h;
  // The header counts in twips, 20 to a pixel: a width of 200 pixels is written as 4000.
  h.frame = RectSpec{0, widthPixels * 20, 0, heightPixels * 20};
  h.frameCount = 3;
  MovieBuilder b(h);
  // The square is 400 twips a side. Red is the lowest byte of the colour, so 0xff2020e0 appears in
  // the window as 0xe02020.
  b.add(tagValue(TagCode::ShapeRGBA), filledSquareBody(1, 0, 0, 400, 0xff2020e0, true));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(1).matrix(MatrixSpec{}).out()).frame();
  // The tag follows the end of the first frame, so the movie opens and shows a picture before the
  // damage is met. Its stated length is 0x80000010 while its body has 8 bytes.
  if (damaged) b.add(tag(tagValue(TagCode::FrameActions), Bytes(8, 0), true, 0x80000010ll));
  b.frame().frame().end();
  return b.build();
}

TEST_F(PlayerApplicationTest, AStageLargerThanTheScreenGetsAWindowThatFitsItAndIsScaledIntoIt) {
  // The headless screen is 1920 x 1080.
  std::vector<std::uint8_t> wide = squareMovie(4000, 2000, false);
  ASSERT_TRUE(app.openMovieBytes("wide.qvm", wide.data(), wide.size()));
  pump();
  // The width decides: 1920 / 4000 is 0.48, less than 1080 / 2000, which is 0.54. The height
  // becomes 2000 * 0.48 = 960.
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 1920, 960}));
  ASSERT_NE(app.offscreenBitmap, nullptr);
  EXPECT_EQ(app.offscreenBitmap->width, 1920);
  EXPECT_EQ(app.offscreenBitmap->height, 960);
  // The 400-twip square is 20 pixels on the stage and 9 of the window's (1920 / 4000 of them).
  std::vector<std::uint32_t> pixels = shown();
  ASSERT_EQ(pixels.size(), 1920u * 960u);
  // The square's edge falls at 20 * 0.48 = 9.6 pixels, so pixel 5, 5 lies inside it and pixel 12,
  // 12 outside.
  EXPECT_EQ(pixels[5 * 1920 + 5] & 0xffffff, 0xe02020u);
  EXPECT_NE(pixels[12 * 1920 + 12] & 0xffffff, 0xe02020u);
}

TEST_F(PlayerApplicationTest, AfterDamagedDataADroppedOrOpenedMovieResetsThePlayerAndPlays) {
  std::vector<std::uint8_t> damaged = squareMovie(200, 200, true);
  std::string damagedPath = PLAYER_TEST_OUTPUT_DIR "/app_damaged.qvm";
  // The stream is a temporary that closes at the end of the statement, so the whole file is on
  // disk before it is opened below.
  std::ofstream(damagedPath, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                                     static_cast<std::streamsize>(damaged.size()));
  const char* paths[] = {PLAYER_DEMO_PATH};
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "dropped" : "opened");
    // Opening succeeds although the data is damaged; the flag comes up only when play reaches the
    // second frame.
    ASSERT_EQ(app.openMovieFile(damagedPath.c_str()), MovieOpenResult::Opened);
    for (int i = 0; i < 3 && !app.corruptDataFlag; ++i) playOneFrame();
    ASSERT_EQ(app.corruptDataFlag, 1);
    if (way == 0) {
      window->sendMessage(kMessageFilesDropped, 0, reinterpret_cast<intptr_t>(makeDroppedFiles(paths, 1)));
    } else {
      platform.cannedDialogs().answerText(PLAYER_DEMO_PATH);
      window->sendMessage(kMessageCommand, kCommandOpenLocation);
    }
    EXPECT_TRUE(app.movieReady);
    EXPECT_EQ(app.corruptDataFlag, 0);
    std::int64_t before = app.framesPlayed;
    playOneFrame();
    EXPECT_EQ(app.framesPlayed, before + 1);
  }
}

TEST_F(PlayerApplicationTest, LoaderNoticesForJobsThatAreGoneAreFreedAndPlayGoesOn) {
  // Download threads post notices with records of their own; no loader takes them yet.
  for (uint32_t id = kLoaderMessageBase; id <= kLoaderMessageLast; ++id) {
    // Each notice gets a block of its own, because the receiver frees it. One block shared by all
    // would be freed several times.
    void* data = allocateMemory(16);
    ASSERT_NE(data, nullptr);
    postLoaderMessage(window, id, 7, data, 16);
  }
  pump();
  playOneFrame();
  EXPECT_EQ(app.framesPlayed, 1);
}

TEST(PlayerApplicationTimers, WithoutATimerThreadTheWindowTimerDrivesTheFrames) {
  std::vector<std::uint8_t> movie = demoMovie();
  ASSERT_FALSE(movie.empty());
  ScopedFakeClock clock(5000);
  HeadlessPlatform platform;
  // This must come before the movie is opened, since that starts the play timer. The fixture opens
  // its movie in SetUp, so this test builds its own objects.
  platform.setTimersUnavailable(true);
  CoreContext core;
  PlayerApplication app(&core, &platform);
  ASSERT_TRUE(app.createWindows(nullptr));
  ASSERT_TRUE(app.openMovieBytes("demo.qvm", movie.data(), movie.size()));
  EXPECT_TRUE(app.playTimer.usesWindowTimer());
  EXPECT_TRUE(app.frameWindow->timers().has(kFrameTimerId));
  EXPECT_TRUE(app.frameWindow->timers().has(kSlowTimerId));
  WindowMessage m;
  // At most 300 ms pass, so a window timer that does not fire ends in a failed check and not in an
  // endless loop.
  for (int i = 0; i < 30 && app.framesPlayed < 2; ++i) {
    clock.advance(10);
    while (platform.peekMessage(m)) platform.dispatchMessage(m);
  }
  EXPECT_EQ(app.framesPlayed, 2);
  // Closing the movie stops both timers.
  app.closeMovie();
  EXPECT_FALSE(app.frameWindow->timers().has(kFrameTimerId));
  EXPECT_FALSE(app.frameWindow->timers().has(kSlowTimerId));
}

#endif

}  // namespace
