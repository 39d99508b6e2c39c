// SSE2 forms of the blends, span writers, gradient colours and bilinear fetchers.
#include "core/render/raster/simd_pixels.h"

#ifdef PLAYER_SIMD_PIXELS
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"
#include "core/render/raster/image_sources.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_formats.h"

namespace {

// The load is unaligned, so a span may start at any pixel; the first pixel lands in the low half
// of the register.
inline __m128i load2(const RasterPixel* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store2(RasterPixel* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Clears the upper half, so a lone pixel can pass through the two-pixel arithmetic and store1 then
// drops the unused half.
inline __m128i load1(const RasterPixel* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store1(RasterPixel* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Lanes clamped to 0..255 (unsigned).
inline __m128i clamp255(__m128i v) { return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(255))); }

// Computes s + ((256 - alpha) * d >> 8) per lane, with lane 3 of each pixel spread over its four
// lanes as alpha. With s = 100, alpha = 128 and d = 200 this gives 100 + (128 * 200 >> 8) = 200.
// Alpha 0 keeps d exactly; alpha 255 leaves a factor of 1, which shifts an 8-bit d down to 0.
inline __m128i blend(__m128i s, __m128i d) {
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
  const __m128i f = _mm_subs_epu16(_mm_set1_epi16(256), a);
  const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(f, d), 8);
  // The mask wraps a lane above 255 instead of clamping it. Colours premultiplied by their alpha
  // stay in range: with s no greater than alpha and d at most 255, the sum cannot pass 255.
  return _mm_and_si128(_mm_add_epi16(s, scaled), _mm_set1_epi16(0xff));
}

}  // namespace

void blendPixelsOverSimd(const RasterPixel* source, RasterPixel* destination, int count) {
  int i = 0;
  for (; i + 2 <= count; i += 2) store2(destination + i, blend(load2(source + i), load2(destination + i)));
  // An odd last pixel is read and written as 8 bytes, so nothing past the end of either array is
  // touched.
  if (i < count) store1(destination + i, blend(load1(source + i), load1(destination + i)));
}

void blendColorOverSimd(const RasterPixel& source, RasterPixel* destination, int count) {
  // The colour is copied into both halves once, before any store, so writes to destination cannot
  // change it midway.
  const __m128i s = _mm_unpacklo_epi64(load1(&source), load1(&source));
  int i = 0;
  for (; i + 2 <= count; i += 2) store2(destination + i, blend(s, load2(destination + i)));
  if (i < count) store1(destination + i, blend(s, load1(destination + i)));
}

// Composites a stack of solid colours straight onto a 32-bit row, keeping the running result in a
// register across all the fills so that the row is read and written once per pair. colors[0] is
// the topmost fill.
void blendColorsInto32Simd(const RasterPixel* colors, int fills, uint8_t* row, int count, bool blank) {
  __m128i pairs[16];
  for (int i = 0; i < fills && i < 16; ++i) pairs[i] = _mm_unpacklo_epi64(load1(colors + i), load1(colors + i));
  const __m128i zero = _mm_setzero_si128();
  // A blank destination counts as white with alpha 0, so the row's old bytes do not enter the
  // result.
  const __m128i blankPair = _mm_set_epi16(0, 255, 255, 255, 0, 255, 255, 255);
  int x = 0;
  for (; x + 2 <= count; x += 2, row += 8) {
    __m128i d = blank ? blankPair : _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    // Runs from the last fill up to the first because each blend treats d as everything beneath
    // it; the reverse order would put the bottom fill on top.
    for (int i = fills - 1; i >= 0; --i) d = blend(pairs[i], d);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(clamp255(d), zero));
  }
  if (x < count) {
    int v;
    std::memcpy(&v, row, 4);
    // For a single pixel only the low half matters: the upper half of blankPair is blended too,
    // but just 4 bytes are stored.
    __m128i d = blank ? blankPair : _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    for (int i = fills - 1; i >= 0; --i) d = blend(pairs[i], d);
    v = _mm_cvtsi128_si32(_mm_packus_epi16(clamp255(d), zero));
    std::memcpy(row, &v, 4);
  }
}

namespace {
int writeFour16(bool is565, const uint8_t* thresholds, int x0, int x1, const RasterPixel* pixels, uint8_t* out);
}  // namespace

