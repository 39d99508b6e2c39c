#pragma once
// Builds movie streams for tests. It shares no code with the player's reader or writer, so a fault in
// one is not mirrored by the other.
#include <cstdint>
#include <string>
#include <vector>

namespace testmovie {

using Bytes = std::vector<std::uint8_t>;

// MSB-first bit packing; a record's bits start on a byte boundary.
class Bits {
 public:
  void put(std::uint64_t value, int n);     // low n bits
  void putSigned(std::int64_t value, int n) { put(static_cast<std::uint64_t>(value), n); }
  void flush();                             // pads the pending byte with zero bits
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  std::uint32_t pending_ = 0;
  int used_ = 0;
};

// Smallest signed width holding every value (at least 1 for non-zero sets, 0 when all are 0).
int signedWidth(std::initializer_list<std::int64_t> values);

struct RectSpec {
  std::int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int bits = -1;  // -1: the smallest width that holds the values
};

struct MatrixSpec {
  bool hasScale = false;
  std::int32_t a = 0x10000, d = 0x10000;
  bool hasRotate = false;
  std::int32_t b = 0, c = 0;
  std::int32_t tx = 0, ty = 0;
  int scaleBits = -1, rotateBits = -1, translateBits = -1;
};

struct ColorTransformSpec {
  bool hasMultiply = false, hasAdd = false;
  std::int32_t mul[4] = {256, 256, 256, 256};  // red, green, blue, alpha
  std::int32_t add[4] = {0, 0, 0, 0};
  int bits = -1;
};

struct EnvelopeSpec {
  std::uint32_t position;
  std::uint16_t left, right;
};

struct SoundInfoSpec {
  std::uint8_t playFlags = 0;  // the upper four bits of the flags byte
  bool hasIn = false, hasOut = false, hasLoops = false, hasEnvelope = false;
  std::uint32_t inPoint = 0, outPoint = 0;
  std::uint16_t loops = 0;
  std::vector<EnvelopeSpec> envelope;
};

// Little-endian field writer.
class Writer {
 public:
  Writer& u8(std::uint32_t v);
  Writer& u16(std::uint32_t v);
  Writer& u32(std::uint32_t v);
  Writer& bytes(const Bytes& b);
  Writer& bytes(const void* p, std::size_t n);
  Writer& string(const std::string& s);  // with the terminator
  Writer& color(std::uint32_t rgba, bool withAlpha);  // red in the lowest byte
  Writer& rect(const RectSpec& r);
  Writer& matrix(const MatrixSpec& m);
  Writer& colorTransform(const ColorTransformSpec& t, bool withAlpha);
  Writer& soundInfo(const SoundInfoSpec& s);
  Bytes& out() { return out_; }
  std::size_t size() const { return out_.size(); }

 private:
  Bytes out_;
};

// One tag: short form when the body is below 63 bytes unless longForm; lengthOverride replaces the
// stored length (for corrupt tags).
Bytes tag(std::int32_t code, const Bytes& body, bool longForm = false, std::int64_t lengthOverride = -1);

// Shape definitions --------------------------------------------------------------------------------

struct GradientStop {
  std::uint8_t ratio;
  std::uint32_t rgba;
};

struct FillStyleSpec {
  std::uint8_t type = 0x00;  // 0x00 solid, 0x10 linear, 0x12 radial, 0x40..0x43 bitmap
  std::uint32_t rgba = 0xff0000ff;
  MatrixSpec matrix;
  std::vector<GradientStop> stops;
  std::uint16_t bitmapId = 0;
  static FillStyleSpec solid(std::uint32_t rgba);
  static FillStyleSpec linear(std::vector<GradientStop> stops, MatrixSpec m = {});
  static FillStyleSpec radial(std::vector<GradientStop> stops, MatrixSpec m = {});
  static FillStyleSpec bitmap(std::uint8_t type, std::uint16_t id, MatrixSpec m = {});
};

struct LineStyleSpec {
  std::uint16_t width = 20;
  std::uint32_t rgba = 0xff000000;
};

struct StyleTables {
  std::vector<FillStyleSpec> fills;
  std::vector<LineStyleSpec> lines;
  bool wideCounts = false;  // write the counts in the 255 + u16 form
};

// Shape records and style tables in one bit stream.
class ShapeRecords {
 public:
  explicit ShapeRecords(bool withAlpha = false) : alpha_(withAlpha) {}
  // The style tables with the index widths; bit widths default to what the counts need.
  ShapeRecords& styles(const StyleTables& t, int fillBits = -1, int lineBits = -1);
  // Style change; absent fields are left out of the flags.
  struct Change {
    bool move = false;
    std::int32_t x = 0, y = 0;
    int fill0 = -1, fill1 = -1, line = -1;  // -1: unchanged
    const StyleTables* newStyles = nullptr;
    int moveBits = -1;
    // A move to (x, y) that also sets fill 1 and the line.
    static Change moveTo(std::int32_t x, std::int32_t y, int fill1, int line) {
      Change c;
      c.move = true;
      c.x = x;
      c.y = y;
      c.fill1 = fill1;
      c.line = line;
      return c;
    }
  };
  ShapeRecords& change(const Change& c);
  ShapeRecords& moveTo(std::int32_t x, std::int32_t y);
  // Edge fields are at most 17 bits wide: deltas within -65536..65535.
  ShapeRecords& lineTo(std::int32_t dx, std::int32_t dy, int bits = -1);  // general, h or v form
  ShapeRecords& curveTo(std::int32_t cx, std::int32_t cy, std::int32_t ax, std::int32_t ay, int bits = -1);
  ShapeRecords& end();
  Bytes take();  // flushed bytes
  int fillBits() const { return fillBits_; }
  int lineBits() const { return lineBits_; }

