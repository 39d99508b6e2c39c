// Media files loaded as movies, and the bitmaps and sounds of the dictionary.
#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/bitmap.h"
#include "core/movie/jpeg_decoder.h"
#include "core/movie/media_wrap.h"
#include "core/movie/movie.h"
#include "core/movie/movie_shared.h"
#include "core/movie/movie_writer.h"
#include "core/movie/mp3_header.h"
#include "core/movie/sound_decoder.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/render/raster/raster_image.h"

// Word 4 is the timeline's "init actions done" word for every kind.
static_assert(sizeof(SoundDescriptor) <= 4 * sizeof(std::uintptr_t), "a sound descriptor fits the kind words");
// makeCharacterSound builds the descriptor directly in the kind words, which is valid only with
// enough room and a suitable alignment.
static_assert(alignof(SoundDescriptor) <= alignof(std::uintptr_t), "kind words are aligned for a descriptor");

// The descriptor lives inside the record and has no memory of its own, so it lasts exactly as long
// as the record's block. Calling this again starts over with a fresh descriptor.
SoundDescriptor* makeCharacterSound(CharacterRecord* record) {
  if (!record) return nullptr;
  record->kind = CharacterKind::Sound;
  return new (record->kindWords) SoundDescriptor;
}

// The kind is checked first because a bitmap keeps an image pointer in the same words.
SoundDescriptor* characterSound(CharacterRecord* record) {
  if (!record || record->kind != CharacterKind::Sound) return nullptr;
  return reinterpret_cast<SoundDescriptor*>(record->kindWords);
}

// ByteRing writes ------------------------------------------------------------------------------------

bool ByteRing::write(const std::uint8_t* bytes, std::int32_t n) {
  if (n <= 0) return true;
  // A write is all or nothing, and one that would need the whole of freeSpace is refused as well.
  if (!buffer || n >= freeSpace()) return false;
  // The bytes may wrap round the end. With size 100, writePosition 90 and n 25, 10 bytes go to the
  // end, 15 to the start, and writePosition becomes 15.
  std::int32_t first = size - writePosition;
  if (first > n) first = n;
  std::memcpy(buffer + writePosition, bytes, static_cast<std::size_t>(first));
  if (n > first) std::memcpy(buffer, bytes + first, static_cast<std::size_t>(n - first));
  writePosition = (writePosition + n) % size;
  return true;
}

// The count is limited to what is buffered, so the read position cannot pass the write position;
// zero or a negative count drops nothing.
void ByteRing::drop(std::int32_t n) {
  std::int32_t count = available();
  if (n < count) count = n;
  if (count > 0) readPosition = (readPosition + count) % size;
}

void Movie::freeMp3Conversion() {
  if (mp3Conversion) {
    freeMemory(mp3Conversion->buffer);
    delete mp3Conversion;
    mp3Conversion = nullptr;
  }
  // A later streaming load writes its own header.
  mp3HeaderWritten = 0;
  // The durations belong to the stream that has just ended and would otherwise be added to the
  // next one.
  mp3TotalDurationMs = 0;
  mp3FrameDurationMs = 0;
}

// Wrapping whole files ------------------------------------------------------------------------------

void Movie::wrapMediaAsMovie(const std::uint8_t* data, std::int32_t length, bool isJPEG) {
  if (!data || length <= 0) return;
  MovieWriter writer;
  const std::int32_t requester = movieVersion();
  const bool wrapped = isJPEG ? wrapJpegAsMovie(data, length, requester, &writer)
                              : wrapMp3AsMovie(data, length, requester, &writer);
  // An image that cannot be read leaves the movie empty.
  if (!wrapped) return;
  // The writer's buffer is freed when this method returns.
  parseStream(writer.data(), writer.length());
  if (host_) host_->updateSoundId3(*this, data, length, kId3WholeFile);
}

// Streaming MP3 --------------------------------------------------------------------------------------

