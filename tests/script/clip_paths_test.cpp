// Target paths as scripts write them, per movie version: the clip a path names from a clip,
// the paths written for clips, level names, and cached paths after renames and removals.
#include "tests/script/clip_fixture.h"
#include "core/script/native_call.h"
#include "tests/support/param_names.h"

#include <climits>

using namespace cliptest;

namespace {

struct PathCase {
  int version;
  const char* from;      // slash path of the clip whose code resolves the path
  const char* path;
  const char* expected;  // slash path of the clip found, or "undefined"
};

std::string describe(const PathCase& c) {
  std::string s = "v" + std::to_string(c.version) + " from " + c.from + ": '" + c.path + "'";
  return s;
}

void PrintTo(const PathCase& c, std::ostream* os) { *os << describe(c); }

class TargetPathTable : public ::testing::TestWithParam<PathCase> {};

// The code reads property 11 (the slash path) of the clip the path names.
TEST_P(TargetPathTable, NamesTheClip) {
  const PathCase& c = GetParam();
  ClipTree tree(c.version);
  ASSERT_TRUE(tree.loaded);
  Timeline* from = tree.clip(c.from);
  ASSERT_NE(from, nullptr) << c.from;
  std::string quoted;
  for (const char* p = c.path; *p; ++p) {
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  tree.run(from, "push \"r\", \"" + quoted + "\", 11\nget_property\nset_variable");
  EXPECT_EQ(tree.variable(from, "r"), c.expected) << describe(c);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TargetPathTable,
    ::testing::Values(
        // Slash paths.
        PathCase{6, "/a/b", "/", "/"}, PathCase{6, "/a/b", "/a", "/a"}, PathCase{6, "/a/b", "../../x", "/x"},
        PathCase{6, "/a", "b", "/a/b"}, PathCase{6, "/a/b", "..", "/a"}, PathCase{6, "/", "..", "undefined"},
        PathCase{6, "/", "/nothing", "undefined"}, PathCase{6, "/", "a/b", "/a/b"},
        PathCase{6, "/", "a//b", "/a/b"}, PathCase{6, "/", "/a/b/", "/a/b"},
        // Dot paths and the fixed names.
        PathCase{6, "/", "a.b", "/a/b"}, PathCase{6, "/a/b", "_root.x", "/x"}, PathCase{6, "/a/b", "_parent", "/a"},
        PathCase{6, "/a/b", "_parent._parent.x", "/x"}, PathCase{6, "/a/b", "_root", "/"},
        PathCase{5, "/", "a.b", "/a/b"}, PathCase{5, "/a/b", "_root.a", "/a"},
        PathCase{7, "/a/b", "_parent._parent.a.b", "/a/b"},
        // The global object is no clip.
        PathCase{6, "/", "_global", "undefined"},
        // Levels.
        PathCase{6, "/a", "_level0", "/"}, PathCase{6, "/a", "_level0/x", "/x"}, PathCase{6, "/", "_level2", "_level2"},
        PathCase{6, "/", "_level2/c", "_level2/c"}, PathCase{6, "/", "_level2.c", "_level2/c"},
        PathCase{6, "/", "_layer2", "_level2"}, PathCase{6, "/", "_level3", "undefined"},
        PathCase{6, "/", "_level2x", "undefined"}, PathCase{6, "/", "_level-2", "undefined"},
        PathCase{6, "/", "_level", "undefined"},
        // Names ignore case below version 7.
        PathCase{6, "/", "/A/B", "/a/b"}, PathCase{7, "/", "/A/B", "undefined"}, PathCase{6, "/", "_LEVEL2", "_level2"},
        PathCase{7, "/", "_LEVEL2", "undefined"}, PathCase{7, "/", "_Root.a", "undefined"},
        // Old code: a dot is part of a name, the root name is no alias, colons are text.
        PathCase{4, "/", "a.b", "undefined"}, PathCase{4, "/", "a/b", "/a/b"}, PathCase{4, "/a/b", "../../x", "/x"},
        PathCase{4, "/", "_root", "undefined"}, PathCase{4, "/", "/a", "/a"}),
    [](const ::testing::TestParamInfo<PathCase>& info) {
      return "V" + std::to_string(info.param.version) + "_" +
             testnames::row(info.index, (std::string(info.param.from) + " " + info.param.path).c_str());
    });

struct VariableCase {
  int version;
  const char* script;  // runs from /a/b
  const char* clip;    // where r is read
  const char* expected;
};

void PrintTo(const VariableCase& c, std::ostream* os) { *os << "v" << c.version << " " << c.script; }

class VariablePathTable : public ::testing::TestWithParam<VariableCase> {};

TEST_P(VariablePathTable, ReachesTheClip) {
  const VariableCase& c = GetParam();
  ClipTree tree(c.version);
  ASSERT_TRUE(tree.loaded);
  tree.run(tree.clip("/a/b"), c.script);
  EXPECT_EQ(tree.variable(tree.clip(c.clip), "r"), c.expected) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VariablePathTable,
    ::testing::Values(
        // Colon, slash and dot forms of a clip's variable.
        VariableCase{6, "push \"/x:r\", 1\nset_variable", "/x", "1"},
        VariableCase{6, "push \"../../x:r\", 2\nset_variable", "/x", "2"},
        VariableCase{6, "push \"_root.x.r\", 3\nset_variable", "/x", "3"},
        VariableCase{5, "push \"_parent.r\", 4\nset_variable", "/a", "4"},
        VariableCase{4, "push \"/x:r\", 5\nset_variable", "/x", "5"},
        // A value read through a path lands where the name alone says.
        VariableCase{6, "push \"/x:v\", 7\nset_variable\npush \"r\", \"/x:v\"\nget_variable\nset_variable", "/a/b", "7"},
        // A slash path alone names a clip, not a variable.
        VariableCase{6, "push \"r\", \"/x\"\nget_variable\ntarget_path\nset_variable", "/a/b", "_level0.x"},
        // Built-in properties behind a path.
        VariableCase{6, "push \"/box:_x\", 33\nset_variable\npush \"r\", \"/box:_x\"\nget_variable\nset_variable",
                     "/a/b", "33"},
        // Old code reads a dot as part of the name: the variable "x.r" of b itself.
        VariableCase{4, "push \"x.r\", 8\nset_variable\npush \"r\", \"x.r\"\nget_variable\nset_variable", "/a/b", "8"},
        // Deleting through a path.
        VariableCase{6, "push \"/x:r\", 1\nset_variable\npush \"/x:r\"\ndelete_variable\npop", "/x", "missing"}),
    [](const ::testing::TestParamInfo<VariableCase>& info) {
      return "V" + std::to_string(info.param.version) + "_" + testnames::row(info.index, info.param.script);
    });

TEST(ClipPathWriter, SlashAndDotForms) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  struct {
    Timeline* clip;
    const char* slash;
    const char* dot;
  } cases[] = {
      {&tree.host.rootMovie, "/", "_level0"},
      {tree.clip("/a"), "/a", "_level0.a"},
      {tree.clip("/a/b"), "/a/b", "_level0.a.b"},
      {tree.clip("_level2"), "_level2", "_level2"},
      {tree.clip("_level2/c"), "_level2/c", "_level2.c"},
  };
  for (auto& c : cases) {
    ASSERT_NE(c.clip, nullptr) << c.slash;
    EXPECT_EQ(tree.path(c.clip, '/'), c.slash);
    EXPECT_EQ(tree.path(c.clip, '.'), c.dot);
    // The second answer comes from the cache and says the same.
    EXPECT_EQ(tree.path(c.clip, '/'), c.slash);
  }
}

TEST(ClipPathWriter, RenamingDropsTheCachedPathsOfTheSubtree) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  Timeline* b = tree.clip("/a/b");
  ASSERT_EQ(tree.path(b, '/'), "/a/b");
  ASSERT_EQ(tree.path(b, '.'), "_level0.a.b");
  tree.run(&tree.host.rootMovie, "push \"a\", 13, \"z\"\nset_property");
  EXPECT_EQ(tree.path(b, '/'), "/z/b");
  EXPECT_EQ(tree.path(b, '.'), "_level0.z.b");
  EXPECT_EQ(tree.clip("/a"), nullptr);
  EXPECT_EQ(tree.clip("/z/b"), b);
}

