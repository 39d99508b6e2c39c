#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/foundation/memory.h"
#include "core/render/raster/fill_internal.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_pixel.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {

GradientStops makeStops(std::initializer_list<std::pair<int, uint32_t>> stops) {
  GradientStops s{};
  for (const auto& [ratio, rgba] : stops) {
    s.ratios[s.count] = uint8_t(ratio);
    s.colors[s.count][0] = uint8_t(rgba >> 24);  // red
    s.colors[s.count][1] = uint8_t(rgba >> 16);
    s.colors[s.count][2] = uint8_t(rgba >> 8);
    s.colors[s.count][3] = uint8_t(rgba);  // alpha
    ++s.count;
  }
  return s;
}

// Ramp entries are blue, green, red, alpha.
uint32_t entry(const GradientRamp& r, int j) {
  return uint32_t(r.entries[j][3]) << 24 | uint32_t(r.entries[j][2]) << 16 | uint32_t(r.entries[j][1]) << 8 |
         r.entries[j][0];
}

TEST(GradientRamp, OneStopIsThatColourEverywhere) {
  GradientRamp ramp;
  buildGradientRamp(makeStops({{128, 0x102030ff}}), &ramp);
  for (int j = 0; j <= 256; ++j) ASSERT_EQ(entry(ramp, j), 0xff102030u) << j;
}

TEST(GradientRamp, EndStopsAndInterpolation) {
  GradientRamp ramp;
  buildGradientRamp(makeStops({{0, 0x000000ff}, {255, 0xff8000ff}}), &ramp);
  EXPECT_EQ(entry(ramp, 0), 0xff000000u);
  EXPECT_EQ(entry(ramp, 255), 0xffff8000u);
  EXPECT_EQ(entry(ramp, 256), 0xffff8000u);  // the last stop's colour
  EXPECT_EQ(entry(ramp, 51), 0xff331900u);  // 255 x 51 / 255, 128 x 51 / 255
}

TEST(GradientRamp, AlphaIsPremultiplied) {
  GradientRamp ramp;
  buildGradientRamp(makeStops({{0, 0xffffff00}, {255, 0xffffff80}}), &ramp);
  EXPECT_EQ(entry(ramp, 0), 0u);  // alpha 0: every channel 0
  // alpha 128: 255 x 129 >> 8 = 128.
  EXPECT_EQ(entry(ramp, 255), 0x80808080u);
}

TEST(GradientRamp, EqualRatiosArePassedOnePositionApart) {
  GradientRamp ramp;
  buildGradientRamp(makeStops({{0, 0xff0000ff}, {100, 0x00ff00ff}, {100, 0x0000ffff}, {255, 0x0000ffff}}), &ramp);
  EXPECT_EQ(entry(ramp, 100), 0xff00ff00u);  // on the first of the two equal stops
  EXPECT_EQ(entry(ramp, 101), 0xff00ff00u);  // between them: the earlier colour
  EXPECT_EQ(entry(ramp, 102), 0xff0000ffu);
}

// Movies may give stops out of order; the ramp between a stop and a later, lower one
// interpolates past the stop (negative sums), truncating as integer division does.
TEST(GradientRamp, StopsOutOfOrderInterpolatePastTheStop) {
  GradientRamp ramp;
  buildGradientRamp(makeStops({{100, 0x000000ff}, {50, 0xffffffff}, {60, 0x000000ff}}), &ramp);
  EXPECT_EQ(entry(ramp, 101), 0xff000000u);  // on the first stop
  // Between 50 (white) and 60 (black) at 102: 255 x (60 - 102) / 10 = -1071, stored as 209.
  EXPECT_EQ(entry(ramp, 102), 0xffd1d1d1u);
  EXPECT_EQ(entry(ramp, 103), 0xff000000u);  // the last stop's colour
}

class FillRender : public ::testing::TestWithParam<int> {
 protected:
  int aa() const { return GetParam(); }
  // A linear gradient from black to white through matrix.
  void makeBlackToWhite(RasterFill* fill, const Matrix& matrix) {
    makeSolidFill(fill, &context, 255, 0, 0, 255, 1);
    fill->kind = FillKind::Gradient;
    fill->gradient.style = 0x10;
    fill->gradient.stops = makeStops({{0, 0x000000ff}, {255, 0xffffffff}});
    fill->gradient.deviceToGradient = matrix;
  }

