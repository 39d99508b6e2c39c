// 5-5-5 and 5-6-5 targets: readers, (dithered) span writers, solid fills and
// the direct copies into them.
#include <cstring>

#include "core/render/raster/image_sources.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_formats.h"

namespace {

// Moves runs of pixels between the renderer's 16-bit-per-channel form and two-byte target rows.
// The dithered writers add a threshold chosen by target row and column before dropping low bits,
// while the undithered writers and the direct copies simply cut them off. Each reader, writer and
// fill finds its row through the context, so the context must already stand on the wanted row. The
// direct copies get a ready target pointer instead and hand their source position on to the next
// run. The lookup tables are built once at compile time and published as plain arrays.
struct Tables16 {
  uint8_t thresholds[16];
  uint16_t red[33], green[33], blue[33];
};

constexpr Tables16 makeTables16() {
  constexpr uint8_t kBayer4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  Tables16 t{};
  for (int i = 0; i < 16; ++i) t.thresholds[i] = uint8_t(kBayer4[i] >> 1);  // 0..7
  // The largest index is (255 + 7) >> 3 = 32, one past the last 5-bit level, hence 33 entries.
  // Clamping the extra entry to 31 keeps dithered white from carrying into the neighbouring field.
  for (int v = 0; v < 33; ++v) {
    const int c = v > 31 ? 31 : v;
    t.red[v] = uint16_t(c << 10);
    t.green[v] = uint16_t(c << 5);
    t.blue[v] = uint16_t(c);
  }
  return t;
}

constexpr Tables16 kT16 = makeTables16();

// Limits the upper end alone, because the unsigned argument cannot be negative. The tables and
// shifts below rely on a result of 0..255.
inline int channel(uint16_t v) { return v > 255 ? 255 : v; }

inline uint16_t* row16(RasterContext* context, int x) {
  return reinterpret_cast<uint16_t*>(context->rowPointer()) + x;
}

// Copying the bytes avoids any demand that p be aligned to two bytes.
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

// Lists eight elements at a time, since an array cannot be initialized from another array by name.
#define E(t, s) t[s + 0], t[s + 1], t[s + 2], t[s + 3], t[s + 4], t[s + 5], t[s + 6], t[s + 7]
const uint8_t kThresholds16[16] = {E(kT16.thresholds, 0), E(kT16.thresholds, 8)};
const uint16_t kRed555[33] = {E(kT16.red, 0), E(kT16.red, 8), E(kT16.red, 16), E(kT16.red, 24), kT16.red[32]};
const uint16_t kGreen555[33] = {E(kT16.green, 0), E(kT16.green, 8), E(kT16.green, 16), E(kT16.green, 24),
                                kT16.green[32]};
const uint16_t kBlue555[33] = {E(kT16.blue, 0), E(kT16.blue, 8), E(kT16.blue, 16), E(kT16.blue, 24),
                               kT16.blue[32]};
#undef E

void readTarget555(RasterContext* context, int x0, int x1, RasterPixel* pixels) {
  const uint8_t* p = context->rowPointer() + 2 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    *pixels++ = expandPixel555(v);
  }
}

void readTarget565(RasterContext* context, int x0, int x1, RasterPixel* pixels) {
  const uint8_t* p = context->rowPointer() + 2 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    *pixels++ = expandPixel565(v);
  }
}

void writeSpan555(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* p = context->rowPointer() + 2 * size_t(x0);
  // Without dithering each channel loses its low three bits, so 100 becomes level 12 in every
  // column.
  if (context->ditherMode == 0) {
    for (int x = x0; x < x1; ++x, p += 2, ++pixels) {
      store16(p, uint16_t((channel(pixels->red) >> 3) << 10 | (channel(pixels->green) >> 3) << 5 |
                          channel(pixels->blue) >> 3));
    }
    return;
  }
  // Row and column are those of the target, not of the span, so adjacent spans of one row continue
  // the same pattern.
  const uint8_t* thresholds = kThresholds16 + (context->pixelRow() & 3) * 4;
  for (int x = x0; x < x1; ++x, p += 2, ++pixels) {
    const int t = thresholds[x & 3];
    // A channel of 100 is 12 * 8 + 4: thresholds 0..3 give level 12 and 4..7 give 13, which
    // averages out to the half step between them.
    store16(p, uint16_t(kRed555[(channel(pixels->red) + t) >> 3] | kGreen555[(channel(pixels->green) + t) >> 3] |
                        kBlue555[(channel(pixels->blue) + t) >> 3]));
  }
}

void writeSpan565(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* p = context->rowPointer() + 2 * size_t(x0);
  if (context->ditherMode == 0) {
    for (int x = x0; x < x1; ++x, p += 2, ++pixels) {
      store16(p, uint16_t((channel(pixels->red) >> 3) << 11 | (channel(pixels->green) >> 2) << 5 |
                          channel(pixels->blue) >> 3));
    }
    return;
  }
  const uint8_t* thresholds = kThresholds16 + (context->pixelRow() & 3) * 4;
  for (int x = x0; x < x1; ++x, p += 2, ++pixels) {
    const int t = thresholds[x & 3];
    // Green has six bits and thus steps of 4 instead of 8, so its threshold is halved to 0..3.
    const int r = channel(pixels->red) + t, g = channel(pixels->green) + (t >> 1), b = channel(pixels->blue) + t;
    // The sums can pass 255, and masking alone would turn 256 into 0, making the brightest pixels
    // dark. For blue, 256 >> 3 would be 32 and spill into the green field.
    const int red = r > 254 ? 0xf800 : (r & 0xf8) << 8;
    const int green = g > 254 ? 0x07e0 : (g & 0xfc) << 3;
    const int blue = b > 254 ? 31 : b >> 3;
    store16(p, uint16_t(red | green | blue));
  }
}

