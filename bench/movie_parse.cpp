// Loading throughput: a synthetic 50 or 100 MB movie arriving in 64 KB pieces, plain and compressed (the
// rate stays the same across sizes); and the tag walk alone over a loaded stream.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "core/movie/movie.h"
#include "tests/support/test_core_context.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Frames of shapes, actions and long bitmap-sized tags until the stream holds about `megabytes` MB.
const Bytes& syntheticMovie(bool compressed, std::size_t megabytes = 50) {
  static std::map<std::pair<bool, std::size_t>, Bytes> made;
  Bytes& out = made[{compressed, megabytes}];
  if (!out.empty()) return out;
  HeaderSpec h;
  if (compressed) std::memcpy(h.signature, "ZVM", 4);
  h.frameCount = 0xffff;
  MovieBuilder m(h);
  std::size_t size = 0;
  std::uint32_t noise = 1;
  Bytes big(60000);
  for (std::uint16_t frame = 0; size < (megabytes << 20); ++frame) {
    for (int i = 0; i < 20; ++i) {
      Bytes body = shapeBody(static_cast<std::uint16_t>(frame * 20 + i), {0, 2000, 0, 2000}, Bytes(40, 0x11));
      m.add(2, body);
      m.add(12, actionBytes(Bytes(30, static_cast<std::uint8_t>(i))));
      size += body.size() + 35;
    }
    // Half noise, half runs: compressible like real bitmap data.
    for (std::size_t k = 0; k < big.size(); ++k)
      big[k] = k & 1 ? 0 : static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
    m.add(20, big, true);
    size += big.size() + 6;
    m.frame();
  }
  m.end();
  out = m.build();
  return out;
}

void BM_MovieParse(benchmark::State& state) {
  bool compressed = state.range(0) != 0;
  const Bytes& file = syntheticMovie(compressed, static_cast<std::size_t>(state.range(1)));
  std::uint32_t played = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::uint32_t>(file[7]) << 24;
  TestCoreContext context;
  for (auto _ : state) {
    Movie movie(&context);
    movie.setExpectedLength(static_cast<std::int32_t>(file.size()));
    for (std::size_t at = 0; at < file.size(); at += 65536) {
      std::size_t n = file.size() - at < 65536 ? file.size() - at : 65536;
      movie.onDataArrived(file.data() + at, static_cast<std::int32_t>(n));
    }
    movie.onDataEnd();
    if (movie.framesLoaded != kAllFramesLoaded) state.SkipWithError("movie did not load");
    benchmark::DoNotOptimize(movie.bytesAvailable);
  }
  // Rate in bytes of the movie as played (inflated for a compressed file).
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * played);
  state.counters["file_MB"] = static_cast<double>(file.size()) / (1 << 20);
}

}  // namespace

// Header and tag walking: every tag header of the loaded stream, as frame counting reads them.
void BM_TagWalk(benchmark::State& state) {
  const Bytes& file = syntheticMovie(false);
  TestCoreContext context;
  Movie movie(&context);
  movie.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  std::int64_t tags = 0;
  for (auto _ : state) {
    StreamReader r(movie.streamData(), movie.bytesAvailable);
    r.limit = movie.totalLength;
    r.position = movie.firstTagPosition;
    while (r.readTagHeader(movie.bytesAvailable) >= 0) {
      r.position = r.tagEnd;
      ++tags;
    }
    if (r.position != movie.bytesAvailable) state.SkipWithError("walk stopped early");
  }
  benchmark::DoNotOptimize(tags);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * movie.bytesAvailable);
}

BENCHMARK(BM_MovieParse)->ArgsProduct({{0, 1}, {50, 100}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
