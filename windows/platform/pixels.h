#pragma once
#include <cstddef>
#include <cstdint>

// Pixel formats of off-screen images, numbered as the renderer numbers its target
// formats: 0 1-bit, 1 2-bit, 2 4-bit, 3 8-bit indexed; 4 16-bit 5-5-5; 5 16-bit 5-6-5;
// 6 24-bit (bytes blue, green, red); 7 and 8 32-bit (blue, green, red, alpha bytes).
inline constexpr int kPixelFormat1Bit = 0;
inline constexpr int kPixelFormat2Bit = 1;
inline constexpr int kPixelFormat4Bit = 2;
inline constexpr int kPixelFormat8Bit = 3;
inline constexpr int kPixelFormat555 = 4;
inline constexpr int kPixelFormat565 = 5;
inline constexpr int kPixelFormat24Bit = 6;
inline constexpr int kPixelFormat32Bit = 7;
inline constexpr int kPixelFormat32BitAlt = 8;
inline constexpr int kPixelFormatCount = 9;

// 1, 2, 4, 8, 16, 16, 24, 32, 32; 0 for a value that is not a format.
int pixelFormatBitsPerPixel(int format);
// Bytes of one row of width pixels, padded to a multiple of 4 bytes.
std::size_t pixelRowBytes(int format, int width);
bool pixelFormatIsIndexed(int format);

// One colour of a colour table: blue, green, red and a spare byte, in that order.
struct PaletteColor {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t spare = 0;
  friend constexpr bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

// A view of pixel memory in one of the formats above. Rows are stored from the top
// down, or from the bottom up when bottomUp is set (row 0 of the image is then the
// last row in memory). Indexed formats read their colours from palette.
struct PixelImage {
  int format = kPixelFormat32Bit;
  bool bottomUp = false;
  int width = 0;
  int height = 0;
  std::size_t rowBytes = 0;
  uint8_t* bits = nullptr;
  const PaletteColor* palette = nullptr;
  int paletteCount = 0;

  // The first byte of image row y (0 = top).
  uint8_t* row(int y) const {
    int memoryRow = bottomUp ? height - 1 - y : y;
    return bits + static_cast<std::size_t>(memoryRow) * rowBytes;
  }
};

// Reads pixels x0..x1-1 of image row y as 0x00RRGGBB words. Indexed pixels beyond
// the palette read as black.
void readPixelsXrgb(const PixelImage& image, int y, int x0, int x1, uint32_t* out);
