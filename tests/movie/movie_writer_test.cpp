/*
 * Checks the bit and byte layouts that MovieWriter produces, mostly by reading them back with a
 * StreamReader built on the writer's data and length. A typical test writes fields, calls
 * flushBits after loose bits so that the last partial byte is in the buffer, then compares golden
 * bytes or the values read back. The later tests look at the writer's own bookkeeping: capacity
 * after growth, patches to bytes already written, and its state after reset and freeBuffer.
 */
#include "core/movie/movie_writer.h"

#include <gtest/gtest.h>

#include "core/movie/stream_reader.h"
#include "tests/support/movie_builder.h"

using testmovie::Bytes;

namespace {

Bytes written(const MovieWriter& w) { return Bytes(w.data(), w.data() + w.length()); }

struct TestRect {
  std::int32_t xmin, xmax, ymin, ymax;
};
struct TestMatrix {
  std::int32_t a, b, c, d, tx, ty;
};

}  // namespace

TEST(MovieWriter, ScaleMatrixBits) {
  // Scale 20.0 on both axes in 22-bit fields, no rotation, a translation width of 0.
  MovieWriter w;
  w.writeBits(1, 1);
  w.writeBits(22, 5);
  // 20 << 16 is 0x140000, which takes 21 bits; the sign bit makes it 22.
  w.writeBits(20 << 16, 22);
  w.writeBits(20 << 16, 22);
  w.writeBits(0, 1);
  w.writeBits(0, 5);
  w.flushBits();
  // The fields add up to 1 + 5 + 22 + 22 + 1 + 5 = 56 bits, exactly 7 bytes. The first byte is the
  // flag 1, the width 10110 and the top two scale bits 01, which gives 0xD9.
  EXPECT_EQ(written(w), (Bytes{0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00}));

  StreamReader r(w.data(), w.length());
  TestMatrix m{};
  r.readMatrix(m);
  EXPECT_EQ(m.a, 20 << 16);
  EXPECT_EQ(m.d, 20 << 16);
  EXPECT_EQ(m.b, 0);
  EXPECT_EQ(m.tx, 0);
}

TEST(MovieWriter, RectFieldWidths) {
  struct Case {
    // The expected width is that of the largest magnitude plus a sign bit, but at least 15: 8191
    // would fit in 14 bits and still gets 15, while 16384 needs 15 + 1 = 16.
    std::int32_t xmin, xmax, ymin, ymax, bits;
  } cases[] = {
      {0, 20, 0, 20, 15},          {0, 8191, -8191, 0, 15},   {0, 16383, 0, 0, 15},
      {0, 16384, 0, 0, 16},        {0, 40000, 0, 2000, 17},   {-40000, 0, 0, 0, 17},
      {0, 57600, 0, 2000, 17},     {0, 1 << 20, 0, 0, 22},
  };
  for (const Case& c : cases) {
    MovieWriter w;
    w.writeRect(c.xmin, c.xmax, c.ymin, c.ymax);
    EXPECT_EQ(w.length(), (5 + 4 * c.bits + 7) / 8) << c.xmax;
    // The width is the first 5 bits, so dropping the low 3 bits of byte 0 leaves it.
    EXPECT_EQ(w.data()[0] >> 3, c.bits) << c.xmax;
    StreamReader r(w.data(), w.length());
    TestRect out{};
    r.readRect(out);
    EXPECT_EQ(out.xmin, c.xmin);
    EXPECT_EQ(out.xmax, c.xmax);
    EXPECT_EQ(out.ymin, c.ymin);
    EXPECT_EQ(out.ymax, c.ymax);
  }
  // 40000 needs 17 bits: 5 + 68 bits in 10 bytes; golden bytes of 0..40000, 0..2000.
  MovieWriter w;
  w.writeRect(0, 40000, 0, 2000);
  EXPECT_EQ(written(w), (Bytes{0x88, 0x00, 0x01, 0x38, 0x80, 0x00, 0x00, 0x03, 0xe8, 0x00}));
}

