// Bitmap fills from every sampled image format into 32-bit and 5-6-5 targets:
// nearest sampling against pixman (at least 99% exact, the rest a neighbouring
// source pixel), smoothed sampling against pixman within a tolerance, and
// exactly against a model of our own bilinear weights on a sharp image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/render/format_test_scene.h"
#if __has_include(<pixman.h>)
#include <pixman.h>
// Set only when the pixman header is found. Without it pixmanRender and the two tests that use
// pixman as the reference drop out, while the weight model and the decoder test still build and
// run.
#define FORMAT_IMAGE_PIXMAN 1
#endif

namespace {

// The canvas is much larger than the image, so the fills below run past the image's edges and
// exercise the repeat.
constexpr int kW = 96, kH = 80;
// The product must stay within 256, because an indexed pixel stores its own number in one byte; 16
// * 12 gives indices 0 to 191.
constexpr int kIw = 16, kIh = 12;

// Source pixel colours, unique per pixel even after 5-6-5 or 5-5-5 packing.
uint32_t sourceColor(int x, int y) { return argb(255, x * 16, y * 20, ((x * 5 + y * 3) & 7) * 32 + 7); }

// The image in the given format holding sourceColor (exactly representable in each).
void fillImage(RasterImage* image, ImageFormat f, Palette* palette) {
  // The palette is filled for every format but handed to the image only for Indexed8, so callers
  // with other formats may pass a throwaway one.
  palette->count = kIw * kIh;
  for (int y = 0; y < kIh; ++y) {
    for (int x = 0; x < kIw; ++x) {
      const uint32_t c = sourceColor(x, y);
      uint8_t* e = palette->entries[y * kIw + x];
      // Entries are laid out blue, green, red, which is the low byte of the packed colour first.
      e[0] = uint8_t(c), e[1] = uint8_t(c >> 8), e[2] = uint8_t(c >> 16), e[3] = 255;
    }
  }
  ASSERT_TRUE(image->allocate(f, kIw, kIh, f == ImageFormat::Indexed8 ? palette : nullptr));
  for (int y = 0; y < kIh; ++y) {
    for (int x = 0; x < kIw; ++x) {
      uint8_t* row = image->pixelRows + y * image->rowBytes;
      const uint32_t c = sourceColor(x, y);
      if (f == ImageFormat::Indexed8) {
        row[x] = uint8_t(y * kIw + x);
      } else if (f == ImageFormat::Rgb555) {
        // Keeps the top five bits of each channel. Pixel (3, 2) has red 48, green 40 and blue 167,
        // which become 6, 5 and 20 and pack to 0x18b4.
        const uint16_t v = uint16_t(((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31));
        std::memcpy(row + 2 * x, &v, 2);
      } else {
        std::memcpy(row + 4 * x, &c, 4);
      }
    }
  }
}

// The image's colours as 8-bit channels (5-5-5 expanded by bit replication).
uint32_t imageColor(ImageFormat f, int x, int y) {
  const uint32_t c = sourceColor(x, y);
  if (f != ImageFormat::Rgb555) return c;
  // The argument still carries the higher channels, so the mask is what isolates one of them. Red
  // 48 is stored as 6 and comes back as 49, which is why expected colours go through here and not
  // straight from sourceColor.
  auto e = [](uint32_t v) { return kExpand5To8[(v >> 3) & 31]; };
  return argb(255, e(c >> 16), e(c >> 8), e(c));
}

// 16.16 device-to-image matrices that move in both source axes along a device row. The second
// steps source x backwards by 0.4 pixel, so 96 pixels cover about 38 columns and positions go well
// below zero, testing the wrap of negative coordinates.
const Matrix kMatrices[] = {
    {Fixed(0.29 * 65536), Fixed(-0.11 * 65536), Fixed(0.12 * 65536), Fixed(0.27 * 65536), 3 << 16, 5 << 16},
    {Fixed(-0.4 * 65536), Fixed(0.05 * 65536), Fixed(0.21 * 65536), Fixed(0.33 * 65536), 7 << 16, 1 << 16},
};

struct Rendered {
  FormatCanvas canvas;
  Matrix matrix;
};

// Fills the whole canvas with the repeated image, so no compared pixel is left to the canvas's
// earlier contents. The image stays the caller's, which reuses it for further matrices and
// targets.
void renderBitmap(FormatCanvas* canvas, RasterImage* image, const Matrix& m, bool smooth) {
  RasterContext context;
  context.smoothing = smooth ? 1 : 0;
  context.ditherMode = 0;
  RasterFill fill;
  // Only a starting point: the kind and image settings that follow turn it into a bitmap fill, so
  // they have to come after this call.
  makeSolidFill(&fill, &context, 0, 0, 0, 255, 1);
  fill.kind = FillKind::RasterImage;
  fill.image.style = 0;  // repeating
  fill.image.image = image;
  fill.image.transform.setIdentity();
  // Maps target pixels to source pixels, the same direction as a pixman transform, so neither side
  // needs the matrix inverted.
  fill.image.deviceToImage = m;
  EdgeList edges;
  edges.rect(0, 0, kW, kH, &fill);
  context.setTarget(canvas, nullptr, 1);
  context.resetEdges();
  context.destinationHasContent = 0;
  // The fill has to be prepared before rasterizing and released only afterwards, since both the
  // edges and the layer point to it.
  fill.prepare();
  context.addLayer(edges.head, &fill, nullptr);
  context.rasterize();
  fill.release();
}

// Reads back one pixel as opaque 8-bit channels. Anything other than Rgb565 is read as four bytes,
// so it does not suit 5-5-5 or indexed canvases.
uint32_t canvasColor(const FormatCanvas& c, int x, int y) {
  if (c.format == SurfaceFormat::Rgb565) {
    uint16_t v;
    std::memcpy(&v, c.row(y) + 2 * x, 2);
    const int g = (v >> 5) & 63;
    return argb(255, kExpand5To8[v >> 11], g << 2 | g >> 4, kExpand5To8[v & 31]);
  }
  uint32_t v;
  std::memcpy(&v, c.row(y) + 4 * x, 4);
  // The target's alpha byte is overwritten so that it cannot affect a comparison; the expected
  // colours are opaque too.
  return v | 0xff000000u;
}

// Packed to the target's precision, for comparisons with an 8-bit oracle.
uint32_t quantize(SurfaceFormat f, uint32_t c) {
  if (f != SurfaceFormat::Rgb565) return c | 0xff000000u;
  // Low bits are cut off, not rounded. Green 103 becomes 25 in six bits and expands to 101.
  const int r = (c >> 19) & 31, g = (c >> 10) & 63, b = (c >> 3) & 31;
  return argb(255, kExpand5To8[r], g << 2 | g >> 4, kExpand5To8[b]);
}

// As quantize, but 5-5-5 images copied to 5-6-5 keep the copy's exact formula
// (the low green bit is the OR of blue's top bit and green's low bit).
uint32_t quantizeFrom(ImageFormat source, SurfaceFormat f, uint32_t c) {
  if (source != ImageFormat::Rgb555 || f != SurfaceFormat::Rgb565) return quantize(f, c);
  const uint32_t v = ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
  // The first term keeps blue and green's low bit in place; the second moves red and green up one
  // bit and carries blue's top bit into bit 5. For 0x18b4 this gives 0x34 | 0x3160 = 0x3174, so
  // green 5 becomes 11 and not 10. As v has 15 bits, p fits in 16 and p >> 11 stays a valid table
  // index.
  const uint32_t p = (v & 0x3f) | ((v & 0xfff0) << 1);
  const int g = (p >> 5) & 63;
  return argb(255, kExpand5To8[p >> 11], g << 2 | g >> 4, kExpand5To8[p & 31]);
}

// Returns the largest single-channel gap, not a sum, so a tolerance applies to each channel
// separately. The loop stops before the alpha byte.
int channelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)));
  return worst;
}

