#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// A periodic timer whose callback runs on a thread of its own (the stand-in for the
// multimedia timer). The callback must be short: it may only set flags and post.
class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;
  // Starts calling callback every periodMs (at least 1); false when already running
  // or the timer cannot be made.
  virtual bool start(uint32_t periodMs, std::function<void()> callback) = 0;
  // Stops the timer; once this returns the callback is not running and will not run.
  // Not to be called from the callback itself.
  virtual void stop() = 0;
  virtual bool running() const = 0;
};

// Due times of a periodic timer on the 31-bit millisecond clock. Missed periods are
// skipped rather than made up in a burst: a late wake schedules the next one a
// whole period after the wake.
class PeriodicSchedule {
 public:
  void start(uint32_t now, uint32_t periodMs);
  // True when a period ended at or before now; the next due time is then set.
  bool fire(uint32_t now);
  uint32_t due() const { return due_; }
  uint32_t period() const { return period_; }
  // Milliseconds from now to the due time, 0 when it has passed.
  uint32_t waitFrom(uint32_t now) const;

 private:
  uint32_t due_ = 0;
  uint32_t period_ = 1;
};

// The real periodic timer: a thread that sleeps to absolute deadlines of the
// steady clock (so that the period does not drift with the callback's run time).
class ThreadTimer : public PeriodicTimer {
 public:
  ThreadTimer() = default;
  ~ThreadTimer() override { stop(); }
  bool start(uint32_t periodMs, std::function<void()> callback) override;
  void stop() override;
  bool running() const override;

 private:
  void run(uint32_t periodMs);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool running_ = false;
  std::function<void()> callback_;
  std::thread thread_;
};

// Window timers of one window: a timer message is due every interval; messages
// are made only when the UI queue is empty, and a due timer yields one message
// however many intervals went by.
class WindowTimerList {
 public:
  static constexpr int kMaxTimers = 16;
  // Sets or replaces timer id; false when the list is full.
  bool set(uintptr_t id, uint32_t intervalMs, uint32_t now);
  bool kill(uintptr_t id);
  // A due timer's id; its next due time is set one interval after now.
  bool takeDue(uint32_t now, uintptr_t& id);
  // Milliseconds until the next timer is due (0 when one is due), -1 with none.
  int waitFrom(uint32_t now) const;
  bool has(uintptr_t id) const;

 private:
  struct Entry {
    uintptr_t id;
    uint32_t interval;
    uint32_t due;
  };
  Entry entries_[kMaxTimers] = {};
  int count_ = 0;
};
