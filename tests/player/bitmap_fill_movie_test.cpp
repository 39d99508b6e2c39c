// Bitmap fills played through the whole player: lossless and JPEG bitmaps defined in a movie, a shape
// whose rectangles use the four fill kinds (repeating and clipped, smoothed and not), a fill naming
// no bitmap, all drawn headless and checked pixel by pixel. The frame is also written as a PNG.
#include <gtest/gtest.h>

#include "tests/support/jpeg_encode.h"

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/movie/tag_code.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr int kStageWidth = 260;
constexpr int kStageHeight = 140;
// The shape is placed this many pixels right and down.
constexpr int kPlaceX = 6;
constexpr int kPlaceY = 4;
constexpr int kRectSize = 48;  // pixels
constexpr int kBorder = 8;     // pixels from a rectangle's corner to its image's origin

constexpr std::uint16_t kArgbId = 1;     // 4 x 4 direct colour, long tag header
constexpr std::uint16_t kPaletteId = 2;  // 3 x 2 palette with padded rows, short tag header
constexpr std::uint16_t kJpegId = 3;     // 16 x 16 JPEG of four flat quadrants
constexpr std::uint16_t kMissingId = 99;
constexpr std::uint16_t kShapeId = 10;

struct Rgb {
  int red, green, blue;
};

Rgb argbColor(int x, int y) { return {40 + 60 * x, 40 + 60 * y, (x + y) % 2 ? 30 : 200}; }

const Rgb kPalette[6] = {{250, 20, 20}, {20, 200, 20}, {20, 20, 250}, {240, 240, 0}, {0, 230, 230}, {120, 0, 160}};
Rgb paletteColor(int x, int y) { return kPalette[y * 3 + x]; }

const Rgb kQuadrants[4] = {{230, 40, 40}, {40, 190, 60}, {50, 60, 220}, {235, 220, 70}};

// One fill of the shape: a kRectSize square at (x, y) in shape pixels whose bitmap origin lies
// kBorder pixels inside its corner, scale screen pixels per bitmap pixel.
struct FillCase {
  const char* name;
  std::uint8_t type;
  std::uint16_t id;
  int x, y;
  int scale;
};

const FillCase kFills[] = {
    {"repeating smoothed", 0x40, kArgbId, 0, 0, 8},
    {"clipped smoothed", 0x41, kArgbId, 64, 0, 8},
    {"repeating unsmoothed", 0x42, kArgbId, 128, 0, 8},
    {"clipped unsmoothed", 0x43, kArgbId, 192, 0, 8},
    {"palette repeating unsmoothed 1:1", 0x42, kPaletteId, 0, 80, 1},
    {"palette repeating smoothed 1:1", 0x40, kPaletteId, 64, 80, 1},
    {"missing bitmap", 0x43, kMissingId, 128, 80, 8},
    {"jpeg clipped unsmoothed", 0x43, kJpegId, 192, 80, 2},
};
constexpr int kFillCount = sizeof(kFills) / sizeof(kFills[0]);

// id, format, width, height, (colour count - 1), then the zlib stream of palette and rows.
Bytes losslessBody(std::uint16_t id, std::uint8_t format, int width, int height, int colors, const Bytes& inflated) {
  Writer w;
  w.u16(id).u8(format).u16(static_cast<std::uint32_t>(width)).u16(static_cast<std::uint32_t>(height));
  if (colors > 0) w.u8(static_cast<std::uint32_t>(colors - 1));
  w.bytes(deflateBytes(inflated));
  return w.out();
}

Bytes argbBitmap() {
  Bytes data;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      Rgb c = argbColor(x, y);
      data.insert(data.end(), {255, static_cast<std::uint8_t>(c.red), static_cast<std::uint8_t>(c.green),
                               static_cast<std::uint8_t>(c.blue)});
    }
  return losslessBody(kArgbId, 5, 4, 4, 0, data);
}