TEST(ClipPathWriter, AReferenceToARemovedClipResolvesToNothing) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  // The copy is kept in a variable of the root, then removed by a script of its own.
  tree.run(&tree.host.rootMovie, R"(push "x", "y", 16390
duplicate_clip
push "keep", "y"
get_variable
set_variable)");
  Timeline* y = tree.clip("/y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(tree.path(y, '/'), "/y");
  tree.run(y, "push \"/y\"\nremove_clip");
  EXPECT_EQ(tree.clip("/y"), nullptr);
  tree.run(&tree.host.rootMovie, "push \"r\", \"/y:_x\"\nget_variable\nset_variable");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "undefined");
  // The kept reference names nothing now: its path reads as Undefined.
  tree.run(&tree.host.rootMovie, "push \"r\", \"keep\"\nget_variable\ntarget_path\nset_variable");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "undefined");
  // A new clip of the same name is found again through the old reference.
  tree.run(&tree.host.rootMovie, R"(push "x", "y", 16391
duplicate_clip
push "r", "keep"
get_variable
target_path
set_variable)");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "_level0.y");
}

// A dead reference finds its clip again through clips alone: a variable of the same name on the
// way (here the reference itself) is no clip, and following it would never end.
TEST(ClipPathWriter, ADeadReferenceIsNotFoundThroughAVariableOfItsName) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, R"(push "x", "y", 16390
duplicate_clip
push "y", "y"
get_variable
set_variable
push "/y"
remove_clip
push "r", "y"
get_variable
target_path
set_variable)");
  EXPECT_EQ(tree.clip("/y"), nullptr);
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "undefined");
}

