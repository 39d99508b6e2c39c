// Every target format against the 32-bit render of the same scene: exact for
// the 16- and 24-bit formats without dithering (and against pixman's packing),
// block means within one quantisation step for dithered and indexed targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/render/raster/span_formats.h"
#include "tests/render/format_test_scene.h"
#if __has_include(<pixman.h>)
#include <pixman.h>
#define FORMAT_TEST_PIXMAN 1
#endif

namespace {

constexpr int kW = 72, kH = 56;

uint32_t pixel32(const FormatCanvas& c, int x, int y) {
  uint32_t v;
  std::memcpy(&v, c.row(y) + 4 * x, 4);
  return v;
}

uint16_t pixel16(const FormatCanvas& c, int x, int y) {
  uint16_t v;
  std::memcpy(&v, c.row(y) + 2 * x, 2);
  return v;
}

// Colour (red, green, blue) of a target pixel in any format.
void colorAt(const FormatCanvas& c, int x, int y, int rgb[3]) {
  switch (c.format) {
    case SurfaceFormat::Rgb555: {
      const uint16_t v = pixel16(c, x, y);
      rgb[0] = kExpand5To8[(v >> 10) & 31], rgb[1] = kExpand5To8[(v >> 5) & 31], rgb[2] = kExpand5To8[v & 31];
      return;
    }
    case SurfaceFormat::Rgb565: {
      const uint16_t v = pixel16(c, x, y);
      const int g = (v >> 5) & 63;
      rgb[0] = kExpand5To8[v >> 11], rgb[1] = g << 2 | g >> 4, rgb[2] = kExpand5To8[v & 31];
      return;
    }
    case SurfaceFormat::Rgb24: {
      const uint8_t* p = c.row(y) + 3 * x;
      rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
      return;
    }
    case SurfaceFormat::Argb32:
    case SurfaceFormat::Argb32NoCopy: {
      const uint32_t v = pixel32(c, x, y);
      rgb[0] = (v >> 16) & 0xff, rgb[1] = (v >> 8) & 0xff, rgb[2] = v & 0xff;
      return;
    }
    default: {
      const int bits = surfaceFormatBitsPerPixel(c.format), per = 8 / bits;
      const int index = (c.row(y)[x / per] >> (8 - bits - bits * (x % per))) & ((1 << bits) - 1);
      const uint8_t* e = c.palette->palette.entries[index];
      rgb[0] = e[2], rgb[1] = e[1], rgb[2] = e[0];
      return;
    }
  }
}

class FormatTest : public ::testing::Test {
 protected:
  PipelineScope plain{true};
  PaletteCache cache;

