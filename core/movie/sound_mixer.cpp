/*
 * Turns a linked list of sound channels into finished buffers for a wave output device, and holds
 * the in-place sample functions this needs. startChannel appends a channel and opens the device on
 * demand. From then on onTimer finds free buffers, and mixBuffer decodes the live channels into
 * scratch blocks, converts, shapes and sums them; onBufferDone marks a played buffer free again.
 * Stopping takes two steps: a channel is first marked, and purgeStoppedChannels later unlinks and
 * releases it. The channel list and buffer headers are guarded by the device's lock, while the
 * busy flag keeps a mix from being re-entered or purged under its own feet. init has to run before
 * the first start, since the buffer sizes come from it.
 */
#include "core/movie/sound_mixer.h"

#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie_shared.h"

namespace {

int16_t saturate16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

int32_t saturate32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t clampLevel(uint32_t level) { return level > 0x8000 ? 0x8000 : static_cast<int32_t>(level); }

// Unsigned 8-bit samples rest at 0x80, signed 16-bit ones at 0. Null data is accepted because a
// channel without a scratch block is still advanced through the same code.
void fillSilence(uint8_t* data, int32_t frames, uint32_t format) {
  if (!data || frames <= 0) return;
  std::memset(data, (format & SoundFormatBits::k16Bit) ? 0 : 0x80,
              static_cast<std::size_t>(frames) * soundFrameBytes(format));
}

}  // namespace

// --- sample functions ------------------------------------------------------

void halveRate8Bit(uint8_t* data, int32_t frames, bool stereo) {
  const int32_t out = frames / 2;
  if (stereo) {
    for (int32_t k = 0; k < out; ++k) {
      data[2 * k] = static_cast<uint8_t>((data[4 * k] + data[4 * k + 2]) >> 1);
      data[2 * k + 1] = static_cast<uint8_t>((data[4 * k + 1] + data[4 * k + 3]) >> 1);
    }
  } else {
    for (int32_t k = 0; k < out; ++k) data[k] = data[2 * k];
  }
}

void halveRate16Bit(int16_t* data, int32_t frames, bool stereo) {
  const int32_t out = frames / 2;
  if (stereo) {
    for (int32_t k = 0; k < out; ++k) {
      data[2 * k] = static_cast<int16_t>((data[4 * k] + data[4 * k + 2]) / 2);
      data[2 * k + 1] = static_cast<int16_t>((data[4 * k + 1] + data[4 * k + 3]) / 2);
    }
  } else {
    for (int32_t k = 0; k < out; ++k) data[k] = data[2 * k];
  }
}

// Needs room for twice the frames. It runs from the end so that no input is overwritten before it
// is read. Each input frame becomes two: the mean with its predecessor, then itself. With a last
// frame of 100, mono 110, 130 becomes 105, 110, 120, 130.
void doubleRate8Bit(uint8_t* data, int32_t frames, bool stereo, const uint8_t* lastFrame) {
  const int32_t channels = stereo ? 2 : 1;
  for (int32_t k = frames - 1; k >= 0; --k) {
    for (int32_t c = channels - 1; c >= 0; --c) {
      const int32_t current = data[k * channels + c];
      const int32_t previous = k > 0 ? data[(k - 1) * channels + c] : lastFrame[c];
      data[(2 * k + 1) * channels + c] = static_cast<uint8_t>(current);
      data[2 * k * channels + c] = static_cast<uint8_t>((previous + current) >> 1);
    }
  }
}

void doubleRate16Bit(int16_t* data, int32_t frames, bool stereo, const int16_t* lastFrame) {
  const int32_t channels = stereo ? 2 : 1;
  for (int32_t k = frames - 1; k >= 0; --k) {
    for (int32_t c = channels - 1; c >= 0; --c) {
      const int32_t current = data[k * channels + c];
      const int32_t previous = k > 0 ? data[(k - 1) * channels + c] : lastFrame[c];
      data[(2 * k + 1) * channels + c] = static_cast<int16_t>(current);
      data[2 * k * channels + c] = static_cast<int16_t>((previous + current) / 2);
    }
  }
}

