/*
 * Measures how many sound frames a second are decoded to 16-bit samples. The ADPCM benchmark
 * decodes ten seconds of generated bytes, mono and stereo. For MP3, a file is made once with
 * external tools and shared by two benchmarks, one through the wrapper and one on mpg123 alone, so
 * their difference is the wrapper's cost. Each timed pass binds or opens its source again, so that
 * it decodes the same data from the front.
 */
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/movie/mp3_header.h"
#include "core/movie/sound_decoder.h"

namespace {

std::vector<uint8_t> randomAdpcm(int frames, bool stereo) {
  // The fixed seed gives the same bytes in every run, so results can be compared.
  std::mt19937 rng(1);
  std::vector<uint8_t> data(static_cast<std::size_t>(frames) * (stereo ? 1 : 1) + 1024);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  // Keeps the low six bits and forces the top two to binary 10: 0xFF becomes 0xBF.
  data[0] = (data[0] & 0x3f) | 0x80;  // 4-bit codes
  return data;
}

void adpcmDecode(benchmark::State& state) {
  const bool stereo = state.range(0) != 0;
  const int frames = 44100 * 10;
  // Two 4-bit codes fit in a byte, so 441000 mono frames need 220500 bytes and stereo twice that,
  // plus some room.
  std::vector<uint8_t> data = randomAdpcm(frames * (stereo ? 2 : 1) / 2 + 64, stereo);
  SoundDescriptor d;
  d.format = 0x1E | (stereo ? 1 : 0);
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  std::vector<int16_t> out(2 * 2048);
  ADPCMSoundDecoder dec;
  for (auto _ : state) {
    dec.bindSource(&d, true);
    // 441000 frames in blocks of 2048 take 216 calls.
    for (int done = 0; done < frames; done += 2048) dec.decode(out.data(), 2048);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(adpcmDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& mp3File() {
  // Made on the first call only. A failure leaves it empty for good, and callers then skip their
  // benchmark.
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    const char* path = "/tmp/qvplay-bench.mp3";
    std::string cmd = std::string("sox -q -n -r 44100 -c 2 -b 16 /tmp/qvplay-bench.wav synth 20 sine 440 sine 660 && ") +
                      "lame --quiet -b 128 /tmp/qvplay-bench.wav " + path;
    if (std::system(cmd.c_str()) != 0) return b;
    std::ifstream f(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return b;
  }();
  return bytes;
}

// The wrapper, pulling mixer-sized blocks.
void mp3Wrapper(benchmark::State& state) {
  const std::vector<uint8_t>& file = mp3File();
  if (file.empty()) {
    state.SkipWithError("sox or lame missing");
    return;
  }
  SoundDescriptor d;
  d.format = 0x2F;
  d.data = file.data();
  d.dataLength = static_cast<uint32_t>(file.size());
  std::vector<int16_t> out(2 * 2048);
  MP3SoundDecoder dec;
  // Summed over all passes, so it is not multiplied by the iterations at the end.
  int64_t frames = 0;
  for (auto _ : state) {
    dec.bindSource(&d, true);
    int32_t got;
    while ((got = dec.decode(out.data(), 2048)) == 2048) frames += got;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(mp3Wrapper)->Unit(benchmark::kMillisecond);

// The library alone on the same file, for the wrapper's overhead.
void mp3LibraryDirect(benchmark::State& state) {
  const std::vector<uint8_t>& file = mp3File();
  if (file.empty()) {
    state.SkipWithError("sox or lame missing");
    return;
  }
  mpg123_init();
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
  // Without gapless trimming, the encoder's padding is decoded and counted too.
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  std::vector<unsigned char> out(8192);
  int64_t frames = 0;
  for (auto _ : state) {
    mpg123_open_feed(mh);
    mpg123_feed(mh, file.data(), file.size());
    std::size_t done = 0;
    int rc;
    // A new format is announced before the first samples and must not end the loop. Running out of
    // fed data does.
    while ((rc = mpg123_read(mh, out.data(), out.size(), &done)) == MPG123_OK || rc == MPG123_NEW_FORMAT) {
      // Two channels of two bytes make four bytes a frame, so the 8192-byte buffer holds 2048
      // frames, the wrapper's block size.
      frames += static_cast<int64_t>(done / 4);
    }
    mpg123_close(mh);
    benchmark::DoNotOptimize(out.data());
  }
  mpg123_delete(mh);
  state.SetItemsProcessed(frames);
}
BENCHMARK(mp3LibraryDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
