// Destination readers, span writers and solid span fills of 32-bit targets.
#include <cstring>

#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_procs.h"

void readBlankTarget(RasterContext*, int x0, int x1, RasterPixel* pixels) {
  for (int x = x0; x < x1; ++x) *pixels++ = RasterPixel{255, 255, 255, 0};
}

void readTarget32Bit(RasterContext* context, int x0, int x1, RasterPixel* pixels) {
  const uint8_t* p = context->rowPointer() + 4 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    *pixels++ = unpackPixel32(v);
  }
}

void writeSpan32Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* p = context->rowPointer() + 4 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 4) {
    const uint32_t v = packPixel32(*pixels++);
    std::memcpy(p, &v, 4);
  }
}

void writeSpan32BitAlt(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  writeSpan32Bit(context, x0, x1, pixels);
}

void fillSolid32Bit(RasterFill* fill, int x0, int x1) {
  RasterContext* context = fill->context;
  uint32_t v;
  std::memcpy(&v, fill->solid.pattern[context->pixelRow() & 3], 4);
  uint8_t* p = context->rowPointer() + 4 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 4) std::memcpy(p, &v, 4);
}
