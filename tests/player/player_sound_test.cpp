// The player's side of sound on a mixer driven by hand: what stopping the play timer stops, which
// streams keep the frames in step, and the transforms a sound is heard with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline_sound.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/played_sound.h"

using namespace testmovie;

namespace {

constexpr std::uint32_t kPcm16Mono44k = 0x0E;
constexpr int kSamplesPerFrame = 4410;  // 10 fps

Bytes constantPcm(int samples, std::int16_t value) {
  Writer w;
  for (int i = 0; i < samples; ++i) w.u16(static_cast<std::uint16_t>(value));
  return w.out();
}

Bytes soundSample(std::uint16_t id, int samples, std::int16_t value) {
  return Writer().u16(id).u8(kPcm16Mono44k).u32(static_cast<std::uint32_t>(samples)).bytes(constantPcm(samples, value)).out();
}

Bytes trigger(std::uint16_t id) { return Writer().u16(id).soundInfo(SoundInfoSpec{}).out(); }

// Frame 0 starts a one-second event sound (id 1) and a stream; later frames carry more stream.
Bytes soundMovie(int frames) {
  HeaderSpec h;
  h.frame = RectSpec{0, 400, 0, 400};
  h.frameRate = 0x0A00;
  h.frameCount = static_cast<std::uint16_t>(frames);
  MovieBuilder b(h);
  b.add(tagValue(TagCode::StreamSoundFormat),
        Writer().u8(kPcm16Mono44k).u8(kPcm16Mono44k).u16(kSamplesPerFrame).out());
  b.add(tagValue(TagCode::SoundSample), soundSample(1, 44100, 1000), true);
  b.add(tagValue(TagCode::SoundTrigger), trigger(1));
  for (int f = 0; f < frames; ++f) {
    b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 500), true);
    b.frame();
  }
  b.end();
  return b.build();
}

class PlayerSoundTest : public testing::Test {
 protected:
  void SetUp() override {
    output = new NullWaveOutput();
    mixer.device()->setOutput(output);
    mixer.init(&context);
    made = context.mixer;  // whatever the registered hooks made; back at the end
    context.mixer = &mixer;
    host.setView(20, 20);
  }
  void TearDown() override {
    mixer.stopAll();
    host.stopPlayTimer();
    host.unloadAllMovies();
    context.mixer = made;
    mixer.shutdown();
  }

  // Plays every queued buffer and lets the pump refill, n times; answers the left side heard.
  std::vector<std::int16_t> play(int rounds) {
    output->played().clear();
    for (int i = 0; i < rounds; ++i) {
      output->playAll();
      output->pump(true);
    }
    output->playAll();
    return leftSamples(output->played(), mixer.outputFormat());
  }

  ScopedFakeClock clock{1000};
  CoreContext context;
  SoundMixer mixer;
  NullWaveOutput* output = nullptr;
  SoundMixer* made = nullptr;
  HeadlessHost host{&context};
};

TEST_F(PlayerSoundTest, StoppingThePlayTimerStopsEveryTimelinesEventAndStreamedSounds) {
  ASSERT_TRUE(host.loadMovie(soundMovie(20)));
  Movie* other = host.getOrCreateLevel(1, false, false);
  ASSERT_NE(other, nullptr);
  Bytes file = soundMovie(20);
  other->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  host.tickAfter(clock, 100);
  ASSERT_GE(other->currentFrame, 0);
  ASSERT_TRUE(hasLiveStreamChannel(host.rootMovie));
  ASSERT_TRUE(hasLiveStreamChannel(*other));
  // A stream and an event sound on each level.
  ASSERT_EQ(mixer.liveChannelCount(), 4);
  host.stopPlayTimer();
  EXPECT_EQ(mixer.liveChannelCount(), 0);
  EXPECT_FALSE(hasLiveStreamChannel(host.rootMovie));
  EXPECT_FALSE(hasLiveStreamChannel(*other));
}

