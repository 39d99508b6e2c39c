#include "core/movie/timeline_sound.h"

#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/movie_shared.h"
#include "core/movie/sound_channel.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_stage.h"

namespace {

constexpr std::uint32_t kCompressionMask = 0xf0;
constexpr std::uint32_t kMp3 = 0x20;
constexpr std::uint32_t kNellymoser = 0x60;
constexpr std::int32_t kFirstQueueCapacity = 32;

// A tag the read-ahead met that must run on the UI thread: the body's bounds in the timeline's
// reader data (offsets, since the data may move).
struct QueuedSoundTag {
  std::int32_t code;
  std::int32_t body;
  std::int32_t end;
};

// Held at StreamSoundState::descriptor; the channel is StreamSoundState::channel.
struct StreamSideState {
  ~StreamSideState() { freeMemory(queued); }
  // False only when memory is short.
  bool queue(const QueuedSoundTag& tag) {
    if (queuedCount == queuedCapacity) {
      std::int32_t capacity = queuedCapacity ? queuedCapacity * 2 : kFirstQueueCapacity;
      auto* grown = static_cast<QueuedSoundTag*>(allocateMemory(sizeof(QueuedSoundTag) * static_cast<std::size_t>(capacity)));
      if (!grown) return false;
      for (std::int32_t i = 0; i < queuedCount; ++i) grown[i] = queued[i];
      freeMemory(queued);
      queued = grown;
      queuedCapacity = capacity;
    }
    queued[queuedCount++] = tag;
    return true;
  }
  SoundDescriptor descriptor;
  // Grows while the tick is behind: a tag the read-ahead could not keep would cost the stream a frame.
  QueuedSoundTag* queued = nullptr;
  std::int32_t queuedCount = 0;
  std::int32_t queuedCapacity = 0;
};

bool isMp3(std::uint32_t format) { return (format & kCompressionMask) == kMp3; }

StreamSideState* sideState(const Timeline& t) { return static_cast<StreamSideState*>(t.streamSound.descriptor); }

StreamSideState* makeSideState(Timeline& t) {
  if (!t.streamSound.descriptor) t.streamSound.descriptor = new (std::nothrow) StreamSideState();
  return sideState(t);
}

SoundMixer* mixerOf(Timeline& t) {
  MovieShared* core = t.coreContext;
  if (!core && t.movie) core = t.movie->coreContext;
  return core ? core->mixer : nullptr;
}

// Offset of the timeline's reader data in its movie's stream data.
std::int32_t dataBase(const Timeline& t) { return t.streamOffset >= 0 ? t.streamOffset : 0; }

// The read-ahead's view of the timeline's tag stream (mixer lock held): a movie's own stream is its
// buffer as it stands, a nested stream a fixed span of its movie's buffer. available: the bytes there.
StreamReader streamBufferOf(const Timeline& t, std::int32_t* available) {
  Movie* movie = t.movie;
  const std::uint8_t* data = t.reader.data;
  std::int32_t length = t.reader.dataLength;
  std::int32_t limit = t.reader.limit;
  *available = t.bytesAvailable;
  if (movie && movie == &t) {
    data = movie->streamData();
    length = data ? movie->bytesAvailable : 0;
    limit = movie->totalLength >= 0 ? movie->totalLength : kNoLimit;
    *available = length;
  } else if (movie && t.streamOffset >= 0) {
    const std::uint8_t* base = movie->streamData();
    data = base ? base + t.streamOffset : nullptr;
    if (!data) length = 0;
  }
  StreamReader r(data, length, t.reader.version);
  r.limit = limit;
  return r;
}

void corrupt(Timeline& t) {
  if (auto f = timelineSoundHooks().setCorruptDataFlag) {
    f(t);
  } else if (TimelineStage* s = t.stage()) {
    s->setCorruptDataFlag();
  }
}

bool streamEndedHook(Timeline* t) { return t && t->streamSound.streamEnded != 0; }

void sourceTransformHook(Timeline* t, SoundTransform* out) {
  if (t && out) *out = t->soundTransform;
}

const char* exportNameHook(const CharacterRecord* record) { return record ? record->exportName : nullptr; }

}  // namespace

