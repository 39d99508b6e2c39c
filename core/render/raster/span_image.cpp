// Image fetchers and direct copies: nearest sampling reads pixel (x >> 16,
// y >> 16); every procedure steps the source position once per pixel.
#include <cstring>

#include "core/foundation/memory.h"
#include "core/render/raster/image_sources.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_procs.h"

namespace {

// Positions are kept inside the image by the span code; the clamp only guards
// against matrices that step outside within a chunk.
inline int clampIndex(int32_t v, int size) {
  // The shift rounds down, so a position just left of the image gives -1 and is clamped to 0. The
  // size must be positive, which usable has checked beforehand.
  const int i = v >> 16;
  return i < 0 ? 0 : i >= size ? size - 1 : i;
}

// The source types let one fetch loop serve every pixel depth. Their accessors do no bounds checks
// and need coordinates already clamped to the image.
struct Source8 {
  static RasterPixel at(const RasterImageSampling* s, int x, int y) {
    const uint8_t index = s->pixelRows[size_t(y) * size_t(s->rowBytes) + size_t(x)];
    // An image without a palette reads as transparent black here, whereas copyNearest8To32 leaves
    // its target alone.
    if (!s->firstPaletteEntry) return RasterPixel{0, 0, 0, 0};
    const uint8_t* e = s->firstPaletteEntry + 4 * size_t(index);
    return RasterPixel{e[0], e[1], e[2], e[3]};
  }
};

// The raw value is available separately because copyNearest16To32 expands the fields itself and
// does not need a RasterPixel.
struct Source16 {
  static uint16_t raw(const RasterImageSampling* s, int x, int y) {
    uint16_t v;
    // The column is scaled by two bytes, and the byte copy works for rows that are not aligned to
    // two bytes.
    std::memcpy(&v, s->pixelRows + size_t(y) * size_t(s->rowBytes) + 2 * size_t(x), 2);
    return v;
  }
  static RasterPixel at(const RasterImageSampling* s, int x, int y) {
    return expandPixel555(raw(s, x, y));
  }
};

struct Source32 {
  static uint32_t raw(const RasterImageSampling* s, int x, int y) {
    uint32_t v;
    std::memcpy(&v, s->pixelRows + size_t(y) * size_t(s->rowBytes) + 4 * size_t(x), 4);
    return v;
  }
  static RasterPixel at(const RasterImageSampling* s, int x, int y) { return unpackPixel32(raw(s, x, y)); }
};

// The loops below depend on this check: with a zero size the clamp would yield index -1. When it
// fails, they return with both the output and the source position unchanged.
bool usable(const RasterImageSampling* s) { return s->pixelRows && s->width > 0 && s->height > 0; }

template <typename Source>
void fetchNearest(const RasterImageSampling* s, RasterSourcePosition* pos, int count, RasterPixel* out) {
  if (!usable(s)) return;
  // The position is stepped in locals and stored back after the loop, so the next chunk of the
  // same span continues where this one ended.
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    out[i] = Source::at(s, clampIndex(x, s->width), clampIndex(y, s->height));
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

// The four samples around a position; the neighbour past the last column
// (row) is column (row) 0 of the image.
template <typename Source>
void samples(const RasterImageSampling* s, int32_t x, int32_t y, RasterPixel p[4], const int32_t** w) {
  const int ix = clampIndex(x, s->width), iy = clampIndex(y, s->height);
  // In an image four columns wide, a position in column 3 blends with column 0.
  const int jx = ix + 1 < s->width ? ix + 1 : 0;
  const int jy = iy + 1 < s->height ? iy + 1 : 0;
  // The top three bits of each fraction select one of eight subpixel steps, with x as the major
  // index. Fractions 0xa000 and 0x4000 give 5 and 2, hence weight set 42.
  const int fx = (x & 0xffff) >> 13, fy = (y & 0xffff) >> 13;
  *w = s->fill->context->procs()->bilinearWeights[fx * 8 + fy];
  // The order must match the four weights: this pixel, its right neighbour, the one below, and the
  // one diagonally below.
  p[0] = Source::at(s, ix, iy);
  p[1] = Source::at(s, jx, iy);
  p[2] = Source::at(s, ix, jy);
  p[3] = Source::at(s, jx, jy);
}

// Opaque form: red and green keep 8 bits, blue 7, alpha 255.
template <typename Source>
void fetchBilinear(const RasterImageSampling* s, RasterSourcePosition* pos, int count, RasterPixel* out) {
  if (!usable(s)) return;
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    RasterPixel p[4];
    const int32_t* w;
    samples<Source>(s, x, y, p, &w);
    // Each weighted sum is accumulated at full precision and shifted once at the end, so the four
    // products are not rounded separately.
    uint32_t r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
      r += uint32_t(w[k]) * p[k].red;
      g += uint32_t(w[k]) * p[k].green;
      // Blue is halved before weighting and therefore shifted back by 2 instead of 3. With weights
      // adding up to 8, four samples of 255 give 127 * 8 >> 2 = 254, while red and green would
      // give 255.
      b += uint32_t(w[k]) * (p[k].blue >> 1);
    }
    out[i] = RasterPixel{uint16_t(b >> 2), uint16_t(g >> 3), uint16_t(r >> 3), 255};
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

// Word-pair form with alpha.
template <typename Source>
void fetchBilinearPairs(const RasterImageSampling* s, RasterSourcePosition* pos, int count,
                        RasterPixel* out) {
  if (!usable(s)) return;
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    RasterPixel p[4];
    const int32_t* w;
    samples<Source>(s, x, y, p, &w);
    // Two channels share each word, so one multiplication weights both and eight products cover
    // all four channels.
    uint32_t w0 = 0, w1 = 0;
    for (int k = 0; k < 4; ++k) {
      const PixelWords pw = pixelWords(p[k]);
      w0 += uint32_t(w[k]) * pw.w0;
      w1 += uint32_t(w[k]) * pw.w1;
    }
    // The shift moves low bits of the upper channel down into the space of the lower one; the mask
    // removes them before the words are unpacked.
    out[i] = pixelFromWords({(w0 >> 3) & kLaneMask, (w1 >> 3) & kLaneMask});
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

}  // namespace

// Leaves the output pixels untouched but still moves the position, so a following chunk starts at
// the right place.
void fetchNothing(const RasterImageSampling* s, RasterSourcePosition* pos, int count, RasterPixel*) {
  image_sources::advance(s, pos, count);
}

// These named functions fix the pixel depth of the templates, giving each combination an ordinary
// function with the common fetcher signature.
void fetchNearest8(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchNearest<Source8>(s, p, n, out);
}
void fetchNearest16(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchNearest<Source16>(s, p, n, out);
}
void fetchNearest32(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchNearest<Source32>(s, p, n, out);
}
void fetchBilinear8(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinear<Source8>(s, p, n, out);
}
void fetchBilinear16(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinear<Source16>(s, p, n, out);
}
void fetchBilinear32(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinear<Source32>(s, p, n, out);
}
// Unlike the opaque fetchers above, these carry the alpha of the source through the blend.
void fetchBilinearPairs8(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinearPairs<Source8>(s, p, n, out);
}
void fetchBilinearPairs16(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinearPairs<Source16>(s, p, n, out);
}
void fetchBilinearPairs32(const RasterImageSampling* s, RasterSourcePosition* p, int n, RasterPixel* out) {
  fetchBilinearPairs<Source32>(s, p, n, out);
}

void fetchNearestExternal(const RasterImageSampling* s, RasterSourcePosition* pos, int count,
                          RasterPixel* out) {
  // Each value delivered is unpacked into the output slot of its index. A false result falls
  // through to the clearing below, so the caller does not blend stale pixels.
  if (image_sources::external<uint32_t>(s, pos, count, [&](int i, uint32_t v) { out[i] = unpackPixel32(v); })) {
    return;
  }
  // No decoder image: transparent.
  std::memset(out, 0, sizeof(RasterPixel) * size_t(count > 0 ? count : 0));
}

void copyNearest8To32(const RasterImageSampling* s, RasterSourcePosition* pos, int count, uint8_t* target) {
  // Both tests come before any stepping, so an early return leaves target and position as they
  // were.
  if (!usable(s) || !s->firstPaletteEntry) return;
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    const uint8_t index =
        s->pixelRows[size_t(clampIndex(y, s->height)) * size_t(s->rowBytes) + size_t(clampIndex(x, s->width))];
    const uint8_t* e = s->firstPaletteEntry + 4 * size_t(index);
    // The entry's alpha is not taken over and the top byte stays zero: an entry of 0x10, 0x20,
    // 0x30, 0xff becomes 0x00302010.
    const uint32_t v = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16;
    std::memcpy(target + 4 * size_t(i), &v, 4);
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

void copyNearest16To32(const RasterImageSampling* s, RasterSourcePosition* pos, int count, uint8_t* target) {
  if (!usable(s)) return;
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    const uint16_t p = Source16::raw(s, clampIndex(x, s->width), clampIndex(y, s->height));
    // Each 5-bit field is widened through the table and placed blue lowest. Bit 15 of the source
    // is ignored and the top byte of the result is zero.
    const uint32_t v = uint32_t(kExpand5To8[p & 31]) | uint32_t(kExpand5To8[(p >> 5) & 31]) << 8 |
                       uint32_t(kExpand5To8[(p >> 10) & 31]) << 16;
    std::memcpy(target + 4 * size_t(i), &v, 4);
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

void copyNearest32To32(const RasterImageSampling* s, RasterSourcePosition* pos, int count, uint8_t* target) {
  if (!usable(s)) return;
  const int ix = pos->x >> 16;
  // The whole-run copy needs a step of exactly one column, a constant row, and all columns inside
  // the image, since it bypasses the clamp. A fractional start is fine because the fraction stays
  // the same for every pixel.
  if (s->xStep == 0x10000 && s->yStep == 0 && ix >= 0 && ix + count <= s->width && (pos->y >> 16) >= 0 &&
      (pos->y >> 16) < s->height) {
    std::memcpy(target, s->pixelRows + size_t(pos->y >> 16) * size_t(s->rowBytes) + 4 * size_t(ix),
                4 * size_t(count));
    // The copy itself does not touch the position, so it is moved by the full count to match the
    // loop below.
    image_sources::advance(s, pos, count);
    return;
  }
  int32_t x = pos->x, y = pos->y;
  for (int i = 0; i < count; ++i) {
    const uint32_t v = Source32::raw(s, clampIndex(x, s->width), clampIndex(y, s->height));
    // The four bytes are copied as they are, including the top one, which the 8- and 16-bit
    // sources write as zero.
    std::memcpy(target + 4 * size_t(i), &v, 4);
    x = wrapAdd(x, s->xStep);
    y = wrapAdd(y, s->yStep);
  }
  pos->x = x;
  pos->y = y;
}

void copyNearestExternalTo32(const RasterImageSampling* s, RasterSourcePosition* pos, int count,
                             uint8_t* target) {
  // Values go to the target without conversion. Unlike fetchNearestExternal, nothing is cleared
  // when external reports failure.
  image_sources::external<uint32_t>(s, pos, count, [&](int i, uint32_t v) { std::memcpy(target + 4 * size_t(i), &v, 4); });
}
