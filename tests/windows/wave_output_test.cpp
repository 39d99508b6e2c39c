#include "windows/platform/wave_output_sdl.h"

#include <gtest/gtest.h>

#include "tests/windows/sox_stat.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/movie/sound_mixer.h"

namespace {

using namespace std::chrono_literals;

// Records on which threads the output talks to its client.
class ThreadRecorder : public WaveOutputClient {
 public:
  void onWaveBufferDone(WaveBuffer* buffer) override {
    std::lock_guard<std::mutex> guard(lock);
    doneThreads.insert(std::this_thread::get_id());
    doneIndexes.push_back(buffer->index);
  }
  void onWavePumpTimer() override {
    std::lock_guard<std::mutex> guard(lock);
    pumpThreads.insert(std::this_thread::get_id());
    ++pumps;
  }
  std::mutex lock;
  std::set<std::thread::id> doneThreads;
  std::set<std::thread::id> pumpThreads;
  std::vector<int32_t> doneIndexes;
  int pumps = 0;
};

TEST(SdlWaveOutputTest, DoneNoticesComeInOrderOnThePumpThread) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SdlWaveOutput output;
  ASSERT_TRUE(output.available());
  EXPECT_TRUE(output.supportsFormat(44100, 2, 16));
  ThreadRecorder recorder;
  ASSERT_TRUE(output.open(WaveOutDevice::describeFormat(0x0F), &recorder));
  std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(4096, 0));
  WaveBuffer buffers[4];
  for (int i = 0; i < 4; ++i) {
    buffers[i].data = memory[i].data();
    buffers[i].length = 4096;
    buffers[i].index = i;
    ASSERT_TRUE(output.write(&buffers[i]));
  }
  EXPECT_TRUE(output.isPlaying(&buffers[3]));
  ASSERT_TRUE(output.startTimer(5, 1));
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(recorder.lock);
      if (recorder.doneIndexes.size() == 4) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  output.stopTimer();
  int pumps = 0;
  {
    std::lock_guard<std::mutex> guard(recorder.lock);
    EXPECT_EQ(recorder.doneIndexes, (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_EQ(recorder.pumpThreads.size(), 1u);
    EXPECT_EQ(recorder.doneThreads, recorder.pumpThreads);
    EXPECT_EQ(recorder.doneThreads.count(std::this_thread::get_id()), 0u);
    pumps = recorder.pumps;
  }
  EXPECT_FALSE(output.isPlaying(&buffers[3]));
  // Stopped: no new pump starts. One already under way still runs (stopTimer never waits for it),
  // so a busy machine may show that one; a timer still running would show several.
  std::this_thread::sleep_for(30ms);
  {
    std::lock_guard<std::mutex> guard(recorder.lock);
    EXPECT_LE(recorder.pumps, pumps + 1);
  }
  output.close();
}

TEST(SdlWaveOutputTest, ResetDropsQueuedBuffers) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SdlWaveOutput output;
  ThreadRecorder recorder;
  ASSERT_TRUE(output.open(WaveOutDevice::describeFormat(0x0A), &recorder));
  std::vector<uint8_t> memory(1 << 16, 0);
  WaveBuffer buffer;
  buffer.data = memory.data();
  buffer.length = static_cast<uint32_t>(memory.size());
  ASSERT_TRUE(output.write(&buffer));
  EXPECT_TRUE(output.isPlaying(&buffer));
  output.reset();
  EXPECT_FALSE(output.isPlaying(&buffer));
  output.close();
  EXPECT_FALSE(output.write(&buffer));
}

// SDL plays its chunk after taking it: a finished buffer's tail is in that chunk until it is heard.
TEST(SdlWaveOutputTest, HeldFramesAreTheUnheardPartOfTheLastChunkBeforeItsNewerFrames) {
  struct Case {
    int64_t chunk, newer;
    int32_t elapsedMs, rate;
    uint32_t held;
  } cases[] = {
      {1024, 0, 0, 44100, 1024},     // a buffer ended with the chunk: all of it still to come
      {1024, 0, 10, 44100, 583},     // 10 ms later 441 frames are heard
      {1024, 400, 0, 44100, 624},    // the next buffer's first 400 frames are not counted as played
      {1024, 400, 10, 44100, 183},
      {1024, 1024, 0, 44100, 0},     // nothing finished in this chunk
      {1024, 0, 30, 44100, 0},       // the chunk is heard whole
      {512, 0, 20, 22050, 71},
      {1024, 0, -5, 44100, 1024},    // a clock step back counts as no time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunk << " " << c.newer << " " << c.elapsedMs << " " << c.rate);
    EXPECT_EQ(framesStillHeld(c.chunk, c.newer, c.elapsedMs, c.rate), c.held);
  }
}

