/*
 * Drives ShapeParser over shape, glyph and morph definitions assembled in memory and checks the
 * styles, records and raster edges that come out. FakeShapeDisplay hands the parser its edges and
 * fills and counts the fills taken, freed and prepared. Some tests call readStyles and
 * readShapeRecord step by step; others set the output pointers and mode fields first and then run
 * buildEdges or buildMorphEdges in one go. Edge lists are copied into EdgeShape values, so results
 * from separate displays can be compared. The parser and its lists point into the display's pools,
 * so a display has to outlive them.
 */
#include "core/movie/shape_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>
#include <vector>

#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Stands in for the stage display: pools of edges and fills, a token raster context, AA 1.
class FakeShapeDisplay : public ShapeDisplay, public EdgeDisplay {
 public:
  // A deque keeps existing elements in place when it grows at the end. The parser links edges and
  // fills by raw pointer, so a vector that reallocates would leave those links dangling.
  std::deque<RasterEdge> edgePool;
  std::deque<RasterFill> fillPool;
  // Lowering this makes takeFill return null after that many fills, which imitates an exhausted
  // pool.
  int fillLimit = 100000;
  int fillsTaken = 0;
  int fillsFreed = 0;
  bool hasTarget = true;
  int prepared = 0;

  RasterEdge* takeEdge() override {
    edgePool.emplace_back();
    return &edgePool.back();
  }
  bool isVectorOutput() const override { return false; }
  int antiAliasFactor() const override { return 1; }
  EdgeDisplay* edgeDisplay() override { return this; }
  RasterFill* takeFill() override {
    if (fillsTaken >= fillLimit) return nullptr;
    ++fillsTaken;
    fillPool.emplace_back();
    return &fillPool.back();
  }
  // Only counts the list and recycles nothing, so tests can still look at a fill after the parser
  // has given it back, and can compare fillsFreed with fillsTaken.
  void freeFillList(RasterFill* list) override {
    for (RasterFill* f = list; f; f = f->listLink) ++fillsFreed;
  }
  // The pointer is a mere token that tells whether a target exists. It points at this display, not
  // at a RasterContext, so it must not be dereferenced; the same holds for the image from
  // bitmapImage.
  RasterContext* rasterContext() override { return hasTarget ? reinterpret_cast<RasterContext*>(this) : nullptr; }
  void initFill(RasterFill* fill, RasterContext* context) override {
    *fill = RasterFill{};
    fill->context = context;
  }
  void prepareFill(RasterFill* fill) override {
    fill->prepared = 1;
    ++prepared;
  }
  Matrix toPixelMatrix(const Matrix& m) override { return m; }
  // Three outcomes by id: 7 is a usable image, 8 exists but reports no pixels, and any other id,
  // such as 99, is unknown and gives null.
  RasterImage* bitmapImage(Movie*, std::uint16_t id, bool* alpha, bool* pixels) override {
    if (id != 7 && id != 8) return nullptr;
    *alpha = false;
    *pixels = id == 7;  // 8 cannot be decoded
    return reinterpret_cast<RasterImage*>(this);
  }
};

// Holds an edge's geometry, direction and rule but not its fills, so two builds compare equal even
// when their fill pointers or colours differ.
struct EdgeShape {
  int x0, y0, cx, cy, x1, y1, direction;
  FillRule rule;
  bool operator==(const EdgeShape&) const = default;
};

std::vector<EdgeShape> shapesOf(RasterEdge* list) {
  std::vector<EdgeShape> out;
  for (RasterEdge* e = list; e; e = e->next) out.push_back({e->x0, e->y0, e->cx, e->cy, e->x1, e->y1, e->direction, e->rule});
  return out;
}

Matrix scaleMatrix(Fixed s, std::int32_t tx = 0, std::int32_t ty = 0) {
  Matrix m;
  m.a = m.d = s;
  m.tx = tx;
  m.ty = ty;
  return m;
}

StyleTables everyKind() {
  StyleTables t;
  std::vector<GradientStop> nine;
  // Nine stops with ratios 0, 30, ... 240: one more than the eight the parser is expected to keep.
  for (int i = 0; i < 9; ++i) nine.push_back({static_cast<std::uint8_t>(i * 30), 0xff000000u | static_cast<std::uint32_t>(i)});
  t.fills = {FillStyleSpec::solid(0x80112233), FillStyleSpec::linear({{0, 0xff0000ff}, {255, 0x7fff0000}}),
             FillStyleSpec::radial(nine), FillStyleSpec::bitmap(0x41, 7), FillStyleSpec::bitmap(0x40, 99),
             FillStyleSpec::bitmap(0x42, 8)};
  t.lines = {{20, 0xff000000}, {300, 0x80ffffff}};
  return t;
}

