/*
 * Builds the pixel images that frames are drawn into, copies them to a window, and picks the
 * screen image format by timing. createForScreen first lets chooseScreenFormat run the blit trials
 * if the stored choice does not match the screen's depth, then allocates in the winning format.
 * createWithDepth skips the trials and takes the format from the depth it is given. Both release
 * the old image first, so a failed creation leaves the object without pixels.
 */
#include "windows/host/offscreen_dib.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "core/foundation/memory.h"
#include "core/render/raster/palette.h"
#include "windows/platform/platform.h"

ScreenFormatChoice& screenFormatChoice() {
  static ScreenFormatChoice choice;
  return choice;
}

OffscreenDib::OffscreenDib(PlatformWindow* owner, int width, int height) : owner_(owner) {
  // The result is dropped here; hasBits tells whether the image was made.
  createForScreen(width, height);
}

OffscreenDib::OffscreenDib(int width, int height, int depth, const PaletteColor* palette,
                           int paletteCount, int flags) {
  createWithDepth(depth, palette, paletteCount, width, height, (flags & 4) != 0);
}

void OffscreenDib::clear() {
  // owner_ and format_ are left alone: createForScreen releases the old image first and still
  // needs the owner afterwards.
  bits_ = nullptr;
  header_ = DibHeader{};
  description_ = DibDescription{};
  bottomUp_ = false;
  unused_ = 0;
}

void OffscreenDib::release() {
  freeMemory(bits_);
  clear();
}

// Expects the old image to be released already, since bits_ is overwritten without being freed. No
// member changes until the memory has been obtained, so a refused size or a failed allocation
// leaves the object as it was.
bool OffscreenDib::allocate(int format, int width, int height, bool bottomUp,
                            const PaletteColor* colors, int colorCount) {
  if (width <= 0 || height <= 0 || width > kLargestDibSide || height > kLargestDibSide) return false;
  std::size_t rowBytes = pixelRowBytes(format, width);
  std::size_t size = rowBytes * static_cast<std::size_t>(height);
  auto* bits = static_cast<uint8_t*>(allocateMemory(size));
  if (bits == nullptr) return false;
  std::memset(bits, 0, size);
  format_ = format;
  bottomUp_ = bottomUp;
  bits_ = bits;
  header_ = DibHeader{};
  header_.width = width;
  header_.height = bottomUp ? height : -height;
  header_.bitCount = pixelFormatBitsPerPixel(format);
  if (format == kPixelFormat565) {
    header_.masks[0] = 0xF800;
    header_.masks[1] = 0x07E0;
    header_.masks[2] = 0x001F;
  }
  if (colors != nullptr && colorCount > 0) {
    header_.colors.assign(colors, colors + colorCount);
    header_.colorsUsed = colorCount;
  }
  description_ = DibDescription{width, height, static_cast<int>(rowBytes), 1, header_.bitCount, bits};
  return true;
}

bool OffscreenDib::createForScreen(int width, int height) {
  release();
  if (owner_ == nullptr) return false;
  Platform& platform = owner_->platform();
  int screenBits = platform.screenBitsPerPixel();
  // Must run before the format is read, because it replaces the shared choice when the screen's
  // depth has changed.
  chooseScreenFormat(platform, screenBits);
  const ScreenFormatChoice& choice = screenFormatChoice();
  // Indexed screen images need the shared palette of an indexed screen, which Linux
  // screens are not.
  if (pixelFormatBitsPerPixel(choice.format) <= 8) return false;
  // The width is rounded up to a multiple of 4, so a request for 5 is stored as 8 and width()
  // answers 8.
  int storedWidth = (width + 3) & ~3;
  return allocate(choice.format, storedWidth, height, choice.bottomUp, nullptr, 0);
}

