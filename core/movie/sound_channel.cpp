/*
 * Manages what one playing sound owns and how it is set up before mixing. Event sounds hold a
 * counted block of bytes, while streamed sounds copy each block into a buffer that is reused; both
 * are then described by the channel's own source descriptor. In- and out-points, loops and
 * envelope are laid over the defaults by later calls. Channels and blocks are both counted, and
 * the last release frees them.
 */
#include "core/movie/sound_channel.h"

#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/sound_mixer.h"

SoundChannelHooks& soundChannelHooks() {
  static SoundChannelHooks hooks;
  return hooks;
}

// --- SoundDataBlock --------------------------------------------------------

SoundDataBlock* SoundDataBlock::copyOf(const uint8_t* bytes, uint32_t length) {
  void* memory = allocateMemory(sizeof(SoundDataBlock));
  if (!memory) return nullptr;
  auto* block = new (memory) SoundDataBlock();
  // A zero length still gives a valid block, with null bytes, so null means only that memory ran
  // out. The caller owns the first reference.
  if (length > 0) {
    block->bytes_ = static_cast<uint8_t*>(allocateMemory(length));
    if (!block->bytes_) {
      block->~SoundDataBlock();
      freeMemory(memory);
      return nullptr;
    }
    if (bytes) {
      std::memcpy(block->bytes_, bytes, length);
    } else {
      std::memset(block->bytes_, 0, length);
    }
    block->length_ = length;
  }
  return block;
}

void SoundDataBlock::release() {
  // The acquire-release order makes the other holders' work on the block visible to the thread
  // that frees it.
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  freeMemory(bytes_);
  this->~SoundDataBlock();
  freeMemory(this);
}

// --- SoundChannel ----------------------------------------------------------

SoundChannel::SoundChannel() = default;

SoundChannel::~SoundChannel() {
  if (SoundMixer* owner = mixer.load()) {
    // Only reachable when deleted directly while listed: take a reference so that
    // the purge does not delete us a second time.
    refCount.fetch_add(1);
    stopped.store(1);
    owner->purgeStoppedChannels();
  }
  // The channel owns its decoder. It goes before the sound bytes, so that no decoder outlasts the
  // data it was bound to.
  delete decoder;
  decoder = nullptr;
  if (soundObject) {
    if (auto releaseObject = soundChannelHooks().releaseSoundObject) releaseObject(soundObject);
    soundObject = nullptr;
  }
  dropData();
  freeMemory(streamBytes_);
}

