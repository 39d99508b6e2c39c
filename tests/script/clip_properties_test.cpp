// The built-in clip properties by index, read and set by scripts, in their script units.
#include "tests/script/clip_fixture.h"

#include "core/render/display/display_node.h"
#include "tests/support/param_names.h"

using namespace cliptest;

namespace {

// Runs short scripts against a small tree of clips and checks what the built-in properties give
// back and what they change underneath. The table sets a property by script, reads one back into a
// root variable and compares its text; the later tests look straight at the node's matrix and
// colour, the host's quality and focus, and the mapping between node and stage points. A fresh
// tree is built for each row and test, so no setting leaks into the next. Within one tree the
// order of scripts matters, since each starts from the state the last one left.
struct PropertyCase {
  int version;
  const char* set;  // script run first (from the root), may be empty
  int index;        // then property `index` of box is read
  const char* expected;
  bool halfScale = false;  // box placed at 50 percent
};

// The test framework finds this by argument type and uses it to show a failing row readably
// instead of as raw bytes.
void PrintTo(const PropertyCase& c, std::ostream* os) { *os << "v" << c.version << " [" << c.set << "] " << c.index; }

class ClipPropertyTable : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(ClipPropertyTable, ReadsInScriptUnits) {
  const PropertyCase& c = GetParam();
  MatrixSpec m;
  if (c.halfScale) {
    m.hasScale = true;
    // Matrix scales are 16.16 fixed point, so 0x8000 / 0x10000 is one half, read back by the
    // script as 50.
    m.a = m.d = 0x8000;
  }
  ClipTree tree(c.version, m);
  ASSERT_TRUE(tree.loaded);
  // An empty script is skipped, so such a row reads the property as the tree was built.
  if (*c.set) tree.run(&tree.host.rootMovie, c.set);
  // "r" is pushed first and stays under the operands of get_property; the value read then lands on
  // top of it, which is the name and value pair set_variable takes.
  tree.run(&tree.host.rootMovie, "push \"r\", \"box\", " + std::to_string(c.index) + "\nget_property\nset_variable");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), c.expected) << "v" << c.version << " [" << c.set << "] " << c.index;
}

// The value is pasted in as script text, so it must be a string literal and a script string needs
// its own escaped quotes: SET(19, "\"low\"") pushes "box", 19, "low".
#define SET(index, value) "push \"box\", " #index ", " value "\nset_property"

// Several rows read a different index from the one they set, to catch side effects: halving the x
// scale takes the width from 20 to 10, and renaming box leaves the old path finding nothing, hence
// "undefined". Rotations fold into half a turn either way (270 gives -90, -200 gives 160), and
// unusable values such as a width of -5 leave the old one.
INSTANTIATE_TEST_SUITE_P(
    Indices, ClipPropertyTable,
    ::testing::Values(
        PropertyCase{6, "", 0, "10"}, PropertyCase{6, "", 1, "10"}, PropertyCase{6, SET(0, "10.5"), 0, "10.5"},
        PropertyCase{6, SET(1, "-3"), 1, "-3"}, PropertyCase{6, SET(0, "\"abc\""), 0, "10"},
        PropertyCase{6, "", 2, "100"}, PropertyCase{6, SET(2, "50"), 2, "50"}, PropertyCase{6, SET(2, "50"), 8, "10"},
        PropertyCase{6, "", 2, "50", true}, PropertyCase{6, "", 8, "10", true},
        PropertyCase{6, "", 4, "1"}, PropertyCase{6, "", 5, "1"}, PropertyCase{6, "", 12, "1"},
        PropertyCase{6, "", 6, "100"}, PropertyCase{6, SET(6, "50"), 6, "50"},
        PropertyCase{6, "", 7, "true"}, PropertyCase{6, SET(7, "0"), 7, "false"},
        PropertyCase{6, "", 8, "20"}, PropertyCase{6, "", 9, "20"}, PropertyCase{6, SET(8, "40"), 8, "40"},
        PropertyCase{6, SET(8, "40"), 9, "20"}, PropertyCase{6, SET(8, "-5"), 8, "20"},
        PropertyCase{6, SET(10, "270"), 10, "-90"}, PropertyCase{6, SET(10, "-200"), 10, "160"},
        PropertyCase{6, SET(10, "90"), 10, "90"},
        PropertyCase{6, "", 11, "/box"}, PropertyCase{6, SET(11, "\"zz\""), 11, "/box"},
        PropertyCase{6, "", 13, "box"}, PropertyCase{6, SET(13, "\"crate\""), 11, "undefined"},
        PropertyCase{6, "", 14, ""},
        PropertyCase{6, "", 16, "1"}, PropertyCase{6, SET(16, "0"), 16, "0"}, PropertyCase{6, SET(16, "2"), 16, "2"},
        PropertyCase{6, "", 17, "null"}, PropertyCase{6, SET(17, "1"), 17, "true"}, PropertyCase{5, "", 17, "1"},
        PropertyCase{6, "", 18, "5"}, PropertyCase{6, SET(18, "10"), 18, "10"},
        PropertyCase{6, "", 19, "HIGH"}, PropertyCase{6, SET(19, "\"low\""), 19, "LOW"},
        PropertyCase{6, SET(19, "\"best\""), 16, "2"}, PropertyCase{6, SET(19, "\"nonsense\""), 19, "HIGH"},
        PropertyCase{6, "", 22, "undefined"}, PropertyCase{6, "", -1, "undefined"},
        // Old code reads and sets scales and rotation through the matrix itself.
        PropertyCase{4, "", 2, "50", true}, PropertyCase{4, "", 3, "50", true},
        PropertyCase{4, SET(2, "200"), 2, "200"}, PropertyCase{4, SET(10, "90"), 10, "90"},
        PropertyCase{4, SET(10, "-90"), 2, "100"},
        // Far-out values of old code: the differences against the matrix need more than 32 bits.
        PropertyCase{4, SET(2, "-5000000"), 2, "32767.9992675781"},
        PropertyCase{4, SET(10, "-90") "\n" SET(10, "40000"), 10, "7.99958801269531"}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) {
      // Test names must be unique, and many rows share a version and an index, so the row number
      // goes in as well.
      return "V" + std::to_string(info.param.version) + "_Property" + testnames::number(info.param.index) + "_" +
             testnames::row(info.index, info.param.set);
    });

