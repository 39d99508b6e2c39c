/*
 * Checks the queue that carries window messages between threads: posts come out in order, none
 * lost or doubled, and a waiting reader wakes. Any thread may post, while one reader takes
 * messages and waits when there are none. A doorbell callback tells the owner when an empty queue
 * gets its first message, and removing a window's messages hands each to a release callback. The
 * last test covers the packing of points into a message value.
 */
#include "windows/platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(MessageQueue, TakesInPostOrder) {
  MessageQueue queue;
  // The second value is negative to show that its sign survives: i = 5 posts id 2005 with 5 and
  // -5.
  for (uint32_t i = 0; i < 100; ++i) queue.post(nullptr, 2000 + i, i, -static_cast<intptr_t>(i));
  EXPECT_EQ(queue.size(), 100u);
  WindowMessage m;
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(queue.take(m));
    EXPECT_EQ(m.id, 2000 + i);
    EXPECT_EQ(m.first, i);
    EXPECT_EQ(m.second, -static_cast<intptr_t>(i));
  }
  EXPECT_FALSE(queue.take(m));
}

// Many threads posting at once: nothing is lost, nothing duplicated, and each
// thread's messages keep their order.
TEST(MessageQueue, ManyPostingThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  MessageQueue queue;
  // The doorbell runs on the posting threads, so the counter must be atomic.
  std::atomic<int> rings{0};
  queue.setDoorbell([&] { rings.fetch_add(1); });
  std::vector<std::thread> threads;
  // Holds the threads back until all are made, so that their posts really overlap.
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) queue.post(nullptr, kLoaderMessageBase, static_cast<uintptr_t>(t), i);
    });
  }
  go.store(true);
  // The next number expected from each thread. Messages carry the thread in first and a running
  // number in second, so a lost one shows as a number too high and a repeated one as too low.
  std::vector<intptr_t> next(kThreads, 0);
  int taken = 0;
  WindowMessage m;
  while (taken < kThreads * kEach) {
    if (!queue.take(m)) {
      queue.wait(100);
      continue;
    }
    ASSERT_LT(m.first, static_cast<uintptr_t>(kThreads));
    ASSERT_EQ(m.second, next[m.first]) << "thread " << m.first;
    ++next[m.first];
    ++taken;
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(queue.take(m));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  // How often it rings depends on how often the reader emptied the queue, so only the first ring
  // is certain.
  EXPECT_GE(rings.load(), 1);
}

TEST(MessageQueue, DoorbellRingsOnlyWhenTheQueueWasEmpty) {
  MessageQueue queue;
  int rings = 0;
  queue.setDoorbell([&] { ++rings; });
  // The second post finds one message waiting and stays silent. After both are taken the queue is
  // empty, so the third post rings again.
  queue.post(nullptr, 1, 0, 0);
  queue.post(nullptr, 2, 0, 0);
  EXPECT_EQ(rings, 1);
  WindowMessage m;
  queue.take(m);
  queue.take(m);
  queue.post(nullptr, 3, 0, 0);
  EXPECT_EQ(rings, 2);
}

TEST(MessageQueue, WaitWakesForAPostFromAnotherThread) {
  MessageQueue queue;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.post(nullptr, kPlayTimerMessage, 1, 0);
  });
  // The ten seconds are only an upper bound; the post ends the wait early. A queue that gets
  // nothing answers false once its time is up.
  EXPECT_TRUE(queue.wait(10000));
  poster.join();
  EXPECT_FALSE(MessageQueue().wait(1));
}

TEST(MessageQueue, RemovingAWindowsMessagesHandsThemToRelease) {
  MessageQueue queue;
  // These are not real windows: the queue may compare the pointers but must not follow them.
  auto* a = reinterpret_cast<PlatformWindow*>(0x10);
  auto* b = reinterpret_cast<PlatformWindow*>(0x20);
  queue.post(a, 1, 0, 0);
  queue.post(b, 2, 0, 0);
  queue.post(a, 3, 0, 0);
  std::vector<uint32_t> released;
  EXPECT_EQ(queue.removeFor(a, [&](const WindowMessage& m) { released.push_back(m.id); }), 2u);
  EXPECT_EQ(released, (std::vector<uint32_t>{1, 3}));
  WindowMessage m;
  ASSERT_TRUE(queue.take(m));
  EXPECT_EQ(m.window, b);
  EXPECT_FALSE(queue.take(m));
}

TEST(MessagePoints, PackAsSignedSixteenBitHalves) {
  struct Case {
    // The negative values need sign extension when unpacked: -1 is stored as 0xffff and would
    // otherwise come back as 65535. -32768 and 32767 are the ends of the range.
    int x, y;
  } cases[] = {{0, 0}, {10, 20}, {-1, -1}, {-32768, 32767}, {1919, 1079}};
  for (const Case& c : cases) {
    intptr_t p = packPoint(c.x, c.y);
    EXPECT_EQ(pointX(p), c.x);
    EXPECT_EQ(pointY(p), c.y);
  }
  // Beyond 16 bits the coordinates wrap as the window system's do.
  EXPECT_EQ(pointX(packPoint(65536 + 5, 0)), 5);
}

}  // namespace