 private:
  void writeTables(const StyleTables& t, int fillBits, int lineBits);
  Bits bits_;
  bool alpha_;
  int fillBits_ = 0, lineBits_ = 0;
};

// Body of a shape tag (2, 22, 32): id, bounds, then styles and records.
Bytes shapeBody(std::uint16_t id, const RectSpec& bounds, const Bytes& stylesAndRecords);
// Body of a shape tag: a square of side twips at (x, y) twips, filled with one solid colour
// (rgba written with alpha for the shape tags that carry it).
Bytes filledSquareBody(std::uint16_t id, std::int32_t x, std::int32_t y, std::int32_t side, std::uint32_t rgba,
                       bool withAlpha = false);

// A morph pair: start and end styles are pairs of values.
struct MorphFillSpec {
  FillStyleSpec start, end;  // same type; stops pair up by index
};
struct MorphLineSpec {
  LineStyleSpec start, end;
};
Bytes morphStyles(const std::vector<MorphFillSpec>& fills, const std::vector<MorphLineSpec>& lines);
// id, start rect, end rect, u32 offset, styles (ending in the index-widths byte), start records, end
// records (beginning with their own index-widths byte); the offset points at the end records.
Bytes morphBody(std::uint16_t id, const RectSpec& startBounds, const RectSpec& endBounds, const Bytes& styles,
                const Bytes& startRecords, const Bytes& endRecords);

// Nested timeline: id, frame count, tag stream (the caller ends it with an end tag).
Bytes nestedTimelineBody(std::uint16_t id, std::uint16_t frameCount, const Bytes& tags);

// Opaque action bytes ending in the 0 action.
Bytes actionBytes(const Bytes& code);

// Clip-event blocks (the tail of a flagged placement with clip events) ------------------------------

struct ClipEventRecordSpec {
  std::uint32_t events = 0;
  std::uint8_t keyCode = 0;  // written when events has the key-code bit 0x20000
  Bytes code;
  std::int64_t lengthOverride = -1;  // replaces the stored record length
};
// Reserved word, the OR of all records' events, the records and the end word; event words are 16
// bits below version 6 and 32 bits from 6.
Bytes clipEventBlock(int version, const std::vector<ClipEventRecordSpec>& records);

// Buttons -----------------------------------------------------------------------------------------

struct ButtonRecordSpec {
  std::uint8_t states = 0x01;  // 0x01 idle, 0x02 hover, 0x04 pressed, 0x08 hit area
  std::uint16_t id = 0;
  std::uint16_t depth = 1;
  MatrixSpec matrix;
  ColorTransformSpec transform;  // written by tag 34 only
};
struct ButtonConditionSpec {
  std::uint16_t conditions = 0;  // bit n: transition n
  Bytes code;
  std::int64_t nextOverride = -1;  // replaces the offset to the next block
};
// Tag 34 body: id, menu flag, offset to the first condition block, records, end byte, blocks.
Bytes buttonBody(std::uint16_t id, bool menu, const std::vector<ButtonRecordSpec>& records,
                 const std::vector<ButtonConditionSpec>& conditions, std::int64_t offsetOverride = -1);
// Tag 7 body: id, records, end byte, one action block.
Bytes basicButtonBody(std::uint16_t id, const std::vector<ButtonRecordSpec>& records, const Bytes& actions);
// Tag 17 body: id, then for the slots 1..4 a sound id and, when not 0, a sound-info record.
Bytes buttonSoundsBody(std::uint16_t id, const std::uint16_t (&sounds)[4], const SoundInfoSpec& info = {});

// Whole movies ------------------------------------------------------------------------------------

struct HeaderSpec {
  char signature[4] = "QVM";  // "ZVM" compresses the body
  std::uint8_t version = 8;
  RectSpec frame{0, 11000, 0, 8000};
  std::uint16_t frameRate = 0x0C00;  // 8.8 frames per second
  std::uint16_t frameCount = 1;
  std::int64_t lengthOverride = -1;  // replaces the stored total length
  std::int64_t truncateCompressed = -1;  // keep only this many bytes of the zlib stream
};

class MovieBuilder {
 public:
  explicit MovieBuilder(HeaderSpec h = {}) : header_(h) {}
  HeaderSpec& header() { return header_; }
  MovieBuilder& add(const Bytes& tagBytes);
  MovieBuilder& add(std::int32_t code, const Bytes& body, bool longForm = false);
  // A frame-action tag, or an init-action tag for a character, holding the action list; the list is
  // ended with the 0 action here.
  MovieBuilder& doAction(const Bytes& actions);
  MovieBuilder& initAction(std::uint16_t characterId, const Bytes& actions);
  MovieBuilder& frame();  // a frame-end tag
  MovieBuilder& end();    // the stream-end tag
  // The frame header and tags, uncompressed.
  Bytes body() const;
  // The stream as stored: plain, or with everything after byte 8 deflated for "ZVM".
  Bytes build() const;
  // What the player holds once the stream is loaded: plain signature, inflated body.
  Bytes played() const;

 private:
  HeaderSpec header_;
  Bytes tags_;
};

Bytes deflateBytes(const Bytes& in, int level = 6);

}  // namespace testmovie