#ifdef FORMAT_IMAGE_PIXMAN
// Renders the same fill with pixman as the reference. The source is built from imageColor, so
// pixman sees 8-bit channels that already carry the loss of the 5-5-5 format.
std::vector<uint32_t> pixmanRender(ImageFormat f, const Matrix& m, bool smooth) {
  std::vector<uint32_t> source(kIw * kIh), out(size_t(kW) * kH);
  for (int y = 0; y < kIh; ++y) {
    for (int x = 0; x < kIw; ++x) source[y * kIw + x] = imageColor(f, x, y);
  }
  // pixman works directly in these vectors without copying them, so they must outlive both images;
  // strides are in bytes.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kIw, kIh, source.data(), kIw * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, out.data(), kW * 4);
  // pixman samples at pixel centres, we at the corners: shift the destination by
  // half a pixel, and (bilinear) the texel centres by half a texel.
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // Evaluating at pixel centres adds half of a + c, which is taken off here. With a = 0.5, c = 0
  // and tx = 1 the result is 0.75, or 1.25 when smoothed, where the extra half cancels the one
  // pixman subtracts to reach texel centres.
  const double tx = m.tx / 65536.0 - 0.5 * (m.a + m.c) / 65536.0 + (smooth ? 0.5 : 0.0);
  const double ty = m.ty / 65536.0 - 0.5 * (m.b + m.d) / 65536.0 + (smooth ? 0.5 : 0.0);
  // Both libraries use 16.16 here, so the four factors pass over unchanged; only the adjusted
  // offsets need converting.
  t.matrix[0][0] = m.a, t.matrix[0][1] = m.c, t.matrix[0][2] = pixman_double_to_fixed(tx);
  t.matrix[1][0] = m.b, t.matrix[1][1] = m.d, t.matrix[1][2] = pixman_double_to_fixed(ty);
  pixman_image_set_transform(src, &t);
  // Tiling must match the repeating style set in renderBitmap, or pixels outside the first copy
  // would disagree.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
  pixman_image_set_filter(src, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return out;
}

TEST(ImageFormats, NearestMatchesPixmanUpToNeighbouringSourcePixels) {
  PipelineScope plain(true);
  for (ImageFormat f : {ImageFormat::Argb32, ImageFormat::Rgb555, ImageFormat::Indexed8}) {
    RasterImage image;
    Palette palette{};
    fillImage(&image, f, &palette);
    std::map<uint32_t, int> where;  // colour at target precision -> source pixel
    for (SurfaceFormat target : {SurfaceFormat::Argb32, SurfaceFormat::Argb32NoCopy, SurfaceFormat::Rgb565}) {
      where.clear();
      for (int y = 0; y < kIh; ++y) {
        for (int x = 0; x < kIw; ++x) where[quantizeFrom(f, target, imageColor(f, x, y))] = y * kIw + x;
      }
      // A collision would leave fewer than 192 entries and make a colour name the wrong source
      // pixel, so the distance check below would mean nothing.
      ASSERT_EQ(where.size(), size_t(kIw * kIh));
      for (const Matrix& m : kMatrices) {
        FormatCanvas canvas(kW, kH, target);
        renderBitmap(&canvas, &image, m, false);
        const std::vector<uint32_t> theirs = pixmanRender(f, m, false);
        int differing = 0;
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            const uint32_t ours = canvasColor(canvas, x, y), other = quantizeFrom(f, target, theirs[size_t(y) * kW + x]);
            if (ours == other) continue;
            ++differing;
            const auto a = where.find(ours), b = where.find(other);
            ASSERT_TRUE(a != where.end() && b != where.end()) << "not a source colour at " << x << "," << y << " format " << int(f)
                << " target " << int(target) << std::hex << " ours " << ours << " theirs " << other;
            int dx = std::abs(a->second % kIw - b->second % kIw), dy = std::abs(a->second / kIw - b->second / kIw);
            // Distance is measured around the repeat: columns 0 and 15 are 15 apart directly but 1
            // apart across the seam, so they count as neighbours.
            dx = std::min(dx, kIw - dx), dy = std::min(dy, kIh - dy);
            EXPECT_TRUE(dx <= 1 && dy <= 1) << "format " << int(f) << " target " << int(target) << " at " << x << ","
                                            << y;
          }
        }
        // One percent of 7680 pixels, so 76 differences pass and 77 fail.
        EXPECT_LE(differing * 100, kW * kH) << "format " << int(f) << " target " << int(target);
      }
    }
    image.free();
  }
}