  SharedPalette* greyPalette(int levels) {
    Palette p{};
    p.count = uint32_t(levels);
    for (int i = 0; i < levels; ++i) {
      const uint8_t v = uint8_t(255 * i / (levels - 1));
      p.entries[i][0] = p.entries[i][1] = p.entries[i][2] = v;
      p.entries[i][3] = 255;
    }
    return cache.acquire(p, false);
  }
  SharedPalette* cubePalette() {
    Palette p{};
    fillColorCubePalette(&p);
    return cache.acquire(p, false);
  }
};

// 16- and 24-bit targets without dithering hold exactly the truncated channels
// of the 32-bit render; 32-bit without copies equals 32-bit.
TEST_F(FormatTest, DirectFormatsEqualConverted32BitRender) {
  for (SceneKind kind : {SceneKind::Mixed, SceneKind::Smoothed, SceneKind::Radial}) {
    FormatCanvas reference(kW, kH, SurfaceFormat::Argb32);
    renderScene(&reference, kind, 0);
    for (SurfaceFormat f : {SurfaceFormat::Rgb555, SurfaceFormat::Rgb565, SurfaceFormat::Rgb24,
                            SurfaceFormat::Argb32NoCopy}) {
      FormatCanvas canvas(kW, kH, f);
      renderScene(&canvas, kind, 0);
      int mismatches = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const uint32_t v = pixel32(reference, x, y);
          const int r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
          bool same = true;
          switch (f) {
            case SurfaceFormat::Rgb555: same = pixel16(canvas, x, y) == ((r >> 3) << 10 | (g >> 3) << 5 | b >> 3); break;
            case SurfaceFormat::Rgb565: same = pixel16(canvas, x, y) == ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); break;
            case SurfaceFormat::Rgb24: {
              const uint8_t* p = canvas.row(y) + 3 * x;
              same = p[0] == b && p[1] == g && p[2] == r;
              break;
            }
            default: same = pixel32(canvas, x, y) == v; break;
          }
          if (!same && ++mismatches < 3) {
            ADD_FAILURE() << x << "," << y << " ref " << std::hex << v << " ours " << pixel16(canvas, x, y);
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << "format " << int(f) << " scene " << int(kind);
    }
  }
}

// Dithered and indexed targets: the mean colour of every 8x8 block lies within
// one quantisation step (plus rounding) of the 32-bit render's block mean.
TEST_F(FormatTest, DitheredAndIndexedBlockMeansFollow32BitRender) {
  struct Case {
    SurfaceFormat format;
    int levels;  // grey palette levels; 0: the colour cube; -1: no palette (16-bit)
    int step;
  };
  const Case cases[] = {{SurfaceFormat::Indexed1, 2, 255}, {SurfaceFormat::Indexed2, 4, 85},
                        {SurfaceFormat::Indexed4, 16, 17}, {SurfaceFormat::Indexed8, 0, 51},
                        {SurfaceFormat::Rgb555, -1, 8},    {SurfaceFormat::Rgb565, -1, 8}};
  for (const Case& k : cases) {
    const bool grey = k.levels > 0;
    SharedPalette* palette = k.levels > 0 ? greyPalette(k.levels) : k.levels == 0 ? cubePalette() : nullptr;
    FormatCanvas reference(kW, kH, SurfaceFormat::Argb32);
    renderScene(&reference, SceneKind::Mixed, 0, grey);
    for (int dither = k.levels < 0 ? 1 : 0; dither < 3; ++dither) {
      FormatCanvas canvas(kW, kH, k.format, palette);
      renderScene(&canvas, SceneKind::Mixed, dither, grey);
      int worst = 0;
      for (int by = 0; by + 8 <= kH; by += 8) {
        for (int bx = 0; bx + 8 <= kW; bx += 8) {
          int ours[3] = {0, 0, 0}, theirs[3] = {0, 0, 0};
          for (int y = by; y < by + 8; ++y) {
            for (int x = bx; x < bx + 8; ++x) {
              int a[3], b[3];
              colorAt(canvas, x, y, a);
              colorAt(reference, x, y, b);
              for (int i = 0; i < 3; ++i) ours[i] += a[i], theirs[i] += b[i];
            }
          }
          for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]) / 64);
        }
      }
      EXPECT_LE(worst, k.step + 1) << "format " << int(k.format) << " dither " << dither;
    }
    cache.release(palette);
  }
}

