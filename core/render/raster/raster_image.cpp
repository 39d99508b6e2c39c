/*
 * Stores the pixels and palette of an image and turns coordinates into colours. allocate sizes the
 * rows through rasterImageRowBytes, copies the palette and reserves the buffer, which free gives
 * back. The sampling methods all end in readPixel: the two bilinear ones pick four pixels and a
 * row of the shared weight table, and weighPixels mixes them. Decoder images own no buffer here,
 * so they skip locking and smoothing and are read through externalImage.
 */
#include "core/render/raster/raster_image.h"

#include <climits>
#include <cstring>

#include "core/foundation/memory.h"
#include "core/render/raster/raster_pixel.h"

// Rows are padded to whole 4-byte groups. An Indexed1 row of 33 pixels gives (33 + 31) >> 3 = 8
// bytes, and an Rgb555 row of 3 pixels gives 9 & ~3 = 8.
int rasterImageRowBytes(ImageFormat format, int width) {
  // In 64 bits: widths near the int range overflow the padded sizes. Sizes past
  // the int range saturate, and allocate refuses them.
  const int64_t w = width < 0 ? 0 : width;
  int64_t bytes = 0;
  switch (format) {
    case ImageFormat::Indexed1: bytes = ((w + 31) >> 3) & ~int64_t(3); break;
    case ImageFormat::Indexed2: bytes = ((w + 15) >> 2) & ~int64_t(3); break;
    case ImageFormat::Indexed4: bytes = ((w + 7) >> 1) & ~int64_t(3); break;
    case ImageFormat::Indexed8: bytes = (w + 3) & ~int64_t(3); break;
    case ImageFormat::Rgb555: bytes = (2 * w + 3) & ~int64_t(3); break;
    case ImageFormat::Argb32:
    case ImageFormat::External: bytes = 4 * w; break;
  }
  // The cap is rounded down so that even a saturated size stays a multiple of four.
  return bytes > INT_MAX ? (INT_MAX & ~3) : static_cast<int>(bytes);
}

bool paletteHasTransparency(const Palette* palette) {
  if (!palette) return false;
  // The count is capped because entries holds 256 colours, whatever count claims.
  const uint32_t count = palette->count < 256 ? palette->count : 256;
  for (uint32_t i = 0; i < count; ++i) {
    if (palette->entries[i][3] < 255) return true;
  }
  return false;
}

void swapPixelBytes(uint8_t* data, size_t byteCount, ImageFormat format) {
  if (format == ImageFormat::Rgb555) {
    // The bound i + 1 leaves an odd last byte untouched instead of reading past the buffer.
    for (size_t i = 0; i + 1 < byteCount; i += 2) {
      const uint8_t t = data[i];
      data[i] = data[i + 1];
      data[i + 1] = t;
    }
  } else if (format == ImageFormat::Argb32) {
    // Reverses the whole group, so bytes alpha, red, green, blue become blue, green, red, alpha. A
    // trailing partial group stays as it is.
    for (size_t i = 0; i + 3 < byteCount; i += 4) {
      uint8_t t = data[i];
      data[i] = data[i + 3];
      data[i + 3] = t;
      t = data[i + 1];
      data[i + 1] = data[i + 2];
      data[i + 2] = t;
    }
  }
}