void writeSpan16BitMMX(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  const bool is565 = context->surfaceFormat() == SurfaceFormat::Rgb565;
  // Picks the four thresholds of this row; the column then selects one by x & 3, so the dither
  // pattern is fixed to the surface and does not shift with where a span starts.
  const uint8_t* thresholds = kThresholds16 + (context->pixelRow() & 3) * 4;
  uint8_t* out = context->rowPointer() + 2 * size_t(x0);
  int x = x0;
  // Edge pixels come one at a time: they skip the vector set-up.
  if (x1 - x0 >= 4) {
    x = writeFour16(is565, thresholds, x0, x1, pixels, out);
    // writeFour16 advances its own copies of the pointers, so both are moved here by the number of
    // columns it wrote before the remaining pixels are packed.
    pixels += x - x0;
    out += 2 * size_t(x - x0);
  }
  for (; x < x1; ++x, ++pixels, out += 2) {
    const uint16_t v = packDithered16(is565, thresholds[x & 3], *pixels);
    std::memcpy(out, &v, 2);
  }
}

namespace {

// Whole groups of four pixels from x0; answers the first column not written.
int writeFour16(bool is565, const uint8_t* thresholds, int x0, int x1, const RasterPixel* pixels, uint8_t* out) {
  // Dither bytes of eight pixels (blue, green, red, alpha each) from column phase 0.
  alignas(16) uint8_t dither[32];
  // Eight pixels of dither are laid out though four are used at once: a group may start at phase
  // 3, where the 16-byte load covers bytes 12 to 27.
  for (int i = 0; i < 8; ++i) {
    const uint8_t t = thresholds[i & 3];
    dither[4 * i] = t;
    // Six-bit green has steps of 4 where five-bit channels have steps of 8, so its threshold is
    // halved.
    dither[4 * i + 1] = is565 ? uint8_t(t >> 1) : t;
    dither[4 * i + 2] = t;
    dither[4 * i + 3] = 0;
  }
  // Pixel << 3 = blue field + green field x m + red field x n, by multiply-add.
  const __m128i fieldMask = is565 ? _mm_setr_epi16(0xf8, 0xfc, 0xf8, 0, 0xf8, 0xfc, 0xf8, 0)
                                  : _mm_setr_epi16(0xf8, 0xf8, 0xf8, 0, 0xf8, 0xf8, 0xf8, 0);
  // Each factor moves its masked channel next to the one below, three bits too high. White in
  // 5-6-5 gives 248 + 252 * 64 + 248 * 2048 = 524280, and >> 3 makes that 65535.
  const __m128i multipliers = is565 ? _mm_setr_epi16(1, 64, 2048, 0, 1, 64, 2048, 0)
                                    : _mm_setr_epi16(1, 32, 1024, 0, 1, 32, 1024, 0);
  const __m128i zero = _mm_setzero_si128();
  int x = x0;
  for (; x + 4 <= x1; x += 4, pixels += 4, out += 8) {
    const __m128i bytes = _mm_packus_epi16(clamp255(load2(pixels)), clamp255(load2(pixels + 2)));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dither + 4 * (x & 3)));
    // Saturating, so a bright channel plus its threshold stops at 255 instead of wrapping round to
    // dark.
    const __m128i sum = _mm_adds_epu8(bytes, d);
    const __m128i lo = _mm_madd_epi16(_mm_and_si128(_mm_unpacklo_epi8(sum, zero), fieldMask), multipliers);
    const __m128i hi = _mm_madd_epi16(_mm_and_si128(_mm_unpackhi_epi8(sum, zero), fieldMask), multipliers);
    const __m128 lf = _mm_castsi128_ps(lo), hf = _mm_castsi128_ps(hi);
    // The multiply-add leaves two 32-bit sums per pixel: blue with green in the even lanes, red
    // alone in the odd ones. Separating them lets one addition finish four pixels.
    const __m128i evens = _mm_castps_si128(_mm_shuffle_ps(lf, hf, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odds = _mm_castps_si128(_mm_shuffle_ps(lf, hf, _MM_SHUFFLE(3, 1, 3, 1)));
    __m128i packed = _mm_srli_epi32(_mm_add_epi32(evens, odds), 3);
    // Unsigned 16-bit pack through the signed one.
    packed = _mm_sub_epi32(packed, _mm_set1_epi32(0x8000));
    // Lowered by 0x8000, values 0..65535 fit the signed range and are not saturated; flipping the
    // top bit restores them. 65535 becomes 32767, then 0xffff again.
    packed = _mm_xor_si128(_mm_packs_epi32(packed, packed), _mm_set1_epi16(int16_t(0x8000)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  }
  return x;
}

}  // namespace

void writeSpan32BitMMX(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* out = context->rowPointer() + 4 * size_t(x0);
  int x = x0;
  for (; x + 4 <= x1; x += 4, pixels += 4, out += 16) {
    // Clamping comes first because the pack reads lanes as signed: a lane of 0x9000 would
    // otherwise become 0 instead of 255.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(clamp255(load2(pixels)), clamp255(load2(pixels + 2))));
  }
  for (; x < x1; ++x, ++pixels, out += 4) {
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(clamp255(load1(pixels)), _mm_setzero_si128()));
    std::memcpy(out, &v, 4);
  }
}

void writeSpan24BitMMX(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* out = context->rowPointer() + 3 * size_t(x0);
  int x = x0;
  alignas(16) uint8_t bytes[16];
  for (; x + 4 <= x1; x += 4, pixels += 4, out += 12) {
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                    _mm_packus_epi16(clamp255(load2(pixels)), clamp255(load2(pixels + 2))));
    // Copies three bytes per pixel and drops alpha, so the span's last pixel does not spill into
    // the byte after it.
    for (int i = 0; i < 4; ++i) std::memcpy(out + 3 * i, bytes + 4 * i, 3);
  }
  for (; x < x1; ++x, ++pixels, out += 3) {
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(clamp255(load1(pixels)), _mm_setzero_si128()));
    std::memcpy(out, bytes, 3);
  }
}

