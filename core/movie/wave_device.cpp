/*
 * Moves filled mixer buffers to a platform wave output and brings done notices and timer ticks
 * back to the mixer. On WaveOutDevice, prepare finds an output and settles the format, setBuffer
 * fills a header per mixer buffer, and open must succeed before writeBuffer can queue those
 * headers. The output hands the same header pointers back, and the index in them leads to the
 * mixer's buffer. The null output models a device with two queues under one mutex: write fills the
 * first, playNext moves a buffer to the second, and pump reports it.
 */
#include "core/movie/wave_device.h"

#include <chrono>
#include <thread>

#include "core/foundation/fixed.h"
#include "core/movie/sound_mixer.h"

namespace {

std::atomic<WaveOutputFactory> gWaveOutputFactory{nullptr};

void waitOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

void setWaveOutputFactory(WaveOutputFactory factory) { gWaveOutputFactory.store(factory); }
WaveOutputFactory waveOutputFactory() { return gWaveOutputFactory.load(); }

// --- NullWaveOutput --------------------------------------------------------

bool NullWaveOutput::supportsFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
  if (bitsPerSample == 8 && channels == 1 && sampleRate == 11025) return true;
  if (bitsPerSample != 16) return false;
  if (sampleRate == 44100 && channels == 1) return support_.mono44k16;
  if (sampleRate == 22050 && channels == 1) return support_.mono22k16;
  if (sampleRate == 22050 && channels == 2) return support_.stereo22k16;
  // 44100 Hz stereo ends here whatever support_ holds.
  return false;
}

bool NullWaveOutput::open(const WaveFormat& format, WaveOutputClient* client) {
  std::lock_guard<std::mutex> guard(lock_);
  if (openFails_ || open_) return false;
  format_ = format;
  client_ = client;
  open_ = true;
  ++openCount_;
  return true;
}

bool NullWaveOutput::write(WaveBuffer* buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!open_ || !buffer) return false;
  queue_.push_back(buffer);
  return true;
}

bool NullWaveOutput::isPlaying(const WaveBuffer* buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  ++isPlayingCalls_;
  // The countdown answers for whichever buffer is asked about, queued or not: set to 3, the next
  // three calls say true and the fourth looks in the queue.
  if (stuckAfterReset_ > 0) {
    --stuckAfterReset_;
    return true;
  }
  for (WaveBuffer* queued : queue_) {
    if (queued == buffer) return true;
  }
  return false;
}

void NullWaveOutput::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.clear();
  // A buffer played but not yet pumped waits here; left in place, its notice would still go out at
  // the next pump.
  done_.clear();
}

void NullWaveOutput::close() {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.clear();
  done_.clear();
  if (open_) ++closeCount_;
  open_ = false;
  client_ = nullptr;
}

bool NullWaveOutput::startTimer(uint32_t periodMs, uint32_t resolutionMs) {
  std::lock_guard<std::mutex> guard(lock_);
  timerRunning_ = true;
  timerPeriod_ = periodMs;
  timerResolution_ = resolutionMs;
  return true;
}

void NullWaveOutput::stopTimer() {
  std::lock_guard<std::mutex> guard(lock_);
  timerRunning_ = false;
}

std::size_t NullWaveOutput::queuedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

bool NullWaveOutput::playNext() {
  std::lock_guard<std::mutex> guard(lock_);
  if (queue_.empty()) return false;
  WaveBuffer* buffer = queue_.front();
  queue_.pop_front();
  // The bytes are read now, not at write, so the buffer must keep its contents until it is played.
  played_.insert(played_.end(), buffer->data, buffer->data + buffer->length);
  done_.push_back(buffer);
  return true;
}

int NullWaveOutput::playAll() {
  int count = 0;
  while (playNext()) ++count;
  return count;
}

void NullWaveOutput::pump(bool force) {
  std::deque<WaveBuffer*> done;
  WaveOutputClient* client = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!timerRunning_ && !force) return;
    // The notices are taken out under the lock and delivered after it is released: a client that
    // calls write from a notice would otherwise lock this non-recursive mutex twice.
    done.swap(done_);
    client = client_;
  }
  if (!client) return;
  for (WaveBuffer* buffer : done) client->onWaveBufferDone(buffer);
  client->onWavePumpTimer();
}

// --- WaveOutDevice ---------------------------------------------------------

WaveOutDevice::~WaveOutDevice() { release(); }

void WaveOutDevice::setOutput(WaveOutput* output) {
  // Handing in the current output again must not delete it.
  if (output_ == output) return;
  delete output_;
  output_ = output;
}

WaveFormat WaveOutDevice::describeFormat(uint32_t format) {
  WaveFormat wave;
  // A compression field of 0x50 fixes the rate at 8000 and the rate code is ignored.
  wave.sampleRate = (format & SoundFormatBits::kCompressionMask) == 0x50 ? 8000 : soundRateForCode(soundRateCode(format));
  wave.channels = (format & SoundFormatBits::kStereo) ? 2 : 1;
  wave.bitsPerSample = (format & SoundFormatBits::k16Bit) ? 16 : 8;
  // 16 bits in stereo give 16 * 2 / 8 = 4 bytes a frame, so 22050 Hz needs 88200 bytes a second.
  wave.blockAlign = wave.bitsPerSample * wave.channels / 8;
  wave.bytesPerSecond = wave.sampleRate * wave.blockAlign;
  return wave;
}