  RasterContext context;
};

// A horizontal linear gradient from black to white over 256 pixels: pixel x
// takes ramp entry x (device point x << 8 maps to u = x x 0x8000 - 0x400000).
TEST_P(FillRender, LinearGradientAcrossTheRow) {
  TestCanvas canvas(256, 3);
  RasterFill fill;
  makeBlackToWhite(&fill, Matrix{0x800000, 0, 0, 0x10000, -0x400000, 0});
  EdgeList edges;
  edges.rect(0, 0, 256 * aa(), 3 * aa(), &fill);
  renderLayer(&context, &canvas, aa(), &edges, fillList({&fill}));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 256; ++x) ASSERT_EQ(canvas.at(x, y), argb(255, x, x, x)) << x << "," << y;
  }
  fill.release();
  EXPECT_EQ(fill.gradient.ramp, nullptr);
}

// A scale below one gradient unit per device unit steps 0 per pixel: the position is
// taken again every 256 pixels, so the second 256 pixels show the next entry.
TEST_P(FillRender, LinearGradientPositionIsRetakenEveryChunk) {
  TestCanvas canvas(512, 2);
  RasterFill fill;
  // u = 0x7f80 + 255 x / 256: 0x7f80 (entry 128) at x = 0, 0x807f (entry 129) at x = 256.
  makeBlackToWhite(&fill, Matrix{0xff, 0, 0, 0x10000, 0x7f80, 0});
  EdgeList edges;
  edges.rect(0, 0, 512 * aa(), 2 * aa(), &fill);
  renderLayer(&context, &canvas, aa(), &edges, fillList({&fill}));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 512; ++x) {
      const int v = x < 256 ? 128 : 129;
      ASSERT_EQ(canvas.at(x, y), argb(255, v, v, v)) << x << "," << y;
    }
  }
  fill.release();
}

// A radial gradient: the centre takes entry 0, distance 0x400000 and beyond entry 256.
TEST_P(FillRender, RadialGradientCentreAndRim) {
  TestCanvas canvas(64, 64);
  RasterFill fill;
  makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
  fill.kind = FillKind::Gradient;
  fill.gradient.style = 0x12;
  fill.gradient.stops = makeStops({{0, 0xff0000ff}, {255, 0x0000ffff}});
  // 32 pixels to the rim: u = (x - 32) x 0x20000.
  fill.gradient.deviceToGradient = Matrix{0x2000000, 0, 0, 0x2000000, -0x400000, -0x400000};
  EdgeList edges;
  edges.rect(0, 0, 64 * aa(), 64 * aa(), &fill);
  renderLayer(&context, &canvas, aa(), &edges, fillList({&fill}));
  EXPECT_EQ(canvas.at(32, 32), 0xffff0000u);
  EXPECT_EQ(canvas.at(0, 32), 0xff0000ffu);
  EXPECT_EQ(canvas.at(0, 0), 0xff0000ffu);
  EXPECT_EQ(canvas.at(63, 63), 0xff0000ffu);
  // Along row 32 the blue part grows with the distance: index = distance x 8.
  for (int x = 32; x < 64; ++x) {
    const int index = (x - 32) * 8;
    const int blue = index >= 255 ? 255 : index;
    EXPECT_NEAR(canvas.blue(x, 32), blue, 1) << x;
  }
  dumpTestPng32(("radial_aa" + std::to_string(aa()) + ".png").c_str(), canvas.pixels, 64, 64, canvas.rowBytes);
}