// A getter of a clip that removes that very clip: the clip's object goes while the member read
// that called the getter still holds it, and the read ends with the getter's answer.
ClipTree* removingTree = nullptr;

void removeYAndAnswerOne(NativeCall* call) {
  removingTree->clips().removeClip(removingTree->clip("/y"));
  call->result.setNumber(1);
}

TEST(ClipPathWriter, AClipRemovedByItsOwnGetterIsNotTouchedAfterwards) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, "push \"x\", \"y\", 16390\nduplicate_clip");
  Timeline* y = tree.clip("/y");
  ASSERT_NE(y, nullptr);
  removingTree = &tree;
  ScriptValue getter, none;
  ASSERT_TRUE(getter.setNewObject(tree.host.scripts()));
  getter.object->native = removeYAndAnswerOne;
  none.setNull();
  ASSERT_TRUE(tree.clips().clipObject(y)->addAccessorProperty("g", getter, none));
  getter.clear();
  tree.run(&tree.host.rootMovie, "push \"r\", \"y\"\nget_variable\npush \"g\"\nget_member\nset_variable");
  EXPECT_EQ(tree.clip("/y"), nullptr);
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), "1");
  removingTree = nullptr;
}

struct LevelName {
  const char* text;
  bool loose;
  bool caseSensitive;
  int32_t level;
};