// Only the low four bits of a format count here. Rate is changed first, in the source's width and
// channels, so lastFrame can be used as it was stored; the channel step comes last and therefore
// works in the target's width.
void convertSamples(uint8_t* data, int32_t duration, uint32_t from, uint32_t to, const uint8_t* lastFrame) {
  from &= 0x0F;
  to &= 0x0F;
  if (from == to || duration <= 0 || !data) return;
  int32_t frames = duration >> soundRateShift(from);
  const bool stereo = from & SoundFormatBits::kStereo;
  const bool wide = from & SoundFormatBits::k16Bit;
  // Without a preceding frame the interpolation starts from silence.
  int16_t last16[2] = {0, 0};
  uint8_t last8[2] = {0x80, 0x80};
  if (lastFrame) {
    std::memcpy(wide ? static_cast<void*>(last16) : static_cast<void*>(last8), lastFrame,
                static_cast<std::size_t>(soundFrameBytes(from)));
  }
  if (!stereo) {
    last16[1] = last16[0];
    last8[1] = last8[0];
  }

  // Rate, in the source's width and channels.
  uint32_t rate = soundRateCode(from);
  const uint32_t targetRate = soundRateCode(to);
  auto* samples16 = reinterpret_cast<int16_t*>(data);
  while (rate > targetRate) {
    if (wide) {
      halveRate16Bit(samples16, frames, stereo);
    } else {
      halveRate8Bit(data, frames, stereo);
    }
    frames /= 2;
    --rate;
  }
  // The same last frame serves each doubling pass, since a doubled block still ends on its
  // source's last frame.
  while (rate < targetRate) {
    if (wide) {
      doubleRate16Bit(samples16, frames, stereo, last16);
    } else {
      doubleRate8Bit(data, frames, stereo, last8);
    }
    frames *= 2;
    ++rate;
  }

  // Width.
  const int32_t samples = frames * (stereo ? 2 : 1);
  const bool targetWide = to & SoundFormatBits::k16Bit;
  if (!wide && targetWide) {
    // Samples grow from one byte to two, so the loop runs backwards to keep unread bytes intact. 0
    // becomes -32768 and 255 becomes 32512.
    for (int32_t i = samples - 1; i >= 0; --i) samples16[i] = static_cast<int16_t>((data[i] - 128) * 256);
  } else if (wide && !targetWide) {
    // The arithmetic shift keeps the high byte and the bias makes it unsigned: -32768 gives 0,
    // 32767 gives 127 + 128 = 255.
    for (int32_t i = 0; i < samples; ++i) data[i] = static_cast<uint8_t>((samples16[i] >> 8) + 128);
  }

  // Channels.
  const bool targetStereo = to & SoundFormatBits::kStereo;
  if (!stereo && targetStereo) {
    if (targetWide) {
      // Backwards again, because frame i spreads to samples 2i and 2i + 1.
      for (int32_t i = frames - 1; i >= 0; --i) samples16[2 * i] = samples16[2 * i + 1] = samples16[i];
    } else {
      for (int32_t i = frames - 1; i >= 0; --i) data[2 * i] = data[2 * i + 1] = data[i];
    }
  } else if (stereo && !targetStereo) {
    if (targetWide) {
      for (int32_t i = 0; i < frames; ++i) {
        samples16[i] = static_cast<int16_t>((samples16[2 * i] + samples16[2 * i + 1]) / 2);
      }
    } else {
      for (int32_t i = 0; i < frames; ++i) data[i] = static_cast<uint8_t>((data[2 * i] + data[2 * i + 1]) >> 1);
    }
  }
}

// The level runs from 0 to 0x8000 and carries 15 more fraction bits, so a slow ramp can move by
// less than one level unit per frame. The first shift drops the fraction, the second divides by
// full volume: a sample of 1000 at level 0x4000 gives 1000 * 16384 >> 15 = 500. A stride of 2
// scales one side of interleaved stereo.
void rampVolume16Bit(int16_t* samples, int32_t count, int32_t stride, int32_t level, int32_t step) {
  int64_t current = level;
  for (int32_t i = 0; i < count; ++i) {
    int16_t* s = samples + static_cast<std::ptrdiff_t>(i) * stride;
    *s = saturate16((static_cast<int64_t>(*s) * (current >> 15)) >> 15);
    current += step;
  }
}

void rampVolume8Bit(uint8_t* samples, int32_t count, int32_t stride, int32_t level, int32_t step) {
  int64_t current = level;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* s = samples + static_cast<std::ptrdiff_t>(i) * stride;
    // The 0x80 midpoint is taken off before scaling and put back after it; otherwise a lower
    // volume would shift the resting level. At half volume 255 becomes 63 + 128 = 191.
    int64_t v = ((static_cast<int64_t>(*s) - 128) * (current >> 15)) >> 15;
    v += 128;
    *s = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    current += step;
  }
}

namespace {

// Ramps frames of a block from levels (with 15 fraction bits) by steps per frame.
void rampBlock(uint32_t format, uint8_t* data, int32_t frames, int64_t left, int64_t leftStep, int64_t right,
               int64_t rightStep) {
  const bool stereo = format & SoundFormatBits::kStereo;
  const bool wide = format & SoundFormatBits::k16Bit;
  if (stereo) {
    if (wide) {
      auto* s = reinterpret_cast<int16_t*>(data);
      rampVolume16Bit(s, frames, 2, saturate32(left), saturate32(leftStep));
      rampVolume16Bit(s + 1, frames, 2, saturate32(right), saturate32(rightStep));
    } else {
      rampVolume8Bit(data, frames, 2, saturate32(left), saturate32(leftStep));
      rampVolume8Bit(data + 1, frames, 2, saturate32(right), saturate32(rightStep));
    }
  } else {
    // A mono block has one level, so it gets the mean of left and right.
    const int32_t level = saturate32((left + right) / 2);
    const int32_t step = saturate32((leftStep + rightStep) / 2);
    if (wide) {
      rampVolume16Bit(reinterpret_cast<int16_t*>(data), frames, 1, level, step);
    } else {
      rampVolume8Bit(data, frames, 1, level, step);
    }
  }
}

}  // namespace

