// Gradient fills: the 257-entry ramp and the linear and radial colour spans.
#include <cstring>

#include "core/foundation/geometry.h"
#include "core/render/raster/fill_internal.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/simd_pixels.h"
#include "core/render/raster/span_procs.h"

namespace {

constexpr uint8_t kRadialStyle = 0x12;

int linearIndex(int64_t u) {
  if (u < -0x400000) return 0;
  if (u >= 0x408000) return 256;
  return static_cast<int>((u >> 15) + 128);
}

int radialIndex(int32_t r) {
  if (r < 0) return 0;
  if (r >= 0x404000) return 256;
  return r >> 14;
}

// The device point (x << 8, pixel row << 8) in gradient space.
Point gradientPoint(const RasterFill* fill, int x) {
  const int row = fill->context->pixelRow();
  return fill->gradient.deviceToGradient.transformPoint(
      Point{wrapInt32(int64_t(x) * 256), wrapInt32(int64_t(row) * 256)});
}

// ceil(2^32 / d): (v x kReciprocals[d]) >> 32 is v / d for every v below 2^16 and d up to 256.
struct Reciprocals {
  uint64_t of[257];
};

constexpr Reciprocals makeReciprocals() {
  Reciprocals r{};
  for (uint64_t d = 1; d <= 256; ++d) r.of[d] = ((uint64_t{1} << 32) + d - 1) / d;
  return r;
}

constexpr Reciprocals kReciprocals = makeReciprocals();

RasterPixel rampColor(const GradientRamp* ramp, int index) {
  const uint8_t* e = ramp->entries[index];
  return RasterPixel{e[0], e[1], e[2], e[3]};
}

// The stops that decide a ramp: the first min(count, 8) ratios and colours.
bool sameRampStops(const GradientStops& a, const GradientStops& b) {
  const int count = a.count < 8 ? a.count : 8;
  if ((b.count < 8 ? b.count : 8) != count) return false;
  return std::memcmp(a.ratios, b.ratios, size_t(count)) == 0 && std::memcmp(a.colors, b.colors, 4 * size_t(count)) == 0;
}

// The last ramp built on this thread: a movie mostly redraws the same gradients
// frame after frame, and building one took about a tenth of a full-target gradient render.
struct LastRamp {
  bool valid = false;
  GradientStops stops;
  GradientRamp ramp;
};
thread_local LastRamp tLastRamp;

void rampFor(const GradientStops& stops, GradientRamp* ramp) {
  LastRamp& last = tLastRamp;
  if (last.valid && sameRampStops(last.stops, stops)) {
    *ramp = last.ramp;
    return;
  }
  buildGradientRamp(stops, ramp);
  last.stops = stops;
  last.ramp = *ramp;
  last.valid = true;
}

}  // namespace

void buildGradientRamp(const GradientStops& stops, GradientRamp* ramp) {
  const int count = stops.count < 8 ? stops.count : 8;
  int nextStop = 0;
  int p = 0;
  int n = stops.ratios[0];
  const uint8_t* cp = stops.colors[0];
  const uint8_t* cn = stops.colors[0];
  for (int j = 0; j <= 256; ++j) {
    // Passes at most one stop per position, so equal ratios are one position apart.
    if (j > n) {
      p = n;
      cp = cn;
      if (nextStop + 1 < count) {
        ++nextStop;
        n = stops.ratios[nextStop];
        cn = stops.colors[nextStop];
      } else {
        n = 256;
      }
    }
    int c[4];  // red, green, blue, alpha
    if (n - p < 1) {
      for (int k = 0; k < 4; ++k) c[k] = cp[k];
    } else {
      // The sums stay below 2^16 and n - p within 256: a multiply in place of the division.
      // Stops out of order can make a sum negative; those keep the division.
      const uint64_t reciprocal = kReciprocals.of[n - p];
      for (int k = 0; k < 4; ++k) {
        const int sum = cn[k] * (j - p) + cp[k] * (n - j);
        c[k] = sum >= 0 ? int((uint64_t(sum) * reciprocal) >> 32) : sum / (n - p);
      }
    }
    const int a = c[3];
    if (a == 0) {
      c[0] = c[1] = c[2] = 0;
    } else if (a != 255) {
      for (int k = 0; k < 3; ++k) c[k] = (c[k] * (a + 1)) >> 8;
    }
    uint8_t* e = ramp->entries[j];
    e[0] = uint8_t(c[2]);
    e[1] = uint8_t(c[1]);
    e[2] = uint8_t(c[0]);
    e[3] = uint8_t(a);
  }
}

