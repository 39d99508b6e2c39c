/*
 * Checks StreamReader over small buffers built by the movie builder's writers, so each record is
 * written from known values and read back. Tag header tests cover both header forms, waiting for
 * data and refused lengths. Bit and record tests check values and also where the reader stops,
 * since the next read starts there. The last tests pin how tag end and limit bound byte and string
 * reads.
 */
#include "core/movie/stream_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/foundation/memory.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// readRect fills whatever type it is given through these field names, so they must keep their
// spelling; the same goes for TestMatrix and readMatrix.
struct TestRect {
  std::int32_t xmin, xmax, ymin, ymax;
};
struct TestMatrix {
  std::int32_t a, b, c, d, tx, ty;
};

// Hands over b's own storage, so b has to outlive any reader that reads in place.
StreamReader readerOver(const Bytes& b) { return StreamReader(b.data(), static_cast<std::int32_t>(b.size())); }

}  // namespace

TEST(StreamReaderTagHeader, OpensShortAndLongTags) {
  // A short header is two bytes, the code above a six-bit length. Length 63 means that a 32-bit
  // length follows, so the body starts at 6: 62 bytes still end at 2 + 62 = 64, but 63 bytes end
  // at 6 + 63 = 69.
  struct Case {
    Bytes bytes;
    std::int32_t code, bodyStart, tagEnd;
  } cases[] = {
      {tag(1, {}), 1, 2, 2},
      {tag(9, {1, 2, 3}), 9, 2, 5},
      {tag(1023, Bytes(62, 7)), 1023, 2, 64},
      {tag(39, {}, true), 39, 6, 6},  // 63 then a zero long length: an empty long tag
      {tag(21, Bytes(63, 1)), 21, 6, 69},
  };
  for (const Case& c : cases) {
    StreamReader r = readerOver(c.bytes);
    EXPECT_EQ(r.readTagHeader(static_cast<std::int32_t>(c.bytes.size())), c.code);
    EXPECT_EQ(r.position, c.bodyStart);
    EXPECT_EQ(r.tagStart, 0);
    EXPECT_EQ(r.tagEnd, c.tagEnd);
    EXPECT_EQ(r.tagCode, c.code);
  }
}

TEST(StreamReaderTagHeader, WaitsForWholeHeaderAndBody) {
  Bytes b = tag(12, Bytes(100, 0xaa));  // long form, 106 bytes
  StreamReader r = readerOver(b);
  r.position = 0;
  // These stop before the short header is whole (0, 1), before the long length is whole (2, 5) and
  // before the body is whole (6, 105).
  for (std::int32_t available : {0, 1, 2, 5, 6, 105}) {
    EXPECT_EQ(r.readTagHeader(available), kReadNeedMoreData) << available;
    // A wait leaves the position alone, so the caller can repeat the call when more has arrived.
    EXPECT_EQ(r.position, 0) << available;
  }
  EXPECT_EQ(r.readTagHeader(106), 12);
  EXPECT_EQ(r.position, 6);
}

TEST(StreamReaderTagHeader, RejectsBadLengthsAndPositions) {
  Bytes top = tag(2, {}, true, 0x80000000LL);
  StreamReader r = readerOver(top);
  // The length has its top bit set and is refused outright; waiting for more data would never end.
  EXPECT_EQ(r.readTagHeader(6), kReadBadData);

  // A length just below 2^31 must not wrap into a small tag end.
  Bytes huge = tag(2, Bytes(10, 0), true, 0x7ffffffdLL);
  // 6 + 0x7ffffffd already passes the largest 32-bit signed value by 4, before the start offset is
  // added.
  for (std::int32_t start : {0, 0x10}) {
    Bytes padded(static_cast<std::size_t>(start), 0);
    padded.insert(padded.end(), huge.begin(), huge.end());
    StreamReader h = readerOver(padded);
    h.position = start;
    EXPECT_EQ(h.readTagHeader(0x7fffffff), kReadNeedMoreData);
    EXPECT_EQ(h.position, start);
  }

  StreamReader neg = readerOver(top);
  neg.position = -1;
  EXPECT_EQ(neg.readTagHeader(6), kReadBadData);
  StreamReader past = readerOver(top);
  past.limit = 2;
  past.position = 3;
  EXPECT_EQ(past.readTagHeader(6), kReadBadData);
}

TEST(StreamReaderTagHeader, AvailableNeverExceedsBufferedBytes) {
  Bytes b = tag(5, {1, 2});
  // The tag takes four bytes and three remain, so the reader must go by its own data and not by
  // the 1000 it is told.
  b.resize(3);  // body cut short in the buffer itself
  StreamReader r = readerOver(b);
  EXPECT_EQ(r.readTagHeader(1000), kReadNeedMoreData);
}