// Positions of points, start and duration count 44100 Hz samples, whatever the block's format;
// start is where the block lies within the envelope. The block is cut at the envelope points it
// crosses and each piece is ramped by itself. The points have to be in ascending order of
// position, as the search below stops at the first one beyond the current position.
void applyEnvelope(uint32_t format, uint8_t* data, int32_t duration, int32_t start, const SoundEnvelope& envelope) {
  int32_t count = envelope.pointCount;
  if (count > kMaxEnvelopePoints) count = kMaxEnvelopePoints;
  if (count <= 0 || !data || duration <= 0) return;
  const int32_t shift = soundRateShift(format);
  const int32_t frameBytes = soundFrameBytes(format);
  int32_t frames = duration >> shift;
  int64_t current = start;
  uint8_t* block = data;
  while (frames > 0) {
    // Every point before i lies at or before the current position.
    int32_t i = 0;
    while (i < count && envelope.points[i].position <= current) ++i;
    // Before the first point and from the last one on there is nothing to interpolate towards, so
    // the nearest point's level is held for the rest of the block.
    if (i == 0 || i == count) {
      const SoundEnvelopePoint& p = envelope.points[i == 0 ? 0 : count - 1];
      rampBlock(format, block, frames, static_cast<int64_t>(clampLevel(p.leftLevel)) << 15, 0,
                static_cast<int64_t>(clampLevel(p.rightLevel)) << 15, 0);
      return;
    }
    const SoundEnvelopePoint& a = envelope.points[i - 1];
    const SoundEnvelopePoint& b = envelope.points[i];
    const int64_t untilNext = (static_cast<int64_t>(b.position) - current) >> shift;
    if (untilNext == 0) {
      // Less than one frame to the next point: a step, no division by a zero span.
      current = b.position;
      continue;
    }
    const int32_t run = untilNext < frames ? static_cast<int32_t>(untilNext) : frames;
    const int64_t span = (static_cast<int64_t>(b.position) - a.position) >> shift;  // >= untilNext >= 1
    const int64_t offset = (current - a.position) >> shift;
    const int64_t la = clampLevel(a.leftLevel), lb = clampLevel(b.leftLevel);
    const int64_t ra = clampLevel(a.rightLevel), rb = clampLevel(b.rightLevel);
    // The difference gets its 15 fraction bits before the division, or short steps would truncate
    // to zero. From level 0 to 0x8000 over 5512 frames the step is 32768 * 32768 / 5512 = 194800.
    const int64_t leftStep = (lb - la) * 32768 / span;
    const int64_t rightStep = (rb - ra) * 32768 / span;
    // The start level is worked out from point a and the frames since it, so a segment split over
    // two blocks goes on as one ramp. With that step and an offset of 500 it is 97400000, which is
    // level 2972.
    rampBlock(format, block, run, la * 32768 + leftStep * offset, leftStep, ra * 32768 + rightStep * offset,
              rightStep);
    block += static_cast<std::ptrdiff_t>(run) * frameBytes;
    frames -= run;
    current += static_cast<int64_t>(run) << shift;
  }
}

void combineSoundTransforms(SoundTransform* out, const SoundTransform& s, const SoundTransform& t) {
  // The terms are percentages, hence the division by 100: 50 after 50 gives 25. Two products of
  // 32-bit values can together exceed 64 bits, so the sum is 128 bits wide and is then clamped.
  auto term = [](int64_t a, int64_t b, int64_t c, int64_t d) {
    const __int128 sum = (static_cast<__int128>(a) * b + static_cast<__int128>(c) * d) / 100;
    return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
  };
  // Built in a local, because out may be s or t and the later terms still read both.
  SoundTransform r;
  r.volume = saturate32(static_cast<int64_t>(s.volume) * t.volume / 100);
  r.leftFromLeft = term(t.leftFromLeft, s.leftFromLeft, t.leftFromRight, s.rightFromLeft);
  r.leftFromRight = term(t.leftFromLeft, s.leftFromRight, t.leftFromRight, s.rightFromRight);
  r.rightFromLeft = term(t.rightFromLeft, s.leftFromLeft, t.rightFromRight, s.rightFromLeft);
  r.rightFromRight = term(t.rightFromLeft, s.leftFromRight, t.rightFromRight, s.rightFromRight);
  *out = r;
}

// Works on 16-bit blocks only; 8-bit data stays as it is. Mono has no sides to cross, so only the
// volume applies to it.
void applySoundTransform(uint8_t* samples, int32_t frames, uint32_t format, const SoundTransform& transform) {
  if (!(format & SoundFormatBits::k16Bit) || transform.isIdentity() || !samples) return;
  auto* s = reinterpret_cast<int16_t*>(samples);
  const int64_t volume = transform.volume;
  if (!(format & SoundFormatBits::kStereo)) {
    for (int32_t i = 0; i < frames; ++i) s[i] = saturate16(s[i] * volume / 100);
    return;
  }
  // With factors up to 2^15 in size, a side's two products sum to at most 2^31, and the volume
  // brings that to 2^46. That lets ordinary transforms use 64-bit arithmetic.
  auto small = [](int32_t v) { return v >= -32768 && v <= 32768; };
  if (small(transform.volume) && small(transform.leftFromLeft) && small(transform.leftFromRight) &&
      small(transform.rightFromLeft) && small(transform.rightFromRight)) {
    // Every product fits 64 bits here.
    for (int32_t i = 0; i < frames; ++i) {
      // Both sides are read before either is written, as the new right sample still needs the old
      // left one. The divisor 10000 undoes two percentages: at volume 50 and leftFromLeft 100 a
      // left sample of 1000 gives 500.
      const int64_t left = s[2 * i], right = s[2 * i + 1];
      s[2 * i] = saturate16(volume * (transform.leftFromLeft * left + transform.leftFromRight * right) / 10000);
      s[2 * i + 1] = saturate16(volume * (transform.rightFromLeft * left + transform.rightFromRight * right) / 10000);
    }
    return;
  }
  // Full 32-bit factors can reach about 2^78 here, which is too much for 64 bits.
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t left = s[2 * i], right = s[2 * i + 1];
    // Wide intermediates: script transforms may hold any percentages.
    const __int128 l = static_cast<__int128>(volume) *
                       (static_cast<int64_t>(transform.leftFromLeft) * left +
                        static_cast<int64_t>(transform.leftFromRight) * right) / 10000;
    const __int128 r = static_cast<__int128>(volume) *
                       (static_cast<int64_t>(transform.rightFromLeft) * left +
                        static_cast<int64_t>(transform.rightFromRight) * right) / 10000;
    s[2 * i] = static_cast<int16_t>(l > 32767 ? 32767 : (l < -32768 ? -32768 : l));
    s[2 * i + 1] = static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
  }
}