// A gradient without stops paints as its solid colour.
TEST_P(FillRender, GradientWithoutStopsIsSolid) {
  TestCanvas canvas(8, 8);
  RasterFill fill;
  makeSolidFill(&fill, &context, 0, 200, 0, 255, 1);
  fill.kind = FillKind::Gradient;
  fill.gradient.style = 0x10;
  fill.gradient.stops = GradientStops{};
  fill.gradient.deviceToGradient = Matrix{};
  EdgeList edges;
  edges.rect(0, 0, 8 * aa(), 8 * aa(), &fill);
  edges.rect(aa(), aa(), 7 * aa() - 1, 7 * aa() - 1, &fill);  // partial pixels too
  renderLayer(&context, &canvas, aa(), &edges, fillList({&fill}));
  EXPECT_EQ(canvas.at(0, 0), argb(255, 0, 200, 0));
  EXPECT_EQ(fill.gradient.ramp, nullptr);
}

// A ramp pool that cannot grow leaves the gradient unprepared, painting its colour.
TEST(FillPrepare, GradientWithoutRampPaintsSolidAndRetries) {
  RasterContext context;
  TestCanvas canvas(4, 4);
  context.setTarget(&canvas, nullptr, 1);
  RasterFill fill;
  makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
  fill.kind = FillKind::Gradient;
  fill.gradient.stops = makeStops({{0, 0x00ff00ff}});
  {
    AllocationFailureScope failing(0);
    fill.prepare();
  }
  EXPECT_EQ(fill.prepared, 0);
  EXPECT_EQ(fill.spanProc, &RasterFill::paintSolidSpan);
  fill.prepare();
  EXPECT_EQ(fill.prepared, 1);
  EXPECT_NE(fill.gradient.ramp, nullptr);
  fill.release();
}

// Gradients prepared in turn whose stops differ in one ratio, one colour
// channel or the number of stops each get the ramp of their own stops.
TEST(FillPrepare, EachGradientGetsTheRampOfItsStops) {
  RasterContext context;
  TestCanvas canvas(4, 4);
  context.setTarget(&canvas, nullptr, 1);
  GradientStops base = makeStops({{0, 0xff0000ff}, {90, 0x00ff00ff}, {255, 0x0000ff80}});
  GradientStops ratio = base, channel = base, fewer = base;
  ratio.ratios[1] = 91;
  channel.colors[2][1] = 1;
  fewer.count = 2;
  for (const GradientStops* stops : {&base, &ratio, &base, &channel, &channel, &fewer, &base}) {
    RasterFill fill;
    makeSolidFill(&fill, &context, 255, 0, 0, 255, 1);
    fill.kind = FillKind::Gradient;
    fill.gradient.stops = *stops;
    fill.prepare();
    ASSERT_NE(fill.gradient.ramp, nullptr);
    GradientRamp expected;
    buildGradientRamp(*stops, &expected);
    EXPECT_EQ(std::memcmp(fill.gradient.ramp, &expected, sizeof(expected)), 0)
        << "stops " << int(stops->count) << ", ratio " << int(stops->ratios[1]);
    fill.release();
  }
}

INSTANTIATE_TEST_SUITE_P(AntiAlias, FillRender, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return "AA" + std::to_string(info.param); });

// Bitmap fills -----------------------------------------------------------

struct ImageFixture {
  RasterImage image;
  ImageFixture(int w, int h, std::initializer_list<uint32_t> pixels) {
    EXPECT_TRUE(image.allocate(ImageFormat::Argb32, w, h, nullptr));
    int i = 0;
    for (uint32_t v : pixels) {
      std::memcpy(image.pixelRows + (i / w) * image.rowBytes + 4 * (i % w), &v, 4);
      ++i;
    }
  }
  ~ImageFixture() { image.free(); }
};

void makeImageFill(RasterFill* fill, RasterContext* context, RasterImage* image, const Matrix& m, uint8_t style,
                   bool transparent = false) {
  makeSolidFill(fill, context, 255, 0, 255, 255, 1);
  fill->kind = FillKind::RasterImage;
  fill->transparent = transparent ? 1 : 0;
  fill->image.style = style;
  fill->image.image = image;
  fill->image.deviceToImage = m;
  fill->image.transform.setIdentity();
}

const uint32_t kA = 0xff110000, kB = 0xff002200, kC = 0xff000033, kD = 0xff444444;

