/*
 * Drives frame ticks from a periodic timer thread or, failing that, a window timer. start ends any
 * earlier run first, and a posted tick holds back further ones until tickHandled clears the flag.
 */
#include "windows/host/play_timer.h"

bool PlayTimer::start(uint32_t frameInterval, uint32_t slowInterval) {
  if (window_ == nullptr) return false;
  stop();
  bool slow = window_->setTimer(kSlowTimerId, slowInterval);
  timer_ = window_->platform().makePeriodicTimer();
  if (timer_ && timer_->start(frameInterval, [this] { onTimerThread(); })) {
    usesWindowTimer_ = false;
    running_ = true;
    return slow;
  }
  // A timer that failed to start is dropped, since stop kills the window timer only when timer_ is
  // null.
  timer_.reset();
  usesWindowTimer_ = true;
  running_ = true;
  return window_->setTimer(kFrameTimerId, frameInterval);
}

void PlayTimer::stop() {
  if (!running_) return;
  running_ = false;
  if (window_ != nullptr) window_->killTimer(kSlowTimerId);
  if (timer_) {
    timer_->stop();
    timer_.reset();
  } else if (window_ != nullptr) {
    window_->killTimer(kFrameTimerId);
  }
  usesWindowTimer_ = false;
}

void PlayTimer::onTimerThread() {
  // At most one tick queued: a slow tick simply swallows the timer events meanwhile.
  bool expected = false;
  if (!tickPosted_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  window_->postMessage(kPlayTimerMessage, 1, 0);
}