// --- completions -----------------------------------------------------------

SoundCompletionList::~SoundCompletionList() {
  auto releaseObject = soundChannelHooks().releaseSoundObject;
  for (ClipReference*& slot : slots_) {
    if (slot && releaseObject) releaseObject(slot);
    slot = nullptr;
  }
}

// The reference is taken only once a free slot is found, so a refused object keeps its count.
// Slots fill from the front and only drain empties them, all at once, so the used slots have no
// gaps.
bool SoundCompletionList::queue(ClipReference* object) {
  if (!object) return false;
  for (ClipReference*& slot : slots_) {
    if (!slot) {
      if (auto retainObject = soundChannelHooks().retainSoundObject) retainObject(object);
      slot = object;
      return true;
    }
  }
  return false;
}

// The references move out with the pointers, so no count changes. All sixteen entries of out are
// written, with null for an empty slot.
int SoundCompletionList::drain(SoundMixer* mixer, ClipReference* out[kSlots]) {
  if (mixer) mixer->lock();
  int count = 0;
  for (int i = 0; i < kSlots; ++i) {
    out[i] = slots_[i];
    if (slots_[i]) ++count;
    slots_[i] = nullptr;
  }
  if (mixer) mixer->unlock();
  return count;
}

// --- the mixer -------------------------------------------------------------

SoundMixer::SoundMixer() : device_(this) {}

// destroySoundMixer has already called shutdown by now, so shutdown must bear a second run on an
// emptied mixer.
SoundMixer::~SoundMixer() { shutdown(); }

void SoundMixer::init(MovieShared* owner) {
  channels_ = nullptr;
  skipGrow_ = true;
  idleCount_ = 0;
  bufferCount_ = kProposedBufferCount;
  bufferBytes_ = kProposedBufferBytes;
  outputFormat_ = 0;
  // prepare gets pointers to the three proposals, and the sizes below are derived from what it
  // leaves in them.
  device_.prepare(owner, &outputFormat_, &bufferCount_, &bufferBytes_);
  // allocateBuffers refuses to work with fewer than two buffers, and the header array bounds the
  // other end.
  if (bufferCount_ < 2) bufferCount_ = 2;
  if (bufferCount_ > kMaxMixerBuffers) bufferCount_ = kMaxMixerBuffers;
  // Converts the size to 44100 Hz samples, the unit shared by channels of different rates. 4096
  // bytes in 4-byte frames are 1024 frames, which is a duration of 1024 at rate shift 0 and 2048
  // at shift 1.
  bufferDuration_ = (bufferBytes_ / soundFrameBytes(outputFormat_)) << soundRateShift(outputFormat_);
  framesPerBuffer_ = 0;
  scratchBytes_ = 0;
  scratchIndex_ = 0;
}

void SoundMixer::shutdown() {
  // The channels go first, then the device is closed, and only after that is the memory it was
  // playing from freed.
  stopAll();
  resetDevice();
  // Under the lock: a done notice that the closed output had already handed out
  // may still arrive on the pump thread until the output is released.
  lock();
  freeBuffers();
  unlock();
  device_.release();
}

int32_t SoundMixer::liveChannelCount() {
  lock();
  int32_t live = 0;
  for (SoundChannel* c = channels_; c; c = c->next) {
    // Marked channels can stay in the list until the next purge, so they must not be counted.
    if (!c->stopped.load()) ++live;
  }
  unlock();
  return live;
}

// Returns true only if the channel was linked and the device is open. A channel that already
// belongs to a mixer is refused, because its one next pointer can serve only one list. Play flag
// 0x2 stops the running channels of the descriptor and starts nothing, so it answers false; flag
// 0x1 refuses a start while the descriptor is already playing.
bool SoundMixer::startChannel(SoundChannel* channel) {
  if (!channel || channel->mixer.load() || !channel->descriptor) return false;
  const int32_t live = liveChannelCount();

  if (!channel->decoder) channel->decoder = createSoundDecoder(channel->source.format);
  if (!channel->decoder) return false;

  // At the limit no channel is added, but a request to stop must still take effect.
  if (live >= kMaxSoundChannels) {
    if (!channel->isStream() && (channel->playFlags & 0x2)) stopSound(channel->descriptor);
    return false;
  }

  if (channel->isStream()) {
    // A stream without a frame size would divide by zero in its frame position
    // and fill endless empty blocks.
    if (channel->source.sampleCount == 0) return false;
    // onBufferDone adds these counts to played, so leftovers from an earlier run would falsify the
    // stream's position.
    std::memset(channel->bufferPlayed, 0, sizeof(channel->bufferPlayed));
    channel->lastBufferTime = currentTime();
    channel->decoder->bindSource(&channel->source, true);
  } else {
    if (channel->playFlags & 0x2) {
      stopSound(channel->descriptor);
      return false;
    }
    if ((channel->playFlags & 0x1) && isPlaying(channel->descriptor)) return false;
    const int32_t shift = soundRateShift(channel->source.format);
    const int32_t count = clampSoundPosition(channel->source.sampleCount);
    // In and out points count 44100 Hz samples, position and end count source frames: an in point
    // of 44100 at rate shift 2 is frame 11025.
    channel->position = channel->inPoint >> shift;
    const int32_t out = channel->outPoint >> shift;
    channel->end = out < count ? out : count;
    channel->envelopePosition = 0;
    // An empty range would make mixEvent use up its loops without yielding a frame.
    if (channel->position >= channel->end) return false;
    channel->decoder->bindSource(&channel->source, true);
    // Decoding to null moves the decoder past the frames before the in point.
    if (channel->position > 0) channel->decoder->decode(nullptr, channel->position);
  }
  // Makes mixBuffer take the first block's own first frame as its predecessor.
  channel->haveLastFrame = 0;

  lock();
  purgeStoppedChannels();
  // Appended at the tail: mixBuffer hands out scratch blocks in list order, so the channels
  // started earliest keep being heard when there are more channels than blocks.
  SoundChannel** link = &channels_;
  while (*link) link = &(*link)->next;
  channel->next = nullptr;
  channel->stopped.store(0);
  // The list owns this reference until purgeStoppedChannels releases it.
  channel->retain();
  channel->mixer.store(this);
  *link = channel;
  unlock();

  // The device is opened only when there is something to play. If that fails, nothing can pump the
  // list, so the other channels are stopped along with this one.
  if (deviceClosed_.load()) {
    openDevice();
    if (deviceClosed_.load()) {
      stopAll();
      return false;
    }
  }
  return true;
}

