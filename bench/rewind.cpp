// Backward jumps on a 1000-frame timeline with 50 placements per frame, and the tick that finds no
// frame due. A frame interval at 30 frames per second is 33 ms.
#include <benchmark/benchmark.h>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr int kFrames = 1000;
constexpr int kPlacements = 50;

Bytes bigTimeline() {
  HeaderSpec h;
  h.frame = RectSpec{0, 6400, 0, 4800};
  h.frameRate = 0x1E00;
  h.frameCount = kFrames;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ShapeBasic), filledSquareBody(1, 0, 0, 200, 0xff3060c0));
  for (int f = 0; f < kFrames; ++f) {
    for (int d = 1; d <= kPlacements; ++d) {
      MatrixSpec m;
      m.tx = (d * 100 + f * 7) % 6000;
      m.ty = (d * 60 + f * 3) % 4600;
      Writer w;
      if (f == 0)
        w.u8(0x06).u16(static_cast<std::uint32_t>(d)).u16(1).matrix(m);
      else
        w.u8(0x05).u16(static_cast<std::uint32_t>(d)).matrix(m);
      b.add(tagValue(TagCode::PlaceFlagged), w.out());
    }
    b.frame();
  }
  b.end();
  return b.build();
}

struct Loaded {
  ScopedFakeClock clock{1000};
  CoreContext context;
  HeadlessHost host{&context};
  Loaded() {
    static const Bytes movie = bigTimeline();
    host.loadMovie(movie);
    host.rootMovie.gotoFrame(kFrames - 1, false);
  }
};

// The jump that replays the whole stream: from the last frame to the one before it.
void BM_RewindReplayAll(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) {
    l.host.rootMovie.gotoFrame(kFrames - 2, true);
    state.PauseTiming();
    l.host.rootMovie.gotoFrame(kFrames - 1, true);
    state.ResumeTiming();
  }
  state.counters["frame"] = l.host.rootMovie.currentFrame;
}
BENCHMARK(BM_RewindReplayAll)->Unit(benchmark::kMillisecond);

// The loop back to frame 0 at the end of the movie.
void BM_RewindToStart(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) {
    l.host.rootMovie.gotoFrame(0, true);
    state.PauseTiming();
    l.host.rootMovie.gotoFrame(kFrames - 1, true);
    state.ResumeTiming();
  }
}
// The untimed way back to the end costs far more than the jump: a fixed count keeps the run short.
BENCHMARK(BM_RewindToStart)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A play-timer tick that finds no frame due.
void BM_IdleTick(benchmark::State& state) {
  Loaded l;
  l.host.tickAfter(l.clock, 40);  // steps a frame; the next is due 33 ms later
  for (auto _ : state) l.host.tick();
}
BENCHMARK(BM_IdleTick);

}  // namespace

BENCHMARK_MAIN();
