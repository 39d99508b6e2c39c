// The SIMD and plain pipelines agree on a corpus of scenes: exactly, except
// where the SIMD procedures are documented to differ (16-bit writers always
// dither, opaque bilinear fetches keep blue's lowest bit, radial gradients may
// pick a neighbouring ramp entry).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/simd_emit.h"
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
      EXPECT_EQ(d.worstOther, 0) << "format " << int(f);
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

#ifdef PLAYER_SIMD_EMIT
// Sets the two flags by hand for one render: the SSE2 row emission can then be
// compared with the plain emission while every other procedure stays the same.
struct FlagScope {
  FlagScope(bool sse, bool sse2) {
    setPlainPixelPipeline(false);
    processorHasSse = sse;
    processorHasSse2 = sse2;
  }
  ~FlagScope() { setPlainPixelPipeline(plainPixelsRequested()); }
};

// Scenes without a covering background: partial pixels over an existing (or a
// blank) destination, translucent stacks, slivers thinner than a pixel,
// gradients and bitmaps with translucent texels, both winding rules.
struct EmissionCase {
  SurfaceFormat format;
  int aa;
  bool hasContent;
  bool bottomUp;
};

std::vector<uint8_t> renderEmission(const EmissionCase& c, unsigned seed, bool sse, bool sse2) {
  FlagScope flags(sse, sse2);
  FormatCanvas canvas(kW, kH, c.format);
  canvas.bottomUp = c.bottomUp;
  for (size_t i = 0; i < canvas.memory.size(); ++i) canvas.memory[i] = uint8_t((i * 37 + (i >> 7) * 11) & 0xff);
  RasterContext context;
  SceneParts parts;
  context.ditherMode = 1;
  context.setTarget(&canvas, nullptr, c.aa);
  context.resetEdges();
  context.destinationHasContent = c.hasContent ? 1 : 0;
  const int w = kW * c.aa, h = kH * c.aa;
  std::mt19937 random(seed);
  auto coord = [&](int range) { return int(random() % unsigned(range)); };
  parts.image.allocate(ImageFormat::Argb32, 7, 5, nullptr);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      const int a = ((x + y) % 3 == 0) ? 120 : 255;
      const uint32_t v = argb(a, (30 * x + 20) * a / 255, (40 * y + 15) * a / 255, ((x * y) & 1 ? 200 : 60) * a / 255);
      std::memcpy(parts.image.pixelRows + y * parts.image.rowBytes + 4 * x, &v, 4);
    }
  }
  uint16_t index = 1;
  for (int shape = 0; shape < 14; ++shape) {
    parts.fills.emplace_back();
    RasterFill* f = &parts.fills.back();
    const int kind = shape % 5;
    const int alpha = kind == 1 ? 40 + coord(200) : 255;
    makeSolidFill(f, &context, coord(256), coord(256), coord(256), alpha, index++);
    if (kind == 2) {
      f->kind = FillKind::Gradient;
      f->gradient.style = 0x10;
      setSceneStops(f, false);
      if (shape & 1) f->gradient.stops.colors[1][3] = 90;
      f->gradient.deviceToGradient = Matrix{0x20000, 0x4000, -0x3000, 0x18000, -0x400000, -0x200000};
    } else if (kind == 3) {
      f->kind = FillKind::RasterImage;
      f->image.style = 0;
      f->image.image = &parts.image;
      f->image.transform.setIdentity();
      f->image.deviceToImage = Matrix{0x5000, 0x1200, -0x1800, 0x6000, 2 << 16, 1 << 16};
    }
    f->listLink = nullptr;
    f->prepare();
    parts.edges.emplace_back();
    EdgeList& e = parts.edges.back();
    const FillRule rule = (shape & 2) ? FillRule::NonZero : FillRule::EvenOdd;
    if (kind == 4) {
      // A sliver a fraction of a pixel wide, slanted across several columns.
      const int x = coord(w - 8), y0 = coord(h / 2), y1 = y0 + 4 + coord(h / 2);
      const int width = 1 + coord(c.aa - 1 > 0 ? c.aa - 1 : 1);
      e.polygon({{x, y0}, {x + width, y0}, {x + width + 5, y1}, {x + 5, y1}}, f, rule);
    } else {
      const int cx = coord(w), cy = coord(h);
      e.polygon({{cx, cy}, {coord(w), coord(h)}, {coord(w), coord(h)}}, f, rule);
      if (shape % 3 == 0) e.curve(cx, cy, cx + 40, cy + 30, cx - 10, cy + 60 < h ? cy + 60 : h - 1, f, rule);
    }
    context.addLayer(e.head, f, nullptr);
  }
  context.rasterize();
  return canvas.memory;
}

