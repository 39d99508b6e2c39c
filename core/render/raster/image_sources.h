#pragma once
// Nearest-sample readers of the image formats, shared by the direct copies.
#include <cstring>

#include "core/foundation/fixed.h"
#include "core/foundation/memory.h"
#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_image.h"

namespace image_sources {

inline int clampIndex(int32_t v, int size) {
  const int i = v >> 16;
  return i < 0 ? 0 : i >= size ? size - 1 : i;
}

inline bool usable(const RasterImageSampling* s) {
  return s->pixelRows && s->width > 0 && s->height > 0;
}

inline const uint8_t* rowAt(const RasterImageSampling* s, int32_t y) {
  return s->pixelRows + size_t(clampIndex(y, s->height)) * size_t(s->rowBytes);
}

// Calls emit(i, x, y) with the clamped source pixel of each of count steps.
template <typename Emit>
void walk(const RasterImageSampling* s, RasterSourcePosition* pos, int count, Emit emit) {
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    emit(i, clampIndex(x, s->width), clampIndex(y, s->height));
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

inline uint16_t raw16(const RasterImageSampling* s, int x, int y) {
  uint16_t v;
  std::memcpy(&v, s->pixelRows + size_t(y) * size_t(s->rowBytes) + 2 * size_t(x), 2);
  return v;
}

inline uint32_t raw32(const RasterImageSampling* s, int x, int y) {
  uint32_t v;
  std::memcpy(&v, s->pixelRows + size_t(y) * size_t(s->rowBytes) + 4 * size_t(x), 4);
  return v;
}

// Moves the position count steps on.
inline void advance(const RasterImageSampling* s, RasterSourcePosition* pos, int count) {
  pos->x = wrapInt32(int64_t(pos->x) + int64_t(s->xStep) * count);
  pos->y = wrapInt32(int64_t(pos->y) + int64_t(s->yStep) * count);
}

// The pixels of a span that walks a row forwards, from one row read; false
// (nothing emitted, the position kept) when the temporary row cannot be had
// or the decoder cannot read the row.
template <typename T, typename Emit>
bool externalRow(ExternalImage* image, const RasterImageSampling* s, RasterSourcePosition* pos, int count,
                 Emit emit) {
  int32_t x = pos->x;
  const int first = clampIndex(x, s->width), rowY = clampIndex(pos->y, s->height);
  int64_t length = ((int64_t(count) * s->xStep + 0x8000) >> 16) + 1;
  if (length > s->width - first) length = s->width - first;
  if (length < 1) length = 1;
  T local[512];
  T* row = length <= 512 ? local : static_cast<T*>(allocateMemory(size_t(length) * sizeof(T)));
  if (!row) return false;
  bool ok;
  if constexpr (sizeof(T) == 4) {
    ok = image->readRow32(first, rowY, int(length), row);
  } else {
    ok = image->readRow16(first, rowY, int(length), row);
  }
  if (ok) {
    for (int i = 0; i < count; ++i) {
      int64_t k = int64_t(x >> 16) - first;
      if (k < 0) k = 0;
      if (k >= length) k = length - 1;
      emit(i, row[k]);
      x = wrapAdd(x, s->xStep);
    }
    pos->x = x;
  }
  if (row != local) freeMemory(row);
  return ok;
}

// External pixels of a span: one row read when the span walks a row forwards,
// else (or when that row cannot be read) one read per pixel. T is uint32_t
// (32-bit reads) or uint16_t (5-5-5 reads). False, with nothing emitted, only
// without a decoder image; the position advances either way.
template <typename T, typename Emit>
bool external(const RasterImageSampling* s, RasterSourcePosition* pos, int count, Emit emit) {
  ExternalImage* image = s->externalImage;
  if (!image || s->width <= 0 || s->height <= 0) {
    advance(s, pos, count);
    return false;
  }
  if (s->yStep == 0 && s->xStep >= 0 && externalRow<T>(image, s, pos, count, emit)) return true;
  walk(s, pos, count, [&](int i, int px, int py) {
    if constexpr (sizeof(T) == 4) {
      emit(i, image->readPixel32(px, py));
    } else {
      emit(i, image->readPixel16(px, py));
    }
  });
  return true;
}

}  // namespace image_sources