TEST(LevelNames, NumbersThatParseAndNothingElse) {
  const LevelName cases[] = {
      {"_level0", false, true, 0},       {"_level12", true, true, 12},     {"_level2.5", false, true, 2},
      {"_level3/", false, true, 3},      {"_level3/", true, true, -1},     {"_level3/a", false, true, -1},
      {"_level", false, true, -1},       {"_level-1", false, true, -1},    {"_level-0", true, true, -1},
      {"_level3x", true, true, -1},      {"_level1.", false, true, -1},    {"_level1.2.3", false, true, -1},
      {"_level 1", false, true, -1},     {"_level99999999999", true, true, -1},
      {"_level2147483647", true, true, INT_MAX},
      {"_LEVEL4", false, false, 4},      {"_LEVEL4", false, true, -1},     {"_layer7", false, true, 7},
      {"level3", false, true, -1},       {"", false, true, -1},
  };
  for (const LevelName& c : cases)
    EXPECT_EQ(levelNumberFromName(c.text, c.loose, c.caseSensitive), c.level)
        << c.text << (c.loose ? " loose" : "") << (c.caseSensitive ? " case" : "");
  std::string out;
  appendLevelName(out, 3);
  EXPECT_EQ(out, "_level3");
  out.clear();
  appendLevelName(out, kClassLibraryLevel);
  EXPECT_EQ(out, "_global");
}

struct FrameCase {
  const char* text;
  const char* clip;  // slash path of the timeline found, or "none"
  int32_t frame;
};

TEST(FrameReferences, NumbersLabelsAndPaths) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  const FrameCase cases[] = {
      {"1", "/", 0}, {"3", "/", 2}, {"0", "none", 0}, {"/a:1", "/a", 0}, {"/a:5", "/a", 4}, {"a.b:2", "/a/b", 1},
      {"/nothing:1", "none", 0}, {"/a:nolabel", "none", 0}, {"-1", "none", 0}, {"-2147483648", "none", 0},
  };
  for (const FrameCase& c : cases) {
    Timeline* t = nullptr;
    int32_t frame = -7;
    bool found = tree.clips().resolveFrameTarget(c.text, &tree.host.rootMovie, &t, &frame);
    if (std::string(c.clip) == "none") {
      EXPECT_FALSE(found) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(tree.path(t, '/'), c.clip) << c.text;
    EXPECT_EQ(frame, c.frame) << c.text;
  }
}

}  // namespace

namespace {

// Depths ascend along every child list, parents are right and each timeline node is listed
// once in the display's timelines.
void expectSoundList(DisplayNode* node) {
  int32_t last = INT32_MIN;
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) {
    EXPECT_GT(c->depth, last);
    last = c->depth;
    EXPECT_EQ(c->parent, node);
    expectSoundList(c);
  }
}

TEST(ClipDuplication, OccupiedAndReservedDepths) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  DisplayNode* level = tree.host.rootMovie.node;
  // Onto the depth of a clip the timeline placed: that clip goes, the copy takes its place.
  tree.run(&tree.host.rootMovie, "push \"x\", \"onA\", 1\nduplicate_clip");
  EXPECT_EQ(tree.clip("/a"), nullptr);
  ASSERT_NE(tree.clip("/onA"), nullptr);
  EXPECT_EQ(tree.clip("/onA")->node->depth, 1);
  // Twice onto one script depth: the second copy replaces the first.
  tree.run(&tree.host.rootMovie, "push \"x\", \"one\", 16500\nduplicate_clip\npush \"x\", \"two\", 16500\nduplicate_clip");
  EXPECT_EQ(tree.clip("/one"), nullptr);
  ASSERT_NE(tree.clip("/two"), nullptr);
  // Negative and reserved depths and level roots make nothing.
  tree.run(&tree.host.rootMovie, R"(push "x", "neg", -1
duplicate_clip
push "x", "high", 2130706430
duplicate_clip
push "/", "root", 16600
duplicate_clip)");
  EXPECT_EQ(tree.clip("/neg"), nullptr);
  EXPECT_EQ(tree.clip("/high"), nullptr);
  EXPECT_EQ(tree.clip("/root"), nullptr);
  expectSoundList(level);
  int copies = 0;
  for (DisplayNode* c = level->firstChild; c; c = c->nextSibling) copies += c->depth >= 0x4000;
  EXPECT_EQ(copies, 1);
  // A copy can copy itself onto its own depth.
  tree.run(tree.clip("/two"), "push \"/two\", \"three\", 16500\nduplicate_clip");
  ASSERT_NE(tree.clip("/three"), nullptr);
  EXPECT_EQ(tree.clip("/two"), nullptr);
  expectSoundList(level);
}

}  // namespace