void fillSolid16Bit(RasterFill* fill, int x0, int x1) {
  RasterContext* context = fill->context;
  uint16_t pair[2];
  // One pattern row holds two pixels in four bytes, the first for even columns and the second for
  // odd ones.
  std::memcpy(pair, fill->solid.pattern[context->pixelRow() & 3], 4);
  uint16_t* p = row16(context, 0);
  int x = x0;
  // An odd start takes the second pixel of the pair, after which x is even and whole pairs fit.
  // For columns 3 to 8 the stores are 3 alone, 4 with 5, 6 with 7, then 8 alone.
  if (x & 1) std::memcpy(p + x++, &pair[1], 2);
  for (; x + 2 <= x1; x += 2) std::memcpy(p + x, pair, 4);
  if (x < x1) std::memcpy(p + x, &pair[0], 2);
}

namespace {

using namespace image_sources;

// Looks each index up in the palette, whose entries are four bytes starting with blue, and passes
// red, green, blue to the packer. If the image or palette is absent, it returns before walking, so
// neither target nor position changes.
template <typename Convert>
void copyFrom8(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target, Convert c) {
  if (!usable(s) || !s->firstPaletteEntry) return;
  walk(s, pos, n, [&](int i, int x, int y) {
    const uint8_t* e = s->firstPaletteEntry + 4 * size_t(s->pixelRows[size_t(y) * size_t(s->rowBytes) + size_t(x)]);
    store16(target + 2 * size_t(i), c(e[2], e[1], e[0]));
  });
}

// Both packers expect channels of 0..255, which palette bytes satisfy; nothing is clamped here.
inline uint16_t pack555(int r, int g, int b) { return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3); }
inline uint16_t pack565(int r, int g, int b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); }
// Each shift drops the top bits of one channel straight into its field: 0x00ff8040 gives 0x7c00,
// 0x200 and 8, together 0x7e08. The highest byte is masked away.
inline uint16_t v32To555(uint32_t v) { return uint16_t((v >> 9 & 0x7c00) | (v >> 6 & 0x3e0) | (v >> 3 & 0x1f)); }
inline uint16_t v32To565(uint32_t v) { return uint16_t((v >> 8 & 0xf800) | (v >> 5 & 0x7e0) | (v >> 3 & 0x1f)); }
// Exactly this: the low green bit takes the OR of blue's top bit and green's low bit.
inline uint16_t v555To565(uint16_t v) { return uint16_t((v & 0x3f) | ((v & 0xfff0) << 1)); }

}  // namespace

void copyNearest8To555(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t) {
  copyFrom8(s, p, n, t, pack555);
}
void copyNearest8To565(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t) {
  copyFrom8(s, p, n, t, pack565);
}

void copyNearest16To555(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  if (!usable(s)) return;
  const int ix = pos->x >> 16, iy = pos->y >> 16;
  // Source and target share the format, so a run can be copied whole if it advances exactly one
  // column per pixel, stays on one row and lies fully inside the image. Anything else goes through
  // the walk.
  if (s->xStep == 0x10000 && s->yStep == 0 && ix >= 0 && ix + n <= s->width && iy >= 0 && iy < s->height) {
    std::memcpy(target, s->pixelRows + size_t(iy) * size_t(s->rowBytes) + 2 * size_t(ix), 2 * size_t(n));
    // The position must end where stepping pixel by pixel would have left it, fraction included:
    // from x = 0x28000, four pixels copy columns 2 to 5 and leave 0x68000. The sum is formed in 64
    // bits so that it cannot overflow before wrapping.
    pos->x = wrapInt32(int64_t(pos->x) + int64_t(n) * 0x10000);
    return;
  }
  walk(s, pos, n, [&](int i, int x, int y) { store16(target + 2 * size_t(i), raw16(s, x, y)); });
}

void copyNearest16To565(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  if (!usable(s)) return;
  // Every pixel changes format here, so there is no whole-run copy as in copyNearest16To555.
  walk(s, pos, n, [&](int i, int x, int y) { store16(target + 2 * size_t(i), v555To565(raw16(s, x, y))); });
}

void copyNearest32To555(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  if (!usable(s)) return;
  walk(s, pos, n, [&](int i, int x, int y) { store16(target + 2 * size_t(i), v32To555(raw32(s, x, y))); });
}

void copyNearest32To565(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  if (!usable(s)) return;
  walk(s, pos, n, [&](int i, int x, int y) { store16(target + 2 * size_t(i), v32To565(raw32(s, x, y))); });
}

void copyNearestExternalTo555(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  // The result of external is not used, so no substitute pixels are written when it reports
  // failure.
  external<uint16_t>(s, pos, n, [&](int i, uint16_t v) { store16(target + 2 * size_t(i), v); });
}

void copyNearestExternalTo565(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  external<uint16_t>(s, pos, n, [&](int i, uint16_t v) { store16(target + 2 * size_t(i), v555To565(v)); });
}