namespace {

// Maps column x of the context's current pixel row into gradient space, so the row must be set
// before a span is drawn. The span functions call this once for x0 and then step by matrix terms
// >> 8, the change that one column (256 units) makes.
Point gradientPoint(const RasterFill* fill, int x) {
  const int row = fill->context->pixelRow();
  return fill->gradient.deviceToGradient.transformPoint(
      Point{wrapInt32(int64_t(x) * 256), wrapInt32(int64_t(row) * 256)});
}

// Four ramp entries (bytes) widened to four RasterPixels.
inline void emitFour(const GradientRamp* ramp, const int* index, RasterPixel* out) {
  uint32_t e[4];
  // Ramp entries already hold their bytes in RasterPixel's channel order, so widening them with
  // zeros is enough.
  for (int i = 0; i < 4; ++i) std::memcpy(&e[i], ramp->entries[index[i]], 4);
  const __m128i v = _mm_setr_epi32(int(e[0]), int(e[1]), int(e[2]), int(e[3]));
  const __m128i zero = _mm_setzero_si128();
  store2(out, _mm_unpacklo_epi8(v, zero));
  store2(out + 2, _mm_unpackhi_epi8(v, zero));
}

inline void emitOne(const GradientRamp* ramp, int index, RasterPixel* out) {
  const uint8_t* e = ramp->entries[index];
  *out = RasterPixel{e[0], e[1], e[2], e[3]};
}

}  // namespace