// Smoothed sampling of a smooth image: within 12 of pixman per channel (our
// weights come in eighths), plus the 5-6-5 quantisation step.
TEST(ImageFormats, SmoothedMatchesPixmanOnSmoothImages) {
  for (bool plain : {true, false}) {
    PipelineScope scope(plain);
    RasterImage image;
    ASSERT_TRUE(image.allocate(ImageFormat::Argb32, kIw, kIh, nullptr));
    std::vector<uint32_t> source(kIw * kIh);
    for (int y = 0; y < kIh; ++y) {
      for (int x = 0; x < kIw; ++x) {
        // The ramps fold at x = 8 and y = 6 so that the repeat has no sharp seam: red is 225 in
        // column 15 and 255 in column 0, the same step of 30 as inside. Cutting a position to
        // eighths then shifts red by less than 30 / 8 = 3.75 along x.
        const uint32_t v = argb(255, 15 + 30 * std::abs(x - 8), 15 + 20 * std::abs(y - 6),
                                5 + 15 * std::abs(x - 8) + 10 * std::abs(y - 6));
        std::memcpy(image.pixelRows + y * image.rowBytes + 4 * x, &v, 4);
        source[y * kIw + x] = v;
      }
    }
    for (SurfaceFormat target : {SurfaceFormat::Argb32, SurfaceFormat::Rgb565}) {
      for (const Matrix& m : kMatrices) {
        FormatCanvas canvas(kW, kH, target);
        renderBitmap(&canvas, &image, m, true);
        std::vector<uint32_t> theirs(size_t(kW) * kH);
        // Set up as in pixmanRender with smoothing on, but spelled out because that helper always
        // draws sourceColor's sharp pixels.
        pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kIw, kIh, source.data(), kIw * 4);
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, theirs.data(), kW * 4);
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        t.matrix[0][0] = m.a, t.matrix[0][1] = m.c;
        t.matrix[0][2] = pixman_double_to_fixed(m.tx / 65536.0 - 0.5 * (m.a + m.c) / 65536.0 + 0.5);
        t.matrix[1][0] = m.b, t.matrix[1][1] = m.d;
        t.matrix[1][2] = pixman_double_to_fixed(m.ty / 65536.0 - 0.5 * (m.b + m.d) / 65536.0 + 0.5);
        pixman_image_set_transform(src, &t);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        pixman_image_unref(src);
        pixman_image_unref(dst);
        int worst = 0;
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            worst = std::max(worst, channelDifference(canvasColor(canvas, x, y), theirs[size_t(y) * kW + x]));
          }
        }
        // The reference stays at 8 bits here, so a 5-6-5 target gets 8 more, the usual spacing
        // between neighbouring five-bit levels.
        EXPECT_LE(worst, target == SurfaceFormat::Rgb565 ? 12 + 8 : 12) << "target " << int(target) << " plain " << plain;
      }
    }
    image.free();
  }
}
#endif