TEST_F(SimdPipeline, Sse2EmissionEqualsPlainEmission) {
  const EmissionCase cases[] = {
      {SurfaceFormat::Argb32, 4, true, false},  {SurfaceFormat::Argb32, 4, false, false},
      {SurfaceFormat::Argb32, 2, true, true},   {SurfaceFormat::Argb32NoCopy, 2, false, false},
      {SurfaceFormat::Rgb24, 4, true, false},   {SurfaceFormat::Rgb565, 4, true, false},
      {SurfaceFormat::Rgb565, 4, false, false}, {SurfaceFormat::Rgb555, 2, true, true},
      {SurfaceFormat::Rgb555, 4, false, true},
  };
  for (const EmissionCase& c : cases) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      // With the SSE writers and fetchers (the direct 32- and 16-bit paths) and with the plain ones.
      for (bool sse : {true, false}) {
        const std::vector<uint8_t> plain = renderEmission(c, seed, sse, false);
        const std::vector<uint8_t> simd = renderEmission(c, seed, sse, true);
        EXPECT_EQ(plain, simd) << "format " << int(c.format) << " aa " << c.aa << " content " << c.hasContent
                               << " seed " << seed << " sse " << sse;
      }
    }
  }
}

// The reference corpus through the emission alone: no documented difference applies.
TEST_F(SimdPipeline, Sse2EmissionExactOnTheCorpus) {
  const SceneKind all[] = {SceneKind::Mixed,  SceneKind::Solids,  SceneKind::Translucent, SceneKind::Linear,
                           SceneKind::Radial, SceneKind::Nearest, SceneKind::Smoothed};
  for (SurfaceFormat f : {SurfaceFormat::Argb32, SurfaceFormat::Rgb24, SurfaceFormat::Rgb565}) {
    for (SceneKind kind : all) {
      for (bool sse : {true, false}) {
        std::vector<uint8_t> out[2];
        for (int sse2 = 0; sse2 < 2; ++sse2) {
          FlagScope flags(sse, sse2 == 1);
          FormatCanvas canvas(kW, kH, f);
          renderScene(&canvas, kind, 1);
          out[sse2] = canvas.memory;
        }
        EXPECT_EQ(out[0], out[1]) << "format " << int(f) << " scene " << int(kind) << " sse " << sse;
      }
    }
  }
}

// The SSE2 sub-pixel resolution equals the plain word-pair sum on hand-made runs.
TEST_F(SimdPipeline, ResolveSubPixelMatchesWordPairs) {
  RasterContext context;
  RasterFill fills[4];
  makeSolidFill(&fills[0], &context, 200, 100, 50, 255, 1);
  makeSolidFill(&fills[1], &context, 10, 220, 130, 100, 2);
  makeSolidFill(&fills[2], &context, 255, 255, 255, 1, 3);
  makeSolidFill(&fills[3], &context, 0, 0, 0, 254, 4);
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    CoverageRun run{};
    RasterFill* store[16];
    RasterFill** stacks[4];
    for (int i = 0; i < 4; ++i) {
      run.stacks[i] = uint32_t(4 * i);
      stacks[i] = store + 4 * i;
    }
    run.subRowCount = 1 + int(random() % 4);
    run.allEqual = uint8_t(random() % 2);
    run.anyTransparent = 1;
    PixelWords expected{0, 0};
    const int rows = run.allEqual ? 1 : run.subRowCount;
    for (int i = 0; i < rows; ++i) {
      const int count = 1 + int(random() % 4);
      run.fillCounts[i] = uint8_t(count);
      for (int j = 0; j < count; ++j) stacks[i][j] = &fills[random() % 4];
      PixelWords w = pixelWords(stacks[i][count - 1]->color);
      for (int j = count - 2; j >= 0; --j) w = blendWords(pixelWords(stacks[i][j]->color), w);
      expected.w0 += w.w0;
      expected.w1 += w.w1;
    }
    if (run.allEqual) {
      expected.w0 *= uint32_t(run.subRowCount);
      expected.w1 *= uint32_t(run.subRowCount);
    }
    const RasterPixel got = resolveSubPixelSSE2(&run, store, 3, 0);
    const PixelWords g = pixelWords(got);
    EXPECT_EQ(g.w0, expected.w0);
    EXPECT_EQ(g.w1, expected.w1);
  }
}
#endif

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
