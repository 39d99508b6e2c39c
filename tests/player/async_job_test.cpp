#include "core/player/async_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"

namespace {

Player* const kPlayerA = reinterpret_cast<Player*>(uintptr_t{0x1000});
Player* const kPlayerB = reinterpret_cast<Player*>(uintptr_t{0x2000});
Movie* const kMovieA = reinterpret_cast<Movie*>(uintptr_t{0x3000});
Movie* const kMovieB = reinterpret_cast<Movie*>(uintptr_t{0x4000});

struct JobLog {
  std::vector<int> errors;   // ids, in the order their error ends came
  std::vector<int> aborts;
  std::vector<int> deleted;
  bool lockHeldDuringCallback = false;
};

// A job that may be a loader, with a worker thread that runs until told to stop
// (or forever, when it ignores abort).
class TestJob : public AsyncJob, public UrlLoaderHooks {
 public:
  TestJob(Player* owner, Movie* target, JobLog* log) : AsyncJob(owner), target_(target), log_(log) {}
  ~TestJob() override {
    stopWorker();
    log_->deleted.push_back(id);
  }

  UrlLoaderHooks* loader() override { return target_ ? this : nullptr; }
  Movie* loaderTarget() override { return target_; }
  void onError() override {
    log_->errors.push_back(id);
    // Another thread must be able to take the list lock now.
    AsyncJobList* jobs = CoreContext::processContext()->jobs;
    std::thread probe([&] {
      if (jobs->lock.try_lock()) {
        jobs->lock.unlock();
      } else {
        log_->lockHeldDuringCallback = true;
      }
    });
    probe.join();
    if (onErrorAction) onErrorAction();
  }
  void abort() override {
    log_->aborts.push_back(id);
    if (!ignoresAbort) stopRequested = true;
  }

  void startWorker() {
    idle = 0;
    worker_ = std::thread([this] {
      while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      idle = 1;
    });
  }
  void stopWorker() {
    stopRequested = true;
    if (worker_.joinable()) worker_.join();
  }

  bool ignoresAbort = false;
  std::atomic<bool> stopRequested{false};
  std::function<void()> onErrorAction;

 private:
  Movie* target_;
  JobLog* log_;
  std::thread worker_;
};

class AsyncJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.settingsFolder = nullptr;
    core_.addPlayer();
    jobs_ = core_.jobs;
  }
  void TearDown() override { core_.removePlayer(); }

  TestJob* make(Player* owner, Movie* target = nullptr) { return new TestJob(owner, target, &log_); }

  std::vector<int> linkedIds() {
    std::vector<int> ids;
    for (AsyncJob* j = jobs_->head; j; j = j->next) ids.push_back(j->id);
    return ids;
  }

  CoreContext core_;
  AsyncJobList* jobs_ = nullptr;
  JobLog log_;
};

TEST_F(AsyncJobTest, JobsAreNumberedLinkedNewestFirstAndFoundWhileAlive) {
  TestJob* a = make(kPlayerA);
  TestJob* b = make(kPlayerA);
  TestJob* c = make(kPlayerB);
  const int aId = a->id, bId = b->id, cId = c->id;
  EXPECT_EQ(a->id + 1, b->id);
  EXPECT_EQ(b->id + 1, c->id);
  EXPECT_EQ(jobs_->counter, c->id);
  EXPECT_EQ(linkedIds(), (std::vector<int>{c->id, b->id, a->id}));
  EXPECT_EQ(a->idle, 1);
  EXPECT_EQ(a->dead, 0);

  EXPECT_EQ(jobs_->findJob(b->id), b);
  EXPECT_EQ(jobs_->findJob(c->id + 1), nullptr);
  b->dead = 1;
  EXPECT_EQ(jobs_->findJob(b->id), nullptr);  // dead but still linked
  EXPECT_EQ(linkedIds().size(), 3u);

  // Only jobs both idle and dead go.
  c->startWorker();
  c->dead = 1;
  jobs_->sweep();
  EXPECT_EQ(log_.deleted, (std::vector<int>{bId}));
  EXPECT_EQ(linkedIds(), (std::vector<int>{cId, aId}));
  c->stopWorker();
  jobs_->sweep();
  EXPECT_EQ(linkedIds(), (std::vector<int>{aId}));

  jobs_->markAllDead();
  EXPECT_EQ(jobs_->findJob(aId), nullptr);
  jobs_->sweep();
  EXPECT_EQ(jobs_->head, nullptr);
  EXPECT_EQ(log_.deleted.size(), 3u);
}

TEST_F(AsyncJobTest, CloseStreamsReportsToEveryLoadOfTheTargetWithoutTheLock) {
  TestJob* a1 = make(kPlayerA, kMovieA);
  TestJob* other = make(kPlayerA);  // not a loader
  TestJob* b = make(kPlayerA, kMovieB);
  TestJob* a2 = make(kPlayerB, kMovieA);
  jobs_->closeStreamsForTarget(kMovieA);
  EXPECT_EQ(log_.errors, (std::vector<int>{a2->id, a1->id}));  // list order, newest first
  EXPECT_FALSE(log_.lockHeldDuringCallback);
  EXPECT_TRUE(log_.deleted.empty());  // reporting frees nothing
  jobs_->closeStreamsForTarget(nullptr);
  EXPECT_EQ(log_.errors.size(), 2u);
  (void)other;
  (void)b;
}

