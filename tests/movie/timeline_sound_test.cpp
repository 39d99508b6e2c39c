#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/movie/movie.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_sound.h"
#include "core/movie/timeline_stage.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/test_core_context.h"

using namespace testmovie;

namespace {

constexpr std::uint32_t kPcm16Mono44k = 0x0E;  // uncompressed little-endian, 44100 Hz, 16-bit, mono
constexpr int kSamplesPerFrame = 3675;        // 44100 / 12 fps

// A stage that hands the sound tags to the timeline's sound code, as the player's bridge does.
class SoundStage : public FakeMovieHost, public TimelineStage {
 public:
  DisplayNode* placeNode(DisplayNode*, const PlacementRecord&) override { return nullptr; }
  DisplayNode* moveNode(DisplayNode*, const PlacementRecord&) override { return nullptr; }
  bool removeAtDepth(DisplayNode*, std::int32_t) override { return false; }
  // The timeline only needs a node to stand on; nothing reads it.
  DisplayNode* placeLevelPlaceholder(Timeline&, CharacterRecord*) override {
    return reinterpret_cast<DisplayNode*>(&rootNode);
  }
  std::uintptr_t rootNode = 0;
  void setBackground(std::uint32_t, std::int32_t) override {}
  void beginRebuild(DisplayNode*) override {}
  void endRebuild() override {}
  void setTabOrder(DisplayNode*, std::int32_t, std::int32_t) override {}
  void queueFrameActions(Timeline&, const std::uint8_t*, std::int32_t) override {}
  void queueInitActions(Timeline&, const std::uint8_t*, std::int32_t) override {}
  void queueInitActions(Movie&, const std::uint8_t*, std::int32_t) override {}
  void fireClipEvent(Timeline&, ClipEvent) override {}
  void fireClipEvent(Movie&, ClipEvent) override {}
  void setScriptLimits(std::int32_t, std::int32_t) override {}
  void setCorruptDataFlag() override { ++corruptFlags; }
  void soundTag(Timeline& t, std::int32_t code, const StreamReader& body) override { runSoundTag(t, code, body); }
  void stopStreamSound(Timeline& t) override { ::stopStreamSound(t); }
  bool hasStreamChannel(const Timeline& t) override { return hasLiveStreamChannel(t); }
};

Bytes constantPcm(int samples, std::int16_t value) {
  Writer w;
  for (int i = 0; i < samples; ++i) w.u16(static_cast<std::uint16_t>(value));
  return w.out();
}

Bytes soundSampleBody(std::uint16_t id, std::uint32_t format, std::uint32_t samples, const Bytes& data,
                      int mp3Seek = -1) {
  Writer w;
  w.u16(id).u8(format).u32(samples);
  if (mp3Seek >= 0) w.u16(static_cast<std::uint32_t>(mp3Seek));
  return w.bytes(data).out();
}

Bytes triggerBody(std::uint16_t id, std::uint8_t playFlags = 0) {
  SoundInfoSpec info;
  info.playFlags = playFlags;
  return Writer().u16(id).soundInfo(info).out();
}

Bytes streamFormatBody(std::uint32_t format, std::uint16_t samplesPerFrame) {
  return Writer().u8(format).u8(format).u16(samplesPerFrame).out();
}

class TimelineSoundTest : public testing::Test {
 protected:
  void SetUp() override {
    timelineSoundHooks() = TimelineSoundHooks();
    installTimelineSoundHooks();
    output = new NullWaveOutput();
    mixer.device()->setOutput(output);
    mixer.init(nullptr);
    context.mixer = &mixer;
  }
  void TearDown() override {
    movie.reset();
    mixer.shutdown();
    context.mixer = nullptr;
  }

  void load(const Bytes& file) {
    movie = std::make_unique<Movie>(&context, &stage);
    movie->stageOverride = &stage;
    movie->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  }

  // Plays every queued buffer and lets the pump refill, n times; answers the left side.
  std::vector<std::int16_t> play(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      output->playAll();
      output->pump(true);
    }
    std::vector<std::uint8_t>& bytes = output->played();
    std::vector<std::int16_t> left;
    const int frameBytes = soundFrameBytes(mixer.outputFormat());
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
      std::int16_t v;
      std::memcpy(&v, &bytes[at], 2);
      left.push_back(v);
    }
    return left;
  }

  TestCoreContext context;
  SoundMixer mixer;
  NullWaveOutput* output = nullptr;
  SoundStage stage;
  std::unique_ptr<Movie> movie;
};

