/*
 * Builds the tables through which the rasteriser picks a procedure by target format, image format
 * or dither mode, and holds the small pixel operations shared by them. Weights and dither masks
 * are computed at compile time, so they can be used before any procedure table exists. The
 * constant rows for targets and images are spread by initRasterTables into arrays indexed by
 * format code, and chooseRasterProcs does this once and hands out the same table afterwards. The
 * blends, channel tables and pattern expansion work on the caller's buffers and keep no state,
 * though the blends consult the processor flags.
 */
#include "core/render/raster/raster_procs.h"

#include <cstring>
#include <iterator>

#include "core/render/raster/raster_context.h"
#include "core/render/raster/cpu_features.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/simd_pixels.h"
#include "core/render/raster/span_formats.h"
#include "core/render/raster/span_procs.h"

// Both flags start false, so a blend called before they are set takes the plain loop.
bool processorHasSse = false;
bool processorHasSse2 = false;

namespace {

// Indexed by SurfaceFormat code. Rgb555 counts as 16 bits because its pixels are stored in two
// bytes.
constexpr uint8_t kBitsPerPixel[kSurfaceFormatCount] = {1, 2, 4, 8, 16, 16, 24, 32, 32};

struct WeightTable {
  int32_t w[64][4];
};

// The four area products sum to 64 and are rounded to eighths, which can miss the sum of 8. The
// largest weight, the first one on a tie, absorbs the difference. For fx = 4, fy = 1 the products
// 28, 28, 4, 4 round to 4, 4, 1, 1, and the result is 2, 4, 1, 1. Without this, flat areas would
// change brightness when sampled.
constexpr WeightTable makeWeights() {
  WeightTable t{};
  for (int fx = 0; fx < 8; ++fx) {
    for (int fy = 0; fy < 8; ++fy) {
      const int raw[4] = {(8 - fx) * (8 - fy), fx * (8 - fy), (8 - fx) * fy, fx * fy};
      int rounded[4];
      int sum = 0;
      int largest = 0;
      for (int i = 0; i < 4; ++i) {
        rounded[i] = (raw[i] + 4) >> 3;
        sum += rounded[i];
        if (rounded[i] > rounded[largest]) largest = i;
      }
      rounded[largest] += 8 - sum;
      for (int i = 0; i < 4; ++i) t.w[fx * 8 + fy][i] = rounded[i];
    }
  }
  return t;
}

constexpr WeightTable kWeights = makeWeights();
static_assert(kWeights.w[4 * 8 + 4][0] == 2 && kWeights.w[4 * 8 + 4][3] == 2);
static_assert(kWeights.w[0][0] == 8);

struct DitherTable {
  uint16_t masks[17];
};

// Entry k: the cells whose ordered threshold is below k take the second colour.
constexpr DitherTable makeDither() {
  // Each threshold from 0 to 15 occurs once, so every step of k hands exactly one more cell to the
  // second colour.
  constexpr int kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  DitherTable t{};
  for (int k = 0; k <= 16; ++k) {
    uint16_t mask = 0;
    for (int r = 0; r < 4; ++r) {
      for (int i = 0; i < 4; ++i) {
        // A set bit means the first colour, and the top left cell is bit 15. For k = 1 only
        // threshold 0 falls below k, which clears that bit and gives 0x7fff.
        if (kOrder[r][i] >= k) mask = uint16_t(mask | (1u << ((3 - r) * 4 + (3 - i))));
      }
    }
    t.masks[k] = mask;
  }
  return t;
}

constexpr DitherTable kDither = makeDither();
static_assert(kDither.masks[0] == 0xffff && kDither.masks[16] == 0);

// Shifts by pixel position in the byte, leftmost pixel first, since it occupies the highest bits.
constexpr uint8_t kShifts1[8] = {7, 6, 5, 4, 3, 2, 1, 0};
constexpr uint8_t kShifts2[4] = {6, 4, 2, 0};
constexpr uint8_t kShifts4[2] = {4, 0};

// The SIMD form of a procedure where the build has the SIMD pipelines, else the plain one.
#ifdef PLAYER_SIMD_PIXELS
#define SIMD_OR(simd, plain) simd
#else
// The preprocessor drops the first argument here, so a build without the SIMD pipelines never
// refers to those functions.
#define SIMD_OR(simd, plain) plain
#endif

// One row per target format, in SurfaceFormat order: the span writer and its SIMD form, the
// reader, the solid fill, then the direct copies from 8-bit, 5-5-5, 32-bit and decoder images
// (none into the packed indexed, 24-bit and no-copy targets).
struct TargetRow {
  SurfaceFormat format;
  RasterWriteProc writer;
  RasterWriteProc simdWriter;
  RasterReadProc reader;
  RasterSpanProc solidFill;
  // The null defaults let a row leave out its copies, so a user of directCopies has to test for
  // null.
  RasterCopyProc copyFrom8 = nullptr, copyFrom16 = nullptr, copyFrom32 = nullptr, copyFromExternal = nullptr;
};

// The SIMD column repeats the plain writer where no SIMD form is used, so it can be indexed for
// any format without a null test.
constexpr TargetRow kTargetRows[] = {
    {SurfaceFormat::Indexed1, writeSpan1Bit, writeSpan1Bit, readTargetIndexed, fillSolidPacked},
    {SurfaceFormat::Indexed2, writeSpan2Bit, writeSpan2Bit, readTargetIndexed, fillSolidPacked},
    {SurfaceFormat::Indexed4, writeSpan4Bit, writeSpan4Bit, readTargetIndexed, fillSolidPacked},
    {SurfaceFormat::Indexed8, writeSpan8Bit, writeSpan8Bit, readTargetIndexed, fillSolidPacked,  //
     copyNearest8To8, copyNearest16To8, copyNearest32To8, copyNearestExternalTo8},
    {SurfaceFormat::Rgb555, writeSpan555, SIMD_OR(writeSpan16BitMMX, writeSpan555), readTarget555, fillSolid16Bit,
     copyNearest8To555, copyNearest16To555, copyNearest32To555, copyNearestExternalTo555},
    {SurfaceFormat::Rgb565, writeSpan565, SIMD_OR(writeSpan16BitMMX, writeSpan565), readTarget565, fillSolid16Bit,
     copyNearest8To565, copyNearest16To565, copyNearest32To565, copyNearestExternalTo565},
    {SurfaceFormat::Rgb24, writeSpan24Bit, SIMD_OR(writeSpan24BitMMX, writeSpan24Bit), readTarget24Bit,
     fillSolid24Bit},
    {SurfaceFormat::Argb32, writeSpan32Bit, SIMD_OR(writeSpan32BitMMX, writeSpan32Bit), readTarget32Bit,
     fillSolid32Bit, copyNearest8To32, copyNearest16To32, copyNearest32To32, copyNearestExternalTo32},
    // The 32-bit target's procedures, without its direct copies.
    {SurfaceFormat::Argb32NoCopy, writeSpan32Bit, writeSpan32Bit, readTarget32Bit, fillSolid32Bit},
};

// One row per image format, in ImageFormat order: nearest, bilinear, bilinear in pairs and the
// SIMD bilinear fetcher. Packed indexed images, and decoder images sampled smoothly, fetch
// nothing.
struct ImageRow {
  ImageFormat format;
  RasterFetchProc nearest, bilinear, bilinearPairs, simdBilinear;
};

// Unsupported combinations name fetchNothing instead of null, so a fetcher can be called without a
// test.
constexpr ImageRow kImageRows[] = {
    {ImageFormat::Indexed1, fetchNothing, fetchNothing, fetchNothing, fetchNothing},
    {ImageFormat::Indexed2, fetchNothing, fetchNothing, fetchNothing, fetchNothing},
    {ImageFormat::Indexed4, fetchNothing, fetchNothing, fetchNothing, fetchNothing},
    {ImageFormat::Indexed8, fetchNearest8, fetchBilinear8, fetchBilinearPairs8,
     SIMD_OR(fetchBilinear8MMX, fetchBilinear8)},
    {ImageFormat::Rgb555, fetchNearest16, fetchBilinear16, fetchBilinearPairs16,
     SIMD_OR(fetchBilinear16MMX, fetchBilinear16)},
    {ImageFormat::Argb32, fetchNearest32, fetchBilinear32, fetchBilinearPairs32,
     SIMD_OR(fetchBilinear32MMX, fetchBilinear32)},
    {ImageFormat::External, fetchNearestExternal, fetchNothing, fetchNothing, fetchNothing},
};

#undef SIMD_OR

// Together with the size check, this proves that each format has exactly one row. A repeated
// format would overwrite one slot of the procedure table and leave another null.
constexpr bool rowsInOrder() {
  for (int i = 0; i < kSurfaceFormatCount; ++i)
    if (static_cast<int>(kTargetRows[i].format) != i) return false;
  for (int i = 0; i < kImageFormatCount; ++i)
    if (static_cast<int>(kImageRows[i].format) != i) return false;
  return true;
}
static_assert(std::size(kTargetRows) == kSurfaceFormatCount && std::size(kImageRows) == kImageFormatCount);
static_assert(rowsInOrder(), "one row per format, in the order of the format codes");

}  // namespace

