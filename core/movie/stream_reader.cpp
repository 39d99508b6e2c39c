/*
 * Reads tags, numbers, bit fields, colours, strings and sound records from a borrowed buffer
 * through one moving position. Larger reads are built on readU8 and readBits, which check the
 * buffer's end and yield zeros beyond it. Bit reads load whole bytes and keep the unread bits
 * aside; byte reads ignore those bits, so a bit-packed record must begin with alignToByte. Running
 * out of data is noted in overrun by most reads, while readTagHeader and readBytes report it
 * through their results.
 */
#include "core/movie/stream_reader.h"

#include <cstring>

#include "core/foundation/memory.h"

// The 16-bit header holds the code in its upper 10 bits and the body length in the lower 6; length
// 63 means a 32-bit length follows. Bytes 0x43 0x02 give 0x0243: code 9, length 3. The whole body
// must be present before the tag opens; until then only tagStart changes, so the call can be
// repeated when more data has come.
std::int32_t StreamReader::readTagHeader(std::int32_t available) {
  if (position < 0 || (limit != kNoLimit && position > limit)) return kReadBadData;
  tagStart = position;
  // The bytes really there bound what is available, whatever the caller says.
  std::int64_t present = available < dataLength ? available : dataLength;
  if (present - position < 2) return kReadNeedMoreData;
  std::uint32_t value = data[position] | (data[position + 1] << 8);
  std::int64_t body = value & 0x3f;
  std::int64_t start = static_cast<std::int64_t>(position) + 2;
  if (body == 63) {
    if (present - start < 4) return kReadNeedMoreData;
    std::uint32_t length = data[start] | (data[start + 1] << 8) | (data[start + 2] << 16) |
                           (static_cast<std::uint32_t>(data[start + 3]) << 24);
    if (length & 0x80000000u) return kReadBadData;
    body = length;
    start += 4;
  }
  // 64-bit: a length near 2^31 must not wrap past the available bytes.
  std::int64_t end = start + body;
  if (end > present) return kReadNeedMoreData;
  position = static_cast<std::int32_t>(start);
  tagEnd = static_cast<std::int32_t>(end);
  tagCode = static_cast<std::int32_t>(value >> 6);
  return tagCode;
}

std::int32_t StreamReader::readBytes(std::uint8_t* destination, std::int32_t n) {
  std::int64_t count = static_cast<std::int64_t>(tagEnd) - position;
  if (n < count) count = n;
  if (position < 0 || count <= 0) return 0;
  // After clamping to the tag the copy is all or nothing: with 10 bytes left in the tag but only 5
  // in the buffer, nothing is copied and the position stays.
  if (limit != kNoLimit && position + count > limit) return 0;
  if (position + count > dataLength) return 0;
  std::memcpy(destination, data + position, static_cast<std::size_t>(count));
  position += static_cast<std::int32_t>(count);
  return static_cast<std::int32_t>(count);
}

std::uint8_t StreamReader::readU8() {
  if (!positionInside()) {
    overrun = true;
    // The position still advances past the end, as if the byte were there, and stops at the
    // largest value so that it cannot overflow.
    if (position >= 0 && position < 0x7fffffff) ++position;
    return 0;
  }
  return data[position++];
}

std::uint16_t StreamReader::readU16() {
  // The low byte is read in its own statement because the order of two reads within one expression
  // is not fixed; bytes 0x34 0x12 give 0x1234.
  std::uint16_t lo = readU8();
  return static_cast<std::uint16_t>(lo | (readU8() << 8));
}

std::uint32_t StreamReader::readU32() {
  std::uint32_t lo = readU16();
  return lo | (static_cast<std::uint32_t>(readU16()) << 16);
}

void StreamReader::skip(std::int32_t n) {
  // Computed in 64 bits so that a large n cannot wrap. A negative n moves back, at most to 0.
  std::int64_t p = static_cast<std::int64_t>(position) + n;
  if (p > dataLength) {
    overrun = true;
    p = dataLength;
  }
  if (p < 0) p = 0;
  position = static_cast<std::int32_t>(p);
}

std::int32_t StreamReader::bytesLeft() const { return positionInside() ? dataLength - position : 0; }