// A repeating fill walking the image backwards wraps across its left edge into
// [0, width), never onto column width.
TEST(ImageFill, RepeatingNegativeStepWraps) {
  for (SurfaceFormat format : {SurfaceFormat::Argb32, SurfaceFormat::Argb32NoCopy}) {
    for (int aa : {1, 4}) {
      RasterContext context;
      ImageFixture f(4, 1, {kA, kB, kC, kD});
      TestCanvas canvas(13, 2, 0, format);
      RasterFill fill;
      // Column of device pixel x: -x wrapped, so 0, 3, 2, 1, 0, ...
      makeImageFill(&fill, &context, &f.image, Matrix{-0x10000, 0, 0, 0x10000, 0, 0}, 0);
      EdgeList edges;
      edges.rect(0, 0, 13 * aa, 2 * aa, &fill);
      renderLayer(&context, &canvas, aa, &edges, fillList({&fill}));
      const uint32_t order[4] = {kA, kD, kC, kB};
      for (int x = 0; x < 13; ++x) EXPECT_EQ(canvas.at(x, 0), order[x % 4]) << "x " << x << " AA " << aa;
      fill.release();
      EXPECT_EQ(f.image.lockCount, 0);
    }
  }
}

// Repeating fills scaled by a half, and moved up and left.
TEST(ImageFill, RepeatingScaledAndOffset) {
  RasterContext context;
  ImageFixture f(2, 2, {kA, kB, kC, kD});
  TestCanvas canvas(9, 9, 0, SurfaceFormat::Argb32NoCopy);
  RasterFill fill;
  // Image pixel = floor((device + 1) / 2) mod 2 in both axes.
  makeImageFill(&fill, &context, &f.image, Matrix{0x8000, 0, 0, 0x8000, 0x8000, 0x8000}, 0);
  EdgeList edges;
  edges.rect(0, 0, 9, 9, &fill);
  renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
  const uint32_t grid[2][2] = {{kA, kB}, {kC, kD}};
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      ASSERT_EQ(canvas.at(x, y), grid[((y + 1) / 2) % 2][((x + 1) / 2) % 2]) << x << "," << y;
    }
  }
}

// A clipped fill extends its border pixels beyond the image.
TEST(ImageFill, ClippedStyleExtendsBorders) {
  for (bool smoothing : {false, true}) {
    RasterContext context;
    context.smoothing = smoothing ? 1 : 0;
    ImageFixture f(2, 2, {kA, kB, kC, kD});
    TestCanvas canvas(10, 10, 0, SurfaceFormat::Argb32NoCopy);
    RasterFill fill;
    // Image at device pixels (4..5, 4..5), scaled 1:1 (nearest also with smoothing).
    makeImageFill(&fill, &context, &f.image, Matrix{0x10000, 0, 0, 0x10000, -4 * 0x10000, -4 * 0x10000}, 1);
    EdgeList edges;
    edges.rect(0, 0, 10, 10, &fill);
    renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
    EXPECT_EQ(fill.image.bilinear, 0);
    EXPECT_EQ(canvas.at(0, 0), kA);
    EXPECT_EQ(canvas.at(9, 0), kB);
    EXPECT_EQ(canvas.at(0, 9), kC);
    EXPECT_EQ(canvas.at(9, 9), kD);
    EXPECT_EQ(canvas.at(4, 4), kA);
    EXPECT_EQ(canvas.at(5, 5), kD);
    EXPECT_EQ(canvas.at(5, 0), kB);
  }
}

// Bilinear sampling of a clipped fill scaled by two: the last row and column
// repeat, and between samples the colours are mixed.
TEST(ImageFill, ClippedBilinearScaled) {
  RasterContext context;
  context.smoothing = 1;
  ImageFixture f(2, 1, {0xff000000, 0xffff0000});
  TestCanvas canvas(8, 1, 0, SurfaceFormat::Argb32NoCopy);
  RasterFill fill;
  makeImageFill(&fill, &context, &f.image, Matrix{0x8000, 0, 0, 0x8000, 0, 0}, 1);
  EdgeList edges;
  edges.rect(0, 0, 8, 1, &fill);
  renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
  EXPECT_EQ(fill.image.bilinear, 1);
  EXPECT_EQ(canvas.red(0, 0), 0);
  EXPECT_EQ(canvas.red(1, 0), (4 * 255) >> 3);  // half-way: weights 4 and 4
  EXPECT_EQ(canvas.red(2, 0), 255);            // the last column repeats
  EXPECT_EQ(canvas.red(7, 0), 255);
}

