#pragma once
#include <cstdint>
#include <vector>

#include "core/foundation/geometry.h"
#include "windows/platform/pixel_rect.h"
#include "windows/platform/pixels.h"

class Platform;
class PlatformWindow;
class PaintTarget;

// The bitmap header of an off-screen image: its size (height negative for rows
// stored top-down), depth, the three colour masks of 5-6-5 images, the colour table.
struct DibHeader {
  int width = 0;
  int height = 0;
  int planes = 1;
  int bitCount = 0;
  uint32_t masks[3] = {0, 0, 0};
  int colorsUsed = 0;
  std::vector<PaletteColor> colors;
};

// What the pixel memory is: width, height, row bytes, planes, bits per pixel, bits.
struct DibDescription {
  int width = 0;
  int height = 0;
  int rowBytes = 0;
  int planes = 1;
  int bitsPerPixel = 0;
  uint8_t* bits = nullptr;
};

// The process-wide pixel format of screen images, chosen once by blit trials.
struct ScreenFormatChoice {
  bool chosen = false;
  int format = kPixelFormat32Bit;
  bool bottomUp = true;
  int screenBits = 0;
};
ScreenFormatChoice& screenFormatChoice();

// The largest image we make (either side), far beyond any screen.
inline constexpr int kLargestDibSide = 32767;

// An image that frames are rendered into and that is copied to the window on paint.
class OffscreenDib {
 public:
  OffscreenDib() = default;
  // A screen image for owner's window, in the chosen screen format.
  OffscreenDib(PlatformWindow* owner, int width, int height);
  // An image of an explicit depth (1, 4, 8, 16, 24, 32) with the given colour table
  // (or the standard one of that depth); flags bit 2 (value 4): rows bottom-up.
  OffscreenDib(int width, int height, int depth, const PaletteColor* palette, int paletteCount,
               int flags);
  ~OffscreenDib() { release(); }
  OffscreenDib(const OffscreenDib&) = delete;
  OffscreenDib& operator=(const OffscreenDib&) = delete;

  bool createForScreen(int width, int height);
  bool createWithDepth(int depth, const PaletteColor* palette, int paletteCount, int width,
                       int height, bool bottomUp);
  // Frees the pixel memory and the header.
  void release();
  void free() { release(); }
  // Forgets everything without freeing.
  void clear();

  // Copies the rectangle to the same place in the owner's window. A failed copy
  // changes nothing: the next paint copies again. False when nothing was copied.
  bool blitToWindow(int x, int y, int width, int height);
  // The same onto a target already acquired (a paint in progress).
  bool blitTo(PaintTarget& target, const PixelRect& area) const;

  bool hasBits() const { return bits_ != nullptr; }
  uint8_t* bits() const { return bits_; }
  int format() const { return format_; }
  bool bottomUp() const { return bottomUp_; }
  int width() const { return description_.width; }
  int height() const { return description_.height; }
  const DibDescription& description() const { return description_; }
  const DibHeader& header() const { return header_; }
  PixelImage image() const;
  PlatformWindow* owner() const { return owner_; }
  void setOwner(PlatformWindow* owner) { owner_ = owner; }

 private:
  bool allocate(int format, int width, int height, bool bottomUp, const PaletteColor* colors,
                int colorCount);

  uint32_t unused_ = 0;
  int format_ = kPixelFormat32Bit;
  PlatformWindow* owner_ = nullptr;
  bool bottomUp_ = false;
  uint8_t* bits_ = nullptr;
  DibHeader header_;
  DibDescription description_;
};

// Rectangle conversions between window pixels and the engine's Rect (xmin, xmax,
// ymin, ymax); an empty Rect gives zeros.
Rect rectFromWin32Rect(int left, int top, int right, int bottom);
PixelRect win32RectFromRect(const Rect& rect);

// Trial transfers that find the fastest image format to copy to the screen.
class BlitBenchmark {
 public:
  static constexpr int kSide = 200;
  static constexpr int kImageBytes = 160000;
  static constexpr int kStartTime = 0x7FF0;

  explicit BlitBenchmark(Platform* platform) : platform_(platform) {}
  virtual ~BlitBenchmark();
  BlitBenchmark(const BlitBenchmark&) = delete;
  BlitBenchmark& operator=(const BlitBenchmark&) = delete;

  void setStart(int format) {
    bestFormat = format;
    bestBottomUp = true;
    bestTime = kStartTime;
  }
  // Times one transfer of the test image in format; the fastest so far is kept.
  void trial(int format, bool bottomUp);

  int bestFormat = kPixelFormat32Bit;
  bool bestBottomUp = true;
  int bestTime = kStartTime;

 protected:
  // The time of one transfer in counts of 100 ns, or -1 when it failed.
  virtual int measure(int format, bool bottomUp);

 private:
  Platform* platform_;
  PaintTarget* target_ = nullptr;
  class ScreenSurfaceHolder* holder_ = nullptr;
  std::vector<uint8_t> image_;
};

// The screen format for a screen of bits per pixel: 1 -> 0, 2 -> 1, 4 -> 2, 16 -> 4,
// 24 -> 6, 32 -> 7, others 3.
int nativeScreenFormat(int bits);
// Runs the trials for such a screen and answers the winner.
ScreenFormatChoice runBlitTrials(BlitBenchmark& benchmark, int screenBits);
// Chooses the process-wide format when none is chosen or the screen's depth changed.
void chooseScreenFormat(Platform& platform, int screenBits);
