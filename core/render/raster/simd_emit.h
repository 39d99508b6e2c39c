#pragma once
// The SSE2 emission of anti-aliased pixel rows: the same runs, partial-pixel
// sums and normalisation as RasterContext::emitCoverageRow, with each pixel
// held as four 16-bit lanes (blue, green, red, alpha) in one register.
#include "core/render/raster/raster_edge.h"

#if defined(__x86_64__) && defined(__SSE2__)
#define PLAYER_SIMD_EMIT 1

struct CoverageRun;

// Sets the two cached words of the SSE2 emission to -1: the span writer the
// direct 32-bit path was last checked against and the answer. Runs once at
// start-up.
void initSSE2Cache();

// The pixel a coverage run shows at column x: the sum over its sub-rows of
// their composited colours, as four 16-bit lane sums. The run's stacks are
// slots in store.
RasterPixel resolveSubPixelSSE2(const CoverageRun* run, RasterFill* const* store, int x, int pixelRow);
#endif