std::uint32_t StreamReader::readPackedColor(bool withAlpha) {
  std::uint32_t r = readU8();
  std::uint32_t g = readU8();
  std::uint32_t b = readU8();
  std::uint32_t a = withAlpha ? readU8() : 0xff;
  return r | g << 8 | b << 16 | a << 24;
}

void StreamReader::readColor(RasterPixel& out, bool withAlpha) {
  std::uint32_t c = readPackedColor(withAlpha);
  out.red = c & 0xff;
  out.green = (c >> 8) & 0xff;
  out.blue = (c >> 16) & 0xff;
  out.alpha = static_cast<std::uint16_t>(c >> 24);
}

void StreamReader::readChannelTransform(ChannelTransform& out, bool withAlpha) {
  alignToByte();
  std::uint32_t flags = readBits(2);  // has-add, has-multiply
  std::int32_t n = static_cast<std::int32_t>(readBits(4));
  out.flags = flags;
  out.alphaMultiplier = 256;
  out.alphaAddend = 0;
  // All terms share the width n; a width of 0 reads nothing and gives 0.
  auto term = [&] { return static_cast<std::int16_t>(readSignedBits(n)); };
  // The first bit read is the higher one, so value 1 is the multiply flag, and the multipliers
  // come before the addends.
  if (flags & 1) {
    out.redMultiplier = term();
    out.greenMultiplier = term();
    out.blueMultiplier = term();
    if (withAlpha) out.alphaMultiplier = term();
  } else {
    out.redMultiplier = out.greenMultiplier = out.blueMultiplier = 256;
  }
  if (flags & 2) {
    out.redAddend = term();
    out.greenAddend = term();
    out.blueAddend = term();
    if (withAlpha) out.alphaAddend = term();
  } else {
    out.redAddend = out.greenAddend = out.blueAddend = 0;
  }
}

// Answers an index into data, not a length, and never searches beyond the buffered bytes.
std::int32_t StreamReader::findTerminator(std::int32_t end) const {
  if (position < 0) return -1;
  if (end > dataLength) end = dataLength;
  if (position >= end) return -1;
  const void* zero = std::memchr(data + position, 0, static_cast<std::size_t>(end - position));
  return zero ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(zero) - data) : -1;
}

// Allocates one byte more for the terminator it adds, so the source needs none. Null means that
// memory ran out.
static char* copyText(const std::uint8_t* bytes, std::int32_t n) {
  char* copy = static_cast<char*>(allocateMemory(static_cast<std::size_t>(n) + 1));
  if (!copy) return nullptr;
  if (n > 0) std::memcpy(copy, bytes, static_cast<std::size_t>(n));
  copy[n] = 0;
  return copy;
}

// The text points into the buffer and is valid only as long as that buffer.
const char* StreamReader::readStringInPlace() {
  std::int32_t zero = findTerminator(dataLength);
  if (zero < 0) {
    overrun = true;
    return nullptr;
  }
  const char* text = reinterpret_cast<const char*>(data + position);
  position = zero + 1;
  return text;
}

char* StreamReader::readStringCopy() {
  std::int32_t zero = findTerminator(dataLength);
  if (zero < 0) {
    overrun = true;
    return nullptr;
  }
  char* copy = copyText(data + position, zero - position);
  // Moves on even if the copy failed, so later fields are still read from the right place; overrun
  // is not set in that case.
  position = zero + 1;
  return copy;
}

void StreamReader::skipString() {
  std::int32_t zero = findTerminator(dataLength);
  if (zero < 0) {
    overrun = true;
    // Unlike the two reads above, skipping a text without a terminator goes to the end of the
    // data.
    if (position >= 0 && position < dataLength) position = dataLength;
    return;
  }
  position = zero + 1;
}

const char* StreamReader::readStringInPlaceBounded() {
  if (position < 0 || position > limit) return nullptr;
  std::int32_t end = limit < dataLength ? limit : dataLength;
  std::int32_t zero = findTerminator(end);
  const char* text = reinterpret_cast<const char*>(data + position);
  if (zero >= 0) {
    position = zero + 1;
    return text;
  }
  if (position > end) return nullptr;
  // Cut at the limit: in place there is no terminator to hand out, and the byte at
  // the limit is not ours to look at.
  position = end;
  return nullptr;
}