TEST(MovieWriter, ShortAndLongTags) {
  for (std::int32_t body : {0, 1, 62, 63, 64, 1000}) {
    MovieWriter w;
    // A byte ahead of the tag puts its header at offset 1, so a length counted from the start of
    // the buffer would show up as a wrong tagEnd.
    w.writeU8(0xee);
    w.openTag(21, body >= 63);
    for (std::int32_t i = 0; i < body; ++i) w.writeU8(static_cast<std::uint32_t>(i));
    w.closeTag();
    std::int32_t header = body >= 63 ? 6 : 2;
    ASSERT_EQ(w.length(), 1 + header + body) << body;
    StreamReader r(w.data(), w.length());
    r.position = 1;
    EXPECT_EQ(r.readTagHeader(w.length()), 21) << body;
    EXPECT_EQ(r.tagEnd, w.length()) << body;
    EXPECT_EQ(r.position, 1 + header) << body;
  }
  MovieWriter s;
  s.openTag(1, false);
  s.writeBytes(Bytes(62, 0).data(), 62);
  s.closeTag();
  // The little-endian header word is code << 6 | length. A length field of 63 marks the long form,
  // so 62 is the largest body a short header can state.
  EXPECT_EQ(s.data()[0], 62 | (1 << 6));
  EXPECT_EQ(s.data()[1], 0);

  MovieWriter l;
  l.openTag(1, true);
  l.writeBytes(Bytes(63, 0).data(), 63);
  l.closeTag();
  EXPECT_EQ(written(l).size(), 69u);
  EXPECT_EQ((Bytes(l.data(), l.data() + 6)), (Bytes{0x7f, 0x00, 63, 0, 0, 0}));
}

TEST(MovieWriter, ShortTagThatGrewPast62BytesStaysReadable) {
  MovieWriter w;
  w.openTag(14, false);
  for (int i = 0; i < 63; ++i) w.writeU8(static_cast<std::uint32_t>(i));
  w.closeTag();
  // 63 bytes cannot be stated in the 2-byte header, so the closed tag has the 6-byte one: 6 + 63 =
  // 69. The body has to move up intact, with byte 0 at offset 6 and byte 62 at offset 68.
  ASSERT_EQ(w.length(), 69);
  StreamReader r(w.data(), w.length());
  EXPECT_EQ(r.readTagHeader(w.length()), 14);
  EXPECT_EQ(r.tagEnd, 69);
  EXPECT_EQ(r.readU8(), 0);
  r.position = 68;
  EXPECT_EQ(r.readU8(), 62);
}

TEST(MovieWriter, GrowthRule) {
  MovieWriter w;
  w.writeU8(1);
  EXPECT_EQ(w.capacity(), 256);
  w.writeBytes(Bytes(300).data(), 300);  // 256 * 2 = 512 holds 301
  EXPECT_EQ(w.capacity(), 512);
  w.writeBytes(Bytes(5000).data(), 5000);  // 1024 is short: length + n + 1024
  EXPECT_EQ(w.capacity(), 5301 + 1024);
  w.writeBytes(Bytes(70000).data(), 70000);
  EXPECT_EQ(w.capacity(), 75301 + 1024);
  w.writeBytes(Bytes(2000).data(), 2000);  // above 64 KiB: grows by 64 KiB
  // Doubling 76325 would also hold the 77301 bytes, so this value tells the fixed step apart from
  // the doubling rule.
  EXPECT_EQ(w.capacity(), 76325 + 65536);
  EXPECT_EQ(w.length(), 77301);
}

TEST(MovieWriter, BitsAndAxisEdges) {
  EXPECT_EQ(bitsNeeded(0), 0);
  EXPECT_EQ(bitsNeeded(1), 1);
  EXPECT_EQ(bitsNeeded(57600), 16);
  EXPECT_EQ(bitsNeeded(0xffffffffu), 32);
  EXPECT_EQ(maxAbs(-7, 3), 7u);
  EXPECT_EQ(maxAbs(2, 3), 3u);

  // 57600 takes 16 bits plus sign, 17 in all, the most the 4-bit width field can state (15 + 2). A
  // delta of 0 still gets at least 2 bits.
  for (std::int32_t delta : {1, -1, 2000, -57600, 57600, 0}) {
    for (bool vertical : {false, true}) {
      MovieWriter w;
      w.writeAxisEdge(delta, vertical);
      w.flushBits();
      StreamReader r(w.data(), w.length());
      EXPECT_EQ(r.readBits(1), 1u);
      EXPECT_EQ(r.readBits(1), 1u);
      std::int32_t n = static_cast<std::int32_t>(r.readBits(4)) + 2;
      EXPECT_EQ(r.readBits(1), 0u);
      EXPECT_EQ(r.readBits(1), vertical ? 1u : 0u);
      EXPECT_EQ(r.readSignedBits(n), delta) << delta;
      EXPECT_FALSE(r.overrun);
    }
  }
}

TEST(MovieWriter, LittleEndianNumbersAndPatches) {
  MovieWriter w;
  w.writeU16(0x1234);
  w.writeU32(0xdeadbeef);
  w.patchU16(0, 0xabcd);
  w.patchU32(100, 1);  // outside: ignored
  EXPECT_EQ(written(w), (Bytes{0xcd, 0xab, 0xef, 0xbe, 0xad, 0xde}));
  w.reset();
  EXPECT_EQ(w.length(), 0);
  w.freeBuffer();
  EXPECT_EQ(w.data(), nullptr);
}
