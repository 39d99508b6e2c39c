// Indexed targets: palette matchers, span writers and readers, solid pattern
// fills and the direct copies into 8-bit targets.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/render/raster/image_sources.h"
#include "core/render/raster/palette.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_formats.h"

namespace {

// Turns colours into palette indices and packs them into rows of 1 to 8 bits per pixel, and reads
// such rows back. The inverse cube maps a 12-bit colour, four bits per channel, to an index; the
// matchers differ in how they reduce channels to those four bits. The packed writers run the
// context's matcher on one chunk at a time and merge the indices into the row. Error diffusion
// also keeps per-thread rows, which carry errors between chunks and rows until they are released.
// The direct copies skip the matcher and dither in order with the image's own cube.
constexpr uint8_t kBayer8[64] = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4,  36, 14, 46,
    6,  38, 60, 28, 52, 20, 62, 30, 54, 22, 3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27,
    49, 17, 57, 25, 15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

struct Tables {
  uint8_t ordered[64];
  uint8_t diffusion[64];
  uint16_t red[32], green[32], blue[32];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < 64; ++i) {
    // Dividing 0..63 by four uses each threshold 0..15 four times in the 8 by 8 cell, so it spans
    // one full step of 16.
    t.ordered[i] = uint8_t(kBayer8[i] >> 2);             // 0..15
    // This narrower range centres the rounding on the half step and leaves most of the dithering
    // to the carried errors.
    t.diffusion[i] = uint8_t(4 + (kBayer8[i] >> 3));     // 4..11, around the half step
  }
  for (int v = 0; v < 32; ++v) {
    // The largest ordered sum is (255 + 15) >> 4 = 16, which must count as level 15 or it would
    // carry into the next field of the cube index.
    const int c = v > 15 ? 15 : v;
    t.red[v] = uint16_t(c << 8);
    t.green[v] = uint16_t(c << 4);
    t.blue[v] = uint16_t(c);
  }
  return t;
}

constexpr Tables kTables = makeTables();

inline int channel(uint16_t v) { return v > 255 ? 255 : v; }

// A channel of 100 is 6 * 16 + 4: thresholds 0..11 give level 6 and 12..15 give 7, so a quarter of
// the cell takes the higher level. Thresholds above 15 are not expected.
inline int cubeIndexOrdered(const RasterPixel& p, int t) {
  return kCubeRedBits[(channel(p.red) + t) >> 4] | kCubeGreenBits[(channel(p.green) + t) >> 4] |
         kCubeBlueBits[(channel(p.blue) + t) >> 4];
}

// Error-diffusion rows: two rows of (red, green, blue) errors per pixel, width
// + 2 pixels each. They exchange roles at every new pixel row and last for one
// rasterize, so a later render of the same rows starts without old errors.
struct DiffusionRows {
  const RasterContext* context = nullptr;
  const uint8_t* pixels = nullptr;  // the target's, so a new target starts clean
  int width = 0;
  int row = 0;
  // The pointers and the remembered target may be relied on only while this is set; it is cleared
  // before storage is replaced or freed.
  bool valid = false;
  std::vector<int> storage;
  // Both pointers lead into storage and swap places at a new row, so no errors need to be copied.
  int* current = nullptr;
  int* next = nullptr;
};

// One set per thread lets threads render at the same time without mixing their errors.
thread_local DiffusionRows tDiffusion;