// Walks the gradient's x coordinate in equal steps along the span and looks up a ramp entry for
// each pixel. Without a ramp the pixels are left as they were.
void linearGradientSpanMMX(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  const GradientRamp* ramp = fill->gradient.ramp;
  if (!ramp) return;
  int64_t u = gradientPoint(fill, x0).x;
  const int64_t step = fill->gradient.deviceToGradient.a >> 8;
  auto indexOf = [](int64_t value) {
    // Positions from -4194304 to 4194304 map to entries 0 to 256, with 0 at entry 128; positions
    // beyond either end take the end entry.
    const int64_t i = 128 + (value >> 15);
    return int(i < 0 ? 0 : i > 256 ? 256 : i);
  };
  int x = x0;
  int index[8];
  // Eight positions at a time in 32-bit lanes while the span's positions fit:
  // 128 + (u >> 15), saturated to 16 bits, then clamped to 0..256.
  const int64_t last = u + step * (x1 - x0);
  // Positions change linearly, so if the first one and the one just past the span fit in 32 bits,
  // those between do too. Other spans use the 64-bit loops below.
  if (x1 - x0 >= 8 && u >= INT32_MIN && u <= INT32_MAX && last >= INT32_MIN && last <= INT32_MAX) {
    const int32_t u32 = int32_t(u), s32 = int32_t(step);
    __m128i lo = _mm_setr_epi32(u32, int32_t(u32 + s32), int32_t(u32 + 2 * int64_t(s32)), int32_t(u32 + 3 * int64_t(s32)));
    __m128i hi = _mm_add_epi32(lo, _mm_set1_epi32(int32_t(4 * int64_t(s32))));
    const __m128i advance = _mm_set1_epi32(int32_t(8 * int64_t(s32)));
    const __m128i bias = _mm_set1_epi16(128), top = _mm_set1_epi16(256), zero = _mm_setzero_si128();
    for (; x + 8 <= x1; x += 8, pixels += 8) {
      // The shifted positions can still exceed 16 bits, so the pack saturates, and so does adding
      // the bias: a wrapped sum would turn a far positive position negative and pick entry 0
      // instead of 256.
      __m128i i16 = _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
      i16 = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(i16, bias), zero), top);
      alignas(16) int16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), i16);
      for (int i = 0; i < 8; ++i) index[i] = lanes[i];
      emitFour(ramp, index, pixels);
      emitFour(ramp, index + 4, pixels + 4);
      lo = _mm_add_epi32(lo, advance);
      hi = _mm_add_epi32(hi, advance);
    }
    // The lanes advanced on their own, so u is brought up to column x for the loops that finish
    // the span.
    u += step * (x - x0);
  }
  for (; x + 4 <= x1; x += 4, pixels += 4) {
    for (int i = 0; i < 4; ++i, u += step) index[i] = indexOf(u);
    emitFour(ramp, index, pixels);
  }
  for (; x < x1; ++x, u += step) emitOne(ramp, indexOf(u), pixels++);
}

// Tracks the squared distance from the gradient's centre by forward differences, so each pixel
// costs two additions before the root. From u = 3, v = 0 with du = 1, dv = 0: s = 9 and d1 = 7
// give 16, then d1 = 9 gives 25, the squares of 3, 4 and 5.
void radialGradientSpanSSE(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  const GradientRamp* ramp = fill->gradient.ramp;
  if (!ramp || x0 >= x1) return;
  const Point p = gradientPoint(fill, x0);
  const float k = 1.0f / 16384.0f;
  const float u = float(p.x) * k, v = float(p.y) * k;
  const float du = float(fill->gradient.deviceToGradient.a >> 8) * k;
  const float dv = float(fill->gradient.deviceToGradient.b >> 8) * k;
  float s = u * u + v * v;
  float d1 = du * du + dv * dv + 2.0f * (u * du + v * dv);
  const float d2 = 2.0f * (du * du + dv * dv);
  const __m128 low = _mm_set_ss(0.001f), high = _mm_set_ss(256.0f);
  for (int x = x0; x < x1; ++x) {
    // The root is the reciprocal of the reciprocal root, both approximate, so an index can differ
    // slightly from the exact one. The lower bound keeps zero, or a sum that rounding pushed below
    // zero, out of the root.
    const __m128 r = _mm_rcp_ss(_mm_rsqrt_ss(_mm_max_ss(_mm_set_ss(s), low)));
    const int index = _mm_cvtss_si32(_mm_min_ss(_mm_max_ss(r, low), high));
    emitOne(ramp, index, pixels++);
    s += d1;
    d1 += d2;
  }
}

void gradientSpanSSE(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  if (fill->gradient.style == 0x12) {
    radialGradientSpanSSE(fill, x0, x1, pixels);
  } else {
    linearGradientSpanMMX(fill, x0, x1, pixels);
  }
}

void gradientBlendSSE(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  // Without a ramp the span function would write nothing and the uninitialised colors would be
  // blended, so this must return first.
  if (!fill->gradient.ramp) return;
  // Bounds the span: x1 - x0 may be at most kSpanChunk.
  RasterPixel colors[RasterContext::kSpanChunk];
  gradientSpanSSE(fill, x0, x1, colors);
  blendPixelsOverSimd(colors, pixels, x1 - x0);
}

