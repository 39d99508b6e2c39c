// Lossless (zlib) bitmaps: palettes, 5-5-5 and 32-bit pixels, row padding, and what bad tags do.
#include "core/movie/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/movie/tag_code.h"
#include "core/render/raster/raster_image.h"
#include "core/render/raster/raster_pixel.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Counts or records the calls decodeBitmap makes on its owner. It offers no shared JPEG tables,
// which the lossless tags used here do without.
struct FakeOwner : BitmapOwner {
  int drops = 0;
  bool corrupt = false;
  JPEGDecoder* sharedJpegTables() override { return nullptr; }
  void dropDecodedBitmaps() override { ++drops; }
  void setCorruptDataFlag() override { corrupt = true; }
};

// id, format, width, height, (colour count - 1), then the zlib stream of palette and rows.
Bytes losslessBody(std::uint8_t format, std::uint16_t width, std::uint16_t height, int colors, const Bytes& inflated,
                   std::size_t keepCompressed = SIZE_MAX) {
  // The fields before the zlib stream take 7 bytes (2 + 1 + 2 + 2), or 8 with the colour count.
  // The damaged-stream test below relies on the 7.
  Writer w;
  w.u16(9).u8(format).u16(width).u16(height);
  // Storing the count less one lets 256 colours fit in a byte as 255. With colors at 0 the byte is
  // left out, as the formats without a palette need.
  if (colors > 0) w.u8(static_cast<std::uint32_t>(colors - 1));
  Bytes z = deflateBytes(inflated);
  if (keepCompressed < z.size()) z.resize(keepCompressed);
  w.bytes(z);
  return w.out();
}

// Each decode goes into the same image, and decodeBitmap leaves an image that already has pixels
// alone. A test that decodes again must therefore call image.free() first, or it would check the
// earlier pixels.
class LosslessBitmap : public ::testing::Test {
 protected:
  ~LosslessBitmap() override { image.free(); }
  bool decode(std::int32_t code, const Bytes& body) {
    tagBytes = tag(code, body, true);
    return decodeBitmap(tagBytes.data(), static_cast<std::int32_t>(tagBytes.size()), 8, &image, &owner);
  }
  // rowBytes includes the padding, so row 1 of a 5-pixel indexed image starts at byte 8, not 5.
  const std::uint8_t* row(int y) const { return image.pixelRows + static_cast<std::size_t>(y) * image.rowBytes; }
  RasterPixel pixel(int x, int y) const {
    RasterPixel p;
    image.readPixel(x, y, &p);
    return p;
  }
  RasterImage image;
  FakeOwner owner;
  Bytes tagBytes;
};

void expectPixel(const RasterPixel& p, int red, int green, int blue, int alpha) {
  EXPECT_EQ(p.red, red);
  EXPECT_EQ(p.green, green);
  EXPECT_EQ(p.blue, blue);
  EXPECT_EQ(p.alpha, alpha);
}

}  // namespace

TEST_F(LosslessBitmap, PaletteOf256EntriesWithPaddedRows) {
  const int w = 5, h = 3, stride = 8;  // 5 index bytes padded to 8
  Bytes data;
  // The stream holds red, green, blue. The blue value wraps at a byte: entry 37 gives 259, stored
  // as 3.
  for (int i = 0; i < 256; ++i) data.insert(data.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  // The largest index is 4 * 50 + 2 * 17 = 234, so nothing wraps and no pixel equals the 0xee
  // (238) filler. Padding read as a pixel would show up.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x) data.push_back(x < w ? std::uint8_t(x * 50 + y * 17) : 0xee);
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), losslessBody(3, w, h, 256, data)));
  EXPECT_EQ(image.format, ImageFormat::Indexed8);
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_EQ(image.rowBytes, stride);
  EXPECT_EQ(image.hasTransparency, 0);
  ASSERT_NE(image.palette, nullptr);
  EXPECT_EQ(image.palette->count, 256u);
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* e = image.palette->entries[i];
    ASSERT_EQ(e[0], std::uint8_t(i * 7)) << i;  // blue, green, red, alpha
    ASSERT_EQ(e[1], 255 - i);
    ASSERT_EQ(e[2], i);
    ASSERT_EQ(e[3], 255);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int index = std::uint8_t(x * 50 + y * 17);
      EXPECT_EQ(row(y)[x], index);
      expectPixel(pixel(x, y), index, 255 - index, std::uint8_t(index * 7), 255);
    }
}

