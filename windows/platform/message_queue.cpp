/*
 * Passes messages between threads through a deque under one mutex. The doorbell and the release
 * function run after the mutex is let go, so they may call the queue again without a deadlock.
 */
#include "windows/platform/message_queue.h"

#include <chrono>

void MessageQueue::post(const WindowMessage& message) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wasEmpty = messages_.empty();
    messages_.push_back(message);
  }
  arrived_.notify_one();
  // A post to a queue that already holds messages rings nothing, because the post that ended its
  // emptiness already did.
  if (wasEmpty && doorbell_) doorbell_();
}

bool MessageQueue::take(WindowMessage& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (messages_.empty()) return false;
  out = messages_.front();
  messages_.pop_front();
  return true;
}

bool MessageQueue::wait(int ms) {
  std::unique_lock<std::mutex> guard(lock_);
  auto ready = [this] { return !messages_.empty(); };
  if (ms < 0) {
    arrived_.wait(guard, ready);
    return true;
  }
  // The answer is the predicate's last value, so a message that arrives right at the timeout still
  // gives true.
  return arrived_.wait_for(guard, std::chrono::milliseconds(ms), ready);
}

std::size_t MessageQueue::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_.size();
}

std::size_t MessageQueue::removeFor(PlatformWindow* window,
                                    const std::function<void(const WindowMessage&)>& release) {
  std::deque<WindowMessage> removed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::deque<WindowMessage> kept;
    for (const WindowMessage& m : messages_) (m.window == window ? removed : kept).push_back(m);
    messages_.swap(kept);
  }
  if (release) {
    for (const WindowMessage& m : removed) release(m);
  }
  return removed.size();
}
