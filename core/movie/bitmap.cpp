/*
 * Turns the tag that defines a bitmap into the pixels of a RasterImage. decodeBitmap reads the tag
 * header and id, then chooses by tag code: zlib data passes through TagInflater into a palette and
 * the image rows, JPEG data through a JPEGDecoder, and JPEG with alpha through both, colour first.
 * The helpers leave the image without rows when they fail, so the presence of pixelRows is the
 * final answer. They share one StreamReader, whose position and tagEnd say where each part starts
 * and stops.
 */
#include "core/movie/bitmap.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <new>

#include "core/movie/jpeg_decoder.h"
#include "core/movie/tag_code.h"
#include "core/render/raster/raster_image.h"

namespace {

// One zlib stream over the rest of a tag; a zlib error or the stream's end stops all output.
class TagInflater {
 public:
  TagInflater(const std::uint8_t* input, std::int32_t length) {
    // Zeroed allocator fields make zlib use its own allocation functions. The input has to be set
    // before inflateInit, and a length of zero or less becomes empty input.
    std::memset(&z_, 0, sizeof z_);
    z_.next_in = const_cast<Bytef*>(input);
    z_.avail_in = length > 0 ? static_cast<uInt>(length) : 0;
    open_ = inflateInit(&z_) == Z_OK;
    done_ = !open_;
  }
  ~TagInflater() {
    if (open_) inflateEnd(&z_);
  }
  TagInflater(const TagInflater&) = delete;
  TagInflater& operator=(const TagInflater&) = delete;

  // Inflates up to n bytes into out; answers the count.
  std::size_t inflateInto(std::uint8_t* out, std::size_t n) {
    if (done_ || n == 0) return 0;
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    // inflate can return Z_OK with output room left, so it is called until the room is full. Once
    // the input is used up, a call makes no progress and returns Z_BUF_ERROR, which ends the loop.
    while (z_.avail_out > 0) {
      int r = inflate(&z_, Z_NO_FLUSH);
      if (r != Z_OK) {
        done_ = true;  // end of stream, error, or no input left
        break;
      }
    }
    // Bytes written by the call that ended the stream still count, so a short answer means the
    // data ran out.
    return n - z_.avail_out;
  }

