/*
 * Plays queued wave buffers through an SDL audio device. SDL's callback copies bytes from the
 * front of the queue and puts used-up buffers on a done list; a separate pump thread returns those
 * to the client and then runs the client's periodic work. The queue lock guards both lists and the
 * record of the last chunk, while the timer lock guards the pump's deadline and flags. A device
 * must be open before buffers are accepted, and the timer runs independently of it.
 */
#include "windows/platform/wave_output_sdl.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/foundation/clock.h"

namespace {

void SDLCALL sdlAudioCallback(void* self, Uint8* stream, int length) {
  static_cast<SdlWaveOutput*>(self)->fillFromQueue(stream, length);
}

// SDL's own buffer: about a pump period of frames, a power of two.
Uint16 deviceFramesFor(int32_t sampleRate) {
  // Doubles while the result still fits in a fortieth of a second, within 256 to 4096. At 44100
  // the limit is 1102, so 256 grows to 512 and 1024 and stops; at 8000 the limit is 200 and 256
  // stays.
  Uint16 frames = 256;
  while (frames < 4096 && frames * 2 <= sampleRate / 40) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

// A machine without a sound device plays silently; the user is told once.
void sayPlayingWithoutSound() {
  // Shared by the whole process; the atomic exchange lets one caller through even if several fail
  // at once.
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const char* why = SDL_GetError();
  std::fprintf(stderr, "%s: no sound device could be opened (%s): playing without sound\n",
               program_invocation_short_name, why != nullptr && why[0] != 0 ? why : "unknown error");
}

}  // namespace

SdlWaveOutput::SdlWaveOutput() {
  audioReady_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!audioReady_) sayPlayingWithoutSound();
}

// The pump thread is joined before the device and client are let go, so no pump can run on a
// half-destroyed object. Because of the join, this must not be called from a client callback on
// the pump thread.
SdlWaveOutput::~SdlWaveOutput() {
  {
    std::lock_guard<std::mutex> guard(timerLock_);
    quit_ = true;
    timerActive_ = false;
  }
  timerWake_.notify_all();
  if (pumpThread_.joinable()) pumpThread_.join();
  close();
  if (audioReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlWaveOutput::supportsFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
  // SDL converts whatever it is given to what the sound server plays.
  return audioReady_ && sampleRate > 0 && (channels == 1 || channels == 2) &&
         (bitsPerSample == 8 || bitsPerSample == 16);
}

// Refuses while a device is already open. The format fields, lists and client are set before the
// device exists, and SDL opens it paused, so the callback first runs after device_ is stored.
bool SdlWaveOutput::open(const WaveFormat& format, WaveOutputClient* client) {
  if (!audioReady_ || device_.load() != 0) return false;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = format.sampleRate;
  want.format = format.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
  want.channels = static_cast<Uint8>(format.channels);
  want.samples = deviceFramesFor(format.sampleRate);
  want.callback = sdlAudioCallback;
  want.userdata = this;
  // Never 0, because the callback divides by it.
  frameBytes_ = format.blockAlign > 0 ? format.blockAlign : 1;
  sampleRate_ = format.sampleRate > 0 ? format.sampleRate : 44100;
  // Unsigned 8-bit samples rest at their midpoint, 0x80; signed 16-bit samples rest at 0.
  silence_ = format.bitsPerSample == 16 ? 0 : 0x80;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.clear();
    done_.clear();
    frontOffset_ = 0;
    chunkFrames_ = 0;
    chunkNewerFrames_ = 0;
  }
  starvedFrames_.store(0);
  client_.store(client);
  // No allowed changes: SDL converts to the device's format itself.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) {
    client_.store(nullptr);
    sayPlayingWithoutSound();
    return false;
  }
  device_.store(device);
  SDL_PauseAudioDevice(device, 0);
  return true;
}

// Fills one chunk, crossing buffer ends as needed. With 4-byte frames, a 4096-byte chunk and 1024
// bytes left in the front buffer, that buffer finishes with 3072 bytes still to fill, so 1024
// frames are recorded with 768 newer ones.
void SdlWaveOutput::fillFromQueue(uint8_t* stream, int length) {
  std::lock_guard<std::mutex> guard(queueLock_);
  const int chunk = length;
  // If no buffer finishes here, the whole chunk counts as newer and heldFrames answers 0.
  int afterLastDone = chunk;
  while (length > 0 && !queue_.empty()) {
    WaveBuffer* buffer = queue_.front();
    uint32_t left = buffer->length - frontOffset_;
    uint32_t n = left < static_cast<uint32_t>(length) ? left : static_cast<uint32_t>(length);
    std::memcpy(stream, buffer->data + frontOffset_, n);
    stream += n;
    length -= static_cast<int>(n);
    frontOffset_ += n;
    // An empty buffer also passes this test and is retired at once, so it cannot stall the loop.
    if (frontOffset_ >= buffer->length) {
      queue_.pop_front();
      done_.push_back(buffer);
      frontOffset_ = 0;
      afterLastDone = length;
    }
  }
  if (length > 0) {
    std::memset(stream, silence_, static_cast<std::size_t>(length));
    starvedFrames_.fetch_add(static_cast<uint64_t>(length / frameBytes_));
  }
  chunkFrames_ = chunk / frameBytes_;
  chunkNewerFrames_ = afterLastDone / frameBytes_;
  chunkTime_ = currentTime();
}

