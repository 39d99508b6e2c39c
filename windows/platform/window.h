#pragma once
#include <cstdint>

#include "windows/platform/messages.h"
#include "windows/platform/paint_target.h"
#include "windows/platform/pixel_rect.h"
#include "windows/platform/timers.h"

class Platform;
class PlatformWindow;

// A window procedure. Handlers chain: whoever replaces a window's handler keeps the
// previous one and hands it what it does not consume; the end of the chain is
// PlatformWindow::defaultHandling.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual intptr_t handleMessage(const WindowMessage& message) = 0;
};

// The pointer shapes a window can show.
enum class CursorShape { Arrow, TextBeam, Hand, Pan, Hidden };

// A record of dropped files (kMessageFilesDropped): count paths, each a text of
// allocateMemory; the record and the texts are freed with freeDroppedFiles.
struct DroppedFiles {
  int count = 0;
  char** paths = nullptr;
};
DroppedFiles* makeDroppedFiles(const char* const* paths, int count);
void freeDroppedFiles(DroppedFiles* files);

// A top-level window: its handler chain, its invalid area, its window timers, its
// drawing surface and its place on the screen. Used on the UI thread only, except
// postMessage.
class PlatformWindow {
 public:
  explicit PlatformWindow(Platform& platform) : platform_(platform) {}
  virtual ~PlatformWindow() = default;
  PlatformWindow(const PlatformWindow&) = delete;
  PlatformWindow& operator=(const PlatformWindow&) = delete;

  Platform& platform() const { return platform_; }

  // Installs handler (null: default handling only); answers the one it replaces.
  WindowHandler* setHandler(WindowHandler* handler);
  WindowHandler* handler() const { return handler_; }
  // Runs the handler chain now (the message does not go through the queue).
  intptr_t sendMessage(uint32_t id, uintptr_t first = 0, intptr_t second = 0);
  // Queues a message for this window; any thread; never fails.
  void postMessage(uint32_t id, uintptr_t first = 0, intptr_t second = 0);
  // What a window does with a message nobody consumed.
  intptr_t defaultHandling(const WindowMessage& message);

  // The invalid area; paint messages are made while it is not empty.
  void invalidate(const PixelRect* area);  // null: the whole client area
  void validate() { updateArea_ = PixelRect{}; }
  PixelRect updateArea() const { return updateArea_; }
  bool needsPaint() const { return !destroyed_ && !updateArea_.isEmpty(); }

  // Painting: the target with its clip box set to the invalid area, which becomes
  // valid. Answers null when there is nothing to draw on; endPaint always follows.
  PaintTarget* beginPaint(PixelRect& clip);
  void endPaint();
  // The window's target outside painting; releaseDc brings what was drawn to the
  // screen. Null when the window has no surface now (a failed frame; try later).
  virtual PaintTarget* acquireDc() = 0;
  virtual void releaseDc() = 0;

  // Window timers, made into kMessageTimer when the queue is empty.
  bool setTimer(uintptr_t id, uint32_t intervalMs);
  bool killTimer(uintptr_t id);
  WindowTimerList& timers() { return timers_; }

  virtual PixelRect clientRect() const = 0;    // origin 0, 0
  virtual PixelRect windowRect() const = 0;    // on the screen, frame included
  virtual void setClientSize(int width, int height) = 0;
  virtual void moveTo(const PixelRect& windowRect) = 0;
  virtual bool setFullScreen(bool on) = 0;
  virtual bool isFullScreen() const = 0;
  virtual void show(bool visible) = 0;
  virtual bool isVisible() const = 0;
  virtual void setTitle(const char* title) = 0;
  virtual bool setCursor(CursorShape shape) = 0;
  // The pointer in client coordinates; false when it is over another window.
  virtual bool pointerPosition(int& x, int& y) const = 0;
  virtual bool hasFocus() const = 0;
  virtual void setFocus() = 0;
  virtual void setCapture(bool on) { captured_ = on; }
  bool hasCapture() const { return captured_; }

  // Ends the window: the handler gets kMessageDestroy, queued messages for it are
  // dropped (their records released by the platform), it gets no further messages.
  void destroy();
  bool isDestroyed() const { return destroyed_; }

 protected:
  virtual void onDestroy() {}

 private:
  Platform& platform_;
  WindowHandler* handler_ = nullptr;
  PixelRect updateArea_;
  WindowTimerList timers_;
  bool captured_ = false;
  bool destroyed_ = false;
  bool painting_ = false;
};
