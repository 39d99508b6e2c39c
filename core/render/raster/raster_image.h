#pragma once
// Bitmaps that image fills and video frames read, and the palettes of indexed images.
#include <cstddef>
#include <cstdint>

#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_procs.h"

// Up to 256 entries of blue, green, red, alpha.
struct Palette {
  uint32_t count;
  uint8_t entries[256][4];
};

// A decoder's image (ImageFormat::External); pixels in the 32-bit target layout
// or 5-5-5. The video codec component implements it.
struct ExternalImage {
  virtual ~ExternalImage() = default;
  // count 32-bit pixels of row y from column x; false when nothing could be read.
  virtual bool readRow32(int x, int y, int count, uint32_t* out) = 0;
  virtual uint32_t readPixel32(int x, int y) = 0;
  virtual bool readRow16(int x, int y, int count, uint16_t* out) = 0;
  virtual uint16_t readPixel16(int x, int y) = 0;
};

// Larger images are refused: their rows could not be addressed safely.
inline constexpr size_t kMaxRasterImageBytes = size_t(1) << 28;

struct RasterImage {
  uint8_t* pixelRows = nullptr;
  uint8_t* lockedRows = nullptr;
  Palette* palette = nullptr;
  ImageFormat format = ImageFormat::Indexed1;
  int width = 0;
  int height = 0;
  int rowBytes = 0;
  int lockCount = 0;
  int hasTransparency = 0;
  ExternalImage* externalImage = nullptr;
  uint8_t cleared = 0;

  RasterImage() = default;
  RasterImage(const RasterImage&) = delete;
  RasterImage& operator=(const RasterImage&) = delete;

  bool allocate(ImageFormat format, int width, int height, const Palette* sourcePalette);
  void free();
  void lock();
  void unlock();
  // Coordinates are clamped to the image.
  void readPixel(int x, int y, RasterPixel* out) const;
  // x, y in 16.16; the border pixels repeat.
  void readPixelBilinear(int32_t x, int32_t y, RasterPixel* out) const;
  // x, y in 16.16; past the last column (row) the neighbour is the first, as
  // repeating fills sample.
  void readPixelBilinearWrapped(int32_t x, int32_t y, RasterPixel* out) const;

 private:
  // The four pixels (c0, r0), (c1, r0), (c0, r1), (c1, r1) by weights summing to 8.
  void weighPixels(int c0, int c1, int r0, int r1, const int32_t q[4], RasterPixel* out) const;
};

int rasterImageRowBytes(ImageFormat format, int width);
bool paletteHasTransparency(const Palette* palette);
// Byte-order fix of decoded pixels, per 4-byte group.
void swapPixelBytes(uint8_t* data, size_t byteCount, ImageFormat format);
