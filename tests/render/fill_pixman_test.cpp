// Gradient and bitmap fills checked against pixman. Our fills sample each pixel
// at its top-left corner (device point x, row), pixman at its centre, so the
// pixman geometry is moved by half a pixel. Gradient stops at ratio r sit at
// ramp position r of 256.
#if __has_include(<pixman.h>)
#include <pixman.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/render/raster/raster_context.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

namespace {

constexpr int kSize = 128;

const uint8_t kStopColors[3][4] = {{255, 0, 0, 255}, {40, 255, 0, 255}, {0, 30, 255, 255}};  // r, g, b, a
const uint8_t kStopRatios[3] = {0, 100, 255};

void setStops(RasterFill* fill) {
  GradientStops& s = fill->gradient.stops;
  s = GradientStops{};
  s.count = 3;
  for (int i = 0; i < 3; ++i) {
    s.ratios[i] = kStopRatios[i];
    std::memcpy(s.colors[i], kStopColors[i], 4);
  }
}

std::vector<pixman_gradient_stop_t> pixmanStops() {
  std::vector<pixman_gradient_stop_t> stops;
  for (int i = 0; i < 3; ++i) {
    pixman_gradient_stop_t s;
    s.x = pixman_fixed_t(kStopRatios[i] * 256);  // ratio / 256 in 16.16
    s.color = {uint16_t(kStopColors[i][0] * 257), uint16_t(kStopColors[i][1] * 257),
               uint16_t(kStopColors[i][2] * 257), uint16_t(kStopColors[i][3] * 257)};
    stops.push_back(s);
  }
  return stops;
}

std::vector<uint32_t> pixmanRender(pixman_image_t* source) {
  std::vector<uint32_t> out(size_t(kSize) * kSize, 0);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, out.data(), kSize * 4);
  pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
  pixman_image_unref(dst);
  return out;
}

void renderOurs(RasterFill* fill, RasterContext* context, TestCanvas* canvas, int aa) {
  EdgeList edges;
  edges.rect(0, 0, kSize * aa, kSize * aa, fill);
  renderLayer(context, canvas, aa, &edges, fillList({fill}));
}

int channelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  }
  return worst;
}

// A diagonal linear gradient: every channel within 3 of pixman's (the ramp
// holds 257 positions; a position is truncated from the gradient coordinate).
TEST(PixmanOracle, LinearGradient) {
  for (int aa : {1, 4}) {
    RasterContext context;
    TestCanvas canvas(kSize, kSize);
    RasterFill fill;
    makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
    fill.kind = FillKind::Gradient;
    fill.gradient.style = 0x10;
    setStops(&fill);
    // u = (x + y) x 0x8000 * 256 / kSize - 0x400000... over the diagonal: u spans the
    // gradient square as x + y goes from 0 to kSize.
    const Fixed a = Fixed(int64_t(0x800000) * 256 / kSize);
    fill.gradient.deviceToGradient = Matrix{a, 0, a, 0x10000, -0x400000, 0};
    renderOurs(&fill, &context, &canvas, aa);

    // t = (x + y) / kSize at our sample point (x, y), i.e. pixman's centre minus 0.5.
    pixman_point_fixed_t p1 = {pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5)};
    pixman_point_fixed_t p2 = {pixman_double_to_fixed(0.5 + kSize / 2.0), pixman_double_to_fixed(0.5 + kSize / 2.0)};
    auto stops = pixmanStops();
    pixman_image_t* g = pixman_image_create_linear_gradient(&p1, &p2, stops.data(), int(stops.size()));
    pixman_image_set_repeat(g, PIXMAN_REPEAT_PAD);
    const std::vector<uint32_t> theirs = pixmanRender(g);
    pixman_image_unref(g);
    int worst = 0;
    for (int i = 0; i < kSize * kSize; ++i) worst = std::max(worst, channelDifference(canvas.memory[i], theirs[i]));
    EXPECT_LE(worst, 3) << "AA " << aa;
    dumpTestPng32(aa == 1 ? "pixman_linear_ours.png" : "pixman_linear_ours_aa4.png", canvas.pixels, kSize, kSize,
                  canvas.rowBytes);
    writePng32(PLAYER_TEST_OUTPUT_DIR, "pixman_linear_pixman.png", reinterpret_cast<const uint8_t*>(theirs.data()),
               kSize, kSize, kSize * 4);
  }
}

