#pragma once
#include <atomic>
#include <cstdint>

#include "core/movie/sound_decoder.h"
#include "core/movie/stream_reader.h"

class SoundMixer;
class SoundChannel;
class SoundCompletionList;
class Timeline;
struct CharacterRecord;
class ClipReference;

inline constexpr int32_t kMaxSoundChannels = 8;
inline constexpr int32_t kMaxMixerBuffers = 32;
inline constexpr int32_t kSoundPositionEnd = 0x7fffffff;

// Positions count samples at 44100 Hz; a sound of rate code r counts its own
// frames, a right shift of 3 - r away.
inline int32_t soundRateShift(uint32_t format) { return 3 - static_cast<int32_t>(soundRateCode(format)); }

// Volume and the four left/right mixing terms, all percentages.
struct SoundTransform {
  int32_t volume = 100;
  int32_t leftFromLeft = 100;
  int32_t leftFromRight = 0;
  int32_t rightFromLeft = 0;
  int32_t rightFromRight = 100;

  bool isIdentity() const {
    return volume == 100 && leftFromLeft == 100 && leftFromRight == 0 && rightFromLeft == 0 &&
           rightFromRight == 100;
  }
};

// Levels are 0..0x8000 (full volume); larger levels are taken as 0x8000.
struct SoundEnvelope {
  int32_t pointCount = 0;
  SoundEnvelopePoint points[kMaxEnvelopePoints];
};

// Counted, immutable sound bytes. A channel plays only bytes it holds a
// reference to (or a copy of), so the movie's stream buffer may grow and move
// while the mixer decodes on its own thread.
class SoundDataBlock {
 public:
  // A block holding a copy of length bytes; null when memory is short.
  static SoundDataBlock* copyOf(const uint8_t* bytes, uint32_t length);
  void retain() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void release();
  const uint8_t* bytes() const { return bytes_; }
  uint32_t length() const { return length_; }

 private:
  SoundDataBlock() = default;
  ~SoundDataBlock() = default;
  std::atomic<int32_t> refCount_{1};
  uint32_t length_ = 0;
  uint8_t* bytes_ = nullptr;
};

// What the mixer needs of subsystems that are built elsewhere (timeline, script
// objects, player). Each entry may stay null: the mixer then does without.
// retainSoundObject runs on the pump thread when a completion is queued, and
// releaseSoundObject where the channel's last reference goes (the mixer purges
// on the thread that starts and stops, never inside a mix); all the others run
// on the pump thread under the mixer's lock, so what they touch must be safe to
// reach from there.
struct SoundChannelHooks {
  // The channel's counted sound-object reference.
  void (*retainSoundObject)(ClipReference* object) = nullptr;
  void (*releaseSoundObject)(ClipReference* object) = nullptr;
  // The sound object's position word, in 44100 Hz samples: set, or moved on by delta.
  void (*setSoundObjectPosition)(ClipReference* object, int32_t position) = nullptr;
  void (*advanceSoundObjectPosition)(ClipReference* object, int32_t delta) = nullptr;
  // The completion list of the player that reports this channel's end: for an
  // event sound the player of its sound record's movie, for streamed sound the
  // stream timeline's player. Null: nobody is told.
  SoundCompletionList* (*completionListOf)(const SoundChannel* channel) = nullptr;
  // True once the timeline's streamed sound has met its end.
  bool (*streamEnded)(Timeline* timeline) = nullptr;
  // From the identity, the transforms of the timeline's node and its sound-bearing
  // ancestors combined (combineSoundTransforms), or the timeline's own when it has
  // no node, then the player's global transform.
  void (*sourceTransform)(Timeline* timeline, SoundTransform* out) = nullptr;
  // The export name of a sound record, null when it has none.
  const char* (*exportName)(const CharacterRecord* record) = nullptr;
  // The root timeline of the timeline's player; null when the timeline is that root.
  Timeline* (*rootTimelineOf)(Timeline* timeline) = nullptr;
};

