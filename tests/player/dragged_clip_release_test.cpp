// A clip whose press handler begins a drag and whose release handler ends it: the button is
// released over the clip where the drag has just taken it, with no tick (and so no redraw) after
// the moves. The release must find the clip there and run its release handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/input_movie.h"

using namespace testmovie;

namespace {

// The clip "c" (pixels 40..70, 80..110 as placed) drags keeping its offset from the pointer; its
// release handler ends the drag and moves the marker clip "m" to x 150. No release-outside
// handler: a release the player takes for one outside the clip leaves the drag running.
InputMovieSpec dragOnPressMovie() {
  InputMovieSpec layout = twoButtonsAndAClip();
  InputClipSpec marker;
  marker.name = "m";
  marker.x = 0;
  marker.y = 2600;
  marker.size = 200;
  layout.clips.push_back(marker);
  layout.firstFrameActions =
      "push \"c\"\nget_variable\npush \"onPress\"\n"
      "function () {\n  push false, 1, \"this\"\n  get_variable\n  push \"beginDrag\"\n  call_method\n  pop\n}\n"
      "set_member\n"
      "push \"c\"\nget_variable\npush \"onRelease\"\n"
      "function () {\n  push 0, \"this\"\n  get_variable\n  push \"endDrag\"\n  call_method\n  pop\n"
      "  push \"/m\", 0, 150\n  set_property\n}\n"
      "set_member\n";
  return layout;
}

DisplayNode* nodeNamed(DisplayNode* under, const char* name) {
  for (DisplayNode* c = under->firstChild; c; c = c->nextSibling) {
    if (c->name && std::string(c->name) == name) return c;
    if (DisplayNode* inner = nodeNamed(c, name)) return inner;
  }
  return nullptr;
}

struct ReleaseCase {
  const char* name;
  Point press;
  std::vector<Point> moves;  // pointer moves with the button held
  Point release;
  Point corner;  // where the drag leaves the clip's top-left corner, pixels
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class DraggedClipReleaseTest : public testing::TestWithParam<ReleaseCase> {};

TEST_P(DraggedClipReleaseTest, TheReleaseOverTheMovedClipRunsItsHandlerAndEndsTheDrag) {
  const ReleaseCase& c = GetParam();
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(200, 150);
  ASSERT_TRUE(host.loadMovie(inputMovie(dragOnPressMovie())));
  host.runPendingActions(0);
  host.drawNow();
  DisplayNode* clip = nodeNamed(&host.display.root, "c");
  DisplayNode* marker = nodeNamed(&host.display.root, "m");
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(marker, nullptr);

  host.mouseMove(c.press.x, c.press.y, false);
  host.mouseDown(c.press.x, c.press.y);
  ASSERT_EQ(host.dragTarget, clip) << "the press handler did not begin the drag";
  for (Point p : c.moves) host.mouseMove(p.x, p.y, false);
  host.mouseUp(c.release.x, c.release.y);

  EXPECT_EQ(clip->matrix.tx, c.corner.x * 20);
  EXPECT_EQ(clip->matrix.ty, c.corner.y * 20);
  EXPECT_EQ(marker->matrix.tx, 150 * 20) << "the release handler did not run";
  EXPECT_EQ(host.dragTarget, nullptr) << "the drag is still running";
  // Once ended, the drag no longer takes the clip along.
  host.mouseMove(10, 140, false);
  EXPECT_EQ(clip->matrix.tx, c.corner.x * 20);
  EXPECT_EQ(clip->matrix.ty, c.corner.y * 20);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, DraggedClipReleaseTest,
    testing::Values(
        ReleaseCase{"afterOneFarMove", {55, 95}, {{155, 45}}, {155, 45}, {140, 30}},
        // Each move hit-tests the clip at a place it was never drawn.
        ReleaseCase{"afterSeveralMoves", {55, 95}, {{100, 60}, {130, 20}, {155, 45}}, {155, 45}, {140, 30}},
        // The release itself carries the drag to where it happens.
        ReleaseCase{"withoutAMoveBeforeIt", {55, 95}, {}, {155, 45}, {140, 30}}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

}  // namespace