#ifdef FORMAT_TEST_PIXMAN
// pixman's packing of the 32-bit render into 5-6-5, 5-5-5 and 24-bit equals
// our render into those formats; our readers expand 5 bits the way pixman does
// (bit replication) and 6-bit green as 0 when 0, else (g << 2) OR 3.
TEST_F(FormatTest, PackingMatchesPixman) {
  FormatCanvas reference(kW, kH, SurfaceFormat::Argb32);
  renderScene(&reference, SceneKind::Mixed, 0);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                 reinterpret_cast<uint32_t*>(reference.memory.data()),
                                                 reference.rowBytes);
  struct Case {
    SurfaceFormat ours;
    pixman_format_code_t theirs;
  };
  for (Case k : {Case{SurfaceFormat::Rgb565, PIXMAN_r5g6b5}, Case{SurfaceFormat::Rgb555, PIXMAN_x1r5g5b5},
                 Case{SurfaceFormat::Rgb24, PIXMAN_r8g8b8}}) {
    FormatCanvas canvas(kW, kH, k.ours);
    renderScene(&canvas, SceneKind::Mixed, 0);
    FormatCanvas packed(kW, kH, k.ours);
    pixman_image_t* dst = pixman_image_create_bits(k.theirs, kW, kH, reinterpret_cast<uint32_t*>(packed.memory.data()),
                                                   packed.rowBytes);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_unref(dst);
    EXPECT_EQ(canvas.memory, packed.memory) << "format " << int(k.ours);

    if (k.ours == SurfaceFormat::Rgb24) continue;
    // Expansion back to 8 bits: pixman's against our destination reader.
    std::vector<uint32_t> expanded(size_t(kW) * kH);
    pixman_image_t* from = pixman_image_create_bits(k.theirs, kW, kH, reinterpret_cast<uint32_t*>(canvas.memory.data()),
                                                    canvas.rowBytes);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, expanded.data(), kW * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_unref(from);
    pixman_image_unref(to);
    RasterContext context;
    context.setTarget(&canvas, nullptr, 1);
    int mismatches = 0;
    for (int y = 0; y < kH; ++y) {
      context.beginRowDirect(y);
      RasterPixel row[kW];
      context.procs()->readers[int(k.ours)](&context, 0, kW, row);
      for (int x = 0; x < kW; ++x) {
        uint32_t want = expanded[size_t(y) * kW + x] & 0xffffff;
        if (k.ours == SurfaceFormat::Rgb565) {
          uint16_t v;
          std::memcpy(&v, canvas.row(y) + 2 * x, 2);
          const uint32_t g = (v >> 5) & 63;
          want = (want & 0xff00ff) | (g ? (g << 2 | 3) : 0) << 8;
        }
        if ((packPixel32(row[x]) & 0xffffff) != want) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0) << "expansion of format " << int(k.ours);
  }
  pixman_image_unref(src);
}
#endif

// Span edges inside one word of a 1-bit row, and a 2-bit span across words,
// change only the bits of the span.
TEST(PackedSpans, MaskPartialWordsTouchesOnlyTheSpan) {
  for (int bpp : {1, 2, 4, 8}) {
    for (int x0 = 0; x0 < 40; x0 += 3) {
      for (int x1 = x0; x1 < 70; x1 += 5) {
        uint8_t row[80];
        std::memset(row, 0x5a, sizeof(row));
        maskPartialWords(row, int64_t(x0) * bpp, int64_t(x1) * bpp, 0xffffffffu);
        for (int bit = 0; bit < 8 * 80; ++bit) {
          const bool set = (row[bit / 8] >> (7 - bit % 8)) & 1;
          const bool inside = bit >= x0 * bpp && bit < x1 * bpp;
          const bool original = (0x5a >> (7 - bit % 8)) & 1;
          ASSERT_EQ(set, inside ? true : original) << bpp << " " << x0 << " " << x1 << " bit " << bit;
        }
      }
    }
  }
}

// 5-6-5 dithering of channels at 255 reaches the field maxima instead of wrapping.
TEST(SixteenBitWriters, DitheringSaturates) {
  for (SurfaceFormat f : {SurfaceFormat::Rgb565, SurfaceFormat::Rgb555}) {
    for (bool plain : {true, false}) {
      PipelineScope scope(plain);
      FormatCanvas canvas(16, 4, f);
      RasterContext context;
      context.ditherMode = 1;
      context.setTarget(&canvas, nullptr, 1);
      RasterPixel white[16];
      for (RasterPixel& p : white) p = RasterPixel{255, 255, 255, 255};
      for (int y = 0; y < 4; ++y) {
        context.beginRowDirect(y);
        context.spanWriter()(&context, 0, 16, white);
        for (int x = 0; x < 16; ++x) {
          EXPECT_EQ(pixel16(canvas, x, y), f == SurfaceFormat::Rgb565 ? 0xffff : 0x7fff) << x << "," << y;
        }
      }
    }
  }
}

