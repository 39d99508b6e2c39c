/*
 * Assembles binary movie streams from small pieces: byte fields go through Writer, bit-packed ones
 * through Bits, and finished bodies are wrapped by tag() and joined by MovieBuilder. Rectangles,
 * matrices and colour transforms written by Writer are packed in a temporary Bits and padded to a
 * byte, while ShapeRecords keeps one Bits running across styles and edges. Bit widths default to
 * the smallest that fits, and given overrides are stored as they are, so corrupt streams can be
 * made on purpose. Styles go before the changes that select them, because the index widths come
 * from the style tables.
 */
#include "tests/support/movie_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace testmovie {

// Takes the n bits from the highest down and emits a byte once eight are pending; the rest wait
// for the next call. put(5, 3) appends 1, 0, 1, and n = 0 appends nothing.
void Bits::put(std::uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((value >> i) & 1);
    if (++used_ == 8) {
      bytes_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ = 0;
      used_ = 0;
    }
  }
}

void Bits::flush() {
  if (used_) {
    // The pending bits move to the top of the byte, so 101 becomes 10100000. On a byte boundary
    // nothing is written, and a second flush adds no byte.
    bytes_.push_back(static_cast<std::uint8_t>(pending_ << (8 - used_)));
    pending_ = 0;
    used_ = 0;
  }
}

int signedWidth(std::initializer_list<std::int64_t> values) {
  int width = 0;
  for (std::int64_t v : values) {
    if (v == 0) continue;
    // Widens n until v fits the two's-complement range -2^(n-1) to 2^(n-1)-1: -1 needs 1 bit, 1
    // needs 2, and both 255 and -256 need 9.
    int n = 1;
    while (!(v >= -(std::int64_t{1} << (n - 1)) && v < (std::int64_t{1} << (n - 1)))) ++n;
    width = std::max(width, n);
  }
  return width;
}

