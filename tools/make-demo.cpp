// make-demo OUT
// Writes the bundled demo movie: a gradient sky, a tiled bitmap floor, a radial-gradient
// ball crossing the stage and a nested clip of spinning squares, four seconds at 12 frames
// a second, looping.
#include <cstdio>
#include <vector>

#include "core/movie/tag_code.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr int kWidth = 8000;  // twips: 400 x 300 pixels
constexpr int kHeight = 6000;
constexpr int kFrames = 48;

Bytes rectangleShape(std::uint16_t id, const FillStyleSpec& fill, int x0, int y0, int x1, int y1) {
  StyleTables t;
  t.fills.push_back(fill);
  ShapeRecords r(true);
  r.styles(t);
  ShapeRecords::Change c;
  c.move = true;
  c.x = x0;
  c.y = y0;
  c.fill1 = 1;
  r.change(c).lineTo(x1 - x0, 0).lineTo(0, y1 - y0).lineTo(x0 - x1, 0).lineTo(0, y0 - y1).end();
  return shapeBody(id, RectSpec{x0, x1, y0, y1}, r.take());
}

// A round shape of four curves around 0, 0.
Bytes ballShape(std::uint16_t id, const FillStyleSpec& fill, int radius) {
  StyleTables t;
  t.fills.push_back(fill);
  t.lines.push_back(LineStyleSpec{40, 0xff402000});
  ShapeRecords r(true);
  r.styles(t);
  ShapeRecords::Change c;
  c.move = true;
  c.x = 0;
  c.y = -radius;
  c.fill1 = 1;
  c.line = 1;
  r.change(c)
      .curveTo(radius, 0, 0, radius)
      .curveTo(0, radius, -radius, 0)
      .curveTo(-radius, 0, 0, -radius)
      .curveTo(0, -radius, radius, 0)
      .end();
  return shapeBody(id, RectSpec{-radius - 20, radius + 20, -radius - 20, radius + 20}, r.take());
}

// A 16 x 16 checker of two greens, 32-bit lossless (alpha, red, green, blue per pixel).
Bytes checkerBitmap(std::uint16_t id) {
  Bytes pixels;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool light = ((x / 4) + (y / 4)) % 2 == 0;
      pixels.insert(pixels.end(), {0xff, std::uint8_t(light ? 0x60 : 0x30), std::uint8_t(light ? 0xc0 : 0x90),
                                   std::uint8_t(light ? 0x50 : 0x30)});
    }
  Writer w;
  w.u16(id).u8(5).u16(16).u16(16);
  w.bytes(deflateBytes(pixels));
  return w.out();
}

Bytes placeNew(std::uint16_t depth, std::uint16_t id, const MatrixSpec& m) {
  return tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(depth).u16(id).matrix(m).out());
}

Bytes moveTo(std::uint16_t depth, const MatrixSpec& m) {
  return tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x05).u16(depth).matrix(m).out());
}

