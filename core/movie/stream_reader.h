#pragma once
#include <cstdint>

#include "core/render/raster/raster_edge.h"

// Result codes of tag-header reading, shared by the whole movie subsystem.
inline constexpr std::int32_t kReadNeedMoreData = -1;
inline constexpr std::int32_t kReadBadData = -2;

// tagEnd of a reader that has no tag open.
inline constexpr std::int32_t kNoTagEnd = 0x20000000;
// limit of a reader without a hard end.
inline constexpr std::int32_t kNoLimit = 0x7fffffff;

// Envelope entries a sound channel keeps.
inline constexpr std::int32_t kMaxEnvelopePoints = 8;

struct SoundEnvelopePoint {
  std::uint32_t position = 0;
  std::uint16_t leftLevel = 0;
  std::uint16_t rightLevel = 0;
};

// The fields of one sound-info record; `present` holds the record's bits 0-3 telling which were read.
// A sound channel copies the present ones.
struct SoundInfo {
  std::uint8_t present = 0;
  std::uint8_t playFlags = 0;  // flags >> 4
  std::uint32_t inPoint = 0;
  std::uint32_t outPoint = 0;
  std::uint16_t loopCount = 0;
  std::int32_t pointCount = 0;
  SoundEnvelopePoint envelope[kMaxEnvelopePoints];
};

// Cursor over movie-stream bytes. It owns no memory.
//
// Besides the hard limit, a reader knows how many bytes its buffer really holds (dataLength); every
// read, checked or not, stays inside them: number and bit reads past the end yield zero bits and set
// `overrun`, so a malformed record can never make a reader leave its buffer.
struct StreamReader {
  const std::uint8_t* data = nullptr;
  std::int32_t position = 0;
  std::uint32_t bitBuffer = 0;
  std::int32_t bitsLeft = 0;
  std::int32_t tagStart = 0;
  std::int32_t tagEnd = kNoTagEnd;
  std::int32_t tagCode = 0;
  std::int32_t version = -1;
  std::int32_t limit = kNoLimit;
  std::int32_t dataLength = 0;  // bytes readable from data
  bool overrun = false;         // some read met the end of the buffered data

  StreamReader() = default;
  StreamReader(const std::uint8_t* bytes, std::int32_t length, std::int32_t movieVersion = -1)
      : data(bytes), version(movieVersion), dataLength(length < 0 ? 0 : length) {}

  // Opens the next tag; available is the end of the received data. Answers the tag code (0..1023),
  // kReadNeedMoreData (position unchanged) or kReadBadData.
  std::int32_t readTagHeader(std::int32_t available);

  // Copies up to n bytes, never past tagEnd; answers the count copied.
  std::int32_t readBytes(std::uint8_t* destination, std::int32_t n);

  std::uint8_t readU8();
  std::uint16_t readU16();
  std::int16_t readS16() { return static_cast<std::int16_t>(readU16()); }
  std::uint32_t readU32();
  std::int32_t readI32() { return static_cast<std::int32_t>(readU32()); }
  // Moves the position by n bytes (clamped to the buffered data).
  void skip(std::int32_t n);
  // Bytes readable from the position (0 when the position is outside the data).
  std::int32_t bytesLeft() const;

  // red | green << 8 | blue << 16 | alpha << 24; alpha 0xff without withAlpha.
  std::uint32_t readPackedColor(bool withAlpha);
  // The same colour as a pixel (alpha 255 without withAlpha).
  void readColor(RasterPixel& out, bool withAlpha);

  // Bit-packed records; each starts with alignToByte. Rect and Matrix are any records with the
  // members xmin, xmax, ymin, ymax and a, b, c, d, tx, ty.
  template <class R>
  void readRect(R& r) {
    alignToByte();
    std::int32_t n = static_cast<std::int32_t>(readBits(5));
    r.xmin = readSignedBits(n);
    r.xmax = readSignedBits(n);
    r.ymin = readSignedBits(n);
    r.ymax = readSignedBits(n);
  }
  template <class M>
  void readMatrix(M& m) {
    alignToByte();
    if (readBits(1)) {
      std::int32_t n = static_cast<std::int32_t>(readBits(5));
      m.a = readSignedBits(n);
      m.d = readSignedBits(n);
    } else {
      m.a = m.d = 0x10000;
    }
    if (readBits(1)) {
      std::int32_t n = static_cast<std::int32_t>(readBits(5));
      m.b = readSignedBits(n);
      m.c = readSignedBits(n);
    } else {
      m.b = m.c = 0;
    }
    std::int32_t n = static_cast<std::int32_t>(readBits(5));
    m.tx = readSignedBits(n);
    m.ty = readSignedBits(n);
  }
  void readChannelTransform(ChannelTransform& out, bool withAlpha);

  // Zero-terminated strings. The plain forms end at the buffered data: a text without terminator
  // there answers null (in place) and the position stays. The bounded forms also stop at the limit.
  const char* readStringInPlace();
  char* readStringCopy();  // freeMemory by the caller
  void skipString();
  const char* readStringInPlaceBounded();
  char* readStringCopyBounded();
  void skipStringBounded();

  // With null only moves past the record.
  void readSoundInfo(SoundInfo* info);

  void alignToByte() {
    bitBuffer = 0;
    bitsLeft = 0;
  }
  std::uint32_t readBits(std::int32_t n);
  std::int32_t readSignedBits(std::int32_t n);

 private:
  // End of the search for a terminator; answers the index of the terminator or -1 and, through
  // stop, where the text stopped.
  std::int32_t findTerminator(std::int32_t end) const;
  bool positionInside() const { return position >= 0 && position < dataLength; }
};