void SoundChannel::release() {
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SoundChannel::stop() {
  if (SoundMixer* owner = mixer.load()) {
    owner->stopChannel(this);
  } else {
    // Outside a mixer there is no list to leave, so the mark alone is enough.
    stopped.store(1);
  }
}

int32_t SoundChannel::streamFramePosition() const {
  SoundMixer* owner = mixer.load();
  if (!owner) return 0;
  const int32_t samplesPerFrame = static_cast<int32_t>(source.sampleCount);
  if (samplesPerFrame <= 0) return 0;
  owner->lock();
  // Buffers count as played when the device has taken them; what it still holds is not heard yet.
  int64_t heard = static_cast<int64_t>(played) - (owner->heldSamples() >> soundRateShift(source.format));
  if (!starved) {
    int32_t since = timeDifference(currentTime(), lastBufferTime);
    if (since < 0) since = 0;
    // The time since the last buffer finished, in 44100 Hz samples, in this rate.
    heard += (static_cast<int64_t>(since < 63 ? since : 63) * 44) >> soundRateShift(source.format);
  }
  owner->unlock();
  if (heard < 0 && played >= 0) heard = 0;  // less held than nothing played (a wrapped count stays as it is)
  // Adding half a frame rounds to the nearest: with 1000 samples per frame, 1499 gives 1 and 1500
  // gives 2.
  return static_cast<int32_t>((heard + samplesPerFrame / 2) / samplesPerFrame);
}

void SoundChannel::dropData() {
  if (data_) data_->release();
  data_ = nullptr;
}

void SoundChannel::setSourceFormat(uint32_t format) {
  source.format = format;
  // ADPCM and the speech codec always write 16-bit samples, speech in mono.
  uint32_t decoded = format & 0x0F;
  switch (format & SoundFormatBits::kCompressionMask) {
    case 0x10:
      decoded |= SoundFormatBits::k16Bit;
      break;
    case 0x50:
    case 0x60:
      // For example 0x65, stereo with the 16-bit flag clear, becomes 0x06: 16-bit mono at the same
      // rate. source.format keeps the original bits.
      decoded = (decoded | SoundFormatBits::k16Bit) & ~SoundFormatBits::kStereo;
      break;
    default:
      break;
  }
  decodedFormat_ = decoded;
}

bool SoundChannel::setEventSound(const SoundDescriptor* sound, SoundDataBlock* data) {
  // The old block goes first, so a block passed in again must be held by the caller's own
  // reference too.
  dropData();
  descriptor = sound;
  source = SoundDescriptor();
  if (!sound) return false;
  if (data) {
    // A fresh copy already comes with one reference. Either way the channel ends up with exactly
    // one, which dropData gives back.
    data->retain();
  } else {
    data = SoundDataBlock::copyOf(sound->data, sound->data ? sound->dataLength : 0);
    if (!data) return false;
  }
  data_ = data;
  setSourceFormat(sound->format);
  source.sampleCount = sound->sampleCount;
  source.mp3Seek = sound->mp3Seek;
  source.data = data->length() ? data->bytes() : nullptr;
  source.dataLength = data->length();
  return true;
}

void SoundChannel::setStreamSound(const SoundDescriptor* stream) {
  dropData();
  descriptor = stream;
  source = SoundDescriptor();
  if (!stream) return;
  setSourceFormat(stream->format);
  // For a stream this is samples per frame, the divisor in streamFramePosition.
  source.sampleCount = stream->sampleCount;
  source.mp3Seek = stream->mp3Seek;
}

bool SoundChannel::setStreamBlock(const uint8_t* bytes, uint32_t length) {
  if (!bytes) length = 0;
  // The buffer only grows, and its old contents are not carried over because each block replaces
  // the last. Growing moves the bytes, so a decoder must be bound again before it reads the new
  // block.
  if (length > streamCapacity_) {
    auto* grown = static_cast<uint8_t*>(allocateMemory(length));
    if (!grown) {
      // The old buffer and its capacity stay for a later try, but source is emptied so the
      // previous block is not played again.
      source.data = nullptr;
      source.dataLength = 0;
      return false;
    }
    freeMemory(streamBytes_);
    streamBytes_ = grown;
    streamCapacity_ = length;
  }
  if (length) std::memcpy(streamBytes_, bytes, length);
  source.data = length ? streamBytes_ : nullptr;
  source.dataLength = length;
  return true;
}

void SoundChannel::applySoundInfo(const SoundInfo& info) {
  playFlags = info.playFlags;
  // Fields whose present bit is clear keep their earlier values. Positions above 0x7fffffff become
  // 0x7fffffff, which equals kSoundPositionEnd.
  if (info.present & 0x01) inPoint = clampSoundPosition(info.inPoint);
  if (info.present & 0x02) outPoint = clampSoundPosition(info.outPoint);
  if (info.present & 0x04) loops = info.loopCount;
  if (info.present & 0x08) {
    int32_t count = info.pointCount;
    if (count < 0) count = 0;
    if (count > kMaxEnvelopePoints) count = kMaxEnvelopePoints;
    envelope.pointCount = count;
    for (int32_t i = 0; i < count; ++i) envelope.points[i] = info.envelope[i];
  }
}

void SoundChannel::applyScriptStart(double seconds, int32_t loopCount) {
  int32_t point = 0;
  // 1.5 seconds gives 66150. Zero or negative seconds keep the in-point already set, for instance
  // by applySoundInfo.
  if (seconds > 0 && clampSoundPosition(seconds * 44100.0, &point)) inPoint = point;
  if (loopCount > 0) loops = loopCount;
}
