/*
 * Follows loader notices from the posting side, through a window's message queue, to the loader
 * that a job number selects. Recording loaders write each call down as text, so a test can compare
 * contents and order in one step. A posted block belongs to the notice from then on, and must be
 * freed whether it is delivered, finds no loader, or loses its window.
 */
#include "windows/host/loader_notice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/memory.h"
#include "windows/platform/headless.h"

namespace {

class RecordingLoader : public LoaderNoticeTarget {
 public:
  void onData(const uint8_t* data, int64_t length) override {
    // The length decides how much is taken, because data pieces need not end in a null.
    calls.push_back("data " + std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
  }
  void onError() override { calls.push_back("error"); }
  void wantsData() override { calls.push_back("started"); }
  void onDone() override { calls.push_back("done"); }
  void onProgress(int64_t total) override { calls.push_back("total " + std::to_string(total)); }
  void setHttpStatus(int64_t status) override { calls.push_back("status " + std::to_string(status)); }
  void setFinalUrl(const char* url) override { calls.push_back(std::string("url ") + url); }
  void markFinished() override { calls.push_back("finished"); }
  std::vector<std::string> calls;
};

void* copyText(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  // Taken from the program's own allocator, since the notice code and not the test frees the
  // block. The terminating null is copied too, which the final address needs and the data length
  // leaves out.
  void* block = allocateMemory(n);
  std::memcpy(block, text, n);
  return block;
}

class LoaderNoticeTest : public ::testing::Test {
 protected:
  LoaderNoticeTest() { window = platform.createWindow(WindowOptions{}); }
  // Delivers every queued notice to the loaders by job id.
  void deliver() {
    WindowMessage m;
    // Takes messages straight from the queue and stops when it is empty, so everything to be
    // delivered has to be posted before.
    while (platform.queue().take(m)) {
      EXPECT_TRUE(handleLoaderNotice(m, [this](int id) -> LoaderNoticeTarget* {
        // Uses find because operator[] would create a loader for an unknown job and hide the case
        // of one that is gone.
        auto it = loaders.find(id);
        return it == loaders.end() ? nullptr : &it->second;
      }));
    }
  }
  HeadlessPlatform platform;
  PlatformWindow* window;
  std::map<int, RecordingLoader> loaders;
};

TEST_F(LoaderNoticeTest, EachNoticeReachesItsLoaderInOrder) {
  loaders[7];
  postLoaderMessage(window, kLoaderStarted, 7, nullptr, 0);
  postLoaderMessage(window, kLoaderHttpStatus, 7, nullptr, 200);
  postLoaderMessage(window, kLoaderTotalSize, 7, nullptr, 5);
  postLoaderMessage(window, kLoaderFinalUrl, 7, copyText("http://a/b"), 0);
  postLoaderMessage(window, kLoaderData, 7, copyText("hello"), 5);
  postLoaderMessage(window, kLoaderDone, 7, nullptr, 0);
  deliver();
  // Six notices lead to seven calls: the done notice causes both "done" and "finished".
  EXPECT_EQ(loaders[7].calls, (std::vector<std::string>{"started", "status 200", "total 5", "url http://a/b",
                                                        "data hello", "done", "finished"}));
}

TEST_F(LoaderNoticeTest, AnErrorFinishesTheLoad) {
  loaders[1];
  postLoaderMessage(window, kLoaderError, 1, nullptr, 0);
  deliver();
  // An error ends the load as well, so "finished" follows without a done notice.
  EXPECT_EQ(loaders[1].calls, (std::vector<std::string>{"error", "finished"}));
}

TEST_F(LoaderNoticeTest, NoticesForAJobThatIsGoneAreFreedAndDoNothing) {
  loaders[2];
  postLoaderMessage(window, kLoaderData, 99, copyText("lost"), 4);
  postLoaderMessage(window, kLoaderDone, 99, nullptr, 0);
  deliver();  // the sanitizer build checks that both blocks were freed
  EXPECT_TRUE(loaders[2].calls.empty());
  WindowMessage other{window, kPlayTimerMessage, 1, 0};
  // False tells the caller that the message was not a loader notice and is still to be handled.
  EXPECT_FALSE(handleLoaderNotice(other, nullptr));
}

TEST_F(LoaderNoticeTest, NoticesForAWindowThatIsGoneAreReleased) {
  // Has to be installed before the window is destroyed, because that is when the waiting notice
  // loses its receiver and its block must be released.
  platform.setUndeliverable([](const WindowMessage& m) { releaseLoaderNotice(m); });
  postLoaderMessage(window, kLoaderData, 3, copyText("orphan"), 6);
  window->destroy();
  EXPECT_EQ(platform.queue().size(), 0u);
  postLoaderMessage(nullptr, kLoaderData, 3, copyText("nowhere"), 7);  // freed at once
}

// Only the order within one job is promised. Pieces from different threads may mix in the queue,
// which is why each job has its own record.
TEST_F(LoaderNoticeTest, DownloadThreadsNoticesAllArriveInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPieces = 500;
  for (int t = 0; t < kThreads; ++t) loaders[t];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The job number is captured by value, because the loop variable changes while the threads
    // run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPieces; ++i)
        postLoaderMessage(window, kLoaderData, t, copyText(std::to_string(i).c_str()),
                          static_cast<int64_t>(std::to_string(i).size()));
      postLoaderMessage(window, kLoaderDone, t, nullptr, 0);
    });
  }
  // All threads must end before delivery: it stops at the first empty queue and would miss later
  // pieces. It also leaves the loaders to this thread alone.
  for (std::thread& th : threads) th.join();
  deliver();
  for (int t = 0; t < kThreads; ++t) {
    const auto& calls = loaders[t].calls;
    // 500 pieces plus "done" and "finished" make 502. Checking the size first keeps the indexing
    // below within range.
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kPieces + 2));
    for (int i = 0; i < kPieces; ++i) ASSERT_EQ(calls[i], "data " + std::to_string(i));
    EXPECT_EQ(calls.back(), "finished");
  }
}

}  // namespace