// Bits up to the highest set one: 0 gives 0, 1 gives 1, 4 gives 3. For a style count this leaves
// room for the indices 0 to count.
static int unsignedWidth(std::uint64_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Keeps only the low eight bits, which lets the wider writers and color() pass shifted values
// without masking them.
Writer& Writer::u8(std::uint32_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  return *this;
}
// Low half first: u16(0x1234) appends 0x34, then 0x12, and u32 follows the same order with two
// halves of 16 bits.
Writer& Writer::u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
Writer& Writer::u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
Writer& Writer::bytes(const Bytes& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}
Writer& Writer::bytes(const void* p, std::size_t n) {
  auto* b = static_cast<const std::uint8_t*>(p);
  out_.insert(out_.end(), b, b + n);
  return *this;
}
Writer& Writer::string(const std::string& s) { return bytes(s.data(), s.size()).u8(0); }
Writer& Writer::color(std::uint32_t rgba, bool withAlpha) {
  u8(rgba).u8(rgba >> 8).u8(rgba >> 16);
  if (withAlpha) u8(rgba >> 24);
  return *this;
}

// A five-bit width, then the four values at that shared width. For 0, 11000, 0, 8000 the width is
// 15, so 65 bits are written before padding.
static void putRect(Bits& b, const RectSpec& r) {
  int n = r.bits >= 0 ? r.bits : signedWidth({r.xmin, r.xmax, r.ymin, r.ymax});
  b.put(static_cast<std::uint64_t>(n), 5);
  b.putSigned(r.xmin, n);
  b.putSigned(r.xmax, n);
  b.putSigned(r.ymin, n);
  b.putSigned(r.ymax, n);
}

// Scale and rotation are optional, each led by a flag bit, but the translation is always written.
// The default matrix takes seven bits: two clear flags and a translation width of 0.
static void putMatrix(Bits& b, const MatrixSpec& m) {
  b.put(m.hasScale, 1);
  if (m.hasScale) {
    int n = m.scaleBits >= 0 ? m.scaleBits : signedWidth({m.a, m.d});
    b.put(static_cast<std::uint64_t>(n), 5);
    b.putSigned(m.a, n);
    b.putSigned(m.d, n);
  }
  b.put(m.hasRotate, 1);
  if (m.hasRotate) {
    int n = m.rotateBits >= 0 ? m.rotateBits : signedWidth({m.b, m.c});
    b.put(static_cast<std::uint64_t>(n), 5);
    b.putSigned(m.b, n);
    b.putSigned(m.c, n);
  }
  int n = m.translateBits >= 0 ? m.translateBits : signedWidth({m.tx, m.ty});
  b.put(static_cast<std::uint64_t>(n), 5);
  b.putSigned(m.tx, n);
  b.putSigned(m.ty, n);
}

Writer& Writer::rect(const RectSpec& r) {
  Bits b;
  putRect(b, r);
  b.flush();
  return bytes(b.bytes());
}

Writer& Writer::matrix(const MatrixSpec& m) {
  Bits b;
  putMatrix(b, m);
  b.flush();
  return bytes(b.bytes());
}

// One width serves both groups and all channels, so it is the largest that the groups present
// need. A multiplier of 256 needs 10 bits, as 9 reach only 255.
Writer& Writer::colorTransform(const ColorTransformSpec& t, bool withAlpha) {
  int channels = withAlpha ? 4 : 3;
  int n = t.bits;
  if (n < 0) {
    n = 0;
    for (int i = 0; i < channels; ++i) {
      if (t.hasMultiply) n = std::max(n, signedWidth({t.mul[i]}));
      if (t.hasAdd) n = std::max(n, signedWidth({t.add[i]}));
    }
  }
  Bits b;
  // The add flag comes before the multiply flag, yet the multipliers are written before the added
  // values.
  b.put(t.hasAdd, 1);
  b.put(t.hasMultiply, 1);
  b.put(static_cast<std::uint64_t>(n), 4);
  if (t.hasMultiply)
    for (int i = 0; i < channels; ++i) b.putSigned(t.mul[i], n);
  if (t.hasAdd)
    for (int i = 0; i < channels; ++i) b.putSigned(t.add[i], n);
  b.flush();
  return bytes(b.bytes());
}

// The low four bits of the first byte tell which optional fields follow, so each field must be
// written exactly when its bit is set, and in this order. The envelope count is one byte, which
// holds up to 255 points.
Writer& Writer::soundInfo(const SoundInfoSpec& s) {
  u8(static_cast<std::uint32_t>(s.playFlags << 4) | (s.hasIn ? 1 : 0) | (s.hasOut ? 2 : 0) |
     (s.hasLoops ? 4 : 0) | (s.hasEnvelope ? 8 : 0));
  if (s.hasIn) u32(s.inPoint);
  if (s.hasOut) u32(s.outPoint);
  if (s.hasLoops) u16(s.loops);
  if (s.hasEnvelope) {
    u8(static_cast<std::uint32_t>(s.envelope.size()));
    for (const EnvelopeSpec& e : s.envelope) u32(e.position).u16(e.left).u16(e.right);
  }
  return *this;
}

// The first word holds the code above its low six bits and the length in them. The value 63 there
// says that a 32-bit length follows, so the short form ends at 62. Code 1 with an empty body gives
// the bytes 0x40 0x00. A lengthOverride can also select the long form, but the body is still
// written whole.
Bytes tag(std::int32_t code, const Bytes& body, bool longForm, std::int64_t lengthOverride) {
  Writer w;
  std::int64_t length = lengthOverride >= 0 ? lengthOverride : static_cast<std::int64_t>(body.size());
  if (longForm || length >= 63) {
    w.u16(static_cast<std::uint32_t>(code << 6) | 0x3f).u32(static_cast<std::uint32_t>(length));
  } else {
    w.u16(static_cast<std::uint32_t>(code << 6) | static_cast<std::uint32_t>(length));
  }
  return w.bytes(body).out();
}

FillStyleSpec FillStyleSpec::solid(std::uint32_t rgba) {
  FillStyleSpec f;
  f.rgba = rgba;
  return f;
}
FillStyleSpec FillStyleSpec::linear(std::vector<GradientStop> stops, MatrixSpec m) {
  FillStyleSpec f;
  f.type = 0x10;
  f.stops = std::move(stops);
  f.matrix = m;
  return f;
}
FillStyleSpec FillStyleSpec::radial(std::vector<GradientStop> stops, MatrixSpec m) {
  // The two gradient kinds share their fields, so only the type is changed.
  FillStyleSpec f = linear(std::move(stops), m);
  f.type = 0x12;
  return f;
}
FillStyleSpec FillStyleSpec::bitmap(std::uint8_t type, std::uint16_t id, MatrixSpec m) {
  FillStyleSpec f;
  f.type = type;
  f.bitmapId = id;
  f.matrix = m;
  return f;
}

static void putColor(Bits& b, std::uint32_t rgba, bool alpha) {
  b.put(rgba & 0xff, 8);
  b.put((rgba >> 8) & 0xff, 8);
  b.put((rgba >> 16) & 0xff, 8);
  if (alpha) b.put(rgba >> 24, 8);
}

// A count byte of 255 announces a 16-bit count, low byte first, so 255 itself already needs the
// wide form: 0xff 0xff 0x00.
static void putCount(Bits& b, std::size_t n, bool wide) {
  if (wide || n >= 255) {
    b.put(255, 8);
    b.put(n & 0xff, 8);
    b.put((n >> 8) & 0xff, 8);
  } else {
    b.put(n, 8);
  }
}

// Bit 0x10 selects the gradient layout and bit 0x40 the bitmap layout; other types are written as
// one solid colour.
static void putFill(Bits& b, const FillStyleSpec& f, bool alpha) {
  b.put(f.type, 8);
  if (f.type & 0x10) {
    b.flush();
    putMatrix(b, f.matrix);
    // A matrix can end inside a byte, while the stop count after it starts on a byte boundary.
    b.flush();
    b.put(f.stops.size(), 8);
    for (const GradientStop& s : f.stops) {
      b.put(s.ratio, 8);
      putColor(b, s.rgba, alpha);
    }
  } else if (f.type & 0x40) {
    b.put(f.bitmapId & 0xff, 8);
    b.put(f.bitmapId >> 8, 8);
    putMatrix(b, f.matrix);
    b.flush();
  } else {
    putColor(b, f.rgba, alpha);
  }
}

void ShapeRecords::writeTables(const StyleTables& t, int fillBits, int lineBits) {
  // New tables can follow a style change that ended inside a byte, so the stream is aligned first.
  bits_.flush();
  putCount(bits_, t.fills.size(), t.wideCounts);
  for (const FillStyleSpec& f : t.fills) putFill(bits_, f, alpha_);
  putCount(bits_, t.lines.size(), t.wideCounts);
  for (const LineStyleSpec& l : t.lines) {
    bits_.put(l.width & 0xff, 8);
    bits_.put(l.width >> 8, 8);
    putColor(bits_, l.rgba, alpha_);
  }
  // These widths stay in force for later change() calls until the next tables replace them. Two
  // fills give a width of 2, enough for the indices 0 to 2.
  fillBits_ = fillBits >= 0 ? fillBits : unsignedWidth(t.fills.size());
  lineBits_ = lineBits >= 0 ? lineBits : unsignedWidth(t.lines.size());
  bits_.put(static_cast<std::uint64_t>(fillBits_), 4);
  bits_.put(static_cast<std::uint64_t>(lineBits_), 4);
}

ShapeRecords& ShapeRecords::styles(const StyleTables& t, int fillBits, int lineBits) {
  writeTables(t, fillBits, lineBits);
  return *this;
}

ShapeRecords& ShapeRecords::change(const Change& c) {
  // The leading 0 bit marks a record that is not an edge. The flags then announce the fields,
  // which follow in a fixed order: move, fill 0, fill 1, line, new tables.
  std::uint32_t flags = (c.move ? 0x01 : 0) | (c.fill0 >= 0 ? 0x02 : 0) | (c.fill1 >= 0 ? 0x04 : 0) |
                        (c.line >= 0 ? 0x08 : 0) | (c.newStyles ? 0x10 : 0);
  bits_.put(0, 1);
  bits_.put(flags, 5);
  if (c.move) {
    // A move to (0, 0) has a signed width of 0 and is widened to one bit here.
    int n = c.moveBits >= 0 ? c.moveBits : std::max(1, signedWidth({c.x, c.y}));
    bits_.put(static_cast<std::uint64_t>(n), 5);
    bits_.putSigned(c.x, n);
    bits_.putSigned(c.y, n);
  }
  if (c.fill0 >= 0) bits_.put(static_cast<std::uint64_t>(c.fill0), fillBits_);
  if (c.fill1 >= 0) bits_.put(static_cast<std::uint64_t>(c.fill1), fillBits_);
  if (c.line >= 0) bits_.put(static_cast<std::uint64_t>(c.line), lineBits_);
  // Comes last, so the indices in this record use the old widths and only later records use the
  // new ones.
  if (c.newStyles) writeTables(*c.newStyles, -1, -1);
  return *this;
}

ShapeRecords& ShapeRecords::moveTo(std::int32_t x, std::int32_t y) {
  Change c;
  c.move = true;
  c.x = x;
  c.y = y;
  return change(c);
}

ShapeRecords& ShapeRecords::lineTo(std::int32_t dx, std::int32_t dy, int bits) {
  // The width is stored as n - 2 in four bits, so it runs from 2 to 17 and smaller deltas are
  // widened to 2.
  int n = bits >= 0 ? bits : std::max(2, signedWidth({dx, dy}));
  bits_.put(1, 1);
  bits_.put(1, 1);
  bits_.put(static_cast<std::uint64_t>(n - 2), 4);
  if (dx != 0 && dy != 0) {
    bits_.put(1, 1);
    bits_.putSigned(dx, n);
    bits_.putSigned(dy, n);
  } else {
    // A line along an axis drops its zero delta; one more bit tells vertical (1) from horizontal
    // (0). lineTo(100, 0) has width 8 and takes 16 bits in all, 8 of them for the delta. With both
    // deltas 0 the vertical form is used.
    bits_.put(0, 1);
    bits_.put(dx == 0 ? 1 : 0, 1);
    bits_.putSigned(dx == 0 ? dy : dx, n);
  }
  return *this;
}

// The second bit, 0, tells a curve from a line. All four deltas share one width and are written
// even when they are 0, as there is no short form for curves.
ShapeRecords& ShapeRecords::curveTo(std::int32_t cx, std::int32_t cy, std::int32_t ax, std::int32_t ay, int bits) {
  int n = bits >= 0 ? bits : std::max(2, signedWidth({cx, cy, ax, ay}));
  bits_.put(1, 1);
  bits_.put(0, 1);
  bits_.put(static_cast<std::uint64_t>(n - 2), 4);
  bits_.putSigned(cx, n);
  bits_.putSigned(cy, n);
  bits_.putSigned(ax, n);
  bits_.putSigned(ay, n);
  return *this;
}

// Six zero bits are a style change with no flags set. A Change with no field present gives the
// same bits, so it would end the records too.
ShapeRecords& ShapeRecords::end() {
  bits_.put(0, 6);
  return *this;
}

// Leaves an empty stream behind for further records, but the index widths keep their values, so
// changes written before new styles still use them.
Bytes ShapeRecords::take() {
  bits_.flush();
  Bytes out = std::move(bits_.bytes());
  bits_ = Bits();
  return out;
}

Bytes shapeBody(std::uint16_t id, const RectSpec& bounds, const Bytes& stylesAndRecords) {
  Writer w;
  w.u16(id).rect(bounds).bytes(stylesAndRecords);
  return w.out();
}

Bytes filledSquareBody(std::uint16_t id, std::int32_t x, std::int32_t y, std::int32_t side, std::uint32_t rgba,
                       bool withAlpha) {
  StyleTables t;
  t.fills = {FillStyleSpec::solid(rgba)};
  ShapeRecords r(withAlpha);
  ShapeRecords::Change c;
  c.move = true;
  c.x = x;
  c.y = y;
  c.fill1 = 1;
  // The four edges return to the start point, which closes the outline. A single fill gives an
  // index width of 1, so fill 1 takes one bit. The side can be at most 65535 to fit the edge
  // fields.
  r.styles(t).change(c).lineTo(side, 0).lineTo(0, side).lineTo(-side, 0).lineTo(0, -side).end();
  return shapeBody(id, RectSpec{x, x + side, y, y + side}, r.take());
}

// Each start value is followed by its end value, and colours always carry alpha. The start style
// alone decides the type and the number of stops. No index-widths byte is added here, though
// morphBody takes styles that end in one.
Bytes morphStyles(const std::vector<MorphFillSpec>& fills, const std::vector<MorphLineSpec>& lines) {
  Bits b;
  putCount(b, fills.size(), false);
  for (const MorphFillSpec& f : fills) {
    b.put(f.start.type, 8);
    if (f.start.type & 0x10) {
      putMatrix(b, f.start.matrix);
      // Each matrix is padded separately, so the end matrix also starts on a byte boundary.
      b.flush();
      putMatrix(b, f.end.matrix);
      b.flush();
      b.put(f.start.stops.size(), 8);
      for (std::size_t i = 0; i < f.start.stops.size(); ++i) {
        b.put(f.start.stops[i].ratio, 8);
        putColor(b, f.start.stops[i].rgba, true);
        // When the end list is shorter, the start stop is repeated, which keeps the number of
        // pairs equal to the count already written. Surplus end stops are left out.
        const GradientStop& e = i < f.end.stops.size() ? f.end.stops[i] : f.start.stops[i];
        b.put(e.ratio, 8);
        putColor(b, e.rgba, true);
      }
    } else if (f.start.type & 0x40) {
      b.put(f.start.bitmapId & 0xff, 8);
      b.put(f.start.bitmapId >> 8, 8);
      putMatrix(b, f.start.matrix);
      b.flush();
      putMatrix(b, f.end.matrix);
      b.flush();
    } else {
      putColor(b, f.start.rgba, true);
      putColor(b, f.end.rgba, true);
    }
  }
  putCount(b, lines.size(), false);
  for (const MorphLineSpec& l : lines) {
    b.put(l.start.width & 0xff, 8);
    b.put(l.start.width >> 8, 8);
    b.put(l.end.width & 0xff, 8);
    b.put(l.end.width >> 8, 8);
    putColor(b, l.start.rgba, true);
    putColor(b, l.end.rgba, true);
  }
  b.flush();
  return b.bytes();
}

Bytes morphBody(std::uint16_t id, const RectSpec& startBounds, const RectSpec& endBounds, const Bytes& styles,
                const Bytes& startRecords, const Bytes& endRecords) {
  Writer w;
  w.u16(id).rect(startBounds).rect(endBounds);
  // Counts from the end of this field: 20 bytes of styles and 30 of start records give 50.
  w.u32(static_cast<std::uint32_t>(styles.size() + startRecords.size()));
  w.bytes(styles).bytes(startRecords).bytes(endRecords);
  return w.out();
}

Bytes nestedTimelineBody(std::uint16_t id, std::uint16_t frameCount, const Bytes& tags) {
  Writer w;
  w.u16(id).u16(frameCount).bytes(tags);
  return w.out();
}

Bytes actionBytes(const Bytes& code) {
  Bytes out = code;
  out.push_back(0);
  return out;
}

Bytes clipEventBlock(int version, const std::vector<ClipEventRecordSpec>& records) {
  Writer w;
  auto word = [&](std::uint32_t v) {
    if (version >= 6) {
      w.u32(v);
    } else {
      w.u16(v);
    }
  };
  std::uint32_t all = 0;
  for (const ClipEventRecordSpec& r : records) all |= r.events;
  w.u16(0);
  word(all);
  for (const ClipEventRecordSpec& r : records) {
    word(r.events);
    const bool key = (r.events & 0x20000u) != 0;
    // The key code byte is part of the record length, so 5 bytes of code with a key are stored as
    // 6.
    std::uint32_t length = static_cast<std::uint32_t>(r.code.size() + (key ? 1 : 0));
    w.u32(r.lengthOverride >= 0 ? static_cast<std::uint32_t>(r.lengthOverride) : length);
    if (key) w.u8(r.keyCode);
    w.bytes(r.code);
  }
  word(0);
  return w.out();
}

namespace {

// The states byte leads each record, so the closing 0 stands where the next states would be. A
// record with states 0 would look like the end of the list.
void buttonRecords(Writer& w, const std::vector<ButtonRecordSpec>& records, bool withTransforms) {
  for (const ButtonRecordSpec& r : records) {
    w.u8(r.states).u16(r.id).u16(r.depth).matrix(r.matrix);
    if (withTransforms) w.colorTransform(r.transform, true);
  }
  w.u8(0);
}

}  // namespace

Bytes buttonBody(std::uint16_t id, bool menu, const std::vector<ButtonRecordSpec>& records,
                 const std::vector<ButtonConditionSpec>& conditions, std::int64_t offsetOverride) {
  // Built first because the offset ahead of the records depends on their size, end byte included:
  // 10 bytes give an offset of 12. Without conditions the offset is 0.
  Writer recs;
  buttonRecords(recs, records, true);
  Writer w;
  w.u16(id).u8(menu ? 1 : 0);
  // The offset counts from its own field.
  std::uint32_t offset = conditions.empty() ? 0 : static_cast<std::uint32_t>(2 + recs.size());
  w.u16(offsetOverride >= 0 ? static_cast<std::uint32_t>(offsetOverride) : offset);
  w.bytes(recs.out());
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const ButtonConditionSpec& c = conditions[i];
    // Distance from the start of this block to the next: two bytes for this field, two for the
    // conditions, then the code, so 6 bytes of code give 10. The last block stores 0. The code is
    // copied as it is, with no 0 action added.
    std::uint32_t next = i + 1 == conditions.size() ? 0 : static_cast<std::uint32_t>(4 + c.code.size());
    w.u16(c.nextOverride >= 0 ? static_cast<std::uint32_t>(c.nextOverride) : next).u16(c.conditions).bytes(c.code);
  }
  return w.out();
}

