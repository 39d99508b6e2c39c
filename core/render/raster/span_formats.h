#pragma once
// Span procedures of the indexed, 16-bit and 24-bit targets, the palette
// matchers, and the dither tables they share.
#include <cstdint>

#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_procs.h"

// Ordered thresholds 0..15 by (pixel row AND 7) x 8 + (x AND 7): dither mode 1
// and 8-bit direct copies.
extern const uint8_t kOrderedThresholds[64];
// Thresholds of dither mode 2, centred so that the >> 4 rounds.
extern const uint8_t kDiffusionThresholds[64];
// (channel + threshold) >> 4, clamped to 15, in the red, green and blue bits of a cube index.
extern const uint16_t kCubeRedBits[32];
extern const uint16_t kCubeGreenBits[32];
extern const uint16_t kCubeBlueBits[32];
// Thresholds 0..7 of 16-bit targets by (pixel row AND 3) x 4 + (x AND 3).
extern const uint8_t kThresholds16[16];
// Parts of a 5-5-5 pixel by (channel + threshold) >> 3, clamped to 31.
extern const uint16_t kRed555[33];
extern const uint16_t kGreen555[33];
extern const uint16_t kBlue555[33];

// The inverse cube of the context's target palette (null without one).
const uint8_t* targetInverseCube(const RasterContext* context);
// The first entry (blue, green, red, alpha) of the target palette, null without one.
const uint8_t* targetPaletteEntries(const RasterContext* context);

// Palette matchers; false when they produced no indices.
bool matchPaletteNearest(RasterContext* context, int x0, int x1, const RasterPixel* pixels, uint8_t* out);
bool matchPaletteOrdered(RasterContext* context, int x0, int x1, const RasterPixel* pixels, uint8_t* out);
bool matchPaletteDiffused(RasterContext* context, int x0, int x1, const RasterPixel* pixels, uint8_t* out);
// Frees this thread's error-diffusion rows; every rasterize ends with it.
void releaseDiffusionRows();

// Destination readers.
void readTargetIndexed(RasterContext* context, int x0, int x1, RasterPixel* pixels);
void readTarget555(RasterContext* context, int x0, int x1, RasterPixel* pixels);
void readTarget565(RasterContext* context, int x0, int x1, RasterPixel* pixels);
void readTarget24Bit(RasterContext* context, int x0, int x1, RasterPixel* pixels);

// Span writers.
void writeSpan1Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan2Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan4Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan8Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan555(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan565(RasterContext* context, int x0, int x1, const RasterPixel* pixels);
void writeSpan24Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels);

// Solid span fills.
void fillSolidPacked(RasterFill* fill, int x0, int x1);  // 1-, 2-, 4- and 8-bit
void fillSolid16Bit(RasterFill* fill, int x0, int x1);
void fillSolid24Bit(RasterFill* fill, int x0, int x1);
// Sets bits [b0, b1) of the 32-bit words at row (pixel order) to the pattern word.
void maskPartialWords(uint8_t* row, int64_t b0, int64_t b1, uint32_t pattern);

// The pixel values and dither mask of a solid colour on an indexed target
// (the preparation's nearest-pair choice); false without a palette.
bool indexedSolidPattern(const RasterContext* context, const RasterPixel& color, uint32_t* first,
                         uint32_t* second, uint16_t* mask);

// Direct copies into 8-bit, 5-5-5 and 5-6-5 targets.
void copyNearest8To8(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest16To8(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest32To8(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearestExternalTo8(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest8To555(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest16To555(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest32To555(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearestExternalTo555(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest8To565(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest16To565(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearest32To565(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
void copyNearestExternalTo565(const RasterImageSampling* s, RasterSourcePosition* p, int n, uint8_t* t);