// Returns the rows prepared for the context's current pixel row. Repeated calls on the same row
// change nothing, so later chunks still see the errors left by earlier ones. Null means the memory
// could not be had.
DiffusionRows* diffusionRows(RasterContext* context) {
  DiffusionRows& d = tDiffusion;
  const int width = context->target() ? context->target()->width : 0;
  const int row = context->pixelRow();
  const uint8_t* pixels = context->target() ? context->target()->pixels : nullptr;
  // Any change of context, target memory or width starts over with zeroed rows, since old errors
  // would belong to other pixels.
  if (!d.valid || d.context != context || d.pixels != pixels || d.width != width) {
    const size_t n = size_t(width + 2) * 3;
    // Cleared first so that a failed allocation cannot leave the old pointers in use.
    d.valid = false;
    try {
      d.storage.assign(2 * n, 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    d.current = d.storage.data();
    d.next = d.current + n;
    d.context = context;
    d.pixels = pixels;
    d.width = width;
    d.row = row;
    d.valid = true;
  } else if (row != d.row) {
    // The errors collected for the row below become the current ones, and the used row is zeroed
    // to collect for the row after.
    std::swap(d.current, d.next);
    std::memset(d.next, 0, size_t(width + 2) * 3 * sizeof(int));
    // A jump of more than one row carries nothing over.
    if (row != d.row + 1 && row != d.row - 1) std::memset(d.current, 0, size_t(width + 2) * 3 * sizeof(int));
    d.row = row;
  }
  return &d;
}

void writeIndices(RasterContext* context, int x0, int x1, const RasterPixel* pixels, int bits) {
  // The indices of one chunk are held here because several pixels share a byte and must be merged
  // bit by bit.
  uint8_t indices[RasterContext::kSpanChunk];
  uint8_t* row = context->rowPointer();
  for (int c0 = x0; c0 < x1; c0 += RasterContext::kSpanChunk) {
    const int c1 = x1 - c0 > RasterContext::kSpanChunk ? c0 + RasterContext::kSpanChunk : x1;
    if (!context->paletteMatcher() || !targetInverseCube(context)) return;
    // Without indices the chunk stays unpainted.
    if (!context->paletteMatcher()(context, c0, c1, pixels + (c0 - x0), indices)) continue;
    const int perByte = 8 / bits;
    const int fieldMask = (1 << bits) - 1;
    for (int x = c0; x < c1; ++x) {
      uint8_t& b = row[x / perByte];
      // The leftmost pixel sits in the highest bits. With 2 bits per pixel, column 5 is the second
      // field of byte 1 and is shifted by 4.
      const int shift = 8 - bits - bits * (x % perByte);
      // Clearing just this field preserves neighbouring pixels in the same byte, including those
      // outside the span.
      b = uint8_t((b & ~(fieldMask << shift)) | ((indices[x - c0] & fieldMask) << shift));
    }
  }
}

}  // namespace

// The elements are spelled out because an array cannot be initialized from another array; each one
// is a compile-time constant.
const uint8_t kOrderedThresholds[64] = {
#define R(i) kTables.ordered[i]
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12),
    R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25),
    R(26), R(27), R(28), R(29), R(30), R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38),
    R(39), R(40), R(41), R(42), R(43), R(44), R(45), R(46), R(47), R(48), R(49), R(50), R(51),
    R(52), R(53), R(54), R(55), R(56), R(57), R(58), R(59), R(60), R(61), R(62), R(63)};
#undef R
const uint8_t kDiffusionThresholds[64] = {
#define R(i) kTables.diffusion[i]
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12),
    R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25),
    R(26), R(27), R(28), R(29), R(30), R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38),
    R(39), R(40), R(41), R(42), R(43), R(44), R(45), R(46), R(47), R(48), R(49), R(50), R(51),
    R(52), R(53), R(54), R(55), R(56), R(57), R(58), R(59), R(60), R(61), R(62), R(63)};
#undef R
#define C16(t, s) t[s + 0], t[s + 1], t[s + 2], t[s + 3], t[s + 4], t[s + 5], t[s + 6], t[s + 7]
const uint16_t kCubeRedBits[32] = {C16(kTables.red, 0), C16(kTables.red, 8), C16(kTables.red, 16),
                                   C16(kTables.red, 24)};
const uint16_t kCubeGreenBits[32] = {C16(kTables.green, 0), C16(kTables.green, 8), C16(kTables.green, 16),
                                     C16(kTables.green, 24)};
const uint16_t kCubeBlueBits[32] = {C16(kTables.blue, 0), C16(kTables.blue, 8), C16(kTables.blue, 16),
                                    C16(kTables.blue, 24)};
#undef C16

// A missing target, palette or cube all come back as null, so callers need a single test.
const uint8_t* targetInverseCube(const RasterContext* context) {
  const RasterTarget* t = context->target();
  return t && t->palette ? t->palette->inverseCube : nullptr;
}

const uint8_t* targetPaletteEntries(const RasterContext* context) {
  const RasterTarget* t = context->target();
  return t && t->palette ? &t->palette->palette.entries[0][0] : nullptr;
}

