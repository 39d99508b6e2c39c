// A movie whose first frame starts dragging its clip, played headless with an input script: each
// frame must match, pixel for pixel, the same movie without the drag whose clip is placed where
// the pointer should have taken it, fed the same input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/input_movie.h"
#include "tests/support/input_script.h"
#include "tests/support/still_frames.h"

using namespace testmovie;

namespace {

struct Position {
  std::int32_t x, y;  // the clip's top-left corner in pixels
};

struct DraggedMovieCase {
  const char* name;
  const char* startDrag;  // frame code of the root; empty for the still movie
  const char* input;
  std::vector<Position> frames;  // where the clip is in each frame
};

void PrintTo(const DraggedMovieCase& c, std::ostream* os) { *os << c.name; }

// The two buttons and the clip.
Bytes movie(const char* startDrag, Position clip) {
  InputMovieSpec layout = twoButtonsAndAClip();
  layout.clips[0].x = clip.x * 20;
  layout.clips[0].y = clip.y * 20;
  layout.firstFrameActions = startDrag;
  return inputMovie(layout);
}


class DraggedMovieTest : public testing::TestWithParam<DraggedMovieCase> {};

TEST_P(DraggedMovieTest, TheClipIsDrawnWhereThePointerTookIt) {
  const DraggedMovieCase& c = GetParam();
  const auto count = static_cast<std::int32_t>(c.frames.size());
  std::vector<RenderedFrame> dragged = testframes::playWithInput(movie(c.startDrag, {40, 80}), c.input, count);
  ASSERT_EQ(dragged.size(), c.frames.size());
  for (std::int32_t i = 0; i < count; ++i) {
    std::vector<RenderedFrame> still = testframes::playWithInput(movie("", c.frames[static_cast<std::size_t>(i)]), c.input, i + 1);
    ASSERT_EQ(still.size(), static_cast<std::size_t>(i) + 1);
    EXPECT_EQ(dragged[static_cast<std::size_t>(i)].pixels, still.back().pixels)
        << "frame " << i << ": the clip is not at " << c.frames[static_cast<std::size_t>(i)].x << ", "
        << c.frames[static_cast<std::size_t>(i)].y;
  }
  // The clip did move: its first frame differs from the movie as placed.
  EXPECT_NE(dragged.front().pixels, testframes::playWithInput(movie("", {40, 80}), c.input, 1).back().pixels);
}

// The player has not seen the pointer before the first event: it is at 0, 0 when the drag starts.
INSTANTIATE_TEST_SUITE_P(
    Drags, DraggedMovieTest,
    testing::Values(
        DraggedMovieCase{"lockedCentreFollows", "push 0, 1, \"c\"\nstart_drag", "0 move 100 60\n1 move 150 100\n",
                         {{100, 60}, {150, 100}, {150, 100}}},
        DraggedMovieCase{"keepsItsOffset", "push 0, 0, \"c\"\nstart_drag", "0 move 10 10\n1 move 40 0\n",
                         {{50, 90}, {80, 80}}},
        DraggedMovieCase{"lockedWithinTheRectangle", "push 20, 20, 120, 100, 1, 1, \"c\"\nstart_drag",
                         "0 move 150 10\n1 move 60 50\n", {{120, 20}, {60, 50}}},
        DraggedMovieCase{"continuesFromTheClampedPoint", "push 20, 20, 120, 100, 1, 0, \"c\"\nstart_drag",
                         "0 move 100 0\n1 move 70 10\n", {{120, 80}, {110, 90}}}),
    [](const testing::TestParamInfo<DraggedMovieCase>& info) { return std::string(info.param.name); });

}  // namespace
