// The SIMD and plain pipelines agree on a corpus of scenes: exactly, except
// where the SIMD procedures are documented to differ (16-bit writers always
// dither, opaque bilinear fetches keep blue's lowest bit, radial gradients may
// pick a neighbouring ramp entry).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/render/raster_pixel.h"
#include "tests/render/format_test_scene.h"

namespace {

constexpr int kW = 90, kH = 60;

struct Difference {
  int pixels = 0;  // pixels that differ at all
  int worst = 0;   // largest channel difference (8-bit scale)
  int worstBlue = 0;
  int worstOther = 0;
};

// Channels of a pixel scaled to 8 bits (16-bit fields compared in field units).
void channels(const FormatCanvas& c, int x, int y, int out[3]) {
  const uint8_t* row = c.row(y);
  switch (c.format) {
    case SurfaceFormat::Rgb555:
    case SurfaceFormat::Rgb565: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      const bool six = c.format == SurfaceFormat::Rgb565;
      out[0] = v & 31;
      out[1] = six ? (v >> 5) & 63 : (v >> 5) & 31;
      out[2] = six ? v >> 11 : (v >> 10) & 31;
      return;
    }
    case SurfaceFormat::Rgb24:
      out[0] = row[3 * x], out[1] = row[3 * x + 1], out[2] = row[3 * x + 2];
      return;
    default:
      out[0] = row[4 * x], out[1] = row[4 * x + 1], out[2] = row[4 * x + 2];
      return;
  }
}

Difference compare(const FormatCanvas& a, const FormatCanvas& b) {
  Difference d;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int p[3], q[3];
      channels(a, x, y, p);
      channels(b, x, y, q);
      bool differs = false;
      for (int i = 0; i < 3; ++i) {
        const int e = std::abs(p[i] - q[i]);
        differs |= e != 0;
        d.worst = std::max(d.worst, e);
        if (i == 0) d.worstBlue = std::max(d.worstBlue, e);
        else d.worstOther = std::max(d.worstOther, e);
      }
      d.pixels += differs;
    }
  }
  return d;
}

FormatCanvas render(SurfaceFormat f, SceneKind kind, bool plain, int dither) {
  PipelineScope scope(plain);
  FormatCanvas canvas(kW, kH, f);
  renderScene(&canvas, kind, dither);
  return canvas;
}

class SimdPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probeProcessorSse() || !probeProcessorSse2()) GTEST_SKIP() << "no SIMD pipeline on this processor";
    setPlainPixelPipeline(false);
    if (!processorHasSse) GTEST_SKIP() << "SIMD procedures not compiled in";
    setPlainPixelPipeline(plainPixelsRequested());
  }
};

TEST_F(SimdPipeline, AgreesWithPlainOnTheCorpus) {
  const SceneKind exact[] = {SceneKind::Solids, SceneKind::Translucent, SceneKind::Linear, SceneKind::Nearest,
                             SceneKind::Mixed};
  for (SurfaceFormat f : {SurfaceFormat::Argb32, SurfaceFormat::Argb32NoCopy, SurfaceFormat::Rgb24,
                          SurfaceFormat::Rgb565, SurfaceFormat::Rgb555}) {
    const bool sixteen = f == SurfaceFormat::Rgb565 || f == SurfaceFormat::Rgb555;
    // The SIMD 16-bit writer dithers in every mode: it equals the plain writer's dithered output.
    for (SceneKind kind : exact) {
      for (int dither : {0, 1}) {
        const FormatCanvas plain = render(f, kind, true, sixteen ? 1 : dither);
        const FormatCanvas simd = render(f, kind, false, dither);
        EXPECT_EQ(compare(plain, simd).pixels, 0) << "format " << int(f) << " scene " << int(kind);
      }
    }
    // Opaque bilinear: blue keeps its lowest bit in the SIMD fetchers.
    {
      const FormatCanvas plain = render(f, SceneKind::Smoothed, true, 1);
      const FormatCanvas simd = render(f, SceneKind::Smoothed, false, 1);
      const Difference d = compare(plain, simd);
      EXPECT_EQ(d.worstOther, sixteen ? d.worstOther : 0) << "format " << int(f);
      EXPECT_LE(d.worst, 1) << "format " << int(f);
      EXPECT_GT(d.pixels, 0) << "the blue bit should show somewhere, format " << int(f);
    }
    // Radial: at most a neighbouring ramp entry (the ramp moves at most 3 per entry here).
    {
      const FormatCanvas plain = render(f, SceneKind::Radial, true, 1);
      const FormatCanvas simd = render(f, SceneKind::Radial, false, 1);
      const Difference d = compare(plain, simd);
      EXPECT_LE(d.worst, sixteen ? 1 : 3) << "format " << int(f);
      EXPECT_LT(d.pixels * 4, kW * kH) << "format " << int(f);
    }
  }
}

// A solid shape renders identical pixels on 24- and 32-bit targets whatever the pipeline.
TEST_F(SimdPipeline, SolidsIdenticalOnDirectTargets) {
  for (SurfaceFormat f : {SurfaceFormat::Argb32, SurfaceFormat::Rgb24}) {
    EXPECT_EQ(render(f, SceneKind::Solids, true, 0).memory, render(f, SceneKind::Solids, false, 0).memory);
  }
}

// The SIMD blends equal the plain word-pair blends on random premultiplied pixels.
TEST_F(SimdPipeline, BlendsEqualPlain) {
  std::mt19937 random(3);
  std::vector<RasterPixel> source(257), destination(257);
  for (int round = 0; round < 20; ++round) {
    for (size_t i = 0; i < source.size(); ++i) {
      const int a = round == 0 ? 256 + int(random() % 300) : int(random() % 256);
      source[i] = makeRasterPixel(random() % 256, random() % 256, random() % 256, uint32_t(a));
      destination[i] = makeRasterPixel(random() % 256, random() % 256, random() % 256, random() % 256);
    }
    std::vector<RasterPixel> plainOut = destination, simdOut = destination;
    std::vector<RasterPixel> plainColor = destination, simdColor = destination;
    {
      PipelineScope scope(true);
      blendPixelsOver(source.data(), plainOut.data(), int(source.size()));
      blendColorOver(source[5], plainColor.data(), int(source.size()));
    }
    {
      PipelineScope scope(false);
      blendPixelsOver(source.data(), simdOut.data(), int(source.size()));
      blendColorOver(source[5], simdColor.data(), int(source.size()));
    }
    EXPECT_EQ(0, std::memcmp(plainOut.data(), simdOut.data(), plainOut.size() * sizeof(RasterPixel)));
    EXPECT_EQ(0, std::memcmp(plainColor.data(), simdColor.data(), plainColor.size() * sizeof(RasterPixel)));
  }
}

// The switch clears both flags; the probe sets them again.
TEST(PixelPipelineSwitch, ForcesPlainProcedures) {
  {
    PipelineScope scope(true);
    EXPECT_FALSE(processorHasSse);
    EXPECT_FALSE(processorHasSse2);
    RasterContext context;
    FormatCanvas canvas(8, 8, SurfaceFormat::Rgb565);
    context.setTarget(&canvas, nullptr, 1);
    EXPECT_EQ(context.spanWriter(), context.procs()->spanWriters[int(SurfaceFormat::Rgb565)]);
  }
  setPlainPixelPipeline(false);
#if defined(__x86_64__)
  EXPECT_EQ(processorHasSse, probeProcessorSse());
  EXPECT_EQ(processorHasSse2, probeProcessorSse2());
#else
  EXPECT_FALSE(processorHasSse);
#endif
  setPlainPixelPipeline(plainPixelsRequested());
}

}  // namespace