// Uses no thresholds, so equal colours get equal indices wherever they lie.
bool matchPaletteNearest(RasterContext* context, int x0, int x1, const RasterPixel* pixels, uint8_t* out) {
  const uint8_t* cube = targetInverseCube(context);
  if (!cube) return false;
  for (int x = x0; x < x1; ++x, ++pixels) {
    *out++ = cube[inverseCubeCell(channel(pixels->red), channel(pixels->green), channel(pixels->blue))];
  }
  return true;
}

bool matchPaletteOrdered(RasterContext* context, int x0, int x1, const RasterPixel* pixels, uint8_t* out) {
  const uint8_t* cube = targetInverseCube(context);
  if (!cube) return false;
  // The pattern is tied to target row and column, so chunks and adjacent spans join without a
  // seam.
  const uint8_t* thresholds = kOrderedThresholds + (context->pixelRow() & 7) * 8;
  for (int x = x0; x < x1; ++x, ++pixels) *out++ = cube[cubeIndexOrdered(*pixels, thresholds[x & 7])];
  return true;
}

bool matchPaletteDiffused(RasterContext* context, int x0, int x1, const RasterPixel* pixels, uint8_t* out) {
  const uint8_t* cube = targetInverseCube(context);
  const uint8_t* entries = targetPaletteEntries(context);
  // A negative column would address memory in front of the error rows, so such spans are refused.
  if (!cube || !entries || x0 < 0) return false;
  DiffusionRows* d = diffusionRows(context);
  if (!d) return false;
  // The error rows cover the target's width, and columns beyond it would write past their end.
  if (x1 > d->width) x1 = d->width;
  const uint8_t* thresholds = kDiffusionThresholds + (context->pixelRow() & 7) * 8;
  for (int x = x0; x < x1; ++x, ++pixels) {
    // Pixel x uses slot x + 1. The spare slot on each side takes errors pushed left of the first
    // column and right of the last, so the edges need no tests.
    int* here = d->current + 3 * (x + 1);
    int* below = d->next + 3 * (x + 1);
    const int t = thresholds[x & 7];
    // The sum is deliberately left unclamped here, as the error computed below must include
    // everything carried in.
    const int value[3] = {channel(pixels->red) + here[0], channel(pixels->green) + here[1],
                          channel(pixels->blue) + here[2]};
    int level[3];
    for (int k = 0; k < 3; ++k) {
      const int v = (value[k] + t) >> 4;
      // Carried errors can push the sum below zero or above 255, so the level is limited to the
      // cube's range.
      level[k] = v < 0 ? 0 : v > 15 ? 15 : v;
    }
    const uint8_t index = cube[level[0] << 8 | level[1] << 4 | level[2]];
    *out++ = index;
    const uint8_t* e = entries + 4 * size_t(index);
    // Palette entries begin with blue, while the values and errors are kept red first.
    const int chosen[3] = {e[2], e[1], e[0]};
    for (int k = 0; k < 3; ++k) {
      const int error = value[k] - chosen[k];
      // Half the error goes to the next pixel, a quarter below left and a quarter straight below.
      // An error of 15 passes on 7, 3 and 3. The next pixel reads its share in the following
      // iteration, so the loop has to run left to right.
      here[3 + k] += error >> 1;
      below[k - 3] += error >> 2;
      below[k] += error >> 2;
    }
  }
  return true;
}

void releaseDiffusionRows() {
  tDiffusion.valid = false;
  // Swapping with an empty vector gives the memory back, which clearing would not do. The pointers
  // are reset along with it.
  std::vector<int>().swap(tDiffusion.storage);
  tDiffusion.current = tDiffusion.next = nullptr;
}

// Extracts each field with the same shift as writeIndices, then looks up its colour. The palette's
// alpha is ignored and pixels come back opaque; without a palette they are opaque black.
void readTargetIndexed(RasterContext* context, int x0, int x1, RasterPixel* pixels) {
  const uint8_t* entries = targetPaletteEntries(context);
  const int bits = surfaceFormatBitsPerPixel(context->surfaceFormat());
  const uint8_t* row = context->rowPointer();
  const int perByte = 8 / bits;
  const int fieldMask = (1 << bits) - 1;
  for (int x = x0; x < x1; ++x) {
    const int shift = 8 - bits - bits * (x % perByte);
    const int index = (row[x / perByte] >> shift) & fieldMask;
    if (!entries) {
      *pixels++ = RasterPixel{0, 0, 0, 255};
      continue;
    }
    const uint8_t* e = entries + 4 * index;
    *pixels++ = RasterPixel{e[0], e[1], e[2], 255};
  }
}