// On a sharp image, every smoothed pixel equals a double-precision model of
// our sampling: 16.16 positions stepped per pixel and wrapped into the image,
// the eighth weights of the table, four neighbours wrapping at the far edges,
// and the opaque fetch's precision (plain: blue in 7 bits; SIMD: 8 bits).
TEST(ImageFormats, SmoothedEqualsModelOfOurWeights) {
  const int32_t(*weights)[4] = bilinearWeightTable();
  for (bool plain : {true, false}) {
    PipelineScope scope(plain);
    for (ImageFormat f : {ImageFormat::Argb32, ImageFormat::Rgb555, ImageFormat::Indexed8}) {
      RasterImage image;
      Palette palette{};
      fillImage(&image, f, &palette);
      for (const Matrix& m : kMatrices) {
        FormatCanvas canvas(kW, kH, SurfaceFormat::Argb32);
        renderBitmap(&canvas, &image, m, true);
        int wrong = 0;
        for (int y = 0; y < kH; ++y) {
          // Only the row's start goes through the matrix; later pixels add multiples of a and b.
          // These are whole numbers, so the double arithmetic stays exact.
          const Point start = m.transformPoint(Point{0, y << 16});
          for (int x = 0; x < kW; ++x) {
            const double px = std::fmod(double(start.x) + double(x) * m.a, kIw * 65536.0);
            const double py = std::fmod(double(start.y) + double(x) * m.b, kIh * 65536.0);
            // fmod keeps the sign of its first argument, so a negative remainder needs one image
            // width added. A position of -0.5 pixel is -32768, becomes 1015808, and lands in
            // column 15 with fraction 0.5.
            const int64_t sx = int64_t(px < 0 ? px + kIw * 65536.0 : px);
            const int64_t sy = int64_t(py < 0 ? py + kIh * 65536.0 : py);
            const int ix = int(sx >> 16), iy = int(sy >> 16);
            const int jx = (ix + 1) % kIw, jy = (iy + 1) % kIh;
            // The top three fraction bits of x and y select one of 64 rows. Fractions 0x6800 and
            // 0x2000 give 3 and 1, hence row 25.
            const int32_t* w = weights[((sx & 0xffff) >> 13) * 8 + ((sy & 0xffff) >> 13)];
            // The order is own pixel, right, below, diagonal, and has to match the order of the
            // weights in a table row.
            const uint32_t c[4] = {imageColor(f, ix, iy), imageColor(f, jx, iy), imageColor(f, ix, jy),
                                   imageColor(f, jx, jy)};
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
              r += w[k] * double((c[k] >> 16) & 0xff);
              g += w[k] * double((c[k] >> 8) & 0xff);
              // The plain fetch loses blue's lowest bit before weighting, so the sum is divided by
              // 4 instead of 8 to restore the scale. With weights adding up to 8, a flat blue of
              // 167 becomes 83 and ends as 166.
              b += w[k] * (plain ? double((c[k] & 0xff) >> 1) : double(c[k] & 0xff));
            }
            const uint32_t expected = argb(255, int(std::floor(r / 8)), int(std::floor(g / 8)),
                                           int(std::floor(plain ? b / 4 : b / 8)));
            // The count rises only on a mismatch, and the first three per rendering are printed;
            // the check after the loops still sees the full number.
            if (canvasColor(canvas, x, y) != expected && ++wrong < 4) {
              ADD_FAILURE() << "format " << int(f) << " plain " << plain << " at " << x << "," << y << std::hex
                            << " ours " << canvasColor(canvas, x, y) << " model " << expected;
            }
          }
        }
        EXPECT_EQ(wrong, 0);
      }
      image.free();
    }
  }
}