// The 5-6-5 reader widens green as 0 when 0, else (g << 2) OR 3; red and blue
// go through the 5-to-8-bit table.
TEST(SixteenBitReaders, FiveSixFiveGreenRule) {
  FormatCanvas canvas(64, 1, SurfaceFormat::Rgb565);
  for (int g = 0; g < 64; ++g) {
    const uint16_t v = uint16_t((g & 31) << 11 | g << 5 | (31 - (g & 31)));
    std::memcpy(canvas.memory.data() + 2 * g, &v, 2);
  }
  RasterContext context;
  context.setTarget(&canvas, nullptr, 1);
  context.beginRowDirect(0);
  RasterPixel row[64];
  context.procs()->readers[int(SurfaceFormat::Rgb565)](&context, 0, 64, row);
  const struct {
    int g;
    int green;
  } cases[] = {{0, 0}, {1, 7}, {2, 11}, {31, 127}, {32, 131}, {62, 251}, {63, 255}};
  for (const auto& k : cases) EXPECT_EQ(row[k.g].green, k.green) << "g " << k.g;
  for (int g = 0; g < 64; ++g) {
    EXPECT_EQ(row[g].red, kExpand5To8[g & 31]);
    EXPECT_EQ(row[g].blue, kExpand5To8[31 - (g & 31)]);
    EXPECT_EQ(row[g].alpha, 255);
  }
}

// The 5-5-5 to 5-6-5 copy keeps its exact formula: the low green bit is the OR
// of blue's top bit and green's low bit.
TEST(DirectCopies, FiveFiveFiveToSixFiveFive) {
  RasterImage image;
  ASSERT_TRUE(image.allocate(ImageFormat::Rgb555, 4, 1, nullptr));
  const uint16_t values[4] = {0x0010, 0x0020, 0x7fff, 0x1234};
  std::memcpy(image.pixelRows, values, sizeof(values));
  image.lock();
  FormatCanvas canvas(4, 1, SurfaceFormat::Rgb565);
  RasterContext context;
  context.setTarget(&canvas, nullptr, 1);
  context.beginRowDirect(0);
  RasterFill fill;
  fill.init(&context);
  RasterImageSampling s{&fill, 0x10000, 0, image.lockedRows, image.rowBytes, nullptr, 4, 1, nullptr, nullptr};
  RasterSourcePosition pos{0, 0};
  copyNearest16To565(&s, &pos, 4, canvas.memory.data());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pixel16(canvas, i, 0), uint16_t((values[i] & 0x3f) | ((values[i] & 0xfff0) << 1)));
  }
  EXPECT_EQ(pos.x, 4 << 16);
  image.unlock();
  image.free();
}

}  // namespace

