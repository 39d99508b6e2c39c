// Palette cache sharing and the inverse colour cube against a brute-force
// nearest-entry search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/render/raster/palette.h"

namespace {

// The sixteen levels are 0, 16, 32 up to 224, and then 255 instead of 240, so that full intensity
// is matched exactly.
int cellLevel(int i) { return i == 15 ? 255 : i << 4; }

// Sum of the channel differences, capped at 254. Entries store blue, green, red in that order,
// while a cell number holds red in its top four bits, so white is 0xfff. Black against white is
// 765 and becomes 254.
int distanceToCell(const uint8_t* e, int cell) {
  const int r = cellLevel(cell >> 8), g = cellLevel((cell >> 4) & 15), b = cellLevel(cell & 15);
  const int d = std::abs(e[2] - r) + std::abs(e[1] - g) + std::abs(e[0] - b);
  return d > 254 ? 254 : d;
}

// Chebyshev distance in cells between an entry's cell and a cube cell.
int cellRadius(const uint8_t* e, int cell) {
  // An entry's cell is the top four bits of each channel: a red of 200 lies in cell 12.
  const int dr = std::abs((e[2] >> 4) - (cell >> 8)), dg = std::abs((e[1] >> 4) - ((cell >> 4) & 15));
  const int db = std::abs((e[0] >> 4) - (cell & 15));
  return std::max(dr, std::max(dg, db));
}

// The radius at which spreading stops: the smallest r >= 3 within which every
// cell sees some entry.
int finalRadius(const Palette& p) {
  for (int r = 3; r <= 15; ++r) {
    bool all = true;
    for (int cell = 0; cell < kInverseCubeCells && all; ++cell) {
      bool seen = false;
      for (uint32_t e = 0; e < p.count && !seen; ++e) seen = cellRadius(p.entries[e], cell) <= r;
      all = seen;
    }
    if (all) return r;
  }
  // Reached only with an empty palette, because no two cells are more than 15 apart and a single
  // entry is seen from everywhere at that radius.
  return 15;
}

// Every cell holds an entry at the smallest distance among the entries within
// the final radius; with the colour cube palette that is the global nearest.
TEST(InverseCube, AgreesWithBruteForceWithinItsRadius) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 6; ++trial) {
    Palette p{};
    if (trial == 0) {
      fillColorCubePalette(&p);
    } else {
      // The random sizes run from 5 to 254, so each entry index fits in the cube's bytes.
      p.count = uint32_t(trial == 1 ? 2 : trial == 2 ? 16 : 5 + int(random() % 250));
      for (uint32_t i = 0; i < p.count; ++i) {
        for (int c = 0; c < 4; ++c) p.entries[i][c] = uint8_t(random());
      }
    }
    uint8_t cube[kInverseCubeCells];
    PaletteCache::buildInverseCube(p, cube);
    const int radius = finalRadius(p);
    int wrong = 0, globalWrong = 0;
    for (int cell = 0; cell < kInverseCubeCells; ++cell) {
      // One above the distance cap, so the first entry looked at always replaces it.
      int best = 255, globalBest = 255;
      for (uint32_t e = 0; e < p.count; ++e) {
        const int d = distanceToCell(p.entries[e], cell);
        globalBest = std::min(globalBest, d);
        // The nearest entry can lie outside the radius. With radius 3, one that is 4 cells off in
        // red alone differs by about 64 but is not seen, while one 3 cells off in all channels
        // differs by about 144 and is.
        if (cellRadius(p.entries[e], cell) <= radius) best = std::min(best, d);
      }
      // Stops the test before a bad index is used to read an entry.
      ASSERT_LT(cube[cell], p.count);
      const int got = distanceToCell(p.entries[cube[cell]], cell);
      // Distances are compared, not indexes, so two entries equally near are both accepted.
      if (got != best) ++wrong;
      if (got != globalBest) ++globalWrong;
    }
    EXPECT_EQ(wrong, 0) << "trial " << trial << " radius " << radius;
    if (trial == 0) {
      EXPECT_EQ(globalWrong, 0);
    }
  }
}

TEST(InverseCube, TiesKeepTheEarlierEntry) {
  Palette p{};
  p.count = 3;
  for (int i = 0; i < 3; ++i) p.entries[i][0] = p.entries[i][1] = p.entries[i][2] = 128;
  // Entries 0 and 1 are the same grey, and entry 2 differs in red. The grey cell must give 0 and
  // not 1, while the cell without red matches entry 2 exactly.
  p.entries[2][2] = 0;
  uint8_t cube[kInverseCubeCells];
  PaletteCache::buildInverseCube(p, cube);
  EXPECT_EQ(cube[inverseCubeCell(128, 128, 128)], 0);
  EXPECT_EQ(cube[inverseCubeCell(0, 128, 128)], 2);
}

// The counters are static and shared by all instances, so a test has to reset them before it
// counts.
struct CountingPalette : SharedPalette {
  static inline int created = 0, released = 0;
  void onCreated() override { ++created; }
  void onRelease() override { ++released; }
};

