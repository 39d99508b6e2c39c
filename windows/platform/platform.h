#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "windows/platform/dialogs.h"
#include "windows/platform/message_queue.h"
#include "windows/platform/timers.h"
#include "windows/platform/window.h"

struct WindowOptions {
  const char* title = "";
  int clientWidth = 550;
  int clientHeight = 400;
  bool resizable = true;
  bool visible = false;
};

// The window system seen by the host: windows, the UI queue and its message loop,
// periodic timers, dialogs and facts about the screen. Two back ends: the real one
// (SDL) and a headless one for tests.
class Platform {
 public:
  Platform() = default;
  virtual ~Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  MessageQueue& queue() { return queue_; }

  // A new window; the platform owns it (it stays allocated until the platform goes,
  // also after destroy). Null when it cannot be made.
  virtual PlatformWindow* createWindow(const WindowOptions& options) = 0;
  virtual std::unique_ptr<PeriodicTimer> makePeriodicTimer() = 0;
  // An off-screen surface in the screen's own format (blit trials); null on failure.
  virtual std::unique_ptr<PaintTarget> makeScreenSurface(int width, int height) = 0;
  virtual Dialogs& dialogs() = 0;
  // The screen's bits per pixel and its size.
  virtual int screenBitsPerPixel() const = 0;
  virtual PixelRect screenRect() const = 0;
  // The keyboard's state of a virtual key (virtual_keys.h: kKeyStateDownBit,
  // kKeyStateToggledBit), whichever window has the focus.
  virtual std::uint16_t keyState(std::int32_t virtualKey) const = 0;

  // The message loop. getMessage waits for the next message and answers false on
  // the quit message (out.first then holds the exit code). Posted messages come
  // first; when none is queued a window with an invalid area gets a paint message,
  // then a due window timer a timer message.
  bool getMessage(WindowMessage& out);
  // The same without waiting; false when nothing is there (out.id kMessageNone) or on
  // quit (out.id kMessageQuit).
  bool peekMessage(WindowMessage& out);
  intptr_t dispatchMessage(const WindowMessage& message);
  void postQuit(int exitCode);

  // Messages that can no longer be delivered (their window is gone) go here, so that
  // records they carry are freed; the default frees dropped-file records only.
  void setUndeliverable(std::function<void(const WindowMessage&)> release) {
    undeliverable_ = std::move(release);
  }
  void releaseUndeliverable(const WindowMessage& message);

 protected:
  // Moves the window system's pending events into the queue.
  virtual void pumpEvents() = 0;
  // Blocks until an event or a post arrives or ms milliseconds passed (-1: no limit).
  virtual void waitForEvents(int ms) = 0;
  PlatformWindow* adopt(std::unique_ptr<PlatformWindow> window);
  const std::vector<std::unique_ptr<PlatformWindow>>& windows() const { return windows_; }
  // Frees every window without sending it anything (the platform is going).
  void releaseWindows() { windows_.clear(); }

 private:
  bool nextMessage(WindowMessage& out, bool& quit);

  MessageQueue queue_;
  std::vector<std::unique_ptr<PlatformWindow>> windows_;
  std::function<void(const WindowMessage&)> undeliverable_;
};