Bytes paletteBitmap() {
  Bytes data;
  for (const Rgb& c : kPalette)
    data.insert(data.end(), {static_cast<std::uint8_t>(c.red), static_cast<std::uint8_t>(c.green),
                             static_cast<std::uint8_t>(c.blue)});
  // Rows of three indices padded to four bytes.
  data.insert(data.end(), {0, 1, 2, 0xee, 3, 4, 5, 0xee});
  return losslessBody(kPaletteId, 3, 3, 2, 6, data);
}

Bytes jpegFile() {
  constexpr int kSize = 16;
  Bytes rgb(kSize * kSize * 3);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Rgb& c = kQuadrants[(y >= 8) * 2 + (x >= 8)];
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kSize + x) * 3];
      p[0] = static_cast<std::uint8_t>(c.red);
      p[1] = static_cast<std::uint8_t>(c.green);
      p[2] = static_cast<std::uint8_t>(c.blue);
    }
  return encodeJpegRgb(rgb, kSize, kSize, 90);
}

// What libjpeg itself makes of the file: rows of RGB.
struct DecodedJpeg {
  int width = 0, height = 0;
  Bytes rgb;
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

DecodedJpeg decodeWithLibjpeg(const Bytes& file) {
  DecodedJpeg out;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out.rgb[static_cast<std::size_t>(d.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

Bytes shape() {
  StyleTables t;
  for (const FillCase& f : kFills) {
    MatrixSpec m;
    m.hasScale = true;
    m.a = m.d = f.scale * 20 * 0x10000;  // twips per bitmap pixel, 16.16
    m.tx = (f.x + kBorder) * 20;
    m.ty = (f.y + kBorder) * 20;
    t.fills.push_back(FillStyleSpec::bitmap(f.type, f.id, m));
  }
  ShapeRecords r(true);
  r.styles(t);
  const std::int32_t side = kRectSize * 20;
  for (int i = 0; i < kFillCount; ++i) {
    ShapeRecords::Change c;
    c.move = true;
    c.x = kFills[i].x * 20;
    c.y = kFills[i].y * 20;
    c.fill1 = i + 1;
    r.change(c).lineTo(side, 0).lineTo(0, side).lineTo(-side, 0).lineTo(0, -side);
  }
  r.end();
  return shapeBody(kShapeId, RectSpec{0, 240 * 20, 0, 128 * 20}, r.take());
}

Bytes bitmapFillMovie(const Bytes& jpeg, std::uint8_t version = 8) {
  HeaderSpec h;
  h.version = version;
  h.frame = RectSpec{0, kStageWidth * 20, 0, kStageHeight * 20};
  MovieBuilder b(h);
  b.add(tagValue(TagCode::StageColor), Writer().u8(0xff).u8(0xff).u8(0xff).out());
  b.add(tagValue(TagCode::BitmapZlib), argbBitmap(), true);
  Bytes palette = paletteBitmap();
  EXPECT_LT(palette.size(), 63u);  // short enough for the short header
  b.add(tagValue(TagCode::BitmapZlib), palette, false);
  b.add(tagValue(TagCode::BitmapJPEGComplete), Writer().u16(kJpegId).bytes(jpeg).out(), true);
  b.add(tagValue(TagCode::ShapeRGBA), shape());
  MatrixSpec place;
  place.tx = kPlaceX * 20;
  place.ty = kPlaceY * 20;
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(kShapeId).matrix(place).out());
  b.frame();
  b.end();
  return b.build();
}

class BitmapFillMovie : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    jpeg_ = new Bytes(jpegFile());
    decoded_ = new DecodedJpeg(decodeWithLibjpeg(*jpeg_));
    std::vector<RenderedFrame> frames;
    std::string error;
    RenderFramesOptions options;
    options.quality = QualityMode::High;
    ok_ = renderFrames(bitmapFillMovie(*jpeg_), options, &frames, &error);
    if (ok_ && !frames.empty()) frame_ = new RenderedFrame(frames[0]);
    error_ = error;
#ifdef PLAYER_TEST_OUTPUT_DIR
    // The window shows 32-bit frames without their alpha byte, and direct copies of palette and
    // 5-5-5 images leave it 0: the PNG is written opaque, as the window shows it.
    if (frame_) {
      RenderedFrame shown = *frame_;
      for (std::size_t i = 3; i < shown.pixels.size(); i += 4) shown.pixels[i] = 255;
      writeFramePng(shown, PLAYER_TEST_OUTPUT_DIR, "bitmap_fills.png");
    }
#endif
  }
  static void TearDownTestSuite() {
    delete frame_;
    delete jpeg_;
    delete decoded_;
    frame_ = nullptr;
    jpeg_ = nullptr;
    decoded_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << error_;
    ASSERT_NE(frame_, nullptr);
    ASSERT_EQ(frame_->width, kStageWidth);
    ASSERT_EQ(frame_->height, kStageHeight);
  }

  // The frame pixel at (x, y) of the stage.
  static Rgb stagePixel(int x, int y) {
    const std::uint8_t* p = &frame_->pixels[(static_cast<std::size_t>(y) * frame_->width + x) * 4];
    return {p[2], p[1], p[0]};
  }
  // The pixel of fill f whose position is (u, v) screen pixels from the fill's bitmap origin.
  static Rgb fillPixel(const FillCase& f, int u, int v) {
    return stagePixel(kPlaceX + f.x + kBorder + u, kPlaceY + f.y + kBorder + v);
  }
  // The pixel at the centre of the screen block showing bitmap pixel (bx, by), which may lie
  // outside the image.
  static Rgb blockCentre(const FillCase& f, int bx, int by) {
    return fillPixel(f, bx * f.scale + f.scale / 2, by * f.scale + f.scale / 2);
  }

  static RenderedFrame* frame_;
  static Bytes* jpeg_;
  static DecodedJpeg* decoded_;
  static bool ok_;
  static std::string error_;
};

RenderedFrame* BitmapFillMovie::frame_ = nullptr;
Bytes* BitmapFillMovie::jpeg_ = nullptr;
DecodedJpeg* BitmapFillMovie::decoded_ = nullptr;
bool BitmapFillMovie::ok_ = false;
std::string BitmapFillMovie::error_;

void expectRgb(const Rgb& got, const Rgb& want, const std::string& where) {
  EXPECT_EQ(got.red, want.red) << where;
  EXPECT_EQ(got.green, want.green) << where;
  EXPECT_EQ(got.blue, want.blue) << where;
}

std::string at(const char* what, int x, int y) {
  return std::string(what) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

int wrap(int v, int n) { return ((v % n) + n) % n; }
int clampTo(int v, int n) { return std::min(std::max(v, 0), n - 1); }

TEST_F(BitmapFillMovie, UnsmoothedFillsShowSourceColoursAndRepeatOrExtendPastTheImage) {
  const FillCase& repeating = kFills[2];
  const FillCase& clipped = kFills[3];
  // Bitmap pixels -1..4 lie inside the rectangle (the image covers 0..3).
  for (int by = -1; by <= 4; ++by)
    for (int bx = -1; bx <= 4; ++bx) {
      expectRgb(blockCentre(repeating, bx, by), argbColor(wrap(bx, 4), wrap(by, 4)), at(repeating.name, bx, by));
      expectRgb(blockCentre(clipped, bx, by), argbColor(clampTo(bx, 4), clampTo(by, 4)), at(clipped.name, bx, by));
    }
  // Unsmoothed blocks are flat: every pixel of a block inside the image has the block's colour.
  for (int v = 0; v < 32; ++v)
    for (int u = 0; u < 32; ++u)
      expectRgb(fillPixel(repeating, u, v), argbColor(u / 8, v / 8), at("flat block", u, v));
}

TEST_F(BitmapFillMovie, OneToOneFillsShowEachSourcePixelEvenWhenSmoothingIsAsked) {
  // At one screen pixel per bitmap pixel there is nothing to smooth: both show the source exactly,
  // repeated across the whole rectangle (the palette rows' padding never shows).
  for (int k = 4; k <= 5; ++k) {
    const FillCase& f = kFills[k];
    for (int v = -kBorder; v < kRectSize - kBorder; ++v)
      for (int u = -kBorder; u < kRectSize - kBorder; ++u)
        expectRgb(fillPixel(f, u, v), paletteColor(wrap(u, 3), wrap(v, 2)), at(f.name, u, v));
  }
}

bool between(int v, int a, int b, int slack) { return v >= std::min(a, b) - slack && v <= std::max(a, b) + slack; }

TEST_F(BitmapFillMovie, SmoothedFillsBlendNeighbours) {
  const FillCase& repeating = kFills[0];
  const FillCase& clipped = kFills[1];
  // Screen offset v = 8 samples image row 1 exactly (the sample lies on the pixel's corner), so
  // along it only the columns blend.
  constexpr int kRow = 8;
  for (const FillCase* f : {&repeating, &clipped}) {
    // From the start of column 1 to the start of column 2 the colours run from one to the other
    // without leaving their range (weights come in eighths), strictly inside it in between.
    const Rgb left = argbColor(1, 1), right = argbColor(2, 1);
    expectRgb(fillPixel(*f, 8, kRow), left, at(f->name, 8, kRow));
    expectRgb(fillPixel(*f, 16, kRow), right, at(f->name, 16, kRow));
    int previousRed = left.red;
    for (int u = 9; u < 16; ++u) {
      Rgb p = fillPixel(*f, u, kRow);
      std::string where = at(f->name, u, kRow);
      EXPECT_GT(p.red, left.red) << where;
      EXPECT_LT(p.red, right.red) << where;
      EXPECT_GE(p.red, previousRed) << where;
      EXPECT_EQ(p.green, left.green) << where;
      EXPECT_TRUE(between(p.blue, left.blue, right.blue, 2)) << where << " blue " << p.blue;
      previousRed = p.red;
    }
    // Halfway down between rows 1 and 2 of column 1, the rows blend too.
    Rgb mid = fillPixel(*f, 8, kRow + 4);
    EXPECT_GT(mid.green, argbColor(1, 1).green + 10) << f->name;
    EXPECT_LT(mid.green, argbColor(1, 2).green - 10) << f->name;
  }

  // Within the last column the two kinds part: the repeating fill blends it into the first column,
  // the clipped one extends it (as it extends the first column before the image).
  const Rgb lastColumn = argbColor(3, 1), firstColumn = argbColor(0, 1);
  for (int u = 25; u < 32; ++u) {
    Rgb p = fillPixel(repeating, u, kRow);
    EXPECT_LT(p.red, lastColumn.red) << at(repeating.name, u, kRow);
    EXPECT_GT(p.red, firstColumn.red) << at(repeating.name, u, kRow);
  }
  for (int u : {25, 28, 31, 36, 39}) expectRgb(fillPixel(clipped, u, kRow), lastColumn, at(clipped.name, u, kRow));
  for (int u : {-8, -4, -1}) expectRgb(fillPixel(clipped, u, kRow), firstColumn, at(clipped.name, u, kRow));
  // Past the edge the repeating fill starts over with the first column.
  expectRgb(fillPixel(repeating, 32, kRow), firstColumn, at(repeating.name, 32, kRow));
}

TEST_F(BitmapFillMovie, AFillWithoutItsBitmapPaintsOpaqueRed) {
  const FillCase& f = kFills[6];
  for (int v = -kBorder + 2; v < kRectSize - kBorder - 2; v += 5)
    for (int u = -kBorder + 2; u < kRectSize - kBorder - 2; u += 5) expectRgb(fillPixel(f, u, v), {255, 0, 0}, at(f.name, u, v));
}

TEST_F(BitmapFillMovie, JpegFillShowsWhatLibjpegDecodes) {
  const FillCase& f = kFills[7];
  ASSERT_EQ(decoded_->width, 16);
  ASSERT_EQ(decoded_->height, 16);
  // Bitmap pixels -4..19 lie inside the rectangle: the clipped fill extends the edges.
  for (int by = -4; by < 20; ++by)
    for (int bx = -4; bx < 20; ++bx)
      expectRgb(blockCentre(f, bx, by), decoded_->at(clampTo(bx, 16), clampTo(by, 16)), at(f.name, bx, by));
}

TEST_F(BitmapFillMovie, RectanglesStayInsideTheirEdges) {
  // The stage colour shows between the rectangles and the placement moved the shape.
  expectRgb(stagePixel(kPlaceX + 55, kPlaceY + 20), {255, 255, 255}, "gap between fills");
  expectRgb(stagePixel(kPlaceX - 2, kPlaceY + 20), {255, 255, 255}, "left of the shape");
  expectRgb(stagePixel(kPlaceX + 20, kPlaceY + 65), {255, 255, 255}, "between the rows");
  // The first pixel inside the corner of the clipped unsmoothed fill is its corner colour.
  expectRgb(stagePixel(kPlaceX + kFills[3].x + 1, kPlaceY + kFills[3].y + 1), argbColor(0, 0), "inside corner");
}

// Movies before version 7 take the device matrix to whole pixels before the bitmap matrix is
// applied, which may move a fill by up to a pixel but keeps its scale; a view twice the stage size
// scales every fill with it.
TEST_F(BitmapFillMovie, OlderMoviesAndScaledViewsDrawTheSameFills) {
  std::vector<RenderedFrame> frames;
  std::string error;
  RenderFramesOptions options;
  ASSERT_TRUE(renderFrames(bitmapFillMovie(*jpeg_, 6), options, &frames, &error)) << error;
  ASSERT_EQ(frames.size(), 1u);
  const RenderedFrame& old = frames[0];
  ASSERT_EQ(old.pixels.size(), frame_->pixels.size());
#ifdef PLAYER_TEST_OUTPUT_DIR
  {
    RenderedFrame shown = old;
    for (std::size_t i = 3; i < shown.pixels.size(); i += 4) shown.pixels[i] = 255;
    writeFramePng(shown, PLAYER_TEST_OUTPUT_DIR, "bitmap_fills_version6.png");
  }
#endif
  auto oldPixel = [&](int x, int y) {
    const std::uint8_t* p = &old.pixels[(static_cast<std::size_t>(y) * old.width + x) * 4];
    return Rgb{p[2], p[1], p[0]};
  };
  auto same = [](const Rgb& a, const Rgb& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; };
  // One shift of at most a pixel right and down makes every fill's inside match.
  for (const FillCase& f : kFills) {
    int matching = -1;
    for (int shift = 0; shift < 4 && matching < 0; ++shift) {
      const int dx = shift & 1, dy = shift >> 1;
      bool all = true;
      for (int y = kPlaceY + f.y + 2; y < kPlaceY + f.y + kRectSize - 2 && all; ++y)
        for (int x = kPlaceX + f.x + 2; x < kPlaceX + f.x + kRectSize - 2 && all; ++x)
          all = same(oldPixel(x, y), stagePixel(x - dx, y - dy));
      if (all) matching = shift;
    }
    EXPECT_GE(matching, 0) << f.name;
  }

  frames.clear();
  options.width = kStageWidth * 2;
  options.height = kStageHeight * 2;
  ASSERT_TRUE(renderFrames(bitmapFillMovie(*jpeg_), options, &frames, &error)) << error;
  ASSERT_EQ(frames.size(), 1u);
  const RenderedFrame& big = frames[0];
  ASSERT_EQ(big.width, kStageWidth * 2);
  auto bigPixel = [&](int x, int y) {
    const std::uint8_t* p = &big.pixels[(static_cast<std::size_t>(y) * big.width + x) * 4];
    return Rgb{p[2], p[1], p[0]};
  };
  for (const FillCase* f : {&kFills[2], &kFills[3]})
    for (int by = -1; by <= 4; ++by)
      for (int bx = -1; bx <= 4; ++bx) {
        const int x = 2 * (kPlaceX + f->x + kBorder + bx * f->scale) + f->scale;
        const int y = 2 * (kPlaceY + f->y + kBorder + by * f->scale) + f->scale;
        const Rgb want = f->type & 1 ? argbColor(clampTo(bx, 4), clampTo(by, 4)) : argbColor(wrap(bx, 4), wrap(by, 4));
        expectRgb(bigPixel(x, y), want, at(f->name, bx, by));
      }
}

}  // namespace
