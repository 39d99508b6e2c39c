#pragma once
#include "core/movie/movie_shared.h"
#include "core/movie/sound_mixer.h"

// The streamed-sound read-ahead reads the stream buffer on the mixer's pump thread under the
// mixer's (recursive) lock: every move, free or growth of the buffer and its length is made under it.
class StreamDataLock {
 public:
  explicit StreamDataLock(MovieShared* core) : mixer_(core ? core->mixer : nullptr) {
    if (mixer_) mixer_->lock();
  }
  ~StreamDataLock() {
    if (mixer_) mixer_->unlock();
  }
  StreamDataLock(const StreamDataLock&) = delete;
  StreamDataLock& operator=(const StreamDataLock&) = delete;

 private:
  SoundMixer* mixer_;
};
