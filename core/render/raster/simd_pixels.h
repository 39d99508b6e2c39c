#pragma once
// The SIMD replacements of the hottest pixel procedures (x86-64 with SSE2).
// Each computes the same pixels as the plain procedure it replaces, except:
// the 16-bit writer always dithers, the 24- and 32-bit writers clamp channels
// to 0..255, the bilinear fetchers keep all four channels at 8 bits (blue may
// differ by one from the plain opaque fetcher), and the radial gradient takes
// an approximate float square root (neighbouring ramp entries may differ).
#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_procs.h"

#if defined(__x86_64__) && defined(__SSE2__)
#define PLAYER_SIMD_PIXELS 1

// Names ending in MMX are the procedures' established names; the code is all SSE2 (128-bit).

void blendPixelsOverSimd(const RasterPixel* source, RasterPixel* destination, int count);
void blendColorOverSimd(const RasterPixel& source, RasterPixel* destination, int count);
// count pixels of a 32-bit row (or of the blank destination, white with alpha 0) under the
// colours blended over them from colors[fills - 1] up to colors[0], packed in place as
// readTarget32Bit, blendColorOverSimd and writeSpan32BitMMX would.
void blendColorsInto32Simd(const RasterPixel* colors, int fills, uint8_t* row, int count, bool blank);

void writeSpan16BitMMX(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
// One pixel as writeSpan16BitMMX packs it with the dither threshold t.
inline uint16_t packDithered16(bool is565, int t, const RasterPixel& p) {
  auto sat = [](int c, int add) {
    const int v = (c > 255 ? 255 : c) + add;
    return v > 255 ? 255 : v;
  };
  const int r = sat(p.red, t), b = sat(p.blue, t);
  return is565 ? uint16_t((r >> 3) << 11 | (sat(p.green, t >> 1) >> 2) << 5 | b >> 3)
               : uint16_t((r >> 3) << 10 | (sat(p.green, t) >> 3) << 5 | b >> 3);
}
void writeSpan24BitMMX(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan32BitMMX(RasterContext* context, int x0, int x1, const RasterPixel* pixels);

void linearGradientSpanMMX(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
void radialGradientSpanSSE(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
void gradientSpanSSE(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
void gradientBlendSSE(RasterFill* fill, int x0, int x1, RasterPixel* pixels);

void fetchBilinear8MMX(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out);
void fetchBilinear16MMX(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out);
void fetchBilinear32MMX(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out);
#endif