// Overwrites the buffer pointers without releasing them, so an image already holding memory needs
// free first. After a false return the palette may still be allocated, and free releases it.
bool RasterImage::allocate(ImageFormat f, int w, int h, const Palette* sourcePalette) {
  pixelRows = nullptr;
  lockedRows = nullptr;
  palette = nullptr;
  lockCount = 0;
  hasTransparency = paletteHasTransparency(sourcePalette) ? 1 : 0;
  format = f;
  width = w;
  height = h;
  rowBytes = rasterImageRowBytes(f, w);
  // Decoder images succeed before the size checks because their pixels come from externalImage,
  // which is not set here.
  if (f == ImageFormat::External) return true;
  if (w < 0 || h < 0) return false;
  // Relies on the enum order: the four indexed formats have the codes 0 to 3.
  if (static_cast<int>(f) <= static_cast<int>(ImageFormat::Indexed8)) {
    palette = static_cast<Palette*>(allocateMemory(sizeof(Palette)));
    if (!palette) return false;
    // Entries past the copied count stay zero, so a pixel with such an index reads as transparent
    // black.
    std::memset(palette, 0, sizeof(Palette));
    if (sourcePalette) {
      const uint32_t count = sourcePalette->count < 256 ? sourcePalette->count : 256;
      palette->count = count;
      std::memcpy(palette->entries, sourcePalette->entries, size_t(count) * 4);
    }
  }
  // In size_t: row bytes x height overflows 32 bits for large images.
  const size_t bytes = size_t(rowBytes) * size_t(h);
  if (bytes == 0 || bytes > kMaxRasterImageBytes) return false;
  pixelRows = static_cast<uint8_t*>(allocateMemory(bytes));
  return pixelRows != nullptr;
}

void RasterImage::free() {
  freeMemory(palette);
  freeMemory(pixelRows);
  palette = nullptr;
  pixelRows = nullptr;
  lockedRows = nullptr;
  lockCount = 0;
}

void RasterImage::lock() {
  if (format == ImageFormat::External) return;
  // Locks nest: the first one publishes the rows, and further ones only count.
  if (lockCount++ == 0) lockedRows = pixelRows;
}

void RasterImage::unlock() {
  if (format == ImageFormat::External) return;
  // The count is tested before it is decreased, so an unmatched unlock cannot make it negative.
  if (lockCount > 0 && --lockCount == 0) lockedRows = nullptr;
}

namespace {

RasterPixel paletteColor(const Palette* palette, unsigned index) {
  if (!palette || index >= 256) return RasterPixel{0, 0, 0, 0};
  const uint8_t* e = palette->entries[index];
  return RasterPixel{e[0], e[1], e[2], e[3]};
}

}  // namespace

void RasterImage::readPixel(int x, int y, RasterPixel* out) const {
  // The upper clamp turns a coordinate of an empty image into -1, which the check before the row
  // access catches.
  if (x < 0) x = 0;
  if (x >= width) x = width - 1;
  if (y < 0) y = 0;
  if (y >= height) y = height - 1;
  if (format == ImageFormat::External) {
    *out = externalImage ? unpackPixel32(externalImage->readPixel32(x, y)) : RasterPixel{0, 0, 0, 0};
    return;
  }
  if (!pixelRows || x < 0 || y < 0) {
    *out = RasterPixel{0, 0, 0, 0};
    return;
  }
  const uint8_t* row = pixelRows + size_t(y) * size_t(rowBytes);
  switch (format) {
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 with shift 7 - 2 = 5.
    case ImageFormat::Indexed1: *out = paletteColor(palette, (row[x >> 3] >> (7 - (x & 7))) & 1); break;
    case ImageFormat::Indexed2: *out = paletteColor(palette, (row[x >> 2] >> (6 - 2 * (x & 3))) & 3); break;
    case ImageFormat::Indexed4:
      *out = paletteColor(palette, (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4));
      break;
    case ImageFormat::Indexed8: *out = paletteColor(palette, row[x]); break;
    case ImageFormat::Rgb555: {
      uint16_t v;
      // Copying the bytes avoids an aliased or misaligned 16-bit read.
      std::memcpy(&v, row + 2 * x, 2);
      *out = expandPixel555(v);
      break;
    }
    case ImageFormat::Argb32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      *out = unpackPixel32(v);
      break;
    }
    case ImageFormat::External: break;
  }
}

