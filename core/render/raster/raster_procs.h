#pragma once
// The process-wide procedure tables of the rasteriser: per target SurfaceFormat,
// per image ImageFormat and per dither mode, plus the shared lookup tables
// (bilinear weights, squares) and the basic premultiplied blends.
#include <cstdint>

#include "core/render/raster/raster_edge.h"

struct ActiveEdge;

// Pixel formats of render targets.
enum class SurfaceFormat : uint8_t {
  Indexed1 = 0,
  Indexed2 = 1,
  Indexed4 = 2,
  Indexed8 = 3,  // pixels index the target's SharedPalette
  Rgb555 = 4,    // red bits 10-14, green 5-9, blue 0-4
  Rgb565 = 5,    // red 11-15, green 5-10, blue 0-4
  Rgb24 = 6,     // bytes blue, green, red
  Argb32 = 7,    // blue bits 0-7, green 8-15, red 16-23, alpha 24-31
  Argb32NoCopy = 8,  // as Argb32, without direct image copies
};
inline constexpr int kSurfaceFormatCount = 9;

// Pixel formats of raster images.
enum class ImageFormat : uint8_t {
  Indexed1 = 0,
  Indexed2 = 1,
  Indexed4 = 2,
  Indexed8 = 3,  // through the image's palette
  Rgb555 = 4,
  Argb32 = 5,    // the 32-bit target layout
  External = 6,  // read from a video decoder's image
};
inline constexpr int kImageFormatCount = 7;

inline constexpr int kDitherModeCount = 3;
inline constexpr int kFillRuleCount = 3;

int surfaceFormatBitsPerPixel(SurfaceFormat format);

// Writes RasterPixels into [x0, x1) of the context's current target row.
using RasterWriteProc = void (*)(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
// Reads [x0, x1) of the current target row.
using RasterReadProc = void (*)(RasterContext* context, int x0, int x1, RasterPixel* pixels);
// One palette index per pixel (indexed targets); false when none were produced.
using RasterMatchProc = bool (*)(RasterContext* context, int x0, int x1, const RasterPixel* pixels,
                                 uint8_t* indices);

// 257 premultiplied colours (blue, green, red, alpha) by gradient position 0..256.
struct GradientRamp {
  uint8_t entries[257][4];
};

// Colour lookup tables of an image fill's channel transform.
struct ChannelTables {
  uint8_t red[256];
  uint8_t green[256];
  uint8_t blue[256];
  uint8_t alpha[256];
  uint8_t premultiplied;  // 1: pixels are un-premultiplied before and premultiplied after
};

// Procedures not yet available for a format are null; the rasteriser draws
// nothing into a target whose writer or reader is missing.
struct RasterProcTable {
  RasterMatchProc paletteMatchers[kDitherModeCount];
  RasterWriteProc spanWriters[kSurfaceFormatCount];
  RasterWriteProc simdSpanWriters[kSurfaceFormatCount];
  RasterSpanProc solidFills[kSurfaceFormatCount];
  // Direct copies per target format and image format (rows of targets 3, 4, 5, 7 only).
  RasterCopyProc directCopies[kSurfaceFormatCount][kImageFormatCount];
  RasterFetchProc nearestFetchers[kImageFormatCount];
  RasterFetchProc bilinearFetchers[kImageFormatCount];
  RasterFetchProc bilinearPairFetchers[kImageFormatCount];
  RasterFetchProc simdBilinearFetchers[kImageFormatCount];
  RasterReadProc readers[kSurfaceFormatCount];
  uint8_t ready;
  uint16_t squares[258];  // i x i, capped at 0xffff
  // By fx x 8 + fy (top three fraction bits): weights of the pixel, its right
  // neighbour, the pixel below and the one below right, summing to 8.
  int32_t bilinearWeights[64][4];
};

// Set once, while the first table is built, and only read afterwards.
extern bool processorHasSse;
extern bool processorHasSse2;

void initRasterTables(RasterProcTable* table);
// The process's table, built on first use.
const RasterProcTable* chooseRasterProcs();

// The bilinear weight table, also used where no context is at hand.
const int32_t (*bilinearWeightTable())[4];

// 5-bit channel to 8 bits: 0 -> 0, 31 -> 255.
extern const uint8_t kExpand5To8[32];
// One 5-5-5 pixel (images and targets) as opaque 8-bit channels.
inline RasterPixel expandPixel555(uint16_t v) {
  return RasterPixel{kExpand5To8[v & 31], kExpand5To8[(v >> 5) & 31], kExpand5To8[(v >> 10) & 31], 255};
}
// One 5-6-5 target pixel; green widens as 0 when 0, else (g << 2) OR 3.
inline RasterPixel expandPixel565(uint16_t v) {
  const int g = (v >> 5) & 63;
  return RasterPixel{kExpand5To8[v & 31], uint8_t(g ? g << 2 | 3 : 0), kExpand5To8[v >> 11], 255};
}
// 17 dither masks of 4x4 cells (rows from the high nibble); entry k has k
// cells of the second colour.
extern const uint16_t kDitherMasks[17];

// destination = source + (((256 - source alpha) x destination) >> 8) per channel.
void blendPixelsOver(const RasterPixel* source, RasterPixel* destination, int count);
void blendColorOver(const RasterPixel& source, RasterPixel* destination, int count);

// entry i = clamp((addend x 256 + i x multiplier) >> 8, 0, 255).
void buildChannelTable(int multiplier, int addend, uint8_t* table);
void applyChannelTables(const ChannelTables* tables, RasterPixel* pixels, int count);

// Writes the 4x4 pattern of two pixel values selected by mask (rows from the
// high nibble) in the target encoding; row k at out + k x rowStep x 4.
void expandPattern(uint16_t mask, uint32_t first, uint32_t second, SurfaceFormat format, int rowStep,
                   uint8_t* out);

// Per pixel position within a byte, the shift that brings its bits to the low
// end; null for formats that are not packed indexed.
const uint8_t* indexedPixelShifts(ImageFormat format);