TEST(ShapeParser, StylesOfEveryKind) {
  ShapeRecords s(true);
  s.styles(everyKind()).moveTo(0, 0).end();
  Bytes bytes = s.take();
  FakeShapeDisplay display;
  // The scale of 2 is there for the line widths below, which the parser is expected to store in
  // device units.
  ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, scaleMatrix(2 << 16));
  p.hasAlpha = 1;
  p.rasterContext = display.rasterContext();
  ASSERT_TRUE(p.readStyles());
  ASSERT_EQ(p.fillCount, 6);
  ASSERT_EQ(p.lineCount, 2);
  // Six fills need three bits for indexes up to 6, and two lines need two bits.
  EXPECT_EQ(p.fillBits, 3);
  EXPECT_EQ(p.lineBits, 2);

  RasterFill* solid = p.fillAt(1);
  EXPECT_EQ(solid->kind, FillKind::Solid);
  EXPECT_EQ(solid->transparent, 1);
  // Colours are packed as alpha, blue, green, red from the top byte down, so 0x80112233 has red
  // 0x33. Premultiplied, that is 51 * 129 >> 8 = 25.
  EXPECT_EQ(solid->color.red, (0x33 * 0x81) >> 8);  // premultiplied by alpha + 1
  EXPECT_EQ(solid->color.blue, (0x11 * 0x81) >> 8);
  EXPECT_EQ(solid->color.alpha, 0x80);
  EXPECT_EQ(solid->indexWord, 1u);

  RasterFill* linear = p.fillAt(2);
  EXPECT_EQ(linear->kind, FillKind::Gradient);
  EXPECT_EQ(linear->gradient.stops.count, 2);
  EXPECT_EQ(linear->transparent, 1);  // a stop alpha of 0x7f
  EXPECT_EQ(linear->color.red, 255);  // the fallback is opaque red
  RasterFill* radial = p.fillAt(3);
  EXPECT_EQ(radial->gradient.style, 0x12);
  EXPECT_EQ(radial->gradient.stops.count, 8);  // the ninth stop is read past
  // Stop 7 has the ratio 7 * 30 = 210, so the first eight stops were kept and the last one
  // dropped.
  EXPECT_EQ(radial->gradient.stops.ratios[7], 210);
  EXPECT_EQ(radial->transparent, 0);

  EXPECT_EQ(p.fillAt(4)->kind, FillKind::RasterImage);
  EXPECT_EQ(p.fillAt(4)->image.style, 0x41);
  EXPECT_EQ(p.fillAt(5)->kind, FillKind::Solid);  // unknown bitmap: opaque red
  EXPECT_EQ(p.fillAt(5)->color.red, 255);
  EXPECT_EQ(p.fillAt(5)->color.alpha, 255);
  EXPECT_EQ(p.fillAt(6)->kind, FillKind::Solid);  // not decodable: its fallback colour
  EXPECT_EQ(p.fillAt(6)->color.red, 255);

  EXPECT_EQ(p.lineAt(1).width, 40);  // device scale 2
  EXPECT_EQ(p.lineAt(2).width, 600);
  EXPECT_EQ(p.lineAt(2).fill->transparent, 1);
  EXPECT_EQ(p.lineAt(2).fill->indexWord, 8u);  // after the six fills
  // Six fills plus one fill for each of the two lines; the bitmap styles that fell back to a solid
  // colour are counted too.
  EXPECT_EQ(display.prepared, 8);
  // Slots are numbered from 1. Index 0 and indexes past the count give a null fill, which lets the
  // records use 0 for no style.
  EXPECT_EQ(p.fillAt(0), nullptr);
  EXPECT_EQ(p.fillAt(7), nullptr);
  EXPECT_EQ(p.lineAt(3).fill, nullptr);

  QuadCurve e;
  // Reading the move and then the end record shows that readStyles stopped exactly where the
  // records begin. A style read one byte short or long, such as a mishandled ninth stop, would
  // garble both.
  EXPECT_EQ(p.readShapeRecord(&e), 0x01);
  EXPECT_EQ(p.readShapeRecord(&e), kShapeRecordEnd);
  EXPECT_FALSE(p.reader.overrun);
}