// For a chunk of 1024 frames with 768 newer, 2 ms at 44100 plays 88 frames, leaving 936 unheard
// and 168 held. After 10 ms the difference is negative and the answer is 0.
uint32_t framesStillHeld(int64_t chunkFrames, int64_t newerFrames, int32_t elapsedMs, int32_t sampleRate) {
  if (elapsedMs < 0) elapsedMs = 0;
  const int64_t unheard = chunkFrames - static_cast<int64_t>(elapsedMs) * sampleRate / 1000;
  const int64_t held = unheard - newerFrames;
  if (held <= 0) return 0;
  return held > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(held);
}

uint32_t SdlWaveOutput::heldFrames() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return framesStillHeld(chunkFrames_, chunkNewerFrames_, timeDifference(currentTime(), chunkTime_), sampleRate_);
}

// Queues the pointer, not a copy: the buffer and its data must stay valid until it comes back
// through onWaveBufferDone or reset drops it.
bool SdlWaveOutput::write(WaveBuffer* buffer) {
  if (!buffer || device_.load() == 0) return false;
  std::lock_guard<std::mutex> guard(queueLock_);
  queue_.push_back(buffer);
  return true;
}

// Turns false once the last byte is copied to SDL, which is before the client is told and may be
// before the sound is heard.
bool SdlWaveOutput::isPlaying(const WaveBuffer* buffer) {
  std::lock_guard<std::mutex> guard(queueLock_);
  for (WaveBuffer* queued : queue_) {
    if (queued == buffer) return true;
  }
  return false;
}

// Buffers in either list are forgotten without an onWaveBufferDone call.
void SdlWaveOutput::reset() {
  // Once the queue lock is ours the callback reads none of these buffers any more.
  std::lock_guard<std::mutex> guard(queueLock_);
  queue_.clear();
  done_.clear();
  frontOffset_ = 0;
  chunkFrames_ = 0;
  chunkNewerFrames_ = 0;
}

void SdlWaveOutput::close() {
  SDL_AudioDeviceID device = device_.exchange(0);
  // No lock of ours is held: closing waits for SDL's callback to finish.
  if (device != 0) SDL_CloseAudioDevice(device);
  // Follows the device's closing, when no callback is left to write to the lists or chunk figures
  // again.
  reset();
  client_.store(nullptr);
}

// Calling this again restarts the period from now. The thread is created on first use and then
// sleeps through stops instead of ending.
bool SdlWaveOutput::startTimer(uint32_t periodMs, uint32_t) {
  {
    std::lock_guard<std::mutex> guard(timerLock_);
    if (quit_) return false;
    period_ = std::chrono::milliseconds(periodMs < 1 ? 1 : periodMs);
    deadline_ = std::chrono::steady_clock::now() + period_;
    timerActive_ = true;
    if (!pumpThread_.joinable()) pumpThread_ = std::thread([this] { pumpLoop(); });
  }
  timerWake_.notify_all();
  return true;
}

void SdlWaveOutput::stopTimer() {
  // Never waits for a running pump: the mixer stops the timer under its own lock,
  // which that pump may be waiting for.
  {
    std::lock_guard<std::mutex> guard(timerLock_);
    timerActive_ = false;
  }
  timerWake_.notify_all();
}

// The list is swapped out under the lock and delivered after it is released, so the client can
// call write from onWaveBufferDone without deadlocking. With no client, the swapped-out buffers
// are dropped.
void SdlWaveOutput::deliverDone() {
  std::deque<WaveBuffer*> done;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    done.swap(done_);
  }
  WaveOutputClient* client = client_.load();
  if (!client) return;
  for (WaveBuffer* buffer : done) client->onWaveBufferDone(buffer);
}

void SdlWaveOutput::pumpLoop() {
  std::unique_lock<std::mutex> lock(timerLock_);
  while (!quit_) {
    if (!timerActive_) {
      // Each wake goes back to the loop's tests, so spurious wakes and changed deadlines are
      // harmless.
      timerWake_.wait(lock);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < deadline_) {
      timerWake_.wait_until(lock, deadline_);
      continue;
    }
    // Absolute deadlines; a late wake skips the missed periods.
    deadline_ += period_;
    // With a 23 ms period and a deadline at 100, waking at 110 keeps 123 as the next; waking at
    // 150 moves it to 173.
    if (deadline_ <= now) deadline_ = now + period_;
    lock.unlock();
    deliverDone();
    // Loaded afresh, since the client may have closed the output during deliverDone.
    if (WaveOutputClient* client = client_.load()) client->onWavePumpTimer();
    lock.lock();
  }
}

WaveOutput* createSdlWaveOutput() { return new SdlWaveOutput(); }
