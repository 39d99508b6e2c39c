#pragma once
#include "windows/platform/pixel_rect.h"

class PlatformWindow;

// The frame window's full-screen mode and its client size. Entering full screen
// saves the window and client rectangles; a client size asked for meanwhile is kept
// in the saved rectangles and applied when full screen ends.
class FrameSizing {
 public:
  // Nothing when the state does not change or there is no window.
  void setFullScreen(PlatformWindow* frame, bool on);
  // Outside full screen the frame is resized so that its client area is width by
  // height; in full screen the size is kept for the return.
  void setClientSize(PlatformWindow* frame, int width, int height);
  // Whether the menu bar is to be shown when full screen ends; hiding or showing
  // it while in full screen is recorded here.
  void showMenuBar(bool show);

  bool fullScreen() const { return fullScreen_; }
  bool sizeChanged() const { return sizeChanged_; }
  bool menuBarWanted() const { return menuBarWanted_; }
  bool menuBarShown() const { return menuBarShown_; }
  const PixelRect& savedWindowRect() const { return savedWindowRect_; }
  const PixelRect& savedClientRect() const { return savedClientRect_; }

 private:
  bool fullScreen_ = false;
  bool sizeChanged_ = false;
  bool menuBarWanted_ = true;
  bool menuBarShown_ = true;
  PixelRect savedWindowRect_;
  PixelRect savedClientRect_;
};

// Where a window goes so that its centre lies over its owner's centre, kept on the
// screen (left and top at least 0, right and bottom within the screen's size); its
// size is unchanged.
PixelRect centerWindowOnOwner(const PixelRect& window, const PixelRect& owner, const PixelRect& screen);

// The window rectangle whose client area is width by height, given the window's
// current window and client rectangles (the frame around the client stays).
PixelRect windowRectForClientSize(const PixelRect& windowRect, const PixelRect& clientRect, int width,
                                  int height);

// Stores a text of the program's registrations. root names the store's part (it
// is a prefix of the key); without a value name the key's default text is written,
// and with onlyIfUnset a non-empty stored default is kept. True on success.
bool setRegistryText(const char* root, const char* key, const char* text, bool onlyIfUnset,
                     const char* valueName);
