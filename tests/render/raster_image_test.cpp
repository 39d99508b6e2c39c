/*
 * Pins down the integer arithmetic and lookup tables that the raster code rests on, using values
 * worked out by hand. The first tests check the shared tables, then the multiply-and-add channel
 * transforms, and last image storage, from row sizes and allocation to locking and pixel decoding.
 * Image tests follow one path: allocate, write raw bytes into pixelRows, decode them through the
 * read calls, then free. Fixed-point multipliers have 8 fraction bits (256 is one), sampling
 * coordinates have 16. Tests share no state apart from the process-wide tables.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/render/raster/channel_transform.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/raster_procs.h"

namespace {

// Each component is widened before its shift, because 255 << 24 does not fit a signed int. Nothing
// is masked, so a component outside 0..255 would spill into its neighbours.
uint32_t argbValue(int a, int r, int g, int b) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

TEST(RasterTables, BilinearWeightsSumToEight) {
  const RasterProcTable* t = chooseRasterProcs();
  ASSERT_TRUE(t->ready);
  for (int i = 0; i < 64; ++i) {
    const int32_t* w = t->bilinearWeights[i];
    // Bilinear reads divide by 8, so any other sum would brighten or darken an area of constant
    // colour.
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 8) << i;
  }
  // The index is 8 * fx + fy in eighths of a pixel. At the centre each raw weight is 4 * 4 = 16 of
  // 64, which scales to 2 of 8.
  const int32_t* mid = t->bilinearWeights[4 * 8 + 4];
  EXPECT_EQ(mid[0], 2);
  EXPECT_EQ(mid[1], 2);
  EXPECT_EQ(mid[2], 2);
  EXPECT_EQ(mid[3], 2);
  // fx = 1, fy = 0: raw weights 56, 8, 0, 0 round to 7, 1.
  EXPECT_EQ(t->bilinearWeights[8][0], 7);
  EXPECT_EQ(t->bilinearWeights[8][1], 1);
  EXPECT_EQ(t->squares[3], 9);
  EXPECT_EQ(t->squares[255], 65025);
  // 256 * 256 = 65536 no longer fits 16 bits, so entries from here on saturate instead of wrapping
  // to 0.
  EXPECT_EQ(t->squares[256], 0xffff);
  EXPECT_EQ(t->squares[257], 0xffff);
}

TEST(RasterTables, ExpansionAndDitherTables) {
  EXPECT_EQ(kExpand5To8[0], 0);
  EXPECT_EQ(kExpand5To8[31], 255);
  for (int i = 1; i < 32; ++i) EXPECT_GT(kExpand5To8[i], kExpand5To8[i - 1]);
  for (int k = 0; k <= 16; ++k) {
    // Entry k has k cells of the second colour (clear bits), growing with k.
    EXPECT_EQ(16 - __builtin_popcount(kDitherMasks[k]), k);
    if (k > 0) {
      // Masks are nested: a cell that has turned to the second colour stays there as k grows, so
      // neighbouring dither levels differ only by added cells.
      EXPECT_EQ(kDitherMasks[k] & ~kDitherMasks[k - 1], 0);
    }
  }
  EXPECT_EQ(surfaceFormatBitsPerPixel(SurfaceFormat::Rgb24), 24);
  EXPECT_EQ(surfaceFormatBitsPerPixel(SurfaceFormat::Argb32NoCopy), 32);
  const uint8_t* shifts = indexedPixelShifts(ImageFormat::Indexed2);
  ASSERT_NE(shifts, nullptr);
  // The leftmost of the four pixels in a byte sits in the top two bits, hence shift 6 first and 0
  // last.
  EXPECT_EQ(shifts[0], 6);
  EXPECT_EQ(shifts[3], 0);
  EXPECT_EQ(indexedPixelShifts(ImageFormat::Argb32), nullptr);
}

TEST(RasterTables, ExpandPattern) {
  uint8_t out[4][16];
  // 32-bit: mask row 0 = 0b1010 -> first, second, first, second.
  expandPattern(0xa000, 0x11111111, 0x22222222, SurfaceFormat::Argb32, 4, &out[0][0]);
  uint32_t v[4];
  std::memcpy(v, out[0], 16);
  EXPECT_EQ(v[0], 0x11111111u);
  EXPECT_EQ(v[1], 0x22222222u);
  EXPECT_EQ(v[2], 0x11111111u);
  EXPECT_EQ(v[3], 0x22222222u);
  std::memcpy(v, out[1], 16);
  EXPECT_EQ(v[0], 0x22222222u);  // row 1 of the mask is 0
  // 1-bit: the row twice per byte, bit 7 first.
  expandPattern(0xc000, 1, 0, SurfaceFormat::Indexed1, 4, &out[0][0]);
  // Row 0 of the mask is 1100; written twice it gives 11001100, which is 0xcc.
  EXPECT_EQ(out[0][0], 0xcc);
  EXPECT_EQ(out[0][3], 0xcc);
  // 24-bit: blue, green, red bytes.
  expandPattern(0xffff, 0x00abcdef, 0, SurfaceFormat::Rgb24, 4, &out[0][0]);
  EXPECT_EQ(out[2][0], 0xef);
  EXPECT_EQ(out[2][1], 0xcd);
  EXPECT_EQ(out[2][2], 0xab);
}

TEST(RasterTables, ChannelTables) {
  uint8_t table[256];
  buildChannelTable(256, 0, table);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  buildChannelTable(-256, 255, table);
  EXPECT_EQ(table[0], 255);
  EXPECT_EQ(table[255], 0);
  buildChannelTable(512, -100, table);  // (-25600 + 512 i) >> 8
  EXPECT_EQ(table[0], 0);
  // Entry 50 lands exactly on zero (-25600 + 25600), entry 51 gives 512 >> 8 = 2, and entry 200
  // gives 300, which is clamped to 255.
  EXPECT_EQ(table[50], 0);
  EXPECT_EQ(table[51], 2);
  EXPECT_EQ(table[200], 255);

  ChannelTables t;
  buildChannelTable(256, 0, t.red);
  buildChannelTable(256, 0, t.green);
  buildChannelTable(256, 0, t.blue);
  buildChannelTable(128, 0, t.alpha);
  t.premultiplied = 1;
  RasterPixel p[3] = {{100, 100, 100, 255}, {50, 50, 50, 128}, {0, 0, 0, 0}};
  applyChannelTables(&t, p, 3);
  // 255 * 128 >> 8 = 127. Colour is then scaled by the new alpha plus one, hence the 128 in the
  // next check.
  EXPECT_EQ(p[0].alpha, 127);
  EXPECT_EQ(p[0].red, (128 * 100) >> 8);
  EXPECT_EQ(p[1].alpha, 64);
  // Un-premultiplied 50 / 128 -> (65280 / 128 x 50) >> 8 = 99, premultiplied by 65.
  EXPECT_EQ(p[1].red, (65 * 99) >> 8);
  // Zero alpha is the edge case of un-premultiplying, since 65280 / alpha has no value there.
  EXPECT_EQ(p[2].alpha, 0);
  t.premultiplied = 0;
  RasterPixel q{10, 20, 30, 200};
  applyChannelTables(&t, &q, 1);
  // Without premultiplication the colour tables apply directly, so halving alpha leaves blue at
  // 10.
  EXPECT_EQ(q.blue, 10);
  EXPECT_EQ(q.alpha, 100);
}

TEST(ChannelTransform, ChannelArithmetic) {
  EXPECT_EQ(transformChannel(0, -256, 255), 255);
  EXPECT_EQ(transformChannel(255, -256, 255), 0);
  EXPECT_EQ(transformChannel(100, -256, 255), 155);
  // The sum is -32640 - 32768 = -65408 and must be clamped at full width; cut to 16 bits first, it
  // would become 128.
  EXPECT_EQ(transformChannel(255, -32768, -32768), 0);
  EXPECT_EQ(transformChannel(255, 32767, 0), 255);
  EXPECT_EQ(offsetChannel(250, 10), 255);
  EXPECT_EQ(offsetChannel(5, -10), 0);
}

ChannelTransform makeTransform(int mult, int add) {
  ChannelTransform t;
  t.setIdentity();
  t.redMultiplier = t.greenMultiplier = t.blueMultiplier = t.alphaMultiplier = int16_t(mult);
  t.redAddend = t.greenAddend = t.blueAddend = t.alphaAddend = int16_t(add);
  // Must follow the assignments: the flags are derived from the fields and would otherwise still
  // describe the identity.
  t.updateFlags();
  return t;
}

TEST(ChannelTransform, ConcatAndFlags) {
  ChannelTransform identity;
  identity.setIdentity();
  EXPECT_EQ(identity.flags, 0u);
  ChannelTransform half = makeTransform(128, 10);
  EXPECT_EQ(half.flags, ChannelTransform::kHasMultiply | ChannelTransform::kHasAdd);

  ChannelTransform a = identity;
  a.concat(half);
  EXPECT_TRUE(a.equals(half));
  ChannelTransform b = half;
  b.concat(identity);
  EXPECT_TRUE(b.equals(half));

  ChannelTransform c = makeTransform(128, 0);
  c.concat(makeTransform(128, 0));
  EXPECT_EQ(c.redMultiplier, 64);
  EXPECT_EQ(c.flags, ChannelTransform::kHasMultiply);

  // The old multiplier scales the other's addend: 20 + (128 x 100) >> 8 = 70.
  ChannelTransform d = makeTransform(128, 20);
  // The argument acts first and the receiver second, so order matters: swapping the two would give
  // an addend of 100 + 20 = 120.
  d.concat(makeTransform(256, 100));
  EXPECT_EQ(d.alphaAddend, 70);
  EXPECT_EQ(d.alphaMultiplier, 128);

  // 16-bit terms wrap.
  ChannelTransform e = makeTransform(32767, 0);
  e.concat(makeTransform(512, 0));
  // The product 65534 becomes -2 as int16_t, so the multiplier changes sign rather than
  // saturating.
  EXPECT_EQ(e.redMultiplier, int16_t(uint16_t((32767 * 512) >> 8)));
}

TEST(ChannelTransform, ApplyToPixelsColorsAndGradients) {
  ChannelTransform addOnly = makeTransform(256, 20);
  EXPECT_EQ(addOnly.flags, ChannelTransform::kHasAdd);
  RasterPixel p{250, 10, 0, 100};
  addOnly.applyToPixels(&p, 1);
  EXPECT_EQ(p.blue, 255);
  EXPECT_EQ(p.green, 30);
  EXPECT_EQ(p.red, 20);
  EXPECT_EQ(p.alpha, 120);

  ChannelTransform invert = makeTransform(-256, 255);
  // All four channels are inverted, alpha included: ff, 00, ff, 00 becomes 00, ff, 00, ff.
  EXPECT_EQ(invert.applyToColor(0xff00ff00u), 0x00ff00ffu);
  ChannelTransform identity;
  identity.setIdentity();
  EXPECT_EQ(identity.applyToColor(0x12345678u), 0x12345678u);

  GradientStops stops{};
  stops.count = 20;  // more than the 8 that exist
  stops.colors[0][0] = 10;
  ChannelTransform add = makeTransform(256, 5);
  add.applyToGradient(&stops);
  // The count is lowered in the stops themselves, which keeps the loop inside the colour array;
  // the last entry's alpha is still reached.
  EXPECT_EQ(stops.count, 8);
  EXPECT_EQ(stops.colors[0][0], 15);
  EXPECT_EQ(stops.colors[7][3], 5);
}

TEST(RasterImage, RowBytes) {
  struct Case {
    ImageFormat format;
    int width;
    int bytes;
  };
  const Case cases[] = {
      {ImageFormat::Indexed1, 5, 4},   {ImageFormat::Indexed1, 33, 8}, {ImageFormat::Indexed2, 17, 8},
      {ImageFormat::Indexed4, 9, 8},   {ImageFormat::Indexed8, 5, 8},  {ImageFormat::Rgb555, 3, 8},
      {ImageFormat::Argb32, 3, 12},    {ImageFormat::External, 7, 28},
  };
  // Rows are padded to multiples of 4 bytes: 33 one-bit pixels need 5 bytes and take 8.
  for (const Case& c : cases) EXPECT_EQ(rasterImageRowBytes(c.format, c.width), c.bytes) << c.width;
}

TEST(RasterImage, AllocateRefusesOverflowingSizes) {
  RasterImage image;
  // 65535 x 65535 x 4 bytes does not fit 32 bits; refused, nothing allocated.
  EXPECT_FALSE(image.allocate(ImageFormat::Argb32, 65535, 65535, nullptr));
  EXPECT_EQ(image.pixelRows, nullptr);
  // Widths near the int range: the row size must not overflow, and is refused.
  for (ImageFormat f : {ImageFormat::Indexed1, ImageFormat::Indexed8, ImageFormat::Rgb555, ImageFormat::Argb32}) {
    // One bit per pixel gives the smallest row, about INT_MAX / 8 bytes; a wrapped result would
    // show up as a negative or small number.
    EXPECT_GE(rasterImageRowBytes(f, INT_MAX), INT_MAX / 8) << int(f);
    EXPECT_FALSE(image.allocate(f, INT_MAX, 16, nullptr)) << int(f);
    EXPECT_EQ(image.pixelRows, nullptr);
    image.free();
  }
  // A single row of 0x40000000 * 4 bytes is exactly 2^32, which would wrap to 0 in 32 bits.
  EXPECT_FALSE(image.allocate(ImageFormat::Argb32, 0x40000000, 1, nullptr));
  EXPECT_FALSE(image.allocate(ImageFormat::Argb32, 0, 10, nullptr));
  EXPECT_FALSE(image.allocate(ImageFormat::Argb32, 10, -1, nullptr));
  // External images succeed without pixel memory, so a true result does not prove that pixelRows
  // is set.
  EXPECT_TRUE(image.allocate(ImageFormat::External, 10, 10, nullptr));
  EXPECT_EQ(image.pixelRows, nullptr);
  ASSERT_TRUE(image.allocate(ImageFormat::Argb32, 100, 50, nullptr));
  EXPECT_NE(image.pixelRows, nullptr);
  image.free();
}

TEST(RasterImage, PalettesAndLocking) {
  Palette source{};
  source.count = 300;  // beyond the 256 entries a palette has
  for (int i = 0; i < 256; ++i) {
    source.entries[i][0] = uint8_t(i);
    source.entries[i][3] = 255;
  }
  // The scan has to stop at entry 256 despite the count of 300.
  EXPECT_FALSE(paletteHasTransparency(&source));
  source.entries[7][3] = 10;
  EXPECT_TRUE(paletteHasTransparency(&source));
  EXPECT_FALSE(paletteHasTransparency(nullptr));

  RasterImage image;
  ASSERT_TRUE(image.allocate(ImageFormat::Indexed8, 10, 10, &source));
  EXPECT_EQ(image.hasTransparency, 1);
  EXPECT_EQ(image.palette->count, 256u);
  EXPECT_EQ(image.palette->entries[200][0], 200);
  EXPECT_EQ(image.lockedRows, nullptr);
  image.lock();
  image.lock();
  EXPECT_EQ(image.lockedRows, image.pixelRows);
  // Locks nest: the first unlock leaves the rows available, and only the one matching the first
  // lock clears lockedRows.
  image.unlock();
  EXPECT_EQ(image.lockedRows, image.pixelRows);
  image.unlock();
  EXPECT_EQ(image.lockedRows, nullptr);
  image.free();
}

TEST(RasterImage, ReadPixelClampsAndDecodes) {
  RasterImage image;
  ASSERT_TRUE(image.allocate(ImageFormat::Argb32, 10, 10, nullptr));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Each pixel stores its own column in red and row in green, so a decoded colour tells which
      // pixel was read.
      const uint32_t v = argbValue(255, x, y, 0);
      std::memcpy(image.pixelRows + y * image.rowBytes + 4 * x, &v, 4);
    }
  }
  RasterPixel p;
  // Each axis is clamped separately: column -5 becomes 0 and row 1000 becomes 9.
  image.readPixel(-5, 1000, &p);
  EXPECT_EQ(p.red, 0);
  EXPECT_EQ(p.green, 9);
  image.readPixel(12, 3, &p);
  EXPECT_EQ(p.red, 9);
  EXPECT_EQ(p.green, 3);
  // Bilinear half-way between columns 2 and 3 of row 4.
  image.readPixelBilinear(2 * 65536 + 0x8000, 4 * 65536, &p);
  // (8 + 12) / 8 is 2.5, and the fraction is dropped to give 2.
  EXPECT_EQ(p.red, (4 * 2 + 4 * 3) / 8);
  EXPECT_EQ(p.green, 4);
  // Past the last column the weights go to it alone.
  image.readPixelBilinear(9 * 65536 + 0x8000, 4 * 65536, &p);
  EXPECT_EQ(p.red, 9);
  image.readPixelBilinear(-3 * 65536, -65536, &p);
  EXPECT_EQ(p.red, 0);
  EXPECT_EQ(p.green, 0);
  image.free();

  RasterImage mono;
  Palette bw{};
  bw.count = 2;
  bw.entries[1][0] = bw.entries[1][1] = bw.entries[1][2] = 255;
  bw.entries[0][3] = bw.entries[1][3] = 255;
  ASSERT_TRUE(mono.allocate(ImageFormat::Indexed1, 12, 1, &bw));
  // Bit 7 is the leftmost pixel, so 01000001 sets the second and the eighth.
  mono.pixelRows[0] = 0x41;  // pixels 1 and 7 set
  mono.pixelRows[1] = 0x80;  // pixel 8
  for (int x = 0; x < 12; ++x) {
    mono.readPixel(x, 0, &p);
    EXPECT_EQ(p.red, (x == 1 || x == 7 || x == 8) ? 255 : 0) << x;
  }
  mono.free();

  RasterImage rgb;
  ASSERT_TRUE(rgb.allocate(ImageFormat::Rgb555, 2, 1, nullptr));
  const uint16_t v = uint16_t(31 << 10 | 0 << 5 | 16);
  std::memcpy(rgb.pixelRows, &v, 2);
  rgb.readPixel(0, 0, &p);
  EXPECT_EQ(p.red, 255);
  EXPECT_EQ(p.green, 0);
  EXPECT_EQ(p.blue, kExpand5To8[16]);
  // The format's fields here carry only colour, so decoding supplies full alpha.
  EXPECT_EQ(p.alpha, 255);
  rgb.free();
}

TEST(RasterImage, SwapPixelBytes) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The length is in bytes, not pixels, and the swap is done in place.
  swapPixelBytes(data, 8, ImageFormat::Rgb555);
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(data[1], 1);
  // Swapping twice restores the original order, so the 32-bit case starts from 1, 2, 3, 4 again.
  swapPixelBytes(data, 8, ImageFormat::Rgb555);
  swapPixelBytes(data, 8, ImageFormat::Argb32);
  EXPECT_EQ(data[0], 4);
  EXPECT_EQ(data[3], 1);
  EXPECT_EQ(data[4], 8);
  swapPixelBytes(data, 8, ImageFormat::Indexed8);
  // One-byte pixels have no byte order, so the data keeps the result of the previous swap.
  EXPECT_EQ(data[0], 4);
}

}  // namespace
