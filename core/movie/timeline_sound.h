#pragma once
// The timeline side of sound: event-sound definitions and starts, and streamed sound fed block by
// block from a read-ahead over the timeline's own tag stream.
//
// Threads: the read-ahead (fillStreamSound) runs on the mixer's pump thread under the mixer's lock.
// It never touches the movie's dictionary or starts channels itself: the SoundSample and
// SoundTrigger tags it meets are queued on the timeline's stream state (under the mixer's lock) and
// run on the UI thread by runQueuedSoundTags, which the player's tick calls.
#include <cstdint>

#include "core/movie/sound_decoder.h"
#include "core/movie/stream_reader.h"

class ClipReference;
class SoundChannel;
class SoundMixer;
class Timeline;

// What the timeline asks of its player; every entry may stay null (no player: 5 s of buffering,
// the play timer taken as running).
struct TimelineSoundHooks {
  std::int32_t (*soundBufferTime)(Timeline& timeline) = nullptr;  // seconds
  bool (*playTimerRunning)(Timeline& timeline) = nullptr;
  void (*setCorruptDataFlag)(Timeline& timeline) = nullptr;
};
TimelineSoundHooks& timelineSoundHooks();

// A SoundSample body: a new Sound record for a new id.
void defineSound(Timeline& timeline, StreamReader body);
// From the stream (reader at a SoundTrigger body, id -1) or from a script (id, seconds, loops).
// Answers whether the mixer took the channel.
bool startEventSound(Timeline& timeline, StreamReader* reader, ClipReference* soundObject, std::int32_t id,
                     double seconds, std::int32_t loops);
void doStreamSoundFormat(Timeline& timeline, StreamReader body);
// tagHeader: where the StreamSoundData tag's header starts.
void startStreamSound(Timeline& timeline, std::int32_t tagHeader);
// The stream channel's fill callback (pump thread, mixer lock held).
bool fillStreamSound(SoundChannel* channel);
void stopStreamSound(Timeline& timeline);
void applyStreamLatency(Timeline& timeline, SoundChannel* channel);

// The dispatch of the sound tags a timeline runs (reader at the body).
void runSoundTag(Timeline& timeline, std::int32_t tagCode, const StreamReader& body);
// The timeline's live stream channel (null: none).
SoundChannel* streamChannelOf(const Timeline& timeline);
// A stream channel the mixer has not stopped: the timeline leaves its blocks and triggers to it.
bool hasLiveStreamChannel(const Timeline& timeline);
const SoundDescriptor* streamDescriptorOf(const Timeline& timeline);
// Runs the tags the read-ahead met since the last call (UI thread).
void runQueuedSoundTags(Timeline& timeline);
// Frees the timeline's stream state (stops its channel first).
void releaseTimelineSound(Timeline& timeline);
// The mixer hooks the timeline side gives (stream end, source transform, root timeline).
void installTimelineSoundHooks();