TEST(ImageFill, UnitScaleSamplesNearest) {
  struct Case {
    Fixed a, b, c, d;
    bool bilinear;
  };
  const Case cases[] = {
      {65536 + 16, 0, 0, 2 * 65536, false},
      {65536 - 15, 0, 0, 65536, false},
      {-65536, 0, 0, 65536, false},
      {65536 + 17, 0, 0, 65536, true},
      {65536, 1, 0, 65536, true},
      {0x8000, 0, 0, 0x8000, true},
  };
  for (const Case& k : cases) {
    RasterContext context;
    context.smoothing = 1;
    TestCanvas canvas(4, 4);
    context.setTarget(&canvas, nullptr, 1);
    ImageFixture f(2, 2, {kA, kB, kC, kD});
    RasterFill fill;
    makeImageFill(&fill, &context, &f.image, Matrix{k.a, k.b, k.c, k.d, 0, 0}, 0);
    fill.prepare();
    EXPECT_EQ(fill.image.bilinear, k.bilinear ? 1 : 0) << k.a << " " << k.b;
    fill.release();
  }
}

// A colour transform adding alpha leaves a fully transparent pixel transparent.
TEST(ImageFill, TransparentPixelsStayTransparentUnderAlphaAddend) {
  RasterContext context;
  ImageFixture f(2, 1, {0x00000000, 0x80404040});
  TestCanvas canvas(2, 1, 0xff0000ff, SurfaceFormat::Argb32NoCopy);
  RasterFill fill;
  makeImageFill(&fill, &context, &f.image, Matrix{}, 1, true);
  fill.image.transform.alphaAddend = 64;
  fill.image.transform.updateFlags();
  EdgeList edges;
  edges.rect(0, 0, 2, 1, &fill);
  renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
  ASSERT_NE(fill.image.tables, nullptr);
  EXPECT_EQ(fill.image.tables->premultiplied, 1);
  EXPECT_EQ(canvas.at(0, 0), 0xff0000ffu);  // the pixel below shows unchanged
  // Alpha 128 + 64 = 192 over the blue: colour un-premultiplied, looked up, premultiplied.
  EXPECT_EQ(canvas.alpha(1, 0), 192 + ((64 * 255) >> 8));
  fill.release();
}

// Without pixels the fill paints its solid colour.
TEST(ImageFill, MissingImagePaintsSolid) {
  RasterContext context;
  TestCanvas canvas(4, 4);
  RasterFill fill;
  makeImageFill(&fill, &context, nullptr, Matrix{}, 0);
  EdgeList edges;
  edges.rect(0, 0, 16, 16, &fill);
  renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
  EXPECT_EQ(fill.kind, FillKind::Solid);
  EXPECT_EQ(canvas.at(2, 2), 0xffff00ffu);
}

// An 8-bit image: direct copies into a 32-bit target keep the palette colour with
// alpha byte 0; targets without copies fetch the palette entry with its alpha.
TEST(ImageFill, IndexedImageThroughPalette) {
  Palette palette{};
  palette.count = 3;
  const uint8_t colours[3][4] = {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}};
  std::memcpy(palette.entries, colours, sizeof colours);
  RasterImage image;
  ASSERT_TRUE(image.allocate(ImageFormat::Indexed8, 3, 1, &palette));
  image.pixelRows[0] = 2;
  image.pixelRows[1] = 0;
  image.pixelRows[2] = 1;
  for (SurfaceFormat format : {SurfaceFormat::Argb32, SurfaceFormat::Argb32NoCopy}) {
    RasterContext context;
    TestCanvas canvas(3, 1, 0, format);
    RasterFill fill;
    makeImageFill(&fill, &context, &image, Matrix{}, 0);
    EdgeList edges;
    edges.rect(0, 0, 3, 1, &fill);
    renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
    const uint32_t alpha = format == SurfaceFormat::Argb32 ? 0 : 0xff000000u;
    EXPECT_EQ(fill.image.directCopy != nullptr, format == SurfaceFormat::Argb32);
    EXPECT_EQ(canvas.at(0, 0), alpha | 0x5a5046u);
    EXPECT_EQ(canvas.at(1, 0), alpha | 0x1e140au);
    EXPECT_EQ(canvas.at(2, 0), alpha | 0x3c3228u);
    fill.release();
  }
  image.free();
}