TimelineSoundHooks& timelineSoundHooks() {
  static TimelineSoundHooks hooks;
  return hooks;
}

void installTimelineSoundHooks() {
  SoundChannelHooks& h = soundChannelHooks();
  h.streamEnded = streamEndedHook;
  h.sourceTransform = sourceTransformHook;
  h.exportName = exportNameHook;
}

void defineSound(Timeline& t, StreamReader r) {
  Movie* movie = t.movie;
  if (!movie) return;
  std::uint16_t id = r.readU16();
  if (r.overrun || movie->findCharacter(id)) return;
  CharacterRecord* record = movie->createCharacter(id);
  if (!record) return;
  SoundDescriptor* d = makeCharacterSound(record);
  d->format = r.readU8();
  d->sampleCount = r.readU32();
  std::uint32_t compression = d->format & kCompressionMask;
  if (compression > kNellymoser || compression == 0x40 || r.overrun) {
    movie->deleteCharacter(id);
    return;
  }
  d->mp3Seek = isMp3(d->format) ? r.readU16() : 0;
  std::int32_t end = r.tagEnd < r.dataLength ? r.tagEnd : r.dataLength;
  if (r.position > end) r.position = end;
  record->dataOffset = dataBase(t) + r.position;
  record->dataEnd = dataBase(t) + end;
  d->data = r.data + r.position;
  d->dataLength = static_cast<std::uint32_t>(end - r.position);
}

bool startEventSound(Timeline& t, StreamReader* reader, ClipReference* soundObject, std::int32_t id, double seconds,
                     std::int32_t loops) {
  Movie* movie = t.movie;
  SoundMixer* mixer = mixerOf(t);
  if (!movie || !mixer) return false;
  if (id == -1) {
    if (!reader) return false;
    id = reader->readU16();
    if (reader->overrun) return false;
  }
  CharacterRecord* record = movie->findCharacter(static_cast<std::uint16_t>(id));
  SoundDescriptor* d = characterSound(record);
  if (!d || record->movie != movie) return false;
  // The record's data pointer was taken when it was defined; the stream buffer may have moved since.
  const std::uint8_t* base = movie->streamData();
  if (!base || record->dataEnd > movie->bytesAvailable) return false;
  d->data = base + record->dataOffset;
  d->dataLength = static_cast<std::uint32_t>(record->dataEnd - record->dataOffset);
  auto* channel = new (std::nothrow) SoundChannel();
  if (!channel) return false;
  if (!channel->setEventSound(d, nullptr)) {
    channel->release();
    return false;
  }
  channel->ownerKey = &t;
  if (soundObject) {
    if (auto retain = soundChannelHooks().retainSoundObject) retain(soundObject);
    channel->soundObject = soundObject;
  }
  if (reader) {
    SoundInfo info;
    reader->readSoundInfo(&info);
    channel->applySoundInfo(info);
  } else {
    channel->applyScriptStart(seconds, loops);
  }
  channel->sourceTimeline = &t;
  channel->soundRecord = record;
  bool started = mixer->startChannel(channel);
  channel->release();
  return started;
}

void doStreamSoundFormat(Timeline& t, StreamReader r) {
  StreamSideState* side = makeSideState(t);
  if (!side) return;
  SoundDescriptor d;
  std::int32_t playbackFormat = r.readU8();
  d.format = r.readU8();
  d.sampleCount = r.readU16();
  std::uint32_t compression = d.format & kCompressionMask;
  if (compression >= 0x20 && compression <= 0x2f) d.mp3Seek = static_cast<std::int16_t>(r.readU16());
  // A jump back runs the tag again while the read-ahead of a live stream reads the descriptor.
  SoundMixer* mixer = mixerOf(t);
  if (mixer) mixer->lock();
  side->descriptor = d;
  t.streamSound.playbackFormat = playbackFormat;
  if (mixer) mixer->unlock();
}