TEST(StreamReaderBits, FieldsSpanBytesMostSignificantFirst) {
  Bits bits;
  bits.put(0b101, 3);
  bits.put(0x1234, 13);
  bits.put(0x3fffff, 22);
  // The fields make 39 bits, so flushing leaves one padding bit in the fifth byte.
  bits.put(1, 1);
  bits.flush();
  StreamReader r = readerOver(bits.bytes());
  EXPECT_EQ(r.readBits(0), 0u);
  // Reading no bits must not fetch a byte either.
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(r.readBits(3), 0b101u);
  EXPECT_EQ(r.readBits(13), 0x1234u);
  // 22 set bits extend to -1 when read as signed.
  EXPECT_EQ(r.readSignedBits(22), -1);
  EXPECT_EQ(r.readBits(1), 1u);
  // A negative count acts like zero and doesn't count as an overrun.
  EXPECT_EQ(r.readBits(-3), 0u);
  EXPECT_EQ(r.readSignedBits(0), 0);
  EXPECT_FALSE(r.overrun);
  r.alignToByte();
  EXPECT_EQ(r.bitsLeft, 0);
}

TEST(StreamReaderBits, ReadsPastTheDataYieldZeroAndStayInside) {
  Bytes b = {0xff};
  StreamReader r = readerOver(b);
  // The eight real bits come first and zeros fill the four missing ones, giving 0xff0.
  EXPECT_EQ(r.readBits(12), 0xff0u);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(r.readU32(), 0u);
  EXPECT_EQ(r.readBits(32), 0u);
  // A width above 32 is also answered with zero.
  EXPECT_EQ(r.readBits(40), 0u);
}

TEST(StreamReaderRecords, RectsRoundTrip) {
  // One rect has ymax below ymin, which must come back unsorted. The last holds the extremes of a
  // signed 31-bit field, the widest that a five-bit width can name.
  RectSpec cases[] = {{0, 11000, 0, 8000}, {-1, 1, -1, 1}, {0, 0, 0, 0}, {-40000, 40000, 7, -9},
                      {0, 0x3fffffff, -0x40000000, 0, 31}};
  for (const RectSpec& c : cases) {
    Writer w;
    w.rect(c).u8(0x5a);
    StreamReader r = readerOver(w.out());
    TestRect out{};
    r.readRect(out);
    EXPECT_EQ(out.xmin, c.xmin);
    EXPECT_EQ(out.xmax, c.xmax);
    EXPECT_EQ(out.ymin, c.ymin);
    EXPECT_EQ(out.ymax, c.ymax);
    EXPECT_EQ(r.readU8(), 0x5a);  // the record ends on its last used byte
  }
}

TEST(StreamReaderRecords, MatricesRoundTrip) {
  // The cases are neither part, scale only, rotation only and both. Factors are 16.16 fixed point:
  // 20 << 16 is 20.0, -3 << 15 is -1.5 and 0x8000 is 0.5.
  MatrixSpec cases[4];
  cases[1].hasScale = true;
  cases[1].a = 20 << 16;
  cases[1].d = -3 << 15;
  cases[2].hasRotate = true;
  cases[2].b = 0x8000;
  cases[2].c = -0x10000;
  cases[2].tx = -20;
  cases[2].ty = 1 << 20;
  cases[3] = cases[1];
  cases[3].hasRotate = true;
  cases[3].b = 1;
  cases[3].c = -1;
  cases[3].tx = 5;
  for (const MatrixSpec& c : cases) {
    Writer w;
    w.matrix(c);
    StreamReader r = readerOver(w.out());
    // Starting from 9 shows a field the reader failed to set; a part absent from the record must
    // still be written as its identity value.
    TestMatrix m{9, 9, 9, 9, 9, 9};
    r.readMatrix(m);
    EXPECT_EQ(m.a, c.hasScale ? c.a : 0x10000);
    EXPECT_EQ(m.d, c.hasScale ? c.d : 0x10000);
    EXPECT_EQ(m.b, c.hasRotate ? c.b : 0);
    EXPECT_EQ(m.c, c.hasRotate ? c.c : 0);
    EXPECT_EQ(m.tx, c.tx);
    EXPECT_EQ(m.ty, c.ty);
    EXPECT_EQ(r.position, static_cast<std::int32_t>(w.size()));
  }
}