TEST(ShapeParser, WideCountsAndColorTransforms) {
  StyleTables t;
  t.fills = {FillStyleSpec::solid(0xff204080)};
  t.wideCounts = true;
  ShapeRecords s;
  s.styles(t).end();
  Bytes bytes = s.take();
  FakeShapeDisplay display;
  ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, Matrix{});
  p.colorTransform.flags = 3;
  p.colorTransform.redMultiplier = 128;
  p.colorTransform.alphaMultiplier = 128;
  p.colorTransform.blueAddend = 10;
  ASSERT_TRUE(p.readStyles());
  ASSERT_EQ(p.fillCount, 1);
  RasterFill* f = p.fillAt(1);
  EXPECT_EQ(f->color.alpha, 127);  // 255 x 128 >> 8
  EXPECT_EQ(f->transparent, 1);
  // The colour transform comes before premultiplication: red 128 * 128 >> 8 = 64, then 64 * 128 >>
  // 8 = 32, the second 128 being the new alpha 127 plus 1.
  EXPECT_EQ(f->color.red, ((0x80 * 128 >> 8) * 128) >> 8);
  // The addend is applied before the alpha as well: (32 + 10) * 128 >> 8 = 21. In the other order
  // it would be 16 + 10 = 26.
  EXPECT_EQ(f->color.blue, ((0x20 + 10) * 128) >> 8);
}

TEST(ShapeParser, RecordsInDeviceCoordinates) {
  ShapeRecords s;
  s.styles({}, 0, 0).moveTo(100, 200).lineTo(10, 0).lineTo(0, -20).lineTo(5, 7).curveTo(4, 0, 0, 6).end();
  Bytes bytes = s.take();
  FakeShapeDisplay display;
  ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0,
                scaleMatrix(2 << 16, 1000, -50));
  ASSERT_TRUE(p.readStyles());
  QuadCurve e;
  EXPECT_EQ(p.readShapeRecord(&e), 0x01);
  // Scale first, then translation: 100 * 2 + 1000 = 1200 and 200 * 2 - 50 = 350.
  EXPECT_EQ(p.devicePoint, (Point{1200, 350}));
  struct Expect {
    Point a0, c, a1;
    int line;
  } expect[] = {
      {{1200, 350}, {1210, 350}, {1220, 350}, 1},
      {{1220, 350}, {1220, 330}, {1220, 310}, 1},
      {{1220, 310}, {1225, 317}, {1230, 324}, 1},
      {{1230, 324}, {1238, 324}, {1238, 336}, 0},
  };
  for (const Expect& x : expect) {
    ASSERT_EQ(p.readShapeRecord(&e), 0);
    EXPECT_EQ(e.anchor0, x.a0);
    EXPECT_EQ(e.control, x.c);
    EXPECT_EQ(e.anchor1, x.a1);
    EXPECT_EQ(e.isLine, x.line);
  }
  EXPECT_EQ(p.readShapeRecord(&e), kShapeRecordEnd);
  // The parser's point stays in untransformed shape units: x is 100 + 10 + 5 + 4 = 119 and y is
  // 200 - 20 + 7 + 6 = 193.
  EXPECT_EQ(p.point, (Point{119, 193}));
}

// A square filled by the given slots and stroked by the line slot.
Bytes square(const StyleTables& t, int fill0, int fill1, int line) {
  ShapeRecords s;
  // The index widths are fixed at 3 and 2 bits whatever the table sizes, so callers can name fill
  // slots up to 7 and line slots up to 3, including ones past the tables.
  s.styles(t, 3, 2);
  ShapeRecords::Change c;
  c.move = true;
  c.x = c.y = 20;
  c.fill0 = fill0;
  c.fill1 = fill1;
  c.line = line;
  s.change(c).lineTo(400, 0).lineTo(0, 400).lineTo(-400, 0).lineTo(0, -400).end();
  return s.take();
}

// The fill pointers lead into the display's pool, so they may be followed only while the display
// passed to build is alive.
struct Built {
  std::vector<EdgeShape> edges;
  std::vector<RasterFill*> firstFills;
  std::vector<RasterFill*> secondFills;
};

Built build(FakeShapeDisplay& display, const Bytes& bytes, bool maskMode = false, bool maskLayer = false,
            bool glyph = false) {
  RasterEdge* edges = nullptr;
  RasterFill* fills = nullptr;
  ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, Matrix{});
  // The outputs and modes are fields of the parser and have to be set before buildEdges, which
  // runs through the whole definition in one call.
  p.edgeOutput = &edges;
  p.nodeFills = &fills;
  p.maskLayer = maskLayer;
  p.glyphMode = glyph;
  p.buildEdges(!glyph, nullptr, maskMode);
  Built b;
  b.edges = shapesOf(edges);
  for (RasterEdge* e = edges; e; e = e->next) {
    b.firstFills.push_back(e->firstFill);
    b.secondFills.push_back(e->secondFill);
  }
  return b;
}

