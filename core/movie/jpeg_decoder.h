#pragma once
// Baseline JPEG decoding into raster images, over libjpeg with input from a StreamReader.
#include <cstdint>

#include "core/movie/jpeg_glue.h"
#include "core/movie/stream_reader.h"

struct RasterImage;

// Images of more bytes than this (4 per pixel) are refused before anything is allocated.
inline constexpr std::size_t kMaxJpegImageBytes = std::size_t(1) << 28;

class JPEGDecoder {
 public:
  JPEGDecoder();
  ~JPEGDecoder();
  JPEGDecoder(const JPEGDecoder&) = delete;
  JPEGDecoder& operator=(const JPEGDecoder&) = delete;

  // Reads the next header from reader without requiring an image: a tables-only stream is taken
  // in and its tables serve the abbreviated images read later. Opens the decoder on first use.
  bool readHeader(StreamReader* reader);
  // Decodes the image into image (allocated as 32-bit when it holds no rows of that size).
  // withAlpha marks the image as having transparency. Progressive images are refused.
  bool decode(RasterImage* image, bool withAlpha);
  // Later reads come from reader (null: none); the buffered input is dropped, the tables kept.
  void setSource(StreamReader* reader);
  // Reads the header requiring an image; false also when there is none.
  bool isProgressive();
  // Of the image whose header was read; 0 without one.
  std::int32_t width() const;
  std::int32_t height() const;
  // The last failure came from memory running out (worth a retry once memory is freed).
  bool failedForMemory() const { return failedForMemory_; }

 private:
  bool open(StreamReader* reader);
  bool decodeToBitmap(RasterImage* image);
  bool fail(bool memory) {
    failedForMemory_ = memory;
    return false;
  }

  JpegGlue glue_;  // decompression object, error and source managers, input buffer
  StreamReader* reader_ = nullptr;
  bool failedForMemory_ = false;
};