#undef SET

// Gives null when the path finds no clip, so callers assert on the result before using it.
DisplayNode* boxNode(ClipTree& tree) {
  Timeline* box = tree.clip("/box");
  return box ? box->node : nullptr;
}

TEST(ClipPropertyStore, PositionsInTwipsAndAlphaAsAMultiplier) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  DisplayNode* node = boxNode(tree);
  ASSERT_NE(node, nullptr);
  tree.run(&tree.host.rootMovie, "push \"box\", 0, 10.5\nset_property\npush \"box\", 1, -0.07\nset_property");
  EXPECT_EQ(node->matrix.tx, 210);
  // -0.07 pixels is -1.4 twips; the fraction is dropped towards zero, where rounding down would
  // give -2.
  EXPECT_EQ(node->matrix.ty, -1);
  EXPECT_TRUE(node->scriptMoved);
  tree.run(&tree.host.rootMovie, "push \"box\", 6, 50\nset_property");
  // Full alpha is 256, so 50 percent is stored as 128.
  EXPECT_EQ(node->colorTransform.alphaMultiplier, 128);
  tree.run(&tree.host.rootMovie, "push \"box\", 6, 0\nset_property");
  EXPECT_EQ(node->colorTransform.alphaMultiplier, 0);
}

TEST(ClipPropertyStore, OldCodeKeepsTheMatrixForSmallChanges) {
  MatrixSpec m;
  m.hasScale = true;
  m.a = m.d = 0x8000;
  ClipTree tree(4, m);
  ASSERT_TRUE(tree.loaded);
  DisplayNode* node = boxNode(tree);
  ASSERT_NE(node, nullptr);
  // 50.01 percent lies within the threshold of the 50 percent column: nothing changes.
  tree.run(&tree.host.rootMovie, "push \"box\", 2, 50.01\nset_property");
  // Writing 50.01 percent would have given about 32774 instead of 32768, so exact equality shows
  // the matrix was left untouched.
  EXPECT_EQ(node->matrix.a, 0x8000);
  tree.run(&tree.host.rootMovie, "push \"box\", 2, 200\nset_property");
  EXPECT_EQ(node->matrix.a, 0x20000);
  // The horizontal scale alone was set, so the vertical one keeps its half size.
  EXPECT_EQ(node->matrix.d, 0x8000);
}

TEST(ClipPropertyStore, QualityFollowsTheHighQualityFlagAndNames) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, "push \"box\", 16, 0\nset_property");
  EXPECT_EQ(tree.host.quality, static_cast<int32_t>(QualityMode::Low));
  tree.run(&tree.host.rootMovie, "push \"box\", 19, \"medium\"\nset_property");
  EXPECT_EQ(tree.host.quality, static_cast<int32_t>(QualityMode::Medium));
  tree.run(&tree.host.rootMovie, "push \"box\", 19, \"autohigh\"\nset_property");
  EXPECT_EQ(tree.host.quality, static_cast<int32_t>(QualityMode::High));
  // "autohigh" sets two fields: the quality itself and a separate automatic flag, which the toggle
  // below has to clear too.
  EXPECT_EQ(tree.host.autoQuality, 1);
  tree.run(&tree.host.rootMovie, "toggle_quality");
  EXPECT_EQ(tree.host.quality, static_cast<int32_t>(QualityMode::Low));
  EXPECT_EQ(tree.host.autoQuality, 0);
}