TEST(PaletteCacheTest, SharesEqualPalettesAndFreesOnLastRelease) {
  PaletteCache cache;
  // Set before the first acquire, so that the cache builds its entries through the counting type.
  cache.makeEntry = []() -> SharedPalette* { return new CountingPalette; };
  CountingPalette::created = CountingPalette::released = 0;
  Palette a{};
  fillColorCubePalette(&a);
  Palette b = a;
  for (auto& e : b.entries) e[3] = 17;  // differs only in alpha: equal
  SharedPalette* first = cache.acquire(a, false);
  SharedPalette* second = cache.acquire(b, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->referenceCount, 2);
  EXPECT_EQ(cache.entryCount, 1);
  EXPECT_EQ(first->inverseCube[0xfff], 215);  // white is the last cube entry
  // With true the cache makes a new entry even though an equal one is held.
  SharedPalette* forced = cache.acquire(a, true);
  EXPECT_NE(forced, first);
  EXPECT_EQ(cache.entryCount, 2);
  cache.current = first;
  // The return value is the number of references left. The entry and the current pointer to it go
  // away only when it reaches 0.
  EXPECT_EQ(cache.release(first), 1);
  EXPECT_EQ(cache.release(first), 0);
  EXPECT_EQ(cache.current, nullptr);
  EXPECT_EQ(cache.entryCount, 1);
  EXPECT_EQ(CountingPalette::released, 1);
  Palette c = a;
  // Flipping the lowest bit of one green byte is enough to make palettes differ; below, so is a
  // different count with the same entries.
  c.entries[5][1] ^= 1;
  EXPECT_FALSE(palettesEqual(a, c));
  c = a;
  c.count = 215;
  EXPECT_FALSE(palettesEqual(a, c));
  EXPECT_EQ(cache.release(nullptr), 0);
  EXPECT_EQ(cache.release(forced), 0);
  // Three acquires made only two entries, since the second one shared the first.
  EXPECT_EQ(CountingPalette::created, 2);
  EXPECT_EQ(CountingPalette::released, 2);
}

// A count past 256 is kept as 256, and the palette still shares with itself.
TEST(PaletteCacheTest, OversizedCountStillShares) {
  PaletteCache cache;
  Palette big{};
  fillColorCubePalette(&big);
  big.count = 300;
  SharedPalette* first = cache.acquire(big, false);
  SharedPalette* second = cache.acquire(big, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // If the stored 256 were compared with the requested 300, the second acquire would find no match
  // and add another entry.
  EXPECT_EQ(cache.entryCount, 1);
  EXPECT_EQ(first->palette.count, 256u);
  cache.release(first);
  EXPECT_EQ(cache.release(second), 0);
}

TEST(Palettes, ExplicitDepthColours) {
  Palette p{};
  fillDepthPalette(&p, 1);
  ASSERT_EQ(p.count, 2u);
  EXPECT_EQ(std::vector<uint8_t>(p.entries[0], p.entries[0] + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(p.entries[1], p.entries[1] + 4), (std::vector<uint8_t>{255, 255, 255, 0}));
  fillDepthPalette(&p, 4);
  ASSERT_EQ(p.count, 16u);
  // At depth 4 the greys rise in steps of 16, so entry 14 is 224, but entry 15 is 255 and not 240.
  EXPECT_EQ(p.entries[1][2], 16);
  EXPECT_EQ(p.entries[14][1], 224);
  EXPECT_EQ(std::vector<uint8_t>(p.entries[15], p.entries[15] + 4), (std::vector<uint8_t>{255, 255, 255, 0}));
  fillDepthPalette(&p, 8);
  // Depth 8 gives the 216 colours of the 6 x 6 x 6 cube, not 256 entries.
  ASSERT_EQ(p.count, 216u);
  // Entry 36 i + 6 j + k = (blue level i, green level j, red level k).
  const uint8_t* e = p.entries[36 * 1 + 6 * 2 + 3];
  // The index is 36 + 12 + 3 = 51, with three different levels so that swapped channels would
  // show.
  EXPECT_EQ(e[0], kCubeLevels[1]);
  EXPECT_EQ(e[1], kCubeLevels[2]);
  EXPECT_EQ(e[2], kCubeLevels[3]);
}

TEST(PaletteCacheTest, ColorCubeLayout) {
  Palette p{};
  fillColorCubePalette(&p);
  ASSERT_EQ(p.count, 216u);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) {
        const uint8_t* e = p.entries[36 * i + 6 * j + k];
        EXPECT_EQ(e[0], kCubeLevels[i]);
        EXPECT_EQ(e[1], kCubeLevels[j]);
        EXPECT_EQ(e[2], kCubeLevels[k]);
      }
    }
  }
  // With the end levels at 0 and 255, black is exactly entry 0 and white exactly entry 215.
  EXPECT_EQ(kCubeLevels[0], 0);
  EXPECT_EQ(kCubeLevels[5], 255);
}

}  // namespace