namespace {

// The rate has whole frames in the high byte and the fraction in the low one: 0x0c00 is 12.0.
constexpr std::uint32_t kFrameRate12 = 0x0c00;
// Written into the header as it stands, whatever number of frames arrives; frameCount counts the
// converted ones.
constexpr std::uint32_t kStreamedFrameCount = 1000;
// Where the frame rate lies in the converted stream's header: 8 header bytes, then a rectangle of
// 15-bit fields (9 bytes).
constexpr std::int32_t kStreamRateOffset = 17;

// The low nibble of both format bytes: rate code, 16-bit samples, stereo.
std::uint32_t streamFormatNibble(const Mp3FrameInfo& info) {
  // For example, rate code 3 gives 0x0f with two channels and 0x0e with one.
  return static_cast<std::uint32_t>(mp3RateCode(info.version, info.rateIndex)) << 2 | 0x02 |
         (info.channels == 1 ? 0u : 1u);
}

bool peekHeader(ByteRing* ring, std::int32_t offset, Mp3FrameInfo* info) {
  std::uint8_t bytes[4];
  // Reading goes through a copy of the ring's positions, so looking ahead consumes nothing.
  ByteRing view = *ring;
  view.readPosition = (ring->readPosition + offset) % ring->size;
  if (view.read(bytes, 4, false) < 4 || bytes[0] != 0xff) return false;
  // A frame shorter than its own 4-byte header is rejected, which also guarantees that each
  // accepted frame moves the reader on.
  return parseMp3FrameHeader(bytes, 4, info) && info->lengthBits >= 8 * 4;
}

}  // namespace

