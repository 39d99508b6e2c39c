#pragma once
// Preparation steps of the fill kinds, shared by the fill sources.
#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_procs.h"

inline constexpr uint32_t kNoCachedPixel = 0x80008000;

void prepareSolidFill(RasterFill* fill);
void prepareImageFill(RasterFill* fill);
void prepareGradientFill(RasterFill* fill);
// Fills the ramp from the stops (at most 8 are read).
// Whether a linear gradient paints the same bytes on every row of its target.
bool gradientRowsAlike(const RasterFill* fill);
void buildGradientRamp(const GradientStops& stops, GradientRamp* ramp);