TEST(StreamReaderRecords, IdentityMatrixTakesSevenBits) {
  // Two flag bits and a five-bit width of zero make seven bits. The 0xff behind them would show up
  // in the result if the reader went further.
  Bytes b = {0x00, 0xff};
  StreamReader r = readerOver(b);
  TestMatrix m{};
  r.readMatrix(m);
  EXPECT_EQ(m.a, 0x10000);
  EXPECT_EQ(m.d, 0x10000);
  EXPECT_EQ(m.tx, 0);
  EXPECT_EQ(r.position, 1);
  EXPECT_EQ(r.bitsLeft, 1);
}

TEST(StreamReaderRecords, ChannelTransforms) {
  for (bool withAlpha : {false, true}) {
    // Bit 0 of flags turns on the multipliers and bit 1 the addends, which is also how the reader
    // reports them.
    for (int flags = 0; flags < 4; ++flags) {
      ColorTransformSpec t;
      t.hasMultiply = flags & 1;
      t.hasAdd = flags & 2;
      std::int32_t mul[4] = {128, -256, 511, 3};
      std::int32_t add[4] = {-255, 0, 17, -40};
      std::copy(mul, mul + 4, t.mul);
      std::copy(add, add + 4, t.add);
      Writer w;
      w.colorTransform(t, withAlpha);
      StreamReader r = readerOver(w.out());
      ChannelTransform out;
      // Both alpha fields start off wrong, so a record without alpha must set them to 256 and 0
      // rather than leave them.
      out.alphaMultiplier = 1;
      out.alphaAddend = 1;
      r.readChannelTransform(out, withAlpha);
      SCOPED_TRACE(testing::Message() << "alpha " << withAlpha << " flags " << flags);
      EXPECT_EQ(out.flags, static_cast<std::uint32_t>(flags));
      // 256 stands for a factor of 1.
      EXPECT_EQ(out.redMultiplier, t.hasMultiply ? 128 : 256);
      EXPECT_EQ(out.greenMultiplier, t.hasMultiply ? -256 : 256);
      EXPECT_EQ(out.blueMultiplier, t.hasMultiply ? 511 : 256);
      EXPECT_EQ(out.alphaMultiplier, t.hasMultiply && withAlpha ? 3 : 256);
      EXPECT_EQ(out.redAddend, t.hasAdd ? -255 : 0);
      EXPECT_EQ(out.blueAddend, t.hasAdd ? 17 : 0);
      EXPECT_EQ(out.alphaAddend, t.hasAdd && withAlpha ? -40 : 0);
      EXPECT_EQ(r.position, static_cast<std::int32_t>(w.size()));
    }
  }
}

TEST(StreamReaderRecords, Colors) {
  Bytes b = {1, 2, 3, 4, 5, 6, 7};
  StreamReader r = readerOver(b);
  // Red goes in the lowest byte and alpha in the highest. The second read takes just three bytes
  // and supplies 0xff as alpha.
  EXPECT_EQ(r.readPackedColor(true), 0x04030201u);
  EXPECT_EQ(r.readPackedColor(false), 0xff070605u);
  StreamReader p = readerOver(b);
  RasterPixel px{};
  p.readColor(px, false);
  EXPECT_EQ(px.red, 1);
  EXPECT_EQ(px.green, 2);
  EXPECT_EQ(px.blue, 3);
  EXPECT_EQ(px.alpha, 255);
}

TEST(StreamReaderRecords, SoundInfoKeepsEightEnvelopePoints) {
  SoundInfoSpec s;
  s.playFlags = 0x3;
  s.hasIn = s.hasOut = s.hasLoops = s.hasEnvelope = true;
  s.inPoint = 44100;
  s.outPoint = 0xfffffff0;
  s.loops = 7;
  // Twelve points are written and eight are kept, but all twelve must be passed over for the 0x77
  // after them to be read next.
  for (std::uint32_t i = 0; i < 12; ++i)
    s.envelope.push_back({i * 1000, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(32768 - i)});
  Writer w;
  w.soundInfo(s).u8(0x77);
  StreamReader r = readerOver(w.out());
  SoundInfo info;
  r.readSoundInfo(&info);
  EXPECT_EQ(info.present, 0x0f);
  EXPECT_EQ(info.playFlags, 3);
  EXPECT_EQ(info.inPoint, 44100u);
  EXPECT_EQ(info.outPoint, 0xfffffff0u);
  EXPECT_EQ(info.loopCount, 7);
  EXPECT_EQ(info.pointCount, 8);
  EXPECT_EQ(info.envelope[7].position, 7000u);
  EXPECT_EQ(info.envelope[7].rightLevel, 32768 - 7);
  EXPECT_EQ(r.readU8(), 0x77);

  // Skipping lands at the same place for every subset of fields.
  for (int flags = 0; flags < 16; ++flags) {
    SoundInfoSpec t = s;
    t.hasIn = flags & 1;
    t.hasOut = flags & 2;
    t.hasLoops = flags & 4;
    t.hasEnvelope = flags & 8;
    Writer tw;
    tw.soundInfo(t).u8(0x77);
    StreamReader skip = readerOver(tw.out());
    // A null target still walks the record, without storing it.
    skip.readSoundInfo(nullptr);
    EXPECT_EQ(skip.readU8(), 0x77) << flags;
    StreamReader full = readerOver(tw.out());
    SoundInfo i2;
    full.readSoundInfo(&i2);
    // The skipping reader has also read the marker byte, hence the one less.
    EXPECT_EQ(full.position, skip.position - 1) << flags;
    EXPECT_EQ(i2.present, flags);
  }
}

