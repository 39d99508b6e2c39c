/*
 * Binds a player to one platform window: messages enter through handleMessage, and the player's
 * host hooks draw, size and keep time through the same window. A message is tried as a frame tick,
 * a loader notice and input before the size, paint and cursor cases, and what the player does not
 * consume goes to the previous handler. Areas that could not be drawn gather in lostArea_ and are
 * invalidated at the next frame tick. Nested drawing shares one paint target through sharedDc and
 * dcUseCount, so a successful acquireDc needs its releaseDc.
 */
#include "windows/app/player_window.h"

#include <new>

#include "core/foundation/memory.h"
#include "windows/host/loader_notice.h"
#include "windows/platform/platform.h"

// Tries the screen's own format first and falls back to 32 bits when that is forced, there is no
// owner, creation fails or the format is indexed. False leaves the raster fields unset.
bool OffscreenRaster::create(PlatformWindow* owner, int width, int height, bool force32) {
  bool made = false;
  if (!force32 && owner != nullptr) {
    dib.setOwner(owner);
    made = dib.createForScreen(width, height);
    if (made && pixelFormatIsIndexed(dib.format())) {
      dib.release();
      made = false;
    }
  }
  if (!made) made = dib.createWithDepth(32, nullptr, 0, width, height, false);
  if (!made || !dib.hasBits()) return false;
  // Set again here because the forced 32-bit path skipped the call above.
  dib.setOwner(owner);
  const DibDescription& d = dib.description();
  format = static_cast<SurfaceFormat>(dib.format());
  bottomUp = dib.bottomUp();
  // Rows may be padded past the width asked for; the rasteriser sees the size asked for.
  this->width = width;
  this->height = height;
  rowBytes = d.rowBytes;
  // The rasteriser finds the rows of a bottom-up image itself.
  pixels = d.bits;
  return true;
}

PlayerWindow::PlayerWindow(CoreContext* core) : PlatformPlayer(core) {
  // Relative URLs resolve against the main movie's own URL.
  baseUrlOverride = static_cast<char*>(allocateMemory(2));
  if (baseUrlOverride) {
    baseUrlOverride[0] = '.';
    baseUrlOverride[1] = 0;
  }
}

PlayerWindow::~PlayerWindow() {
  // The reset runs while the window is still attached, so a host hook called from it still finds
  // the window. Detaching then puts the previous handler back; without that the window would keep
  // a pointer to a destroyed object.
  reset();
  attachWindow(nullptr);
  // The player's own destructor can no longer reach this class's release.
  dropOffscreenBitmap();
  freeMemory(baseUrlOverride);
  baseUrlOverride = nullptr;
}

void PlayerWindow::attachWindow(PlatformWindow* window) {
  dropOffscreenBitmap();
  // The old handler goes back only if this object is still the current one, so a handler installed
  // later over it stays in place.
  if (window_ != nullptr && !window_->isDestroyed() && window_->handler() == this)
    window_->setHandler(previousHandler);
  playTimer.setWindow(nullptr);
  window_ = window;
  previousHandler = nullptr;
  if (window_ != nullptr) {
    previousHandler = window_->setHandler(this);
    // Both window_ and the timer's window are set before the timer starts, since
    // hostStartPlayTimer answers false without a window.
    playTimer.setWindow(window_);
    window_->invalidate(nullptr);
    startPlayTimer();
  } else {
    stopPlayTimer();
  }
}

intptr_t PlayerWindow::passOn(const WindowMessage& message) {
  if (previousHandler != nullptr) return previousHandler->handleMessage(message);
  return window_ != nullptr ? window_->defaultHandling(message) : 0;
}

