#pragma once
// Span procedures by pixel format: destination readers, span writers, solid
// span fills, image fetchers and direct copies, gradient colour generation.
// All spans are half-open [x0, x1) on the context's current target row.
#include <cstdint>

#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_procs.h"

// Destination readers.
void readBlankTarget(RasterContext* context, int x0, int x1, RasterPixel* pixels);
void readTarget32Bit(RasterContext* context, int x0, int x1, RasterPixel* pixels);

// Span writers.
void writeSpan32Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels);

// Solid span fills from the fill's 4x4 pattern.
void fillSolid32Bit(RasterFill* fill, int x0, int x1);
// count copies of the 32-bit value from p on (any alignment), in wide stores.
void storeRepeated32(uint8_t* p, uint32_t value, size_t count);

// Whether the opaque fill's span procedure writes the same bytes on every row of its
// context's target (no dither, no change down the column).
bool paintsRowsAlike(const RasterFill* fill);

// Image fetchers (the source position is advanced and handed back).
void fetchNothing(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                  RasterPixel* out);
void fetchNearest8(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                   RasterPixel* out);
void fetchNearest16(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                    RasterPixel* out);
void fetchNearest32(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                    RasterPixel* out);
void fetchNearestExternal(const RasterImageSampling* sampling, RasterSourcePosition* position,
                          int count, RasterPixel* out);
void fetchBilinear8(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                    RasterPixel* out);
void fetchBilinear16(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                     RasterPixel* out);
void fetchBilinear32(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                     RasterPixel* out);
void fetchBilinearPairs8(const RasterImageSampling* sampling, RasterSourcePosition* position,
                         int count, RasterPixel* out);
void fetchBilinearPairs16(const RasterImageSampling* sampling, RasterSourcePosition* position,
                          int count, RasterPixel* out);
void fetchBilinearPairs32(const RasterImageSampling* sampling, RasterSourcePosition* position,
                          int count, RasterPixel* out);

// Direct copies into 32-bit targets.
void copyNearest8To32(const RasterImageSampling* sampling, RasterSourcePosition* position, int count,
                      uint8_t* target);
void copyNearest16To32(const RasterImageSampling* sampling, RasterSourcePosition* position,
                       int count, uint8_t* target);
void copyNearest32To32(const RasterImageSampling* sampling, RasterSourcePosition* position,
                       int count, uint8_t* target);
void copyNearestExternalTo32(const RasterImageSampling* sampling, RasterSourcePosition* position,
                             int count, uint8_t* target);

// Gradient colours of [x0, x1) (at most 256) from the fill's ramp.
void linearGradientSpan(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
void radialGradientSpan(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
void gradientSpan(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
