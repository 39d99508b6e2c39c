#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

class Player;
class Movie;

// Milliseconds a closing player waits for the workers of its jobs.
constexpr uint32_t kJobAbortWaitMs = 2000;

// What the job list needs of a URL loader: the movie it feeds and its error end.
// The URL loader implements it and answers itself from AsyncJob::loader.
class UrlLoaderHooks {
 public:
  virtual Movie* loaderTarget() = 0;
  // The load ends with an error. Runs on the UI thread with no job-list lock
  // held. When the job's worker still runs (idle is 0), it must leave alone what
  // the worker reads: that goes with the job, which a sweep deletes only once idle.
  virtual void onError() = 0;

 protected:
  ~UrlLoaderHooks() = default;
};

// Background work that outlives one call. Workers touch only the job's own
// fields (idle above all); everything else runs on the UI thread after
// AsyncJobList::findJob answers the job.
class AsyncJob {
 public:
  // Takes the next id and links the job at the head of the process context's
  // job list (on the UI thread, without the lock). Without a context the job
  // stays unlinked with id 0, and its maker deletes it.
  explicit AsyncJob(Player* owner);
  // Does not unlink: removal is the sweep's work.
  virtual ~AsyncJob();
  AsyncJob(const AsyncJob&) = delete;
  AsyncJob& operator=(const AsyncJob&) = delete;

  // The job's URL loader, or null for other jobs.
  virtual UrlLoaderHooks* loader();
  // Stop the worker. Called under the list lock.
  virtual void abort() = 0;

  std::atomic<uint8_t> idle{1};  // 1 while no worker runs for the job
  std::atomic<uint8_t> dead{0};  // 1 when the job may be deleted once idle
  int id = 0;
  AsyncJob* next = nullptr;
  Player* owner;

 private:
  friend class AsyncJobList;
  uint32_t errorBatch_ = 0;  // marks the jobs of one error-reporting walk
};

// The jobs of all players, newest first. Every walk holds the lock, but no
// loader callback runs under it.
class AsyncJobList {
 public:
  AsyncJobList() = default;
  // Sweeps; jobs still busy or alive stay unfreed.
  ~AsyncJobList();
  AsyncJobList(const AsyncJobList&) = delete;
  AsyncJobList& operator=(const AsyncJobList&) = delete;

  // The live job of that id, or null (also for a dead job still linked).
  AsyncJob* findJob(int id);
  // Unlinks and deletes every job that is idle and dead.
  void sweep();
  void markAllDead();
  // Aborts the player's busy jobs, waits up to kJobAbortWaitMs for their workers,
  // reports an error end to each job that was busy or alive, marks all of the
  // player's jobs dead and sweeps. Busy jobs stay linked until a later sweep.
  void abortPlayerJobs(Player* player);
  // Reports an error end to every load feeding the movie.
  void closeStreamsForTarget(Movie* target);

  AsyncJob* head = nullptr;
  std::recursive_mutex lock;
  int counter = 0;  // last id given

 private:
  friend class AsyncJob;
  void link(AsyncJob* job);
  bool playerHasBusyJob(Player* player) const;
  // Calls onError on each job marked with the batch, one at a time, taking the
  // lock only to find the next one.
  void reportErrors(uint32_t batch);
  uint32_t lastBatch_ = 0;
};