TEST_F(TimelineSoundTest, SoundSampleFilesRecordsOnlyForPlayableCompressions) {
  struct Case {
    std::uint32_t format;
    int mp3Seek;
    bool filed;
  } cases[] = {
      {kPcm16Mono44k, -1, true}, {0x16, -1, true},  {0x25, 576, true},
      {0x46, -1, false},         {0x66, -1, true},  {0x76, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Bytes data = {1, 2, 3, 4, 5, 6, 7};
    MovieBuilder b;
    b.add(tagValue(TagCode::SoundSample), soundSampleBody(9, c.format, 1234, data, c.mp3Seek), true);
    b.frame().end();
    load(b.build());
    ASSERT_EQ(movie->gotoFrame(0, false), 0);
    SoundDescriptor* d = characterSound(movie->findCharacter(9));
    ASSERT_EQ(d != nullptr, c.filed);
    if (!d) continue;
    EXPECT_EQ(d->format, c.format);
    EXPECT_EQ(d->sampleCount, 1234u);
    EXPECT_EQ(d->mp3Seek, c.mp3Seek < 0 ? 0 : c.mp3Seek);
    ASSERT_EQ(d->dataLength, data.size());
    EXPECT_EQ(std::memcmp(d->data, data.data(), data.size()), 0);
  }
}

TEST_F(TimelineSoundTest, TriggersStartStopAndRefuseRepeatsByTheirFlags) {
  MovieBuilder b;
  b.add(tagValue(TagCode::SoundSample), soundSampleBody(1, kPcm16Mono44k, 44100, constantPcm(44100, 1000)), true);
  b.add(tagValue(TagCode::SoundTrigger), triggerBody(1));
  b.frame();
  b.add(tagValue(TagCode::SoundTrigger), triggerBody(1, 0x1));  // no multiple: already playing
  b.frame();
  b.add(tagValue(TagCode::SoundTrigger), triggerBody(1));  // a second copy
  b.frame();
  b.add(tagValue(TagCode::SoundTrigger), triggerBody(1, 0x2));  // stop: every copy ends
  b.add(tagValue(TagCode::SoundTrigger), triggerBody(7));       // no such sound
  b.frame().end();
  b.header().frameCount = 4;
  load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  EXPECT_EQ(mixer.liveChannelCount(), 1);
  std::vector<std::int16_t> heard = play(2);
  ASSERT_GT(heard.size(), 3000u);
  EXPECT_EQ(heard[2000], 1000);  // past the fade of nothing: event sounds start at full level
  movie->advance(1, false);
  EXPECT_EQ(mixer.liveChannelCount(), 1);
  movie->advance(1, false);
  EXPECT_EQ(mixer.liveChannelCount(), 2);
  movie->advance(1, false);
  EXPECT_EQ(mixer.liveChannelCount(), 0);
}

// Frames: blocks of 100, 200, none, 400 (with a trigger of sound 1 in frame 1), then the end.
Bytes streamedMovie() {
  MovieBuilder b;
  b.header().frameCount = 4;
  b.add(tagValue(TagCode::StreamSoundFormat), streamFormatBody(kPcm16Mono44k, kSamplesPerFrame));
  b.add(tagValue(TagCode::SoundSample), soundSampleBody(1, kPcm16Mono44k, 2000, constantPcm(2000, 7)), true);
  b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 100), true);
  b.frame();
  b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 200), true);
  b.add(tagValue(TagCode::SoundTrigger), triggerBody(1));
  b.frame();
  b.frame();
  b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 400), true);
  b.frame().end();
  return b.build();
}

TEST_F(TimelineSoundTest, StreamPlaysBlockByBlockWithSilenceForAFrameWithoutOne) {
  load(streamedMovie());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  SoundChannel* channel = streamChannelOf(*movie);
  ASSERT_NE(channel, nullptr);
  channel->retain();
  std::vector<std::int16_t> heard = play(24);
  ASSERT_GE(heard.size(), static_cast<std::size_t>(5 * kSamplesPerFrame));
  // The first buffer fades in; after it each frame's block is heard whole, in order.
  const std::int16_t expected[4] = {100, 200, 0, 400};
  for (int f = 0; f < 4; ++f) {
    int from = f == 0 ? mixer.bufferDuration() : f * kSamplesPerFrame;
    for (int n = from; n < (f + 1) * kSamplesPerFrame; ++n) ASSERT_EQ(heard[n], expected[f]) << "frame " << f << " sample " << n;
  }
  // The stream ended at its end tag: the channel stopped, and the read-ahead counted every frame.
  EXPECT_EQ(movie->streamSound.streamEnded, 1);
  EXPECT_TRUE(channel->stopped.load());
  // It began at the timeline's frame before frame 0 (-1) and passed four frame ends.
  EXPECT_EQ(movie->streamSound.streamFrame, 3);
  channel->release();
}

