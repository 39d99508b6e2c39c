/*
 * Works out when periodic timers fall due, in two ways. PeriodicSchedule and WindowTimerList only
 * store due times and are polled with a clock value from the caller, while ThreadTimer sleeps on
 * its own thread and calls back. An interval of 0 becomes 1 in all three. ThreadTimer's lock_
 * guards the state its thread shares with start, stop and running.
 */
#include "windows/platform/timers.h"

#include <chrono>

#include "core/foundation/clock.h"

void PeriodicSchedule::start(uint32_t now, uint32_t periodMs) {
  period_ = periodMs == 0 ? 1 : periodMs;
  due_ = timeAfter(now, period_);
}

bool PeriodicSchedule::fire(uint32_t now) {
  if (!timeReached(now, due_)) return false;
  // Counting from the old due time keeps the beat: with due 100 and period 10, a call at 103 sets
  // 110. A call at 125 finds 110 passed as well, so the next due time is 135.
  due_ = timeAfter(due_, period_);
  if (timeReached(now, due_)) due_ = timeAfter(now, period_);
  return true;
}

uint32_t PeriodicSchedule::waitFrom(uint32_t now) const {
  int32_t left = timeDifference(due_, now);
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool ThreadTimer::start(uint32_t periodMs, std::function<void()> callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_ || !callback) return false;
  if (thread_.joinable()) thread_.join();  // a thread that ended on its own
  callback_ = std::move(callback);
  stopping_ = false;
  running_ = true;
  thread_ = std::thread(&ThreadTimer::run, this, periodMs == 0 ? 1u : periodMs);
  return true;
}

void ThreadTimer::stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // The thread is moved out so that it can be joined with the lock released; run needs the lock
    // to see stopping_ and end, so joining under it would deadlock.
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (ending.joinable() && ending.get_id() != std::this_thread::get_id()) ending.join();
  else if (ending.joinable()) ending.detach();
  std::lock_guard<std::mutex> guard(lock_);
  running_ = false;
  callback_ = nullptr;
}

bool ThreadTimer::running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_ && !stopping_;
}

void ThreadTimer::run(uint32_t periodMs) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(periodMs);
  auto deadline = Clock::now() + period;
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    // A true result means a stop was asked for, false that the deadline came; the predicate also
    // absorbs spurious wakes.
    if (wake_.wait_until(guard, deadline, [this] { return stopping_; })) break;
    std::function<void()> callback = callback_;
    // The callback runs unlocked, so running and stop can take the lock meanwhile.
    guard.unlock();
    if (callback) callback();
    guard.lock();
    deadline += period;
    auto now = Clock::now();
    if (deadline <= now) deadline = now + period;  // fell behind: skip, no burst
  }
}

bool WindowTimerList::set(uintptr_t id, uint32_t intervalMs, uint32_t now) {
  uint32_t interval = intervalMs == 0 ? 1 : intervalMs;
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].id == id) {
      entries_[i].interval = interval;
      entries_[i].due = timeAfter(now, interval);
      return true;
    }
  }
  if (count_ == kMaxTimers) return false;
  entries_[count_++] = Entry{id, interval, timeAfter(now, interval)};
  return true;
}

bool WindowTimerList::kill(uintptr_t id) {
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].id == id) {
      // The last entry fills the gap, so the order of entries is not kept.
      entries_[i] = entries_[--count_];
      return true;
    }
  }
  return false;
}

bool WindowTimerList::has(uintptr_t id) const {
  for (int i = 0; i < count_; ++i)
    if (entries_[i].id == id) return true;
  return false;
}

bool WindowTimerList::takeDue(uint32_t now, uintptr_t& id) {
  // The most overdue timer goes first, so that a short timer cannot starve a long one.
  int best = -1;
  int32_t bestLate = -1;
  for (int i = 0; i < count_; ++i) {
    int32_t late = timeDifference(now, entries_[i].due);
    // Among timers equally late, the earlier entry wins, since only a greater lateness replaces
    // it.
    if (late >= 0 && late > bestLate) {
      best = i;
      bestLate = late;
    }
  }
  if (best < 0) return false;
  id = entries_[best].id;
  // Counting from now folds missed intervals into one: interval 10, due 100, taken at 135 gives
  // 145.
  entries_[best].due = timeAfter(now, entries_[best].interval);
  return true;
}

int WindowTimerList::waitFrom(uint32_t now) const {
  int wait = -1;
  for (int i = 0; i < count_; ++i) {
    int32_t left = timeDifference(entries_[i].due, now);
    // An overdue timer counts as 0, which leaves -1 free to mean that no timer was seen.
    int w = left > 0 ? left : 0;
    if (wait < 0 || w < wait) wait = w;
  }
  return wait;
}
