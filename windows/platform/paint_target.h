#pragma once
#include <cstdint>

#include "windows/platform/pixel_rect.h"
#include "windows/platform/pixels.h"

// Where a window's pixels are drawn: the stand-in for a window's device context.
// Obtained from PlatformWindow::acquireDc or beginPaint, valid until released.
class PaintTarget {
 public:
  virtual ~PaintTarget() = default;
  // The area drawing may touch, in client pixels.
  virtual PixelRect clipBox() const = 0;
  // Copies area of the image to the same position of the window (plain copy,
  // clipped to the image and the clip box). False when nothing could be copied.
  virtual bool blit(const PixelImage& image, const PixelRect& area) = 0;
  // Copies the whole image with its top-left corner at x, y.
  virtual bool blitAt(const PixelImage& image, int x, int y) = 0;
  virtual void fillRect(const PixelRect& area, uint8_t red, uint8_t green, uint8_t blue) = 0;
  // Makes what was drawn so far reach the screen.
  virtual void flush() = 0;
  // The screen's pixel format as bits per pixel (16, 24 or 32 on Linux).
  virtual int bitsPerPixel() const = 0;
};
