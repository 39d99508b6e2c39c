/*
 * Checks timing from the bottom up: the arithmetic of due times, the list of window timers, the
 * timer thread, and the play timer that uses them to post frame ticks. The schedule and list tests
 * pass the time in as a number, and the fixture tests move a fake clock and fire timers by hand,
 * so their results are exact. Tests with a real thread wait for a count to be reached, with a
 * generous limit, rather than expect exact times. The rule behind the play timer tests is that a
 * new tick is posted only after tickHandled has acknowledged the previous one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/foundation/clock.h"
#include "windows/host/play_timer.h"
#include "windows/platform/headless.h"
#include "windows/platform/timers.h"

namespace {

TEST(PeriodicSchedule, DueTimesStepByThePeriodAndSkipMissedOnes) {
  PeriodicSchedule s;
  s.start(100, 10);
  EXPECT_EQ(s.due(), 110u);
  EXPECT_FALSE(s.fire(109));
  EXPECT_EQ(s.waitFrom(105), 5u);
  EXPECT_TRUE(s.fire(110));
  EXPECT_EQ(s.due(), 120u);  // on the grid: the callback's time does not drift it
  EXPECT_TRUE(s.fire(123));
  EXPECT_EQ(s.due(), 130u);
  EXPECT_TRUE(s.fire(175));  // four periods missed: one call, no burst
  // One period on from 130 would be 140, already past, so the schedule restarts from the time of
  // the call: 175 + 10 = 185. The old grid would have given 180.
  EXPECT_EQ(s.due(), 185u);
  EXPECT_FALSE(s.fire(184));
  // An overdue time gives a wait of 0, not a negative or wrapped number.
  EXPECT_EQ(s.waitFrom(200), 0u);
}

TEST(PeriodicSchedule, CrossesTheClockWrap) {
  PeriodicSchedule s;
  s.start(kClockMask - 2, 5);
  // kClockMask is the last value before 0, so five steps from kClockMask - 2 end at 2.
  EXPECT_EQ(s.due(), 2u);
  // The time is numerically above the due time of 2 but still 3 ms before it, so a plain
  // comparison would fire too early.
  EXPECT_FALSE(s.fire(kClockMask));
  EXPECT_TRUE(s.fire(2));
  EXPECT_EQ(s.due(), 7u);
  PeriodicSchedule zero;
  zero.start(0, 0);  // a period of 0 runs as 1 ms
  EXPECT_EQ(zero.period(), 1u);
}

TEST(WindowTimerList, ReplacesKillsAndReportsTheNextWait) {
  WindowTimerList list;
  // -1 means that no timer is set, as distinct from 0 for one that is due.
  EXPECT_EQ(list.waitFrom(0), -1);
  EXPECT_TRUE(list.set(1, 50, 0));
  EXPECT_TRUE(list.set(3, 400, 0));
  // The nearest timer decides: timer 1 is due at 50, 30 ms from now, and timer 3 only at 400.
  EXPECT_EQ(list.waitFrom(20), 30);
  EXPECT_TRUE(list.set(1, 100, 20));  // replaced, not added
  EXPECT_EQ(list.waitFrom(20), 100);
  uintptr_t id;
  // Timer 1 was set again at 20 with a period of 100, so it is due at 120. `id` has no value until
  // takeDue returns true.
  EXPECT_FALSE(list.takeDue(119, id));
  EXPECT_TRUE(list.takeDue(120, id));
  EXPECT_EQ(id, 1u);
  // The timer is still in the list after being due, so it repeats until it is killed.
  EXPECT_TRUE(list.kill(1));
  EXPECT_FALSE(list.kill(1));
  EXPECT_FALSE(list.has(1));
  EXPECT_TRUE(list.has(3));
  // Timer 3 still takes one place, so kMaxTimers - 1 more fill the list and the next new id is
  // refused.
  for (uintptr_t i = 100; i < 100 + WindowTimerList::kMaxTimers - 1; ++i) EXPECT_TRUE(list.set(i, 5, 0));
  EXPECT_FALSE(list.set(999, 5, 0));
}

TEST(ThreadTimer, CallsBackPeriodicallyAndNeverAfterStop) {
  ThreadTimer timer;
  // Atomic because the timer's thread adds to it while the test reads it.
  std::atomic<int> calls{0};
  ASSERT_TRUE(timer.start(1, [&] { calls.fetch_add(1); }));
  EXPECT_FALSE(timer.start(1, [] {}));  // already running
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (calls.load() < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(calls.load(), 5);
  timer.stop();
  EXPECT_FALSE(timer.running());
  int stopped = calls.load();
  // Twenty periods of 1 ms: a callback that outlived stop would show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), stopped);
  // It can be started again.
  ASSERT_TRUE(timer.start(1, [&] { calls.fetch_add(1); }));
  while (calls.load() == stopped && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(calls.load(), stopped);
}

TEST(ThreadTimer, StopsWithoutWaitingOutALongPeriod) {
  ThreadTimer timer;
  ASSERT_TRUE(timer.start(1000000, [] {}));  // over a quarter of an hour
  auto before = std::chrono::steady_clock::now();
  timer.stop();
  // Far below the period: no load makes a prompt stop take this long.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(5));
}

// The fake clock is declared before the platform, so it is in place before the platform is made
// and outlasts it. The window is validated so that no paint is pending when a test starts.
class PlayTimerTest : public ::testing::Test {
 protected:
  PlayTimerTest() : clock(5000) {
    window = platform.createWindow(WindowOptions{});
    window->validate();
  }
  // The ticks queued now, taken off the queue.
  int queuedTicks() {
    // Other messages are dropped as well. Taking a tick off the queue does not acknowledge it, so
    // the timer posts no further one until tickHandled is called.
    int ticks = 0;
    WindowMessage m;
    while (platform.queue().take(m)) ticks += PlayTimer::isFrameTick(m) ? 1 : 0;
    return ticks;
  }
  ScopedFakeClock clock;
  HeadlessPlatform platform;
  PlatformWindow* window;
};

TEST_F(PlayTimerTest, AtMostOneTickIsOutstanding) {
  PlayTimer timer(window);
  ASSERT_TRUE(timer.start(10, 400));
  EXPECT_FALSE(timer.usesWindowTimer());
  clock.advance(10);
  EXPECT_EQ(platform.fireDueTimers(), 1);
  EXPECT_TRUE(timer.tickPosted());
  for (int i = 0; i < 5; ++i) {  // a slow tick: the timer keeps firing
    clock.advance(10);
    // The timer itself still fires and is counted, but its callback posts nothing while the first
    // tick is outstanding.
    EXPECT_EQ(platform.fireDueTimers(), 1);
  }
  EXPECT_EQ(queuedTicks(), 1);
  timer.tickHandled();
  // 60 ms have passed since the start, so the next firing is due at 70: nothing at 69, one tick at
  // 70.
  clock.advance(9);
  platform.fireDueTimers();
  EXPECT_EQ(queuedTicks(), 0);
  clock.advance(1);
  platform.fireDueTimers();
  EXPECT_EQ(queuedTicks(), 1);
}

TEST_F(PlayTimerTest, TheSlowTimerBlinksAtItsOwnInterval) {
  PlayTimer timer(window);
  ASSERT_TRUE(timer.start(10, 400));
  // The slow timer is a window timer even when frame ticks come from the timer thread, so only its
  // id is in the window's list.
  EXPECT_TRUE(window->timers().has(kSlowTimerId));
  EXPECT_FALSE(window->timers().has(kFrameTimerId));
  clock.advance(400);
  WindowMessage m;
  bool sawSlow = false;
  while (platform.peekMessage(m)) sawSlow |= PlayTimer::isSlowTick(m);
  EXPECT_TRUE(sawSlow);
  timer.stop();
  EXPECT_FALSE(window->timers().has(kSlowTimerId));
  clock.advance(1000);
  // stop must end both timers: after 1000 ms, far beyond either period, none fires.
  EXPECT_EQ(platform.fireDueTimers(), 0);
}

TEST_F(PlayTimerTest, FallsBackToTheWindowTimerWhenNoTimerThreadCanBeMade) {
  // Must come before start, which is where the play timer chooses between the two kinds of timer.
  platform.setTimersUnavailable(true);
  PlayTimer timer(window);
  ASSERT_TRUE(timer.start(25, 400));
  EXPECT_TRUE(timer.usesWindowTimer());
  EXPECT_TRUE(window->timers().has(kFrameTimerId));
  clock.advance(25);
  WindowMessage m;
  ASSERT_TRUE(platform.peekMessage(m));
  // In the fallback the tick arrives as an ordinary timer message, and isFrameTick accepts this
  // form too, so the receiver need not know which timer is in use.
  EXPECT_EQ(m.id, kMessageTimer);
  EXPECT_TRUE(PlayTimer::isFrameTick(m));
  timer.stop();
  EXPECT_FALSE(window->timers().has(kFrameTimerId));
}

TEST(PlayTimerMessages, OnlyTimerOneAndTickWithOneAreFrameTicks) {
  EXPECT_TRUE(PlayTimer::isFrameTick({nullptr, kPlayTimerMessage, 1, 0}));
  EXPECT_FALSE(PlayTimer::isFrameTick({nullptr, kPlayTimerMessage, 0, 0}));
  EXPECT_TRUE(PlayTimer::isFrameTick({nullptr, kMessageTimer, kFrameTimerId, 0}));
  EXPECT_FALSE(PlayTimer::isFrameTick({nullptr, kMessageTimer, kSlowTimerId, 0}));
  // The numbers are pinned so that a change to a constant is noticed. The loader's messages begin
  // right after the play timer's, so a second play timer message at 1026 would collide with them.
  EXPECT_EQ(kPlayTimerMessage, 1025u);
  EXPECT_EQ(kLoaderMessageBase, 1026u);
  EXPECT_EQ(kSocketEventMessage, 883u);
  EXPECT_EQ(kHostLookupMessage, 884u);
}

// The real thread timer against a slow UI thread: however often it fires, the queue
// never holds more than one tick.
TEST(PlayTimerThreads, ThreadTimerNeverQueuesASecondTick) {
  HeadlessPlatform platform;
  PlatformWindow* window = platform.createWindow(WindowOptions{});
  window->validate();
  PlayTimer timer(window);
  // A real timer thread drives the callback in place of the hand-driven timer.
  ThreadTimer thread;
  std::atomic<int> fired{0};
  ASSERT_TRUE(thread.start(1, [&] {
    fired.fetch_add(1);
    // The play timer is never started here. Its callback is called directly, from a real second
    // thread.
    timer.onTimerThread();
  }));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int handled = 0;
  while (handled < 3 && std::chrono::steady_clock::now() < until) {
    // About five firings fit into each pause, so a second tick would have time to pile up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(platform.queue().size(), 1u);
    WindowMessage m;
    if (platform.queue().take(m)) {
      EXPECT_TRUE(PlayTimer::isFrameTick(m));
      ++handled;
      timer.tickHandled();
    }
  }
  EXPECT_EQ(handled, 3);
  // Unhandled, the next tick stays alone in the queue while the timer keeps firing.
  int firedBefore = fired.load();
  // Three more firings after the last acknowledged tick: the first free one posts, and the others
  // must be held back.
  while (fired.load() < firedBefore + 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The thread is stopped before the queue is counted, so that no callback can change the size in
  // between.
  thread.stop();
  EXPECT_GE(fired.load(), firedBefore + 3);
  EXPECT_EQ(platform.queue().size(), 1u);
}

}  // namespace