// Input passes through the ring in slices, whole frames are taken out and written as tags, and the
// tags of one call are parsed together at the end. The ring and mp3HeaderWritten last between
// calls, so a frame cut off at the end of one block is completed by the next.
void Movie::convertStreamingMP3(const std::uint8_t* data, std::int32_t length) {
  if (!data || length <= 0) return;
  if (!mp3Conversion) {
    auto* ring = new (std::nothrow) ByteRing;
    if (!ring) return;
    ring->buffer = static_cast<std::uint8_t*>(allocateMemory(kMp3RingBytes));
    if (!ring->buffer) {
      delete ring;
      return;
    }
    ring->size = kMp3RingBytes;
    mp3Conversion = ring;
  }
  if (host_) host_->updateSoundId3(*this, data, length, kId3StreamBlock);
  ByteRing* ring = mp3Conversion;

  std::int32_t offset = 0;
  auto appendSlice = [&] {
    std::int32_t n = length - offset;
    if (n > kMp3SliceBytes) n = kMp3SliceBytes;
    ring->write(data + offset, n);  // a slice that does not fit is dropped
    // The offset moves on even when the slice was dropped, so the loops below come to an end.
    offset += n;
    if (ring->available() > 127 && host_) {
      std::uint8_t last[128];
      ByteRing view = *ring;
      // The last 128 bytes can begin before the start of the buffer; adding size keeps the
      // position from going negative. With size 1000 and writePosition 50 the view starts at 922.
      view.readPosition = (ring->writePosition - 128 + ring->size) % ring->size;
      view.read(last, 128, false);
      host_->updateSoundId3(*this, last, 128, kId3TrailingBytes);
    }
  };

  MovieWriter out;
  bool wroteHeader = false;
  std::int32_t frames = 0;
  float durationSum = 0;  // single precision, as the frame rate has always been worked out
  std::uint8_t frame[kMaxStreamedMp3FrameBytes];

  appendSlice();
  for (;;) {
    while (ring->available() >= 4) {
      Mp3FrameInfo info;
      if (!peekHeader(ring, 0, &info)) {
        // No frame starts here: the search moves on by a single byte until a header fits.
        ring->drop(1);
        continue;
      }
      const std::int32_t frameBytes = info.lengthBits / 8;
      const std::int32_t buffered = ring->available();
      if (frameBytes > kMaxStreamedMp3FrameBytes) {
        // A frame too large for the local buffer is skipped in part, and the search for a header
        // resumes once another slice is in.
        ring->drop(buffered < kMaxStreamedMp3FrameBytes ? buffered : kMaxStreamedMp3FrameBytes);
        break;
      }
      if (buffered < frameBytes) break;
      // A frame is trusted only when another header follows it, which takes 4 more bytes. At the
      // end of the input a frame that ends exactly with the data is accepted. For a frame of 417
      // bytes, 417 buffered are accepted, 418 to 420 wait for the next call, and from 421 on the
      // following header is checked.
      if (buffered < frameBytes + 4) {
        if (offset < length) {
          appendSlice();
          continue;
        }
        if (buffered > frameBytes) break;
      } else {
        Mp3FrameInfo next;
        if (!peekHeader(ring, frameBytes, &next)) {
          // Without a header behind it this was a chance match inside other data, so only one byte
          // is dropped and not the supposed frame.
          ring->drop(1);
          continue;
        }
      }
      ring->read(frame, frameBytes, true);
      const std::uint32_t samples = static_cast<std::uint32_t>(info.samples);
      const bool firstOfMovie = !mp3HeaderWritten;
      if (firstOfMovie) {
        frameCount = 0;
        writeWrappedHeader(&out, 0);
        // kStreamRateOffset depends on the size of this rectangle: 5 bits of width and four fields
        // of 15 make 65 bits, padded to 9 bytes.
        out.writeRect(0, 200, 0, 200);
        out.writeU16(kFrameRate12);
        out.writeU16(kStreamedFrameCount);
        lastStarvationTime = static_cast<std::int32_t>(currentTime());
        const std::uint32_t nibble = streamFormatNibble(info);
        out.openTag(tagValue(TagCode::StreamSoundFormat), true);
        out.writeU8(nibble);
        out.writeU8(0x20 | nibble);
        out.writeU16(samples);
        out.writeU16(0);
        out.closeTag();
        mp3FrameDurationMs = info.durationMs;
        wroteHeader = true;
      }
      // The end tag comes before the sound data, so each MP3 frame's sound opens a new movie
      // frame.
      out.openTag(tagValue(TagCode::FrameEnd), false);
      out.closeTag();
      if (firstOfMovie) {
        // A silent frame ahead of the first, for the decoder's latency.
        out.openTag(tagValue(TagCode::StreamSoundData), true);
        out.writeU16(samples);
        out.writeU16(samples);
        static constexpr std::uint8_t kSilence[kMaxStreamedMp3FrameBytes] = {};
        // frameBytes cannot exceed the array, as larger frames were turned away above.
        out.writeBytes(kSilence, frameBytes);
        out.closeTag();
      }
      out.openTag(tagValue(TagCode::StreamSoundData), true);
      out.writeU16(samples);
      out.writeU16(samples);
      out.writeBytes(frame, frameBytes);
      out.closeTag();
      mp3HeaderWritten = 1;
      ++frameCount;
      ++frames;
      durationSum += static_cast<float>(info.durationMs);
    }
    // Whatever is left in the ring is an incomplete or unconfirmed frame and waits for the next
    // call.
    if (offset >= length) break;
    appendSlice();
  }

  mp3TotalDurationMs += durationSum;
  if (frames > 0 && durationSum > 0) {
    // The delay is the mean over this call's frames: 4 frames lasting 104 ms together give 26 ms.
    frameDelayMs = static_cast<std::int32_t>(durationSum / static_cast<float>(frames));
    if (wroteHeader) {
      // Whole frames per second; frames never last less than 24 ms, so this stays below 42.
      float rate = static_cast<float>(frames) * 1000.0f / durationSum;
      std::uint32_t whole = rate >= 255.0f ? 255u : static_cast<std::uint32_t>(rate);
      // Only the call that wrote the header can patch it, since the header lies at the start of
      // its own output. With 4 frames in 104 ms the rate is 38.46, cut to 38, and 0x2600 replaces
      // 0x0c00.
      out.patchU16(kStreamRateOffset, whole << 8);
    }
  }
  if (out.length() > 0) parseStream(out.data(), out.length());
}

// Bitmaps and sounds of the dictionary ---------------------------------------------------------------

RasterImage* Movie::bitmapImage(const CharacterRecord* record) {
  if (!record || record->kind != CharacterKind::Bitmap) return nullptr;
  return reinterpret_cast<RasterImage*>(record->kindWords[kBitmapImageWord]);
}