// The packed depths differ in field width alone, and each must divide 8 so that no pixel crosses a
// byte.
void writeSpan1Bit(RasterContext* c, int x0, int x1, const RasterPixel* p) { writeIndices(c, x0, x1, p, 1); }
void writeSpan2Bit(RasterContext* c, int x0, int x1, const RasterPixel* p) { writeIndices(c, x0, x1, p, 2); }
void writeSpan4Bit(RasterContext* c, int x0, int x1, const RasterPixel* p) { writeIndices(c, x0, x1, p, 4); }

void writeSpan8Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  if (!context->paletteMatcher() || !targetInverseCube(context)) return;
  uint8_t* row = context->rowPointer();
  for (int c0 = x0; c0 < x1; c0 += RasterContext::kSpanChunk) {
    const int c1 = x1 - c0 > RasterContext::kSpanChunk ? c0 + RasterContext::kSpanChunk : x1;
    // One index fills one byte, so the matcher writes straight into the row and no merging is
    // needed. Its result is not tested, since there is no later packing step to skip.
    context->paletteMatcher()(context, c0, c1, pixels + (c0 - x0), row + c0);
  }
}

void maskPartialWords(uint8_t* row, int64_t b0, int64_t b1, uint32_t pattern) {
  if (b1 <= b0) return;
  uint8_t bytes[4];
  std::memcpy(bytes, &pattern, 4);
  // Both byte numbers are inclusive; taking b1 - 1 keeps a range ending on a byte boundary from
  // touching the next byte.
  const int64_t first = b0 >> 3, last = (b1 - 1) >> 3;
  for (int64_t i = first; i <= last; ++i) {
    // Bit positions count from the high bit of each byte.
    const int from = i == first ? int(b0 & 7) : 0;
    const int to = i == last ? int(((b1 - 1) & 7) + 1) : 8;
    // For bits 3 to 12, byte 0 gets the mask 0x1f and byte 1 gets 0xf8. A range within one byte
    // combines both cuts.
    const uint8_t mask = uint8_t((0xff >> from) & (0xff << (8 - to)));
    // The pattern byte is chosen by position in the row, not in the range, so the pattern keeps
    // its phase wherever the fill starts.
    row[i] = uint8_t((row[i] & ~mask) | (bytes[i & 3] & mask));
  }
}

void fillSolidPacked(RasterFill* fill, int x0, int x1) {
  RasterContext* context = fill->context;
  const int bpp = surfaceFormatBitsPerPixel(context->surfaceFormat());
  uint32_t pattern;
  std::memcpy(&pattern, fill->solid.pattern[context->pixelRow() & 3], 4);
  // Columns become bit positions in 64 bits, so multiplying by the depth cannot overflow.
  maskPartialWords(context->rowPointer(), int64_t(x0) * bpp, int64_t(x1) * bpp, pattern);
}

bool indexedSolidPattern(const RasterContext* context, const RasterPixel& a, uint32_t* first,
                         uint32_t* second, uint16_t* mask) {
  const uint8_t* cube = targetInverseCube(context);
  const uint8_t* entries = targetPaletteEntries(context);
  if (!cube || !entries) return false;
  const int red = channel(a.red), green = channel(a.green), blue = channel(a.blue);
  // With one bit per pixel the pair is fixed to the matches of black and white, and brightness
  // alone picks the mask. A grey of 128 gives (384 + 3) / 48 = 8; white gives 16, the highest
  // index used.
  if (context->surfaceFormat() == SurfaceFormat::Indexed1) {
    *first = cube[0] & 1;
    *second = cube[0xfff] & 1;
    *mask = kDitherMasks[(red + green + blue + 3) / 48];
    return true;
  }
  const int f = cube[inverseCubeCell(red, green, blue)];
  const uint8_t* p = entries + 4 * f;
  // The distance is the sum of the absolute channel differences.
  const int e1 = std::abs(p[2] - red) + std::abs(p[1] - green) + std::abs(p[0] - blue);
  *first = uint32_t(f);
  *second = uint32_t(f);
  // A match this close is used alone. Both values are already the same, so the mask makes no
  // visible difference.
  if (e1 < 8) {
    *mask = 0xffff;
    return true;
  }
  // Reflects the palette channel through the wanted one, so that the two average to it: wanting
  // 100 with 90 in the palette asks for 110. Results outside 0..255 are clamped.
  auto mirror = [](int c, int pc) {
    const int v = c - (pc - c);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  };
  const int e = cube[inverseCubeCell(mirror(red, p[2]), mirror(green, p[1]), mirror(blue, p[0]))];
  const uint8_t* q = entries + 4 * e;
  const int e2 = std::abs(q[2] - red) + std::abs(q[1] - green) + std::abs(q[0] - blue);
  // The share grows as the second colour comes closer: distances 10 and 30 give 4 of 16. The
  // divisor cannot be zero because the first distance is at least 8 here. An exact second match
  // would give 16 and is limited to 15.
  int k = 16 * e1 / (e1 + e2);
  if (k > 15) k = 15;
  *second = uint32_t(e);
  *mask = kDitherMasks[k];
  return true;
}

