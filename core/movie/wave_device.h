#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/foundation/block_pool.h"
#include "core/movie/sound_channel.h"

struct MovieShared;
class SoundMixer;

// Linear PCM as the wave output is opened with.
struct WaveFormat {
  int32_t sampleRate = 44100;
  int32_t channels = 2;
  int32_t bitsPerSample = 16;
  int32_t blockAlign = 4;
  int32_t bytesPerSecond = 176400;
};

// One wave buffer header: the bytes of one mixer output buffer and its index.
struct WaveBuffer {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  int32_t index = 0;
  bool prepared = false;
};

// Who the wave output reports to. Both calls come on the pump thread, never
// from inside an audio library callback.
class WaveOutputClient {
 public:
  virtual ~WaveOutputClient() = default;
  virtual void onWaveBufferDone(WaveBuffer* buffer) = 0;
  virtual void onWavePumpTimer() = 0;
};

// The platform's wave output and its pump timer.
class WaveOutput {
 public:
  virtual ~WaveOutput() = default;
  // Whether the default device plays this PCM format.
  virtual bool supportsFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) = 0;
  // The finest timer period the system offers, in ms (at least 1).
  virtual uint32_t minimumTimerPeriod() = 0;
  virtual bool open(const WaveFormat& format, WaveOutputClient* client) = 0;
  // Queues a filled buffer for playing; it comes back through onWaveBufferDone.
  virtual bool write(WaveBuffer* buffer) = 0;
  // True while the device still reads from the buffer.
  virtual bool isPlaying(const WaveBuffer* buffer) = 0;
  // Frames of the buffers already reported done that the device has taken but not yet played (an
  // audio library copies a buffer into its own before it is heard). Asked on the pump thread.
  virtual uint32_t heldFrames() { return 0; }
  // Drops every queued buffer; no done notice follows for them.
  virtual void reset() = 0;
  virtual void close() = 0;
  // A periodic pump calling client->onWavePumpTimer (after delivering done notices).
  virtual bool startTimer(uint32_t periodMs, uint32_t resolutionMs) = 0;
  // No new pump starts once this returns. It never waits for a pump already under
  // way (the caller may hold the mixer's lock that pump waits for): that pump
  // still delivers its notices and runs once. Deleting the output waits for it.
  virtual void stopTimer() = 0;
};

// The process-wide maker of wave outputs (the host installs the real one).
using WaveOutputFactory = WaveOutput* (*)();
void setWaveOutputFactory(WaveOutputFactory factory);
WaveOutputFactory waveOutputFactory();

// A wave output that plays nothing by itself: a test drives it by hand.
class NullWaveOutput : public WaveOutput {
 public:
  // Formats the device claims to play, by rate and channels, all 16-bit; 8-bit
  // mono 11025 Hz is always there.
  struct Support {
    bool mono44k16 = true;
    bool mono22k16 = true;
    bool stereo22k16 = true;
  };
  NullWaveOutput() = default;
  explicit NullWaveOutput(Support support) : support_(support) {}

  bool supportsFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) override;
  uint32_t minimumTimerPeriod() override { return 1; }
  bool open(const WaveFormat& format, WaveOutputClient* client) override;
  bool write(WaveBuffer* buffer) override;
  bool isPlaying(const WaveBuffer* buffer) override;
  void reset() override;
  void close() override;
  bool startTimer(uint32_t periodMs, uint32_t resolutionMs) override;
  void stopTimer() override;

  // Plays the oldest queued buffer: appends its bytes to played() and reports it
  // done at the next pump. False with nothing queued.
  bool playNext();
  // Plays every queued buffer.
  int playAll();
  // Delivers done notices and runs the pump once, as the timer would (only while
  // the timer runs, unless force is set).
  void pump(bool force = false);

  // Test settings and observations.
  void setOpenFails(bool fails) { openFails_ = fails; }
  // isPlaying answers true this many more times after a reset.
  void setStuckAfterReset(int tries) { stuckAfterReset_ = tries; }
  // What heldFrames answers from now on.
  void setHeldFrames(uint32_t frames) { heldFrames_.store(frames); }
  uint32_t heldFrames() override { return heldFrames_.load(); }
  bool isOpen() const { return open_; }
  bool timerRunning() const { return timerRunning_; }
  uint32_t timerPeriod() const { return timerPeriod_; }
  uint32_t timerResolution() const { return timerResolution_; }
  const WaveFormat& format() const { return format_; }
  std::size_t queuedCount() const;
  int openCount() const { return openCount_; }
  int closeCount() const { return closeCount_; }
  int isPlayingCalls() const { return isPlayingCalls_; }
  std::vector<uint8_t>& played() { return played_; }

 private:
  Support support_;
  mutable std::mutex lock_;
  WaveOutputClient* client_ = nullptr;
  WaveFormat format_;
  std::deque<WaveBuffer*> queue_;
  std::deque<WaveBuffer*> done_;
  std::vector<uint8_t> played_;
  bool open_ = false;
  bool openFails_ = false;
  bool timerRunning_ = false;
  uint32_t timerPeriod_ = 0;
  uint32_t timerResolution_ = 0;
  int stuckAfterReset_ = 0;
  std::atomic<uint32_t> heldFrames_{0};
  int openCount_ = 0;
  int closeCount_ = 0;
  int isPlayingCalls_ = 0;
};

// One output buffer of the mixer.
struct MixerBuffer {
  bool inUse = false;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  int32_t index = 0;
};

// The device part of the SoundMixer: format choice, buffer registration, open,
// write and close over a WaveOutput, the pump timer, and the mixer's lock.
class WaveOutDevice final : public WaveOutputClient {
 public:
  static constexpr int32_t kBufferCount = 4;
  static constexpr int32_t kBufferBytes = 8192;
  static constexpr int32_t kMaxCloseTries = 50;

  explicit WaveOutDevice(SoundMixer* mixer) : mixer_(mixer) {}
  ~WaveOutDevice() override;

  // Takes the output (owned). Without one, prepare asks the factory.
  void setOutput(WaveOutput* output);
  WaveOutput* output() const { return output_; }

  void prepare(MovieShared* core, uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes);
  void setBuffer(const MixerBuffer& buffer);
  bool open(uint32_t format);
  bool writeBuffer(const MixerBuffer& buffer);
  void unprepareBuffer(const MixerBuffer& buffer);
  void bufferReleased(const MixerBuffer&) {}
  bool close();
  void release();

  bool isOpen() const { return waveOut_.load(); }
  // The output's heldFrames (0 while closed).
  uint32_t heldFrames() const { return output_ && waveOut_.load() ? output_->heldFrames() : 0; }
  MovieShared* core() const { return core_; }
  RecursiveLock& lock() { return lock_; }
  std::atomic<bool>& busy() { return busy_; }
  uint32_t timerPeriod() const { return timerPeriod_; }

  // The PCM description of an output format.
  static WaveFormat describeFormat(uint32_t format);
  // The output format the device's support allows (compression bits of format kept).
  static uint32_t chooseFormat(uint32_t format, WaveOutput* output);

  void onWaveBufferDone(WaveBuffer* buffer) override;
  void onWavePumpTimer() override;

 private:
  SoundMixer* mixer_;
  MovieShared* core_ = nullptr;
  uint32_t timerPeriod_ = 0;
  RecursiveLock lock_;
  std::atomic<bool> busy_{false};
  bool pumpTimer_ = false;
  std::atomic<bool> waveOut_{false};
  WaveOutput* output_ = nullptr;
  WaveBuffer headers_[kMaxMixerBuffers];
};
