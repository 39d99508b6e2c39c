/*
 * Turns MP3 sound data into PCM through libmpg123, which is fed in pieces and read back frame by
 * frame. setup aims the decoder at a sound and sets how much to drop first; decode carries out
 * that skip and then fills the caller's buffer. Both jobs run through decodeInto, where a null
 * destination means counting without copying. PCM decoded beyond the request stays at the front of
 * output_, counted by held_, and is handed out first by the next delivering call. Without a frame
 * decoder the output is zeros.
 */
#include <mpg123.h>

#include <cstring>
#include <mutex>
#include <new>

#include "core/movie/mp3_header.h"
#include "core/movie/sound_decoder.h"

namespace {

// libmpg123 in feed mode. Gapless trimming is off and info frames decode as
// ordinary frames, so every frame's samples come out and a movie's own seek
// counts hold.
class Mpg123FrameDecoder final : public Mp3FrameDecoder {
 public:
  bool open() {
    static std::once_flag once;
    static bool ready = false;
    // Runs mpg123_init once even when several threads open decoders; a failure is remembered, so
    // each later open fails too.
    std::call_once(once, [] { ready = mpg123_init() == MPG123_OK; });
    if (!ready) return false;
    int err = 0;
    handle_ = mpg123_new(nullptr, &err);
    if (!handle_) return false;
    mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    // Clearing the format list first leaves signed 16-bit as the only encoding accepted, at each
    // rate the library supports.
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) {
      mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    return mpg123_open_feed(handle_) == MPG123_OK;
  }

  ~Mpg123FrameDecoder() override {
    if (handle_) {
      mpg123_close(handle_);
      mpg123_delete(handle_);
    }
  }

  void reset() override {
    if (!handle_) return;
    // Closing and reopening the feed drops queued input and decoding state, while the handle keeps
    // its flags and formats.
    mpg123_close(handle_);
    mpg123_open_feed(handle_);
  }

  std::size_t takeInput(const uint8_t* data, std::size_t length) override {
    if (!handle_ || length == 0) return 0;
    // One call takes at most 4096 bytes, so 10000 bytes go in as 4096, 4096 and 1808; the caller
    // advances by the returned count.
    std::size_t take = length > kFeedBytes ? kFeedBytes : length;
    return mpg123_feed(handle_, data, take) == MPG123_OK ? take : 0;
  }

  Status decode(uint8_t* output, std::size_t capacity, std::size_t* produced) override {
    *produced = 0;
    if (!handle_) return Error;
    for (;;) {
      std::size_t done = 0;
      int rc = mpg123_read(handle_, output, capacity, &done);
      *produced = done;
      switch (rc) {
        case MPG123_OK:
          return Decoded;
        case MPG123_NEW_FORMAT:
          if (done) return Decoded;
          continue;  // format noted; decode the frame itself
        case MPG123_NEED_MORE:
          return done ? Decoded : NeedInput;
        case MPG123_DONE:
          return Finished;
        default:
          return Error;
      }
    }
  }

 private:
  static constexpr std::size_t kFeedBytes = 4096;
  mpg123_handle* handle_ = nullptr;
};

}  // namespace

Mp3FrameDecoder* createMp3FrameDecoder() {
  auto* decoder = new (std::nothrow) Mpg123FrameDecoder();
  // A decoder that failed to open is deleted here, and its destructor copes with a null handle.
  // The caller owns the result and gets null on failure.
  if (decoder && !decoder->open()) {
    delete decoder;
    decoder = nullptr;
  }
  return decoder;
}

MP3SoundDecoder::MP3SoundDecoder() : frameDecoder_(createMp3FrameDecoder()) {}
MP3SoundDecoder::MP3SoundDecoder(Mp3FrameDecoder* frameDecoder) : frameDecoder_(frameDecoder) {}
MP3SoundDecoder::~MP3SoundDecoder() { releaseFrameDecoder(); }

void MP3SoundDecoder::releaseFrameDecoder() {
  delete frameDecoder_;
  frameDecoder_ = nullptr;
}

// Without restart the frame decoder and the held PCM carry over, so a following piece of the same
// stream continues where the last ended. The descriptor is kept by pointer and must outlive its
// use here.
void MP3SoundDecoder::setup(const SoundDescriptor* descriptor, bool restart) {
  descriptor_ = descriptor;
  inputPosition_ = 0;
  if (restart) {
    if (frameDecoder_) frameDecoder_->reset();
    held_ = 0;
  }
  toSkip_ = descriptor ? descriptor->mp3Seek : 0;
}