// The purge may release the last reference, so a caller that goes on using the channel needs one
// of its own.
void SoundMixer::stopChannel(SoundChannel* channel) {
  if (!channel) return;
  channel->stopped.store(1);
  purgeStoppedChannels();
}

// Moves the marked channels to a private list under the lock and releases them afterwards. The
// next pointer can be reused for this, as a channel is on one list at a time.
void SoundMixer::purgeStoppedChannels() {
  SoundChannel* dead = nullptr;
  lock();
  if (device_.busy().load()) {
    // Called from inside a mix on this thread (the stream read-ahead starting or
    // stopping sounds): the mix is walking the list, and a purge here would delete
    // channels on the pump thread. The marked channels go at the next purge.
    unlock();
    return;
  }
  SoundChannel** link = &channels_;
  while (SoundChannel* c = *link) {
    if (c->stopped.load()) {
      *link = c->next;
      // Clearing the mixer lets startChannel accept this channel again.
      c->mixer.store(nullptr);
      c->next = dead;
      dead = c;
    } else {
      link = &c->next;
    }
  }
  unlock();
  // Outside the lock: a last release deletes the channel and lets go of its sound object.
  while (dead) {
    SoundChannel* next = dead->next;
    dead->next = nullptr;
    dead->release();
    dead = next;
  }
}

void SoundMixer::stopMarked() { purgeStoppedChannels(); }

void SoundMixer::stopAll() {
  lock();
  for (SoundChannel* c = channels_; c; c = c->next) c->stopped.store(1);
  unlock();
  stopMarked();
}

void SoundMixer::stopSound(const SoundDescriptor* descriptor) {
  lock();
  for (SoundChannel* c = channels_; c; c = c->next) {
    if (c->descriptor == descriptor) c->stopped.store(1);
  }
  unlock();
  stopMarked();
}

// Without a name the owner's sounds are all marked. With one, a channel needs a sound record whose
// export name matches apart from case; where no name can be obtained, the channel keeps playing.
void SoundMixer::stopSoundsOf(const void* owner, const char* exportName) {
  auto nameOf = soundChannelHooks().exportName;
  lock();
  for (SoundChannel* c = channels_; c; c = c->next) {
    if (c->ownerKey != owner) continue;
    if (exportName) {
      const char* name = (nameOf && c->soundRecord) ? nameOf(c->soundRecord) : nullptr;
      if (!name || !equalsIgnoreCase(name, exportName)) continue;
    }
    c->stopped.store(1);
  }
  unlock();
  stopMarked();
}

bool SoundMixer::isPlaying(const SoundDescriptor* descriptor) {
  bool playing = false;
  lock();
  for (SoundChannel* c = channels_; c; c = c->next) {
    if (c->descriptor == descriptor && !c->stopped.load()) {
      playing = true;
      break;
    }
  }
  unlock();
  return playing;
}

// Hands the channels over to the root timeline, so that the sound goes on with the root's
// transform. If the timeline is itself the root they get null, and mixBuffer then applies no
// transform.
void SoundMixer::detachTimeline(Timeline* timeline) {
  if (!timeline) return;
  auto rootOf = soundChannelHooks().rootTimelineOf;
  Timeline* root = rootOf ? rootOf(timeline) : nullptr;
  if (root == timeline) root = nullptr;
  lock();
  for (SoundChannel* c = channels_; c; c = c->next) {
    if (c->sourceTimeline == timeline) c->sourceTimeline = root;
  }
  unlock();
}

// --- pump ------------------------------------------------------------------