void startStreamSound(Timeline& t, std::int32_t tagHeader) {
  StreamSideState* side = sideState(t);
  SoundMixer* mixer = mixerOf(t);
  if (!side || !mixer || t.streamSound.channel || !t.playing) return;
  if (auto running = timelineSoundHooks().playTimerRunning)
    if (!running(t)) return;
  if ((side->descriptor.format & kCompressionMask) > kNellymoser) return;
  auto* channel = new (std::nothrow) SoundChannel();
  if (!channel) return;
  channel->setStreamSound(&side->descriptor);
  std::int64_t played = t.currentFrame > 0 ? static_cast<std::int64_t>(t.currentFrame) * side->descriptor.sampleCount : 0;
  channel->played = played > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(played);
  channel->streamTimeline = &t;
  channel->sourceTimeline = &t;
  channel->ownerKey = &t;
  channel->fillCallback = fillStreamSound;
  t.streamSound.streamEnded = 0;
  t.streamSound.streamFrame = t.currentFrame;
  t.streamSound.readAhead = tagHeader;
  t.streamSound.channel = channel;
  // The fill may run at once on the pump thread: the state it reads is set before the start.
  if (!mixer->startChannel(channel)) {
    t.streamSound.channel = nullptr;
    channel->release();
  }
}

void applyStreamLatency(Timeline& t, SoundChannel* c) {
  if (t.streamRestart) {
    t.streamRestart = 0;
    if (c->blockLeft > 0 || c->streamGap < 0)
      t.latencyPending = 1;
    else
      return;
  }
  if (t.latencyPending && c->blockLeft > 0) {
    t.latencyPending = 0;
    c->blockLeft -= c->streamGap;
    if (c->decoder && c->streamGap > 0) c->decoder->decode(nullptr, c->streamGap);
  }
  if (c->streamGap < 0) t.latencyPending = 1;
}

bool fillStreamSound(SoundChannel* c) {
  Timeline* tp = c ? c->streamTimeline : nullptr;
  if (!tp) return false;
  Timeline& t = *tp;
  StreamSideState* side = sideState(t);
  if (!side || t.streamSound.streamEnded) return false;
  Movie* movie = t.movie;
  if (t.streamSound.buffering) {
    std::int32_t seconds = 5;
    if (auto f = timelineSoundHooks().soundBufferTime) seconds = f(t);
    std::int64_t need = static_cast<std::int64_t>(seconds) * 1000;
    if (movie && (movie->loaderFlags & kLoadFlagStreamingSound)) {
      if (movie->lastStarvationTime >= 0 &&
          timeDifference(currentTime() & 0x7fffffff, static_cast<std::uint32_t>(movie->lastStarvationTime)) < need)
        return false;
    } else if (movie) {
      std::int64_t frames = movie->frameDelayMs > 0 ? need / movie->frameDelayMs : 100;
      if (movie->framesLoaded < frames + t.streamSound.streamFrame && movie->framesLoaded < movie->frameCount)
        return false;
    }
    t.streamSound.buffering = 0;
  }
  // The buffer is taken fresh from the movie on every fill: the UI thread moves it (under this lock)
  // as data arrives. The timeline's reader and its cursor belong to the UI thread.
  std::int32_t available = 0;
  StreamReader r = streamBufferOf(t, &available);
  r.position = t.streamSound.readAhead;
  for (;;) {
    std::int32_t code = r.readTagHeader(available);
    if (code == kReadBadData) {
      corrupt(t);
      return false;
    }
    if (code == kReadNeedMoreData) {
      if (movie) movie->lastStarvationTime = static_cast<std::int32_t>(currentTime() & 0x7fffffff);
      t.streamSound.buffering = 1;
      return movie && movie->isFullyLoaded();
    }
    std::int32_t next = r.tagEnd;
    if (code == tagValue(TagCode::StreamEnd)) {
      t.streamSound.readAhead = next;
      t.streamSound.streamEnded = 1;
      return true;
    }
    if (code == tagValue(TagCode::FrameEnd)) {
      t.streamSound.readAhead = next;
      ++t.streamSound.streamFrame;
      return true;
    }
    if (code == tagValue(TagCode::SoundSample) || code == tagValue(TagCode::SoundTrigger)) {
      // Dictionary changes and channel starts belong to the UI thread: queued for the tick.
      // Out of memory the stream waits here, starved, until the tick has run the queue.
      if (!side->queue(QueuedSoundTag{code, r.position, r.tagEnd})) return false;
    } else if (code == tagValue(TagCode::StreamSoundData)) {
      const SoundDescriptor& d = side->descriptor;
      std::int32_t end = r.tagEnd < r.dataLength ? r.tagEnd : r.dataLength;
      if (isMp3(d.format)) {
        c->blockLeft = r.readU16();
        c->streamGap = r.readS16();
        c->gapPending = 1;
      } else if ((d.format & kCompressionMask) == kNellymoser) {
        c->blockLeft = static_cast<std::int32_t>((static_cast<std::int64_t>(end - r.position) * 256) / 64);
      } else {
        c->blockLeft = static_cast<std::int32_t>(d.sampleCount);
      }
      std::int32_t start = r.position < end ? r.position : end;
      t.streamSound.readAhead = next;
      if (!c->setStreamBlock(r.data + start, static_cast<std::uint32_t>(end - start))) return false;
      if (c->decoder) {
        std::int32_t seek = c->source.mp3Seek;
        c->source.mp3Seek = 0;
        c->decoder->bindSource(&c->source, t.streamRestart != 0);
        c->source.mp3Seek = seek;
        if (isMp3(d.format)) applyStreamLatency(t, c);
      } else {
        c->position = 0;
      }
    }
    // Every tag is passed whole, whatever its body reads took.
    r.position = next;
    r.tagEnd = kNoTagEnd;
    t.streamSound.readAhead = next;
  }
}

