/*
 * Builds, compares and shares palettes of up to 256 entries stored as blue, green, red and a
 * fourth byte. The cache is a linked list of reference-counted entries: acquire returns an equal
 * palette or links a new one and builds its inverse cube, and release frees the entry when its
 * last reference goes. The cube divides colour space into 16 levels per channel and is filled by
 * spreading each palette entry over the cells around it. The remaining functions generate standard
 * palettes and do not touch the cache.
 */
#include "core/render/raster/palette.h"

#include <cstdlib>
#include <cstring>
#include <new>


const uint8_t kCubeLevels[6] = {0, 51, 102, 153, 204, 255};

namespace {

// A distance of 255 marks a cell that no entry has reached yet, and unfilled counts those cells.
// Real distances are capped at 254, so even the farthest entry can claim an empty cell.
struct CubeWork {
  uint8_t distance[kInverseCubeCells];
  int unfilled;
};

// The last level is 255 instead of 240, so that full intensity is matched exactly.
inline int cellLevel(int i) { return i == 15 ? 255 : i << 4; }

// Offers one palette entry to the cells within radius steps of its own: red 100 lies in cell 6, so
// radius 3 covers red cells 3 to 9. Distance is the sum of the three channel differences. Because
// a cell changes hands only for a strictly smaller distance, the lower index wins a tie within a
// round.
void spreadEntry(CubeWork* work, uint8_t* cube, const uint8_t* entry, int index, int radius) {
  const int blue = entry[0], green = entry[1], red = entry[2];
  const int ri = red >> 4, gi = green >> 4, bi = blue >> 4;
  const int r0 = ri - radius < 0 ? 0 : ri - radius, r1 = ri + radius > 15 ? 15 : ri + radius;
  const int g0 = gi - radius < 0 ? 0 : gi - radius, g1 = gi + radius > 15 ? 15 : gi + radius;
  const int b0 = bi - radius < 0 ? 0 : bi - radius, b1 = bi + radius > 15 ? 15 : bi + radius;
  for (int i = r0; i <= r1; ++i) {
    const int dr = std::abs(cellLevel(i) - red);
    for (int j = g0; j <= g1; ++j) {
      const int drg = dr + std::abs(cellLevel(j) - green);
      for (int k = b0; k <= b1; ++k) {
        int d = drg + std::abs(cellLevel(k) - blue);
        if (d > 254) d = 254;
        const int cell = i << 8 | j << 4 | k;
        if (d < work->distance[cell]) {
          if (work->distance[cell] == 255) --work->unfilled;
          work->distance[cell] = uint8_t(d);
          cube[cell] = uint8_t(index);
        }
      }
    }
  }
}

}  // namespace

// Frees the entries whatever their reference counts, so pointers from acquire must not be used
// afterwards.
PaletteCache::~PaletteCache() {
  while (first) {
    SharedPalette* e = first;
    first = e->next;
    e->onRelease();
    delete e;
  }
}

PaletteCache* PaletteCache::instance(RasterShared* shared) {
  if (!shared) return nullptr;
  if (!shared->paletteCache) shared->paletteCache = new (std::nothrow) PaletteCache;
  return shared->paletteCache;
}

void PaletteCache::destroy(PaletteCache* cache) { delete cache; }

void PaletteCache::copyPalette(const Palette& source, Palette* target) {
  const uint32_t count = source.count > 256 ? 256 : source.count;
  target->count = count;
  std::memcpy(target->entries, source.entries, size_t(count) * 4);
}

void PaletteCache::buildInverseCube(const Palette& palette, uint8_t* cube) {
  auto* work = static_cast<CubeWork*>(std::malloc(sizeof(CubeWork)));
  if (!work) return;
  std::memset(work->distance, 255, sizeof(work->distance));
  work->unfilled = kInverseCubeCells;
  const int count = palette.count > 256 ? 256 : int(palette.count);
  // The reach grows until no cell is empty, which spares dense palettes the wide and costly
  // rounds. Radius 15 spans the whole cube, so a single entry is enough to fill it; an empty
  // palette leaves the cube as it was.
  for (int r = 3; r <= 15 && work->unfilled > 0; ++r) {
    for (int e = 0; e < count; ++e) spreadEntry(work, cube, palette.entries[e], e, r);
  }
  std::free(work);
}