void SoundMixer::onTimer() {
  std::atomic<bool>& busy = device_.busy();
  if (deviceClosed_.load() || busy.load()) return;
  lock();
  if (busy.load() || deviceClosed_.load()) {
    unlock();
    return;
  }
  busy.store(true);
  int32_t filled = 0;
  // A filled buffer is marked in use, so the second pass finds work only where a buffer has come
  // free again since the first visit.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < bufferCount_; ++i) {
      if (!headers_[i].inUse && headers_[i].data) {
        fillBuffer(i, false);
        ++filled;
      }
    }
  }
  // Right after opening, all buffers are free, which says nothing about the device's pace. Later,
  // filling all but one or more means that it nearly caught up: with 4 buffers, 3 fills add a
  // fifth.
  if (skipGrow_) {
    skipGrow_ = false;
  } else if (filled >= bufferCount_ - 1) {
    addBuffer();  // the device ran dry
  }
  busy.store(false);
  // Still under the lock, so that no channel starts between the idle mix and the close.
  if (idleCount_ > bufferCount_) resetDevice();
  unlock();
}

// Frees the buffer for the next pump and credits each stream with the frames it had put into it,
// so played follows what the device has finished rather than what was mixed.
void SoundMixer::onBufferDone(int32_t index) {
  lock();
  if (index >= 0 && index < kMaxMixerBuffers) {
    headers_[index].inUse = false;
    const uint32_t now = currentTime();
    const int64_t held = static_cast<int64_t>(device_.heldFrames()) << soundRateShift(outputFormat_);
    heldSamples_ = held > INT32_MAX ? INT32_MAX : static_cast<int32_t>(held);
    for (SoundChannel* c = channels_; c; c = c->next) {
      // A 32-bit count that wraps after about 13 hours at 44100 Hz, never overflows.
      c->played = static_cast<int32_t>(static_cast<uint32_t>(c->played) + static_cast<uint32_t>(c->bufferPlayed[index]));
      // Cleared so that a repeated notice for the same buffer adds nothing.
      c->bufferPlayed[index] = 0;
      c->lastBufferTime = now;
    }
  }
  unlock();
}

void SoundMixer::fillBuffer(int32_t index, bool silence) {
  MixerBuffer& header = headers_[index];
  // The device has to let go of the header before its memory is rewritten.
  device_.unprepareBuffer(header);
  if (silence) {
    std::memset(header.data, (outputFormat_ & SoundFormatBits::k16Bit) ? 0 : 0x80, header.length);
  } else {
    mixBuffer(index);
  }
  // Set before the write: a done notice arriving during writeBuffer clears the flag, and setting
  // it afterwards would leave the buffer taken for good.
  header.inUse = true;
  device_.writeBuffer(header);
}

// Blocks are allocated on first use and kept until freeBuffers. Null, for lack of blocks or
// memory, makes the caller advance its channel unheard.
uint8_t* SoundMixer::nextScratchBuffer() {
  if (scratchIndex_ >= kScratchBuffers || scratchBytes_ <= 0) return nullptr;
  uint8_t*& scratch = scratch_[scratchIndex_];
  if (!scratch) {
    scratch = static_cast<uint8_t*>(allocateMemory(static_cast<std::size_t>(scratchBytes_)));
    if (!scratch) return nullptr;
    std::memset(scratch, 0, static_cast<std::size_t>(scratchBytes_));
  }
  ++scratchIndex_;
  return scratch;
}

void SoundMixer::queueCompletion(SoundChannel* channel) {
  if (!channel->soundObject) return;
  auto listOf = soundChannelHooks().completionListOf;
  if (SoundCompletionList* list = listOf ? listOf(channel) : nullptr) list->queue(channel->soundObject);
}

// Fills the block from a sound held as a whole, going back to the in point at the end while loops
// remain. With loops at 3 the range plays three times: the count falls to 2, to 1, and at 0 the
// channel ends.
void SoundMixer::mixEvent(SoundChannel* c, uint8_t* block, int32_t frames) {
  const uint32_t format = c->decodedFormat();
  const int32_t shift = soundRateShift(format);
  const int32_t frameBytes = soundFrameBytes(format);
  auto setPosition = soundChannelHooks().setSoundObjectPosition;
  uint8_t* out = block;
  while (frames > 0) {
    const int32_t left = c->end - c->position;
    const int32_t n = left < frames ? left : frames;
    if (n < 1) {
      if (--c->loops <= 0) {
        queueCompletion(c);
        // The sound ended inside this block. The rest is silence, and the block is still mixed,
        // since mixBuffer tests the mark only before decoding.
        fillSilence(out, frames, format);
        c->stopped.store(1);
        return;
      }
      c->position = c->inPoint >> shift;
      c->decoder->bindSource(&c->source, true);
      if (c->position > 0) c->decoder->decode(nullptr, c->position);
      continue;
    }
    c->decoder->decode(out, n);
    c->position += n;
    if (out) out += static_cast<std::ptrdiff_t>(n) * frameBytes;
    frames -= n;
    if (c->soundObject && setPosition) setPosition(c->soundObject, saturate32(static_cast<int64_t>(c->position) << shift));
  }
}