// A decoder's image reads like the same pixels held as a 5-5-5 or 32-bit
// image: its direct copies into 5-5-5, 5-6-5 and 8-bit targets (row reads for
// forward spans, pixel reads for rotated ones) give the same target pixels.
struct FakeDecoderImage : ExternalImage {
  // Count the calls so the test can tell which way the renderer fetched its pixels, which equal
  // output alone would not show.
  int rowReads = 0, pixelReads = 0;
  // Columns run on from x without wrapping, so repeating the image is left to the caller.
  bool readRow32(int x, int y, int count, uint32_t* out) override {
    ++rowReads;
    for (int i = 0; i < count; ++i) out[i] = sourceColor(x + i, y);
    return true;
  }
  uint32_t readPixel32(int x, int y) override {
    ++pixelReads;
    return sourceColor(x, y);
  }
  // Must pack exactly as fillImage does for Rgb555, because the results are compared byte for byte
  // with an image filled there.
  static uint16_t to555(uint32_t c) {
    return uint16_t(((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31));
  }
  bool readRow16(int x, int y, int count, uint16_t* out) override {
    ++rowReads;
    for (int i = 0; i < count; ++i) out[i] = to555(sourceColor(x + i, y));
    return true;
  }
  uint16_t readPixel16(int x, int y) override {
    ++pixelReads;
    return to555(sourceColor(x, y));
  }
};

TEST(ImageFormats, DecoderImagesCopyLikeHeldImages) {
  PipelineScope plain(true);
  PaletteCache cache;
  Palette cubePalette{};
  fillColorCubePalette(&cubePalette);
  // Both canvases of a pair use this one palette, so equal index bytes mean equal colours. It is
  // released only after the canvases have gone out of scope.
  SharedPalette* cube = cache.acquire(cubePalette, false);
  // Enlarges twice without rotation, starting at source pixel (1, 2). With b = 0 a device row
  // stays on one source row, which is what allows row reads.
  const Matrix forward{0x8000, 0, 0, 0x8000, 1 << 16, 2 << 16};
  for (SurfaceFormat target : {SurfaceFormat::Rgb555, SurfaceFormat::Rgb565, SurfaceFormat::Indexed8,
                               SurfaceFormat::Argb32}) {
    // 16-bit targets read the decoder's 5-5-5 pixels, the others its 32-bit ones.
    const bool sixteen = target == SurfaceFormat::Rgb555 || target == SurfaceFormat::Rgb565;
    RasterImage held;
    Palette unused{};
    // The held image has the depth the decoder will be read at; a 32-bit one could differ in 5-6-5
    // green, as quantizeFrom shows.
    fillImage(&held, sixteen ? ImageFormat::Rgb555 : ImageFormat::Argb32, &unused);
    for (const Matrix& m : {forward, kMatrices[0]}) {
      // A new decoder for each matrix starts the counters at zero, so reads from the forward pass
      // cannot satisfy the rotated check.
      FakeDecoderImage decoder;
      RasterImage external;
      ASSERT_TRUE(external.allocate(ImageFormat::External, kIw, kIh, nullptr));
      // The image only borrows the decoder, which is declared first and so outlives it.
      external.externalImage = &decoder;
      FormatCanvas ours(kW, kH, target, cube), theirs(kW, kH, target, cube);
      renderBitmap(&ours, &external, m, false);
      renderBitmap(&theirs, &held, m, false);
      // Compares the raw target memory, so there is no tolerance and no expansion to 8 bits that
      // could hide a difference.
      EXPECT_EQ(ours.memory, theirs.memory) << "target " << int(target);
      if (m.b == 0) {
        EXPECT_GT(decoder.rowReads, 0);
        EXPECT_EQ(decoder.pixelReads, 0);
      } else {
        EXPECT_GT(decoder.pixelReads, 0);
      }
    }
    held.free();
  }
  cache.release(cube);
}

}  // namespace