const uint8_t kExpand5To8[32] = {
    0,   8,   16,  24,  33,  41,  49,  57,  66,  74,  82,  90,  99,  107, 115, 123,
    132, 140, 148, 156, 165, 173, 181, 189, 198, 206, 214, 222, 231, 239, 247, 255};

// The entries are constant expressions, so the array is filled before any dynamic initialiser
// could read it.
const uint16_t kDitherMasks[17] = {
    kDither.masks[0],  kDither.masks[1],  kDither.masks[2],  kDither.masks[3],  kDither.masks[4],
    kDither.masks[5],  kDither.masks[6],  kDither.masks[7],  kDither.masks[8],  kDither.masks[9],
    kDither.masks[10], kDither.masks[11], kDither.masks[12], kDither.masks[13], kDither.masks[14],
    kDither.masks[15], kDither.masks[16]};

int surfaceFormatBitsPerPixel(SurfaceFormat format) {
  // The code comes from an unsigned byte, so only the upper bound needs a test; unknown formats
  // give 0.
  const int f = static_cast<int>(format);
  return f < kSurfaceFormatCount ? kBitsPerPixel[f] : 0;
}

// Returns the compile-time table, not the copy in RasterProcTable, so image sampling does not
// depend on initRasterTables having run.
const int32_t (*bilinearWeightTable())[4] { return kWeights.w; }