namespace {

// Error diffusion starts clean in every render: drawing the same rows again
// into the same target with the same context gives the same indices.
TEST_F(FormatTest, ErrorDiffusionStartsCleanEveryRender) {
  SharedPalette* palette = cubePalette();
  for (int rows : {1, 2, 5}) {
    FormatCanvas canvas(24, 8, SurfaceFormat::Indexed8, palette);
    RasterContext context;
    context.ditherMode = 2;
    std::vector<uint8_t> first;
    for (int pass = 0; pass < 2; ++pass) {
      RasterFill fill;
      EdgeList edges;
      context.setTarget(&canvas, nullptr, 4);
      context.resetEdges();
      // A gradient: solid colours take their own patterns, not the matcher.
      makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
      fill.kind = FillKind::Gradient;
      fill.gradient.style = 0x10;
      setSceneStops(&fill, false);
      fill.gradient.deviceToGradient = Matrix{0x40000, 0x9000, 0, 0x40000, -0x400000, 0};
      edges.rect(0, 0, 24 * 4, rows * 4, &fill);
      fill.listLink = nullptr;
      fill.prepare();
      context.addLayer(edges.head, &fill, nullptr);
      context.rasterize();
      fill.release();
      if (pass == 0) first = canvas.memory;
    }
    EXPECT_EQ(canvas.memory, first) << rows << " rows";
    // The gradient was painted: its first row holds more than one index.
    EXPECT_GT(std::set<uint8_t>(first.begin(), first.begin() + 24).size(), 1u) << rows << " rows";
  }
  cache.release(palette);
}

// Solid colours on indexed targets: the nearest entry alone when it is close,
// otherwise a 4x4 mix of it and the entry on the far side of the colour.
TEST_F(FormatTest, IndexedSolidPatterns) {
  SharedPalette* cube = cubePalette();
  SharedPalette* mono = greyPalette(2);
  RasterContext context;
  struct Case {
    SurfaceFormat format;
    SharedPalette* palette;
    RasterPixel color;
    uint32_t first, second;
    uint16_t mask;
  };
  const Case cases[] = {
      // Mid-grey on 1 bit: entry (128 x 3 + 3) / 48 = 8, between black and white.
      {SurfaceFormat::Indexed1, mono, {128, 128, 128, 255}, 0, 1, kDitherMasks[8]},
      {SurfaceFormat::Indexed1, mono, {255, 255, 255, 255}, 0, 1, kDitherMasks[16]},
      // A palette colour exactly (blue 153, green 102, red 51): one entry.
      {SurfaceFormat::Indexed8, cube, {153, 102, 51, 255}, 36 * 3 + 6 * 2 + 1, 36 * 3 + 6 * 2 + 1, 0xffff},
      // Red 77 lies about halfway between levels 51 (its cube cell is nearer) and 102: an even mix.
      {SurfaceFormat::Indexed8, cube, {0, 0, 77, 255}, 1, 2, kDitherMasks[8]},
  };
  for (const Case& k : cases) {
    FormatCanvas canvas(8, 8, k.format, k.palette);
    context.setTarget(&canvas, nullptr, 1);
    uint32_t first = 99, second = 99;
    uint16_t mask = 0;
    ASSERT_TRUE(indexedSolidPattern(&context, k.color, &first, &second, &mask));
    EXPECT_EQ(first, k.first) << int(k.format);
    if (k.mask != 0xffff) {
      EXPECT_EQ(second, k.second) << int(k.format);
    }
    EXPECT_EQ(mask, k.mask) << int(k.format);
  }
  // Painted: a mid-grey 1-bit block holds eight white pixels in every 4x4 cell.
  FormatCanvas canvas(16, 8, SurfaceFormat::Indexed1, mono);
  context.setTarget(&canvas, nullptr, 1);
  context.resetEdges();
  RasterFill fill;
  makeSolidFill(&fill, &context, 128, 128, 128, 255, 1);
  EdgeList edges;
  edges.rect(0, 0, 16, 8, &fill);
  fill.prepare();
  context.addLayer(edges.head, &fill, nullptr);
  context.rasterize();
  for (int by = 0; by < 8; by += 4) {
    for (int bx = 0; bx < 16; bx += 4) {
      int white = 0;
      for (int y = by; y < by + 4; ++y) {
        for (int x = bx; x < bx + 4; ++x) white += (canvas.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
      }
      EXPECT_EQ(white, 8) << bx << "," << by;
    }
  }
  context.setTarget(nullptr, nullptr, 0);
  cache.release(cube);
  cache.release(mono);
}

}  // namespace

namespace {

// A flat colour written through the 8-bit span writer: error diffusion keeps
// the area's mean colour close. Nearest and ordered matching stay within half
// a palette step (ordered thresholds only move colours between cube cells,
// which here all map to the same entry).
TEST_F(FormatTest, PaletteMatchersKeepTheMeanColour) {
  SharedPalette* cube = cubePalette();
  const int red = 90, green = 170, blue = 215;
  const int tolerance[3] = {26, 26, 4};  // nearest, ordered, diffused
  for (int mode = 0; mode < 3; ++mode) {
    FormatCanvas canvas(64, 64, SurfaceFormat::Indexed8, cube);
    RasterContext context;
    context.ditherMode = mode;
    context.setTarget(&canvas, nullptr, 1);
    RasterPixel row[64];
    for (RasterPixel& p : row) p = RasterPixel{uint16_t(blue), uint16_t(green), uint16_t(red), 255};
    for (int y = 0; y < 64; ++y) {
      context.beginRowDirect(y);
      context.spanWriter()(&context, 0, 32, row);
      context.spanWriter()(&context, 32, 64, row + 32);
    }
    long sum[3] = {0, 0, 0};
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const uint8_t* e = cube->palette.entries[canvas.row(y)[x]];
        sum[0] += e[2], sum[1] += e[1], sum[2] += e[0];
      }
    }
    const int expected[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(double(sum[c]) / (64 * 64), expected[c], tolerance[mode]) << "mode " << mode << " channel " << c;
    }
    context.setTarget(nullptr, nullptr, 0);
  }
  cache.release(cube);
}

}  // namespace
