#pragma once
// Palettes of 8-bit targets, shared process-wide through the PaletteCache, each
// with an inverse colour cube that maps any colour to its nearest entry.
#include <cstdint>

#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_shared.h"

inline constexpr int kInverseCubeCells = 4096;

// The cube cell of a colour: (red >> 4) << 8 | (green >> 4) << 4 | blue >> 4.
inline int inverseCubeCell(int red, int green, int blue) {
  return (red >> 4) << 8 | (green >> 4) << 4 | (blue >> 4);
}

struct SharedPalette {
  virtual ~SharedPalette() = default;
  // The platform's palette object; the base answers the entry itself.
  virtual void* platformObject() { return this; }
  // Called once the palette is copied, before the cube is built.
  virtual void onCreated() {}
  // Called before the entry is freed.
  virtual void onRelease() {}

  Palette palette{};
  uint8_t inverseCube[kInverseCubeCells]{};
  SharedPalette* next = nullptr;
  int referenceCount = 0;
  void* platformHandle = nullptr;
};

struct PaletteCache {
  SharedPalette* first = nullptr;
  SharedPalette* current = nullptr;  // cleared when that entry goes
  int entryCount = 0;
  // Makes the entries; the platform supplies its own subclass (null: the base type).
  SharedPalette* (*makeEntry)() = nullptr;

  PaletteCache() = default;
  PaletteCache(const PaletteCache&) = delete;
  PaletteCache& operator=(const PaletteCache&) = delete;
  ~PaletteCache();

  // The shared cache, made on first use (null when memory runs out); its owner frees it
  // with destroy.
  static PaletteCache* instance(RasterShared* shared);
  // Frees a cache made by instance.
  static void destroy(PaletteCache* cache);

  SharedPalette* acquire(const Palette& palette, bool forced);
  int release(SharedPalette* entry);

  static void copyPalette(const Palette& source, Palette* target);
  // Leaves the cube unchanged when its work record cannot be had.
  static void buildInverseCube(const Palette& palette, uint8_t* cube);
};

// 216 entries: entry 36 i + 6 j + k = (blue level i, green level j, red level k).
void fillColorCubePalette(Palette* palette);
// The colour table of an indexed image made at an explicit depth: black and white for
// depth 1, sixteen greys for depth 4, the colour cube otherwise.
void fillDepthPalette(Palette* palette, int depth);
// The screen palette of an 8-bit display, 256 entries: of the system's colours the first
// and last reservedCount / 2 stay; between them come 20 greys, then while room is left the
// colour cube with red as its slowest channel, starting over when it runs out. Answers the
// number of system colours kept at each end; the entries between are the player's own.
int fillScreenPalette(const Palette& system, int reservedCount, Palette* palette);
// Same count and the same blue, green and red bytes (alpha ignored).
bool palettesEqual(const Palette& a, const Palette& b);
// The six channel levels of the colour cube palette.
extern const uint8_t kCubeLevels[6];