TEST(ShapeParser, StyleIndexesPastTheTablesNameNoStyle) {
  StyleTables t;
  t.fills = {FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0xff00ff00)};
  t.lines = {{20, 0xff000000}};
  FakeShapeDisplay display;
  // The table has two fills and one line, so slots 5, 7 and 3 all lie past the end.
  EXPECT_TRUE(build(display, square(t, 5, 7, 3)).edges.empty());  // nothing to fill or stroke
  Built filled = build(display, square(t, 0, 2, 0));
  ASSERT_FALSE(filled.edges.empty());
  for (FillRule r : {filled.edges[0].rule}) EXPECT_EQ(r, FillRule::EvenOdd);
  Built beyond = build(display, square(t, 2, 6, 0));  // fill1 past the count: a lone fill
  // Slot 6 counts as no fill, which leaves fill 2 alone on one side. It gives the same edges and
  // the same even-odd rule as when it was named by fill1.
  EXPECT_EQ(beyond.edges, filled.edges);
  EXPECT_GT(build(display, square(t, 0, 0, 1)).edges.size(), filled.edges.size() / 2);  // the stroke alone
}

TEST(ShapeParser, FillRulesAndMasks) {
  StyleTables t;
  t.fills = {FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0xff00ff00)};
  t.lines = {{40, 0xff000000}};
  FakeShapeDisplay display;
  Built two = build(display, square(t, 1, 2, 0));
  ASSERT_FALSE(two.edges.empty());
  // With a fill on each side of the outline, an edge has to carry both, hence a rule of its own in
  // place of even-odd.
  for (const EdgeShape& e : two.edges) EXPECT_EQ(e.rule, FillRule::TwoSided);

  // A mask layer fills every region with one mask fill and draws no strokes.
  Built mask = build(display, square(t, 1, 2, 1), false, true);
  Built fillOnly = build(display, square(t, 1, 2, 0));
  ASSERT_EQ(mask.edges.size(), fillOnly.edges.size());
  for (std::size_t i = 0; i < mask.firstFills.size(); ++i) {
    EXPECT_EQ(mask.firstFills[i]->kind, FillKind::Mask);
    // The square names two different fills, yet each edge points to the same mask fill object, not
    // merely to one of the same kind.
    EXPECT_EQ(mask.firstFills[i], mask.firstFills[0]);
  }
  Built maskMode = build(display, square(t, 1, 0, 1), true);
  EXPECT_EQ(maskMode.edges.size(), build(display, square(t, 1, 0, 0)).edges.size());

  // Glyph outlines: no style tables, a lone fill winds non-zero.
  ShapeRecords g;
  ShapeRecords::Change c;
  c.move = true;
  c.x = c.y = 0;
  c.fill0 = 1;
  g.styles({}, 1, 0).change(c).lineTo(100, 0).lineTo(0, 100).lineTo(-100, -100).end();
  Bytes glyph = g.take();
  // The two bytes skipped are the empty fill and line counts that styles({}, 1, 0) writes ahead of
  // the index widths.
  Bytes outline(glyph.begin() + 2, glyph.end());  // the glyph form starts at the index widths
  FakeShapeDisplay glyphDisplay;
  RasterEdge* edges = nullptr;
  ShapeParser p(&glyphDisplay, nullptr, outline.data(), static_cast<std::int32_t>(outline.size()), 0, Matrix{});
  p.edgeOutput = &edges;
  p.glyphMode = 1;
  p.buildEdges(false, nullptr, false);
  EXPECT_EQ(p.fillBits, 1);
  // Without style tables slot 1 is empty: nothing is filled unless the caller gave fills.
  EXPECT_EQ(edges, nullptr);
  // With the glyph's fill in slot 1 the lone fill winds non-zero; the same outline as a shape is
  // even-odd.
  for (int glyphMode : {1, 0}) {
    FakeShapeDisplay d;
    RasterFill glyphFill{};
    RasterEdge* out = nullptr;
    ShapeParser q(&d, nullptr, outline.data(), static_cast<std::int32_t>(outline.size()), 0, Matrix{});
    q.edgeOutput = &out;
    q.glyphMode = glyphMode;
    // Slots count from 1, so the caller's fill goes into fills[1], and fillCount has to cover it
    // or the index would be taken as past the table.
    q.fills[1] = &glyphFill;
    q.fillCount = 1;
    q.buildEdges(false, nullptr, false);
    std::vector<EdgeShape> shapes = shapesOf(out);
    ASSERT_FALSE(shapes.empty());
    for (const EdgeShape& e : shapes) EXPECT_EQ(e.rule, glyphMode ? FillRule::NonZero : FillRule::EvenOdd);
    EXPECT_EQ(out->firstFill, &glyphFill);
  }
}