// forced skips the search and adds a separate entry even when an equal one exists. The caller owns
// one reference, to be given back through release; null means no entry could be made.
SharedPalette* PaletteCache::acquire(const Palette& palette, bool forced) {
  if (!forced) {
    for (SharedPalette* e = first; e; e = e->next) {
      if (palettesEqual(e->palette, palette)) {
        ++e->referenceCount;
        return e;
      }
    }
  }
  SharedPalette* e = makeEntry ? makeEntry() : new (std::nothrow) SharedPalette;
  if (!e) return nullptr;
  e->referenceCount = 1;
  e->next = first;
  first = e;
  copyPalette(palette, &e->palette);
  e->onCreated();
  buildInverseCube(e->palette, e->inverseCube);
  ++entryCount;
  return e;
}

int PaletteCache::release(SharedPalette* entry) {
  if (!entry) return 0;
  const int left = --entry->referenceCount;
  if (left > 0) return left;
  // Walking the links instead of the entries lets the head be removed like any other entry.
  for (SharedPalette** link = &first; *link; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  }
  entry->onRelease();
  if (current == entry) current = nullptr;
  --entryCount;
  delete entry;
  return 0;
}

void fillColorCubePalette(Palette* palette) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) {
        uint8_t* e = palette->entries[36 * i + 6 * j + k];
        e[0] = kCubeLevels[i];
        e[1] = kCubeLevels[j];
        e[2] = kCubeLevels[k];
      }
    }
  }
  palette->count = 216;
}

void fillDepthPalette(Palette* palette, int depth) {
  if (depth == 1) {
    std::memset(palette->entries[0], 0, 4);
    std::memset(palette->entries[1], 255, 3);
    palette->entries[1][3] = 0;
    palette->count = 2;
    return;
  }
  if (depth == 4) {
    for (int i = 0; i < 16; ++i) {
      const uint8_t grey = static_cast<uint8_t>(i == 15 ? 255 : i * 16);
      uint8_t* e = palette->entries[i];
      e[0] = e[1] = e[2] = grey;
      e[3] = 0;
    }
    palette->count = 16;
    return;
  }
  fillColorCubePalette(palette);
}

// With reservedCount 20, n is 10: entries 0 to 9 and 246 to 255 are the system's, 10 to 29 are
// greys, and 30 to 245 hold the 216 cube colours exactly once. With n = 0 the cube has 236 places
// and starts over after 216.
int fillScreenPalette(const Palette& system, int reservedCount, Palette* palette) {
  int n = reservedCount / 2;
  if (n < 0) n = 0;
  if (n > 128) n = 128;
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = palette->entries[i];
    // Tested first, so the system colours win when n is large; at n = 128 they take the whole
    // palette.
    if (i < n || i >= 256 - n) {
      std::memcpy(e, system.entries[i], 3);
    } else if (i < n + 20) {
      const int k = i - n;
      e[0] = e[1] = e[2] = static_cast<uint8_t>(k * 255 / 19);
    } else {
      const int c = i - n - 20;
      e[0] = kCubeLevels[c % 6];
      e[1] = kCubeLevels[c / 6 % 6];
      e[2] = kCubeLevels[c / 36 % 6];
    }
    e[3] = 0;
  }
  palette->count = 256;
  return n;
}

bool palettesEqual(const Palette& a, const Palette& b) {
  // Counts past 256 compare as 256, as the cache stores them.
  const uint32_t n = a.count > 256 ? 256 : a.count;
  if (n != (b.count > 256 ? 256 : b.count)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (a.entries[i][0] != b.entries[i][0] || a.entries[i][1] != b.entries[i][1] ||
        a.entries[i][2] != b.entries[i][2]) {
      return false;
    }
  }
  return true;
}
