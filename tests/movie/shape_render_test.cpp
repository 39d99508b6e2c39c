// Shapes and morphs made by the builder, parsed and drawn by the real rasteriser.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "core/movie/shape_parser.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_image.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/movie_builder.h"
#include "tests/support/png_dump.h"

using namespace testmovie;

namespace {

constexpr int kCanvas = 48;
constexpr std::uint32_t kWhite = 0xffffffffu;

// A stage display over a real RasterContext bound to a canvas, AA 1: one device unit is one pixel.
class RasterShapeDisplay : public ShapeDisplay, public EdgeDisplay {
 public:
  RasterContext context;
  TestCanvas canvas{kCanvas, kCanvas, kWhite};
  RasterImage image;  // bitmap id 7: 2 x 2 pixels, one colour each
  std::deque<RasterEdge> edges;
  std::deque<RasterFill> fills;

  static constexpr std::uint32_t kImageColors[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff000000u};

  RasterShapeDisplay() {
    EXPECT_TRUE(image.allocate(ImageFormat::Argb32, 2, 2, nullptr));
    for (int i = 0; i < 4; ++i)
      std::memcpy(image.pixelRows + (i / 2) * image.rowBytes + 4 * (i % 2), &kImageColors[i], 4);
    context.setTarget(&canvas, nullptr, 1);
  }
  ~RasterShapeDisplay() override { image.free(); }

  RasterEdge* takeEdge() override {
    edges.emplace_back();
    return &edges.back();
  }
  bool isVectorOutput() const override { return false; }
  int antiAliasFactor() const override { return 1; }
  EdgeDisplay* edgeDisplay() override { return this; }
  RasterFill* takeFill() override {
    fills.emplace_back();
    return &fills.back();
  }
  void freeFillList(RasterFill* list) override {
    for (RasterFill* f = list; f; f = f->listLink) f->release();
  }
  RasterContext* rasterContext() override { return &context; }
  void initFill(RasterFill* fill, RasterContext* c) override { fill->init(c); }
  void prepareFill(RasterFill* fill) override { fill->prepare(); }
  Matrix toPixelMatrix(const Matrix& m) override {
    Matrix out;
    context.toPixelMatrix(m, &out);
    return out;
  }
  RasterImage* bitmapImage(Movie*, std::uint16_t id, bool* alpha, bool* pixels) override {
    if (id != 7) return nullptr;
    *alpha = false;
    *pixels = true;
    return &image;
  }

  // Draws what the parser built: its edges over its fills.
  void render(ShapeParser& p, RasterEdge* built, const char* pngName) {
    context.resetEdges();
    context.destinationHasContent = 1;
    context.addLayer(built, p.ownFills, nullptr);
    context.rasterize();
    dumpTestPng32(pngName, canvas.pixels, kCanvas, kCanvas, canvas.rowBytes);
  }
};

// Twips to pixels: 20 twips a pixel.
Matrix twipsToPixels() {
  Matrix m;
  m.a = m.d = 0x10000 / 20 + 1;  // 1/20 rounded up, so that whole pixels land on whole pixels
  return m;
}

struct PixelCheck {
  int x, y;
  std::uint32_t argbValue;
};

// Each channel within tolerance of the expected pixel.
void expectPixels(const TestCanvas& c, std::initializer_list<PixelCheck> checks, const std::string& what,
                  int tolerance = 0) {
  for (const PixelCheck& k : checks) {
    std::uint32_t got = c.at(k.x, k.y);
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xff), static_cast<int>((k.argbValue >> shift) & 0xff), tolerance)
          << what << " at " << k.x << "," << k.y << std::hex << " got " << got << " want " << k.argbValue;
  }
}

// A style change that moves the pen to (x, y) pixels and sets the styles (-1: unchanged).
ShapeRecords::Change moveTo(int x, int y, int fill0, int fill1, int line) {
  ShapeRecords::Change c;
  c.move = true;
  c.x = x * 20;
  c.y = y * 20;
  c.fill0 = fill0;
  c.fill1 = fill1;
  c.line = line;
  return c;
}

// A parser over a shape's bytes with alpha colours, building its edges into `built`.
struct ParsedShape {
  RasterEdge* built = nullptr;
  ShapeParser parser;

  ParsedShape(RasterShapeDisplay* d, const Bytes& b)
      : parser(d, nullptr, b.data(), static_cast<std::int32_t>(b.size()), 0, twipsToPixels()) {
    parser.hasAlpha = 1;
    parser.edgeOutput = &built;
  }
  // The edges of a shape with its style tables.
  RasterEdge* buildEdges() {
    parser.buildEdges(true, nullptr, false);
    return built;
  }
};