// Decodes on first use and keeps the image in the record, so later calls return it until its
// pixels are dropped. Null means that no pixels are to be had now; a later call tries again.
RasterImage* Movie::decodeCharacterBitmap(CharacterRecord* record) {
  if (!record || record->kind != CharacterKind::Bitmap || !record->movie) return nullptr;
  // An imported record is decoded by its owner, whose data its offsets refer to.
  if (record->movie != this) return record->movie->decodeCharacterBitmap(record);
  RasterImage* image = bitmapImage(record);
  if (image && image->pixelRows) return image;
  // The definition runs from the tag's header to its end, all of it present once filed.
  if (!data_ || record->dataOffset < 0 || record->dataEnd <= record->dataOffset) return nullptr;
  std::int32_t end = record->dataEnd < bytesAvailable ? record->dataEnd : bytesAvailable;
  if (end <= record->dataOffset) return nullptr;
  if (!image) {
    void* memory = allocateMemory(sizeof(RasterImage));
    if (!memory) return nullptr;
    image = new (memory) RasterImage;
    // Stored before decoding, so the image object stays with the record even if decoding fails,
    // and freeKindParts releases it.
    record->kindWords[kBitmapImageWord] = reinterpret_cast<std::uintptr_t>(image);
  }
  // Within the budget: the images no drawing has locked make room first; an image that still does
  // not fit stays empty, as one that memory cannot hold, and its fills paint their fallback colour.
  const std::size_t budget = decodedBitmapBudget();
  // The leading colons select the free function, which works out the size from the definition; the
  // member of the same name adds up what this movie holds already.
  const std::size_t wanted = ::decodedBitmapBytes(data_ + record->dataOffset, end - record->dataOffset);
  if (decodedBitmapBytes() + wanted > budget) {
    dropDecodedBitmaps();
    // Locked images survive the drop, so the sum is checked again: with a budget of 100, 85 locked
    // and 20 wanted, the image is refused.
    if (decodedBitmapBytes() + wanted > budget) return nullptr;
  }
  bool decoded = ::decodeBitmap(data_ + record->dataOffset, end - record->dataOffset, movieVersion(), image, this);
  return decoded ? image : nullptr;
}

RasterImage* Movie::bitmapForFill(std::uint16_t id) {
  CharacterRecord* record = findCharacter(id);
  if (!record || record->kind != CharacterKind::Bitmap) return nullptr;
  if (RasterImage* image = decodeCharacterBitmap(record)) return image;
  // A failed decode still hands out the empty image if the record has one, so a fill can tell it
  // from an id that is no bitmap.
  return bitmapImage(record);
}

void Movie::readSharedJpegTables(const StreamReader& tagBody) {
  // The first tables read stay in force; later tags do not replace them.
  if (sharedJpegTables_) return;
  sharedJpegTables_ = ::loadSharedJpegTables(tagBody);
}

std::size_t Movie::decodedBitmapBytes() const {
  std::size_t total = 0;
  for (CharacterRecord* record : dictionary_) {
    for (; record; record = record->next) {
      const RasterImage* image = bitmapImage(record);
      // Both factors are widened before multiplying, so that the product is not worked out in 32
      // bits. Images without pixels count as nothing.
      if (image && image->pixelRows) total += std::size_t(image->rowBytes) * std::size_t(image->height);
    }
  }
  return total;
}

void Movie::dropDecodedBitmaps() {
  for (CharacterRecord* record : dictionary_) {
    for (; record; record = record->next) {
      RasterImage* image = bitmapImage(record);
      // Only unlocked images give up their pixels. The image object stays in the record, and
      // decodeCharacterBitmap fills it again when needed.
      if (image && image->lockCount == 0) image->free();
    }
  }
  recordPool_.releaseEmptyChunks();
}

// Releases what the kind words refer to; the record itself is left to freeCharacterRecord.
void Movie::freeKindParts(CharacterRecord* record) {
  switch (record->kind) {
    case CharacterKind::Bitmap:
      if (RasterImage* image = bitmapImage(record)) {
        image->free();
        // The image was built by placement new in memory from allocateMemory, so it is destroyed
        // explicitly and its memory freed separately.
        image->~RasterImage();
        freeMemory(image);
        record->kindWords[kBitmapImageWord] = 0;
      }
      break;
    case CharacterKind::Sound:
      // No channel may go on reading the definition.
      if (core_ && core_->mixer) core_->mixer->stopSound(characterSound(record));
      break;
    default:
      // Video frame data stays in the stream; the record keeps no tables of its own.
      break;
  }
}
