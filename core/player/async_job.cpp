/*
 * Keeps background jobs in a linked list and takes them through abort, error notice and deletion.
 * A job links itself in when constructed, and sweep removes it once it is both idle and dead.
 * Closing a player and closing a movie's streams share one scheme: mark the jobs with a fresh
 * batch number under the lock, then call their loaders one at a time with the lock released.
 */
#include "core/player/async_job.h"

#include <chrono>
#include <thread>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"

AsyncJob::AsyncJob(Player* owner) : owner(owner) {
  CoreContext* core = CoreContext::processContext();
  if (core && core->jobs) core->jobs->link(this);
}

AsyncJob::~AsyncJob() = default;

UrlLoaderHooks* AsyncJob::loader() { return nullptr; }

AsyncJobList::~AsyncJobList() { sweep(); }

void AsyncJobList::link(AsyncJob* job) {
  // Ids stay positive across a wrap of the counter.
  unsigned nextId = static_cast<unsigned>(counter) + 1;
  // After 0x7fffffff the unsigned sum is 0x80000000 and the id restarts at 1, leaving 0 to
  // unlinked jobs.
  counter = nextId > 0x7fffffffu ? 1 : static_cast<int>(nextId);
  job->id = counter;
  job->next = head;
  head = job;
}

AsyncJob* AsyncJobList::findJob(int id) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (AsyncJob* job = head; job; job = job->next) {
    if (job->id == id) return job->dead ? nullptr : job;
  }
  return nullptr;
}

void AsyncJobList::sweep() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Pointing at the link rather than the job lets the head be removed like any other; after a
  // removal the link already leads to the next job.
  AsyncJob** link = &head;
  while (AsyncJob* job = *link) {
    if (job->idle && job->dead) {
      *link = job->next;
      delete job;
    } else {
      link = &job->next;
    }
  }
}

void AsyncJobList::markAllDead() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (AsyncJob* job = head; job; job = job->next) job->dead = 1;
}

bool AsyncJobList::playerHasBusyJob(Player* player) const {
  // Without the lock: only this (UI) thread changes the list, and workers only
  // change idle flags.
  for (AsyncJob* job = head; job; job = job->next) {
    if (job->owner == player && !job->idle) return true;
  }
  return false;
}

void AsyncJobList::reportErrors(uint32_t batch) {
  // A callback may start or sweep jobs, so the next marked job is looked up
  // afresh each time rather than kept from one walk.
  for (;;) {
    UrlLoaderHooks* target = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(lock);
      AsyncJob* job = head;
      while (job && job->errorBatch_ != batch) job = job->next;
      if (!job) return;
      // Cleared before the callback so the next search passes this job and the loop can end.
      job->errorBatch_ = 0;
      target = job->loader();
    }
    if (target) target->onError();
  }
}

void AsyncJobList::abortPlayerJobs(Player* player) {
  bool aborted = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (AsyncJob* job = head; job; job = job->next) {
      if (job->owner == player && !job->idle) {
        job->abort();
        aborted = true;
      }
    }
  }

  if (aborted) {
    // The lock is free during this wait, and a worker that overruns it keeps its job linked.
    uint32_t deadline = timeAfter(currentTime(), kJobAbortWaitMs);
    while (!timeReached(currentTime(), deadline)) {
      if (!playerHasBusyJob(player)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  uint32_t batch = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Zero means unmarked, so when the counter wraps to 0 it steps on to 1.
    batch = ++lastBatch_ ? lastBatch_ : ++lastBatch_;
    for (AsyncJob* job = head; job; job = job->next) {
      if (job->owner == player && !(job->idle && job->dead)) job->errorBatch_ = batch;
    }
  }
  reportErrors(batch);

  std::lock_guard<std::recursive_mutex> guard(lock);
  for (AsyncJob* job = head; job; job = job->next) {
    // Goes by owner, not batch, so the player's jobs started inside an error callback die too.
    if (job->owner == player) job->dead = 1;
  }
  sweep();
}

void AsyncJobList::closeStreamsForTarget(Movie* target) {
  uint32_t batch = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    batch = ++lastBatch_ ? lastBatch_ : ++lastBatch_;
    for (AsyncJob* job = head; job; job = job->next) {
      UrlLoaderHooks* l = job->loader();
      if (l && l->loaderTarget() == target) job->errorBatch_ = batch;
    }
  }
  reportErrors(batch);
}