// A square of side `side` pixels from (x, y) with fill0 = fill and line = line (-1: none).
ShapeRecords& square(ShapeRecords& s, int x, int y, int side, int fill, int line = -1) {
  s.change(moveTo(x, y, fill, -1, line));
  return s.lineTo(side * 20, 0).lineTo(0, side * 20).lineTo(-side * 20, 0).lineTo(0, -side * 20);
}

TEST(ShapeRender, SolidFillsHolesTwoSidedEdgesAndStrokes) {
  StyleTables t;
  t.fills = {FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0x80ff0000)};  // red; half-alpha blue
  t.lines = {{40, 0xff000000}};                                                    // 2 pixels, black
  ShapeRecords s(true);
  s.styles(t);
  // Red square with a square hole (one fill: even-odd), then a half-transparent blue square.
  square(s, 4, 4, 16, 1);
  square(s, 8, 8, 8, 1);
  square(s, 28, 4, 12, 2);
  // A black horizontal stroke below, no fill.
  s.change(moveTo(4, 34, 0, -1, 1)).lineTo(36 * 20, 0).end();
  Bytes b = s.take();

  RasterShapeDisplay d;
  ParsedShape shape(&d, b);
  ShapeParser& p = shape.parser;
  RasterEdge* built = shape.buildEdges();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(p.fillRule, FillRule::EvenOdd);
  d.render(p, built, "shape_solid.png");
  // Half-alpha blue over white: 255 - 128 of white stays in red and green; blue full.
  const std::uint32_t blueOverWhite = argb(255, 127, 127, 255);
  expectPixels(d.canvas,
               {{5, 5, argb(255, 255, 0, 0)},  {18, 18, argb(255, 255, 0, 0)}, {2, 2, kWhite},
                {12, 12, kWhite},              {21, 10, kWhite},               {30, 6, blueOverWhite},
                {39, 15, blueOverWhite},       {41, 10, kWhite},               {20, 34, argb(255, 0, 0, 0)},
                {20, 33, argb(255, 0, 0, 0)},  {20, 37, kWhite},               {20, 31, kWhite}},
               "solid");
}

TEST(ShapeRender, TwoFillsShareAnEdge) {
  // A square split down the middle: the middle edge has red on one side and green on the other.
  StyleTables t;
  t.fills = {FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0xff00ff00)};
  ShapeRecords s(true);
  s.styles(t);
  s.change(moveTo(20, 10, 1, 2, -1)).lineTo(0, 20 * 20);  // the shared edge, downwards
  ShapeRecords::Change left;
  left.fill0 = 0;
  left.fill1 = 1;
  s.change(left).lineTo(-10 * 20, 0).lineTo(0, -20 * 20).lineTo(10 * 20, 0);
  s.change(moveTo(20, 10, 2, 0, -1)).lineTo(10 * 20, 0).lineTo(0, 20 * 20).lineTo(-10 * 20, 0).end();
  Bytes b = s.take();

  RasterShapeDisplay d;
  ParsedShape shape(&d, b);
  ShapeParser& p = shape.parser;
  RasterEdge* built = shape.buildEdges();
  d.render(p, built, "shape_two_sided.png");
  const std::uint32_t red = argb(255, 255, 0, 0), green = argb(255, 0, 255, 0);
  expectPixels(d.canvas,
               {{11, 11, red}, {19, 29, red}, {20, 11, green}, {29, 29, green}, {9, 20, kWhite}, {30, 20, kWhite},
                {20, 9, kWhite}},
               "two fills");
}

