#pragma once
#include <cstdint>

#include "core/render/raster/palette.h"
#include "windows/platform/pixels.h"

// Palettes as the host builds them. Linux screens are never indexed, so these serve
// indexed images made at an explicit depth and stay plain functions of their inputs.

// One entry of a device palette: red, green, blue and flags.
struct DevicePaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
  friend constexpr bool operator==(const DevicePaletteEntry&, const DevicePaletteEntry&) = default;
};
// The entry is kept as it is, never merged with an equal colour already there.
inline constexpr uint8_t kPaletteNoCollapse = 0x04;

struct DevicePalette {
  uint16_t version = 0x300;
  uint16_t count = 0;
  DevicePaletteEntry entries[256];
};

// The colour cube's channel levels are the renderer's kCubeLevels.

// The device palette of a colour table: each entry's colour with kPaletteNoCollapse.
void buildLogPalette(const PaletteColor* colors, int count, DevicePalette& out);
// A colour table from device palette entries (spare bytes 0).
int copyPaletteEntries(const DevicePaletteEntry* entries, int count, PaletteColor* out);

// The screen palette: of the system's current 256 entries the first and last
// reservedCount / 2 keep their colours (no flags); between them 20 greys, then when
// room is left 236 - reservedCount colours of the colour cube, all no-collapse.
void buildScreenPalette(const DevicePaletteEntry system[256], int reservedCount, DevicePalette& out);

// The colour table of an indexed image made at an explicit depth: black and white
// for depth 1, sixteen greys for depth 4, the 216-colour cube otherwise. Answers
// the number of colours written (out has room for 256).
int explicitDepthColors(int depth, PaletteColor* out);
