#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "windows/platform/platform.h"

// The play timer of a player's window: a periodic timer thread at the frame interval
// that posts one kPlayTimerMessage at a time, falling back to window timer 1 when no
// timer thread can be made, and window timer 3 for the caret blink.
class PlayTimer {
 public:
  explicit PlayTimer(PlatformWindow* window = nullptr) : window_(window) {}
  ~PlayTimer() { stop(); }
  PlayTimer(const PlayTimer&) = delete;
  PlayTimer& operator=(const PlayTimer&) = delete;

  void setWindow(PlatformWindow* window) {
    stop();
    window_ = window;
  }
  // Starts the slow timer at slowInterval and the frame timer at frameInterval;
  // answers whether the timers were made.
  bool start(uint32_t frameInterval, uint32_t slowInterval);
  void stop();
  // On the timer thread: posts a tick unless one is still queued.
  void onTimerThread();
  // After the tick was handled: the timer may post the next one.
  void tickHandled() { tickPosted_.store(false, std::memory_order_release); }
  bool tickPosted() const { return tickPosted_.load(std::memory_order_acquire); }
  bool usesWindowTimer() const { return usesWindowTimer_; }
  bool running() const { return running_; }

  // Whether a message is a frame tick: window timer 1, or a play tick with 1.
  static bool isFrameTick(const WindowMessage& message) {
    return (message.id == kMessageTimer && message.first == kFrameTimerId) ||
           (message.id == kPlayTimerMessage && message.first == 1);
  }
  static bool isSlowTick(const WindowMessage& message) {
    return message.id == kMessageTimer && message.first == kSlowTimerId;
  }

 private:
  PlatformWindow* window_;
  std::unique_ptr<PeriodicTimer> timer_;
  std::atomic<bool> tickPosted_{false};
  bool usesWindowTimer_ = false;
  bool running_ = false;
};