namespace {

using namespace image_sources;

struct Palette8 {
  static __m128i at(const RasterImageSampling* s, int x, int y) {
    const uint8_t index = s->pixelRows[size_t(y) * size_t(s->rowBytes) + size_t(x)];
    uint32_t e = 0;
    // An image without a palette yields zero, a fully transparent pixel.
    if (s->firstPaletteEntry) std::memcpy(&e, s->firstPaletteEntry + 4 * size_t(index), 4);
    return _mm_cvtsi32_si128(int(e));
  }
};

struct Pixels16 {
  static __m128i at(const RasterImageSampling* s, int x, int y) {
    const uint16_t v = raw16(s, x, y);
    // Reads 5-5-5 with blue in the low bits; the top bit is ignored and alpha is set to 255.
    const uint32_t e = uint32_t(kExpand5To8[v & 31]) | uint32_t(kExpand5To8[(v >> 5) & 31]) << 8 |
                       uint32_t(kExpand5To8[(v >> 10) & 31]) << 16 | 0xff000000u;
    return _mm_cvtsi32_si128(int(e));
  }
};

struct Pixels32 {
  static __m128i at(const RasterImageSampling* s, int x, int y) { return _mm_cvtsi32_si128(int(raw32(s, x, y))); }
};

// All four channels weighted, lane sums saturated at 0xffff, then >> 3.
template <typename Source>
void fetchBilinearSimd(const RasterImageSampling* s, RasterSourcePosition* pos, int count, RasterPixel* out) {
  // An unusable image leaves both the output and the position unchanged.
  if (!usable(s)) return;
  const int32_t(*weights)[4] = s->fill->context->procs()->bilinearWeights;
  const __m128i zero = _mm_setzero_si128();
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    const int ix = clampIndex(x, s->width), iy = clampIndex(y, s->height);
    // The neighbour past the last column is column 0, and likewise for rows, so the edge blends
    // into the opposite side. In an image one pixel wide the neighbour is the pixel itself.
    const int jx = ix + 1 < s->width ? ix + 1 : 0;
    const int jy = iy + 1 < s->height ? iy + 1 : 0;
    // The top three fraction bits of each coordinate choose one of 64 weight sets. Fractions
    // 0x8000 in x and 0x2000 in y give 4 * 8 + 1 = 33.
    const int32_t* w = weights[((x & 0xffff) >> 13) * 8 + ((y & 0xffff) >> 13)];
    const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Source::at(s, ix, iy), Source::at(s, jx, iy)), zero);
    const __m128i bottom =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(Source::at(s, ix, jy), Source::at(s, jx, jy)), zero);
    const __m128i wTop = _mm_setr_epi16(int16_t(w[0]), int16_t(w[0]), int16_t(w[0]), int16_t(w[0]),
                                        int16_t(w[1]), int16_t(w[1]), int16_t(w[1]), int16_t(w[1]));
    const __m128i wBottom = _mm_setr_epi16(int16_t(w[2]), int16_t(w[2]), int16_t(w[2]), int16_t(w[2]),
                                           int16_t(w[3]), int16_t(w[3]), int16_t(w[3]), int16_t(w[3]));
    const __m128i sum = _mm_adds_epu16(_mm_mullo_epi16(top, wTop), _mm_mullo_epi16(bottom, wBottom));
    // Each half of sum holds one column of the 2 by 2 block; moving the upper half down adds the
    // right column to the left.
    const __m128i total = _mm_adds_epu16(sum, _mm_srli_si128(sum, 8));
    // The shift divides by 8, so weights that add up to 8 return a flat area's colour unchanged.
    store1(out + i, _mm_srli_epi16(total, 3));
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  // The position is handed back so that a following call can continue where this one stopped.
  pos->x = x;
  pos->y = y;
}

}  // namespace

void fetchBilinear8MMX(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinearSimd<Palette8>(s, p, n, out);
}
void fetchBilinear16MMX(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinearSimd<Pixels16>(s, p, n, out);
}
void fetchBilinear32MMX(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinearSimd<Pixels32>(s, p, n, out);
}
#endif
