// 24-bit targets: bytes blue, green, red.
#include <cstring>

#include "core/render/raster/raster_context.h"
#include "core/render/raster/span_formats.h"

// Converts between renderer pixels and packed three-byte target pixels on the context's current
// row, treating target pixels as opaque when read.
void readTarget24Bit(RasterContext* context, int x0, int x1, RasterPixel* pixels) {
  const uint8_t* p = context->rowPointer() + 3 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 3) *pixels++ = RasterPixel{p[0], p[1], p[2], 255};
}

void writeSpan24Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* p = context->rowPointer() + 3 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 3, ++pixels) {
    // Each store keeps the low eight bits, so channels must already lie in 0..255; 256 would be
    // written as 0.
    p[0] = uint8_t(pixels->blue);
    p[1] = uint8_t(pixels->green);
    p[2] = uint8_t(pixels->red);
  }
}

void fillSolid24Bit(RasterFill* fill, int x0, int x1) {
  RasterContext* context = fill->context;
  const uint8_t* pattern = fill->solid.pattern[context->pixelRow() & 3];
  uint8_t* p = context->rowPointer() + 3 * size_t(x0);
  // A pattern row holds four pixels in twelve bytes, picked by target column: column 5 uses bytes
  // 3 to 5.
  for (int x = x0; x < x1; ++x, p += 3) std::memcpy(p, pattern + 3 * (x & 3), 3);
}
