/*
 * Drives a headless window through its message loop and checks which messages come out, in what
 * order and how often. The fixture puts a fake clock in place, creates a window on a headless
 * platform and installs a recording handler; tests then post, invalidate or set timers, move the
 * clock by hand and drain the loop. Dispatched messages reach the handler, which notes them and
 * passes everything but paint to default handling. Time stands still unless a test advances it, so
 * the timer results are exact. Further tests cover handler chaining, window sizes and dropped file
 * lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "windows/platform/headless.h"

namespace {

// Records what a window gets, and paints when asked.
class Recorder : public WindowHandler {
 public:
  explicit Recorder(PlatformWindow* w) : window(w) {}
  intptr_t handleMessage(const WindowMessage& m) override {
    ids.push_back(m.id);
    if (m.id == kMessagePaint) {
      // The clip is filled in by beginPaint and recorded even when there is no target to draw on.
      // endPaint is called in both cases, so each beginPaint has its match.
      PixelRect clip;
      PaintTarget* target = window->beginPaint(clip);
      clips.push_back(clip);
      if (target) target->fillRect(clip, 1, 2, 3);
      window->endPaint();
      return 0;
    }
    // The timer is only noted here; it still goes on to default handling like other messages.
    if (m.id == kMessageTimer) timerIds.push_back(m.first);
    return window->defaultHandling(m);
  }
  PlatformWindow* window;
  std::vector<uint32_t> ids;
  std::vector<PixelRect> clips;
  std::vector<uintptr_t> timerIds;
};

class MessageLoopTest : public ::testing::Test {
 protected:
  MessageLoopTest() : clock(1000) {
    WindowOptions options;
    options.clientWidth = 64;
    options.clientHeight = 48;
    window = static_cast<HeadlessWindow*>(platform.createWindow(options));
    // A paint still pending from creation would add to the counts that drain answers, so the
    // window starts out valid. The handler goes in afterwards and records only what the test
    // itself causes.
    window->validate();
    recorder = std::make_unique<Recorder>(window);
    window->setHandler(recorder.get());
  }
  // Runs every message that is there now; answers how many.
  int drain() {
    // The loop ends because a timer that has given its message is not due again until the fake
    // clock moves, and a painted window is valid again.
    int n = 0;
    WindowMessage m;
    while (platform.peekMessage(m)) {
      platform.dispatchMessage(m);
      ++n;
    }
    return n;
  }
  // Declared first, so fake time is in force before the platform is built and until after it is
  // destroyed.
  ScopedFakeClock clock;
  HeadlessPlatform platform;
  HeadlessWindow* window;
  std::unique_ptr<Recorder> recorder;
};

TEST_F(MessageLoopTest, PostedMessagesComeBeforePaintAndPaintBeforeTimers) {
  // Set up in the reverse of the expected order: the timer is already due and the window invalid
  // before anything is posted, so the result shows rank and not age.
  window->setTimer(kSlowTimerId, 10);
  clock.advance(10);
  window->invalidate(nullptr);
  window->postMessage(kPlayTimerMessage, 1);
  window->postMessage(kLoaderMessageBase + 3);
  drain();
  EXPECT_EQ(recorder->ids,
            (std::vector<uint32_t>{kPlayTimerMessage, kLoaderMessageBase + 3, kMessagePaint, kMessageTimer}));
}

TEST_F(MessageLoopTest, PaintCoversTheUnionOfInvalidAreasOnce) {
  // The first two areas join to {2, 1, 30, 12}. The third is cut to the 64 by 48 client area, {60,
  // 40, 64, 48}, which stretches the union to {2, 1, 64, 48}. Pixel (1, 1) lies just left of it
  // and stays white.
  PixelRect a{2, 3, 10, 12}, b{20, 1, 30, 5}, outside{60, 40, 100, 100};
  window->invalidate(&a);
  window->invalidate(&b);
  window->invalidate(&outside);
  EXPECT_EQ(drain(), 1);
  ASSERT_EQ(recorder->clips.size(), 1u);
  EXPECT_EQ(recorder->clips[0], (PixelRect{2, 1, 64, 48}));
  EXPECT_EQ(window->surface().pixel(2, 1), 0x010203u);
  EXPECT_EQ(window->surface().pixel(1, 1), 0xffffffu);
  EXPECT_EQ(drain(), 0);  // painted: valid again
}

TEST_F(MessageLoopTest, UnhandledPaintIsValidatedByDefaultHandling) {
  // With no handler the paint goes to default handling, which must validate the window or the
  // paint would stay pending.
  window->setHandler(nullptr);
  window->invalidate(nullptr);
  EXPECT_EQ(drain(), 1);
  EXPECT_FALSE(window->needsPaint());
}

TEST_F(MessageLoopTest, DueTimersYieldOneMessageHoweverLate) {
  // The clock starts at 1000, so the first message comes at 1010. The late one comes at 1065 and
  // the missed intervals are dropped; the next is due at 1075, not at 1070 as a fixed grid would
  // have it.
  window->setTimer(kFrameTimerId, 10);
  clock.advance(9);
  EXPECT_EQ(drain(), 0);
  clock.advance(1);
  EXPECT_EQ(drain(), 1);
  clock.advance(55);  // five and a half intervals
  EXPECT_EQ(drain(), 1);
  clock.advance(9);
  EXPECT_EQ(drain(), 0);  // next one is due 10 ms after the last message
  clock.advance(1);
  EXPECT_EQ(drain(), 1);
  window->killTimer(kFrameTimerId);
  clock.advance(100);
  EXPECT_EQ(drain(), 0);
  EXPECT_EQ(recorder->timerIds, (std::vector<uintptr_t>{1, 1, 1}));
}

TEST_F(MessageLoopTest, TimersOnTheClockWrap) {
  // From kClockMask - 4 to 4 is 4 steps to the mask, 1 over the wrap and 4 more, 9 in all; at 5 it
  // is 10. Comparing plain clock values instead of the wrapped difference would fail here.
  clock.set(kClockMask - 4);
  window->setTimer(kSlowTimerId, 10);
  clock.set(4);  // 9 ms later, past the wrap
  EXPECT_EQ(drain(), 0);
  clock.set(5);
  EXPECT_EQ(drain(), 1);
}

TEST_F(MessageLoopTest, ALateTimerDoesNotStarveAnother) {
  // At the same moment the short timer is 399 ms late and the long one just due. Each gives one
  // message, so the short one cannot fill the loop with its missed intervals.
  window->setTimer(kFrameTimerId, 1);
  window->setTimer(kSlowTimerId, 400);
  clock.advance(400);
  drain();
  EXPECT_EQ(recorder->timerIds.size(), 2u);
  EXPECT_NE(std::find(recorder->timerIds.begin(), recorder->timerIds.end(), kSlowTimerId),
            recorder->timerIds.end());
}

TEST_F(MessageLoopTest, QuitEndsTheLoopWithItsCode) {
  // The quit keeps its place between the two keys: the key-down is delivered first, then
  // getMessage answers false with the code in first, and the key-up is not reached.
  window->postMessage(kMessageKeyDown, 'a');
  platform.postQuit(7);
  window->postMessage(kMessageKeyUp, 'a');
  WindowMessage m;
  ASSERT_TRUE(platform.getMessage(m));
  EXPECT_EQ(m.id, kMessageKeyDown);
  EXPECT_FALSE(platform.getMessage(m));
  EXPECT_EQ(m.id, kMessageQuit);
  EXPECT_EQ(m.first, 7u);
}

TEST_F(MessageLoopTest, GetMessageWaitsForAPostFromAnotherThread) {
  std::thread poster([this] {
    // The pause makes it likely that getMessage is already waiting when the post comes; the result
    // is the same if it is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    window->postMessage(kLoaderMessageBase, 42);
  });
  WindowMessage m;
  ASSERT_TRUE(platform.getMessage(m));
  poster.join();
  EXPECT_EQ(m.id, kLoaderMessageBase);
  EXPECT_EQ(m.first, 42u);
}

TEST_F(MessageLoopTest, CloseDestroysAndMessagesForTheDeadWindowAreReleased) {
  const char* paths[] = {"/tmp/a.qvm", "/tmp/b.qvm"};
  DroppedFiles* files = makeDroppedFiles(paths, 2);
  ASSERT_NE(files, nullptr);
  std::vector<uint32_t> released;
  // The file list travels as a pointer in second, so whoever receives the message must free it.
  // When the window is gone that falls to this callback, or the list would leak.
  platform.setUndeliverable([&](const WindowMessage& m) {
    released.push_back(m.id);
    if (m.id == kMessageFilesDropped) freeDroppedFiles(reinterpret_cast<DroppedFiles*>(m.second));
  });
  // Dispatching the close destroys the window through default handling. The destroy message
  // reaches the handler directly and not through the queue, so drain counts 1 while the recorder
  // sees 2. The two posts still queued go to the callback in their order.
  window->postMessage(kMessageClose);
  window->postMessage(kMessageFilesDropped, 0, reinterpret_cast<intptr_t>(files));
  window->postMessage(kPlayTimerMessage, 1);
  window->setTimer(kFrameTimerId, 1);
  EXPECT_EQ(drain(), 1);  // the close; the rest is for a window that is gone
  EXPECT_TRUE(window->isDestroyed());
  EXPECT_EQ(recorder->ids, (std::vector<uint32_t>{kMessageClose, kMessageDestroy}));
  EXPECT_EQ(released, (std::vector<uint32_t>{kMessageFilesDropped, kPlayTimerMessage}));
  // The timer would have been due by now, but it went with its window.
  clock.advance(10);
  EXPECT_EQ(drain(), 0);
}

// Subclassing: a handler installed over another sees messages first and hands on.
class Chained : public WindowHandler {
 public:
  Chained(PlatformWindow* w, WindowHandler* previous) : window(w), previous(previous) {}
  intptr_t handleMessage(const WindowMessage& m) override {
    if (m.id == kPlayTimerMessage) {
      ++ticks;
      return 0;
    }
    // With no previous handler the message goes to default handling, so a chain of one still
    // behaves like a window.
    return previous ? previous->handleMessage(m) : window->defaultHandling(m);
  }
  PlatformWindow* window;
  WindowHandler* previous;
  int ticks = 0;
};

TEST_F(MessageLoopTest, ReplacedHandlerSeesFirstAndPassesOnTheRest) {
  Chained view(window, nullptr);
  // The previous handler is known only once the new one is in, so it is filled in afterwards. No
  // message is dispatched in between.
  view.previous = window->setHandler(&view);
  EXPECT_EQ(view.previous, recorder.get());
  window->postMessage(kPlayTimerMessage, 1);
  window->postMessage(kMessageCommand, 20017);
  drain();
  EXPECT_EQ(view.ticks, 1);
  EXPECT_EQ(recorder->ids, (std::vector<uint32_t>{kMessageCommand}));
  // The view is a local and dies before the window does, so the old handler must be put back
  // first.
  window->setHandler(view.previous);
}

TEST(HeadlessWindow, ResizeAndFullScreenKeepTheClientSizeToComeBackTo) {
  HeadlessPlatform platform;
  WindowOptions options;
  options.clientWidth = 300;
  options.clientHeight = 200;
  auto* window = static_cast<HeadlessWindow*>(platform.createWindow(options));
  window->setClientSize(320, 240);
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 320, 240}));
  EXPECT_EQ(window->surface().width(), 320);
  ASSERT_TRUE(window->setFullScreen(true));
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 1920, 1080}));
  // In full screen a new client size leaves the window at 1920 by 1080 and replaces the 320 by 240
  // kept for the return.
  window->setClientSize(640, 480);  // recorded for the return
  EXPECT_EQ(window->clientRect().width(), 1920);
  window->setFullScreen(false);
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 640, 480}));
  // Moving the window to its own outer rectangle must not change the client size; confusing outer
  // and client sizes would show here.
  PixelRect frame = window->windowRect();
  window->moveTo(frame);
  EXPECT_EQ(window->clientRect(), (PixelRect{0, 0, 640, 480}));
}

TEST(DroppedFiles, CopiesEveryPath) {
  // An empty path counts as an entry like the others. The pointers are compared below because the
  // list must hold its own copies, not the caller's strings.
  const char* paths[] = {"one", "two words", ""};
  DroppedFiles* files = makeDroppedFiles(paths, 3);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->count, 3);
  EXPECT_STREQ(files->paths[1], "two words");
  EXPECT_NE(files->paths[1], paths[1]);
  freeDroppedFiles(files);
}

}  // namespace
