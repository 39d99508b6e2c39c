/*
 * Holds what the decoders share: rate and position helpers, binding to a source, plain PCM
 * copying, and the choice of decoder by compression bits. A decoder must be bound before use, then
 * keeps its own place between decode calls. SoundDecoderSet makes one of each kind and owns them.
 */
#include "core/movie/sound_decoder.h"

#include <cmath>
#include <cstring>
#include <new>

int32_t soundRateForCode(uint32_t rateCode) {
  static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
  // The mask only keeps the index in range. A whole format byte must go through soundRateCode
  // first: 0x0C passed directly would give 5512, not 44100.
  return kRates[rateCode & 3];
}

int32_t clampSoundPosition(uint32_t position) {
  return position > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(position);
}

bool clampSoundPosition(double position, int32_t* out) {
  // Range and NaN are checked before the cast because converting such a double to int32_t is
  // undefined. A refused value leaves out untouched.
  if (!std::isfinite(position)) return false;
  if (position <= 0) {
    *out = 0;
  } else if (position >= 2147483647.0) {
    *out = 0x7fffffff;
  } else {
    *out = static_cast<int32_t>(position);
  }
  return true;
}

void SoundDecoder::bindSource(const SoundDescriptor* descriptor, bool restart) {
  source_ = descriptor;
  // data_ is set before setup because the ADPCM setup reads it. The descriptor is kept by pointer,
  // so it must outlive the binding.
  data_ = descriptor ? descriptor->data : nullptr;
  setup(descriptor, restart);
}

// --- PCM -------------------------------------------------------------------

void PCMSoundDecoder::setup(const SoundDescriptor* descriptor, bool) {
  frameBytes_ = descriptor ? soundFrameBytes(descriptor->format) : 1;
  position_ = 0;
}

int32_t PCMSoundDecoder::decode(void* destination, int32_t count) {
  if (count <= 0) return 0;
  if (destination) {
    // Copy what the data really holds; the rest is silence.
    int64_t available = 0;
    if (source_ && data_) {
      // A partial frame at the end is dropped. With 10 bytes of 16-bit mono there are 5 frames;
      // from position 3, a request for 4 copies 2 and fills 2 with silence.
      int64_t totalFrames = source_->dataLength / frameBytes_;
      available = totalFrames > position_ ? totalFrames - position_ : 0;
    }
    int64_t copy = available < count ? available : count;
    auto* out = static_cast<uint8_t*>(destination);
    if (copy > 0) std::memcpy(out, data_ + position_ * frameBytes_, static_cast<std::size_t>(copy * frameBytes_));
    // Eight-bit samples are unsigned, so their silence is the midpoint 0x80.
    bool eightBit = !(source_ && (source_->format & SoundFormatBits::k16Bit));
    std::memset(out + copy * frameBytes_, eightBit ? 0x80 : 0, static_cast<std::size_t>((count - copy) * frameBytes_));
  }
  // The position moves on past the end as well, and later calls then give pure silence. A skip is
  // just this addition.
  position_ += count;
  return count;
}

// --- factory and set -------------------------------------------------------

bool isSoundFormatSupported(uint32_t format) {
  uint32_t nibble = format & SoundFormatBits::kCompressionMask;
  return format < 0x70 && nibble != 0x40;
}

SoundDecoder* createSoundDecoder(uint32_t compressionNibble) {
  switch (compressionNibble & SoundFormatBits::kCompressionMask) {
    case 0x00:
    case 0x30:
      // Null can mean short memory as well as a refused compression. The caller owns the result.
      return new (std::nothrow) PCMSoundDecoder();
    case 0x10:
      return new (std::nothrow) ADPCMSoundDecoder();
    case 0x20:
      return new (std::nothrow) MP3SoundDecoder();
    case 0x50:
    case 0x60:
      return new (std::nothrow) NellymoserSoundDecoder();
    default:
      return nullptr;
  }
}

bool SoundDecoderSet::create() {
  deleteAll();
  pcm_ = createSoundDecoder(0x00);
  adpcm_ = createSoundDecoder(0x10);
  mp3_ = createSoundDecoder(0x20);
  speech_ = createSoundDecoder(0x60);
  // After a failure the decoders that were made stay until deleteAll.
  return pcm_ && adpcm_ && mp3_ && speech_;
}

SoundDecoder* SoundDecoderSet::decoderFor(uint32_t compressionNibble) const {
  switch (compressionNibble & SoundFormatBits::kCompressionMask) {
    case 0x00:
    case 0x30:
      return pcm_;
    case 0x10:
      return adpcm_;
    case 0x20:
      return mp3_;
    case 0x50:
    case 0x60:
      return speech_;
    default:
      return nullptr;
  }
}

bool SoundDecoderSet::contains(const SoundDecoder* decoder) const {
  return decoder && (decoder == pcm_ || decoder == adpcm_ || decoder == mp3_ || decoder == speech_);
}

void SoundDecoderSet::deleteAll() {
  // Pointers given out by decoderFor die here. ~SoundChannel deletes its decoder field, so that
  // field must not still hold one of them when a channel is destroyed.
  delete pcm_;
  delete adpcm_;
  delete mp3_;
  delete speech_;
  pcm_ = adpcm_ = mp3_ = speech_ = nullptr;
}