void stopStreamSound(Timeline& t) {
  auto* channel = static_cast<SoundChannel*>(t.streamSound.channel);
  if (channel) {
    t.streamSound.channel = nullptr;
    channel->stop();
    channel->release();
  }
  t.streamSound.buffering = (t.movie == &t) ? 1 : 0;
}

SoundChannel* streamChannelOf(const Timeline& t) { return static_cast<SoundChannel*>(t.streamSound.channel); }

bool hasLiveStreamChannel(const Timeline& t) {
  SoundChannel* c = streamChannelOf(t);
  return c && !c->stopped.load();
}

const SoundDescriptor* streamDescriptorOf(const Timeline& t) {
  StreamSideState* side = sideState(t);
  return side ? &side->descriptor : nullptr;
}

void runSoundTag(Timeline& t, std::int32_t code, const StreamReader& body) {
  if (code == tagValue(TagCode::SoundSample)) {
    defineSound(t, body);
  } else if (code == tagValue(TagCode::SoundTrigger)) {
    StreamReader r = body;
    startEventSound(t, &r, nullptr, -1, 0, 0);
  } else if (code == tagValue(TagCode::StreamSoundFormat) || code == tagValue(TagCode::StreamSoundFormatV2)) {
    doStreamSoundFormat(t, body);
  } else if (code == tagValue(TagCode::StreamSoundData)) {
    // A stream the mixer ended (its end tag, a refused start) gives way to a new one.
    auto* old = static_cast<SoundChannel*>(t.streamSound.channel);
    if (old && old->stopped.load()) stopStreamSound(t);
    if (!t.streamSound.channel) startStreamSound(t, body.tagStart);
  }
}

void runQueuedSoundTags(Timeline& t) {
  StreamSideState* side = sideState(t);
  SoundMixer* mixer = mixerOf(t);
  if (!side || !mixer) return;
  // The queue is taken whole; the read-ahead starts a new one.
  mixer->lock();
  QueuedSoundTag* tags = side->queued;
  std::int32_t count = side->queuedCount;
  side->queued = nullptr;
  side->queuedCount = 0;
  side->queuedCapacity = 0;
  mixer->unlock();
  t.syncStream();
  for (std::int32_t i = 0; i < count; ++i) {
    StreamReader r = t.reader;
    r.position = tags[i].body;
    r.tagEnd = tags[i].end;
    r.tagCode = tags[i].code;
    r.bitsLeft = 0;
    runSoundTag(t, tags[i].code, r);
  }
  freeMemory(tags);
}

void releaseTimelineSound(Timeline& t) {
  stopStreamSound(t);
  // Event sounds outlive a nested timeline: their transforms come from the root timeline from now
  // on. A movie's own sounds stop with its dictionary (and its host is no longer asked here).
  if (t.movie && t.movie != &t)
    if (SoundMixer* mixer = mixerOf(t)) mixer->detachTimeline(&t);
  delete sideState(t);
  t.streamSound.descriptor = nullptr;
}
