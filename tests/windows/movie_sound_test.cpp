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

std::vector<std::int16_t> toneSamples(int from, int count, double hz, double amplitude) {
  std::vector<std::int16_t> samples;
  for (int n = from; n < from + count; ++n)
    samples.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * n / kRate))));
  return samples;
}

Bytes tone(int from, int count, double hz, double amplitude) {
  Writer w;
  for (std::int16_t s : toneSamples(from, count, hz, amplitude)) w.u16(static_cast<std::uint16_t>(s));
  return w.out();
}

// The stream plays on both sides, the event sound on the right only (its envelope): the left side
// is the stream alone, right minus left the event sound alone.
Bytes soundMovie() {
  HeaderSpec h;
  // Before version 6 the tick adds no frames for its own lateness, so frames follow the heard
  // sound however late the ticks come.
  h.version = 5;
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

TEST(MovieSoundTest, EventAndStreamedSoundPlayWholeAndFramesKeepInStepWithTheStream) {
  if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is not installed";
  std::filesystem::create_directories(PLAYER_TEST_OUTPUT_DIR);
  const std::string path = std::string(PLAYER_TEST_OUTPUT_DIR) + "/movie_sound.raw";
  std::filesystem::remove(path);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setWaveOutputFactory(createSdlWaveOutput);
  registerCoreSubsystems();

  // Frames against the heard stream frame, around each tick while the stream plays.
  int maxAhead = 0, maxBehind = 0, samples = 0;
  {
    CoreContext context;
    HeadlessHost host(&context);
    ASSERT_NE(context.mixer, nullptr);  // made with the first player
    host.setView(110, 80);
    ASSERT_TRUE(host.loadMovie(soundMovie()));
    // Nothing here is timed: a busy machine may hold the threads back for long.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    bool started = false;
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      SoundChannel* before = streamChannelOf(host.rootMovie);
      const bool playingBefore = before && !before->stopped.load() && !before->starved;
      const int heardBefore = playingBefore ? before->streamFramePosition() : 0;
      host.tick();
      SoundChannel* stream = streamChannelOf(host.rootMovie);
      if (stream) started = true;
      if (started && (!stream || stream->stopped.load())) break;
      if (playingBefore && stream == before && !stream->starved) {
        // A tick steps the frames up to what is heard, never past it: before the tick the sound was
        // at most a frame ahead of where the tick left the frames (a late done notice may take the
        // heard position back by less than a frame), and after it the frames are not ahead.
        const int frame = host.rootMovie.currentFrame;
        const int heard = stream->streamFramePosition();
        if (frame - heard > maxAhead) maxAhead = frame - heard;
        if (heardBefore - frame > maxBehind) maxBehind = heardBefore - frame;
        ++samples;
      }
      std::this_thread::sleep_for(5ms);
    }
    host.stopPlayTimer();
    deadline = std::chrono::steady_clock::now() + 120s;
    // No more ticks: a looping movie would start its sounds again.
    while (!context.mixer->deviceClosed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(context.mixer->deviceClosed());
  }
  setWaveOutputFactory(nullptr);
  ASSERT_GT(samples, 0);
  EXPECT_LE(maxAhead, 1);
  EXPECT_LE(maxBehind, 1);

  const std::vector<std::int16_t> out = readSamples(path);
  // The left side is the stream alone, right minus left the event sound alone.
  std::vector<std::int16_t> streamSide, eventSide;
  for (std::size_t f = 0; f + 1 < out.size(); f += 2) {
    streamSide.push_back(out[f]);
    eventSide.push_back(static_cast<std::int16_t>(out[f + 1] - out[f]));
  }
  // What the output played while it waited for buffers is silence and goes; the rest is sample for
  // sample what the movie holds. The stream starts with the frame the player was in (the first or
  // the second) and fades in over its first buffer: it is compared from there to its end.
  const std::vector<std::int16_t> heardStream = withoutZeros(streamSide);
  const std::vector<std::int16_t> wholeStream = withoutZeros(toneSamples(0, kFrames * kSamplesPerFrame, kStreamHz, 8192));
  const std::vector<std::int16_t> streamTail =
      withoutZeros(toneSamples(kSamplesPerFrame + 2048, (kFrames - 1) * kSamplesPerFrame - 2048, kStreamHz, 8192));
  ASSERT_GE(heardStream.size(), streamTail.size());
  EXPECT_LE(heardStream.size(), wholeStream.size());
  const std::size_t skip = heardStream.size() - streamTail.size();
  for (std::size_t n = 0; n < streamTail.size(); ++n)
    ASSERT_EQ(heardStream[skip + n], streamTail[n]) << "stream sample " << n << " of the tail";
  const std::vector<std::int16_t> heardEvent = withoutZeros(eventSide);
  const std::vector<std::int16_t> event = withoutZeros(toneSamples(0, kEventSamples, kEventHz, 16384));
  ASSERT_EQ(heardEvent.size(), event.size());
  for (std::size_t n = 0; n < event.size(); ++n) ASSERT_EQ(heardEvent[n], event[n]) << "event sample " << n;

  // Levels and frequencies, each alone, measured by sox.
  const std::string streamPath = std::string(PLAYER_TEST_OUTPUT_DIR) + "/movie_sound_stream.raw";
  writeSamples(streamPath, std::vector<std::int16_t>(heardStream.begin() + static_cast<std::ptrdiff_t>(skip), heardStream.end()));
  std::string stat = soxMonoStat(streamPath);
  EXPECT_NEAR(statValue(stat, "RMS     amplitude"), 0.25 / std::sqrt(2.0), 0.005) << stat;
  EXPECT_NEAR(statValue(stat, "Rough   frequency"), kStreamHz, 20.0) << stat;
  const std::string eventPath = std::string(PLAYER_TEST_OUTPUT_DIR) + "/movie_sound_event.raw";
  writeSamples(eventPath, heardEvent);
  stat = soxMonoStat(eventPath);
  EXPECT_NEAR(statValue(stat, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.005) << stat;
  EXPECT_NEAR(statValue(stat, "Maximum amplitude"), 0.5, 0.002) << stat;
  EXPECT_NEAR(statValue(stat, "Rough   frequency"), kEventHz, 30.0) << stat;
}

}  // namespace