Bytes basicButtonBody(std::uint16_t id, const std::vector<ButtonRecordSpec>& records, const Bytes& actions) {
  Writer w;
  w.u16(id);
  buttonRecords(w, records, false);
  return w.bytes(actions).out();
}

Bytes buttonSoundsBody(std::uint16_t id, const std::uint16_t (&sounds)[4], const SoundInfoSpec& info) {
  Writer w;
  w.u16(id);
  for (std::uint16_t s : sounds) {
    w.u16(s);
    // A slot without a sound is just its zero id. The slots in use all get the same info.
    if (s) w.soundInfo(info);
  }
  return w.out();
}

MovieBuilder& MovieBuilder::add(const Bytes& tagBytes) {
  tags_.insert(tags_.end(), tagBytes.begin(), tagBytes.end());
  return *this;
}
MovieBuilder& MovieBuilder::add(std::int32_t code, const Bytes& body, bool longForm) {
  return add(tag(code, body, longForm));
}
MovieBuilder& MovieBuilder::doAction(const Bytes& actions) { return add(12, actionBytes(actions)); }
MovieBuilder& MovieBuilder::initAction(std::uint16_t characterId, const Bytes& actions) {
  Writer w;
  w.u16(characterId).bytes(actionBytes(actions));
  return add(59, w.out());
}
MovieBuilder& MovieBuilder::frame() { return add(1, {}); }
MovieBuilder& MovieBuilder::end() { return add(0, {}); }