void prepareGradientFill(RasterFill* fill) {
  RasterContext* context = fill->context;
  fill->cachedPixelKey = kNoCachedPixel;
  if (fill->gradient.stops.count == 0) {
    // No stops to read: the fill paints its solid colour.
    fill->gradient.ramp = nullptr;
    fill->spanProc = RasterFill::paintSolidSpan;
    fill->colorProc = RasterFill::blendSolid;
    fill->prepared = 1;
    return;
  }
  fill->spanProc = RasterFill::paintGradientSpan;
  fill->colorProc = fill->transparent ? RasterFill::blendGradient : gradientSpan;
  fill->gradient.paintedRow = nullptr;
  fill->gradient.paintedSerial = 0;
#ifdef PLAYER_SIMD_PIXELS
  if (processorHasSse) fill->colorProc = fill->transparent ? gradientBlendSSE : gradientSpanSSE;
#endif
  auto* ramp = static_cast<GradientRamp*>(context->rampPool().takeBlock());
  fill->gradient.ramp = ramp;
  if (!ramp) {
    // Painted as its solid colour for this render; the next preparation tries again.
    fill->spanProc = RasterFill::paintSolidSpan;
    fill->colorProc = RasterFill::blendSolid;
    return;
  }
  rampFor(fill->gradient.stops, ramp);
  fill->prepared = 1;
}

void linearGradientSpan(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  const GradientRamp* ramp = fill->gradient.ramp;
  if (!ramp) return;
  int64_t u = gradientPoint(fill, x0).x;
  const int64_t step = fill->gradient.deviceToGradient.a >> 8;
  for (int x = x0; x < x1; ++x, u += step) *pixels++ = rampColor(ramp, linearIndex(u));
}

void radialGradientSpan(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  const GradientRamp* ramp = fill->gradient.ramp;
  if (!ramp || x0 >= x1) return;
  const uint16_t* squares = fill->context->procs()->squares;
  const Point p = gradientPoint(fill, x0);
  int64_t u = p.x, v = p.y;
  const int64_t du = fill->gradient.deviceToGradient.a >> 8;
  const int64_t dv = fill->gradient.deviceToGradient.b >> 8;
  int index = radialIndex(vectorLength(p));
  int change = 0;
  *pixels++ = rampColor(ramp, index);
  for (int x = x0 + 1; x < x1; ++x) {
    u += du;
    v += dv;
    const int64_t su = u >> 14, sv = v >> 14;
    const int64_t s = sv * sv + su * su;
    int n = index + change;
    if (n < 0) n = 0;
    if (n > 256) n = 256;
    while (n > 0 && s < squares[n]) --n;
    while (n < 256 && squares[n + 1] < s) ++n;
    change = n - index;
    index = n;
    *pixels++ = rampColor(ramp, index);
  }
}

void gradientSpan(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  if (fill->gradient.style == kRadialStyle) {
    radialGradientSpan(fill, x0, x1, pixels);
  } else {
    linearGradientSpan(fill, x0, x1, pixels);
  }
}

namespace {

// Bytes per pixel of the targets whose writers give the same bytes on every
// row (no dithering), 0 for the others.
size_t rowIndependentPixelBytes(SurfaceFormat f) {
  switch (f) {
    case SurfaceFormat::Argb32:
    case SurfaceFormat::Argb32NoCopy: return 4;
    case SurfaceFormat::Rgb24: return 3;
    default: return 0;
  }
}

// Whether the target's writer stores a pixel as its four channels, unchanged: a
// ramp entry (channels up to 255, blue first) is then the target's bytes.
bool writesRampBytes(const RasterContext* context) {
  const RasterWriteProc writer = context->spanWriter();
#ifdef PLAYER_SIMD_PIXELS
  if (writer == writeSpan32BitMMX) return true;
#endif
  return writer == writeSpan32Bit;
}

// A linear gradient straight from the ramp into a row of such a target. The
// position is taken again every chunk, as the span buffer's path takes it.
void storeLinearGradient32(const RasterFill* fill, int x0, int x1, uint8_t* out) {
  const GradientRamp* ramp = fill->gradient.ramp;
  const int64_t step = fill->gradient.deviceToGradient.a >> 8;
  for (int c0 = x0; c0 < x1; c0 += RasterContext::kSpanChunk) {
    const int c1 = x1 - c0 > RasterContext::kSpanChunk ? c0 + RasterContext::kSpanChunk : x1;
    int64_t u = gradientPoint(fill, c0).x;
    for (int x = c0; x < c1; ++x, u += step, out += 4) std::memcpy(out, ramp->entries[linearIndex(u)], 4);
  }
}

}  // namespace