TEST_F(LosslessBitmap, PaletteWithAlphaMarksTheImageTransparent) {
  Bytes data = {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128};
  // Each row is three indexes and one padding byte. If the padding were not skipped, the second
  // row would start with index 1 instead of 2, and pixel (0, 1) would come out as 40, 50, 60.
  data.insert(data.end(), {0, 1, 2, 1, /*row 2*/ 2, 2, 0, 0});
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlibRGBA), losslessBody(3, 3, 2, 3, data)));
  EXPECT_EQ(image.hasTransparency, 1);
  EXPECT_EQ(image.palette->count, 3u);
  expectPixel(pixel(0, 0), 10, 20, 30, 255);
  expectPixel(pixel(1, 0), 40, 50, 60, 0);
  expectPixel(pixel(2, 0), 70, 80, 90, 128);
  expectPixel(pixel(0, 1), 70, 80, 90, 128);
}

TEST_F(LosslessBitmap, LowDepthIndexedRowsAreTakenAsStored) {
  // Pixels are packed from the high bits down: 0xa5 is 10100101, giving 1, 0, 1, 0, 0, 1, 0, 1 at
  // one bit each, while 0x1b is 00 01 10 11, giving 0, 1, 2, 3 at two bits each.
  struct Case {
    std::uint8_t format;
    int colors;
    Bytes row;  // one 4-byte row of 10 pixels
    std::vector<int> indexes;
  } cases[] = {
      {0, 2, {0xa5, 0x40, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
      {1, 4, {0x1b, 0xe4, 0x80, 0}, {0, 1, 2, 3, 3, 2, 1, 0, 2, 0}},
      {2, 16, {0x12, 0x34, 0x56, 0x78}, {1, 2, 3, 4, 5, 6, 7, 8}},  // width 8 fits 4 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    image.free();
    Bytes data;
    // Red is ten times the entry number, so a pixel's red value tells which index was read: index
    // 7 gives 70.
    for (int i = 0; i < c.colors; ++i) data.insert(data.end(), {std::uint8_t(i * 10), 0, 0});
    data.insert(data.end(), c.row.begin(), c.row.end());
    const std::uint16_t width = static_cast<std::uint16_t>(c.indexes.size());
    ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), losslessBody(c.format, width, 1, c.colors, data)));
    EXPECT_EQ(image.rowBytes, 4);
    // The row stays packed in memory exactly as in the stream; only readPixel unpacks the indexes.
    EXPECT_EQ(std::memcmp(row(0), c.row.data(), 4), 0);
    for (std::size_t x = 0; x < c.indexes.size(); ++x)
      EXPECT_EQ(pixel(static_cast<int>(x), 0).red, c.indexes[x] * 10) << x;
  }
}