bool OffscreenDib::createWithDepth(int depth, const PaletteColor* palette, int paletteCount,
                                   int width, int height, bool bottomUp) {
  release();
  int format;
  switch (depth) {
    case 1: format = kPixelFormat1Bit; break;
    case 4: format = kPixelFormat4Bit; break;
    case 8: format = kPixelFormat8Bit; break;
    case 16: format = kPixelFormat555; break;
    case 24: format = kPixelFormat24Bit; break;
    case 32: format = kPixelFormat32Bit; break;
    default: return false;
  }
  // Declared outside the branch because colors may point at it until allocate has copied the
  // entries.
  PaletteColor standard[256];
  const PaletteColor* colors = nullptr;
  int count = 0;
  if (depth <= 8) {
    if (palette != nullptr && paletteCount > 0) {
      colors = palette;
      count = paletteCount > 256 ? 256 : paletteCount;
    } else {
      Palette table{};
      fillDepthPalette(&table, depth);
      count = int(table.count);
      for (int i = 0; i < count; ++i) {
        standard[i] = {table.entries[i][0], table.entries[i][1], table.entries[i][2], 0};
      }
      colors = standard;
    }
  }
  // The rows of these images are stored bottom-up in the header whatever is asked;
  // the flag says how the memory is walked.
  bool made = allocate(format, width, height, bottomUp, colors, count);
  if (made) header_.height = height;
  return made;
}

// The result borrows the pixel memory and the colour table, so it must not be used after the next
// release or creation.
PixelImage OffscreenDib::image() const {
  PixelImage image;
  image.format = format_;
  image.bottomUp = bottomUp_;
  image.width = description_.width;
  image.height = description_.height;
  image.rowBytes = static_cast<std::size_t>(description_.rowBytes);
  image.bits = bits_;
  image.palette = header_.colors.empty() ? nullptr : header_.colors.data();
  image.paletteCount = static_cast<int>(header_.colors.size());
  return image;
}

bool OffscreenDib::blitTo(PaintTarget& target, const PixelRect& area) const {
  if (bits_ == nullptr) return false;
  return target.blit(image(), area);
}

bool OffscreenDib::blitToWindow(int x, int y, int width, int height) {
  if (bits_ == nullptr || owner_ == nullptr) return false;
  PaintTarget* target = owner_->acquireDc();
  if (target == nullptr) return false;  // no surface for this frame; the next one tries again
  bool copied = blitTo(*target, PixelRect{x, y, x + width, y + height});
  // Pairs with acquireDc whether or not the copy worked.
  owner_->releaseDc();
  return copied;
}

Rect rectFromWin32Rect(int left, int top, int right, int bottom) {
  // Swapped edges are put in order: left 30 and right 10 give xmin 10 and xmax 30.
  Rect r;
  r.xmin = left < right ? left : right;
  r.xmax = left < right ? right : left;
  r.ymin = top < bottom ? top : bottom;
  r.ymax = top < bottom ? bottom : top;
  return r;
}

PixelRect win32RectFromRect(const Rect& rect) {
  if (rect.isEmpty()) return PixelRect{};
  return PixelRect{rect.xmin, rect.ymin, rect.xmax, rect.ymax};
}

// Lets the header hold a plain pointer without the full PaintTarget type; the benchmark's
// destructor is defined below, where the holder is complete.
class ScreenSurfaceHolder {
 public:
  std::unique_ptr<PaintTarget> surface;
};

BlitBenchmark::~BlitBenchmark() { delete holder_; }

