// Drags started and stopped by script are the player's drag: the pointer moves through the
// player's own calls, and scripts read where the clip went and what it was dropped on.
#include "tests/script/clip_fixture.h"

#include <vector>

using namespace cliptest;

namespace {

// The fixture's "box" is a 20 x 20 pixel clip at (10, 10); each case adds a copy of it, "pad",
// at (60, 60) as something to drop on. The view is the stage: one pixel is 20 twips.
struct ScriptDragCase {
  const char* name;
  const char* startDrag;  // pushes and start_drag, run by the root
  std::vector<Point> moves;
  double x, y;             // _x and _y of the box after the moves
  const char* dropTarget;  // _droptarget after the moves
};

void PrintTo(const ScriptDragCase& c, std::ostream* os) { *os << c.name; }

class ScriptDragTest : public testing::TestWithParam<ScriptDragCase> {};

std::string readBack(ClipTree& tree) {
  tree.run(&tree.host.rootMovie,
           "push \"rx\", \"box\"\nget_variable\npush \"_x\"\nget_member\nset_variable\n"
           "push \"ry\", \"box\"\nget_variable\npush \"_y\"\nget_member\nset_variable\n"
           "push \"rd\", \"box\"\nget_variable\npush \"_droptarget\"\nget_member\nset_variable");
  Timeline* root = &tree.host.rootMovie;
  return tree.variable(root, "rx") + " " + tree.variable(root, "ry") + " '" + tree.variable(root, "rd") + "'";
}

std::string expectedText(double x, double y, const char* dropTarget) {
  auto number = [](double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return number(x) + " " + number(y) + " '" + dropTarget + "'";
}

TEST_P(ScriptDragTest, TheClipFollowsThePlayersPointerAndStaysWhenTheDragStops) {
  const ScriptDragCase& c = GetParam();
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  tree.run(root, "push \"box\", \"pad\", 16400\nduplicate_clip\npush \"pad\", 0, 60\nset_property\n"
                 "push \"pad\", 1, 60\nset_property");
  ASSERT_NE(tree.clip("/pad"), nullptr);
  tree.host.mouseMove(20, 25, false);
  tree.run(root, c.startDrag);
  ASSERT_EQ(tree.host.dragTarget, tree.clip("/box")->node);
  for (Point p : c.moves) tree.host.mouseMove(p.x, p.y, false);
  EXPECT_EQ(readBack(tree), expectedText(c.x, c.y, c.dropTarget));
  tree.run(root, "end_drag");
  EXPECT_EQ(tree.host.dragTarget, nullptr);
  tree.host.mouseMove(5, 90, false);
  tree.host.mouseUp(5, 90);
  EXPECT_EQ(readBack(tree), expectedText(c.x, c.y, c.dropTarget));
}

INSTANTIATE_TEST_SUITE_P(
    Drags, ScriptDragTest,
    testing::Values(
        // Without lock-centre the box keeps its offset from the pointer.
        ScriptDragCase{"followsThePointer", "push 0, 0, \"box\"\nstart_drag", {{30, 25}, {30, 40}}, 20, 25, ""},
        ScriptDragCase{"droppedOnThePad", "push 0, 0, \"box\"\nstart_drag", {{65, 70}}, 55, 55, "/pad"},
        // Only a lock flag of exactly 1 puts the box's origin on the pointer.
        ScriptDragCase{"lockedCentreJumpsToThePointer", "push 0, 1, \"box\"\nstart_drag", {{65, 70}}, 65, 70, "/pad"},
        ScriptDragCase{"lockFlagTwoLocksNothing", "push 0, 2, \"box\"\nstart_drag", {{30, 25}}, 20, 10, ""},
        // The rectangle is left, top, right, bottom in pixels; the box stops at its edge, and the
        // pointer coming back moves it at once.
        ScriptDragCase{"stopsAtTheEdge", "push 0, 0, 30, 30, 1, 0, \"box\"\nstart_drag", {{50, 25}}, 30, 10, ""},
        ScriptDragCase{"continuesFromTheClampedPoint", "push 0, 0, 30, 30, 1, 0, \"box\"\nstart_drag",
                       {{50, 25}, {35, 25}}, 25, 10, ""},
        ScriptDragCase{"lockedAndClampedBothWays", "push 10, 10, 40, 40, 1, 1, \"box\"\nstart_drag", {{90, 2}}, 40,
                       10, ""},
        // The drop target is what lies under the pointer, not under the clamped box.
        ScriptDragCase{"clampedButThePointerIsOnThePad", "push 0, 0, 50, 50, 1, 1, \"box\"\nstart_drag",
                       {{70, 75}}, 50, 50, "/pad"},
        // An empty target drags the clip the code acts on.
        ScriptDragCase{"startedByTheBoxItself", "set_target \"box\"\npush 0, 1, \"\"\nstart_drag\nset_target \"\"",
                       {{15, 45}}, 15, 45, ""}),
    [](const testing::TestParamInfo<ScriptDragCase>& info) { return std::string(info.param.name); });

// The drag is the player's: a second start moves it to the other clip, a removed clip ends it,
// and the tick brings a locked clip to a pointer that has not moved.
TEST(ScriptDrag, OneDragForScriptsAndPlayer) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  tree.run(root, "push \"box\", \"copy\", 16400\nduplicate_clip");
  DisplayNode* box = tree.clip("/box")->node;
  DisplayNode* copy = tree.clip("/copy")->node;
  tree.host.mouseMove(40, 50, false);
  tree.run(root, "push 0, 1, \"box\"\nstart_drag");
  EXPECT_EQ(tree.host.dragUpdatePending, 1);
  tree.host.tickAfter(tree.clock(), 100);
  EXPECT_EQ(box->matrix.tx, 800);
  EXPECT_EQ(box->matrix.ty, 1000);
  tree.run(root, "push 0, 1, \"copy\"\nstart_drag");
  EXPECT_EQ(tree.host.dragTarget, copy);
  tree.host.mouseMove(70, 80, false);
  EXPECT_EQ(copy->matrix.tx, 1400);
  EXPECT_EQ(box->matrix.tx, 800);
  tree.run(root, "push \"copy\"\nremove_clip");
  EXPECT_EQ(tree.host.dragTarget, nullptr);
  EXPECT_EQ(tree.host.dragUpdatePending, 0);
  tree.host.mouseMove(10, 10, false);
  tree.host.tickAfter(tree.clock(), 100);
  EXPECT_EQ(box->matrix.tx, 800);
}

}  // namespace