TEST(ShapeRender, GradientAndBitmapFillsFollowTheirMatrices) {
  // A linear gradient red -> blue across a 32-pixel square; its gradient square (32768 units) is
  // scaled onto the shape's 640 twips and centred on it.
  MatrixSpec g;
  g.hasScale = true;
  g.a = g.d = 640 * 2;  // 640 / 32768 in 16.16
  g.tx = 8 * 20 + 320;
  g.ty = 8 * 20 + 320;
  // The 2 x 2 image, each image pixel 8 pixels (160 twips) wide, at (8, 8) pixels.
  MatrixSpec bm;
  bm.hasScale = true;
  bm.a = bm.d = 160 << 16;
  bm.tx = 8 * 20;
  bm.ty = 8 * 20;
  for (bool bitmap : {false, true}) {
    StyleTables t;
    t.fills = {bitmap ? FillStyleSpec::bitmap(0x41, 7, bm)
                      : FillStyleSpec::linear({{0, 0xff0000ff}, {255, 0xffff0000}}, g)};
    ShapeRecords s(true);
    s.styles(t);
    square(s, 8, 8, bitmap ? 16 : 32, 1).end();
    Bytes b = s.take();
    RasterShapeDisplay d;
    ParsedShape shape(&d, b);
    ShapeParser& p = shape.parser;
    RasterEdge* built = shape.buildEdges();
    d.render(p, built, bitmap ? "shape_bitmap.png" : "shape_gradient.png");
    const TestCanvas& c = d.canvas;
    if (bitmap) {
      expectPixels(c,
                   {{9, 9, argb(255, 255, 0, 0)},   {14, 14, argb(255, 255, 0, 0)}, {17, 9, argb(255, 0, 255, 0)},
                    {22, 14, argb(255, 0, 255, 0)}, {9, 17, argb(255, 0, 0, 255)},  {14, 22, argb(255, 0, 0, 255)},
                    {17, 17, argb(255, 0, 0, 0)},   {22, 22, argb(255, 0, 0, 0)},   {7, 7, kWhite},
                    {24, 24, kWhite}},
                   "bitmap");
      continue;
    }
    // Red at the left edge, blue at the right, an even blend between, the same down every column.
    EXPECT_GE(c.red(8, 20), 240);
    EXPECT_LE(c.blue(8, 20), 15);
    EXPECT_GE(c.blue(39, 20), 240);
    EXPECT_LE(c.red(39, 20), 15);
    EXPECT_NEAR(c.red(24, 20), 128, 12);
    EXPECT_NEAR(c.blue(24, 20), 128, 12);
    for (int x = 9; x < 40; ++x) {
      EXPECT_LE(c.red(x, 20), c.red(x - 1, 20)) << x;
      EXPECT_GE(c.blue(x, 20), c.blue(x - 1, 20)) << x;
      EXPECT_NEAR(c.red(x, 10), c.red(x, 37), 2) << x;
      EXPECT_NEAR(c.blue(x, 10), c.blue(x, 37), 2) << x;
    }
    EXPECT_EQ(c.at(7, 20), kWhite);
    EXPECT_EQ(c.at(40, 20), kWhite);
  }
}

// A filled square with an outline, in both colour forms (with and without alpha bytes): the fill's
// edges keep the fill and the stroke's edges the line, whichever came last in the records.
TEST(ShapeRender, FilledShapeWithOutlineKeepsBothColours) {
  // A gradient whose stops agree paints one known colour through the gradient path.
  const std::uint32_t green = 0xff00c000;
  MatrixSpec g;
  g.hasScale = true;
  g.a = g.d = 640 * 2;
  g.tx = 8 * 20 + 320;
  g.ty = 8 * 20 + 320;
  struct Case {
    bool alpha;
    bool gradient;
    bool filled;
    int widthTwips;  // 6 pixels: thick outline; 3 pixels: hairline strips
    bool lineFirst;  // the line change comes in a record before the fill change
  } cases[] = {
      {false, false, true, 120, false}, {true, false, true, 120, false}, {false, true, true, 120, false},
      {true, true, true, 120, false},   {true, false, true, 60, false},  {false, false, true, 60, false},
      {true, false, true, 120, true},   {false, true, true, 120, true},  {true, false, false, 120, false},
      {false, false, false, 120, false},
  };
  for (const Case& k : cases) {
    StyleTables t;
    t.fills = {k.gradient ? FillStyleSpec::linear({{0, green}, {255, green}}, g) : FillStyleSpec::solid(green)};
    t.lines = {{static_cast<std::uint16_t>(k.widthTwips), 0xff800000u}};  // dark blue
    ShapeRecords s(k.alpha);
    s.styles(t);
    ShapeRecords::Change c;
    c.move = true;
    c.x = 8 * 20;
    c.y = 8 * 20;
    c.fill0 = k.filled ? 1 : 0;
    if (k.lineFirst) {
      ShapeRecords::Change line;
      line.line = 1;
      s.change(line);
    } else {
      c.line = 1;
    }
    s.change(c).lineTo(32 * 20, 0).lineTo(0, 32 * 20).lineTo(-32 * 20, 0).lineTo(0, -32 * 20).end();
    Bytes b = s.take();

    RasterShapeDisplay d;
    RasterEdge* built = nullptr;
    ShapeParser p(&d, nullptr, b.data(), static_cast<std::int32_t>(b.size()), 0, twipsToPixels());
    p.hasAlpha = k.alpha ? 1 : 0;
    p.edgeOutput = &built;
    p.buildEdges(true, nullptr, false);
    ASSERT_NE(built, nullptr);
    const std::string what = std::string(k.alpha ? "alpha " : "opaque ") + (k.gradient ? "gradient " : "solid ") +
                             (k.filled ? "filled " : "unfilled ") + std::to_string(k.widthTwips) +
                             (k.lineFirst ? " line first" : "");
    d.render(p, built, ("shape_outline_" + std::to_string(&k - cases) + ".png").c_str());
    const std::uint32_t inside = k.filled ? argb(255, 0, 192, 0) : kWhite;
    const std::uint32_t outline = argb(255, 0, 0, 128);
    expectPixels(d.canvas,
                 {{24, 24, inside}, {14, 30, inside}, {33, 14, inside}, {8, 24, outline}, {39, 20, outline},
                  {24, 8, outline}, {20, 39, outline}, {2, 2, kWhite}, {45, 45, kWhite}, {24, 3, kWhite}},
                 what, 2);
  }
}