SoundChannelHooks& soundChannelHooks();

// Asked by the mixer for the next stream block when the current one is used up;
// false means the stream is starved.
using SoundFillCallback = bool (*)(SoundChannel* channel);

// One playing sound. Counted: whoever makes it holds one reference, the mixer's
// list another while the channel is in it.
//
// Data ownership: `descriptor` names the sound (stopSound, isPlaying and the play
// flags compare it) but is never read for bytes while mixing. The channel plays
// `source`, its own descriptor, whose data is either a SoundDataBlock it holds a
// reference to (event sounds) or its own copy of the current stream block. The
// mixer never reads bytes that another part of the program may free or move.
class SoundChannel {
 public:
  SoundChannel();
  ~SoundChannel();
  SoundChannel(const SoundChannel&) = delete;
  SoundChannel& operator=(const SoundChannel&) = delete;

  void retain() { refCount.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the channel at zero.
  void release();

  // Marks the channel stopped and purges it from its mixer.
  void stop();
  // The stream frame heard now (0 outside a mixer or without a frame size).
  int32_t streamFramePosition() const;

  // An event sound: the descriptor names it; its bytes are pinned through data,
  // or copied from the descriptor when data is null. False when memory is short.
  bool setEventSound(const SoundDescriptor* sound, SoundDataBlock* data);
  // Streamed sound: format, samples per frame and seek from the stream
  // descriptor; blocks come later through setStreamBlock.
  void setStreamSound(const SoundDescriptor* stream);
  // Copies one stream block into the channel (the fill callback's job, on the pump
  // thread); the bytes need to stay put only for this call.
  bool setStreamBlock(const uint8_t* bytes, uint32_t length);
  // The present fields of a sound-info record: play flags, in- and out-points,
  // loops and envelope.
  void applySoundInfo(const SoundInfo& info);
  // A start from a script: seconds > 0 sets the in-point (clamped; NaN and
  // infinities leave it), loops > 0 is kept.
  void applyScriptStart(double seconds, int32_t loopCount);

  bool isStream() const { return fillCallback != nullptr; }
  // The format the decoder writes (SoundFormatBits low nibble).
  uint32_t decodedFormat() const { return decodedFormat_; }

  std::atomic<SoundMixer*> mixer{nullptr};
  SoundChannel* next = nullptr;
  std::atomic<int32_t> refCount{1};
  std::atomic<int32_t> stopped{0};
  const void* ownerKey = nullptr;
  Timeline* sourceTimeline = nullptr;
  CharacterRecord* soundRecord = nullptr;
  const SoundDescriptor* descriptor = nullptr;
  SoundDescriptor source;
  SoundEnvelope envelope;
  uint8_t playFlags = 0;
  int32_t loops = 0;
  int32_t inPoint = 0;
  int32_t outPoint = kSoundPositionEnd;
  SoundFillCallback fillCallback = nullptr;
  Timeline* streamTimeline = nullptr;
  int32_t bufferPlayed[kMaxMixerBuffers] = {};
  int32_t played = 0;
  uint32_t lastBufferTime = 0;
  int32_t blockLeft = 0;
  int32_t streamGap = 0;
  uint8_t gapPending = 0;
  uint8_t fadeIn = 1;
  uint8_t silentBlock = 0;
  uint8_t starved = 0;
  int32_t position = 0;
  int32_t end = 0;
  int32_t envelopePosition = 0;  // 44100 Hz samples mixed, for the envelope
  uint8_t haveLastFrame = 0;
  uint8_t lastFrame[4] = {};
  SoundDecoder* decoder = nullptr;
  ClipReference* soundObject = nullptr;

 private:
  void dropData();
  void setSourceFormat(uint32_t format);

  SoundDataBlock* data_ = nullptr;
  uint8_t* streamBytes_ = nullptr;
  uint32_t streamCapacity_ = 0;
  uint32_t decodedFormat_ = 0;
};
