/*
 * Holds the parts of a window that do not depend on how it is shown: message dispatch, the invalid
 * area, timers and teardown, plus the records for dropped files. Sent messages run the installed
 * handler at once or fall to default handling, while posted ones go through the platform's queue.
 * Destruction is a one-way state after which sent messages are released instead of handled.
 */
#include "windows/platform/window.h"

#include <cstring>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "windows/platform/platform.h"

// Answers null if the record or its path array cannot be allocated. If a text fails, the record
// keeps those already copied: a failure on the third of five paths leaves count at 2.
DroppedFiles* makeDroppedFiles(const char* const* paths, int count) {
  auto* files = static_cast<DroppedFiles*>(allocateMemory(sizeof(DroppedFiles)));
  if (files == nullptr) return nullptr;
  files->count = 0;
  files->paths = count > 0 ? static_cast<char**>(allocateMemory(sizeof(char*) * count)) : nullptr;
  if (count > 0 && files->paths == nullptr) {
    freeMemory(files);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    std::size_t length = std::strlen(paths[i]);
    char* copy = static_cast<char*>(allocateMemory(length + 1));
    if (copy == nullptr) break;
    std::memcpy(copy, paths[i], length + 1);
    files->paths[files->count++] = copy;
  }
  return files;
}

void freeDroppedFiles(DroppedFiles* files) {
  if (files == nullptr) return;
  for (int i = 0; i < files->count; ++i) freeMemory(files->paths[i]);
  freeMemory(files->paths);
  freeMemory(files);
}

WindowHandler* PlatformWindow::setHandler(WindowHandler* handler) {
  WindowHandler* previous = handler_;
  handler_ = handler;
  return previous;
}

// A destroyed window still has its messages released, since they may carry records that need
// freeing.
intptr_t PlatformWindow::sendMessage(uint32_t id, uintptr_t first, intptr_t second) {
  WindowMessage message{this, id, first, second};
  if (destroyed_) {
    platform_.releaseUndeliverable(message);
    return 0;
  }
  if (handler_ != nullptr) return handler_->handleMessage(message);
  return defaultHandling(message);
}

void PlatformWindow::postMessage(uint32_t id, uintptr_t first, intptr_t second) {
  platform_.queue().post(this, id, first, second);
}

intptr_t PlatformWindow::defaultHandling(const WindowMessage& message) {
  switch (message.id) {
    case kMessageClose:
      destroy();
      return 0;
    case kMessagePaint: {
      // An empty paint still clears the invalid area; otherwise paint messages would keep coming.
      PixelRect clip;
      beginPaint(clip);
      endPaint();
      return 0;
    }
    case kMessageEraseBackground:
      return 1;
    case kMessageSetCursor:
      setCursor(CursorShape::Arrow);
      return 1;
    case kMessageFilesDropped:
      // The record travels as a pointer in second, and at the end of the chain nobody has taken
      // it.
      freeDroppedFiles(reinterpret_cast<DroppedFiles*>(message.second));
      return 0;
    default:
      return 0;
  }
}

void PlatformWindow::invalidate(const PixelRect* area) {
  PixelRect client = clientRect();
  PixelRect add = area == nullptr ? client : area->intersected(client);
  updateArea_ = updateArea_.united(add);
}

PaintTarget* PlatformWindow::beginPaint(PixelRect& clip) {
  clip = updateArea_.intersected(clientRect());
  // Cleared before drawing, so an area invalidated during the paint survives for the next one.
  updateArea_ = PixelRect{};
  painting_ = true;
  return acquireDc();
}

void PlatformWindow::endPaint() {
  if (!painting_) return;
  painting_ = false;
  releaseDc();
}

bool PlatformWindow::setTimer(uintptr_t id, uint32_t intervalMs) {
  if (destroyed_) return false;
  return timers_.set(id, intervalMs, currentTime());
}

bool PlatformWindow::killTimer(uintptr_t id) { return timers_.kill(id); }

void PlatformWindow::destroy() {
  if (destroyed_) return;
  // Sent before destroyed_ is set, or sendMessage would release the message without showing it to
  // the handler.
  sendMessage(kMessageDestroy);
  destroyed_ = true;
  updateArea_ = PixelRect{};
  timers_ = WindowTimerList{};
  platform_.queue().removeFor(this, [this](const WindowMessage& m) {
    platform_.releaseUndeliverable(m);
  });
  onDestroy();
}