namespace {

using namespace image_sources;

// The ordered-dither index of a colour at target column x of the current row.
struct OrderedTarget {
  const uint8_t* cube;
  const uint8_t* thresholds;
  // Holds the target column of the run's first pixel, which keeps the dither in step with the row.
  int x0;
  uint8_t index(int i, uint32_t blue, uint32_t green, uint32_t red) const {
    const int t = thresholds[(x0 + i) & 7];
    // The channels are not clamped, so callers must pass 0..255 to stay within the tables.
    return cube[kCubeRedBits[(red + t) >> 4] | kCubeGreenBits[(green + t) >> 4] | kCubeBlueBits[(blue + t) >> 4]];
  }
};

bool orderedTarget(const RasterImageSampling* s, const uint8_t* target, OrderedTarget* o) {
  if (!s->inverseCube || !s->fill || !s->fill->context) return false;
  const RasterContext* c = s->fill->context;
  // The cube comes from the image sampling, not from the target's palette as in the matchers.
  o->cube = s->inverseCube;
  o->thresholds = kOrderedThresholds + (c->pixelRow() & 7) * 8;
  // At one byte per pixel, the distance from the row's start is the column. The target pointer
  // must therefore lie in the context's current row.
  o->x0 = int(target - c->rowPointer());
  return true;
}

}  // namespace

void copyNearest8To8(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  OrderedTarget o;
  // The checks run before the walk, so a missing image, palette, cube or context leaves target and
  // position unchanged.
  if (!usable(s) || !s->firstPaletteEntry || !orderedTarget(s, target, &o)) return;
  walk(s, pos, n, [&](int i, int x, int y) {
    const uint8_t* e = s->firstPaletteEntry + 4 * size_t(s->pixelRows[size_t(y) * size_t(s->rowBytes) + size_t(x)]);
    target[i] = o.index(i, e[0], e[1], e[2]);
  });
}

void copyNearest16To8(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  OrderedTarget o;
  if (!usable(s) || !orderedTarget(s, target, &o)) return;
  walk(s, pos, n, [&](int i, int x, int y) {
    const uint16_t v = raw16(s, x, y);
    // The 5-bit fields are widened to 8 bits first because the thresholds are scaled for channels
    // of 0..255.
    target[i] = o.index(i, kExpand5To8[v & 31], kExpand5To8[(v >> 5) & 31], kExpand5To8[(v >> 10) & 31]);
  });
}

void copyNearest32To8(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  OrderedTarget o;
  if (!usable(s) || !orderedTarget(s, target, &o)) return;
  walk(s, pos, n, [&](int i, int x, int y) {
    const uint32_t v = raw32(s, x, y);
    // The top byte of the source pixel plays no part in the match.
    target[i] = o.index(i, v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
  });
}

void copyNearestExternalTo8(const RasterImageSampling* s, RasterSourcePosition* pos, int n, uint8_t* target) {
  OrderedTarget o;
  // No check of the image rows is made here, as the pixels come through external instead of
  // pixelRows.
  if (!orderedTarget(s, target, &o)) return;
  external<uint32_t>(s, pos, n, [&](int i, uint32_t v) {
    target[i] = o.index(i, v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
  });
}
