/*
 * Checks offscreen images that are drawn in memory and copied to a window, and the choice of the
 * pixel format they use. An image made for a window takes the format held in a shared screen
 * choice, which timed trial blits settle once for a screen depth; an image made with an explicit
 * depth bypasses that choice. Pixels are written through the image's rows and checked on the
 * headless window's surface or through readPixelsXrgb. Because the choice is shared by the whole
 * process, tests that touch it reset it before and after. The trial rules are tested with scripted
 * times, so they do not depend on the machine's speed.
 */
#include "windows/host/offscreen_dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "windows/platform/headless.h"

namespace {

class OffscreenDibTest : public ::testing::Test {
 protected:
  OffscreenDibTest() {
    // The function answers a reference to shared state, so assigning a fresh value forgets a
    // choice made by an earlier test. The destructor does the same for the tests that follow.
    screenFormatChoice() = ScreenFormatChoice{};
    WindowOptions options;
    options.clientWidth = 120;
    options.clientHeight = 80;
    window = static_cast<HeadlessWindow*>(platform.createWindow(options));
  }
  ~OffscreenDibTest() override { screenFormatChoice() = ScreenFormatChoice{}; }
  // Writes a 32-bit pixel (as 0x00RRGGBB) into the image at x, y (0 = top row).
  static void put(const OffscreenDib& dib, int x, int y, uint32_t rgb) {
    // Bytes are stored blue, green, red, then alpha: 0x112233 becomes 0x33, 0x22, 0x11, 0xff. This
    // fits only 32-bit images. Rows count from the top whichever way the image is stored.
    uint8_t* p = dib.image().row(y) + 4 * x;
    p[0] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb >> 16);
    p[3] = 0xff;
  }
  HeadlessPlatform platform;
  HeadlessWindow* window;
};

TEST_F(OffscreenDibTest, ScreenImagesAreThirtyTwoBitAndFourPixelAligned) {
  // A width of 101 is rounded up to 104, the next multiple of 4, and 104 * 4 bytes gives rows of
  // 416. Making this first screen image also settles the format choice, as the chosen flag shows.
  OffscreenDib dib(window, 101, 33);
  ASSERT_TRUE(dib.hasBits());
  EXPECT_EQ(dib.format(), kPixelFormat32Bit);
  EXPECT_EQ(dib.width(), 104);
  EXPECT_EQ(dib.height(), 33);
  EXPECT_EQ(dib.description().rowBytes, 416);
  EXPECT_EQ(dib.description().bitsPerPixel, 32);
  EXPECT_TRUE(screenFormatChoice().chosen);
  // Bottom-up wins the trials, so the header's height is positive.
  EXPECT_TRUE(dib.bottomUp());
  EXPECT_EQ(dib.header().height, 33);
  for (int y = 0; y < 33; ++y)
    for (int b = 0; b < 416; ++b) ASSERT_EQ(dib.image().row(y)[b], 0);  // starts cleared
}

TEST_F(OffscreenDibTest, SizesThatCannotBeMadeGiveNoBits) {
  // The last size would need only 320000 bytes at 32 bits, so it is refused for its width and not
  // for lack of memory. An image without bits can still be asked to blit and answers false.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {-4, 10}, {40000, 2}}) {
    OffscreenDib dib(window, w, h);
    EXPECT_FALSE(dib.hasBits()) << w << "x" << h;
    EXPECT_FALSE(dib.blitToWindow(0, 0, 10, 10));
  }
  OffscreenDib noOwner(nullptr, 10, 10);
  EXPECT_FALSE(noOwner.hasBits());
}

TEST_F(OffscreenDibTest, BlitCopiesTheRectangleToTheSamePlace) {
  OffscreenDib dib(window, 120, 80);
  ASSERT_TRUE(dib.hasBits());
  // Two opposite corners, one point inside the first rectangle and one outside it: a shifted or
  // upside-down copy would miss at least one of them.
  put(dib, 0, 0, 0x112233);
  put(dib, 10, 5, 0xabcdef);
  put(dib, 119, 79, 0x445566);
  put(dib, 30, 30, 0x778899);
  ASSERT_TRUE(dib.blitToWindow(5, 5, 20, 10));
  MemorySurface& s = window->surface();
  EXPECT_EQ(s.pixel(10, 5), 0xabcdefu);
  EXPECT_EQ(s.pixel(0, 0), 0xffffffu);   // outside the rectangle
  EXPECT_EQ(s.pixel(30, 30), 0xffffffu);
  ASSERT_TRUE(dib.blitToWindow(0, 0, 120, 80));
  EXPECT_EQ(s.pixel(0, 0), 0x112233u);    // the top row of a bottom-up image
  EXPECT_EQ(s.pixel(119, 79), 0x445566u);
  // The count is back at 0, so each blit has given back the window's drawing target it borrowed.
  EXPECT_EQ(window->dcUses(), 0);
}

