// The test movie builder's shapes, decoded field by field with the stream reader: each checks the other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/movie/stream_reader.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// The reader writes into a caller's own matrix type, so the test needs none of the movie code's
// types. Scales are 16.16 fixed point: 65536 is 1 and 1310720 is 20.
struct TestMatrix {
  std::int32_t a, b, c, d, tx, ty;
};
struct TestRect {
  std::int32_t xmin, xmax, ymin, ymax;
};

// Reads one style table as the shape format lays it out; answers a line per style.
std::vector<std::string> readStyles(StreamReader& r, bool alpha, int* fillBits, int* lineBits) {
  std::vector<std::string> out;
  // A count below 255 sits in one byte. The byte 255 is an escape that says a 16-bit count
  // follows, so 300 styles would be stored as 255 and then 300.
  auto count = [&] {
    std::int32_t n = r.readU8();
    return n == 255 ? r.readU16() : n;
  };
  std::int32_t fills = count();
  for (std::int32_t i = 0; i < fills; ++i) {
    std::uint32_t type = r.readU8();
    std::string s = "fill " + std::to_string(type);
    // The type is told apart by bits, in this order: 16 and 18 have 0x10 set and are gradients, 65
    // and 67 have 0x40 but not 0x10 and are bitmaps, and 0 falls through to a solid colour.
    if (type & 0x10) {
      TestMatrix m{};
      r.readMatrix(m);
      std::int32_t stops = r.readU8();
      s += " stops";
      for (std::int32_t k = 0; k < stops; ++k) {
        std::uint32_t ratio = r.readU8();
        s += " " + std::to_string(ratio) + ":" + std::to_string(r.readPackedColor(alpha));
      }
    } else if (type & 0x40) {
      std::uint32_t id = r.readU16();
      TestMatrix m{};
      r.readMatrix(m);
      s += " bitmap " + std::to_string(id) + " scale " + std::to_string(m.a);
    } else {
      s += " color " + std::to_string(r.readPackedColor(alpha));
    }
    out.push_back(s);
  }
  std::int32_t lines = count();
  for (std::int32_t i = 0; i < lines; ++i) {
    std::uint32_t width = r.readU16();
    out.push_back("line " + std::to_string(width) + " " + std::to_string(r.readPackedColor(alpha)));
  }
  // The two index widths start on a byte boundary and share one byte, four bits each. They govern
  // the records that follow, which is why they go back to the caller.
  r.alignToByte();
  *fillBits = static_cast<int>(r.readBits(4));
  *lineBits = static_cast<int>(r.readBits(4));
  return out;
}

// Walks the records; styles met inside are read too.
std::vector<std::string> readRecords(StreamReader& r, bool alpha, int fillBits, int lineBits) {
  std::vector<std::string> out;
  // The bound ends the walk on a stream whose end record is never met. The result then lacks its
  // "end" line, so the comparison fails instead of the test hanging.
  for (int guard = 0; guard < 1000; ++guard) {
    if (r.readBits(1)) {
      bool straight = r.readBits(1);
      // Edge widths are stored less 2, so four bits cover 2 to 17. At 17 signed bits the largest
      // delta is 65535, the one the test draws.
      std::int32_t n = static_cast<std::int32_t>(r.readBits(4)) + 2;
      if (straight) {
        // A set bit means both deltas are present. Otherwise one more bit tells a vertical line
        // from a horizontal one, and the delta that is zero is not stored.
        if (r.readBits(1)) {
          // The first delta is read in its own statement because C++ does not fix the order in
          // which the operands of + are evaluated; two reads in one expression could swap x and y.
          std::int32_t dx = r.readSignedBits(n);
          out.push_back("line " + std::to_string(dx) + " " + std::to_string(r.readSignedBits(n)));
        } else if (r.readBits(1)) {
          out.push_back("line 0 " + std::to_string(r.readSignedBits(n)));
        } else {
          out.push_back("line " + std::to_string(r.readSignedBits(n)) + " 0");
        }
      } else {
        std::string s = "curve";
        for (int k = 0; k < 4; ++k) s += " " + std::to_string(r.readSignedBits(n));
        out.push_back(s);
      }
      continue;
    }
    // A clear first bit with five zero flags is the end record. Otherwise the set flags name the
    // fields present, stored in the order move, fill0, fill1, line, new styles.
    std::uint32_t flags = r.readBits(5);
    if (!flags) {
      out.push_back("end");
      return out;
    }
    std::string s = "change";
    if (flags & 1) {
      // Moves carry their own five-bit width without the offset of 2, so they reach further than
      // edges: 70000 needs 18 signed bits, more than an edge can hold.
      std::int32_t n = static_cast<std::int32_t>(r.readBits(5));
      std::int32_t x = r.readSignedBits(n);
      s += " move " + std::to_string(x) + " " + std::to_string(r.readSignedBits(n));
    }
    // These indexes are read with the widths in force before the change. New styles come last in
    // the record and replace the widths for later records, so the style table must not be read
    // earlier.
    if (flags & 2) s += " fill0 " + std::to_string(r.readBits(fillBits));
    if (flags & 4) s += " fill1 " + std::to_string(r.readBits(fillBits));
    if (flags & 8) s += " line " + std::to_string(r.readBits(lineBits));
    out.push_back(s);
    if (flags & 16) {
      for (const std::string& style : readStyles(r, alpha, &fillBits, &lineBits)) out.push_back(style);
    }
  }
  return out;
}