// A transparent image blends over what lies below; opaque pixels cover it.
TEST(ImageFill, TransparentImageBlends) {
  for (int aa : {1, 2}) {
    RasterContext context;
    ImageFixture f(2, 1, {0xffffffff, 0x80000000});
    TestCanvas canvas(2, 1, 0xff0000ff, SurfaceFormat::Argb32);
    RasterFill fill;
    makeImageFill(&fill, &context, &f.image, Matrix{}, 1, true);
    EdgeList edges;
    edges.rect(0, 0, 2 * aa, aa, &fill);
    renderLayer(&context, &canvas, aa, &edges, fillList({&fill}));
    EXPECT_EQ(canvas.at(0, 0), 0xffffffffu) << aa;
    EXPECT_EQ(canvas.at(1, 0), argb(128 + ((128 * 255) >> 8), 0, 0, (128 * 255) >> 8)) << aa;
  }
}

// An image fill at the edge of a shape at AA 4: the partial pixels sample the
// image once per fill and pixel, the inner pixels go through the span procedure.
TEST(ImageFill, PartialPixelsUseThePixelProcedure) {
  RasterContext context;
  ImageFixture f(4, 1, {kA, kB, kC, kD});
  TestCanvas canvas(4, 1, 0, SurfaceFormat::Argb32NoCopy);
  RasterFill fill;
  makeImageFill(&fill, &context, &f.image, Matrix{}, 1);
  EdgeList edges;
  edges.rect(2, 0, 14, 4, &fill);  // half of pixel 0, pixels 1 and 2, half of pixel 3
  renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
  EXPECT_EQ(canvas.at(1, 0), kB);
  EXPECT_EQ(canvas.at(2, 0), kC);
  EXPECT_EQ(canvas.alpha(0, 0), 127);
  EXPECT_EQ(canvas.red(0, 0), (8 * 0x11) >> 4);
  EXPECT_EQ(canvas.alpha(3, 0), 127);
  EXPECT_EQ(canvas.blue(3, 0), (8 * 0x44) >> 4);
}

// Repeating 1-, 2- and 4-bit images: the partial pixels at a shape's edge take
// the image's colour like the inner pixels.
TEST(ImageFill, PackedImagePartialPixels) {
  Palette palette{};
  palette.count = 2;
  palette.entries[1][0] = palette.entries[1][1] = palette.entries[1][2] = 255;
  palette.entries[0][3] = palette.entries[1][3] = 255;
  const struct {
    ImageFormat format;
    uint8_t allOnes;  // every pixel index 1
  } cases[] = {{ImageFormat::Indexed1, 0xff}, {ImageFormat::Indexed2, 0x55}, {ImageFormat::Indexed4, 0x11}};
  for (const auto& k : cases) {
    RasterImage image;
    ASSERT_TRUE(image.allocate(k.format, 4, 1, &palette));
    std::memset(image.pixelRows, k.allOnes, size_t(image.rowBytes));
    RasterContext context;
    TestCanvas canvas(4, 1, 0, SurfaceFormat::Argb32NoCopy);
    RasterFill fill;
    makeImageFill(&fill, &context, &image, Matrix{}, 0);
    EdgeList edges;
    edges.rect(2, 0, 14, 4, &fill);  // half of pixel 0, pixels 1 and 2, half of pixel 3
    renderLayer(&context, &canvas, 4, &edges, fillList({&fill}));
    EXPECT_EQ(canvas.at(1, 0), 0xffffffffu) << int(k.format);
    for (int x : {0, 3}) {
      EXPECT_EQ(canvas.alpha(x, 0), 127) << int(k.format) << " x " << x;
      EXPECT_EQ(canvas.green(x, 0), (8 * 255) >> 4) << int(k.format) << " x " << x;
    }
    fill.release();
    image.free();
  }
}