void RasterImage::readPixelBilinear(int32_t x, int32_t y, RasterPixel* out) const {
  if (format == ImageFormat::External) {
    readPixel(x >> 16, y >> 16, out);
    return;
  }
  // The top three fraction bits of each coordinate choose the weights. With x halfway and y whole
  // the index is 4 x 8 + 0 = 32, which holds 4, 4, 0, 0.
  const int32_t* w = bilinearWeightTable()[((x & 0xffff) >> 13) * 8 + ((y & 0xffff) >> 13)];
  // Border handling: the weights of both columns (rows) go to one of them.
  int c0, c1, r0, r1;
  const int ix = x >> 16, iy = y >> 16;
  bool mergeLeft = false, mergeRight = false, mergeTop = false, mergeBottom = false;
  // A one-pixel width belongs here too, since the right border case would use column width - 2 =
  // -1.
  if (x < 0 || width == 1) {
    c0 = c1 = 0;
    mergeLeft = true;
  } else if (ix >= width - 1) {
    c0 = width - 2;
    c1 = width - 1;
    mergeRight = true;
  } else {
    c0 = ix;
    c1 = ix + 1;
  }
  if (y < 0 || height == 1) {
    r0 = r1 = 0;
    mergeTop = true;
  } else if (iy >= height - 1) {
    r0 = height - 2;
    r1 = height - 1;
    mergeBottom = true;
  } else {
    r0 = iy;
    r1 = iy + 1;
  }
  // Weights of (c0, r0), (c1, r0), (c0, r1), (c1, r1).
  int32_t q[4] = {w[0], w[1], w[2], w[3]};
  if (mergeLeft) {
    q[0] += q[1], q[1] = 0;
    q[2] += q[3], q[3] = 0;
  } else if (mergeRight) {
    q[1] += q[0], q[0] = 0;
    q[3] += q[2], q[2] = 0;
  }
  if (mergeTop) {
    q[0] += q[2], q[2] = 0;
    q[1] += q[3], q[3] = 0;
  } else if (mergeBottom) {
    q[2] += q[0], q[0] = 0;
    q[3] += q[1], q[1] = 0;
  }
  weighPixels(c0, c1, r0, r1, q, out);
}

void RasterImage::readPixelBilinearWrapped(int32_t x, int32_t y, RasterPixel* out) const {
  if (format == ImageFormat::External || width <= 0 || height <= 0) {
    readPixel(x >> 16, y >> 16, out);
    return;
  }
  const int32_t* w = bilinearWeightTable()[((x & 0xffff) >> 13) * 8 + ((y & 0xffff) >> 13)];
  // The remainder of a negative number is negative or zero in C++, so it is moved up by one
  // period: column -1 of 5 becomes 4.
  int c0 = (x >> 16) % width, r0 = (y >> 16) % height;
  if (c0 < 0) c0 += width;
  if (r0 < 0) r0 += height;
  weighPixels(c0, c0 + 1 == width ? 0 : c0 + 1, r0, r0 + 1 == height ? 0 : r0 + 1, w, out);
}

// Weights summing to 8 keep the range: four samples of 255 add up to 2040, and 2040 >> 3 is 255
// again. The shift drops the fraction.
void RasterImage::weighPixels(int c0, int c1, int r0, int r1, const int32_t q[4], RasterPixel* out) const {
  RasterPixel p[4];
  readPixel(c0, r0, &p[0]);
  readPixel(c1, r0, &p[1]);
  readPixel(c0, r1, &p[2]);
  readPixel(c1, r1, &p[3]);
  uint32_t b = 0, g = 0, r = 0, a = 0;
  for (int i = 0; i < 4; ++i) {
    b += uint32_t(q[i]) * p[i].blue;
    g += uint32_t(q[i]) * p[i].green;
    r += uint32_t(q[i]) * p[i].red;
    a += uint32_t(q[i]) * p[i].alpha;
  }
  *out = RasterPixel{uint16_t(b >> 3), uint16_t(g >> 3), uint16_t(r >> 3), uint16_t(a >> 3)};
}
