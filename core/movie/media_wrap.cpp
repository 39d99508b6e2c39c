/*
 * Builds a one-frame movie stream in memory around a JPEG or MP3 file, through a MovieWriter
 * supplied by the caller. Both wrappers take the same path: inspect the file, write the 8-byte
 * header with an empty length, write the frame header and the tags, then go back to fill in the
 * length, which is known only at the end. The JPEG path refuses unsuitable data before its first
 * write, while the MP3 path accepts data with no frame in it and falls back to defaults. The media
 * bytes are copied as they are, not re-encoded.
 */
#include "core/movie/media_wrap.h"

#include "core/movie/jpeg_decoder.h"
#include "core/movie/movie_writer.h"
#include "core/movie/mp3_header.h"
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
// Event sounds of MP3 files: the codec in the format byte's high nibble, 16-bit samples.
constexpr std::uint32_t kMp3SoundFormat = 0x20;
constexpr std::uint32_t kSixteenBitSamples = 0x02;

// The frame header at data + at, when one is accepted there.
bool mp3HeaderAt(const std::uint8_t* data, std::int32_t length, std::int64_t at, Mp3FrameInfo* info) {
  if (at < 0 || length - at < 4 || data[at] != 0xff) return false;
  // Requiring 32 bits, the size of the header itself, means that an accepted frame moves a walk
  // forward by at least four bytes, so the counting loop in wrapMp3AsMovie ends.
  return parseMp3FrameHeader(data + at, static_cast<std::size_t>(length - at), info) && info->lengthBits >= 8 * 4;
}

}  // namespace

void writeWrappedHeader(MovieWriter* writer, std::int32_t requesterVersion) {
  const std::uint8_t header[8] = {'Q', 'V', 'M',
                                  requesterVersion < 7 ? kWrappedVersionBefore7 : kWrappedVersionFrom7, 0, 0, 0, 0};
  writer->writeBytes(header, 8);
}

void finishWrappedStream(MovieWriter* writer) {
  // Offset 4 is where the four zero bytes of the header lie, behind the signature and the version.
  // Call this after the last tag is closed, or the length comes out short.
  writer->patchU32(4, static_cast<std::uint32_t>(writer->length()));
}

bool wrapJpegAsMovie(const std::uint8_t* data, std::int32_t length, std::int32_t requesterVersion,
                     MovieWriter* writer) {
  if (!data || length <= 0 || !writer) return false;
  std::int32_t width = 0, height = 0;
  {
    // The decoder is declared after the reader it is given, so it is destroyed first. A
    // tables-only file passes both checks, because isProgressive also answers false without an
    // image; its zero size then stops it.
    StreamReader reader(data, length);
    reader.tagEnd = length;
    JPEGDecoder decoder;
    if (!decoder.readHeader(&reader) || decoder.isProgressive()) return false;
    width = decoder.width();
    height = decoder.height();
  }
  if (width <= 0 || height <= 0) return false;  // tables only: no image to show
  // Movie coordinates count twentieths of a pixel. The side is clamped before the multiplication,
  // which keeps the product small: 5000 pixels become 2880 and then 57600 units.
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
  // The added bit is for the sign of the two move fields. At the limit of 57600 the value takes 16
  // bits and moveBits is 17, which fits the 5-bit count written next.
  const std::int32_t moveBits = bitsNeeded(static_cast<std::uint32_t>(w > h ? w : h)) + 1;
  writer->writeBits(static_cast<std::uint32_t>(moveBits), 5);
  writer->writeBits(static_cast<std::uint32_t>(w), moveBits);
  writer->writeBits(static_cast<std::uint32_t>(h), moveBits);
  // Fill indices start at 1, as 0 means no fill, so 2 picks the second style above, the one with
  // the image's bitmap id. The four edges then run left, up, right and down, back to (w, h), which
  // closes the rectangle.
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

std::int32_t findFirstMp3Frame(const std::uint8_t* data, std::int32_t length) {
  if (!data) return -1;
  for (std::int32_t at = 0; length - at > 3; ++at) {
    Mp3FrameInfo info;
    if (!mp3HeaderAt(data, length, at, &info)) continue;
    const std::int64_t next = static_cast<std::int64_t>(at) + info.lengthBits / 8;
    Mp3FrameInfo following;
    // A stray FF byte can parse as a header by chance; the second header, or an exact fit to the
    // end, makes such a match unlikely.
    if (next == length || mp3HeaderAt(data, length, next, &following)) return at;
  }
  return -1;
}

bool wrapMp3AsMovie(const std::uint8_t* data, std::int32_t length, std::int32_t requesterVersion,
                    MovieWriter* writer) {
  if (!data || length <= 0 || !writer) return false;
  std::int32_t first = findFirstMp3Frame(data, length);
  if (first < 0) first = 0;
  Mp3FrameInfo firstFrame{};
  // After a failed search a lone header at offset 0 may still be accepted here and then supplies
  // rate and channels. Otherwise rate code 3 and stereo are assumed.
  const bool haveFrame = mp3HeaderAt(data, length, first, &firstFrame);
  std::uint32_t samples = 0;
  for (std::int64_t at = first; length - at > 3;) {
    Mp3FrameInfo info;
    // Counting stops at the first place without an accepted header, so trailing data of another
    // kind adds no samples, although it is copied with the rest.
    if (!mp3HeaderAt(data, length, at, &info)) break;
    samples += static_cast<std::uint32_t>(info.samples);
    at += info.lengthBits / 8;
  }
  const std::uint32_t rateCode = haveFrame ? static_cast<std::uint32_t>(mp3RateCode(firstFrame.version, firstFrame.rateIndex)) : 3;
  const std::uint32_t stereo = haveFrame && firstFrame.channels == 1 ? 0 : 1;

  writeWrappedHeader(writer, requesterVersion);
  writer->writeRect(0, 20, 0, 20);
  writer->writeU16(kFrameRate12);
  writer->writeU16(1);
  writer->openTag(tagValue(TagCode::SoundSample), true);
  writer->writeU16(kWrappedSoundId);
  // Rate code 3 in stereo gives 0x20 | 0x0c | 0x02 | 0x01 = 0x2f.
  writer->writeU8(kMp3SoundFormat | rateCode << 2 | kSixteenBitSamples | stereo);
  writer->writeU32(samples);
  writer->writeU16(0);  // no latency to skip
  writer->writeBytes(data + first, length - first);
  writer->closeTag();
  finishWrappedStream(writer);
  return true;
}
