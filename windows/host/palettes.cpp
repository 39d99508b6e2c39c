/*
 * Converts colours between PaletteColor's blue-first order and the device palette's red-first
 * entries, and fills colour tables for screens and explicit depths. The conversions limit their
 * count to 0 to 256, and callers provide output arrays with enough room.
 */
#include "windows/host/palettes.h"

void buildLogPalette(const PaletteColor* colors, int count, DevicePalette& out) {
  out.version = 0x300;
  if (count < 0) count = 0;
  if (count > 256) count = 256;
  out.count = static_cast<uint16_t>(count);
  for (int i = 0; i < count; ++i)
    out.entries[i] = {colors[i].red, colors[i].green, colors[i].blue, kPaletteNoCollapse};
}

int copyPaletteEntries(const DevicePaletteEntry* entries, int count, PaletteColor* out) {
  if (count < 0) count = 0;
  if (count > 256) count = 256;
  for (int i = 0; i < count; ++i) out[i] = {entries[i].blue, entries[i].green, entries[i].red, 0};
  return count;
}

void buildScreenPalette(const DevicePaletteEntry system[256], int reservedCount, DevicePalette& out) {
  // Half of the reserved colours sit at each end. For 20, n is 10: entries 0 to 9 and 246 to 255
  // are the system's, greys fill 10 to 29, and 216 cube colours fill 30 to 245.
  int n = reservedCount / 2;
  if (n < 0) n = 0;
  if (n > 128) n = 128;
  // The table between the system's colours: greys, then the cube while room is left.
  DevicePaletteEntry table[256] = {};
  for (int k = 0; k < 20 && n + k < 256; ++k) {
    uint8_t grey = static_cast<uint8_t>(k * 255 / 19);
    table[n + k] = {grey, grey, grey, kPaletteNoCollapse};
  }
  if (n + 20 < 256 - n) {
    int cubeCount = 236 - 2 * n;
    for (int c = 0; c < cubeCount; ++c) {
      // c is read as three base-6 digits with red slowest: 40 picks levels 1, 0 and 4. With n
      // below 10 there are more than 216 places, and the cube starts over.
      table[n + 20 + c] = {kCubeLevels[c / 36 % 6], kCubeLevels[c / 6 % 6], kCubeLevels[c % 6],
                           kPaletteNoCollapse};
    }
  }
  out.version = 0x300;
  out.count = 256;
  for (int i = 0; i < 256; ++i) {
    if (i < n || i >= 256 - n) out.entries[i] = {system[i].red, system[i].green, system[i].blue, 0};
    else out.entries[i] = table[i];
  }
}

int explicitDepthColors(int depth, PaletteColor* out) {
  if (depth == 1) {
    out[0] = {0, 0, 0, 0};
    out[1] = {255, 255, 255, 0};
    return 2;
  }
  if (depth == 4) {
    for (int i = 0; i < 16; ++i) {
      // Steps of 16 would end at 240, so the last entry is set to 255 to reach full white.
      uint8_t grey = static_cast<uint8_t>(i == 15 ? 255 : i * 16);
      out[i] = {grey, grey, grey, 0};
    }
    return 16;
  }
  // The renderer's colour cube, entries (blue, green, red).
  Palette cube{};
  fillColorCubePalette(&cube);
  for (uint32_t i = 0; i < cube.count; ++i) out[i] = {cube.entries[i][0], cube.entries[i][1], cube.entries[i][2], 0};
  return int(cube.count);
}
