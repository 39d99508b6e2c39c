/*
 * Builds one movie from tag records: three shape definitions first, then the records that place
 * them by id, then the frame and the end. Each outline starts at an absolute point and goes on in
 * relative steps, all in twips, 20 to a pixel.
 */
#include "tests/support/reference_shapes.h"

#include "core/movie/tag_code.h"

namespace testmovie {

const std::vector<GradientStop>& referenceStops() {
  static const std::vector<GradientStop> stops = {{0, 0xff00ff00}, {128, 0xffff0000}, {255, 0xff0000ff}};
  return stops;
}

MatrixSpec referenceGradientMatrix() {
  MatrixSpec m;
  m.hasScale = true;
  // In 16.16 fixed point this is 1200, so the square's edge at 16384 lands at 16384 * 1200 / 65536
  // = 300 twips from the centre.
  m.a = m.d = 600 * 0x10000 / 32768;
  m.tx = 1200;
  m.ty = 500;
  return m;
}

Bytes referenceShapesByTags(const HeaderSpec& header) {
  MovieBuilder b(header);
  auto place = [&](std::uint16_t id, std::uint16_t depth) {
    b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(depth).u16(id).matrix({}).out());
  };
  {  // the triangle, closed
    StyleTables t;
    t.fills = {FillStyleSpec::solid(kReferenceRed)};
    ShapeRecords r(true);
    // The last two moveTo arguments pick the fill and the line style, counted from 1, with 0 for
    // none.
    r.styles(t).change(ShapeRecords::Change::moveTo(200, 200, 1, 0)).lineTo(600, 0).lineTo(-300, 500).lineTo(-300, -500).end();
    b.add(tagValue(TagCode::ShapeRGBA), shapeBody(1, RectSpec{200, 800, 200, 700}, r.take()));
  }
  {  // a curve and its chord, with a linear gradient
    StyleTables t;
    t.fills = {FillStyleSpec::linear(referenceStops(), referenceGradientMatrix())};
    ShapeRecords r(true);
    r.styles(t).change(ShapeRecords::Change::moveTo(1000, 200, 1, 0)).curveTo(400, 0, 0, 600).lineTo(-400, -600).end();
    b.add(tagValue(TagCode::ShapeRGBA), shapeBody(2, RectSpec{1000, 1400, 200, 800}, r.take()));
  }
  {  // an open stroked path, 4 pixels wide
    StyleTables t;
    t.lines = {LineStyleSpec{80, kReferenceBlue}};
    ShapeRecords r(true);
    // Ends at (200, 1600), not at the start (200, 1200), which keeps the path open.
    r.styles(t).change(ShapeRecords::Change::moveTo(200, 1200, 0, 1)).lineTo(800, 0).lineTo(0, 400).curveTo(-400, 300, -400, -300).end();
    b.add(tagValue(TagCode::ShapeRGBA), shapeBody(3, RectSpec{120, 1080, 1120, 1780}, r.take()));
  }
  place(1, 1);
  place(2, 2);
  place(3, 3);
  b.frame().end();
  return b.build();
}

}  // namespace testmovie