// A tone through the whole path: mixer, device part, SDL's disk driver, a file.
TEST(SdlWaveOutputTest, ToneThroughTheDiskDriverArrivesWholeAtItsLevelAndFrequency) {
  if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is not installed";
  std::filesystem::create_directories(PLAYER_TEST_OUTPUT_DIR);
  const std::string path = std::string(PLAYER_TEST_OUTPUT_DIR) + "/wave_output_tone.raw";
  std::filesystem::remove(path);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);

  constexpr int kFrames = 44100;  // one second of 1000 Hz at half scale
  std::vector<int16_t> tone(kFrames);
  for (int n = 0; n < kFrames; ++n) {
    tone[n] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0)));
  }
  SoundDescriptor sound{0x0E, kFrames, reinterpret_cast<const uint8_t*>(tone.data()), kFrames * 2, 0};

  {
    SoundMixer mixer;
    mixer.device()->setOutput(new SdlWaveOutput());
    mixer.init(nullptr);
    ASSERT_EQ(mixer.outputFormat(), 0x0Fu);
    auto* channel = new SoundChannel();
    ASSERT_TRUE(channel->setEventSound(&sound, nullptr));
    ASSERT_TRUE(mixer.startChannel(channel));
    // Nothing here is timed: a busy machine may hold the threads back for long.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!channel->stopped.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(channel->stopped.load());
    channel->release();
    // The device closes by itself after idle mixes, which ends the file.
    deadline = std::chrono::steady_clock::now() + 120s;
    while (!mixer.deviceClosed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(mixer.deviceClosed());
    mixer.shutdown();
  }

  const std::vector<int16_t> out = readSamples(path);
  std::vector<int16_t> sides[2];
  for (std::size_t f = 0; f + 1 < out.size(); f += 2) {
    sides[0].push_back(out[f]);
    sides[1].push_back(out[f + 1]);
  }
  // Sample for sample, nothing lost, nothing added: both sides carry the mono tone, and whatever
  // silence the output played while it waited for buffers is all there is besides.
  const std::vector<int16_t> expected = withoutZeros(tone);
  for (int side = 0; side < 2; ++side) {
    const std::vector<int16_t> heard = withoutZeros(sides[side]);
    ASSERT_EQ(heard.size(), expected.size()) << "side " << side;
    for (std::size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(heard[n], expected[n]) << "side " << side << " sample " << n;
  }

  // sox measures the left side alone.
  const std::string left = std::string(PLAYER_TEST_OUTPUT_DIR) + "/wave_output_tone_left.raw";
  writeSamples(left, withoutZeros(sides[0]));
  const std::string stat = soxMonoStat(left);
  EXPECT_NEAR(statValue(stat, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.005) << stat;
  EXPECT_NEAR(statValue(stat, "Maximum amplitude"), 0.5, 0.001) << stat;
  EXPECT_NEAR(statValue(stat, "Rough   frequency"), 1000.0, 20.0) << stat;
}

}  // namespace

namespace {

// The real threads at once: SDL's audio thread, the pump thread, and this one
// starting, stopping and querying channels and pumping as the rasteriser does.
TEST(SdlWaveOutputTest, MixerOverSdlSurvivesStartsAndStopsFromAnotherThread) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<int16_t> samples(4410, 1000);
  std::vector<uint8_t> bytes8(2000, 150);
  SoundDescriptor sounds[2] = {
      {0x0E, 4410, reinterpret_cast<const uint8_t*>(samples.data()), 8820, 0},
      {0x04, 2000, bytes8.data(), 2000, 0},
  };
  SoundMixer mixer;
  mixer.device()->setOutput(new SdlWaveOutput());
  mixer.init(nullptr);
  std::vector<SoundChannel*> held;
  // A fixed number of rounds, not a time: a busy machine runs them more slowly.
  int started = 0;
  for (int i = 0; i < 300; ++i) {
    auto* channel = new SoundChannel();
    channel->setEventSound(&sounds[i % 2], nullptr);
    channel->loops = i % 3;
    if (mixer.startChannel(channel)) {
      ++started;
      held.push_back(channel);
    } else {
      channel->release();
    }
    if (i % 5 == 0) mixer.onTimer();
    if (i % 7 == 0) mixer.stopSound(&sounds[1]);
    if (held.size() > 6) {
      held.front()->stop();
      held.front()->release();
      held.erase(held.begin());
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(started, 20);
  for (SoundChannel* channel : held) channel->release();
  mixer.shutdown();
  EXPECT_EQ(mixer.liveChannelCount(), 0);
}

}  // namespace