Bytes MovieBuilder::body() const {
  Writer w;
  // The frame count comes from the header as set; calls to frame() do not change it.
  w.rect(header_.frame).u16(header_.frameRate).u16(header_.frameCount).bytes(tags_);
  return w.out();
}

// Stores the real length and the whole body, so lengthOverride and truncateCompressed have no
// effect here.
Bytes MovieBuilder::played() const {
  Bytes b = body();
  Writer w;
  w.u8('Q').u8(header_.signature[1]).u8(header_.signature[2]).u8(header_.version);
  w.u32(static_cast<std::uint32_t>(8 + b.size())).bytes(b);
  return w.out();
}

Bytes MovieBuilder::build() const {
  Bytes b = body();
  // The stored length is that of the uncompressed stream, 8 header bytes plus the body, even when
  // the body is then deflated.
  std::int64_t total = header_.lengthOverride >= 0 ? header_.lengthOverride : static_cast<std::int64_t>(8 + b.size());
  Writer w;
  w.bytes(header_.signature, 3).u8(header_.version).u32(static_cast<std::uint32_t>(total));
  if (header_.signature[0] == 'Z') {
    Bytes z = deflateBytes(b);
    // Cuts the stream only if the limit is below its size; the length already written stays the
    // same.
    if (header_.truncateCompressed >= 0 && static_cast<std::size_t>(header_.truncateCompressed) < z.size())
      z.resize(static_cast<std::size_t>(header_.truncateCompressed));
    w.bytes(z);
  } else {
    w.bytes(b);
  }
  return w.out();
}

Bytes deflateBytes(const Bytes& in, int level) {
  // compressBound gives the worst case, so one call has enough room. compress2 then sets size to
  // the bytes used, and the vector is cut to that.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level);
  out.resize(size);
  return out;
}

}  // namespace testmovie