int32_t MP3SoundDecoder::decode(void* destination, int32_t count) {
  if (count <= 0) return 0;
  if (!destination) {
    // Skipping is only noted here and done by the next call with a destination: with mp3Seek 1000,
    // skipping 2000 leaves 3000 to drop.
    toSkip_ += count;
    return count;
  }
  if (toSkip_ > 0) decodeInto(nullptr, toSkip_);
  toSkip_ = 0;
  return decodeInto(static_cast<uint8_t*>(destination), count);
}

// Steps over whole frames using only their headers, lowering framesToSkip by the samples passed.
// It stops early enough that more than mp3Seek samples remain to be decoded. With 1152-sample
// frames, a seek of 1000 and 3000 to skip, one frame is passed and 1848 remain, since 1152 + 1000
// is not below 1848.
void MP3SoundDecoder::passFramesByHeader(int64_t* framesToSkip) {
  if (!descriptor_ || !data_) return;
  const uint32_t length = descriptor_->dataLength;
  const int64_t seek = descriptor_->mp3Seek;
  Mp3FrameInfo info;
  while (length - inputPosition_ > 3 &&
         parseMp3FrameHeader(data_ + inputPosition_, length - inputPosition_, &info)) {
    uint32_t bytes = static_cast<uint32_t>(info.lengthBits / 8);
    if (info.samples + seek >= *framesToSkip || bytes > length - inputPosition_) break;
    inputPosition_ += bytes;
    *framesToSkip -= info.samples;
  }
}

int32_t MP3SoundDecoder::decodeInto(uint8_t* destination, int64_t frames) {
  if (!descriptor_ || frames <= 0) return 0;
  const int32_t frameBytes = soundFrameBytes(descriptor_->format);
  const uint32_t length = data_ ? descriptor_->dataLength : 0;
  int64_t wanted = frames * frameBytes;
  int64_t delivered = 0;
  if (!destination) {
    int64_t skipFrames = frames;
    passFramesByHeader(&skipFrames);
    held_ = 0;
    if (frameDecoder_) frameDecoder_->reset();
    wanted = skipFrames * frameBytes;
  }

  auto deliver = [&](const uint8_t* from, std::size_t n) {
    if (destination) {
      std::memcpy(destination + delivered, from, n);
    }
    delivered += static_cast<int64_t>(n);
  };

  // Held PCM precedes anything decoded now, so it must go out first. If it covers the request, the
  // loop below does not run.
  if (held_ > 0 && wanted > 0) {
    std::size_t take = static_cast<int64_t>(held_) < wanted ? held_ : static_cast<std::size_t>(wanted);
    deliver(output_, take);
    std::memmove(output_, output_ + take, held_ - take);
    held_ -= take;
  }

  while (delivered < wanted && frameDecoder_) {
    // Remembered so that a decoder asking for input without taking any ends the loop instead of
    // spinning.
    const uint32_t offeredAt = inputPosition_;
    if (inputPosition_ < length) {
      inputPosition_ += static_cast<uint32_t>(frameDecoder_->takeInput(data_ + inputPosition_, length - inputPosition_));
    }
    std::size_t produced = 0;
    // Overwriting output_ is fine because held_ is 0 here: PCM is left over only once the request
    // is met, which ends the loop.
    Mp3FrameDecoder::Status status = frameDecoder_->decode(output_, kOutputBytes, &produced);
    if (status == Mp3FrameDecoder::Decoded) {
      if (produced == 0) break;
      int64_t room = wanted - delivered;
      std::size_t take = static_cast<int64_t>(produced) < room ? produced : static_cast<std::size_t>(room);
      deliver(output_, take);
      // With room for 1000 bytes and 4608 produced, 3608 bytes move to the front for the next
      // call.
      held_ = produced - take;
      std::memmove(output_, output_ + take, held_);
    } else if (status == Mp3FrameDecoder::NeedInput) {
      if (!destination) {
        int64_t left = (wanted - delivered) / frameBytes;
        uint32_t before = inputPosition_;
        passFramesByHeader(&left);
        if (inputPosition_ != before) {
          wanted = delivered + left * frameBytes;
          frameDecoder_->reset();
        }
      }
      // Nothing left, or a decoder that took none of what was offered: no more will come.
      if (inputPosition_ >= length || inputPosition_ == offeredAt) break;
    } else if (status == Mp3FrameDecoder::Finished) {
      break;
    } else if (status == Mp3FrameDecoder::Partial) {
      int64_t room = wanted - delivered;
      deliver(output_, static_cast<int64_t>(produced) < room ? produced : static_cast<std::size_t>(room));
      break;  // the rest of the destination is zeroed below
    } else {
      releaseFrameDecoder();  // silent from now on
      break;
    }
  }
  if (destination && delivered < wanted) {
    std::memset(destination + delivered, 0, static_cast<std::size_t>(wanted - delivered));
  }
  // Counts only frames really decoded or taken from held PCM, not the zero fill or frames passed
  // by header.
  return static_cast<int32_t>(delivered / frameBytes);
}
