/*
 * Checks the 256-entry palettes built for a screen and the conversion between device palettes and
 * colour tables. A screen palette keeps half of the reserved system colours at each end and fills
 * the middle with 20 greys followed by a colour cube. The tests vary the reserved count to show
 * what happens when the middle is exact, too large or too small.
 */
#include "windows/platform/device_palette.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "core/render/raster/palette.h"

namespace {

// Every index gives a different colour, so an entry taken from the wrong place shows. The flags
// are not zero, so a test can see that they are cleared.
DevicePaletteEntry systemEntry(int i) {
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x55), 0x02};
}

TEST(ScreenPalette, TwentyReservedColoursGiveTenGreysCubeAndTen) {
  DevicePaletteEntry system[256];
  for (int i = 0; i < 256; ++i) system[i] = systemEntry(i);
  DevicePalette p;
  // 10 system + 20 grey + 216 cube + 10 system entries make exactly 256.
  buildScreenPalette(system, 20, p);
  EXPECT_EQ(p.version, 0x300);
  EXPECT_EQ(p.count, 256);
  for (int i = 0; i < 10; ++i) {
    DevicePaletteEntry kept = systemEntry(i);
    kept.flags = 0;
    EXPECT_EQ(p.entries[i], kept);
    DevicePaletteEntry last = systemEntry(246 + i);
    last.flags = 0;
    EXPECT_EQ(p.entries[246 + i], last);
  }
  for (int k = 0; k < 20; ++k) {
    // Integer division rounds down: step 1 is 255 / 19 = 13, and step 19 reaches 255 exactly.
    uint8_t grey = static_cast<uint8_t>(k * 255 / 19);
    EXPECT_EQ(p.entries[10 + k], (DevicePaletteEntry{grey, grey, grey, kPaletteNoCollapse})) << k;
  }
  std::set<std::tuple<int, int, int>> cube;
  for (int c = 0; c < 216; ++c) {
    const DevicePaletteEntry& e = p.entries[30 + c];
    EXPECT_EQ(e.flags, kPaletteNoCollapse);
    // Blue changes fastest and red slowest: c = 43 gives level 1 for all three, as 43 / 36, 43 / 6
    // % 6 and 43 % 6 are each 1.
    EXPECT_EQ(e.red, kCubeLevels[c / 36]);
    EXPECT_EQ(e.green, kCubeLevels[c / 6 % 6]);
    EXPECT_EQ(e.blue, kCubeLevels[c % 6]);
    cube.insert({e.red, e.green, e.blue});
  }
  // A set drops duplicates, so 216 members mean that no cube colour repeats.
  EXPECT_EQ(cube.size(), 216u);
}

TEST(ScreenPalette, WithoutReservedColoursTheCubeRunsToTheEnd) {
  DevicePaletteEntry system[256] = {};
  DevicePalette p;
  buildScreenPalette(system, 0, p);
  EXPECT_EQ(p.entries[0], (DevicePaletteEntry{0, 0, 0, kPaletteNoCollapse}));
  EXPECT_EQ(p.entries[19], (DevicePaletteEntry{255, 255, 255, kPaletteNoCollapse}));
  // 236 cube colours: the cube's 216, then it starts over from black.
  EXPECT_EQ(p.entries[20 + 215], (DevicePaletteEntry{255, 255, 255, kPaletteNoCollapse}));
  EXPECT_EQ(p.entries[20 + 216], (DevicePaletteEntry{0, 0, 0, kPaletteNoCollapse}));
  EXPECT_EQ(p.entries[255].flags, kPaletteNoCollapse);
}

TEST(ScreenPalette, ManyReservedColoursLeaveNoRoomForTheCube) {
  DevicePaletteEntry system[256];
  for (int i = 0; i < 256; ++i) system[i] = systemEntry(i);
  DevicePalette p;
  buildScreenPalette(system, 236, p);  // 118 each side: greys fill the middle exactly
  for (int k = 0; k < 20; ++k) EXPECT_EQ(p.entries[118 + k].flags, kPaletteNoCollapse);
  // 118 + 20 = 138 is the first entry of the upper system part, known by its cleared flags.
  EXPECT_EQ(p.entries[138].flags, 0);
  buildScreenPalette(system, 250, p);  // 125 each side: only six greys fit between
  EXPECT_EQ(p.entries[124].flags, 0);
  EXPECT_EQ(p.entries[125], (DevicePaletteEntry{0, 0, 0, kPaletteNoCollapse}));
  EXPECT_EQ(p.entries[130].flags, kPaletteNoCollapse);
  // 256 - 125 = 131, where the upper system colours begin again; the greys must not run over them.
  EXPECT_EQ(p.entries[131].flags, 0);
}

TEST(Palettes, DevicePalettesAndColourTablesConvertBothWays) {
  PaletteColor colors[3] = {{1, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 9, 9}};
  DevicePalette p;
  buildLogPalette(colors, 3, p);
  EXPECT_EQ(p.version, 0x300);
  EXPECT_EQ(p.count, 3);
  // The first and third channels change places between the two forms. The fourth byte, 9 here, is
  // not carried over and comes back as 0.
  EXPECT_EQ(p.entries[0], (DevicePaletteEntry{3, 2, 1, kPaletteNoCollapse}));
  PaletteColor back[3];
  ASSERT_EQ(copyPaletteEntries(p.entries, 3, back), 3);
  EXPECT_EQ(back[2], (PaletteColor{7, 8, 9, 0}));
  PaletteColor many[300] = {};
  // Index 255 is the last that fits, so its colour shows that the cut falls after it.
  many[255] = {10, 20, 30, 0};
  buildLogPalette(many, 300, p);  // a device palette holds 256 at most
  EXPECT_EQ(p.count, 256);
  EXPECT_EQ(p.entries[255], (DevicePaletteEntry{30, 20, 10, kPaletteNoCollapse}));
}

}  // namespace