TEST(StreamReaderBytes, StopAtTagEndAndLimit) {
  Bytes b = tag(7, {1, 2, 3, 4});
  // This byte lies past the tag end at 6, so a read that ignored the tag end would return it.
  b.push_back(9);
  StreamReader r = readerOver(b);
  ASSERT_EQ(r.readTagHeader(static_cast<std::int32_t>(b.size())), 7);
  std::uint8_t out[8] = {};
  EXPECT_EQ(r.readBytes(out, 3), 3);
  // At the tag end a request is cut to what is left, here one byte of eight.
  EXPECT_EQ(r.readBytes(out + 3, 8), 1);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(r.readBytes(out, 8), 0);

  StreamReader limited = readerOver(b);
  limited.readTagHeader(static_cast<std::int32_t>(b.size()));
  limited.limit = 4;
  // The limit works differently from the tag end: 2 + 4 passes 4, so nothing is copied, not even
  // the two bytes that would fit.
  EXPECT_EQ(limited.readBytes(out, 4), 0);  // would pass the limit: nothing
  StreamReader negative = readerOver(b);
  negative.position = -1;
  EXPECT_EQ(negative.readBytes(out, 1), 0);
}

TEST(StreamReaderStrings, PlainAndBounded) {
  Bytes b = {'a', 'b', 0, 'c', 'd', 'e', 0};
  StreamReader r = readerOver(b);
  EXPECT_STREQ(r.readStringInPlace(), "ab");
  char* copy = r.readStringCopy();
  EXPECT_STREQ(copy, "cde");
  // Copies belong to the caller and are released with freeMemory; strings read in place are not
  // freed.
  freeMemory(copy);
  EXPECT_EQ(r.position, 7);
  EXPECT_EQ(r.readStringInPlace(), nullptr);  // nothing left
  EXPECT_EQ(r.position, 7);

  StreamReader bounded = readerOver(b);
  // With the limit at 5 the reader sees "ab", its zero byte and "cd", but no end for the second
  // string.
  bounded.limit = 5;
  bounded.skipStringBounded();
  EXPECT_EQ(bounded.position, 3);
  char* cut = bounded.readStringCopyBounded();
  EXPECT_STREQ(cut, "cd");  // the limit cuts the text
  freeMemory(cut);
  EXPECT_EQ(bounded.position, 5);
  // A position already past the limit, or below zero as further down, gives null.
  bounded.position = 6;
  EXPECT_EQ(bounded.readStringCopyBounded(), nullptr);
  EXPECT_EQ(bounded.readStringInPlaceBounded(), nullptr);
  bounded.position = -2;
  EXPECT_EQ(bounded.readStringInPlaceBounded(), nullptr);

  // In place, text cut at the limit is never given, even when a zero byte lies just
  // past it: the byte at the limit is outside the reader's data.
  struct CutCase {
    std::int32_t limit;
    const char* expected;
    std::int32_t positionAfter;
  };
  // Limit 7 takes in the final zero byte, 6 ends just before it and 5 cuts the text. Without the
  // zero byte the answer is null, yet the position still moves to the limit.
  const CutCase cuts[] = {{7, "cde", 7}, {6, nullptr, 6}, {5, nullptr, 5}};
  for (const CutCase& c : cuts) {
    StreamReader inPlace = readerOver(b);
    inPlace.position = 3;
    inPlace.limit = c.limit;
    const char* text = inPlace.readStringInPlaceBounded();
    if (c.expected) {
      EXPECT_STREQ(text, c.expected) << "limit " << c.limit;
    } else {
      EXPECT_EQ(text, nullptr) << "limit " << c.limit;
    }
    EXPECT_EQ(inPlace.position, c.positionAfter) << "limit " << c.limit;
  }

  Bytes unterminated = {'x', 'y'};
  StreamReader u = readerOver(unterminated);
  EXPECT_EQ(u.readStringCopy(), nullptr);
  u.skipString();
  // With no zero byte to find, skipping stops at the end of the data.
  EXPECT_EQ(u.position, 2);
}