TEST(ShapeParser, NewStyleTablesChangeTheFillsOnlyWhenTheRecordNamesThem) {
  StyleTables red;
  red.fills = {FillStyleSpec::solid(0xff0000ff)};
  StyleTables blue;
  blue.fills = {FillStyleSpec::solid(0xffff0000)};
  struct Case {
    bool namesFill0;         // the record with the new tables also sets fill 0
    int secondSquareBlue;    // the blue channel the second square is filled with
  };
  // Fill 0 stays bound to the red fill when the tables are replaced; index 1 means blue only once
  // a later record names it again. Looking the old index up in the new table would turn the first
  // case blue.
  const Case cases[] = {{false, 0}, {true, 255}};
  for (const Case& c : cases) {
    ShapeRecords s;
    s.styles(red, 1, 0);
    ShapeRecords::Change first;
    first.move = true;
    first.x = first.y = 20;
    first.fill0 = 1;
    s.change(first).lineTo(400, 0).lineTo(0, 400).lineTo(-400, 0).lineTo(0, -400);
    ShapeRecords::Change tables;
    tables.move = true;
    tables.x = tables.y = 1000;
    tables.newStyles = &blue;
    s.change(tables);
    // The selection comes in a change record of its own, after the one that carried the tables, so
    // its index is looked up in the blue table.
    if (c.namesFill0) {
      ShapeRecords::Change pick;
      pick.fill0 = 1;
      s.change(pick);
    }
    s.lineTo(400, 0).lineTo(0, 400).lineTo(-400, 0).lineTo(0, -400).end();
    Bytes bytes = s.take();

    FakeShapeDisplay display;
    RasterEdge* edges = nullptr;
    RasterFill* fills = nullptr;
    ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, Matrix{});
    p.edgeOutput = &edges;
    p.nodeFills = &fills;
    p.buildEdges(true, nullptr, false);
    int firstSquare = 0, secondSquare = 0;
    for (RasterEdge* e = edges; e; e = e->next) {
      ASSERT_NE(e->firstFill, nullptr);
      // The first square spans x 20 to 420 and the second 1000 to 1400, so the smaller x of an
      // edge tells which square it belongs to.
      bool second = std::min(e->x0, e->x1) >= 1000;
      (second ? secondSquare : firstSquare) += 1;
      EXPECT_EQ(e->firstFill->color.blue, second ? c.secondSquareBlue : 0) << "names fill 0: " << c.namesFill0;
    }
    EXPECT_GT(firstSquare, 0);
    EXPECT_GT(secondSquare, 0);
  }
}

TEST(ShapeParser, TruncatedDefinitionsStopAtTheirEnd) {
  ShapeRecords s;
  StyleTables t = everyKind();
  s.styles(t);
  ShapeRecords::Change c;
  c.move = true;
  c.x = 5;
  c.y = 5;
  c.fill0 = 1;
  c.line = 2;
  StyleTables more;
  more.fills = {FillStyleSpec::solid(0xff0000ff)};
  // Straight and curved edges, a second set of tables and a final edge give the cuts below a place
  // to fall inside each kind of record.
  s.change(c).lineTo(100, 0).curveTo(20, 20, -20, 20);
  ShapeRecords::Change n;
  n.newStyles = &more;
  n.fill1 = 1;
  s.change(n).lineTo(-100, 0).end();
  Bytes whole = s.take();
  FakeShapeDisplay full;
  std::size_t wholeEdges = build(full, whole).edges.size();
  ASSERT_GT(wholeEdges, 0u);
  // Tries each proper prefix, from the empty one to the one that lacks only the last byte; in each
  // case the parser has to run into the end.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    // Each cut lives in a block of its own so that a read past it is caught.
    std::vector<std::uint8_t> piece(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    FakeShapeDisplay display;
    RasterEdge* edges = nullptr;
    {
      // The inner block destroys the parser before the counts are compared, so fills it still held
      // have been returned by then. The display outlives it, which keeps the edge list readable.
      ShapeParser p(&display, nullptr, piece.data(), static_cast<std::int32_t>(piece.size()), 0, Matrix{});
      p.edgeOutput = &edges;
      p.buildEdges(true, nullptr, false);
      EXPECT_TRUE(p.reader.overrun) << cut;  // noticed the end instead of reading past it
    }
    // A cut may leave a partly read last record, so a few edges beyond the whole shape's count are
    // tolerated; the bound is there to catch runaway output.
    EXPECT_LE(shapesOf(edges).size(), wholeEdges + 8) << cut;
    EXPECT_EQ(display.fillsTaken, display.fillsFreed) << cut;  // the parser's own fills go back
  }
}

