/*
 * Turns rows of the supported pixel formats into 0x00RRGGBB words and works out row sizes.
 * readPixelsXrgb looks indexed colours up through paletteXrgb and widens 16-bit colours with the
 * expand helpers; it does not clip, so callers must pass coordinates inside the image.
 */
#include "windows/platform/pixels.h"

namespace {

constexpr uint8_t kBitsPerPixel[kPixelFormatCount] = {1, 2, 4, 8, 16, 16, 24, 32, 32};

// Repeating the top bits below the value makes full scale reach 255: 31 gives 248 | 7 = 255, where
// the shift alone would stop at 248.
uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t expand6(uint32_t v) { return (v << 2) | (v >> 4); }

uint32_t paletteXrgb(const PixelImage& image, uint32_t index) {
  if (image.palette == nullptr || index >= static_cast<uint32_t>(image.paletteCount)) return 0;
  const PaletteColor& c = image.palette[index];
  return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 | c.blue;
}

}  // namespace

int pixelFormatBitsPerPixel(int format) {
  if (format < 0 || format >= kPixelFormatCount) return 0;
  return kBitsPerPixel[format];
}

std::size_t pixelRowBytes(int format, int width) {
  if (width <= 0) return 0;
  std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(pixelFormatBitsPerPixel(format));
  // Rounds up to whole 32-bit units: 10 pixels of 1 bit give 41 / 32 = 1 unit, so 4 bytes.
  return (bits + 31) / 32 * 4;
}

bool pixelFormatIsIndexed(int format) { return format >= kPixelFormat1Bit && format <= kPixelFormat8Bit; }

void readPixelsXrgb(const PixelImage& image, int y, int x0, int x1, uint32_t* out) {
  const uint8_t* row = image.row(y);
  for (int x = x0; x < x1; ++x) {
    uint32_t value = 0;
    switch (image.format) {
      case kPixelFormat1Bit:
      case kPixelFormat2Bit:
      case kPixelFormat4Bit:
      case kPixelFormat8Bit: {
        // Indexed pixels are packed from the most significant bits of each byte.
        int bpp = pixelFormatBitsPerPixel(image.format);
        std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
        uint32_t byte = row[bit / 8];
        // In a 4-bit row x = 3 starts at bit 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and its low
        // half is the index.
        uint32_t index = (byte >> (8 - bpp - static_cast<int>(bit % 8))) & ((1u << bpp) - 1);
        value = paletteXrgb(image, index);
        break;
      }
      case kPixelFormat555: {
        uint32_t p = row[2 * x] | static_cast<uint32_t>(row[2 * x + 1]) << 8;
        value = expand5((p >> 10) & 31) << 16 | expand5((p >> 5) & 31) << 8 | expand5(p & 31);
        break;
      }
      case kPixelFormat565: {
        uint32_t p = row[2 * x] | static_cast<uint32_t>(row[2 * x + 1]) << 8;
        value = expand5((p >> 11) & 31) << 16 | expand6((p >> 5) & 63) << 8 | expand5(p & 31);
        break;
      }
      case kPixelFormat24Bit: {
        const uint8_t* p = row + 3 * x;
        value = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
        break;
      }
      // Both 32-bit formats end here; their fourth byte is ignored.
      default: {
        const uint8_t* p = row + 4 * x;
        value = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
        break;
      }
    }
    out[x - x0] = value;
  }
}
