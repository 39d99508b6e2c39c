#pragma once
// Per-channel colour transforms (the type itself is shared with the edge
// builders and lives with the fill records).
#include <cstdint>

#include "core/render/raster/raster_edge.h"

// clamp(addend + ((value x multiplier) >> 8), 0, 255).
int transformChannel(int value, int multiplier, int addend);
// clamp(value + addend, 0, 255).
int offsetChannel(int value, int addend);