namespace {

struct LockCase {
  int version;
  const char* script;  // run from /a/b with /a locked; leaves r
  const char* expected;
};

TEST(RootLock, StopsTheRootOfPathsInVersion7MoviesUnlessTargetsAreSetFromTheStack) {
  const LockCase cases[] = {
      {7, "push \"r\", \"/\", 11\nget_property\nset_variable", "/a"},
      {7, "push \"r\", \"_root\", 11\nget_property\nset_variable", "/a"},
      {7, "push \"r\", \"_root\"\nget_variable\ntarget_path\nset_variable", "_level0.a"},
      {7, "push \"r\", \"/x\", 11\nget_property\nset_variable", "undefined"},
      {7, "push \"/\"\nset_target_value\npush \"/:r\", \"\", 11\nget_property\nset_variable\npush \"\"\nset_target_value",
       "/"},
      {6, "push \"r\", \"/\", 11\nget_property\nset_variable", "/"},
      {6, "push \"r\", \"_root\", 11\nget_property\nset_variable", "/"},
  };
  for (const LockCase& c : cases) {
    ClipTree tree(c.version);
    ASSERT_TRUE(tree.loaded);
    tree.clip("/a")->node->rootLock = 1;
    Timeline* b = tree.clip("/a/b");
    tree.run(b, c.script);
    std::string r = tree.variable(b, "r");
    if (r == "missing") r = tree.variable(&tree.host.rootMovie, "r");
    EXPECT_EQ(r, c.expected) << "v" << c.version << " " << c.script;
  }
}

}  // namespace

namespace {

TEST(ClipDrag, StartKeepsTheLockAndEdgesAndARemovedClipEndsTheDrag) {
  ClipTree tree(6);
  ASSERT_TRUE(tree.loaded);
  // The drag a script starts is the player's: the pointer moves the clip from now on.
  tree.run(&tree.host.rootMovie, "push 1, 2, 30, 40, 1, 1, \"box\"\nstart_drag");
  DisplayNode* box = tree.clip("/box")->node;
  ASSERT_EQ(tree.host.dragTarget, box);
  EXPECT_EQ(box->dragLockCentre, 1);
  EXPECT_EQ(box->scriptMoved, 1);
  EXPECT_EQ(box->dragConstraint.xmin, 20);
  EXPECT_EQ(box->dragConstraint.ymin, 40);
  EXPECT_EQ(box->dragConstraint.xmax, 600);
  EXPECT_EQ(box->dragConstraint.ymax, 800);
  tree.run(&tree.host.rootMovie, "end_drag");
  EXPECT_EQ(tree.host.dragTarget, nullptr);
  // Corners given right to left still span the rectangle; a lock flag other than 1 is off.
  tree.run(&tree.host.rootMovie, "push 30, 40, 1, 2, 1, 2, \"box\"\nstart_drag");
  ASSERT_EQ(tree.host.dragTarget, box);
  EXPECT_EQ(box->dragLockCentre, 0);
  EXPECT_EQ(box->dragConstraint.xmin, 20);
  EXPECT_EQ(box->dragConstraint.ymax, 800);
  tree.run(&tree.host.rootMovie, "end_drag");
  // A dragged copy that goes takes the drag with it.
  tree.run(&tree.host.rootMovie, "push \"box\", \"copy\", 16400\nduplicate_clip\npush 0, 0, \"copy\"\nstart_drag");
  ASSERT_NE(tree.host.dragTarget, nullptr);
  tree.run(&tree.host.rootMovie, "push \"copy\"\nremove_clip");
  EXPECT_EQ(tree.host.dragTarget, nullptr);
}

}  // namespace