// Fills the block from data that arrives in stream blocks; blockLeft is what remains of the
// current one and carries over between calls. When it is used up, fillCallback is asked for the
// next, and silence stands in if none comes.
void SoundMixer::mixStream(SoundChannel* c, int32_t index, uint8_t* block, int32_t frames) {
  const uint32_t format = c->decodedFormat();
  const int32_t shift = soundRateShift(format);
  const int32_t frameBytes = soundFrameBytes(format);
  const int32_t samplesPerFrame = saturate32(c->source.sampleCount);
  auto advance = soundChannelHooks().advanceSoundObjectPosition;
  c->bufferPlayed[index] = 0;
  uint8_t* out = block;
  while (frames > 0 && samplesPerFrame > 0) {
    if (c->blockLeft > 0) {
      const int32_t n = c->blockLeft < frames ? c->blockLeft : frames;
      if (c->silentBlock) {
        fillSilence(out, n, format);
      } else if (c->decoder->decode(out, n) <= 0 && c->starved) {
        break;
      }
      // The decoders fill what their data lacks with silence, so n frames were taken.
      if (!c->starved) c->bufferPlayed[index] += n;
      if (out) out += static_cast<std::ptrdiff_t>(n) * frameBytes;
      frames -= n;
      c->blockLeft -= n;
      continue;
    }
    c->silentBlock = 0;
    const bool fed = c->fillCallback ? c->fillCallback(c) : false;
    c->starved = fed ? 0 : 1;
    if (c->blockLeft <= 0) {
      c->blockLeft = 0;
      // A pending negative gap is played once as that many silent frames, so -300 gives 300.
      // Otherwise the silence lasts one stream frame, after which the callback is asked again.
      if (c->gapPending && c->streamGap < 0) {
        c->blockLeft = -c->streamGap;
        c->streamGap = 0;
        c->gapPending = 0;
      } else {
        c->blockLeft = samplesPerFrame;
      }
      c->silentBlock = 1;
    } else if (c->soundObject && advance) {
      advance(c->soundObject, saturate32(static_cast<int64_t>(samplesPerFrame) << shift));
    }
  }
  // Covers what is left after the break for a starved decoder; otherwise frames is 0 and nothing
  // happens.
  fillSilence(out, frames, format);
  if (c->fadeIn && block) {
    SoundEnvelope fade;
    fade.pointCount = 2;
    fade.points[0] = SoundEnvelopePoint{0, 0, 0};
    // The fade lasts a quarter of a second, or the whole buffer if that is shorter, because it has
    // to be complete within this one block: the flag is cleared below.
    const int32_t full = bufferDuration_ < 11025 ? bufferDuration_ : 11025;
    fade.points[1] = SoundEnvelopePoint{static_cast<uint32_t>(full), 0x8000, 0x8000};
    applyEnvelope(format, block, bufferDuration_, 0, fade);
  }
  c->fadeIn = 0;
  auto ended = soundChannelHooks().streamEnded;
  if (ended && c->streamTimeline && ended(c->streamTimeline)) {
    c->stopped.store(1);
    queueCompletion(c);
  }
}

// Runs under the lock with busy set. Envelope and transform are applied after conversion, so they
// work in the output format whatever the channel's own format is.
void SoundMixer::mixBuffer(int32_t index) {
  uint8_t* blocks[kScratchBuffers];
  int32_t blockCount = 0;
  int32_t live = 0;
  scratchIndex_ = 0;
  auto transformOf = soundChannelHooks().sourceTransform;
  for (SoundChannel* c = channels_; c; c = c->next) {
    if (c->stopped.load()) continue;
    ++live;
    uint8_t* block = nextScratchBuffer();
    const uint32_t format = c->decodedFormat();
    const int32_t frames = bufferDuration_ >> soundRateShift(format);
    if (c->isStream()) {
      mixStream(c, index, block, frames);
    } else {
      mixEvent(c, block, frames);
    }
    if (!block) continue;  // beyond the eighth: advanced, not heard

    const int32_t frameBytes = soundFrameBytes(format);
    // The conversion overwrites the block in place, so the last source frame is saved first; it
    // becomes the predecessor for the next block.
    uint8_t kept[4] = {};
    if (frames > 0) {
      std::memcpy(kept, block + static_cast<std::ptrdiff_t>(frames - 1) * frameBytes, frameBytes);
      if (!c->haveLastFrame) {
        // Interpolating the first frame from silence would bend the start of the sound: an 8-bit
        // 200 would begin at (128 + 200) / 2 = 164. Using the frame itself gives 200.
        std::memcpy(c->lastFrame, block, frameBytes);
        c->haveLastFrame = 1;
      }
    }
    convertSamples(block, bufferDuration_, format, outputFormat_, c->lastFrame);
    std::memcpy(c->lastFrame, kept, sizeof(kept));

    if (c->envelope.pointCount > 0) {
      applyEnvelope(outputFormat_, block, bufferDuration_, c->envelopePosition, c->envelope);
      // Advances by a full buffer and is not reset by a loop, so the envelope spans all
      // repetitions.
      c->envelopePosition = saturate32(static_cast<int64_t>(c->envelopePosition) + bufferDuration_);
    }
    if (c->sourceTimeline && transformOf) {
      SoundTransform transform;
      transformOf(c->sourceTimeline, &transform);
      applySoundTransform(block, framesPerBuffer_, outputFormat_, transform);
    }
    blocks[blockCount++] = block;
  }
  if (live == 0) {
    // onTimer closes the device once this exceeds the buffer count: with 4 buffers, at the fifth
    // mix in a row without a live channel.
    ++idleCount_;
  } else {
    idleCount_ = 0;
  }

  MixerBuffer& header = headers_[index];
  const bool wide = outputFormat_ & SoundFormatBits::k16Bit;
  if (blockCount == 0) {
    std::memset(header.data, wide ? 0 : 0x80, header.length);
  } else if (blockCount == 1) {
    std::memcpy(header.data, blocks[0], header.length);
  } else if (wide) {
    auto* out = reinterpret_cast<int16_t*>(header.data);
    const int32_t samples = static_cast<int32_t>(header.length / 2);
    for (int32_t i = 0; i < samples; ++i) {
      // At most eight blocks are summed, so 32 bits are ample and clamping once at the end is
      // enough.
      int32_t sum = 0;
      for (int32_t b = 0; b < blockCount; ++b) sum += reinterpret_cast<const int16_t*>(blocks[b])[i];
      out[i] = saturate16(sum);
    }
  } else {
    // Each 8-bit block carries its own offset of 128 and the result may keep only one. Three
    // blocks at 138 sum to 414, less 256 is 158, which is 128 + 30.
    const int32_t bias = 128 * (blockCount - 1);
    for (uint32_t i = 0; i < header.length; ++i) {
      int32_t sum = -bias;
      for (int32_t b = 0; b < blockCount; ++b) sum += blocks[b][i];
      header.data[i] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
    }
  }
  scratchIndex_ = 0;
}