// A rotation by step / steps of a turn, scaled by s (16.16), moved to tx, ty.
MatrixSpec turned(int step, int steps, double s, int tx, int ty) {
  // Exact values for the quarter turns; a small table keeps the rest deterministic.
  static const double kCos[12] = {1, 0.8660254, 0.5, 0, -0.5, -0.8660254, -1, -0.8660254, -0.5, 0, 0.5, 0.8660254};
  static const double kSin[12] = {0, 0.5, 0.8660254, 1, 0.8660254, 0.5, 0, -0.5, -0.8660254, -1, -0.8660254, -0.5};
  int i = (step * 12 / steps) % 12;
  MatrixSpec m;
  m.hasScale = true;
  m.a = static_cast<std::int32_t>(kCos[i] * s * 65536);
  m.d = m.a;
  m.hasRotate = true;
  m.b = static_cast<std::int32_t>(kSin[i] * s * 65536);
  m.c = -m.b;
  m.tx = tx;
  m.ty = ty;
  return m;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-demo OUT\n");
    return 2;
  }
  HeaderSpec h;
  h.frame = RectSpec{0, kWidth, 0, kHeight};
  h.frameRate = 0x0C00;
  h.frameCount = kFrames;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::StageColor), Writer().u8(0x20).u8(0x30).u8(0x60).out());

  // Sky: a linear gradient over the stage, its square scaled to the stage's width.
  MatrixSpec sky;
  sky.hasScale = true;
  sky.a = sky.d = kHeight * 65536 / 32768;
  sky.hasRotate = true;
  sky.b = sky.a;  // turned a quarter: the colours run from top to bottom
  sky.c = -sky.a;
  sky.a = sky.d = 0;
  sky.tx = kWidth / 2;
  sky.ty = kHeight / 2;
  b.add(tagValue(TagCode::ShapeRGBA),
        rectangleShape(1, FillStyleSpec::linear({{0, 0xff803010}, {128, 0xffd08040}, {255, 0xfff0d0a0}}, sky), 0,
                       0, kWidth, kHeight));

  // Floor: the checker bitmap repeated, one bitmap pixel per screen pixel.
  b.add(tagValue(TagCode::BitmapZlibRGBA), checkerBitmap(2), true);
  MatrixSpec tile;
  tile.hasScale = true;
  tile.a = tile.d = 20 * 65536;
  b.add(tagValue(TagCode::ShapeRGBA),
        rectangleShape(3, FillStyleSpec::bitmap(0x40, 2, tile), 0, kHeight - 1600, kWidth, kHeight));

  // The ball: a radial gradient with a highlight.
  MatrixSpec glow;
  glow.hasScale = true;
  glow.a = glow.d = 1000 * 65536 / 16384;
  glow.tx = -150;
  glow.ty = -150;
  b.add(tagValue(TagCode::ShapeRGBA),
        ballShape(4, FillStyleSpec::radial({{0, 0xffffffff}, {60, 0xff4040ff}, {255, 0xff200080}}, glow), 600));

  // The nested clip: two squares turning in opposite directions, twelve frames.
  b.add(tagValue(TagCode::ShapeRGBA), rectangleShape(5, FillStyleSpec::solid(0xc000c0ff), -500, -500, 500, 500));
  b.add(tagValue(TagCode::ShapeRGBA), rectangleShape(6, FillStyleSpec::solid(0xa0ff8000), -300, -300, 300, 300));
  Bytes nested;
  for (int f = 0; f < 12; ++f) {
    if (f == 0) {
      append(nested, placeNew(1, 5, turned(0, 12, 1.0, 0, 0)));
      append(nested, placeNew(2, 6, turned(0, 12, 1.0, 0, 0)));
    } else {
      append(nested, moveTo(1, turned(f, 12, 1.0, 0, 0)));
      append(nested, moveTo(2, turned(12 - f, 12, 1.0, 0, 0)));
    }
    append(nested, tag(tagValue(TagCode::FrameEnd), {}));
  }
  append(nested, tag(tagValue(TagCode::StreamEnd), {}));
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(7, 12, nested));

  MatrixSpec none;
  b.add(placeNew(1, 1, none));
  b.add(placeNew(2, 3, none));
  MatrixSpec spinner;
  spinner.tx = 6000;
  spinner.ty = 1800;
  b.add(placeNew(3, 7, spinner));
  for (int f = 0; f < kFrames; ++f) {
    // The ball crosses the stage and bounces on the floor.
    int x = 800 + (kWidth - 1600) * f / (kFrames - 1);
    int t = f % 16 - 8;
    int y = kHeight - 2200 - (64 - t * t) * 45;
    MatrixSpec ball;
    ball.tx = x;
    ball.ty = y;
    b.add(f == 0 ? placeNew(4, 4, ball) : moveTo(4, ball));
    b.frame();
  }
  b.end();
  Bytes movie = b.build();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "make-demo: cannot write %s\n", argv[1]);
    return 1;
  }
  bool ok = std::fwrite(movie.data(), 1, movie.size(), out) == movie.size();
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "make-demo: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