// Smoothed repeating packed images sample like the same pixels held as an
// 8-bit image (whose bulk fetcher wraps across the tile seam), inside shapes
// and on their anti-aliased edges. Green keeps full precision in both.
TEST(ImageFill, PackedImageSmoothedLikeEightBit) {
  Palette palette{};
  palette.count = 4;
  for (int i = 0; i < 4; ++i) {
    palette.entries[i][0] = palette.entries[i][1] = palette.entries[i][2] = uint8_t(85 * i);
    palette.entries[i][3] = 255;
  }
  RasterImage packed, bytes;
  ASSERT_TRUE(packed.allocate(ImageFormat::Indexed2, 8, 4, &palette));
  ASSERT_TRUE(bytes.allocate(ImageFormat::Indexed8, 8, 4, &palette));
  std::memset(packed.pixelRows, 0, size_t(packed.rowBytes) * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int index = (x + 3 * y) & 3;
      packed.pixelRows[y * packed.rowBytes + x / 4] |= uint8_t(index << (6 - 2 * (x & 3)));
      bytes.pixelRows[y * bytes.rowBytes + x] = uint8_t(index);
    }
  }
  // Half scale over 20 x 10 pixels: 10 x 5 image pixels, across both seams.
  const Matrix half{0x8000, 0, 0, 0x8000, 0, 0};
  auto render = [&](RasterImage* image, int aa) {
    RasterContext context;
    context.smoothing = 1;
    TestCanvas canvas(20, 10, 0, SurfaceFormat::Argb32NoCopy);
    RasterFill fill;
    makeImageFill(&fill, &context, image, half, 0);
    EdgeList edges;
    edges.rect(aa / 2, 0, 20 * aa - aa / 2, 10 * aa, &fill);
    renderLayer(&context, &canvas, aa, &edges, fillList({&fill}));
    fill.release();
    return canvas;
  };
  for (int aa : {1, 4}) {
    const TestCanvas want = render(&bytes, aa), got = render(&packed, aa);
    int between = 0;  // pixels between two palette levels
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(got.green(x, y), want.green(x, y)) << x << "," << y << " AA " << aa;
        between += want.green(x, y) % 85 != 0;
      }
    }
    EXPECT_GT(between, 20) << "AA " << aa;
  }
  packed.free();
  bytes.free();
}

// A decoder's image: rows are read whole when the span walks a row forwards,
// pixel by pixel otherwise; with and without a direct copy.
struct FakeExternal : ExternalImage {
  int rowReads = 0, pixelReads = 0;
  static uint32_t value(int x, int y) { return argb(255, x * 10, y * 10, 7); }
  bool readRow32(int x, int y, int count, uint32_t* out) override {
    ++rowReads;
    for (int i = 0; i < count; ++i) out[i] = value(x + i, y);
    return true;
  }
  uint32_t readPixel32(int x, int y) override {
    ++pixelReads;
    return value(x, y);
  }
  bool readRow16(int, int, int, uint16_t*) override { return false; }
  uint16_t readPixel16(int, int) override { return 0; }
};

