#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "core/movie/sound_mixer.h"

namespace {

struct BenchSound {
  SoundDescriptor descriptor;
  std::vector<uint8_t> bytes;
};

// Ten seconds of sound in the given format: PCM noise, or random ADPCM codes
// (every bit pattern decodes, so the decoder does its full work).
std::unique_ptr<BenchSound> makeSound(uint32_t format, std::mt19937& random) {
  auto sound = std::make_unique<BenchSound>();
  const uint32_t frames = static_cast<uint32_t>(soundRateForCode(soundRateCode(format))) * 10;
  const bool adpcm = (format & SoundFormatBits::kCompressionMask) == 0x10;
  const std::size_t bytes = adpcm ? frames * ((format & SoundFormatBits::kStereo) ? 2 : 1) / 2 + 4096
                                  : static_cast<std::size_t>(frames) * soundFrameBytes(format);
  sound->bytes.resize(bytes);
  for (uint8_t& b : sound->bytes) b = static_cast<uint8_t>(random() >> 7);
  if (adpcm) sound->bytes[0] = static_cast<uint8_t>((sound->bytes[0] & 0x3f) | 0x80);  // 4-bit codes
  sound->descriptor.format = format;
  sound->descriptor.sampleCount = frames;
  sound->descriptor.data = sound->bytes.data();
  sound->descriptor.dataLength = static_cast<uint32_t>(sound->bytes.size());
  return sound;
}

// Eight channels of mixed rates, widths, channel counts and compressions, some
// with envelopes and transforms, mixed into 44.1 kHz 16-bit stereo.
void mixEightChannels(benchmark::State& state) {
  static int timeline;
  soundChannelHooks().sourceTransform = [](Timeline*, SoundTransform* out) { *out = SoundTransform{80, 70, 30, 30, 70}; };
  std::mt19937 random(3);
  const uint32_t formats[8] = {0x0F, 0x0E, 0x0B, 0x08, 0x06, 0x03, 0x1E, 0x1B};
  std::vector<std::unique_ptr<BenchSound>> sounds;
  for (uint32_t format : formats) sounds.push_back(makeSound(format, random));

  SoundMixer mixer;
  auto* output = new NullWaveOutput();
  mixer.device()->setOutput(output);
  mixer.init(nullptr);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    auto* channel = new SoundChannel();
    channel->setEventSound(&sounds[i]->descriptor, nullptr);
    channel->loops = 1 << 30;
    if (i % 3 == 0) {
      channel->envelope.pointCount = 2;
      channel->envelope.points[0] = SoundEnvelopePoint{0, 0, 0x8000};
      channel->envelope.points[1] = SoundEnvelopePoint{44100 * 5, 0x8000, 0};
    }
    if (i % 2 == 1) channel->sourceTimeline = reinterpret_cast<Timeline*>(&timeline);
    if (!mixer.startChannel(channel)) state.SkipWithError("channel refused");
    channel->release();
  }

  int64_t bytes = 0;
  for (auto _ : state) {
    output->pump(true);
    output->playAll();
    bytes += static_cast<int64_t>(output->played().size());
    output->played().clear();
  }
  const double audioSeconds = static_cast<double>(bytes) / 4.0 / 44100.0;
  // Audio seconds mixed per second of wall time: how many times faster than real time.
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
  mixer.shutdown();
  soundChannelHooks() = SoundChannelHooks();
}
BENCHMARK(mixEightChannels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
