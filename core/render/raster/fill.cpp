// Fill set-up against the current target, and the solid fill procedures.
#include <cstring>

#include "core/render/raster/fill_internal.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_formats.h"
#include "core/render/raster/span_procs.h"

// Stores the colour premultiplied. A prepared fill keeps its old pattern until release and prepare
// run again, and an opaque colour leaves transparent as it was.
void RasterFill::setSolidColor(uint32_t rgba) {
  int r = rgba & 0xff, g = (rgba >> 8) & 0xff, b = (rgba >> 16) & 0xff, a = rgba >> 24;
  kind = FillKind::Solid;
  if (a < 255) {
    // Scaling by a + 1 lets a shift by 8 stand in for dividing by 255: 200 at alpha 127 becomes
    // 200 x 128 >> 8 = 100.
    r = (r * (a + 1)) >> 8;
    g = (g * (a + 1)) >> 8;
    b = (b * (a + 1)) >> 8;
    transparent = 1;
  }
  color.red = static_cast<uint16_t>(r);
  color.green = static_cast<uint16_t>(g);
  color.blue = static_cast<uint16_t>(b);
  color.alpha = static_cast<uint16_t>(a);
}

// Forgets the ramp and tables without returning them to their pools, so a prepared fill must be
// released first.
void RasterFill::init(RasterContext* owner) {
  context = owner;
  coveringLink = nullptr;
  listLink = nullptr;
  clipFill = nullptr;
  transparent = 0;
  coveringState = 0;
  coveringOrder = 0;
  coveringHidden = 0;
  kind = FillKind::Solid;
  prepared = 0;
  spanProc = nullptr;
  colorProc = nullptr;
  cachedPixelKey = kNoCachedPixel;
  gradient.ramp = nullptr;
  image.tables = nullptr;
}

void RasterFill::prepare() {
  // Without a context or pixels the fill stays unprepared, and a later call tries again.
  if (prepared || !context || !context->hasPixels()) return;
  switch (kind) {
    case FillKind::Solid: prepareSolidFill(this); break;
    case FillKind::RasterImage: prepareImageFill(this); break;
    case FillKind::Gradient: prepareGradientFill(this); break;
    case FillKind::Mask: break;  // coverage only
  }
}

void RasterFill::release() {
  // A gradient that got no ramp block stays unprepared with a null ramp, so it has nothing to
  // return here.
  if (!prepared) return;
  prepared = 0;
  if (kind == FillKind::RasterImage) {
    if (image.image) image.image->unlock();
    if (image.tables) context->tablePool().returnBlock(image.tables);
    image.tables = nullptr;
  } else if (kind == FillKind::Gradient) {
    if (gradient.ramp) context->rampPool().returnBlock(gradient.ramp);
    gradient.ramp = nullptr;
  }
}

void prepareSolidFill(RasterFill* fill) {
  RasterContext* context = fill->context;
  const SurfaceFormat format = context->surfaceFormat();
  const int f = static_cast<int>(format);
  const RasterSpanProc solid = f < kSurfaceFormatCount ? context->procs()->solidFills[f] : nullptr;
  fill->spanProc = solid ? solid : RasterFill::paintSolidSpan;
  fill->colorProc = RasterFill::blendSolid;
  const RasterPixel& c = fill->color;
  uint32_t value = 0;
  switch (format) {
    case SurfaceFormat::Rgb555:
      value = uint32_t(c.red >> 3) << 10 | uint32_t(c.green >> 3) << 5 | uint32_t(c.blue >> 3);
      break;
    case SurfaceFormat::Rgb565:
      // Green keeps six bits, red and blue five: 255, 128, 0 packs to 0xf800 | 0x0400 = 0xfc00.
      value = uint32_t(c.red >> 3) << 11 | uint32_t(c.green >> 2) << 5 | uint32_t(c.blue >> 3);
      break;
    case SurfaceFormat::Rgb24:
    case SurfaceFormat::Argb32:
    case SurfaceFormat::Argb32NoCopy:
      value = packPixel32(c);
      break;
    default: {
      // Indexed targets mix the two nearest palette entries in a 4x4 pattern.
      uint32_t first = 0, second = 0;
      uint16_t mask = 0xffff;
      if (indexedSolidPattern(context, c, &first, &second, &mask)) {
        expandPattern(mask, first, second, format, 4, &fill->solid.pattern[0][0]);
      } else {
        // Without a two-entry pattern to read, the span goes through the target's writer with the
        // colour itself.
        fill->spanProc = RasterFill::paintSolidSpan;
      }
      fill->prepared = 1;
      return;
    }
  }
  // Both values are the same, so whichever the mask selects, the pattern is one plain colour.
  expandPattern(0xffff, value, value, format, 4, &fill->solid.pattern[0][0]);
  fill->prepared = 1;
}

void RasterFill::paintSolidSpan(RasterFill* fill, int x0, int x1) {
  RasterContext* context = fill->context;
  RasterPixel buffer[RasterContext::kSpanChunk];
  // The first chunk is the longest, so filling that much of the buffer once serves the later
  // chunks too; an empty span runs neither loop.
  const int n0 = x1 - x0 < RasterContext::kSpanChunk ? x1 - x0 : RasterContext::kSpanChunk;
  for (int i = 0; i < n0; ++i) buffer[i] = fill->color;
  for (int c0 = x0; c0 < x1; c0 += RasterContext::kSpanChunk) {
    const int c1 = x1 - c0 > RasterContext::kSpanChunk ? c0 + RasterContext::kSpanChunk : x1;
    context->spanWriter()(context, c0, c1, buffer);
  }
}

void RasterFill::blendSolid(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  blendColorOver(fill->color, pixels, x1 - x0);
}

void RasterFill::solidPixel(RasterFill* fill, int, RasterPixel* out) { *out = fill->color; }

// True only when a span gets the same bytes on every row. Image and mask fills answer false
// without a closer look.
bool paintsRowsAlike(const RasterFill* fill) {
  if (fill->kind == FillKind::Gradient) return gradientRowsAlike(fill);
  if (fill->kind != FillKind::Solid) return false;
  // The solid fills of these targets read their pattern by row.
  if (fill->spanProc != fillSolid32Bit && fill->spanProc != fillSolid24Bit && fill->spanProc != fillSolid16Bit) {
    return false;
  }
  // Four pixels, the width of one pattern row: 16 bytes at 32 bits per pixel, 12 at 24 and 8 at
  // 16.
  const size_t bytes = size_t(surfaceFormatBitsPerPixel(fill->context->surfaceFormat()) / 8) * 4;
  for (int k = 1; k < 4; ++k) {
    // The size test comes first so the comparison stays inside one pattern row.
    if (bytes > sizeof(fill->solid.pattern[0]) || std::memcmp(fill->solid.pattern[k], fill->solid.pattern[0], bytes) != 0) {
      return false;
    }
  }
  return true;
}