TEST(ShapeParser, ExhaustedFillPoolStopsTheBuild) {
  StyleTables t = everyKind();
  for (int limit = 0; limit < 8; ++limit) {  // six fills and two lines
    FakeShapeDisplay display;
    display.fillLimit = limit;
    Built b = build(display, square(t, 1, 0, 1));
    EXPECT_TRUE(b.edges.empty()) << limit;
  }
}

// A morph of a square into a wider, shifted square.
Bytes morph(std::uint32_t offsetDelta = 0) {
  ShapeRecords start, end;
  ShapeRecords::Change c;
  c.move = true;
  c.x = c.y = 0;
  c.fill0 = 1;
  c.line = 1;
  // Both outlines have three edges, so they pair up one to one. The second pair sets a curve
  // against a straight edge, which makes the morph blend the two forms.
  start.styles({}, 1, 1).change(c).lineTo(100, 0).curveTo(50, 50, -50, 50).lineTo(-100, -100).end();
  ShapeRecords::Change m;
  m.move = true;
  m.x = 40;
  m.y = 20;
  end.styles({}, 1, 1).change(m).lineTo(300, 0).lineTo(0, 200).lineTo(-300, -200).end();
  Bytes s0 = start.take(), e0 = end.take();
  // Drops the two empty style counts and the index width byte; the width byte is added back after
  // the morph styles as 0x11, one fill bit and one line bit.
  Bytes startRecords(s0.begin() + 3, s0.end());
  Bytes endRecords(e0.begin() + 2, e0.end());  // the end records keep their index widths
  Bytes styles = morphStyles({{FillStyleSpec::solid(0xff0000ff), FillStyleSpec::solid(0x800000ff)}},
                             {{{20, 0xff000000}, {60, 0xffffffff}}});
  styles.push_back(0x11);
  Bytes body = morphBody(1, {0, 100, 0, 100}, {40, 340, 20, 220}, styles, startRecords, endRecords);
  // Skip the id and the two rectangles: the definition starts at the offset field.
  StreamReader r(body.data(), static_cast<std::int32_t>(body.size()));
  r.readU16();
  struct R {
    std::int32_t xmin, xmax, ymin, ymax;
  } rect{};
  r.readRect(rect);
  r.readRect(rect);
  Bytes def(body.begin() + r.position, body.end());
  // The offset is little-endian. The top byte is widened to unsigned before the shift, since a
  // value of 0x80 or more shifted by 24 would not fit a signed int.
  std::uint32_t offset = def[0] | def[1] << 8 | def[2] << 16 | static_cast<std::uint32_t>(def[3]) << 24;
  // Unsigned addition wraps, so a delta of 0xffff0000 moves the offset back by 65536 instead of
  // forward.
  offset += offsetDelta;
  for (int i = 0; i < 4; ++i) def[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
  return def;
}

std::vector<EdgeShape> buildMorph(const Bytes& def, Fixed ratio, int* fillAlpha = nullptr) {
  FakeShapeDisplay display;
  RasterEdge* edges = nullptr;
  ShapeParser p(&display, nullptr, def.data(), static_cast<std::int32_t>(def.size()), 0, Matrix{});
  p.hasAlpha = 1;
  p.ratio = ratio;
  p.edgeOutput = &edges;
  p.buildMorphEdges(nullptr);
  // The fill is read while the parser still exists. The edges are copied by value for a similar
  // reason: the display that owns them ends with this function.
  if (fillAlpha && p.fillAt(1)) *fillAlpha = p.fillAt(1)->color.alpha;
  std::vector<EdgeShape> out = shapesOf(edges);
  return out;
}

// The same outline as a plain shape with one solid fill and one line.
std::vector<EdgeShape> buildPlain(bool endShape) {
  StyleTables t;
  t.fills = {FillStyleSpec::solid(0xff0000ff)};
  // The widths 20 and 60 match the two ends of the morph's line style. Strokes become edges too,
  // so a different width would make the comparison fail.
  t.lines = {{static_cast<std::uint16_t>(endShape ? 60 : 20), 0xff000000}};
  ShapeRecords s;
  s.styles(t, 1, 1);
  ShapeRecords::Change c;
  c.move = true;
  c.x = endShape ? 40 : 0;
  c.y = endShape ? 20 : 0;
  c.fill0 = 1;
  c.line = 1;
  s.change(c);
  if (endShape)
    s.lineTo(300, 0).lineTo(0, 200).lineTo(-300, -200);
  else
    s.lineTo(100, 0).curveTo(50, 50, -50, 50).lineTo(-100, -100);
  Bytes b = s.end().take();
  FakeShapeDisplay display;
  return build(display, b).edges;
}

TEST(ShapeParser, MorphEndsMatchTheirShapes) {
  Bytes def = morph();
  EXPECT_EQ(buildMorph(def, 0), buildPlain(false));
  // At 1.0 the end geometry (the start's curve flag only survives where both are curves).
  std::vector<EdgeShape> atEnd = buildMorph(def, 0x10000);
  EXPECT_EQ(atEnd, buildPlain(true));
  std::vector<EdgeShape> half = buildMorph(def, 0x8000);
  EXPECT_NE(half, atEnd);
  EXPECT_FALSE(half.empty());
  int alpha = -1;
  buildMorph(def, 0x8000, &alpha);
  // (255 + 128) / 2 = 191.5, which rounds up to 192 = 0xc0; truncation would give 0xbf.
  EXPECT_EQ(alpha, 0xc0);  // halfway from 0xff to 0x80, rounded
}

TEST(ShapeParser, MorphOffsetsStayInsideTheDefinition) {
  // Three ways to leave the definition: a little past its end, close to the largest signed 32-bit
  // value where adding to a position could overflow, and backwards by 65536. Each has to give no
  // edges at all.
  for (std::uint32_t delta : {1000u, 0x7fffffffu, 0xffff0000u}) {
    Bytes def = morph(delta);
    EXPECT_TRUE(buildMorph(def, 0x8000).empty()) << delta;
  }
  Bytes def = morph();
  for (std::size_t cut = 0; cut < def.size(); ++cut) {
    Bytes piece(def.begin(), def.begin() + static_cast<std::ptrdiff_t>(cut));
    buildMorph(piece, 0x4000);  // never reads past the piece (checked by the sanitizers)
  }
}

}  // namespace