 private:
  z_stream z_;
  bool open_ = false;
  bool done_ = false;
};

bool validLosslessFormat(std::uint32_t format) {
  // Indexed 1, 2, 4 and 8 bits, 5-5-5 and 32-bit; a decoder's own image type never comes from a file.
  return format <= static_cast<std::uint32_t>(ImageFormat::Argb32);
}

void decodeLossless(StreamReader& reader, bool withAlpha, RasterImage* image) {
  const std::uint32_t formatByte = reader.readU8();
  const std::int32_t width = reader.readU16();
  const std::int32_t height = reader.readU16();
  if (!validLosslessFormat(formatByte)) return;
  const auto format = static_cast<ImageFormat>(formatByte);
  const bool indexed = formatByte <= static_cast<std::uint32_t>(ImageFormat::Indexed8);
  // The file stores the count less one: a byte of 255 means 256 colours, and an indexed image has
  // at least one.
  const std::uint32_t colorCount = indexed ? reader.readU8() + 1u : 0u;
  if (reader.overrun || reader.position > reader.tagEnd) return;

  TagInflater inflater(reader.data + reader.position, reader.tagEnd - reader.position);
  Palette palette;
  std::memset(&palette, 0, sizeof palette);
  // The palette and the rows lie in one zlib stream, so the palette must be inflated first even
  // though the size is checked later.
  if (indexed) {
    palette.count = colorCount;
    const std::size_t entryBytes = withAlpha ? 4 : 3;
    for (std::uint32_t i = 0; i < colorCount; ++i) {
      // Opaque black is the preset: 3-byte entries keep alpha 255, and entries missing from a
      // short stream stay black.
      std::uint8_t rgba[4] = {0, 0, 0, 255};
      inflater.inflateInto(rgba, entryBytes);
      // Entries are stored blue first: file bytes 10, 20, 30 become 30, 20, 10, 255.
      palette.entries[i][0] = rgba[2];
      palette.entries[i][1] = rgba[1];
      palette.entries[i][2] = rgba[0];
      palette.entries[i][3] = rgba[3];
    }
  }
  // The size comes from the file: checked before anything is allocated for it.
  const std::size_t bytes = std::size_t(rasterImageRowBytes(format, width)) * std::size_t(height);
  // Zero width or height ends here. With 4-byte pixels, 8192 by 8192 gives exactly the limit of 1
  // << 28 bytes and is still accepted.
  if (bytes == 0 || bytes > kMaxBitmapBytes) return;
  if (!image->allocate(format, width, height, indexed ? &palette : nullptr)) {
    image->free();
    return;
  }
  if (withAlpha) image->hasTransparency = 1;
  image->lock();
  // Rows the stream leaves out stay zero.
  std::memset(image->lockedRows, 0, bytes);
  inflater.inflateInto(image->lockedRows, bytes);
  swapPixelBytes(image->lockedRows, bytes, format);
  image->unlock();
}

// The alpha plane after the JPEG data: each pixel takes its alpha byte, and no colour byte may
// exceed it (the pixels are premultiplied).
void applyAlphaPlane(const std::uint8_t* input, std::int32_t length, RasterImage* image) {
  TagInflater inflater(input, length);
  image->lock();
  std::uint8_t* pixel = image->lockedRows;
  // One alpha byte belongs to each pixel, so this counts both. The walk steps over the rows as one
  // run of 4-byte pixels, which requires rowBytes to be width * 4.
  std::size_t left = std::size_t(image->width) * std::size_t(image->height);
  std::uint8_t piece[kAlphaPieceBytes];
  while (left > 0) {
    std::size_t want = left < sizeof piece ? left : sizeof piece;
    std::size_t got = inflater.inflateInto(piece, want);
    for (std::size_t i = 0; i < got; ++i, pixel += 4) {
      const std::uint8_t a = piece[i];
      // With alpha 100, a colour byte of 180 is lowered to 100 and one of 60 stays.
      for (int c = 0; c < 3; ++c)
        if (pixel[c] > a) pixel[c] = a;
      pixel[3] = a;
    }
    left -= got;
    // A short plane ends the work; the remaining pixels keep the alpha of 255 the JPEG decode gave
    // them.
    if (got < want) break;
  }
  image->unlock();
}

// One decode of JPEG data from start; on a memory failure the owner's decoded bitmaps are
// dropped and the step is tried once more.
bool decodeJpeg(StreamReader& reader, std::int32_t start, bool withAlpha, RasterImage* image, BitmapOwner* owner) {
  JPEGDecoder decoder;
  reader.position = start;
  bool ok = decoder.readHeader(&reader);
  if (!ok && decoder.failedForMemory() && owner) {
    owner->dropDecodedBitmaps();
    // The failed attempt may have moved the reader, so the retry has to go back to the start of
    // the JPEG data.
    reader.position = start;
    ok = decoder.readHeader(&reader);
  }
  if (!ok) return false;
  if (decoder.decode(image, withAlpha)) return true;
  // Without an owner there is nothing to drop, and other failures would only repeat, so just a
  // memory failure gets another attempt. That attempt needs the header again, because the first
  // one has already consumed input.
  if (!decoder.failedForMemory() || !owner) return false;
  owner->dropDecodedBitmaps();
  reader.position = start;
  return decoder.readHeader(&reader) && decoder.decode(image, withAlpha);
}

}  // namespace