TEST_F(LosslessBitmap, Rgb555PixelsAreStoredBigEndian) {
  // 3 pixels of 2 bytes padded to 8 per row.
  const std::uint16_t values[2][3] = {{0x7c00, 0x03e0, 0x001f}, {0x7fff, 0x0000, 0x4210}};
  Bytes data;
  for (const auto& r : values) {
    // The high byte goes first, so 0x7c00 is written as 7c 00. Three pixels fill 6 bytes, and the
    // two filler bytes below bring the row to 8.
    for (std::uint16_t v : r) data.insert(data.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    data.insert(data.end(), {0xab, 0xcd});
  }
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), losslessBody(4, 3, 2, 0, data)));
  EXPECT_EQ(image.format, ImageFormat::Rgb555);
  EXPECT_EQ(image.rowBytes, 8);
  EXPECT_EQ(image.palette, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      std::uint16_t v;
      // Reading the pixel as a native 16-bit value shows that the decoder converted it from the
      // stream's byte order to the host's.
      std::memcpy(&v, row(y) + 2 * x, 2);
      EXPECT_EQ(v, values[y][x]) << x << "," << y;
    }
  // A full five-bit channel must widen to 255, not to 31 * 8 = 248.
  expectPixel(pixel(0, 0), 255, 0, 0, 255);
  expectPixel(pixel(1, 0), 0, 255, 0, 255);
  expectPixel(pixel(2, 0), 0, 0, 255, 255);
  expectPixel(pixel(0, 1), 255, 255, 255, 255);
}

TEST_F(LosslessBitmap, ArgbPixelsBecomeTheTargetLayout) {
  for (std::int32_t code : {tagValue(TagCode::BitmapZlib), tagValue(TagCode::BitmapZlibRGBA)}) {
    SCOPED_TRACE(code);
    image.free();
    // The channels must come through unscaled: 120, 120, 100, 50 becomes 0x78786432, with no
    // multiplying or dividing by alpha.
    Bytes data = {255, 200, 100, 50, 120, 120, 100, 50, 0, 0, 0, 0,  // A, R, G, B
                  255, 1, 2, 3, 255, 4, 5, 6, 128, 64, 32, 16};
    ASSERT_TRUE(decode(code, losslessBody(5, 3, 2, 0, data)));
    EXPECT_EQ(image.format, ImageFormat::Argb32);
    EXPECT_EQ(image.rowBytes, 12);
    // The tag code decides this flag, not the pixels: the plain tag reports 0 although this data
    // has alpha values of 0, 120 and 128.
    EXPECT_EQ(image.hasTransparency, code == tagValue(TagCode::BitmapZlibRGBA) ? 1 : 0);
    const std::uint32_t want[6] = {0xffc86432, 0x78786432, 0, 0xff010203, 0xff040506, 0x80402010};
    for (int i = 0; i < 6; ++i) {
      std::uint32_t v;
      // Pixel 4 is row 1, column 1, at byte 12 + 4 = 16 of the image.
      std::memcpy(&v, row(i / 3) + 4 * (i % 3), 4);
      EXPECT_EQ(v, want[i]) << i;
    }
  }
}

TEST_F(LosslessBitmap, UnlistedFormatsLeaveTheBitmapEmpty) {
  for (std::uint8_t format : {6, 7, 8, 200, 255}) {
    SCOPED_TRACE(int(format));
    // The 64 bytes would fill a 4 by 4 image of 32-bit pixels, so the format byte is what gets the
    // tag refused, and without raising the corrupt-data flag.
    EXPECT_FALSE(decode(tagValue(TagCode::BitmapZlib), losslessBody(format, 4, 4, 0, Bytes(64, 1))));
    EXPECT_EQ(image.pixelRows, nullptr);
    EXPECT_EQ(image.palette, nullptr);
    EXPECT_FALSE(owner.corrupt);
  }
}