TEST(ImageFill, ExternalImageRowsAndPixels) {
  struct Case {
    SurfaceFormat format;
    Matrix m;
    bool rows;
  };
  const Case cases[] = {
      {SurfaceFormat::Argb32, Matrix{0x10000, 0, 0, 0x10000, 0, 0}, true},
      {SurfaceFormat::Argb32NoCopy, Matrix{0x8000, 0, 0, 0x10000, 0, 0}, true},
      {SurfaceFormat::Argb32NoCopy, Matrix{0x10000, 0x100, 0, 0x10000, 0, 0}, false},
  };
  for (const Case& c : cases) {
    FakeExternal external;
    RasterImage image;
    ASSERT_TRUE(image.allocate(ImageFormat::External, 8, 8, nullptr));
    image.externalImage = &external;
    RasterContext context;
    TestCanvas canvas(8, 8, 0, c.format);
    RasterFill fill;
    makeImageFill(&fill, &context, &image, c.m, 1);
    EdgeList edges;
    edges.rect(0, 0, 8, 8, &fill);
    renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const Point p = c.m.transformPoint(Point{x << 16, y << 16});
        // The spans step the position; a 1/256 row drift per pixel stays in the row here.
        ASSERT_EQ(canvas.at(x, y), FakeExternal::value(p.x >> 16, y)) << x << "," << y;
      }
    }
    EXPECT_EQ(external.rowReads > 0, c.rows);
    EXPECT_EQ(external.pixelReads > 0, !c.rows);
    fill.release();
  }
}

// Smoothing asks a decoder for the nearest pixel: it has no bilinear fetcher.
TEST(ImageFill, SmoothedDecoderImageSamplesNearest) {
  for (uint8_t style : {0, 1}) {
    FakeExternal external;
    RasterImage image;
    ASSERT_TRUE(image.allocate(ImageFormat::External, 8, 8, nullptr));
    image.externalImage = &external;
    RasterContext context;
    context.smoothing = 1;
    TestCanvas canvas(12, 12, 0, SurfaceFormat::Argb32NoCopy);
    RasterFill fill;
    const Matrix half{0x8000, 0, 0, 0x8000, 0, 0};
    makeImageFill(&fill, &context, &image, half, style);
    EdgeList edges;
    edges.rect(0, 0, 12, 12, &fill);
    renderLayer(&context, &canvas, 1, &edges, fillList({&fill}));
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const Point p = half.transformPoint(Point{x << 16, y << 16});
        ASSERT_EQ(canvas.at(x, y), FakeExternal::value(p.x >> 16, p.y >> 16)) << x << "," << y << " style " << int(style);
      }
    }
    fill.release();
  }
}

// A decoder that cannot read whole rows is read pixel by pixel instead: the
// same pixels as a decoder whose row reads work, with and without a direct
// copy, on anti-aliased edges and under a translucent fill.
TEST(ImageFill, FailedDecoderRowsFallBackToPixelReads) {
  struct FailingRows : FakeExternal {
    bool readRow32(int, int, int, uint32_t*) override {
      ++rowReads;
      return false;
    }
  };
  auto render = [](FakeExternal* external, SurfaceFormat format, int aa, bool overlay) {
    RasterImage image;
    EXPECT_TRUE(image.allocate(ImageFormat::External, 8, 8, nullptr));
    image.externalImage = external;
    RasterContext context;
    TestCanvas canvas(8, 8, 0xff123456u, format);
    RasterFill fill, veil;
    makeImageFill(&fill, &context, &image, Matrix{0x10000, 0, 0, 0x10000, 0, 0}, 1);
    makeSolidFill(&veil, &context, 0, 0, 255, 128, 2);
    EdgeList edges;
    edges.rect(aa / 2, 0, 8 * aa - aa / 2, 8 * aa, &fill);  // half pixels at both ends at AA 4
    if (overlay) edges.rect(0, 0, 8 * aa, 4 * aa, &veil);
    renderLayer(&context, &canvas, aa, &edges, overlay ? fillList({&fill, &veil}) : fillList({&fill}));
    fill.release();
    veil.release();
    return canvas.memory;
  };
  for (SurfaceFormat format : {SurfaceFormat::Argb32, SurfaceFormat::Argb32NoCopy}) {
    for (int aa : {1, 4}) {
      for (bool overlay : {false, true}) {
        FakeExternal working;
        FailingRows failing;
        const auto want = render(&working, format, aa, overlay);
        EXPECT_EQ(render(&failing, format, aa, overlay), want)
            << "format " << int(format) << " AA " << aa << " overlay " << overlay;
        EXPECT_GT(failing.rowReads, 0);
        EXPECT_GT(failing.pixelReads, 0);
        EXPECT_NE(want[8 * 1 + 3], 0xff123456u);  // the image was painted
      }
    }
  }
}

}  // namespace
