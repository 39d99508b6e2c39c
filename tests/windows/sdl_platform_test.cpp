/*
 * Drives the SDL back end with real windows, events, timers and surfaces, but without a display.
 * The fixture makes one platform and one 160 by 120 window for each test and destroys the platform
 * afterwards, since a second cannot exist beside it. Message tests pump getMessage and
 * dispatchMessage by hand until the awaited message arrives. Drawing tests fill an offscreen
 * image, blit it and read the window surface back. The screen format choice is shared by the whole
 * process, so it is reset on both sides of each test.
 */
#include "windows/platform/sdl_platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "windows/host/offscreen_dib.h"
#include "windows/host/play_timer.h"

namespace {

// The real back end under SDL's dummy video driver: no display is needed.
class SdlPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads the variable when its video starts, so it must be set before the platform is made.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const char* error = nullptr;
    platform = makeSdlPlatform(&error);
    // Skipping returns from SetUp with `window` still null, and the test body is then not run.
    // TearDown still is, and copes with an empty platform.
    if (!platform) GTEST_SKIP() << "SDL cannot start: " << (error ? error : "?");
    WindowOptions options;
    options.title = "test";
    options.clientWidth = 160;
    options.clientHeight = 120;
    window = platform->createWindow(options);
    ASSERT_NE(window, nullptr);
    window->show(true);
    screenFormatChoice() = ScreenFormatChoice{};
  }
  void TearDown() override {
    screenFormatChoice() = ScreenFormatChoice{};
    // The next SetUp can succeed only once this platform is gone.
    platform.reset();
  }
  // The window surface's pixel as 0x00RRGGBB.
  uint32_t surfacePixel(int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(static_cast<SDL_Window*>(sdlWindowHandle(window)));
    // The top byte of a real result is 0, so this value cannot equal any expected colour.
    if (s == nullptr) return 0xdeadbeef;
    uint32_t value = 0;
    // Pixels may be two to four bytes wide, so only that many are copied into the zeroed value.
    // Rows are `pitch` bytes apart, which can be more than the width needs.
    std::memcpy(&value, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    uint8_t r, g, b;
    SDL_GetRGB(value, s->format, &r, &g, &b);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
  }
  std::unique_ptr<Platform> platform;
  PlatformWindow* window = nullptr;
};

// The fixture already holds a platform, so a second must be refused with a reason.
TEST_F(SdlPlatformTest, OnlyOneAtATime) {
  const char* error = nullptr;
  EXPECT_EQ(makeSdlPlatform(&error), nullptr);
  EXPECT_NE(error, nullptr);
}

TEST_F(SdlPlatformTest, WindowHasItsClientSize) {
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 160, 120}));
  window->setClientSize(200, 100);
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 200, 100}));
  EXPECT_GE(platform->screenBitsPerPixel(), 16);
  EXPECT_TRUE(window->setCursor(CursorShape::Hand));
  EXPECT_TRUE(window->setCursor(CursorShape::Hidden));
  EXPECT_TRUE(window->setCursor(CursorShape::Arrow));
}

TEST_F(SdlPlatformTest, FullScreenTogglesAndComesBack) {
  ASSERT_TRUE(window->setFullScreen(true));
  EXPECT_TRUE(window->isFullScreen());
  ASSERT_TRUE(window->setFullScreen(false));
  EXPECT_FALSE(window->isFullScreen());
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 160, 120}));
}

TEST_F(SdlPlatformTest, APostFromAnotherThreadWakesTheLoop) {
  window->validate();
  std::thread poster([this] {
    // The delay gives the loop time to be waiting already when the message is posted, which is the
    // case under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window->postMessage(kLoaderMessageBase + 1, 5);
  });
  WindowMessage m;
  bool got = false;
  while (platform->getMessage(m)) {
    if (m.id == kLoaderMessageBase + 1) {
      got = true;
      break;
    }
    platform->dispatchMessage(m);
  }
  // A thread that is still joinable when destroyed ends the whole process, so the join comes
  // before any check.
  poster.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(m.first, 5u);
}

TEST_F(SdlPlatformTest, TheLoopMakesTimerAndPaintMessages) {
  window->invalidate(nullptr);
  window->setTimer(kSlowTimerId, 5);
  bool painted = false, timed = false;
  WindowMessage m;
  // Runs until both kinds have been seen, in either order. The flags accumulate with `|=` because
  // one message can set only one of them.
  while (!(painted && timed) && platform->getMessage(m)) {
    painted |= m.id == kMessagePaint;
    timed |= m.id == kMessageTimer && m.first == kSlowTimerId;
    platform->dispatchMessage(m);
  }
  EXPECT_TRUE(painted);
  EXPECT_TRUE(timed);
}

TEST_F(SdlPlatformTest, TheCloseEventEndsTheWindowAndTheLoop) {
  struct Quitter : WindowHandler {
    PlatformWindow* w;
    intptr_t handleMessage(const WindowMessage& m) override {
      // The quit event reaches the handler as a destroy message. The code 3 posted here makes
      // getMessage return false and comes back in the `first` field of the last message.
      if (m.id == kMessageDestroy) w->platform().postQuit(3);
      return w->defaultHandling(m);
    }
  } quitter;
  quitter.w = window;
  window->setHandler(&quitter);
  SDL_Event event{};
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
  WindowMessage m;
  while (platform->getMessage(m)) platform->dispatchMessage(m);
  EXPECT_EQ(m.first, 3u);
  EXPECT_TRUE(window->isDestroyed());
}

