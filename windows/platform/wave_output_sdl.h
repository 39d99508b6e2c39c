#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/movie/wave_device.h"

// The wave output over SDL2 audio (any sound server SDL reaches; its dummy and
// disk drivers for headless runs).
//
// Threads and locks: SDL's audio callback only copies bytes out of the queued
// buffers under this object's own queue lock and moves finished buffers to a done
// list; it never calls the client. The pump thread (the periodic timer) first
// hands the done buffers to the client, then runs the client's pump, both outside
// every lock of this object, so the mixer's lock is never taken inside SDL's
// callback and never waited for while SDL's lock is held.
class SdlWaveOutput final : public WaveOutput {
 public:
  SdlWaveOutput();
  ~SdlWaveOutput() override;
  SdlWaveOutput(const SdlWaveOutput&) = delete;
  SdlWaveOutput& operator=(const SdlWaveOutput&) = delete;

  // False when SDL's audio could not be started; every open then fails.
  bool available() const { return audioReady_; }

  bool supportsFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) override;
  uint32_t minimumTimerPeriod() override { return 1; }
  bool open(const WaveFormat& format, WaveOutputClient* client) override;
  bool write(WaveBuffer* buffer) override;
  bool isPlaying(const WaveBuffer* buffer) override;
  uint32_t heldFrames() override;
  void reset() override;
  void close() override;
  bool startTimer(uint32_t periodMs, uint32_t resolutionMs) override;
  void stopTimer() override;

  // Frames of silence the callback had to play because no buffer was queued.
  uint64_t starvedFrames() const { return starvedFrames_.load(); }

  // SDL's callback; public only for the C trampoline.
  void fillFromQueue(uint8_t* stream, int length);

 private:
  void pumpLoop();
  void deliverDone();

  bool audioReady_ = false;
  std::atomic<uint32_t> device_{0};
  std::atomic<WaveOutputClient*> client_{nullptr};
  int32_t frameBytes_ = 4;
  uint8_t silence_ = 0;

  std::mutex queueLock_;
  std::deque<WaveBuffer*> queue_;
  std::deque<WaveBuffer*> done_;
  uint32_t frontOffset_ = 0;
  // SDL's last chunk: its frames, those after the end of the last buffer finished in it (all of
  // them when none finished there), and when it was written (ms clock).
  int64_t chunkFrames_ = 0;
  int64_t chunkNewerFrames_ = 0;
  uint32_t chunkTime_ = 0;
  int32_t sampleRate_ = 44100;
  std::atomic<uint64_t> starvedFrames_{0};

  std::mutex timerLock_;
  std::condition_variable timerWake_;
  bool timerActive_ = false;
  bool quit_ = false;
  std::chrono::milliseconds period_{23};
  std::chrono::steady_clock::time_point deadline_;
  std::thread pumpThread_;
};

// Of a chunk of chunkFrames that SDL took elapsedMs ago and plays from then on at sampleRate, the
// frames not yet heard that lie before its last newerFrames.
uint32_t framesStillHeld(int64_t chunkFrames, int64_t newerFrames, int32_t elapsedMs, int32_t sampleRate);

// The factory for setWaveOutputFactory.
WaveOutput* createSdlWaveOutput();