// A morph of a red 16-pixel square at (4, 4) into a blue 24-pixel square at (20, 20); outlined, with a
// dark blue line 6 pixels wide.
Bytes squareMorph(bool outlined = false) {
  const int lineBits = outlined ? 1 : 0;
  ShapeRecords start, end;
  start.styles({}, 1, lineBits);
  square(start, 4, 4, 16, 1, outlined ? 1 : -1).end();
  end.styles({}, 1, lineBits);
  end.change(moveTo(20, 20, -1, -1, -1)).lineTo(24 * 20, 0).lineTo(0, 24 * 20).lineTo(-24 * 20, 0).lineTo(0, -24 * 20).end();
  Bytes s0 = start.take(), e0 = end.take();
  Bytes startRecords(s0.begin() + 3, s0.end());
  Bytes endRecords(e0.begin() + 2, e0.end());  // the end records keep their index widths
  std::vector<MorphLineSpec> lines;
  if (outlined) lines.push_back({{120, 0xff800000u}, {120, 0xff800000u}});
  Bytes styles = morphStyles({{FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0xffff0000)}}, lines);
  styles.push_back(static_cast<std::uint8_t>(0x10 | lineBits));
  Bytes body = morphBody(1, {80, 400, 80, 400}, {400, 880, 400, 880}, styles, startRecords, endRecords);
  // The definition starts at the offset field, past the id and the two rectangles.
  StreamReader r(body.data(), static_cast<std::int32_t>(body.size()));
  r.readU16();
  Rect bounds;
  r.readRect(bounds);
  r.readRect(bounds);
  return Bytes(body.begin() + r.position, body.end());
}

TEST(ShapeRender, MorphAtRatiosZeroHalfAndOne) {
  Bytes def = squareMorph();
  struct Case {
    Fixed ratio;
    int x0, x1;  // the square covers pixels x0..x1 - 1 on both axes
    std::uint32_t color;
    const char* png;
  } cases[] = {
      {0, 4, 20, argb(255, 255, 0, 0), "morph_0.png"},
      {0x8000, 12, 32, argb(255, 128, 0, 128), "morph_half.png"},
      {0x10000, 20, 44, argb(255, 0, 0, 255), "morph_1.png"},
  };
  for (const Case& k : cases) {
    RasterShapeDisplay d;
    ParsedShape shape(&d, def);
    ShapeParser& p = shape.parser;
    p.ratio = k.ratio;
    p.buildMorphEdges(nullptr);
    RasterEdge* built = shape.built;
    ASSERT_NE(built, nullptr) << k.ratio;
    d.render(p, built, k.png);
    const std::string what = "ratio " + std::to_string(k.ratio);
    expectPixels(d.canvas,
                 {{k.x0, k.x0, k.color},
                  {k.x1 - 1, k.x1 - 1, k.color},
                  {k.x0, k.x1 - 1, k.color},
                  {(k.x0 + k.x1) / 2, (k.x0 + k.x1) / 2, k.color},
                  {k.x0 - 1, k.x0 + 2, kWhite},
                  {k.x0 + 2, k.x0 - 1, kWhite},
                  {k.x1, k.x1 - 2, kWhite},
                  {k.x1 - 2, k.x1, kWhite}},
                 what, 1);  // halfway colours may round either way
    int covered = 0;
    for (int y = 0; y < kCanvas; ++y)
      for (int x = 0; x < kCanvas; ++x) covered += d.canvas.at(x, y) != kWhite;
    EXPECT_EQ(covered, (k.x1 - k.x0) * (k.x1 - k.x0)) << what;
  }
}

TEST(ShapeRender, OutlinedMorphKeepsFillAndLineColours) {
  Bytes def = squareMorph(true);
  RasterShapeDisplay d;
  RasterEdge* built = nullptr;
  ShapeParser p(&d, nullptr, def.data(), static_cast<std::int32_t>(def.size()), 0, twipsToPixels());
  p.hasAlpha = 1;
  p.edgeOutput = &built;
  p.buildMorphEdges(nullptr);
  ASSERT_NE(built, nullptr);
  d.render(p, built, "morph_outlined.png");
  const std::uint32_t red = argb(255, 255, 0, 0), outline = argb(255, 0, 0, 128);
  expectPixels(d.canvas,
               {{12, 12, red}, {9, 15, red}, {4, 12, outline}, {12, 4, outline}, {20, 12, outline}, {12, 20, outline},
                {12, 26, kWhite}, {44, 44, kWhite}},
               "outlined morph", 2);
}

}  // namespace
