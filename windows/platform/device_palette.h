#pragma once
// The device palette record that the host hands the window system for 8-bit screens and
// for the device side of each shared palette. Linux screens are never indexed, so these
// serve indexed images made at an explicit depth and stay plain functions of their inputs.
#include <cstdint>

#include "windows/platform/pixels.h"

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

// The device palette of a colour table: each entry's colour with kPaletteNoCollapse.
void buildLogPalette(const PaletteColor* colors, int count, DevicePalette& out);
// A colour table from device palette entries (spare bytes 0).
int copyPaletteEntries(const DevicePaletteEntry* entries, int count, PaletteColor* out);

// The screen's device palette over the system's current 256 entries: the renderer's
// screen palette, its own entries no-collapse, the system colours kept without flags.
void buildScreenPalette(const DevicePaletteEntry system[256], int reservedCount, DevicePalette& out);