TEST_F(LosslessBitmap, SizesAreCheckedBeforeAllocating) {
  // With padding, the second case needs 65536 * 4097 = 268500992 bytes and the third 131072 * 2049
  // = 268566528, each one row more than 2^28. The last two cases have a zero width or height.
  struct Case {
    std::uint8_t format;
    std::uint16_t width, height;
    int colors;
  } cases[] = {
      {5, 65535, 65535, 0},  // 17 GB
      {3, 65535, 4097, 2},   // just over the cap
      {4, 65535, 2049, 0},   // 2 x 65535 padded, over the cap
      {5, 0, 10, 0},
      {3, 10, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_FALSE(decode(tagValue(TagCode::BitmapZlib), losslessBody(c.format, c.width, c.height, c.colors, Bytes(16, 0))));
    EXPECT_EQ(image.pixelRows, nullptr);
  }
}

TEST_F(LosslessBitmap, DamagedStreamsKeepWhatWasInflated) {
  Bytes data;
  // The pattern fills 64 rows of 16 bytes, 1024 bytes in all.
  for (int i = 0; i < 16 * 64; ++i) data.push_back(std::uint8_t(i * 31 + (i >> 5)));
  Bytes body = losslessBody(3 + 1, 8, 64, 0, data);  // 5-5-5: 16 bytes per row
  // The cut below drops half of what follows byte 9, so a body of 509 bytes would keep 259: the
  // header and the first part of the stream.
  const std::size_t full = body.size();
  // Cut the zlib stream: the rows inflated so far stay, the rest are zero.
  Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(full - (full - 9) / 2));
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), cut));
  // Stored pixels are in host order, so on a little-endian machine the two bytes of each pixel are
  // swapped; same ^ 1 pairs source byte 0 with stored byte 1, and 1 with 0.
  std::size_t same = 0;
  while (same < data.size() && image.pixelRows[same ^ 1] == data[same]) ++same;
  EXPECT_GT(same, 0u);
  EXPECT_LT(same, data.size());
  // The zero check starts four rows past the first mismatch, so the bytes around the break itself
  // are not asserted.
  for (std::size_t i = same + 64; i < data.size(); ++i) ASSERT_EQ(image.pixelRows[i], 0) << i;
  // Without this the next decode would return true and keep the partial pixels, because a filled
  // image is left alone.
  image.free();
  // Garbage in place of the zlib stream: an empty (zero) image of the right size.
  Bytes garbage = body;
  // Bytes 0 to 6 are the bitmap header and 7 and 8 the zlib header. Those stay intact, so the
  // damage begins in the compressed data.
  for (std::size_t i = 9; i < garbage.size(); ++i) garbage[i] = std::uint8_t(i * 77);
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), garbage));
  for (int i = 0; i < 16 * 64; ++i) ASSERT_EQ(image.pixelRows[i], 0);
}

TEST_F(LosslessBitmap, BadTagsAndDecodedImages) {
  // The header's length runs past the data: the corrupt-data flag.
  Bytes body = losslessBody(5, 2, 2, 0, Bytes(16, 3));
  // Calls decodeBitmap directly because the fixture's decode() cannot pass a length that differs
  // from the body's.
  Bytes t = tag(tagValue(TagCode::BitmapZlib), body, true, static_cast<std::int64_t>(body.size()) + 10);
  EXPECT_FALSE(decodeBitmap(t.data(), static_cast<std::int32_t>(t.size()), 8, &image, &owner));
  EXPECT_TRUE(owner.corrupt);
  owner.corrupt = false;
  // Headers cut short inside the tag, and tags that are no bitmaps.
  EXPECT_FALSE(decode(tagValue(TagCode::BitmapZlib), Bytes{9, 0, 5, 4, 0}));
  EXPECT_FALSE(decode(tagValue(TagCode::BitmapZlib), Bytes{9, 0, 3, 4, 0, 4, 0}));
  EXPECT_FALSE(decode(tagValue(TagCode::ShapeBasic), body));
  EXPECT_FALSE(owner.corrupt);
  // A decoded image is left alone.
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), body));
  std::uint8_t* rows = image.pixelRows;
  // A 7 by 7 image is offered, and the call succeeds without decoding it: the row pointer and the
  // width of 2 stay as they were.
  ASSERT_TRUE(decode(tagValue(TagCode::BitmapZlib), losslessBody(5, 7, 7, 0, Bytes(196, 1))));
  EXPECT_EQ(image.pixelRows, rows);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(owner.drops, 0);
}