TEST_F(SdlPlatformTest, TheOffscreenImageReachesTheWindowSurface) {
  OffscreenDib dib(window, 160, 120);
  ASSERT_TRUE(dib.hasBits());
  EXPECT_GT(pixelFormatBitsPerPixel(dib.format()), 8);
  PixelImage image = dib.image();
  // A colour every format holds exactly: pure red, and pure blue at the bottom right.
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    ASSERT_EQ(dib.format(), kPixelFormat32Bit);
    // Four bytes for each pixel, blue first: pixel (3, 2) starts 12 bytes into row 2.
    uint8_t* p = image.row(y) + 4 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  };
  put(3, 2, 255, 0, 0);
  put(159, 119, 0, 0, 255);
  ASSERT_TRUE(dib.blitToWindow(0, 0, 160, 120));
  EXPECT_EQ(surfacePixel(3, 2), 0xff0000u);
  EXPECT_EQ(surfacePixel(159, 119), 0x0000ffu);
  EXPECT_EQ(surfacePixel(4, 2), 0x000000u);
  // Only the painted area changes.
  put(10, 10, 0, 255, 0);
  put(100, 100, 0, 255, 0);
  // The area covers (10, 10) but not (100, 100), so the second point keeps the black of the first
  // blit although the image now holds green there.
  ASSERT_TRUE(dib.blitToWindow(0, 0, 50, 50));
  EXPECT_EQ(surfacePixel(10, 10), 0x00ff00u);
  EXPECT_EQ(surfacePixel(100, 100), 0x000000u);
}

TEST_F(SdlPlatformTest, EveryDirectFormatBlitsToTheWindow) {
  struct Case {
    int depth;
  } cases[] = {{16}, {24}, {32}};
  for (const Case& c : cases) {
    OffscreenDib dib(8, 8, c.depth, nullptr, 0, 0);
    ASSERT_TRUE(dib.hasBits());
    // This constructor is given no window, so the blit's target is set separately.
    dib.setOwner(window);
    // White in every format: all bits of the pixel set.
    std::memset(dib.image().row(5), 0xff, static_cast<std::size_t>(dib.description().rowBytes));
    ASSERT_TRUE(dib.blitToWindow(0, 0, 8, 8)) << c.depth;
    EXPECT_EQ(surfacePixel(2, 5), 0xffffffu) << c.depth;
    // The row above was not filled, so it must stay black. This catches a blit that is off by a
    // row or upside down.
    EXPECT_EQ(surfacePixel(2, 4), 0x000000u) << c.depth;
  }
  OffscreenDib indexed(8, 8, 4, nullptr, 0, 4);
  indexed.setOwner(window);
  // Eight pixels of 4 bits take 4 bytes, and each 0xff byte holds two pixels of index 15.
  std::memset(indexed.image().row(0), 0xff, 4);  // entry 15: white
  ASSERT_TRUE(indexed.blitToWindow(0, 0, 8, 8));
  EXPECT_EQ(surfacePixel(7, 0), 0xffffffu);
  EXPECT_EQ(surfacePixel(7, 1), 0x000000u);
}

// Sets an environment variable (or unsets it for null) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // Remembers whether the variable existed at all, so that one set to an empty text is restored
    // as empty rather than removed.
    hadOld_ = old != nullptr;
    // Copied at once, because changing the environment can invalidate the pointer getenv returned.
    if (hadOld_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (hadOld_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

TEST_F(SdlPlatformTest, WithoutADialogProgramTheDialogsSaySoInsteadOfDoingNothing) {
  // No dialog program on the path, and no display a message box could open on.
  ScopedEnv path("PATH", "/nonexistent-dialog-path");
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  struct Case {
    const char* dialog;
    // The lambdas below capture nothing, so they convert to this plain function pointer and get
    // what they need as arguments.
    bool (*ask)(Dialogs&, PlatformWindow*, StringBuffer&);
  };
  const Case cases[] = {
      {"open location", [](Dialogs& d, PlatformWindow* w, StringBuffer& out) { return d.askText(w, "Open", "Movie:", out); }},
      {"open file", [](Dialogs& d, PlatformWindow* w, StringBuffer& out) { return d.chooseFile(w, false, "Open", "*.qvm", out); }},
      {"save file", [](Dialogs& d, PlatformWindow* w, StringBuffer& out) { return d.chooseFile(w, true, "Save", nullptr, out); }},
  };
  for (const Case& c : cases) {
    StringBuffer out;
    // Only one capture can be active at a time, so each case starts its own and collects it before
    // its checks.
    testing::internal::CaptureStderr();
    bool answered = c.ask(platform->dialogs(), window, out);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answered) << c.dialog;
    EXPECT_NE(said.find("zenity, which was not found"), std::string::npos) << c.dialog << ": " << said;
  }
}

TEST_F(SdlPlatformTest, ThePlayTimerRunsOnAThreadAndPostsOneTickAtATime) {
  PlayTimer timer(window);
  ASSERT_TRUE(timer.start(2, 400));
  EXPECT_FALSE(timer.usesWindowTimer());
  int ticks = 0;
  WindowMessage m;
  while (ticks < 3 && platform->getMessage(m)) {
    if (PlayTimer::isFrameTick(m)) {
      ++ticks;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a slow frame
      // With a period of 2 ms, about five periods pass during the 10 ms sleep, yet nothing may be
      // queued, because the tick just taken still counts as outstanding. The check must precede
      // tickHandled, after which a new tick may arrive at any moment.
      EXPECT_EQ(platform->queue().size(), 0u);
      timer.tickHandled();
      continue;
    }
    platform->dispatchMessage(m);
  }
  timer.stop();
  EXPECT_EQ(ticks, 3);
}

}  // namespace