// A radial gradient: within 6 of pixman's, two ramp positions of the steepest
// stop interval (one of truncation, one of the squares-table walk along a row).
TEST(PixmanOracle, RadialGradient) {
  RasterContext context;
  TestCanvas canvas(kSize, kSize);
  RasterFill fill;
  makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
  fill.kind = FillKind::Gradient;
  fill.gradient.style = 0x12;
  setStops(&fill);
  // Centre (kSize / 2, kSize / 2), radius kSize / 2 - 8 pixels.
  const int radius = kSize / 2 - 8;
  const Fixed a = Fixed(int64_t(0x400000) * 256 / radius);
  const int32_t t = -int32_t(int64_t(a) * (kSize / 2) / 256);
  fill.gradient.deviceToGradient = Matrix{a, 0, 0, a, t, t};
  renderOurs(&fill, &context, &canvas, 1);

  pixman_point_fixed_t c = {pixman_double_to_fixed(kSize / 2 + 0.5), pixman_double_to_fixed(kSize / 2 + 0.5)};
  auto stops = pixmanStops();
  pixman_image_t* g =
      pixman_image_create_radial_gradient(&c, &c, 0, pixman_int_to_fixed(radius), stops.data(), int(stops.size()));
  pixman_image_set_repeat(g, PIXMAN_REPEAT_PAD);
  const std::vector<uint32_t> theirs = pixmanRender(g);
  pixman_image_unref(g);
  int worst = 0;
  for (int i = 0; i < kSize * kSize; ++i) worst = std::max(worst, channelDifference(canvas.memory[i], theirs[i]));
  EXPECT_LE(worst, 6);
  dumpTestPng32("pixman_radial_ours.png", canvas.pixels, kSize, kSize, canvas.rowBytes);
}

struct BitmapCase {
  bool smooth;
  double angle;
  double scale;
};

// A rotated, scaled, repeating bitmap. Nearest sampling of a checkered image:
// at most 1 % of the pixels differ (a texel boundary met by a position rounded
// differently). Bilinear sampling of a smooth image (neighbouring texels differ
// by at most 30): every channel within 12, since our weights come from the top
// three bits of the fraction (up to 1/8 texel per axis) and opaque blue keeps 7 bits.
TEST(PixmanOracle, RotatedRepeatingBitmap) {
  const BitmapCase cases[] = {{false, 30, 1.0}, {false, -12, 0.7}, {true, 30, 0.5}, {true, 75, 0.9}};
  RasterImage image;
  ASSERT_TRUE(image.allocate(ImageFormat::Argb32, 16, 12, nullptr));
  auto paint = [&](bool smooth) {
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint32_t v = smooth ? argb(255, 15 + 30 * std::abs(x - 8), 15 + 20 * std::abs(y - 6),
                                         5 + 15 * std::abs(x - 8) + 10 * std::abs(y - 6))
                                  : argb(255, x * 16, y * 20, ((x + y) & 1) * 255);
        std::memcpy(image.pixelRows + y * image.rowBytes + 4 * x, &v, 4);
      }
    }
  };
  for (const BitmapCase& k : cases) {
    paint(k.smooth);
    RasterContext context;
    context.smoothing = k.smooth ? 1 : 0;
    TestCanvas canvas(kSize, kSize, 0, SurfaceFormat::Argb32NoCopy);
    RasterFill fill;
    makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
    fill.kind = FillKind::RasterImage;
    fill.image.style = 0;
    fill.image.image = &image;
    fill.image.transform.setIdentity();
    // Device to image: rotate, then divide by the scale (image pixels per device pixel).
    const double r = k.angle * M_PI / 180, inv = 1 / (k.scale * 0.125);
    const double ma = std::cos(r) * inv, mb = -std::sin(r) * inv, mc = std::sin(r) * inv, md = std::cos(r) * inv;
    fill.image.deviceToImage = Matrix{Fixed(std::lround(ma * 65536)) / 8, Fixed(std::lround(mb * 65536)) / 8,
                                      Fixed(std::lround(mc * 65536)) / 8, Fixed(std::lround(md * 65536)) / 8,
                                      3 << 16, 5 << 16};
    renderOurs(&fill, &context, &canvas, 1);
    const Matrix& m = fill.image.deviceToImage;

    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, 16, 12, reinterpret_cast<uint32_t*>(image.pixelRows),
                                                   image.rowBytes);
    // pixman maps destination pixel centres: our matrix after a shift of -0.5.
    pixman_transform_t t;
    const double tx = m.tx / 65536.0 - 0.5 * (m.a + m.c) / 65536.0;
    const double ty = m.ty / 65536.0 - 0.5 * (m.b + m.d) / 65536.0;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = m.a;
    t.matrix[0][1] = m.c;
    t.matrix[0][2] = pixman_double_to_fixed(tx + (k.smooth ? 0.5 : 0.0));
    t.matrix[1][0] = m.b;
    t.matrix[1][1] = m.d;
    t.matrix[1][2] = pixman_double_to_fixed(ty + (k.smooth ? 0.5 : 0.0));
    // Bilinear: pixman's texel centres sit at +0.5, ours at the texel corner.
    pixman_image_set_transform(src, &t);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
    pixman_image_set_filter(src, k.smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    const std::vector<uint32_t> theirs = pixmanRender(src);
    pixman_image_unref(src);
    int differing = 0, worst = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
      const uint32_t ours = canvas.memory[size_t(i)];
      if (ours != theirs[size_t(i)]) ++differing;
      worst = std::max(worst, channelDifference(ours, theirs[size_t(i)]));
    }
    if (k.smooth) {
      EXPECT_LE(worst, 12) << "angle " << k.angle;
    } else {
      EXPECT_LE(differing * 100, kSize * kSize) << "angle " << k.angle;
    }
    fill.release();
    dumpTestPng32(k.smooth ? "pixman_bitmap_bilinear_ours.png" : "pixman_bitmap_nearest_ours.png", canvas.pixels,
                  kSize, kSize, canvas.rowBytes);
  }
  image.free();
}

}  // namespace
#endif
