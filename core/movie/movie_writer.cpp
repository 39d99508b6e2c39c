/*
 * Builds a movie stream in a growing memory buffer, with multi-byte numbers stored low byte first.
 * Tags are opened with a blank header that is filled in on closing, once the length of the body is
 * known; one tag can be open at a time. Bit fields gather in a separate byte that reaches the
 * buffer when it is full or flushed, so bits must be flushed before whole bytes follow. A write
 * that finds no memory is dropped without a report, leaving the length as it was.
 */
#include "core/movie/movie_writer.h"

#include <cstring>

#include "core/foundation/memory.h"

// Gives the position of the highest set bit: 200 needs 8 bits, 0 needs none.
std::int32_t bitsNeeded(std::uint32_t value) {
  std::int32_t n = 0;
  while (value) {
    ++n;
    value >>= 1;
  }
  return n;
}

static std::uint32_t magnitude(std::int32_t v) {
  // Negating in unsigned arithmetic also works for the lowest 32-bit value, whose magnitude has no
  // signed form.
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// The second argument is already a magnitude, so calls can be nested to cover several values.
std::uint32_t maxAbs(std::int32_t a, std::uint32_t b) {
  std::uint32_t m = magnitude(a);
  return m > b ? m : b;
}

MovieWriter::~MovieWriter() { freeBuffer(); }

// Keeps the buffer and its capacity for the next stream.
void MovieWriter::reset() {
  length_ = 0;
  bitsLeft_ = 8;
  bitByte_ = 0;
  tagCode_ = -1;
}

void MovieWriter::freeBuffer() {
  freeMemory(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  reset();
}

// Capacity doubles from 256 until it passes 65536, then grows by 65536 at a time. A larger request
// gets what it needs plus 1024: with 250 bytes in a buffer of 256, asking for 1000 more gives
// 2274. On failure the old buffer and its content stay untouched.
bool MovieWriter::reserve(std::int32_t n) {
  if (n < 0) return false;
  std::int64_t need = static_cast<std::int64_t>(length_) + n;
  if (capacity_ >= need) return true;
  std::int64_t grown = capacity_ > 65536 ? static_cast<std::int64_t>(capacity_) + 65536
                                         : static_cast<std::int64_t>(capacity_) * 2;
  if (grown < 256) grown = 256;
  if (grown < need) grown = need + 1024;
  if (grown > 0x7fffffff) return false;
  auto* bigger = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(grown)));
  if (!bigger) return false;
  if (length_) std::memcpy(bigger, buffer_, static_cast<std::size_t>(length_));
  freeMemory(buffer_);
  buffer_ = bigger;
  capacity_ = static_cast<std::int32_t>(grown);
  return true;
}

void MovieWriter::writeU8(std::uint32_t value) {
  if (!reserve(1)) return;
  buffer_[length_++] = static_cast<std::uint8_t>(value);
}

void MovieWriter::writeU16(std::uint32_t value) {
  if (!reserve(2)) return;
  buffer_[length_++] = static_cast<std::uint8_t>(value);
  buffer_[length_++] = static_cast<std::uint8_t>(value >> 8);
}

void MovieWriter::writeU32(std::uint32_t value) {
  if (!reserve(4)) return;
  for (int i = 0; i < 4; ++i) buffer_[length_++] = static_cast<std::uint8_t>(value >> (8 * i));
}

void MovieWriter::writeBytes(const void* bytes, std::int32_t n) {
  if (n <= 0 || !reserve(n)) return;
  std::memcpy(buffer_ + length_, bytes, static_cast<std::size_t>(n));
  length_ += n;
}

void MovieWriter::openTag(std::int32_t code, bool longForm) {
  tagCode_ = code;
  tagStart_ = length_;
  tagLong_ = longForm;
  writeU16(0);
  if (longForm) writeU32(0);
}

