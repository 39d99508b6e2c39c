#pragma once
// Decoding of bitmap definitions (lossless zlib bitmaps and JPEG bitmaps) into raster images.
#include <cstddef>
#include <cstdint>

#include "core/movie/stream_reader.h"

struct RasterImage;
class JPEGDecoder;

// Lossless bitmaps of more pixel bytes than this are refused before anything is allocated.
inline constexpr std::size_t kMaxBitmapBytes = std::size_t(1) << 28;
// Alpha planes are inflated in pieces of this many bytes.
inline constexpr std::int32_t kAlphaPieceBytes = 2048;
// What a movie's decoded bitmaps may hold together unless the setting below says otherwise: a
// movie that would go over it drops the images no drawing has locked before it decodes another,
// and leaves the new one undecoded when that does not make room.
inline constexpr std::size_t kDefaultDecodedBitmapBudget = std::size_t(512) << 20;
std::size_t decodedBitmapBudget();
void setDecodedBitmapBudget(std::size_t bytes);

// What decoding a bitmap needs from the movie whose dictionary holds it.
class BitmapOwner {
 public:
  virtual ~BitmapOwner() = default;
  // The movie's shared JPEG tables (made by its first tables tag), or null.
  virtual JPEGDecoder* sharedJpegTables() = 0;
  // Movie::dropDecodedBitmaps: frees the decoded images of the bitmaps no one has locked.
  virtual void dropDecodedBitmaps() = 0;
  // Player::setCorruptDataFlag.
  virtual void setCorruptDataFlag() = 0;
};

// Decodes the bitmap whose defining tag (header included) starts at tag, with length bytes
// readable there, into image. Nothing happens when the image already has pixels. Answers whether
// the image has pixels afterwards; on failure it is left empty, and fills using it paint their
// fallback colour.
bool decodeBitmap(const std::uint8_t* tag, std::int32_t length, std::int32_t movieVersion, RasterImage* image,
                  BitmapOwner* owner);

// The pixel bytes the bitmap whose defining tag starts at tag decodes to, as far as its header
// tells before decoding (the lossless formats); 0 when it does not.
std::size_t decodedBitmapBytes(const std::uint8_t* tag, std::int32_t length);

// The shared-tables tag: a decoder holding the tables of the tag body (from the reader's
// position to its tag end), or null when they cannot be read. Delete the decoder when done.
JPEGDecoder* loadSharedJpegTables(const StreamReader& tagBody);
