/*
 * Keeps a frame window's client size and menu bar state consistent across full-screen switches.
 * While full screen is on, size and menu requests change only the saved state, and leaving it
 * applies them to the window. Live resizing and that return both use windowRectForClientSize,
 * which takes the border from the window's current rectangles. The remaining helpers centre a
 * window on its owner and store registration text.
 */
#include "windows/host/frame_window.h"

#include <string>

#include "windows/platform/settings_store.h"
#include "windows/platform/window.h"

void FrameSizing::setFullScreen(PlatformWindow* frame, bool on) {
  if (frame == nullptr || on == fullScreen_) return;
  if (on) {
    savedWindowRect_ = frame->windowRect();
    savedClientRect_ = frame->clientRect();
    menuBarWanted_ = menuBarShown_;
    menuBarShown_ = false;
    frame->setFullScreen(true);
    // Set on each entry, so the return fits the client size again even when no new size was asked
    // for.
    sizeChanged_ = true;
  } else {
    frame->setFullScreen(false);
    menuBarShown_ = menuBarWanted_;
    // The saved rectangle goes back first, because the fit below measures the border of the window
    // as it then stands.
    frame->moveTo(savedWindowRect_);
    if (sizeChanged_) {
      PixelRect fitted = windowRectForClientSize(frame->windowRect(), frame->clientRect(),
                                                 savedClientRect_.width(), savedClientRect_.height());
      frame->moveTo(fitted);
      sizeChanged_ = false;
    }
  }
  fullScreen_ = on;
}

void FrameSizing::setClientSize(PlatformWindow* frame, int width, int height) {
  if (frame == nullptr) return;
  if (fullScreen_) {
    // Both saved rectangles change by the same difference, which keeps the saved border: a client
    // going from 640 to 800 wide moves each right edge by 160.
    int dw = width - savedClientRect_.width();
    int dh = height - savedClientRect_.height();
    savedClientRect_.right += dw;
    savedClientRect_.bottom += dh;
    savedWindowRect_.right += dw;
    savedWindowRect_.bottom += dh;
    sizeChanged_ = true;
    return;
  }
  // Twice: a menu bar may wrap to another height after the first resize.
  for (int i = 0; i < 2; ++i) frame->moveTo(windowRectForClientSize(frame->windowRect(), frame->clientRect(), width, height));
}

void FrameSizing::showMenuBar(bool show) {
  if (fullScreen_) {
    menuBarWanted_ = show;
    return;
  }
  menuBarShown_ = show;
}

PixelRect centerWindowOnOwner(const PixelRect& window, const PixelRect& owner, const PixelRect& screen) {
  int width = window.width();
  int height = window.height();
  int left = owner.left + (owner.width() - width) / 2;
  int top = owner.top + (owner.height() - height) / 2;
  // Left and top are clamped last, so a window larger than the screen starts at 0 and overhangs on
  // the right or bottom.
  if (left + width > screen.width()) left = screen.width() - width;
  if (top + height > screen.height()) top = screen.height() - height;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  return {left, top, left + width, top + height};
}

PixelRect windowRectForClientSize(const PixelRect& windowRect, const PixelRect& clientRect, int width,
                                  int height) {
  int extraWidth = windowRect.width() - clientRect.width();
  int extraHeight = windowRect.height() - clientRect.height();
  return {windowRect.left, windowRect.top, windowRect.left + width + extraWidth,
          windowRect.top + height + extraHeight};
}

bool setRegistryText(const char* root, const char* key, const char* text, bool onlyIfUnset,
                     const char* valueName) {
  if (key == nullptr) return false;
  // An empty root counts as none, so the key gets no leading slash.
  std::string fullKey = root != nullptr && root[0] != 0 ? std::string(root) + "/" + key : std::string(key);
  bool named = valueName != nullptr && valueName[0] != 0;
  // Only the key's default text can be kept when it is already set.
  return writeStoredText(fullKey.c_str(), named ? valueName : nullptr, text, named ? false : onlyIfUnset);
}