TEST_F(OffscreenDibTest, AFailedBlitChangesNothingAndTheNextOneWorks) {
  OffscreenDib dib(window, 120, 80);
  put(dib, 1, 1, 0x0000ff);
  // The failure is good for one blit only, so the same image must succeed on the next try without
  // being made again.
  window->surface().failNextBlits(1);
  EXPECT_FALSE(dib.blitToWindow(0, 0, 120, 80));
  EXPECT_EQ(window->surface().pixel(1, 1), 0xffffffu);
  EXPECT_EQ(window->dcUses(), 0);  // the target was given back
  EXPECT_TRUE(dib.blitToWindow(0, 0, 120, 80));
  EXPECT_EQ(window->surface().pixel(1, 1), 0x0000ffu);
  // A lost surface fails each blit until it is back, and the image keeps its bits meanwhile.
  window->setSurfaceLost(true);
  EXPECT_FALSE(dib.blitToWindow(0, 0, 120, 80));
  window->setSurfaceLost(false);
  EXPECT_TRUE(dib.blitToWindow(0, 0, 120, 80));
}

TEST_F(OffscreenDibTest, ExplicitDepthsGetTheirFormatsAndColourTables) {
  struct Case {
    int depth;
    int format;
    int colours;
  } cases[] = {{1, kPixelFormat1Bit, 2},  {4, kPixelFormat4Bit, 16}, {8, kPixelFormat8Bit, 216},
               {16, kPixelFormat555, 0},  {24, kPixelFormat24Bit, 0}, {32, kPixelFormat32Bit, 0}};
  for (const Case& c : cases) {
    // The last argument decides the row order: 4 gives a bottom-up image here, while the 0 used
    // further down gives a top-down one.
    OffscreenDib dib(30, 20, c.depth, nullptr, 0, 4);
    ASSERT_TRUE(dib.hasBits()) << c.depth;
    EXPECT_EQ(dib.format(), c.format);
    EXPECT_EQ(static_cast<int>(dib.header().colors.size()), c.colours);
    EXPECT_EQ(dib.header().height, 20);  // stored positive
    EXPECT_TRUE(dib.bottomUp());
    EXPECT_EQ(dib.width(), 30);          // no rounding for explicit depths
  }
  // The standard colours arrive as colour-table entries (blue, green, red): the cube's
  // entry 36 i + 6 j + k has blue level i, green level j and red level k.
  OffscreenDib cube(4, 4, 8, nullptr, 0, 0);
  ASSERT_EQ(cube.header().colors.size(), 216u);
  // Entry 36 + 12 + 3 = 51 has levels 1, 2 and 3. Levels are 51 apart, so that six of them span 0
  // to 255, which gives blue 51, green 102 and red 153.
  EXPECT_EQ(cube.header().colors[36 * 1 + 6 * 2 + 3], (PaletteColor{51, 102, 153, 0}));
  OffscreenDib topDown(30, 20, 24, nullptr, 0, 0);
  EXPECT_FALSE(topDown.bottomUp());
  // No pixel format has 12 bits, so the image gets no bits.
  OffscreenDib odd(30, 20, 12, nullptr, 0, 0);
  EXPECT_FALSE(odd.hasBits());
  // A given palette is kept at its own length of 3 and is neither padded nor replaced by the
  // standard colours.
  PaletteColor given[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  OffscreenDib withPalette(8, 8, 8, given, 3, 0);
  ASSERT_EQ(withPalette.header().colors.size(), 3u);
  EXPECT_EQ(withPalette.header().colors[2], given[2]);
}

TEST_F(OffscreenDibTest, IndexedImagesBlitThroughTheirColours) {
  // With one bit per pixel, 16 pixels fill two bytes. Bit 0 of the second byte is pixel 8 + 7 =
  // 15. A clear bit reads as black and a set one as white, through the two standard colours.
  OffscreenDib dib(16, 2, 1, nullptr, 0, 0);
  ASSERT_TRUE(dib.hasBits());
  dib.image().row(0)[0] = 0x80;  // pixel 0 is the leftmost: most significant bit
  dib.image().row(1)[1] = 0x01;  // pixel 15
  PixelImage image = dib.image();
  uint32_t row0[16], row1[16];
  readPixelsXrgb(image, 0, 0, 16, row0);
  readPixelsXrgb(image, 1, 0, 16, row1);
  EXPECT_EQ(row0[0], 0xffffffu);
  EXPECT_EQ(row0[1], 0u);
  EXPECT_EQ(row1[15], 0xffffffu);
  EXPECT_EQ(row1[14], 0u);
}

TEST(PixelFormats, ReadAsRgbFromEveryDirectFormat) {
  uint8_t bits[8] = {};
  PixelImage image;
  image.width = 2;
  image.height = 1;
  image.rowBytes = 8;
  image.bits = bits;
  uint32_t out[2];
  // 5-5-5: full red, and blue 1 (expands to 8).
  image.format = kPixelFormat555;
  // The pixels are little-endian words: 0x7c00 has all five red bits set and gives 0xff, and
  // 0x0001 has blue 1, which widens to 8.
  bits[0] = 0x00; bits[1] = 0x7c; bits[2] = 0x01; bits[3] = 0x00;
  readPixelsXrgb(image, 0, 0, 2, out);
  EXPECT_EQ(out[0], 0xff0000u);
  EXPECT_EQ(out[1], 0x000008u);
  // 5-6-5: full green.
  image.format = kPixelFormat565;
  // The word is 0x07e0, all six green bits. Only two bytes are set, so only one pixel is read.
  bits[0] = 0xe0; bits[1] = 0x07;
  readPixelsXrgb(image, 0, 0, 1, out);
  EXPECT_EQ(out[0], 0x00ff00u);
  // 24-bit: bytes blue, green, red.
  image.format = kPixelFormat24Bit;
  bits[0] = 0x01; bits[1] = 0x02; bits[2] = 0x03; bits[3] = 0x04; bits[4] = 0x05; bits[5] = 0x06;
  readPixelsXrgb(image, 0, 0, 2, out);
  EXPECT_EQ(out[0], 0x030201u);
  EXPECT_EQ(out[1], 0x060504u);
  // 32-bit: the alpha byte is dropped.
  image.format = kPixelFormat32BitAlt;
  // The first three bytes are still 1, 2, 3 from the 24-bit case; 0x99 must not show in the
  // result.
  bits[3] = 0x99;
  readPixelsXrgb(image, 0, 0, 1, out);
  EXPECT_EQ(out[0], 0x030201u);
  // Rows are padded to four bytes: 101 * 3 = 303 becomes 304, and 33 bits need 5 bytes, which
  // become 8. An unknown format number has 0 bits per pixel.
  EXPECT_EQ(pixelRowBytes(kPixelFormat24Bit, 101), 304u);
  EXPECT_EQ(pixelRowBytes(kPixelFormat1Bit, 33), 8u);
  EXPECT_EQ(pixelFormatBitsPerPixel(9), 0);
}

TEST(RectConversions, OrderEachPairAndEmptyGivesZeros) {
  // Both pairs come in the wrong order, 30 before 10 and 40 before 5, and leave sorted.
  Rect r = rectFromWin32Rect(30, 40, 10, 5);
  EXPECT_EQ(r.xmin, 10);
  EXPECT_EQ(r.xmax, 30);
  EXPECT_EQ(r.ymin, 5);
  EXPECT_EQ(r.ymax, 40);
  EXPECT_EQ(win32RectFromRect(r), (PixelRect{10, 5, 30, 40}));
  EXPECT_EQ(win32RectFromRect(Rect{}), (PixelRect{0, 0, 0, 0}));
}

// Trial times given by a table in place of the clock.
class ScriptedBenchmark : public BlitBenchmark {
 public:
  // The base class gets a null pointer because measure is overridden and draws nothing. Times are
  // keyed by format and by how often that format was tried before, so {4, 1} is the second trial
  // of format 4.
  explicit ScriptedBenchmark(std::map<std::pair<int, int>, int> times)
      : BlitBenchmark(nullptr), times_(std::move(times)) {}
  std::vector<int> tried;

 protected:
  // The earlier tries are counted before this one is logged, so the first trial looks up 0. A
  // trial missing from the table answers -1, which counts as failed.
  int measure(int format, bool) override {
    int n = static_cast<int>(std::count(tried.begin(), tried.end(), format));
    tried.push_back(format);
    auto it = times_.find({format, n});
    return it == times_.end() ? -1 : it->second;
  }

 private:
  std::map<std::pair<int, int>, int> times_;
};

TEST(BlitTrials, SixteenBitScreensTryTwentyFourBitsOnlyWhenAllWereSlow) {
  {
    // The native format 4 is tried twice, then 5. The best time is no more than 0x7000, quick
    // enough to leave out 24 bits.
    ScriptedBenchmark b({{{4, 0}, 9000}, {{4, 1}, 0x7000}, {{5, 0}, 0x7100}});
    ScreenFormatChoice c = runBlitTrials(b, 16);
    EXPECT_EQ(b.tried, (std::vector<int>{4, 4, 5}));
    EXPECT_EQ(c.format, kPixelFormat555);
    EXPECT_TRUE(c.bottomUp);
  }
  {
    // Here no time is below 0x7300, so format 6 gets its trial too and wins with 0x7200.
    ScriptedBenchmark b({{{4, 0}, 0x7500}, {{4, 1}, 0x7400}, {{5, 0}, 0x7300}, {{6, 0}, 0x7200}});
    ScreenFormatChoice c = runBlitTrials(b, 16);
    EXPECT_EQ(b.tried, (std::vector<int>{4, 4, 5, 6}));
    EXPECT_EQ(c.format, kPixelFormat24Bit);
  }
}

TEST(BlitTrials, TheFastestWinsTiesKeepTheEarlierAndFailuresCountForNothing) {
  {
    // Format 7 only equals the 300 of format 6, and a tie keeps the earlier one. In the next block
    // 299 is faster and wins.
    ScriptedBenchmark b({{{6, 0}, 500}, {{6, 1}, 300}, {{7, 0}, 300}});
    EXPECT_EQ(runBlitTrials(b, 24).format, kPixelFormat24Bit);
    EXPECT_EQ(b.tried, (std::vector<int>{6, 6, 7}));
  }
  {
    ScriptedBenchmark b({{{6, 0}, 500}, {{6, 1}, 300}, {{7, 0}, 299}});
    EXPECT_EQ(runBlitTrials(b, 24).format, kPixelFormat32Bit);
  }
  {
    ScriptedBenchmark b({});  // every trial fails: the native format stays
    ScreenFormatChoice c = runBlitTrials(b, 24);
    EXPECT_EQ(c.format, kPixelFormat24Bit);
    EXPECT_EQ(b.bestTime, BlitBenchmark::kStartTime);
  }
  {
    // Times that do not beat the start time cannot win, so the native format stays. On a 32-bit
    // screen no other format is tried.
    ScriptedBenchmark b({{{7, 0}, 40000}, {{7, 1}, 40000}});  // slower than the start time
    EXPECT_EQ(runBlitTrials(b, 32).format, kPixelFormat32Bit);
    EXPECT_EQ(b.tried, (std::vector<int>{7, 7}));
  }
}

TEST(BlitTrials, NativeFormatsByScreenDepth) {
  // A depth of 15 gives 3, the same as 8, and not the 4 of a 16-bit screen.
  std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {15, 3}, {16, 4}, {24, 6}, {32, 7}};
  for (auto [bits, format] : cases) EXPECT_EQ(nativeScreenFormat(bits), format) << bits;
}