bool gradientRowsAlike(const RasterFill* fill) {
  const RasterFill::GradientPart& g = fill->gradient;
  return fill->spanProc == RasterFill::paintGradientSpan && g.ramp && g.style != kRadialStyle &&
         g.deviceToGradient.c == 0 && rowIndependentPixelBytes(fill->context->surfaceFormat()) != 0;
}

void RasterFill::paintGradientSpan(RasterFill* fill, int x0, int x1) {
  if (!fill->gradient.ramp || x0 >= x1) return;
  RasterContext* context = fill->context;
  GradientPart& g = fill->gradient;
  // A linear gradient that does not change down the column paints the bytes of
  // the row where it last painted this span in this render: copy them.
  const size_t bytes = g.style != kRadialStyle && g.deviceToGradient.c == 0
                           ? rowIndependentPixelBytes(context->surfaceFormat())
                           : 0;
  if (bytes) {
    uint8_t* target = context->rowPointer() + bytes * size_t(x0);
    if (g.paintedSerial == context->renderSerial() && g.paintedRow && g.paintedX0 == x0 && g.paintedX1 == x1) {
      std::memcpy(target, g.paintedRow + bytes * size_t(x0), bytes * size_t(x1 - x0));
      return;
    }
    g.paintedSerial = context->renderSerial();
    g.paintedRow = context->rowPointer();
    g.paintedX0 = x0;
    g.paintedX1 = x1;
  }
  // One colour along the row: computed once, written as a run of equal pixels.
  const bool constantAlongRow = g.style != kRadialStyle && g.deviceToGradient.a == 0;
  if (g.style != kRadialStyle && !constantAlongRow && writesRampBytes(context)) {
    storeLinearGradient32(fill, x0, x1, context->rowPointer() + 4 * size_t(x0));
    return;
  }
  RasterPixel buffer[RasterContext::kSpanChunk];
  for (int c0 = x0; c0 < x1; c0 += RasterContext::kSpanChunk) {
    const int c1 = x1 - c0 > RasterContext::kSpanChunk ? c0 + RasterContext::kSpanChunk : x1;
    if (constantAlongRow && c0 > x0) {
      context->spanWriter()(context, c0, c1, buffer);
      continue;
    }
    const int computed = constantAlongRow ? c0 + 1 : c1;
#ifdef PLAYER_SIMD_PIXELS
    if (processorHasSse) {
      gradientSpanSSE(fill, c0, computed, buffer);
    } else {
      gradientSpan(fill, c0, computed, buffer);
    }
#else
    gradientSpan(fill, c0, computed, buffer);
#endif
    if (constantAlongRow) {
      if (rowIndependentPixelBytes(context->surfaceFormat()) == 4) {
        // The first pixel's bytes repeated along the span.
        context->spanWriter()(context, x0, x0 + 1, buffer);
        uint32_t v;
        std::memcpy(&v, context->rowPointer() + 4 * size_t(x0), 4);
        storeRepeated32(context->rowPointer() + 4 * size_t(x0 + 1), v, size_t(x1 - x0 - 1));
        return;
      }
      for (int i = 1; i < c1 - c0; ++i) buffer[i] = buffer[0];
    }
    context->spanWriter()(context, c0, c1, buffer);
  }
}

void RasterFill::blendGradient(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  if (!fill->gradient.ramp) return;
  RasterPixel colors[RasterContext::kSpanChunk];
  gradientSpan(fill, x0, x1, colors);
  blendPixelsOver(colors, pixels, x1 - x0);
}

void RasterFill::gradientPixel(RasterFill* fill, int x, RasterPixel* out) {
  const GradientRamp* ramp = fill->gradient.ramp;
  if (!ramp) {
    *out = fill->color;
    return;
  }
  const Point p = gradientPoint(fill, x);
  const int index = fill->gradient.style == kRadialStyle ? radialIndex(vectorLength(p)) : linearIndex(p.x);
  *out = rampColor(ramp, index);
}