void PlayerWindow::frameTick() {
  // Only a tick that stepped frames sets the next frame time (and framesThisTick).
  if (!lostArea_.isEmpty()) {
    invalidateRect(lostArea_);
    // Emptied before the tick runs, so an area lost during this tick is kept for the next one.
    lostArea_ = Rect{};
  }
  // A pointer that left the window without a word from the window system.
  if (mouseFocusState == 0 && window_ != nullptr) {
    int x = 0, y = 0;
    bool over = window_->pointerPosition(x, y);
    PixelRect client = window_->clientRect();
    // The right and bottom edges lie outside: in a client area from 0 to 550, x = 549 is inside
    // and x = 550 is not.
    bool inside = x >= client.left && x < client.right && y >= client.top && y < client.bottom;
    if (!over || !inside) cancelMouse(true);
  }
  std::uint32_t due = nextFrameTime;
  // Zeroed first, because a count left from an earlier tick would be added to framesPlayed again
  // when this tick steps nothing.
  framesThisTick = 0;
  tick();
  if (nextFrameTime != due || framesThisTick > 0) framesPlayed += framesThisTick;
  // Comes last so that ticks do not queue up while a slow one is still running.
  playTimer.tickHandled();
}

intptr_t PlayerWindow::handleMessage(const WindowMessage& m) {
  if (PlayTimer::isFrameTick(m)) {
    frameTick();
    // Runs after frameTick so that an override sees framesPlayed with this tick's frames included.
    tickDone();
    return 0;
  }
  if (m.id >= kLoaderMessageBase && m.id <= kLoaderMessageLast) {
    // No download loaders exist yet: every notice finds its job gone and is freed.
    handleLoaderNotice(m, [](int) -> LoaderNoticeTarget* { return nullptr; });
    return passOn(m);
  }
  intptr_t result = 0;
  if (handleInputMessage(m, &result)) return result;
  switch (m.id) {
    case kMessageSize: {
      intptr_t result = passOn(m);
      // The bitmap still has the old client size, so it is dropped before the view is worked out
      // again, and the whole window is then repainted.
      dropOffscreenBitmap();
      updateView(0);
      if (window_ != nullptr) window_->invalidate(nullptr);
      return result;
    }
    case kMessagePaint:
      paint();
      return passOn(m);
    case kMessageEraseBackground:
      // Not passed on, so that no other handler wipes the window before the player paints it,
      // which would flicker.
      return 0;
    case kMessageSetCursor:
      if (hostSetCursor(chooseCursor())) return 1;
      return passOn(m);
    default:
      return passOn(m);
  }
}

void PlayerWindow::paint() {
  if (window_ == nullptr) return;
  PixelRect clip;
  PaintTarget* target = window_->beginPaint(clip);
  if (target != nullptr) {
    // The target from beginPaint is lent out with a count of 1. An acquireDc inside copyToWindow
    // raises it to 2 and its release brings it back to 1, so the window's releaseDc is not called
    // on a target that belongs to this paint.
    sharedDc = target;
    dcUseCount = 1;
    Rect area = rectFromWin32Rect(clip.left, clip.top, clip.right, clip.bottom);
    copyToWindow(&area);
    sharedDc = nullptr;
    dcUseCount = 0;
  } else {
    lostArea_ = Rect::unite(lostArea_, rectFromWin32Rect(clip.left, clip.top, clip.right, clip.bottom));
  }
  // Needed on both paths, because beginPaint was called even when it gave no target.
  window_->endPaint();
}

PaintTarget* PlayerWindow::acquireDc() {
  if (dcUseCount > 0) {
    ++dcUseCount;
    return sharedDc;
  }
  if (window_ == nullptr) return nullptr;
  sharedDc = window_->acquireDc();
  // The count stays 0 on failure, so the caller has nothing to release.
  if (sharedDc == nullptr) return nullptr;
  dcUseCount = 1;
  return sharedDc;
}

void PlayerWindow::releaseDc() {
  // A release with no matching acquire is ignored, which keeps the count from going below 0.
  if (dcUseCount <= 0) return;
  if (--dcUseCount == 0) {
    sharedDc = nullptr;
    if (window_ != nullptr) window_->releaseDc();
  }
}

void PlayerWindow::invalidateRect(const Rect& pixels) {
  if (window_ == nullptr) return;
  PixelRect r = win32RectFromRect(pixels);
  window_->invalidate(&r);
}