void MovieWriter::closeTag() {
  if (tagCode_ < 0) return;
  std::int32_t headerSize = tagLong_ ? 6 : 2;
  std::int32_t body = length_ - tagStart_ - headerSize;
  if (body < 0) {  // the placeholder itself was dropped
    tagCode_ = -1;
    return;
  }
  // The code sits above six bits of length, so code 19 with a body of 10 bytes becomes 0x04ca. A
  // length of 0x3f is reserved to say that a 32-bit length follows, hence the limit of 62 for the
  // short form.
  std::uint32_t code = static_cast<std::uint32_t>(tagCode_) << 6;
  if (tagLong_) {
    patchU16(tagStart_, code | 0x3f);
    patchU32(tagStart_ + 2, static_cast<std::uint32_t>(body));
  } else if (body < 63) {
    patchU16(tagStart_, code | static_cast<std::uint32_t>(body));
  } else if (reserve(4)) {
    // Opened short but grew past 62 bytes: make room for the long length so the tag stays readable.
    std::memmove(buffer_ + tagStart_ + 6, buffer_ + tagStart_ + 2, static_cast<std::size_t>(body));
    length_ += 4;
    patchU16(tagStart_, code | 0x3f);
    patchU32(tagStart_ + 2, static_cast<std::uint32_t>(body));
  } else {
    length_ = tagStart_;  // cannot be framed: drop the tag
  }
  tagCode_ = -1;
}

// Patches only bytes that have been written; an offset outside them changes nothing.
void MovieWriter::patchU16(std::int32_t offset, std::uint32_t value) {
  if (offset < 0 || offset + 2 > length_) return;
  buffer_[offset] = static_cast<std::uint8_t>(value);
  buffer_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void MovieWriter::patchU32(std::int32_t offset, std::uint32_t value) {
  if (offset < 0 || offset + 4 > length_) return;
  for (int i = 0; i < 4; ++i) buffer_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void MovieWriter::writeBits(std::uint32_t value, std::int32_t n) {
  if (n <= 0) return;
  if (n > 32) n = 32;
  while (n > 0) {
    std::int32_t take = n < bitsLeft_ ? n : bitsLeft_;
    n -= take;
    // Takes the highest remaining bits first and masks off the rest, so negative values go out in
    // two's complement. Writing 5 in 3 bits to a fresh byte gives 0xa0 with 5 bits left.
    std::uint32_t part = (value >> n) & ((1u << take) - 1);
    bitsLeft_ -= take;
    bitByte_ |= part << bitsLeft_;
    if (bitsLeft_ == 0) {
      writeU8(bitByte_);
      bitByte_ = 0;
      bitsLeft_ = 8;
    }
  }
}

void MovieWriter::flushBits() {
  // The unused low bits go out as zeros; when no bits are pending, nothing is written.
  if (bitsLeft_ < 8) writeU8(bitByte_);
  bitByte_ = 0;
  bitsLeft_ = 8;
}

void MovieWriter::writeRect(std::int32_t xmin, std::int32_t xmax, std::int32_t ymin, std::int32_t ymax) {
  std::uint32_t largest = maxAbs(xmin, maxAbs(xmax, maxAbs(ymin, magnitude(ymax))));
  // One bit more for the sign: a largest magnitude of 200 needs 9 bits before the minimum is
  // applied.
  std::int32_t n = bitsNeeded(largest) + 1;
  if (n < kMinWrittenRectBits) n = kMinWrittenRectBits;
  if (n > 31) n = 31;  // the width field has 5 bits
  writeBits(static_cast<std::uint32_t>(n), 5);
  writeBits(static_cast<std::uint32_t>(xmin), n);
  writeBits(static_cast<std::uint32_t>(xmax), n);
  writeBits(static_cast<std::uint32_t>(ymin), n);
  writeBits(static_cast<std::uint32_t>(ymax), n);
  flushBits();
}

// The 4-bit width field holds n - 1, so magnitudes up to 65535 can be expressed. A delta of -5
// needs 3 bits: the field says 2 and the value follows in 4 bits as 1011. Nothing is flushed, so
// further edges can follow directly.
void MovieWriter::writeAxisEdge(std::int32_t delta, bool vertical) {
  // A zero delta still needs one magnitude bit so that the width field can say it.
  std::int32_t n = bitsNeeded(magnitude(delta));
  if (n < 1) n = 1;
  writeBits(1, 1);
  writeBits(1, 1);
  writeBits(static_cast<std::uint32_t>(n - 1), 4);
  writeBits(0, 1);
  writeBits(vertical ? 1 : 0, 1);
  writeBits(static_cast<std::uint32_t>(delta), n + 1);
}