// --- device handling -------------------------------------------------------

bool SoundMixer::openDevice() {
  if (!deviceClosed_.load()) return true;
  if (opening_) return false;
  lock();
  opening_ = true;
  bool opened = false;
  if (!allocateBuffers()) {
    resetDevice();
  } else if (device_.open(outputFormat_)) {
    deviceClosed_.store(false);
    skipGrow_ = true;
    opened = true;
  }
  opening_ = false;
  unlock();
  return opened;
}

void SoundMixer::resetDevice() {
  // Set before closing, so that a pump that has not yet begun turns back.
  deviceClosed_.store(true);
  if (device_.isOpen()) device_.close();
  // onTimer and openDevice already hold the lock when they call this, so the lock must allow
  // repeated locking by one thread.
  lock();
  // A closed output plays nothing, so a buffer still marked in use would wait for its notice in
  // vain after the next open.
  for (MixerBuffer& header : headers_) header.inUse = false;
  idleCount_ = 0;
  heldSamples_ = 0;
  unlock();
}

bool SoundMixer::allocateBuffers() {
  const int32_t frames = bufferDuration_ >> soundRateShift(outputFormat_);
  // Buffers of the right size survive a close and are reused.
  if (frames == framesPerBuffer_ && buffers_[0]) return true;
  freeBuffers();
  if (frames <= 0) return false;
  framesPerBuffer_ = frames;
  bufferBytes_ = frames * soundFrameBytes(outputFormat_);
  int32_t made = 0;
  for (int32_t i = 0; i < bufferCount_; ++i) {
    buffers_[i] = static_cast<uint8_t*>(allocateMemory(static_cast<std::size_t>(bufferBytes_)));
    if (!buffers_[i]) break;
    headers_[i] = MixerBuffer{false, buffers_[i], static_cast<uint32_t>(bufferBytes_), i};
    device_.setBuffer(headers_[i]);
    ++made;
  }
  // Two are the minimum, so that one can play while the other is filled. A partial result is
  // accepted: if the third of four allocations fails, the mixer runs with two.
  if (made < 2) {
    freeBuffers();
    return false;
  }
  bufferCount_ = made;
  // Four bytes per 44100 Hz sample hold the largest form, 16-bit stereo at full rate, so
  // convertSamples can work in place whichever way it converts.
  scratchBytes_ = bufferDuration_ * 4;
  return true;
}

// Grows the set by one without touching the buffers in play. The new one is marked free, so the
// next pump fills it; on failure the mixer carries on with what it has.
bool SoundMixer::addBuffer() {
  if (bufferCount_ >= kMaxMixerBuffers || bufferBytes_ <= 0) return false;
  const int32_t i = bufferCount_;
  buffers_[i] = static_cast<uint8_t*>(allocateMemory(static_cast<std::size_t>(bufferBytes_)));
  if (!buffers_[i]) return false;
  headers_[i] = MixerBuffer{false, buffers_[i], static_cast<uint32_t>(bufferBytes_), i};
  device_.setBuffer(headers_[i]);
  ++bufferCount_;
  return true;
}

// The device must be closed by now, as both shutdown and openDevice ensure.
void SoundMixer::freeBuffers() {
  for (int32_t i = 0; i < kMaxMixerBuffers; ++i) {
    // The device is told while the header still describes the memory.
    if (buffers_[i]) device_.bufferReleased(headers_[i]);
    freeMemory(buffers_[i]);
    buffers_[i] = nullptr;
    headers_[i] = MixerBuffer{};
  }
  for (uint8_t*& scratch : scratch_) {
    freeMemory(scratch);
    scratch = nullptr;
  }
  // Zero makes the next allocateBuffers build a new set.
  framesPerBuffer_ = 0;
}

// --- context hooks ---------------------------------------------------------

namespace {
// The context's mixer as createSoundMixer made it, so that the raster tick needs
// nothing of the context's layout. All three calls run on the UI thread.
RasterShared* gMixerContext = nullptr;
SoundMixer* gContextMixer = nullptr;
}  // namespace

SoundMixer* createSoundMixer(MovieShared* core) {
  auto* mixer = new (std::nothrow) SoundMixer();
  if (!mixer) return nullptr;
  mixer->init(core);
  gMixerContext = core;
  gContextMixer = mixer;
  return mixer;
}

void destroySoundMixer(SoundMixer* mixer) {
  if (!mixer) return;
  // The globals are cleared before the teardown, so a raster tick can no longer reach this mixer.
  // Another mixer that has since taken its place is left registered.
  if (gContextMixer == mixer) {
    gContextMixer = nullptr;
    gMixerContext = nullptr;
  }
  mixer->shutdown();
  delete mixer;
}

void soundMixerRasterTick(RasterShared* core) {
  // A tick for a context other than the registered one is ignored; core is only compared, never
  // read.
  if (core && core == gMixerContext && gContextMixer) gContextMixer->onTimer();
}
