/*
 * Converts between colour tables, whose bytes run blue, green, red, spare, and device palettes in
 * red, green, blue, flags order; fillScreenPalette works out the screen colours themselves.
 */
#include "windows/platform/device_palette.h"

#include "core/render/raster/palette.h"

void buildLogPalette(const PaletteColor* colors, int count, DevicePalette& out) {
  out.version = 0x300;
  // A count outside 0 to 256 is pulled in so that entries is not overrun; entries past it keep
  // what out held.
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
  Palette current{};
  for (int i = 0; i < 256; ++i) {
    current.entries[i][0] = system[i].blue;
    current.entries[i][1] = system[i].green;
    current.entries[i][2] = system[i].red;
  }
  current.count = 256;
  Palette screen{};
  const int kept = fillScreenPalette(current, reservedCount, &screen);
  out.version = 0x300;
  out.count = 256;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = screen.entries[i];
    // With kept = 10, entries 10 to 245 are flagged, while 0 to 9 and 246 to 255 get 0.
    const bool own = i >= kept && i < 256 - kept;
    out.entries[i] = {e[2], e[1], e[0], own ? kPaletteNoCollapse : uint8_t(0)};
  }
}
