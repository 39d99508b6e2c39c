#pragma once
// Word-pair arithmetic on RasterPixels: a pixel is handled as word 0 =
// blue | green << 16 and word 1 = red | alpha << 16, each lane masked with
// 0x00ff00ff, so sums of up to 16 samples fit in the 16-bit lanes.
#include <cstdint>

#include "core/render/raster/raster_edge.h"

inline constexpr uint32_t kLaneMask = 0x00ff00ff;

struct PixelWords {
  uint32_t w0;  // blue | green << 16
  uint32_t w1;  // red | alpha << 16

  uint32_t alphaLane() const { return w1 >> 16; }
};

inline PixelWords pixelWords(const RasterPixel& p) {
  return {uint32_t(p.blue) | uint32_t(p.green) << 16, uint32_t(p.red) | uint32_t(p.alpha) << 16};
}

inline RasterPixel pixelFromWords(PixelWords w) {
  return {uint16_t(w.w0 & 0xffff), uint16_t(w.w0 >> 16), uint16_t(w.w1 & 0xffff),
          uint16_t(w.w1 >> 16)};
}

inline RasterPixel makeRasterPixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha) {
  return {uint16_t(blue), uint16_t(green), uint16_t(red), uint16_t(alpha)};
}

// Source over destination, premultiplied: source + (((256 - source alpha) x
// destination) >> 8) per channel. The factor is 256 - alpha, not 255 - alpha.
inline PixelWords blendWords(PixelWords source, PixelWords destination) {
  const uint32_t a = source.alphaLane();
  const uint32_t f = a >= 256 ? 0 : 256 - a;
  return {(source.w0 + (((f * destination.w0) >> 8) & kLaneMask)) & kLaneMask,
          (source.w1 + (((f * destination.w1) >> 8) & kLaneMask)) & kLaneMask};
}

inline RasterPixel blendPixel(const RasterPixel& source, const RasterPixel& destination) {
  return pixelFromWords(blendWords(pixelWords(source), pixelWords(destination)));
}

inline uint32_t packPixel32(const RasterPixel& p) {
  return uint32_t(p.blue) | uint32_t(p.green) << 8 | uint32_t(p.red) << 16 | uint32_t(p.alpha) << 24;
}

inline RasterPixel unpackPixel32(uint32_t v) {
  return {uint16_t(v & 0xff), uint16_t((v >> 8) & 0xff), uint16_t((v >> 16) & 0xff),
          uint16_t(v >> 24)};
}