namespace {

TEST(ShapeParser, FillMatricesMapDeviceToStyleSpace) {
  MatrixSpec g;
  g.hasScale = true;
  g.a = g.d = 2 << 16;
  g.tx = 10;
  g.ty = 20;
  MatrixSpec b;
  b.tx = 5;
  StyleTables t;
  t.fills = {FillStyleSpec::linear({{0, 0xff0000ff}}, g), FillStyleSpec::bitmap(0x41, 7, b)};
  ShapeRecords s;
  s.styles(t).end();
  Bytes bytes = s.take();
  FakeShapeDisplay display;
  Matrix device;
  device.tx = 100;
  ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, device);
  p.rasterContext = display.rasterContext();
  ASSERT_TRUE(p.readStyles());
  // Gradient space: translations in 1/256 twips; device = 2 x gradient + (10 + 100) twips.
  const Matrix& toGradient = p.fillAt(1)->gradient.deviceToGradient;
  // Device = 2 x gradient + 110 inverts to gradient = device / 2 - 55. The scale is therefore
  // 0x8000, and the x translation is -55 * 256 = -14080.
  EXPECT_EQ(toGradient.a, 0x8000);
  EXPECT_EQ(toGradient.d, 0x8000);
  EXPECT_NEAR(toGradient.tx, -(110 << 8) / 2, 1);
  EXPECT_NEAR(toGradient.ty, -(20 << 8) / 2, 1);
  // Image space: translations in 1/65536 twips.
  const Matrix& toImage = p.fillAt(2)->image.deviceToImage;
  EXPECT_EQ(toImage.a, 0x10000);
  // The two translations add up to 5 + 100 = 105 twips at scale 1, so the inverse is -105 in
  // 1/65536 units. A tolerance of 1 allows for rounding in the inversion.
  EXPECT_NEAR(toImage.tx, -(105 << 16), 1);
  EXPECT_EQ(p.fillAt(2)->prepared, 1);

