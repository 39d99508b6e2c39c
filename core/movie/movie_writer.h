#pragma once
#include <cstdint>

// Rectangles are written with fields of at least this many bits.
inline constexpr std::int32_t kMinWrittenRectBits = 15;

// Number of significant bits of an unsigned value (0 for 0).
std::int32_t bitsNeeded(std::uint32_t value);
// max(|a|, b), as an unsigned magnitude.
std::uint32_t maxAbs(std::int32_t a, std::uint32_t b);

// Growable byte buffer with a bit writer and tag framing, for the streams made from media files.
// A write whose growth fails is dropped; the buffer stays as it was.
class MovieWriter {
 public:
  MovieWriter() = default;
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Empties the buffer but keeps its memory.
  void reset();
  void freeBuffer();
  bool reserve(std::int32_t n);

  void writeU8(std::uint32_t value);
  void writeU16(std::uint32_t value);
  void writeU32(std::uint32_t value);
  void writeBytes(const void* bytes, std::int32_t n);

  // A short tag holds a body of at most 62 bytes; longer bodies need the long form.
  void openTag(std::int32_t code, bool longForm);
  void closeTag();

  void writeBits(std::uint32_t value, std::int32_t n);
  void flushBits();
  void writeRect(std::int32_t xmin, std::int32_t xmax, std::int32_t ymin, std::int32_t ymax);
  template <class R>
  void writeRect(const R& r) {
    writeRect(r.xmin, r.xmax, r.ymin, r.ymax);
  }
  // A straight edge along one axis, as a shape record.
  void writeAxisEdge(std::int32_t delta, bool vertical);

  // Overwrites bytes already written (the header's length once the stream is complete).
  void patchU16(std::int32_t offset, std::uint32_t value);
  void patchU32(std::int32_t offset, std::uint32_t value);

  const std::uint8_t* data() const { return buffer_; }
  std::int32_t length() const { return length_; }
  std::int32_t capacity() const { return capacity_; }

 private:
  std::int32_t bitsLeft_ = 8;  // 8: no pending bits
  std::uint32_t bitByte_ = 0;
  std::uint8_t* buffer_ = nullptr;
  std::int32_t length_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t tagCode_ = -1;
  std::int32_t tagStart_ = 0;
  bool tagLong_ = false;
};