TEST(ClipPropertyStore, UnderscoreMembersOfClipObjectsAreTheProperties) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  // The first get_variable turns the name into the clip object that the member actions need. The
  // last push sets _x on the root, where 12 pixels become 240 twips.
  tree.run(&tree.host.rootMovie, R"(push "box"
get_variable
push "_rotation", 270
set_member
push "r", "box"
get_variable
push "_rotation"
get_member
set_variable
push "_x", 12
set_variable)");
  // The member goes through the same folding as the property by index, so 270 reads back as -90.
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "-90");
  // A name alone is a property of the clip whose code runs.
  EXPECT_EQ(tree.host.rootMovie.node->matrix.tx, 240);
}

// Hiding a clip takes the tab focus from it and from anything inside it, and the focus
// rectangle goes with it; hiding another clip leaves the focus alone.
TEST(ClipPropertyStore, HidingTheFocusedClipOrItsParentDropsTheFocus) {
  struct Case {
    const char* hidden;
    const char* focused;
    bool dropped;
  } cases[] = {{"box", "/box", true}, {"a", "/a/b", true}, {"x", "/a/b", false}};
  for (const Case& c : cases) {
    ClipTree tree(6);
    ASSERT_TRUE(tree.loaded);
    Timeline* focused = tree.clip(c.focused);
    ASSERT_NE(focused, nullptr);
    // The ring must not be empty, or the check for a cleared focus rectangle would pass without
    // anything being cleared.
    Rect ring{0, 0, 400, 400};
    // Focus is held in three places, filled here by hand; hiding must clear all of them together
    // or none.
    tree.host.tabFocus = FocusEntry{focused->node, ring};
    tree.host.focusEventTarget = focused->node;
    tree.host.display.focusRect = ring;
    tree.run(&tree.host.rootMovie, std::string("push \"") + c.hidden + "\", 7, 0\nset_property");
    EXPECT_EQ(tree.host.tabFocus.node, c.dropped ? nullptr : focused->node) << c.hidden;
    EXPECT_EQ(tree.host.focusEventTarget, c.dropped ? nullptr : focused->node) << c.hidden;
    EXPECT_EQ(tree.host.display.focusRect.isEmpty(), c.dropped) << c.hidden;
  }
}

}  // namespace

namespace {

TEST(ClipCoordinates, PointsAndBoundsBetweenANodeAndTheStage) {
  MatrixSpec m;
  m.hasScale = true;
  m.a = m.d = 0x20000;  // twice the size, at 10, 10 pixels
  m.tx = m.ty = 200;
  ClipTree tree(6, m);
  ASSERT_TRUE(tree.loaded);
  DisplayNode* node = boxNode(tree);
  ASSERT_NE(node, nullptr);
  Point p{100, 50};
  // The point is changed in place: 100 * 2 + 200 = 400 and 50 * 2 + 200 = 300. The inverse call
  // below starts from that result and must return to 100, 50.
  tree.clips().nodeToStagePoint(node, p, false);
  EXPECT_EQ(p.x, 400);
  EXPECT_EQ(p.y, 300);
  tree.clips().stageToNodePoint(node, p, false);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 50);
  Rect bounds;
  tree.clips().boundsInRootSpace(node, bounds, false);
  EXPECT_EQ(bounds.xmin, 200);
  // The box is 400 twips wide, so its right edge lies at 400 * 2 + 200 = 1000.
  EXPECT_EQ(bounds.xmax, 1000);
  EXPECT_EQ(bounds.ymin, 200);
  EXPECT_EQ(bounds.ymax, 1000);
  EXPECT_EQ(node->matrix.a, 0x20000);  // the node's own matrix is back
  // The pointer at window pixel (30, 30) of the 100 x 100 view of the 100 x 100 stage lies
  // at node twips (200, 200), pixels (10, 10).
  tree.host.mousePosition = Point{30, 30};
  // The pointer is at 600 twips on the stage, and (600 - 200) / 2 = 200 twips in the node, which
  // the script reads as 10 pixels.
  tree.run(&tree.host.rootMovie, "push \"r\", \"box\", 20\nget_property\nset_variable");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "10");
}

}  // namespace