int BlitBenchmark::measure(int format, bool bottomUp) {
  if (platform_ == nullptr) return -1;
  // The surface and the test image are made on the first call and reused. If the surface could not
  // be made, the holder still stays, so later calls answer -1 without trying again.
  if (holder_ == nullptr) {
    holder_ = new ScreenSurfaceHolder;
    holder_->surface = platform_->makeScreenSurface(kSide, kSide);
    // This is 200 by 200 pixels at four bytes each, so the same bytes also serve the narrower
    // formats.
    image_.resize(kImageBytes);
    for (int i = 0; i < kImageBytes / 2; ++i) {
      // The words count down and keep their low 16 bits, stored low byte first: the first is 79999
      // - 65536 = 14463, or 0x387F, written as 7F 38.
      uint16_t word = static_cast<uint16_t>(79999 - i);
      image_[2 * i] = static_cast<uint8_t>(word);
      image_[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
  if (!holder_->surface) return -1;
  PaletteColor colors[256];
  PixelImage image;
  image.format = format;
  image.bottomUp = bottomUp;
  image.width = kSide;
  image.height = kSide;
  image.rowBytes = pixelRowBytes(format, kSide);
  image.bits = image_.data();
  if (pixelFormatIsIndexed(format)) {
    int count = 1 << pixelFormatBitsPerPixel(format);
    for (int i = 0; i < count; ++i) colors[i] = (i & 1) ? PaletteColor{0, 0, 0, 0} : PaletteColor{255, 255, 255, 0};
    image.palette = colors;
    image.paletteCount = count;
  }
  // Gets earlier drawing out of the way so that it is not timed; the flush after the blit brings
  // the transfer's own pending work inside the timing.
  holder_->surface->flush();
  using Clock = std::chrono::steady_clock;
  auto counter = [] {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() / 100);
  };
  uint32_t before = counter();
  bool ok = holder_->surface->blitAt(image, 0, 0);
  holder_->surface->flush();
  uint32_t after = counter();
  if (!ok) return -1;
  // The counter wraps after 2^32 counts, about 429 seconds. Unsigned subtraction survives one
  // wrap: from 0xFFFFFFF0 to 0x10 is 32 counts.
  int32_t difference = static_cast<int32_t>(after - before);
  int64_t time = difference < 0 ? -static_cast<int64_t>(difference) : difference;
  return time > 0x7fffffff ? 0x7fffffff : static_cast<int>(time);
}

void BlitBenchmark::trial(int format, bool bottomUp) {
  int time = measure(format, bottomUp);
  if (time < 0) return;
  // A tie keeps the earlier format. A time of 0x7FF0 counts (about 3.3 ms) or more never beats the
  // starting value, so the native format stays when the transfers are slow or fail.
  if (time < bestTime) {
    bestTime = time;
    bestFormat = format;
    bestBottomUp = bottomUp;
  }
}

int nativeScreenFormat(int bits) {
  switch (bits) {
    case 1: return kPixelFormat1Bit;
    case 2: return kPixelFormat2Bit;
    case 4: return kPixelFormat4Bit;
    case 16: return kPixelFormat555;
    case 24: return kPixelFormat24Bit;
    case 32: return kPixelFormat32Bit;
    default: return kPixelFormat8Bit;
  }
}

ScreenFormatChoice runBlitTrials(BlitBenchmark& benchmark, int screenBits) {
  int native = nativeScreenFormat(screenBits);
  benchmark.setStart(native);
  // The first trial of each list warms the driver up.
  if (screenBits == 16) {
    benchmark.trial(kPixelFormat555, true);
    benchmark.trial(kPixelFormat555, true);
    benchmark.trial(kPixelFormat565, true);
    // 0x7000 counts are about 2.9 ms; 24-bit is tried only when no earlier trial took that or
    // less.
    if (benchmark.bestTime > 0x7000) benchmark.trial(kPixelFormat24Bit, true);
  } else if (screenBits == 24) {
    benchmark.trial(kPixelFormat24Bit, true);
    benchmark.trial(kPixelFormat24Bit, true);
    benchmark.trial(kPixelFormat32Bit, true);
  } else {
    benchmark.trial(native, true);
    benchmark.trial(native, true);
  }
  ScreenFormatChoice choice;
  // Set even when the trials all failed; the native format then stands and the trials are not
  // repeated for this depth.
  choice.chosen = true;
  choice.format = benchmark.bestFormat;
  choice.bottomUp = benchmark.bestBottomUp;
  choice.screenBits = screenBits;
  return choice;
}

void chooseScreenFormat(Platform& platform, int screenBits) {
  ScreenFormatChoice& choice = screenFormatChoice();
  if (choice.chosen && choice.screenBits == screenBits) return;
  BlitBenchmark benchmark(&platform);
  choice = runBlitTrials(benchmark, screenBits);
}
