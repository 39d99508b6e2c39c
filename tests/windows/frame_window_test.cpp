/*
 * Checks the frame window's placement arithmetic on plain rectangles, the registration texts that
 * end up in the settings store, and the way FrameSizing carries size and menu state through full
 * screen. The sizing tests use the headless platform, so no real window is needed. What they
 * follow is a save and restore: entering full screen saves the window, requests made meanwhile are
 * only recorded, and leaving applies them.
 */
#include "windows/host/frame_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "windows/platform/settings_store.h"

namespace {

// In the first case the owner's centre is 300, 250, so a window of 200 by 100 starts at 200, 200.
// In the third the centred place would be 1660, 890 to 2060, 1190, which is pushed back to end at
// 1920, 1080. When the window is wider than the screen the left edge wins: it stays at 0 and the
// right side hangs over.
TEST(FrameWindow, CentringKeepsTheWindowOnTheScreen) {
  PixelRect screen{0, 0, 1920, 1080};
  struct Case {
    PixelRect window, owner, expected;
  } cases[] = {
      {{0, 0, 200, 100}, {100, 100, 500, 400}, {200, 200, 400, 300}},
      {{0, 0, 200, 100}, {-300, -300, -100, -200}, {0, 0, 200, 100}},      // clamped to the top left
      {{0, 0, 400, 300}, {1800, 1000, 1920, 1080}, {1520, 780, 1920, 1080}},  // to the bottom right
      {{0, 0, 3000, 100}, {0, 0, 100, 100}, {0, 0, 3000, 100}},          // wider than the screen
  };
  for (const Case& c : cases) EXPECT_EQ(centerWindowOnOwner(c.window, c.owner, screen), c.expected);
}

TEST(FrameWindow, TheClientSizeKeepsTheFrameAroundIt) {
  PixelRect window{100, 50, 660, 480};
  PixelRect client{0, 0, 550, 400};  // 10 wide and 30 high of frame
  // The frame's extra is added to the new client size: 800 + 10 = 810 and 600 + 30 = 630. From the
  // unchanged corner at 100, 50 this gives 910 and 680.
  EXPECT_EQ(windowRectForClientSize(window, client, 800, 600), (PixelRect{100, 50, 910, 680}));
}

TEST(FrameWindow, RegistrationTextsGoToTheSettingsStore) {
  char pattern[] = "/tmp/qvp-reg-XXXXXX";
  std::string home = mkdtemp(pattern);
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string restore = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  StringBuffer out;
  EXPECT_TRUE(setRegistryText("classes", "movie", "first", true, nullptr));
  // With the flag set and no value name, a text already stored is kept, and the call still answers
  // true.
  EXPECT_TRUE(setRegistryText("classes", "movie", "second", true, nullptr));
  // The two name parts are joined by a slash into one key of the store.
  ASSERT_TRUE(readStoredText("classes/movie", nullptr, out, 1024));
  EXPECT_STREQ(out.data(), "first");
  EXPECT_TRUE(setRegistryText("classes", "movie", "third", false, nullptr));
  EXPECT_TRUE(setRegistryText("classes", "movie", "named", true, "Value"));
  EXPECT_TRUE(setRegistryText("classes", "movie", "named again", true, "Value"));  // named: always written
  ASSERT_TRUE(readStoredText("classes/movie", nullptr, out, 1024));
  EXPECT_STREQ(out.data(), "third");
  ASSERT_TRUE(readStoredText("classes/movie", "Value", out, 1024));
  EXPECT_STREQ(out.data(), "named again");
  if (saved) setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
}

}  // namespace

#include "windows/platform/headless.h"

namespace {

TEST(FrameSizing, ClientSizeAskedInFullScreenAppliesOnReturn) {
  HeadlessPlatform platform;
  WindowOptions options;
  options.clientWidth = 550;
  options.clientHeight = 400;
  auto* frame = static_cast<HeadlessWindow*>(platform.createWindow(options));
  FrameSizing sizing;
  sizing.setClientSize(frame, 640, 480);
  EXPECT_EQ(frame->clientRect(), (PixelRect{0, 0, 640, 480}));
  PixelRect windowed = frame->windowRect();

  sizing.setFullScreen(frame, true);
  EXPECT_TRUE(sizing.fullScreen());
  EXPECT_TRUE(frame->isFullScreen());
  EXPECT_EQ(sizing.savedWindowRect(), windowed);
  EXPECT_EQ(frame->clientRect(), platform.screenRect());
  // A second request must not save again, or the screen-sized rectangle would replace the one to
  // return to.
  sizing.setFullScreen(frame, true);  // no change
  EXPECT_EQ(sizing.savedWindowRect(), windowed);

  // In full screen the new size is only recorded, and the window goes on covering the screen until
  // it returns.
  sizing.setClientSize(frame, 800, 600);  // a new movie's stage size while full screen
  EXPECT_EQ(frame->clientRect(), platform.screenRect());
  EXPECT_EQ(sizing.savedClientRect(), (PixelRect{0, 0, 800, 600}));
  sizing.setFullScreen(frame, false);
  EXPECT_FALSE(frame->isFullScreen());
  EXPECT_EQ(frame->clientRect(), (PixelRect{0, 0, 800, 600}));
  // The return combines both: the old window's position with the size asked for in the meantime.
  EXPECT_EQ(frame->windowRect().left, windowed.left);
  EXPECT_FALSE(sizing.sizeChanged());
}

TEST(FrameSizing, TheMenuBarComesBackOnlyWhenWanted) {
  HeadlessPlatform platform;
  PlatformWindow* frame = platform.createWindow(WindowOptions{});
  FrameSizing sizing;
  // Hidden before full screen begins, so entering must remember "not wanted" and not assume that a
  // bar was there.
  sizing.showMenuBar(false);
  sizing.setFullScreen(frame, true);
  EXPECT_FALSE(sizing.menuBarWanted());
  sizing.showMenuBar(true);  // recorded for the return
  EXPECT_FALSE(sizing.menuBarShown());
  sizing.setFullScreen(frame, false);
  EXPECT_TRUE(sizing.menuBarShown());
  // Without a window the request is ignored, and the state does not claim full screen.
  sizing.setFullScreen(nullptr, true);
  EXPECT_FALSE(sizing.fullScreen());
}

}  // namespace
