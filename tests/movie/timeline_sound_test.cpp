#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/movie/movie.h"
#include "core/movie/mp3_header.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_sound.h"
#include "core/movie/timeline_stage.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/played_sound.h"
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
    return leftSamples(output->played(), mixer.outputFormat());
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

// A nested timeline that goes while its event sound plays leaves no pointer behind in the mixer (the
// mix asks for the sound's transform every buffer; under ASan a dangling one fails here).
TEST_F(TimelineSoundTest, EventSoundOutlivesTheNestedTimelineThatStartedIt) {
  MovieBuilder b;
  b.add(tagValue(TagCode::SoundSample), soundSampleBody(1, kPcm16Mono44k, 44100, constantPcm(44100, 1000)), true);
  b.frame().end();
  load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  movie->soundTransform.volume = 50;
  auto nested = std::make_unique<Timeline>(&context);
  nested->movie = movie.get();
  nested->soundTransform.volume = 10;
  ASSERT_TRUE(startEventSound(*nested, nullptr, nullptr, 1, 0.0, 0));
  nested.reset();
  std::vector<std::int16_t> heard = play(2);
  ASSERT_GT(heard.size(), 3000u);
  // Without a player the sound has no root timeline to take its transform from: it plays as it is.
  EXPECT_EQ(heard[2000], 1000);
  EXPECT_EQ(mixer.liveChannelCount(), 1);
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

// A frame that defines more sounds than the tick has run yet: the read-ahead keeps every tag for the
// tick and goes on to the frame's block, so no frame of the stream turns silent.
TEST_F(TimelineSoundTest, ManySoundTagsInAFrameCostTheStreamNoFrame) {
  constexpr int kDefinitions = 100;
  MovieBuilder b;
  b.header().frameCount = 3;
  b.add(tagValue(TagCode::StreamSoundFormat), streamFormatBody(kPcm16Mono44k, kSamplesPerFrame));
  b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 100), true);
  b.frame();
  for (int i = 0; i < kDefinitions; ++i)
    b.add(tagValue(TagCode::SoundSample), soundSampleBody(static_cast<std::uint16_t>(i + 1), kPcm16Mono44k, 10, constantPcm(10, 7)));
  b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 200), true);
  b.frame();
  b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, 300), true);
  b.frame().end();
  load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  ASSERT_NE(streamChannelOf(*movie), nullptr);
  std::vector<std::int16_t> heard = play(12);
  ASSERT_GE(heard.size(), static_cast<std::size_t>(3 * kSamplesPerFrame));
  const std::int16_t expected[3] = {100, 200, 300};
  for (int f = 0; f < 3; ++f) {
    int from = f == 0 ? mixer.bufferDuration() : f * kSamplesPerFrame;
    for (int n = from; n < (f + 1) * kSamplesPerFrame; ++n) ASSERT_EQ(heard[n], expected[f]) << "frame " << f << " sample " << n;
  }
  EXPECT_EQ(movie->streamSound.streamEnded, 1);
  // The tick, when it comes, defines every one of them.
  runQueuedSoundTags(*movie);
  for (int i = 0; i < kDefinitions; ++i) EXPECT_NE(characterSound(movie->findCharacter(static_cast<std::uint16_t>(i + 1))), nullptr) << i;
}

// Unloading frees the bytes the read-ahead reads on the pump thread: the stream stops first.
TEST_F(TimelineSoundTest, UnloadStopsTheStreamBeforeItsDataGoes) {
  load(streamedMovie());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  SoundChannel* channel = streamChannelOf(*movie);
  ASSERT_NE(channel, nullptr);
  channel->retain();
  play(1);
  ASSERT_FALSE(channel->stopped.load());
  movie->unload();
  EXPECT_TRUE(channel->stopped.load());
  EXPECT_EQ(channel->mixer.load(), nullptr);
  EXPECT_EQ(streamChannelOf(*movie), nullptr);
  EXPECT_EQ(mixer.liveChannelCount(), 0);
  channel->release();
}