void initRasterTables(RasterProcTable* t) {
  // Clearing first matters for directCopies: the columns of the packed indexed image formats are
  // never assigned below and must read as null.
  std::memset(t, 0, sizeof(*t));
  t->ready = 1;
  std::memcpy(t->bilinearWeights, kWeights.w, sizeof(t->bilinearWeights));
  // 255 x 255 = 65025 still fits 16 bits, but 256 x 256 = 65536 does not, so the last two entries
  // hold the cap.
  for (int i = 0; i < 258; ++i) {
    const int sq = i * i;
    t->squares[i] = static_cast<uint16_t>(sq > 0xffff ? 0xffff : sq);
  }
  choosePixelPipelineOnce();

  t->paletteMatchers[0] = matchPaletteNearest;
  t->paletteMatchers[1] = matchPaletteOrdered;
  t->paletteMatchers[2] = matchPaletteDiffused;

  // Slots are addressed by the row's own format code. Both tables are walked completely, so a new
  // procedure column needs a field in the row and an assignment here.
  for (const TargetRow& row : kTargetRows) {
    const int f = static_cast<int>(row.format);
    t->spanWriters[f] = row.writer;
    t->simdSpanWriters[f] = row.simdWriter;
    t->readers[f] = row.reader;
    t->solidFills[f] = row.solidFill;
    t->directCopies[f][static_cast<int>(ImageFormat::Indexed8)] = row.copyFrom8;
    t->directCopies[f][static_cast<int>(ImageFormat::Rgb555)] = row.copyFrom16;
    t->directCopies[f][static_cast<int>(ImageFormat::Argb32)] = row.copyFrom32;
    t->directCopies[f][static_cast<int>(ImageFormat::External)] = row.copyFromExternal;
  }
  for (const ImageRow& row : kImageRows) {
    const int f = static_cast<int>(row.format);
    t->nearestFetchers[f] = row.nearest;
    t->bilinearFetchers[f] = row.bilinear;
    t->bilinearPairFetchers[f] = row.bilinearPairs;
    t->simdBilinearFetchers[f] = row.simdBilinear;
  }
}