TEST(BlitTrials, RealTrialsOnTheHeadlessScreenChooseOnceForADepth) {
  screenFormatChoice() = ScreenFormatChoice{};
  HeadlessPlatform platform;
  chooseScreenFormat(platform, 32);
  EXPECT_TRUE(screenFormatChoice().chosen);
  EXPECT_EQ(screenFormatChoice().format, kPixelFormat32Bit);
  // New trials at this depth would choose 32 bits again, so a 24-bit format that survives the
  // second call proves that none ran.
  screenFormatChoice().format = kPixelFormat24Bit;  // marks the choice
  chooseScreenFormat(platform, 32);
  EXPECT_EQ(screenFormatChoice().format, kPixelFormat24Bit);  // not chosen again
  // A new screen depth does run the trials again. Real times decide between the candidates here,
  // so any of the three is accepted.
  platform.setScreenBitsPerPixel(16);
  chooseScreenFormat(platform, 16);
  EXPECT_EQ(screenFormatChoice().screenBits, 16);
  EXPECT_TRUE(screenFormatChoice().format == kPixelFormat555 || screenFormatChoice().format == kPixelFormat565 ||
              screenFormatChoice().format == kPixelFormat24Bit);
  screenFormatChoice() = ScreenFormatChoice{};
}

}  // namespace