TEST(MovieBuilder, ShapesDecodeFieldByField) {
  for (bool alpha : {false, true}) {
    StyleTables t;
    MatrixSpec scaled;
    scaled.hasScale = true;
    // 20 << 16 is 1310720, the scale expected back for the first bitmap; the second has no matrix
    // given and reads as 65536.
    scaled.a = scaled.d = 20 << 16;
    t.fills = {FillStyleSpec::solid(0x80332211), FillStyleSpec::linear({{0, 0xff0000ff}, {255, 0x7fff0000}}),
               FillStyleSpec::radial({{16, 0x01020304}}), FillStyleSpec::bitmap(0x41, 9, scaled),
               FillStyleSpec::bitmap(0x43, 0xffff)};
    t.lines = {{20, 0xff000000}, {65535, 0x12345678}};
    StyleTables wide;
    wide.fills = {FillStyleSpec::solid(0xff00ff00)};
    wide.wideCounts = true;
    ShapeRecords s(alpha);
    s.styles(t);
    ShapeRecords::Change c;
    c.move = true;
    c.x = -1000;
    c.y = 70000;
    // Five fills make 5 the highest index, binary 101, hence the three fill bits expected below;
    // two lines need two bits.
    c.fill0 = 5;
    c.fill1 = 0;
    c.line = 2;
    s.change(c).lineTo(-3, 0).lineTo(0, 65535).lineTo(7, -7).curveTo(1, 2, -3, -4);
    ShapeRecords::Change n;
    n.newStyles = &wide;
    n.fill0 = 1;
    s.change(n).lineTo(5, 6).end();
    Bytes bytes = s.take();
    EXPECT_EQ(s.fillBits(), 1);  // the new table's widths

    StreamReader r(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    int fillBits = 0, lineBits = 0;
    std::vector<std::string> styles = readStyles(r, alpha, &fillBits, &lineBits);
    EXPECT_EQ(fillBits, 3);
    EXPECT_EQ(lineBits, 2);
    // Without alpha the reader answers an opaque colour, so 0x80332211 is expected back as
    // 0xff332211.
    auto color = [&](std::uint32_t rgba) { return std::to_string(alpha ? rgba : (rgba | 0xff000000u)); };
    std::vector<std::string> expectStyles = {
        "fill 0 color " + color(0x80332211),
        "fill 16 stops 0:" + color(0xff0000ff) + " 255:" + color(0x7fff0000),
        "fill 18 stops 16:" + color(0x01020304),
        "fill 65 bitmap 9 scale 1310720",
        "fill 67 bitmap 65535 scale 65536",
        "line 20 " + color(0xff000000),
        "line 65535 " + color(0x12345678),
    };
    EXPECT_EQ(styles, expectStyles);
    std::vector<std::string> records = readRecords(r, alpha, fillBits, lineBits);
    std::vector<std::string> expectRecords = {
        "change move -1000 70000 fill0 5 fill1 0 line 2",
        "line -3 0",
        "line 0 65535",
        "line 7 -7",
        "curve 1 2 -3 -4",
        "change fill0 1",
        "fill 0 color " + color(0xff00ff00),
        "line 5 6",
        "end",
    };
    EXPECT_EQ(records, expectRecords);
    EXPECT_FALSE(r.overrun);
    // Ending exactly at the size, without an overrun, shows that the builder wrote no bytes the
    // reader does not account for.
    EXPECT_EQ(r.position, static_cast<std::int32_t>(bytes.size()));
  }
}

TEST(MovieBuilder, TagsHeadersAndCompression) {
  Bytes shortTag = tag(9, {1, 2, 3});
  // A short header is code << 6 | length in two bytes, low byte first: 9 << 6 | 3 is 0x0243. A
  // length field of 63 marks the long form, so 0x027f is followed by a 32-bit length.
  EXPECT_EQ(shortTag, (Bytes{0x43, 0x02, 1, 2, 3}));
  Bytes longTag = tag(9, {1}, true);
  EXPECT_EQ(longTag, (Bytes{0x7f, 0x02, 1, 0, 0, 0, 1}));
  Bytes forced = tag(9, Bytes(63, 0));
  EXPECT_EQ(forced.size(), 69u);  // 63 bytes cannot be short

  MovieBuilder m;
  m.frame().end();
  Bytes plain = m.build();
  ASSERT_GE(plain.size(), 8u);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 3), "QVM");
  // Just the low two of the four length bytes are compared, which is enough while the file stays
  // below 65536 bytes.
  EXPECT_EQ(plain[4] | plain[5] << 8, static_cast<int>(plain.size()));
  EXPECT_EQ(m.played(), plain);
  std::memcpy(m.header().signature, "ZVM", 4);
  Bytes z = m.build();
  EXPECT_EQ(z[4] | z[5] << 8, static_cast<int>(plain.size()));  // the length as played
  EXPECT_EQ(m.played(), plain);
  m.header().lengthOverride = 3;
  EXPECT_EQ(m.build()[4], 3);

  // Morph bodies: the offset field points past the start records to the end records.
  Bytes startRecords = {0xaa, 0xbb}, endRecords = {0xcc};
  Bytes styles = morphStyles({}, {});
  Bytes body = morphBody(4, {0, 1, 0, 1}, {0, 2, 0, 2}, styles, startRecords, endRecords);
  StreamReader r(body.data(), static_cast<std::int32_t>(body.size()));
  EXPECT_EQ(r.readU16(), 4);
  TestRect a{}, b{};
  r.readRect(a);
  r.readRect(b);
  EXPECT_EQ(b.xmax, 2);
  std::uint32_t offset = r.readU32();
  std::int32_t after = r.position;
  // The offset counts from the byte after its own field, so it equals the size of the style tables
  // plus the two start record bytes.
  EXPECT_EQ(body[static_cast<std::size_t>(after) + offset], 0xcc);
}

}  // namespace
