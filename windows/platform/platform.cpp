/*
 * Runs the message loop over three sources in a fixed order: posted messages, then paints, then
 * due timers. Both getMessage and peekMessage go through nextMessage, which pumps the back end
 * first, so events that have just arrived are seen in the same call.
 */
#include "windows/platform/platform.h"

#include "core/foundation/clock.h"

PlatformWindow* Platform::adopt(std::unique_ptr<PlatformWindow> window) {
  windows_.push_back(std::move(window));
  return windows_.back().get();
}

void Platform::postQuit(int exitCode) {
  queue_.post(nullptr, kMessageQuit, static_cast<uintptr_t>(exitCode), 0);
}

void Platform::releaseUndeliverable(const WindowMessage& message) {
  if (undeliverable_) {
    undeliverable_(message);
    return;
  }
  if (message.id == kMessageFilesDropped) freeDroppedFiles(reinterpret_cast<DroppedFiles*>(message.second));
}

bool Platform::nextMessage(WindowMessage& out, bool& quit) {
  quit = false;
  pumpEvents();
  while (queue_.take(out)) {
    if (out.id == kMessageQuit) {
      quit = true;
      return true;
    }
    if (out.window != nullptr && out.window->isDestroyed()) {
      // The skipped message may carry a record that its receiver would have freed, so it goes to
      // the release hook.
      releaseUndeliverable(out);
      continue;
    }
    return true;
  }
  // As long as a window's needsPaint stays true, this answers a paint again and the timers below
  // get no turn.
  for (const auto& window : windows_) {
    if (window->needsPaint()) {
      out = WindowMessage{window.get(), kMessagePaint, 0, 0};
      return true;
    }
  }
  uint32_t now = currentTime();
  for (const auto& window : windows_) {
    uintptr_t id;
    if (!window->isDestroyed() && window->timers().takeDue(now, id)) {
      out = WindowMessage{window.get(), kMessageTimer, id, 0};
      return true;
    }
  }
  out = WindowMessage{};
  return false;
}

bool Platform::peekMessage(WindowMessage& out) {
  bool quit;
  if (!nextMessage(out, quit)) return false;
  return !quit;
}

bool Platform::getMessage(WindowMessage& out) {
  for (;;) {
    bool quit;
    if (nextMessage(out, quit)) return !quit;
    uint32_t now = currentTime();
    int wait = -1;
    for (const auto& window : windows_) {
      if (window->isDestroyed()) continue;
      int w = window->timers().waitFrom(now);
      // Keeps the shortest wait: 40, -1 and 15 give 15. It stays -1, no limit, when no window has
      // a timer to wait for.
      if (w >= 0 && (wait < 0 || w < wait)) wait = w;
    }
    waitForEvents(wait);
  }
}

intptr_t Platform::dispatchMessage(const WindowMessage& message) {
  if (message.window == nullptr) return 0;
  return message.window->sendMessage(message.id, message.first, message.second);
}
