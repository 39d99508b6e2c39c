// A movie with an event sound and a streamed sound, played headless through SDL's disk driver.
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
#include <string>
#include <thread>
#include <vector>

#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline_sound.h"
#include "core/player/core_context.h"
#include "core/player/core_registration.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"
#include "windows/platform/wave_output_sdl.h"

using namespace testmovie;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 12;
constexpr int kSamplesPerFrame = kRate / kFps;  // 3675
constexpr int kFrames = 24;
constexpr double kStreamHz = 1000.0;
constexpr double kEventHz = 1500.0;
constexpr int kEventSamples = kRate;  // one second

Bytes tone(int from, int count, double hz, double amplitude) {
  Writer w;
  for (int n = from; n < from + count; ++n)
    w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * n / kRate)))));
  return w.out();
}

// The stream plays on both sides, the event sound on the right only (its envelope): the left side
// is the stream alone, right minus left the event sound alone.
Bytes soundMovie() {
  HeaderSpec h;
  h.frameRate = kFps << 8;
  h.frameCount = kFrames;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::StreamSoundFormat), Writer().u8(0x0E).u8(0x0E).u16(kSamplesPerFrame).out());
  b.add(tagValue(TagCode::SoundSample),
        Writer().u16(1).u8(0x0E).u32(kEventSamples).bytes(tone(0, kEventSamples, kEventHz, 16384)).out(), true);
  SoundInfoSpec info;
  info.hasEnvelope = true;
  info.envelope = {{0, 0, 0x8000}};
  b.add(tagValue(TagCode::SoundTrigger), Writer().u16(1).soundInfo(info).out());
  for (int f = 0; f < kFrames; ++f) {
    b.add(tagValue(TagCode::StreamSoundData), tone(f * kSamplesPerFrame, kSamplesPerFrame, kStreamHz, 8192), true);
    b.frame();
  }
  b.end();
  return b.build();
}

std::string soxStat(const std::string& path, std::size_t start, std::size_t count, int side) {
  return runCommand("sox -t raw -r 44100 -e signed -b 16 -c 2 '" + path + "' -n trim " + std::to_string(start) + "s " +
                    std::to_string(count) + "s remix " + std::to_string(side) + " stat 2>&1");
}

TEST(MovieSoundTest, EventAndStreamedSoundPlayWholeAndFramesKeepInStepWithTheStream) {
  if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is not installed";
  std::filesystem::create_directories(PLAYER_TEST_OUTPUT_DIR);
  const std::string path = std::string(PLAYER_TEST_OUTPUT_DIR) + "/movie_sound.raw";
  std::filesystem::remove(path);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setWaveOutputFactory(createSdlWaveOutput);
  registerCoreSubsystems();

  int maxAhead = 0, maxBehind = 0, samples = 0, lastFrame = -1;
  {
    CoreContext context;
    HeadlessHost host(&context);
    ASSERT_NE(context.mixer, nullptr);  // made with the first player
    host.setView(110, 80);
    ASSERT_TRUE(host.loadMovie(soundMovie()));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    bool started = false;
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      host.tick();
      SoundChannel* stream = streamChannelOf(host.rootMovie);
      if (stream) started = true;
      if (started && (!stream || stream->stopped.load())) break;
      if (stream && !stream->starved) {
        // Frames follow what is heard: never ahead of it, at most a couple of frames behind.
        int heard = stream->streamFramePosition();
        int frame = host.rootMovie.currentFrame;
        if (frame - heard > maxAhead) maxAhead = frame - heard;
        if (heard - frame > maxBehind) maxBehind = heard - frame;
        ++samples;
        lastFrame = frame;
      }
      std::this_thread::sleep_for(5ms);
    }
    host.stopPlayTimer();
    deadline = std::chrono::steady_clock::now() + 5s;
    // No more ticks: a looping movie would start its sounds again.
    while (!context.mixer->deviceClosed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(context.mixer->deviceClosed());
  }
  setWaveOutputFactory(nullptr);
  EXPECT_GT(samples, 50);
  EXPECT_LE(maxAhead, 1);
  EXPECT_LE(maxBehind, 2);
  EXPECT_GE(lastFrame, kFrames - 3);

  std::ifstream file(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  const std::size_t frames = out.size() / 2;
  auto span = [&](int side, std::size_t* first, std::size_t* last) {
    *first = 0;
    while (*first < frames && out[2 * *first + side] == 0) ++*first;
    *last = frames;
    while (*last > *first && out[2 * (*last - 1) + side] == 0) --*last;
  };
  std::size_t streamFirst, streamLast, eventFirst, eventLast;
  span(0, &streamFirst, &streamLast);
  for (std::size_t f = 0; f < frames; ++f) out[2 * f + 1] = static_cast<std::int16_t>(out[2 * f + 1] - out[2 * f]);
  span(1, &eventFirst, &eventLast);
  const std::string split = std::string(PLAYER_TEST_OUTPUT_DIR) + "/movie_sound_split.raw";
  {
    std::ofstream o(split, std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
  }
  ASSERT_LT(streamFirst, frames);
  ASSERT_LT(eventFirst, frames);
  // The whole stream, less at most the frame the player was in when it started, without a gap.
  const std::size_t streamLength = streamLast - streamFirst;
  EXPECT_GE(streamLength, static_cast<std::size_t>((kFrames - 1) * kSamplesPerFrame - 64));
  EXPECT_LE(streamLength, static_cast<std::size_t>(kFrames * kSamplesPerFrame));
  int zeros = 0, longestZeros = 0;
  for (std::size_t f = streamFirst; f < streamLast; ++f) {
    zeros = out[2 * f] == 0 ? zeros + 1 : 0;
    if (zeros > longestZeros) longestZeros = zeros;
  }
  EXPECT_LE(longestZeros, 2) << "a gap in the streamed sound";
  const std::size_t eventLength = eventLast - eventFirst;
  EXPECT_NEAR(static_cast<double>(eventLength), kEventSamples, 64);

  // Levels and frequencies, each side alone, past the stream's fade-in.
  const std::size_t skip = 11025;
  std::string right = soxStat(split, streamFirst + skip, streamLength - skip - 64, 1);
  EXPECT_NEAR(statValue(right, "RMS     amplitude"), 0.25 / std::sqrt(2.0), 0.005) << right;
  EXPECT_NEAR(statValue(right, "Rough   frequency"), kStreamHz, 20.0) << right;
  std::string left = soxStat(split, eventFirst, eventLength, 2);
  EXPECT_NEAR(statValue(left, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.005) << left;
  EXPECT_NEAR(statValue(left, "Maximum amplitude"), 0.5, 0.002) << left;
  EXPECT_NEAR(statValue(left, "Rough   frequency"), kEventHz, 30.0) << left;
}

}  // namespace