char* StreamReader::readStringCopyBounded() {
  if (position < 0 || position > limit) return nullptr;
  std::int32_t end = limit < dataLength ? limit : dataLength;
  std::int32_t zero = findTerminator(end);
  if (zero >= 0) {
    char* copy = copyText(data + position, zero - position);
    position = zero + 1;
    return copy;
  }
  if (position > end) return nullptr;
  // A text without a terminator is cut at the end and still returned, since the copy gets its own:
  // from position 15 to a limit of 20 it has 5 characters.
  char* copy = copyText(data + position, end - position);
  position = end;
  return copy;
}

void StreamReader::skipStringBounded() {
  if (position < 0 || position > limit) return;
  std::int32_t end = limit < dataLength ? limit : dataLength;
  std::int32_t zero = findTerminator(end);
  if (zero >= 0)
    position = zero + 1;
  else if (position < end)
    position = end;
}

void StreamReader::readSoundInfo(SoundInfo* info) {
  std::uint8_t flags = readU8();
  if (!info) {
    std::int32_t skipBytes = 0;
    if (flags & 0x01) skipBytes += 4;
    if (flags & 0x02) skipBytes += 4;
    if (flags & 0x04) skipBytes += 2;
    skip(skipBytes);
    // The count byte follows the fields skipped above, and each envelope entry takes 4 + 2 + 2
    // bytes. Flags 0x0d with a count of 3 skip 6 bytes, read the count and skip 24.
    if (flags & 0x08) skip(8 * readU8());
    return;
  }
  info->present = flags & 0x0f;
  info->playFlags = flags >> 4;
  if (flags & 0x01) info->inPoint = readU32();
  if (flags & 0x02) info->outPoint = readU32();
  if (flags & 0x04) info->loopCount = readU16();
  if (flags & 0x08) {
    std::int32_t count = readU8();
    info->pointCount = count < kMaxEnvelopePoints ? count : kMaxEnvelopePoints;
    // Entries beyond kMaxEnvelopePoints are read but not stored, so that the position ends after
    // the record.
    for (std::int32_t i = 0; i < count; ++i) {
      SoundEnvelopePoint point;
      point.position = readU32();
      point.leftLevel = readU16();
      point.rightLevel = readU16();
      if (i < kMaxEnvelopePoints) info->envelope[i] = point;
    }
  }
}

// Takes bits from the highest down. For bytes 0xb4 0xc0, readBits(3) gives 5 and leaves 10100;
// readBits(7) then joins those five bits with the top two of the next byte into 1010011, which is
// 83.
std::uint32_t StreamReader::readBits(std::int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) {
    readBits(n - 32);  // only the low 32 bits of a wider field are kept
    n = 32;
  }
  // 64 bits wide because a 32-bit read with no bits left shifts by 32, which a 32-bit value does
  // not allow.
  std::uint64_t result = 0;
  while (n > bitsLeft) {
    // Take the unread bits as the high part and load the next byte.
    n -= bitsLeft;
    result |= static_cast<std::uint64_t>(bitBuffer) << n;
    if (positionInside()) {
      bitBuffer = data[position];
    } else {
      overrun = true;
      bitBuffer = 0;
    }
    if (position >= 0 && position < 0x7fffffff) ++position;
    bitsLeft = 8;
  }
  bitsLeft -= n;
  result |= bitBuffer >> bitsLeft;
  // bitBuffer must hold nothing but unread bits, as the next read takes it whole as its high part.
  bitBuffer &= (1u << bitsLeft) - 1;
  return static_cast<std::uint32_t>(result);
}

std::int32_t StreamReader::readSignedBits(std::int32_t n) {
  if (n <= 0) return 0;
  std::uint32_t v = readBits(n);
  // Copies the sign bit upwards: the five bits 11101 read as 29 and become -3. A width of 32
  // already fills the value, and shifting by 32 would be undefined.
  if (n < 32 && (v & (1u << (n - 1)))) v |= ~((1u << n) - 1);
  return static_cast<std::int32_t>(v);
}