const RasterProcTable* chooseRasterProcs() {
  // A local static is initialised once even when several threads arrive together, and the others
  // wait until the table is filled. The table has static storage, so the pointer stays valid and
  // nobody frees it.
  static const RasterProcTable* table = [] {
    static RasterProcTable t;
    initRasterTables(&t);
    return &t;
  }();
  return table;
}

// The source must be premultiplied, with no colour above its alpha, because a lane sum past 255 is
// masked and wraps instead of saturating. With source alpha 128 and blue 64 over blue 200, the
// factor is 128 and the result 64 + (128 x 200 >> 8) = 164. Alpha 0 leaves the destination
// unchanged, and alpha 255 replaces it.
void blendPixelsOver(const RasterPixel* source, RasterPixel* destination, int count) {
#ifdef PLAYER_SIMD_PIXELS
  if (processorHasSse || processorHasSse2) {
    blendPixelsOverSimd(source, destination, count);
    return;
  }
#endif
  for (int i = 0; i < count; ++i) {
    // Two channels share each 32-bit product. That works while destination channels are at most
    // 255: 256 x 0x00ff00ff still fits, and neither lane spills into the other.
    destination[i] = pixelFromWords(blendWords(pixelWords(source[i]), pixelWords(destination[i])));
  }
}

void blendColorOver(const RasterPixel& source, RasterPixel* destination, int count) {
#ifdef PLAYER_SIMD_PIXELS
  if (processorHasSse || processorHasSse2) {
    blendColorOverSimd(source, destination, count);
    return;
  }
#endif
  // The source is the same for the whole span, so its words are formed once outside the loop.
  const PixelWords s = pixelWords(source);
  for (int i = 0; i < count; ++i) {
    destination[i] = pixelFromWords(blendWords(s, pixelWords(destination[i])));
  }
}

// Steps through the line in 8.8 fixed point, adding the multiplier per entry, so multiplier 256
// with addend 0 maps each value to itself. With multiplier 512 entry 100 is 51200 >> 8 = 200, and
// from entry 128 on the value is capped at 255.
void buildChannelTable(int multiplier, int addend, uint8_t* table) {
  int32_t value = addend * 256;
  for (int i = 0; i < 256; ++i) {
    const uint32_t v = static_cast<uint32_t>(value);
    // As an unsigned number a negative value is huge, so one comparison finds both ends of the
    // range, and the sign then decides between 0 and 255.
    if (v > 0xffff) {
      table[i] = value > 0 ? 255 : 0;
    } else {
      table[i] = static_cast<uint8_t>(v >> 8);
    }
    value += multiplier;
  }
}

void applyChannelTables(const ChannelTables* t, RasterPixel* pixels, int count) {
  for (int i = 0; i < count; ++i) {
    RasterPixel& p = pixels[i];
    // Channels are independent here, and the mask keeps each index inside its 256-entry table.
    if (!t->premultiplied) {
      p.red = t->red[p.red & 0xff];
      p.green = t->green[p.green & 0xff];
      p.blue = t->blue[p.blue & 0xff];
      p.alpha = t->alpha[p.alpha & 0xff];
      continue;
    }
    const uint32_t a = p.alpha & 0xff;
    const uint32_t na = t->alpha[a];
    // A premultiplied pixel with no alpha can carry no colour, so the colour tables are skipped.
    if (na == 0) {
      p = RasterPixel{0, 0, 0, 0};
      continue;
    }
    // Opaque colours are already free of alpha and index the tables directly. The factor na + 1
    // makes a new alpha of 255 return the table value exactly, as 256 x v >> 8 is v.
    if (a == 255) {
      p.red = uint16_t(((na + 1) * t->red[p.red & 0xff]) >> 8);
      p.green = uint16_t(((na + 1) * t->green[p.green & 0xff]) >> 8);
      p.blue = uint16_t(((na + 1) * t->blue[p.blue & 0xff]) >> 8);
    } else {
      // Un-premultiply, look up, premultiply again.
      const uint32_t u = a ? 65280 / a : 0;
      auto lookup = [&](const uint8_t* table, uint32_t c) {
        uint32_t index = (u * c) >> 8;
        // A colour above its alpha would scale past 255, so the index is held inside the table.
        if (index > 255) index = 255;
        return uint16_t(((na + 1) * table[index]) >> 8);
      };
      p.red = lookup(t->red, p.red);
      p.green = lookup(t->green, p.green);
      p.blue = lookup(t->blue, p.blue);
    }
    p.alpha = uint16_t(na);
  }
}

