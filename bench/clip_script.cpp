// A frame script that sets a property of each of 100 clips, per frame, next to drawing the frame
// those clips make (550 x 400 pixels), and the two together as a tick does them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "core/render/display/display_node.h"
#include "core/script/player_script_engine.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Times a script that moves a grid of clips, the drawing of that grid, and both in sequence.
// clipsMovie builds the movie and propertyScript the actions; Stage loads them into a headless
// host, sets n to 0 and draws once before any timing starts. The clip count is shared by the
// movie, the script and the reported item rate, so the names c0 to c99 match on both sides.
constexpr int kClips = 100;

Bytes clipsMovie() {
  HeaderSpec h;
  h.version = 7;
  // There are 20 units to a pixel: 11000 by 8000 is the 550 by 400 view that Stage sets.
  h.frame = RectSpec{0, 11000, 0, 8000};
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ShapeBasic), filledSquareBody(1, 0, 0, 800, 0xff3366cc));
  Bytes inner = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(1).matrix({}).out());
  Bytes end = tag(tagValue(TagCode::FrameEnd), {});
  inner.insert(inner.end(), end.begin(), end.end());
  // Two zero bytes form the end tag that closes the nested timeline.
  inner.push_back(0);
  inner.push_back(0);
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(2, 1, inner));
  for (int i = 0; i < kClips; ++i) {
    MatrixSpec m;
    // Ten clips a row: clip 23 lands in column 3, row 2, at 3000, 1400.
    m.tx = (i % 10) * 1000;
    m.ty = (i / 10) * 700;
    std::string name = "c" + std::to_string(i);
    // Compared with the inner record's 0x06, the extra bit 0x20 announces the name string that the
    // script later uses to find the clip.
    b.add(tagValue(TagCode::PlaceFlagged),
          Writer().u8(0x26).u16(static_cast<std::uint32_t>(i + 1)).u16(2).matrix(m).string(name).out());
  }
  b.frame().end();
  return b.build();
}

// n = n + 1 (n starts at 0 in frame code of its own), then each clip's x follows n.
Bytes propertyScript() {
  std::string text = "push \"n\", \"n\"\nget_variable\nincrement\nset_variable\n";
  for (int i = 0; i < kClips; ++i) {
    // The offset is the clip's column in pixels, matching clipsMovie: column 3 gets n + 150, where
    // its matrix starts at 3000 units.
    text += "push \"c" + std::to_string(i) + "\", 0, \"n\"\nget_variable\npush " +
            std::to_string((i % 10) * 50) + "\nadd\nset_property\n";
  }
  return actionBytes(assembled(text));
}

struct Stage {
  Stage() : clock(1000), host(&context) {
    host.setView(550, 400);
    host.loadMovie(clipsMovie());
    Bytes start = actionBytes(assembled("push \"n\", 0\nset_variable"));
    // start stays in scope until runPendingActions has executed it.
    host.scripts()->queueFrameActions(host.rootMovie, start.data(), static_cast<std::int32_t>(start.size()));
    host.runPendingActions(0);
    host.drawNow();
  }
  // Whether the script moved the first clip (else the benchmark would time nothing).
  bool scriptMoves() {
    DisplayNode* first = host.rootMovie.node ? host.rootMovie.node->firstChild : nullptr;
    if (!first) return false;
    std::int32_t before = first->matrix.tx;
    // This untimed run raises n from 0 to 1, so a clip in column 0 moves from x 0 to 1.
    runScript();
    return first->matrix.tx != before;
  }
  void runScript() {
    host.scripts()->queueFrameActions(host.rootMovie, script.data(), static_cast<std::int32_t>(script.size()));
    host.runPendingActions(0);
  }
  // Declaration order matters: the fake clock is in place before the context is built, and the
  // context outlives the host that points to it.
  ScopedFakeClock clock;
  CoreContext context;
  HeadlessHost host;
  Bytes script = propertyScript();
};

void frameScriptSetting100Properties(benchmark::State& state) {
  Stage s;
  if (!s.scriptMoves()) state.SkipWithError("the script moves no clip");
  for (auto _ : state) s.runScript();
  state.SetItemsProcessed(state.iterations() * kClips);
}

void drawingTheFrame(benchmark::State& state) {
  Stage s;
  for (auto _ : state) {
    // Nothing moves here, so the whole stage is marked by hand to give drawNow a full frame to
    // paint.
    s.host.display.invalidateRect(s.host.display.stageArea);
    s.host.drawNow();
  }
}

void scriptAndDrawing(benchmark::State& state) {
  Stage s;
  if (!s.scriptMoves()) state.SkipWithError("the script moves no clip");
  for (auto _ : state) {
    s.runScript();
    // No area is invalidated by hand, so what is redrawn follows from the clips the script moved.
    s.host.drawNow();
  }
}

BENCHMARK(frameScriptSetting100Properties);
BENCHMARK(drawingTheFrame);
BENCHMARK(scriptAndDrawing);

}  // namespace

BENCHMARK_MAIN();