TEST_F(AsyncJobTest, ACallbackThatSweepsAwayALaterJobIsSafe) {
  TestJob* first = make(kPlayerA, kMovieA);
  TestJob* second = make(kPlayerA, kMovieA);  // reported first: newest
  int firstId = first->id;
  // The first report lets the other load go (as a script starting a new load
  // would sweep it) and starts a fresh load for the same movie.
  second->onErrorAction = [&] {
    first->dead = 1;
    jobs_->sweep();
    make(kPlayerA, kMovieA);
  };
  jobs_->closeStreamsForTarget(kMovieA);
  EXPECT_EQ(log_.errors, (std::vector<int>{second->id}));
  EXPECT_EQ(log_.deleted, (std::vector<int>{firstId}));
}

TEST_F(AsyncJobTest, AbortingAPlayerStopsItsWorkersAndDeletesItsJobs) {
  TestJob* busy = make(kPlayerA, kMovieA);
  busy->startWorker();
  TestJob* idleAlive = make(kPlayerA, kMovieA);
  TestJob* idleDead = make(kPlayerA, kMovieA);
  idleDead->dead = 1;
  TestJob* otherPlayer = make(kPlayerB, kMovieA);
  otherPlayer->startWorker();
  int busyId = busy->id, idleAliveId = idleAlive->id, idleDeadId = idleDead->id;

  jobs_->abortPlayerJobs(kPlayerA);

  EXPECT_EQ(log_.aborts, (std::vector<int>{busyId}));  // only busy jobs of that player
  // Error ends for the busy and the live ones, none for the one already dead.
  EXPECT_EQ(log_.errors, (std::vector<int>{idleAliveId, busyId}));
  EXPECT_FALSE(log_.lockHeldDuringCallback);
  EXPECT_EQ(log_.deleted.size(), 3u);
  EXPECT_EQ(linkedIds(), (std::vector<int>{otherPlayer->id}));
  EXPECT_EQ(otherPlayer->dead, 0);
  EXPECT_EQ(otherPlayer->idle, 0);
  (void)idleDeadId;
  otherPlayer->stopWorker();
}

TEST_F(AsyncJobTest, TheAbortWaitEndsAfterTwoSecondsForAWorkerThatNeverStops) {
  TestJob* stuck = make(kPlayerA, kMovieA);
  stuck->ignoresAbort = true;
  stuck->startWorker();
  int stuckId = stuck->id;

  // Start just below the 31-bit wrap so the deadline lies past it; the fake
  // clock moves 50 ms on each read.
  const uint32_t start = 0x7fffffff - 700;
  ScopedFakeClock fake(start);
  fake.setStepPerRead(50);
  jobs_->abortPlayerJobs(kPlayerA);
  uint32_t waited = static_cast<uint32_t>(timeDifference(fake.now(), start));

  EXPECT_GE(waited, kJobAbortWaitMs);
  EXPECT_LE(waited, kJobAbortWaitMs + 200);
  // The wait is measured on the player's clock (the fake one), not in real time.
  EXPECT_EQ(log_.aborts, (std::vector<int>{stuckId}));
  EXPECT_EQ(log_.errors, (std::vector<int>{stuckId}));
  // Marked dead and out of reach, but not freed while its worker runs.
  EXPECT_TRUE(log_.deleted.empty());
  EXPECT_EQ(stuck->dead, 1);
  EXPECT_EQ(jobs_->findJob(stuckId), nullptr);

  stuck->stopWorker();  // the worker ends at last
  jobs_->sweep();
  EXPECT_EQ(log_.deleted, (std::vector<int>{stuckId}));
}

TEST_F(AsyncJobTest, AbortWithNothingBusyDoesNotWait) {
  make(kPlayerA, kMovieA);
  ScopedFakeClock fake(100);
  fake.setStepPerRead(1);
  jobs_->abortPlayerJobs(kPlayerA);
  EXPECT_EQ(fake.now(), 100u);  // the clock was never read
  EXPECT_TRUE(log_.aborts.empty());
  EXPECT_EQ(log_.errors.size(), 1u);
  EXPECT_EQ(log_.deleted.size(), 1u);
}

TEST_F(AsyncJobTest, WaitEndsAsSoonAsTheWorkersStop) {
  TestJob* busy = make(kPlayerA);
  busy->startWorker();
  ScopedFakeClock fake(5000);
  fake.setStepPerRead(1);  // 2000 reads before the deadline: far more than needed
  jobs_->abortPlayerJobs(kPlayerA);
  EXPECT_LT(timeDifference(fake.now(), 5000), static_cast<int32_t>(kJobAbortWaitMs));
  EXPECT_EQ(log_.deleted.size(), 1u);
  EXPECT_TRUE(log_.errors.empty());  // not a loader
}

TEST(AsyncJobWithoutContext, StaysUnlinked) {
  JobLog log;
  ASSERT_EQ(CoreContext::processContext(), nullptr);
  auto* job = new TestJob(kPlayerA, nullptr, &log);
  EXPECT_EQ(job->id, 0);
  EXPECT_EQ(job->next, nullptr);
  delete job;
}

}  // namespace