void expandPattern(uint16_t mask, uint32_t first, uint32_t second, SurfaceFormat format, int rowStep,
                   uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    // Row 0 takes the top four bits of the mask and row 3 the lowest four.
    const unsigned bits = (mask >> (12 - 4 * k)) & 0xf;
    uint32_t v[4];
    // The leftmost pixel is the highest bit of the nibble, and a set bit selects the first value.
    for (int i = 0; i < 4; ++i) v[i] = (bits >> (3 - i)) & 1 ? first : second;
    // rowStep counts 4-byte units. It must be at least 1 for indexed targets, 2 for 16-bit, 3 for
    // 24-bit and 4 for 32-bit ones, or the next row overwrites part of this one.
    uint8_t* row = out + k * rowStep * 4;
    switch (format) {
      case SurfaceFormat::Indexed1: {
        uint8_t b = 0;
        // Four 1-bit pixels fill half a byte, so the pattern goes into both halves: pixels 1, 0,
        // 1, 0 give 0xaa. The byte is then repeated to fill the 4-byte unit.
        for (int i = 0; i < 4; ++i) b = uint8_t(b | (v[i] & 1) << (7 - i) | (v[i] & 1) << (3 - i));
        for (int j = 0; j < 4; ++j) row[j] = b;
        break;
      }
      case SurfaceFormat::Indexed2: {
        uint8_t b = 0;
        // Four 2-bit pixels make exactly one byte: 3, 0, 3, 0 gives 0xcc.
        for (int i = 0; i < 4; ++i) b = uint8_t(b | (v[i] & 3) << (6 - 2 * i));
        for (int j = 0; j < 4; ++j) row[j] = b;
        break;
      }
      case SurfaceFormat::Indexed4: {
        const uint8_t b0 = uint8_t((v[0] & 15) << 4 | (v[1] & 15));
        const uint8_t b1 = uint8_t((v[2] & 15) << 4 | (v[3] & 15));
        // The pattern takes two bytes at 4 bits per pixel, so the pair is written twice to fill
        // the unit.
        row[0] = b0, row[1] = b1, row[2] = b0, row[3] = b1;
        break;
      }
      case SurfaceFormat::Indexed8:
        for (int i = 0; i < 4; ++i) row[i] = uint8_t(v[i]);
        break;
      case SurfaceFormat::Rgb555:
      case SurfaceFormat::Rgb565:
        for (int i = 0; i < 4; ++i) {
          const uint16_t p = uint16_t(v[i]);
          std::memcpy(row + 2 * i, &p, 2);
        }
        break;
      case SurfaceFormat::Rgb24:
        for (int i = 0; i < 4; ++i) {
          // Stores the low byte first, giving blue, green, red; the top byte of the value is
          // ignored.
          row[3 * i] = uint8_t(v[i]);
          row[3 * i + 1] = uint8_t(v[i] >> 8);
          row[3 * i + 2] = uint8_t(v[i] >> 16);
        }
        break;
      case SurfaceFormat::Argb32:
      case SurfaceFormat::Argb32NoCopy:
        for (int i = 0; i < 4; ++i) std::memcpy(row + 4 * i, &v[i], 4);
        break;
    }
  }
}

// The table is indexed by the pixel's position within its byte, x & 7, x & 3 or x & 1. The caller
// still masks the shifted byte: Indexed2 pixel 5 is position 1 of byte 1, with shift 4 and mask 3.
const uint8_t* indexedPixelShifts(ImageFormat format) {
  switch (format) {
    case ImageFormat::Indexed1: return kShifts1;
    case ImageFormat::Indexed2: return kShifts2;
    case ImageFormat::Indexed4: return kShifts4;
    default: return nullptr;
  }
}
