#include "core/movie/media_wrap.h"

#include "core/movie/jpeg_decoder.h"
#include "core/movie/movie_writer.h"
#include "core/movie/stream_reader.h"
#include "core/movie/tag_code.h"

namespace {

// Bitmap fill matrix: scale 20.0 on both axes in 22-bit fields, no rotation, no translation.
constexpr std::uint8_t kTwentyTimesMatrix[7] = {0xd9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00};
// An end marker, then a start marker: the file itself starts again with its own start marker.
constexpr std::uint8_t kJpegDataPrefix[4] = {0xff, 0xd9, 0xff, 0xd8};
constexpr std::uint8_t kClippedBitmapFill = 0x41;
constexpr std::uint32_t kNoBitmapId = 0xffff;
constexpr std::uint32_t kFrameRate12 = 0x0c00;
constexpr std::uint32_t kPlaceHasCharacter = 0x02;

}  // namespace

void writeWrappedHeader(MovieWriter* writer, std::int32_t requesterVersion) {
  const std::uint8_t header[8] = {'Q', 'V', 'M',
                                  requesterVersion < 7 ? kWrappedVersionBefore7 : kWrappedVersionFrom7, 0, 0, 0, 0};
  writer->writeBytes(header, 8);
}

void finishWrappedStream(MovieWriter* writer) {
  writer->patchU32(4, static_cast<std::uint32_t>(writer->length()));
}

bool wrapJpegAsMovie(const std::uint8_t* data, std::int32_t length, std::int32_t requesterVersion,
                     MovieWriter* writer) {
  if (!data || length <= 0 || !writer) return false;
  std::int32_t width = 0, height = 0;
  {
    StreamReader reader(data, length);
    reader.tagEnd = length;
    JPEGDecoder decoder;
    if (!decoder.readHeader(&reader) || decoder.isProgressive()) return false;
    width = decoder.width();
    height = decoder.height();
  }
  if (width <= 0 || height <= 0) return false;  // tables only: no image to show
  const std::int32_t w = (width < kMaxWrappedImageSide ? width : kMaxWrappedImageSide) * 20;
  const std::int32_t h = (height < kMaxWrappedImageSide ? height : kMaxWrappedImageSide) * 20;

  writeWrappedHeader(writer, requesterVersion);
  writer->writeRect(0, w, 0, h);
  writer->writeU16(kFrameRate12);
  writer->writeU16(1);

  writer->openTag(tagValue(TagCode::BitmapJPEGComplete), true);
  writer->writeU16(kWrappedImageBitmapId);
  writer->writeBytes(kJpegDataPrefix, 4);
  writer->writeBytes(data, length);
  writer->closeTag();

  writer->openTag(tagValue(TagCode::ShapeBasic), true);
  writer->writeU16(kWrappedImageShapeId);
  writer->writeRect(0, w, 0, h);
  writer->writeU8(2);  // fill styles
  writer->writeU8(kClippedBitmapFill);
  writer->writeU16(kNoBitmapId);
  writer->writeBytes(kTwentyTimesMatrix, 7);
  writer->writeU8(kClippedBitmapFill);
  writer->writeU16(kWrappedImageBitmapId);
  writer->writeBytes(kTwentyTimesMatrix, 7);
  writer->writeU8(0);     // line styles
  writer->writeBits(2, 4);  // fill index bits
  writer->writeBits(0, 4);  // line index bits
  // Style change: move to (w, h), fill style 1 = the image.
  writer->writeBits(0, 1);
  writer->writeBits(0x05, 5);
  const std::int32_t moveBits = bitsNeeded(static_cast<std::uint32_t>(w > h ? w : h)) + 1;
  writer->writeBits(static_cast<std::uint32_t>(moveBits), 5);
  writer->writeBits(static_cast<std::uint32_t>(w), moveBits);
  writer->writeBits(static_cast<std::uint32_t>(h), moveBits);
  writer->writeBits(2, 2);
  writer->writeAxisEdge(-w, false);
  writer->writeAxisEdge(-h, true);
  writer->writeAxisEdge(w, false);
  writer->writeAxisEdge(h, true);
  writer->writeBits(0, 6);  // end of shape
  writer->flushBits();
  writer->closeTag();

  // The flags announce no matrix, so the image sits at (0, 0).
  writer->openTag(tagValue(TagCode::PlaceFlagged), false);
  writer->writeU8(kPlaceHasCharacter);
  writer->writeU16(1);  // depth
  writer->writeU16(kWrappedImageShapeId);
  writer->writeBits(0, 1);
  writer->writeBits(0, 1);
  writer->writeBits(16, 5);
  writer->writeBits(static_cast<std::uint32_t>(-w / 2), 16);
  writer->writeBits(static_cast<std::uint32_t>(-h / 2), 16);
  writer->flushBits();
  writer->closeTag();

  writer->openTag(tagValue(TagCode::FrameEnd), false);
  writer->closeTag();

  finishWrappedStream(writer);
  return true;
}
