#pragma once
#include <atomic>
#include <cstdint>

#include "core/movie/sound_channel.h"
#include "core/movie/wave_device.h"

struct MovieShared;
struct RasterShared;

// --- sample functions ------------------------------------------------------
// Blocks are sample frames in a SoundFormatBits format; durations count 44100 Hz
// samples. Conversions work in place: data must hold the larger of the two forms.

// Rate, then width, then channels; lastFrame is the frame before this block (in
// the source format), for the interpolation of rate doubling.
void convertSamples(uint8_t* data, int32_t duration, uint32_t from, uint32_t to, const uint8_t* lastFrame);
// frames is the input frame count.
void halveRate8Bit(uint8_t* data, int32_t frames, bool stereo);
void halveRate16Bit(int16_t* data, int32_t frames, bool stereo);
void doubleRate8Bit(uint8_t* data, int32_t frames, bool stereo, const uint8_t* lastFrame);
void doubleRate16Bit(int16_t* data, int32_t frames, bool stereo, const int16_t* lastFrame);
void applyEnvelope(uint32_t format, uint8_t* data, int32_t duration, int32_t start, const SoundEnvelope& envelope);
// level and step carry 15 fraction bits: 0x8000 << 15 is full volume.
void rampVolume16Bit(int16_t* samples, int32_t count, int32_t stride, int32_t level, int32_t step);
void rampVolume8Bit(uint8_t* samples, int32_t count, int32_t stride, int32_t level, int32_t step);
// out = t after s (t x s as 2x2 matrices); out may be s or t.
void combineSoundTransforms(SoundTransform* out, const SoundTransform& s, const SoundTransform& t);
void applySoundTransform(uint8_t* samples, int32_t frames, uint32_t format, const SoundTransform& transform);

// --- completions -----------------------------------------------------------

// The sixteen slots in which the mixer leaves the sound objects whose sounds
// ended; a player keeps one and drains it once per tick. Both sides run under
// the mixer's lock.
class SoundCompletionList {
 public:
  static constexpr int kSlots = 16;
  ~SoundCompletionList();
  // Counts the reference into the first free slot; dropped (uncounted) when full.
  bool queue(ClipReference* object);
  // Under the mixer's lock (null: none) copies the slots into out, empties them
  // and answers how many there were; out ends with a null when not full. The
  // caller owns the references it got.
  int drain(SoundMixer* mixer, ClipReference* out[kSlots]);

 private:
  ClipReference* slots_[kSlots] = {};
};

// --- the mixer -------------------------------------------------------------

class SoundMixer {
 public:
  static constexpr int32_t kScratchBuffers = 8;
  static constexpr int32_t kProposedBufferBytes = 4096;
  static constexpr int32_t kProposedBufferCount = 4;

  SoundMixer();
  virtual ~SoundMixer();
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  virtual WaveOutDevice* device() { return &device_; }
  virtual void lock() { device_.lock().lock(); }
  virtual void unlock() { device_.lock().unlock(); }

  void init(MovieShared* owner);
  void shutdown();
  // The pump: fills every free output buffer. Safe from any thread, never re-entered.
  void onTimer();
  void onBufferDone(int32_t index);
  // Takes a reference when the channel is accepted.
  bool startChannel(SoundChannel* channel);
  void stopChannel(SoundChannel* channel);
  void purgeStoppedChannels();
  void stopAll();
  void detachTimeline(Timeline* timeline);
  void stopSoundsOf(const void* owner, const char* exportName);
  void stopSound(const SoundDescriptor* descriptor);
  bool isPlaying(const SoundDescriptor* descriptor);

  // Observations.
  uint32_t outputFormat() const { return outputFormat_; }
  int32_t bufferDuration() const { return bufferDuration_; }
  int32_t bufferCount() const { return bufferCount_; }
  int32_t bufferBytes() const { return bufferBytes_; }
  int32_t framesPerBuffer() const { return framesPerBuffer_; }
  bool deviceClosed() const { return deviceClosed_.load(); }
  int32_t idleCount() const { return idleCount_; }
  // 44100 Hz samples of the finished buffers that the device still held at the last done notice;
  // read under the lock.
  int32_t heldSamples() const { return heldSamples_; }
  // Live (not stopped) channels, under the lock.
  int32_t liveChannelCount();
  const MixerBuffer& buffer(int32_t index) const { return headers_[index]; }

 protected:
  bool openDevice();
  void resetDevice();
  bool allocateBuffers();
  bool addBuffer();
  void freeBuffers();
  void fillBuffer(int32_t index, bool silence);
  void mixBuffer(int32_t index);
  uint8_t* nextScratchBuffer();

 private:
  // Decode one channel's share of a buffer into block (null: advance unheard).
  void mixStream(SoundChannel* channel, int32_t index, uint8_t* block, int32_t frames);
  void mixEvent(SoundChannel* channel, uint8_t* block, int32_t frames);
  void queueCompletion(SoundChannel* channel);
  void stopMarked();

  SoundChannel* channels_ = nullptr;
  uint32_t outputFormat_ = 0;
  int32_t bufferDuration_ = 0;
  int32_t bufferCount_ = kProposedBufferCount;
  std::atomic<bool> deviceClosed_{true};
  bool skipGrow_ = true;
  int32_t idleCount_ = 0;
  int32_t heldSamples_ = 0;
  bool opening_ = false;
  int32_t framesPerBuffer_ = 0;
  int32_t bufferBytes_ = kProposedBufferBytes;
  uint8_t* buffers_[kMaxMixerBuffers] = {};
  int32_t scratchBytes_ = 0;
  int32_t scratchIndex_ = 0;
  uint8_t* scratch_[kScratchBuffers] = {};
  MixerBuffer headers_[kMaxMixerBuffers];
  WaveOutDevice device_;
};

// The process context's hooks for the mixer: made and initialised with the
// context, shut down and freed.
SoundMixer* createSoundMixer(MovieShared* core);
void destroySoundMixer(SoundMixer* mixer);

// The rasteriser's service call every 32 sub-rows: one pump of the context's mixer.
void soundMixerRasterTick(RasterShared* core);
