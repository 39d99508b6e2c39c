#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "windows/platform/messages.h"

// The UI thread's queue of posted messages. Any thread may post; only the UI thread
// takes. It has no bound: a post always succeeds and nothing posted is dropped, so
// a download notice (which carries memory the UI thread frees) is never lost.
class MessageQueue {
 public:
  MessageQueue() = default;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void post(const WindowMessage& message);
  void post(PlatformWindow* window, uint32_t id, uintptr_t first, intptr_t second) {
    post(WindowMessage{window, id, first, second});
  }
  // Takes the oldest message; false when the queue is empty.
  bool take(WindowMessage& out);
  // Waits until a message is there or ms milliseconds (of real time) passed; a
  // negative ms waits without limit. True when a message is there.
  bool wait(int ms);
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Removes every message for window (a window that is gone); answers how many.
  // Messages with records attached are handed to release first.
  std::size_t removeFor(PlatformWindow* window,
                        const std::function<void(const WindowMessage&)>& release);
  // Called (outside the queue's lock) when a post finds the queue empty, so that a
  // back end blocked in its own event wait can be woken. Set before threads post.
  void setDoorbell(std::function<void()> ring) { doorbell_ = std::move(ring); }

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<WindowMessage> messages_;
  std::function<void()> doorbell_;
};