uint32_t WaveOutDevice::chooseFormat(uint32_t format, WaveOutput* output) {
  // Only the compression bits of the request survive; the low four bits start set and the probes
  // below can only reduce the format.
  uint32_t chosen = (format & SoundFormatBits::kCompressionMask) | 0x0F;
  if (!output) return chosen;
  auto lowerRateTo = [&](uint32_t code) {
    // Never raises the rate, so the order of probes is harmless: a device without 44100 and 22050
    // mono ends no higher than code 1.
    if (soundRateCode(chosen) > code) chosen = (chosen & ~SoundFormatBits::kRateMask) | (code << SoundFormatBits::kRateShift);
  };
  if (!output->supportsFormat(44100, 1, 16)) lowerRateTo(2);
  if (!output->supportsFormat(22050, 1, 16)) lowerRateTo(1);
  if (!output->supportsFormat(22050, 2, 16)) chosen &= ~SoundFormatBits::kStereo;
  if (!output->supportsFormat(22050, 1, 16)) chosen &= ~SoundFormatBits::k16Bit;
  return chosen;
}

void WaveOutDevice::prepare(MovieShared* core, uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) {
  core_ = core;
  *bufferCount = kBufferCount;
  *bufferBytes = kBufferBytes;
  if (!output_) {
    // The factory is asked only when no output was set. If it gives none, the format stays
    // unreduced and open answers false.
    if (WaveOutputFactory factory = waveOutputFactory()) output_ = factory();
  }
  timerPeriod_ = output_ ? output_->minimumTimerPeriod() : 1;
  if (timerPeriod_ < 1) timerPeriod_ = 1;
  *format = chooseFormat(*format, output_);
}

void WaveOutDevice::setBuffer(const MixerBuffer& buffer) {
  if (buffer.index < 0 || buffer.index >= kMaxMixerBuffers) return;
  WaveBuffer& header = headers_[buffer.index];
  // Starting from a fresh header also clears prepared from an earlier use.
  header = WaveBuffer{};
  header.data = buffer.data;
  header.length = buffer.length;
  header.index = buffer.index;
}

bool WaveOutDevice::open(uint32_t format) {
  if (!output_) return false;
  std::lock_guard<RecursiveLock> guard(lock_);
  if (waveOut_.load()) return true;
  if (!output_->open(describeFormat(format), this)) return false;
  waveOut_.store(true);
  // The buffer's duration in ms: 44100 Hz samples / 44.1.
  const int32_t duration = fixedDivide(mixer_->bufferDuration(), 2890137);
  // Half the buffer's duration, so the pump runs about twice per buffer: 2048 samples last about
  // 46 ms, giving a period of 23 and a resolution of 11.
  uint32_t period = static_cast<uint32_t>(duration / 2);
  uint32_t resolution = static_cast<uint32_t>(duration / 4);
  if (period < 1) period = 1;
  if (resolution < timerPeriod_) resolution = timerPeriod_;
  pumpTimer_ = output_->startTimer(period, resolution);
  return true;
}

bool WaveOutDevice::writeBuffer(const MixerBuffer& buffer) {
  if (buffer.index < 0 || buffer.index >= kMaxMixerBuffers || !waveOut_.load()) return false;
  WaveBuffer& header = headers_[buffer.index];
  header.prepared = true;
  // The output keeps this address, and close asks about the same one, so headers must stay in
  // place while queued.
  return output_->write(&header);
}

void WaveOutDevice::unprepareBuffer(const MixerBuffer& buffer) {
  if (buffer.index < 0 || buffer.index >= kMaxMixerBuffers) return;
  headers_[buffer.index].prepared = false;
}

bool WaveOutDevice::close() {
  // Under the mixer's lock: no mix is writing buffers meanwhile. The timer stop
  // does not wait for a pump on another thread, so holding the lock cannot block it.
  std::lock_guard<RecursiveLock> guard(lock_);
  if (pumpTimer_ && output_) output_->stopTimer();
  pumpTimer_ = false;
  if (!waveOut_.load() || !output_) return true;
  // Cleared before the reset so that writeBuffer refuses new buffers from here on.
  waveOut_.store(false);
  waitOneMillisecond();
  // Must come before the polling below, since buffers left queued would go on counting as playing.
  output_->reset();
  // Shared by all headers, so the polling sleeps at most kMaxCloseTries times in total. If the
  // first header uses them up, the later ones are asked once and not waited for.
  int tries = 0;
  for (WaveBuffer& header : headers_) {
    if (!header.data) continue;
    header.prepared = false;
    while (output_->isPlaying(&header) && tries < kMaxCloseTries) {
      waitOneMillisecond();
      ++tries;
    }
  }
  output_->close();
  return true;
}

void WaveOutDevice::release() {
  // Deleting the output joins its pump thread; the mixer's lock is not held here.
  delete output_;
  // With no output left, open fails until prepare or setOutput supplies another.
  output_ = nullptr;
  pumpTimer_ = false;
  waveOut_.store(false);
}

void WaveOutDevice::onWaveBufferDone(WaveBuffer* buffer) {
  if (buffer) mixer_->onBufferDone(buffer->index);
}

void WaveOutDevice::onWavePumpTimer() { mixer_->onTimer(); }
