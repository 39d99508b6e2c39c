#pragma once
// What the tick asks of streamed sound to keep frames in step with what the listener hears. The
// sound code installs it on the player once a mixer exists.
#include <cstdint>

class Timeline;

struct StreamSyncState {
  std::int32_t streamFramePosition = 0;  // SoundChannel::streamFramePosition
  std::int32_t samplesPerFrame = 0;      // of the stream
  std::int32_t rateCode = 0;             // 0..3
};

class StreamSoundSync {
 public:
  virtual ~StreamSoundSync() = default;
  // The timeline has a live stream channel of its own: in a mixer, not stopped, the root movie not
  // loading in streaming mode. Fills `out` when so.
  virtual bool liveStreamChannel(Timeline& timeline, StreamSyncState* out) = 0;
  // The channel's last stream fill came back empty.
  virtual bool lastFillEmpty(Timeline& timeline) = 0;
  // The timeline's streamed sound has run out of blocks.
  virtual bool outOfBlocks(Timeline& timeline) = 0;
};