// A movie loading as a streaming sound does not lead the frames: the flag that says so is the
// stream's own movie's, whichever level that is.
TEST_F(PlayerSoundTest, OnlyTheStreamsOwnMovieLoadingAsStreamingSoundLeavesSync) {
  ASSERT_TRUE(host.loadMovie(soundMovie(20)));
  Movie* other = host.getOrCreateLevel(1, false, false);
  Bytes file = soundMovie(20);
  other->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  host.tickAfter(clock, 100);
  ASSERT_TRUE(hasLiveStreamChannel(*other));
  ASSERT_NE(host.soundSync, nullptr);
  struct Case {
    std::int32_t rootFlags, otherFlags;
    bool rootSyncs, otherSyncs;
  } cases[] = {
      {0, 0, true, true},
      {kLoadFlagStreamingSound, 0, false, true},
      {0, kLoadFlagStreamingSound, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rootFlags << " " << c.otherFlags);
    host.rootMovie.loaderFlags = c.rootFlags;
    other->loaderFlags = c.otherFlags;
    EXPECT_EQ(host.soundSync->liveStreamChannel(host.rootMovie, nullptr), c.rootSyncs);
    EXPECT_EQ(host.soundSync->liveStreamChannel(*other, nullptr), c.otherSyncs);
  }
  host.rootMovie.loaderFlags = 0;
  other->loaderFlags = 0;
}

// A clip (id 10) inside a clip (id 20) on level 0, with a sound (id 1) to start from the inner one.
Bytes nestedClipMovie() {
  HeaderSpec h;
  h.frame = RectSpec{0, 400, 0, 400};
  h.frameRate = 0x0A00;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::SoundSample), soundSample(1, 44100, 1000), true);
  Bytes inner = tag(tagValue(TagCode::FrameEnd), {});
  Bytes end = tag(tagValue(TagCode::StreamEnd), {});
  inner.insert(inner.end(), end.begin(), end.end());
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(10, 1, inner));
  Bytes outer = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(10).matrix({}).out());
  Bytes rest = tag(tagValue(TagCode::FrameEnd), {});
  outer.insert(outer.end(), rest.begin(), rest.end());
  outer.insert(outer.end(), end.begin(), end.end());
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(20, 1, outer));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(20).matrix({}).out());
  b.frame().end();
  return b.build();
}

TEST_F(PlayerSoundTest, SoundsAreHeardThroughTheTransformsOfEveryEnclosingClip) {
  ASSERT_TRUE(host.loadMovie(nestedClipMovie()));
  DisplayNode* level = host.rootMovie.node;
  ASSERT_NE(level, nullptr);
  DisplayNode* outerNode = level->firstChild;
  ASSERT_NE(outerNode, nullptr);
  ASSERT_NE(outerNode->firstChild, nullptr);
  Timeline* outer = outerNode->timeline;
  Timeline* inner = outerNode->firstChild->timeline;
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  host.rootMovie.soundTransform.volume = 50;
  outer->soundTransform.volume = 40;
  inner->soundTransform.volume = 50;
  ASSERT_TRUE(startEventSound(*inner, nullptr, nullptr, 1, 0.0, 0));
  std::vector<std::int16_t> heard = play(2);
  ASSERT_GT(heard.size(), 3000u);
  // 1000 x 50% x 40% x 50%.
  EXPECT_EQ(heard[2000], 100);
  // A pan on the middle clip reaches the inner clip's sound: the left side is silenced.
  mixer.stopAll();
  outer->soundTransform.leftFromLeft = 0;
  ASSERT_TRUE(startEventSound(*inner, nullptr, nullptr, 1, 0.0, 0));
  heard = play(2);
  ASSERT_GT(heard.size(), 3000u);
  EXPECT_EQ(heard[2000], 0);
  // The inner clip's transform comes first: it silences its left side, then the middle clip
  // swaps the sides, so the left hears what the inner clip kept on the right.
  mixer.stopAll();
  outer->soundTransform.leftFromLeft = 0;
  outer->soundTransform.leftFromRight = 100;
  outer->soundTransform.rightFromLeft = 100;
  outer->soundTransform.rightFromRight = 0;
  inner->soundTransform.leftFromLeft = 0;
  ASSERT_TRUE(startEventSound(*inner, nullptr, nullptr, 1, 0.0, 0));
  heard = play(2);
  ASSERT_GT(heard.size(), 3000u);
  EXPECT_EQ(heard[2000], 100);
}

}  // namespace