// One second of a 1000 Hz tone at half scale, encoded by lame; empty without sox or lame.
Bytes lameTone() {
  std::filesystem::create_directories(PLAYER_TEST_OUTPUT_DIR);
  const std::string base = std::string(PLAYER_TEST_OUTPUT_DIR) + "/timeline_sound_tone";
  const std::string command = "sox -n -r 44100 -c 1 -b 16 '" + base + ".wav' synth 1.0 sine 1000 vol 0.5 2>/dev/null && "
                              "lame -S -t --cbr -b 128 '" + base + ".wav' '" + base + ".mp3' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(base + ".mp3", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST_F(TimelineSoundTest, Mp3StreamPlaysItsFramesWithoutGaps) {
  Bytes mp3 = lameTone();
  if (mp3.empty()) GTEST_SKIP() << "sox or lame is missing";
  // The encoder's frames, cut into one block per movie frame of about a frame's samples.
  std::vector<std::pair<std::size_t, std::size_t>> frames;  // offset, length
  for (std::size_t at = 0; at + 4 <= mp3.size();) {
    Mp3FrameInfo info;
    ASSERT_TRUE(parseMp3FrameHeader(mp3.data() + at, mp3.size() - at, &info)) << at;
    std::size_t length = static_cast<std::size_t>(info.lengthBits / 8);
    ASSERT_EQ(info.samples, 1152);
    frames.emplace_back(at, length);
    at += length;
  }
  ASSERT_GT(frames.size(), 30u);
  MovieBuilder b;
  b.add(tagValue(TagCode::StreamSoundFormat), Writer().u8(0x2E).u8(0x2E).u16(kSamplesPerFrame).u16(0).out());
  int movieFrames = 0;
  std::size_t next = 0;
  for (int total = 0; next < frames.size(); ++movieFrames) {
    Writer block;
    int count = 0;
    Bytes data;
    while (next < frames.size() && (total < (movieFrames + 1) * kSamplesPerFrame || count == 0)) {
      data.insert(data.end(), mp3.begin() + frames[next].first, mp3.begin() + frames[next].first + frames[next].second);
      ++next;
      ++count;
      total += 1152;
    }
    block.u16(static_cast<std::uint32_t>(count * 1152)).u16(0).bytes(data);
    b.add(tagValue(TagCode::StreamSoundData), block.out(), true);
    b.frame();
  }
  b.end();
  b.header().frameCount = static_cast<std::uint16_t>(movieFrames);
  load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  ASSERT_NE(streamChannelOf(*movie), nullptr);
  std::vector<std::int16_t> heard = play(30);
  const std::size_t samples = frames.size() * 1152;
  ASSERT_GE(heard.size(), samples);
  // Past the fade-in and the decoder's start-up, to the end of the encoded tone.
  const std::size_t from = 11025, to = 44100 - 2048;
  int zeros = 0, longest = 0, crossings = 0;
  double energy = 0;
  for (std::size_t n = from; n < to; ++n) {
    zeros = heard[n] == 0 ? zeros + 1 : 0;
    if (zeros > longest) longest = zeros;
    if ((heard[n - 1] < 0) != (heard[n] < 0)) ++crossings;
    energy += static_cast<double>(heard[n]) * heard[n];
  }
  EXPECT_LE(longest, 2) << "a gap in the decoded stream";
  const double seconds = static_cast<double>(to - from) / 44100.0;
  EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 15.0);
  EXPECT_NEAR(std::sqrt(energy / static_cast<double>(to - from)), 16384.0 / std::sqrt(2.0), 600.0);
  EXPECT_EQ(movie->streamSound.streamEnded, 1);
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
  std::atomic<int> playedBuffers{0};
  std::thread pump([&] {
    while (!done.load()) {
      playedBuffers.fetch_add(output->playAll());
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
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the pump run between frames
  }
  // A busy machine may not have run the pump yet: it gets a generous while to play something.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (playedBuffers.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done.store(true);
  pump.join();
  runQueuedSoundTags(*movie);
  EXPECT_EQ(stage.corruptFlags, 0);
  for (int f = 0; f < kFrames - 1; ++f) ASSERT_NE(characterSound(movie->findCharacter(static_cast<std::uint16_t>(f + 1))), nullptr) << f;
  EXPECT_LE(mixer.liveChannelCount(), kMaxSoundChannels);
  EXPECT_FALSE(output->played().empty());
}

// The read-ahead reads the movie's stream buffer on the pump thread while the UI thread grows and
// moves it as pieces arrive, and jumps and restarts the stream meanwhile.
TEST_F(TimelineSoundTest, StressStreamPlaysWhileItsMovieLoadsAndJumps) {
  constexpr int kFrames = 96;
  constexpr std::size_t kPiece = 1500;
  MovieBuilder b;
  b.header().frameCount = kFrames;
  b.add(tagValue(TagCode::StreamSoundFormat), streamFormatBody(kPcm16Mono44k, kSamplesPerFrame));
  for (int f = 0; f < kFrames; ++f) {
    b.add(tagValue(TagCode::StreamSoundData), constantPcm(kSamplesPerFrame, static_cast<std::int16_t>(f * 10)), true);
    b.frame();
  }
  b.end();
  const Bytes file = b.build();
  ASSERT_GT(file.size(), static_cast<std::size_t>(8 * kInitialStreamCapacity));  // the buffer moves several times
  // No buffering delay: the read-ahead reads whenever a block is there.
  timelineSoundHooks().soundBufferTime = [](Timeline&) { return 0; };

  std::atomic<bool> done{false};
  std::atomic<int> pumps{0};
  std::atomic<bool> heard{false};  // some played buffer carried a block's samples
  std::thread pump([&] {
    std::size_t scanned = 0;
    while (!done.load()) {
      output->playAll();
      const std::vector<std::uint8_t>& bytes = output->played();  // only this thread adds to it
      for (; scanned < bytes.size() && !heard.load(); ++scanned)
        if (bytes[scanned] != 0) heard.store(true);
      output->pump(true);
      pumps.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 3; ++round) {
    movie = std::make_unique<Movie>(&context, &stage);
    movie->stageOverride = &stage;
    bool started = false;
    int step = 0;
    int streamed = 0;
    for (std::size_t at = 0; at < file.size(); at += kPiece, ++step) {
      const std::size_t n = file.size() - at < kPiece ? file.size() - at : kPiece;
      movie->onDataArrived(file.data() + at, static_cast<std::int32_t>(n));
      if (!started) {
        if (movie->framesLoaded < 1 || movie->gotoFrame(0, false) != 0) continue;
        started = true;
      }
      movie->advance(1, false);
      if (step % 7 == 0) movie->gotoFrame(movie->currentFrame / 2, true);  // back
      if (step % 17 == 0) movie->gotoFrame(movie->framesLoaded - 1, true);  // forward to the edge
      if (step % 23 == 0) {
        movie->stop();
        movie->play(false);
      }
      runQueuedSoundTags(*movie);
      mixer.purgeStoppedChannels();
      if (hasLiveStreamChannel(*movie)) {
        ++streamed;
        // Until something is heard, a live stream past its silent first frame waits for the pump
        // to mix it and play the result: a busy machine may not run the pump between pieces.
        if (!heard.load() && movie->currentFrame > 1) {
          const int from = pumps.load();
          while (pumps.load() < from + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // let the pump run between pieces
    }
    movie->onDataEnd();
    EXPECT_TRUE(started);
    EXPECT_GT(streamed, 0);
    EXPECT_GE(movie->framesLoaded, kFrames);
    movie.reset();
  }
  done.store(true);
  pump.join();
  EXPECT_EQ(stage.corruptFlags, 0);
  EXPECT_EQ(mixer.liveChannelCount(), 0);
  EXPECT_TRUE(heard.load());
}

}  // namespace