bool PlayerWindow::hostStartPlayTimer(std::int32_t tickIntervalMs, std::int32_t caretBlinkMs) {
  if (window_ == nullptr) return false;
  return playTimer.start(static_cast<uint32_t>(tickIntervalMs > 0 ? tickIntervalMs : 1),
                         static_cast<uint32_t>(caretBlinkMs > 0 ? caretBlinkMs : 1));
}

void PlayerWindow::hostStopPlayTimer() { playTimer.stop(); }

void PlayerWindow::hostViewRect(Rect* out) {
  if (window_ == nullptr || window_->isDestroyed()) {
    *out = Rect{};
    return;
  }
  PixelRect c = window_->clientRect();
  *out = rectFromWin32Rect(c.left, c.top, c.right, c.bottom);
}

void PlayerWindow::hostClientRect(Rect* out) { hostViewRect(out); }

void PlayerWindow::hostFillBackground(const std::uint32_t* packedColor) {
  PaintTarget* dc = acquireDc();
  if (dc == nullptr) return;
  // Null means white. For example, 0x00FF8040 fills with red 0x40, green 0x80 and blue 0xFF; the
  // top byte is not used.
  std::uint32_t c = packedColor ? *packedColor : 0xFFFFFFFFu;
  // Packed colours hold red in the lowest byte.
  dc->fillRect(dc->clipBox(), static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
               static_cast<uint8_t>(c >> 16));
  releaseDc();
}

bool PlayerWindow::hostSetCursor(CursorKind kind) {
  if (window_ == nullptr) return false;
  CursorShape shape;
  switch (kind) {
    case CursorKind::Hidden: shape = CursorShape::Hidden; break;
    case CursorKind::Arrow: shape = CursorShape::Arrow; break;
    case CursorKind::Hand: shape = CursorShape::Hand; break;
    case CursorKind::Pan: shape = CursorShape::Pan; break;
    case CursorKind::TextBeam: shape = CursorShape::TextBeam; break;
    // False makes the set-cursor message go on to the previous handler.
    default: return false;
  }
  window_->setCursor(shape);
  return true;
}

void PlayerWindow::hostStageSize(std::int32_t width, std::int32_t height) { setClientSize(width, height); }

void PlayerWindow::setClientSize(int width, int height) {
  if (window_ != nullptr && width > 0 && height > 0) window_->setClientSize(width, height);
}

RasterTarget* PlayerWindow::hostCreateOffscreenBitmap(std::int32_t width, std::int32_t height) {
  // Null is the answer for a size out of range as well as for failed memory or image creation.
  if (width <= 0 || height <= 0 || width > kLargestDibSide || height > kLargestDibSide) return nullptr;
  OffscreenRaster* raster = new (std::nothrow) OffscreenRaster;
  if (raster == nullptr) return nullptr;
  if (!raster->create(window_, width, height, force32BitImages)) {
    delete raster;
    return nullptr;
  }
  return raster;
}

// The cast holds because hostCreateOffscreenBitmap makes its bitmaps as OffscreenRaster; a raster
// of another type must not be passed here or to hostCopyToWindow.
void PlayerWindow::hostReleaseOffscreenBitmap(RasterTarget* bitmap) { delete static_cast<OffscreenRaster*>(bitmap); }

void PlayerWindow::hostCopyToWindow(RasterTarget* bitmap, const Rect& pixels) {
  if (bitmap == nullptr) return;
  PaintTarget* dc = acquireDc();
  if (dc == nullptr) {
    // No surface this time: the area is painted again at the next tick.
    ++failedCopies;
    lostArea_ = Rect::unite(lostArea_, pixels);
    return;
  }
  bool copied = static_cast<OffscreenRaster*>(bitmap)->dib.blitTo(*dc, win32RectFromRect(pixels));
  // Released before the result is looked at, so a failed copy does not leave the count raised.
  releaseDc();
  if (!copied) {
    // A lost frame: the next tick paints the area again.
    ++failedCopies;
    lostArea_ = Rect::unite(lostArea_, pixels);
  }
}

void PlayerWindow::hostInvalidateWindow(const Rect& pixels) { invalidateRect(pixels); }
