#include "core/player/sound_sync.h"

#include "core/movie/movie.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_sound.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/player/tick_sound.h"

namespace {

constexpr std::int32_t kMaxTimelines = 4096;

Player* playerOf(Timeline& t) {
  Movie* movie = t.movie;
  auto* bridge = movie ? dynamic_cast<PlayerBridge*>(movie->host()) : nullptr;
  return bridge ? &bridge->player() : nullptr;
}

SoundMixer* mixerOf(Timeline& t) {
  MovieShared* core = t.coreContext ? t.coreContext : (t.movie ? t.movie->coreContext : nullptr);
  return core ? core->mixer : nullptr;
}

class PlayerSoundSync : public StreamSoundSync {
 public:
  bool liveStreamChannel(Timeline& t, StreamSyncState* out) override {
    SoundChannel* c = streamChannelOf(t);
    SoundMixer* mixer = mixerOf(t);
    if (!c || !mixer) return false;
    if (t.movie && (t.movie->loaderFlags & kLoadFlagStreamingSound)) return false;
    mixer->lock();
    bool live = c->mixer.load() && !c->stopped.load();
    mixer->unlock();
    if (!live) return false;
    if (out) {
      const SoundDescriptor* d = streamDescriptorOf(t);
      out->streamFramePosition = c->streamFramePosition();
      out->samplesPerFrame = d ? static_cast<std::int32_t>(d->sampleCount) : 0;
      out->rateCode = d ? static_cast<std::int32_t>(soundRateCode(d->format)) : 0;
    }
    return true;
  }
  bool lastFillEmpty(Timeline& t) override {
    SoundChannel* c = streamChannelOf(t);
    SoundMixer* mixer = mixerOf(t);
    if (!c || !mixer) return true;
    mixer->lock();
    bool empty = c->starved != 0;
    mixer->unlock();
    return empty;
  }
  bool outOfBlocks(Timeline& t) override {
    SoundMixer* mixer = mixerOf(t);
    if (!mixer) return true;
    mixer->lock();
    bool ended = t.streamSound.streamEnded != 0;
    mixer->unlock();
    return ended;
  }
};

std::int32_t bufferTimeHook(Timeline& t) {
  Player* p = playerOf(t);
  return p ? p->soundBufferTime : 5;
}

bool playTimerHook(Timeline& t) {
  Player* p = playerOf(t);
  return !p || p->playTimerRunning;
}

void corruptHook(Timeline& t) {
  // The read-ahead runs on the pump thread: only a flag the tick reads is set.
  if (Player* p = playerOf(t)) p->setCorruptDataFlag();
}

// Pump thread, mixer lock held: the movie's host and the player's root movie do not change while
// the player's timelines have channels.
Timeline* rootTimelineHook(Timeline* t) {
  Player* p = t ? playerOf(*t) : nullptr;
  if (!p || t == &p->rootMovie) return nullptr;
  return &p->rootMovie;
}

bool carriesSoundTransform(const DisplayNode* node) {
  if (!node->timeline || !node->character) return false;
  CharacterKind kind = node->character->kind;
  return kind == CharacterKind::NestedTimeline || kind == CharacterKind::ClipCopy ||
         kind == CharacterKind::LevelRootPlaceholder;
}

// Pump thread, mixer lock held. A node's subtree goes before the node itself, and every timeline
// detaches its channels as it goes, so the chain from a channel's source up is whole here.
void sourceTransformHook(Timeline* t, SoundTransform* out) {
  if (!out) return;
  *out = SoundTransform();
  if (!t) return;
  if (!t->node) {
    *out = t->soundTransform;
    return;
  }
  for (const DisplayNode* n = t->node; n; n = n->parent)
    if (carriesSoundTransform(n)) combineSoundTransforms(out, *out, n->timeline->soundTransform);
  // The player's global transform joins here once sound objects can set it.
}

}  // namespace

StreamSoundSync* playerStreamSoundSync() {
  soundChannelHooks().rootTimelineOf = rootTimelineHook;
  soundChannelHooks().sourceTransform = sourceTransformHook;
  static PlayerSoundSync sync;
  TimelineSoundHooks& h = timelineSoundHooks();
  h.soundBufferTime = bufferTimeHook;
  h.playTimerRunning = playTimerHook;
  h.setCorruptDataFlag = corruptHook;
  return &sync;
}

void serviceTimelineSound(Player& player) {
  Timeline* timelines[kMaxTimelines];
  std::int32_t count = player.collectTimelines(timelines, kMaxTimelines);
  for (std::int32_t i = 0; i < count; ++i) runQueuedSoundTags(*timelines[i]);
  // Completions come with the script side's sound objects; stopped channels go now.
  if (SoundMixer* mixer = player.core ? player.core->mixer : nullptr) mixer->purgeStoppedChannels();
}

// PlayerBridge's sound answers.
void PlayerBridge::soundTag(Timeline& timeline, std::int32_t tagCode, const StreamReader& body) {
  runSoundTag(timeline, tagCode, body);
}

void PlayerBridge::stopStreamSound(Timeline& timeline) { ::stopStreamSound(timeline); }

bool PlayerBridge::hasStreamChannel(const Timeline& timeline) { return hasLiveStreamChannel(timeline); }