bool decodeBitmap(const std::uint8_t* tag, std::int32_t length, std::int32_t movieVersion, RasterImage* image,
                  BitmapOwner* owner) {
  if (!image) return false;
  if (image->pixelRows) return true;
  image->free();
  StreamReader reader(tag, length, movieVersion);
  const std::int32_t code = reader.readTagHeader(length);
  if (code < 0) {
    if (owner) owner->setCorruptDataFlag();
    return false;
  }
  reader.readU16();  // the id
  switch (static_cast<TagCode>(code)) {
    case TagCode::BitmapJPEGSharedTables: {
      JPEGDecoder* shared = owner ? owner->sharedJpegTables() : nullptr;
      if (!shared) break;
      // The shared decoder outlives this call and keeps its tables for later images. The reader is
      // local, so it must be detached again before returning.
      shared->setSource(&reader);
      shared->decode(image, false);
      shared->setSource(nullptr);
      break;
    }
    case TagCode::BitmapZlib:
    case TagCode::BitmapZlibRGBA: decodeLossless(reader, code == tagValue(TagCode::BitmapZlibRGBA), image); break;
    case TagCode::BitmapJPEGComplete: decodeJpeg(reader, reader.position, false, image, owner); break;
    case TagCode::BitmapJPEGWithAlpha: {
      const std::int32_t tagEnd = reader.tagEnd;
      std::uint32_t n = reader.readU32();
      const std::int32_t start = reader.position;
      if (reader.overrun || start > tagEnd) break;
      // A JPEG length past the tag ends at the tag.
      if (n > static_cast<std::uint32_t>(tagEnd - start)) n = static_cast<std::uint32_t>(tagEnd - start);
      // n is now at most tagEnd - start, so the sum stays within the tag. With start 100, tagEnd
      // 500 and n 1000, jpegEnd is 500 and the alpha plane is empty.
      const std::int32_t jpegEnd = start + static_cast<std::int32_t>(n);
      // During the JPEG decode the tag ends where the alpha data begins; the real end is put back
      // afterwards.
      reader.tagEnd = jpegEnd;
      const bool ok = decodeJpeg(reader, start, true, image, owner);
      reader.tagEnd = tagEnd;
      if (ok) applyAlphaPlane(tag + jpegEnd, tagEnd - jpegEnd, image);
      break;
    }
    default: break;
  }
  return image->pixelRows != nullptr;
}

namespace {

// Relaxed access is enough because the number stands alone: no other data is published through it.
std::atomic<std::size_t> bitmapBudget{kDefaultDecodedBitmapBudget};

}  // namespace

std::size_t decodedBitmapBudget() { return bitmapBudget.load(std::memory_order_relaxed); }
void setDecodedBitmapBudget(std::size_t bytes) { bitmapBudget.store(bytes, std::memory_order_relaxed); }

std::size_t decodedBitmapBytes(const std::uint8_t* tag, std::int32_t length) {
  StreamReader reader(tag, length, 0);
  const std::int32_t code = reader.readTagHeader(length);
  // An unreadable header gives a negative code, which matches neither tag and so also answers 0.
  if (code != tagValue(TagCode::BitmapZlib) && code != tagValue(TagCode::BitmapZlibRGBA)) return 0;
  reader.readU16();  // the id
  const std::uint32_t formatByte = reader.readU8();
  const std::int32_t width = reader.readU16();
  const std::int32_t height = reader.readU16();
  if (reader.overrun || !validLosslessFormat(formatByte)) return 0;
  // Uses the same formula as decodeLossless but without its limit, so the answer can exceed
  // kMaxBitmapBytes. The two header reads must stay in step.
  return std::size_t(rasterImageRowBytes(static_cast<ImageFormat>(formatByte), width)) * std::size_t(height);
}

JPEGDecoder* loadSharedJpegTables(const StreamReader& tagBody) {
  // Reading from a copy leaves the caller's position alone. The copy dies on return, so the
  // decoder is detached from it below and keeps just its tables.
  StreamReader reader = tagBody;
  auto* decoder = new (std::nothrow) JPEGDecoder;
  if (!decoder) return nullptr;
  const bool ok = decoder->readHeader(&reader);
  decoder->setSource(nullptr);
  if (!ok) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}