TEST_F(TimelineSoundTest, TriggersTheReadAheadMeetsStartOnceOnTheUiThread) {
  load(streamedMovie());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  ASSERT_NE(streamChannelOf(*movie), nullptr);
  output->playAll();  // the first four buffers: the read-ahead reaches frame 2
  output->pump(true);
  // The read-ahead is past frame 1, but the dictionary and channel list wait for the UI thread.
  ASSERT_GE(movie->streamSound.streamFrame, 2);
  EXPECT_EQ(mixer.liveChannelCount(), 1);
  runQueuedSoundTags(*movie);
  EXPECT_EQ(mixer.liveChannelCount(), 2);
  // The timeline's own pass over frame 1 leaves the trigger to the read-ahead.
  movie->advance(1, false);
  EXPECT_EQ(mixer.liveChannelCount(), 2);
  runQueuedSoundTags(*movie);
  EXPECT_EQ(mixer.liveChannelCount(), 2);
}

TEST_F(TimelineSoundTest, StoppedStreamRestartsFromTheCurrentFrame) {
  load(streamedMovie());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  movie->advance(1, false);
  stopStreamSound(*movie);
  EXPECT_EQ(streamChannelOf(*movie), nullptr);
  EXPECT_EQ(movie->streamSound.buffering, 1);
  EXPECT_EQ(mixer.liveChannelCount(), 0);
  // The next block the timeline meets starts a new stream at its own frame.
  movie->gotoFrame(3, false);
  SoundChannel* channel = streamChannelOf(*movie);
  ASSERT_NE(channel, nullptr);
  // Heard so far counts the frames before the block's: the stream's frame position starts in step.
  EXPECT_GE(movie->streamSound.streamFrame, 2);
  EXPECT_EQ(channel->played, movie->streamSound.streamFrame * kSamplesPerFrame);
  EXPECT_EQ(channel->streamFramePosition(), movie->streamSound.streamFrame);
}

// The mixer's pump on its own thread reads ahead (blocks, definitions and triggers met early) while
// this thread runs the same frames' tags, starts and stops the stream and runs the queued tags.
TEST_F(TimelineSoundTest, StressMixingWhileTheUiThreadDispatchesTags) {
  constexpr int kFrames = 160;
  constexpr int kSpf = 441;
  MovieBuilder b;
  b.header().frameCount = kFrames;
  b.add(tagValue(TagCode::StreamSoundFormat), streamFormatBody(kPcm16Mono44k, kSpf));
  for (int f = 0; f < kFrames; ++f) {
    const std::uint16_t id = static_cast<std::uint16_t>(f + 1);
    b.add(tagValue(TagCode::SoundSample), soundSampleBody(id, kPcm16Mono44k, 300, constantPcm(300, 50)), true);
    if (f % 3 != 2) b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSpf, static_cast<std::int16_t>(f)), true);
    b.add(tagValue(TagCode::SoundTrigger), triggerBody(id));
    b.frame();
  }
  b.end();
  load(b.build());
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done.load()) {
      output->playAll();
      output->pump(true);
      std::this_thread::yield();
    }
  });
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  for (int f = 1; f < kFrames - 1; ++f) {
    movie->advance(1, false);
    runQueuedSoundTags(*movie);
    mixer.purgeStoppedChannels();
    if (f % 37 == 0) stopStreamSound(*movie);
    if (f % 5 == 0) mixer.liveChannelCount();
    std::this_thread::yield();
  }
  done.store(true);
  pump.join();
  runQueuedSoundTags(*movie);
  EXPECT_EQ(stage.corruptFlags, 0);
  for (int f = 0; f < kFrames - 1; ++f) ASSERT_NE(characterSound(movie->findCharacter(static_cast<std::uint16_t>(f + 1))), nullptr) << f;
  EXPECT_LE(mixer.liveChannelCount(), kMaxSoundChannels);
  EXPECT_FALSE(output->played().empty());
}

}  // namespace
