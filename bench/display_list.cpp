// Redraw cost of the display list: a full repaint against the dirty repaint after one small
// node moved, on a 550 x 400 stage with many shapes; and the cost of placing many siblings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/render/display/stage_display.h"
#include "tests/render/display_test_helpers.h"

using namespace displaytest;

namespace {

// Holds a painted stage for the two repaint benchmarks: a movie with four shapes, a pixel buffer
// and a display that draws into it. The constructor loads the movie, attaches the buffer and view,
// scatters the nodes and renders once, so the timed loops start with no initial painting left to
// do. The sibling benchmark builds its own displays without a target, because it measures only
// placing and removing.
struct Scene {
  explicit Scene(int aaShift, int shapes) : canvas(550 * 400) {
    for (int i = 0; i < 4; ++i) {
      // Even the largest multiple, four times 0x3355aa, fits in 24 bits, so the alpha byte stays
      // 0xff.
      std::uint32_t colour = 0xff000000u | (0x3355aau * static_cast<std::uint32_t>(i + 1));
      movie.addShape(static_cast<std::uint16_t>(i + 1), {0, 1200, 0, 1200},
                     rectangleShape(0, 0, 1200, 1200, colour, i % 2 == 1));
    }
    movie.load();
    target.width = 550;
    target.height = 400;
    target.rowBytes = 550 * 4;
    // The target points into canvas, which therefore must not be resized while the display exists.
    target.pixels = reinterpret_cast<std::uint8_t*>(canvas.data());
    display = new StageDisplay(movie.core());
    display->setTargetBitmap(&target);
    display->setView(rectOf(0, 0, 11000, 8000), rectOf(0, 0, 550, 400), aaShift, 0);
    // The multipliers scatter nodes repeatably: i = 11 uses shape 4 at depth 12, position 747,
    // 6743.
    for (int i = 0; i < shapes; ++i) {
      display->placeNode(&display->root, placement(movie.record(static_cast<std::uint16_t>(1 + i % 4)), i + 1,
                                                   (i * 977) % 10000, (i * 613) % 7000));
    }
    display->renderDirty();
  }
  // The body runs before the members are destroyed, so the display goes while its movie and target
  // still exist.
  ~Scene() { delete display; }
  ShapeMovie movie;
  std::vector<std::uint32_t> canvas;
  RasterTarget target;
  StageDisplay* display = nullptr;
};

void fullRepaint(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), 200);
  for (auto _ : state) {
    scene.display->invalidateRect(scene.display->stageArea);
    scene.display->renderDirty();
  }
}

void oneNodeMoves(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), 200);
  // No record is needed to modify an existing node. Depth 100 is occupied because the scene fills
  // depths 1 to 200.
  PlacementRecord move = placement(nullptr, 100, 0, 0);
  move.flags = PlacementFlag::Modify | PlacementFlag::WithMatrix;
  std::int32_t x = 0;
  for (auto _ : state) {
    move.matrix.tx = x;
    // Steps of 40 units are 2 pixels; after 8960 the position wraps to 0, giving 225 positions
    // along the top edge.
    x = (x + 40) % 9000;
    scene.display->moveNode(&scene.display->root, move);
    scene.display->renderDirty();
  }
}

// Placing 65535 nodes under one parent in one go (one frame of a large movie): in ascending
// depth order (0), descending (1) and shuffled (2); then removing them all.
void placeManySiblings(benchmark::State& state) {
  ShapeMovie movie;
  movie.addShape(1, {0, 200, 0, 200}, rectangleShape(0, 0, 200, 200, 0xff3355aau, false));
  movie.load();
  const std::int32_t count = 65535;
  std::vector<std::int32_t> order(count);
  // Depths run from 1 to 65535.
  for (std::int32_t i = 0; i < count; ++i) order[i] = i + 1;
  if (state.range(0) == 1) std::reverse(order.begin(), order.end());
  // The fixed seed gives the same shuffle on every run.
  if (state.range(0) == 2) std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (auto _ : state) {
    // A new display each iteration starts the list empty; its construction and destruction are
    // timed too.
    StageDisplay display(movie.core());
    for (std::int32_t d : order) display.placeNode(&display.root, placement(movie.record(1), d));
    for (std::int32_t d : order) display.removeAtDepth(&display.root, d);
  }
  // One item is a placement together with its removal.
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

// The argument is the aaShift passed to setView.
BENCHMARK(fullRepaint)->Arg(0)->Arg(2);
BENCHMARK(oneNodeMoves)->Arg(0)->Arg(2);
BENCHMARK(placeManySiblings)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