  // Without a target nothing is prepared and the style matrices stay as read.
  FakeShapeDisplay idle;
  idle.hasTarget = false;
  ShapeParser q(&idle, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, device);
  q.rasterContext = idle.rasterContext();
  ASSERT_TRUE(q.readStyles());
  EXPECT_EQ(idle.prepared, 0);
  // The gradient's own scale of 2 is still there, neither inverted nor combined with the device
  // matrix.
  EXPECT_EQ(q.fillAt(1)->gradient.deviceToGradient.a, 2 << 16);
}

TEST(ShapeParser, LargeBitmapTranslationsOfEitherSign) {
  // Image translations beyond 16 bits take the wide path; a negative one must give the mirror of
  // the positive one.
  struct Case {
    std::int32_t imageTx, deviceTx;
  } cases[] = {{40000, 0}, {-40000, 0}, {100, 0}, {-100, 0}, {100, 3000}, {-20000, 3000}};
  // Each case runs twice with both translations negated. Comparing with the expected value and its
  // negative catches a wide path that handles only one sign properly.
  for (const Case& c : cases) {
    Matrix found[2];
    for (int sign = 0; sign < 2; ++sign) {
      MatrixSpec b;  // one image pixel two pixels: 40 twips
      b.hasScale = true;
      b.a = b.d = 40 << 16;
      b.tx = sign ? -c.imageTx : c.imageTx;
      StyleTables t;
      t.fills = {FillStyleSpec::bitmap(0x41, 7, b)};
      ShapeRecords s;
      s.styles(t).end();
      Bytes bytes = s.take();
      FakeShapeDisplay display;
      Matrix device;
      // 65536 / 20 is cut to 3276, slightly below the true 3276.8, so the results are off by about
      // 0.02 percent. The relative tolerance below leaves room for that.
      device.a = device.d = 0x10000 / 20;
      device.tx = sign ? -c.deviceTx : c.deviceTx;
      ShapeParser p(&display, nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, device);
      p.rasterContext = display.rasterContext();
      ASSERT_TRUE(p.readStyles());
      found[sign] = p.fillAt(1)->image.deviceToImage;
    }
    // Image pixel = (device pixel - (imageTx / 20 + deviceTx)) / 2, translations in 1/65536.
    double expected = -(c.imageTx / 20.0 + c.deviceTx) / 2 * 65536.0;
    EXPECT_NEAR(found[0].tx, expected, std::abs(expected) * 1e-3 + 65536) << c.imageTx << " " << c.deviceTx;
    EXPECT_NEAR(found[1].tx, -expected, std::abs(expected) * 1e-3 + 65536) << c.imageTx << " " << c.deviceTx;
  }
}

TEST(ShapeParser, MorphBitmapFillsKeepTheStartMatrix) {
  MatrixSpec start, end;
  start.hasScale = end.hasScale = true;
  start.a = start.d = 1 << 16;
  // The end scale is four times the start scale, so any blending of the two matrices would show at
  // ratio 0x8000 or 0x10000.
  end.a = end.d = 4 << 16;
  Bytes styles = morphStyles({{FillStyleSpec::bitmap(0x41, 7, start), FillStyleSpec::bitmap(0x41, 7, end)}}, {});
  // Index widths: one fill bit and no line bits, since there are no line styles.
  styles.push_back(0x10);
  std::vector<Matrix> seen;
  for (Fixed ratio : {0, 0x8000, 0x10000}) {
    FakeShapeDisplay display;
    Writer w;
    // The offset counts from the end of its own field to the end shape: the styles plus one byte
    // for the start shape's end record. The end shape is just its index widths and an end record.
    w.u32(static_cast<std::uint32_t>(styles.size() + 1)).bytes(styles).u8(0).u8(0x10).u8(0);
    Bytes def = w.out();
    // Parsing starts at position 4, past the offset field, because readMorphStyles is called
    // directly and expects to stand on the style tables.
    ShapeParser p(&display, nullptr, def.data(), static_cast<std::int32_t>(def.size()), 4, Matrix{});
    p.ratio = ratio;
    p.hasAlpha = 1;
    p.rasterContext = display.rasterContext();
    ASSERT_TRUE(p.readMorphStyles());
    seen.push_back(p.fillAt(1)->image.deviceToImage);
  }
  // All three ratios give the matrix found at ratio 0, so the end matrix has no influence on a
  // bitmap fill.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
}

}  // namespace
