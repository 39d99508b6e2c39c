// The clip methods called by scripts on the fixture's tree of clips: depths and their limits,
// swaps, removal, duplication, bounds, points, hit tests, masks, the focus order and the root
// lock, and the drawing methods' records in the clip's drawing list.
#include "tests/script/clip_fixture.h"

#include <string>
#include <vector>

#include "core/render/display/display_node.h"
#include "core/render/display/drawing_list.h"

using namespace cliptest;

namespace {

// Code that calls target.method(args...) and stores the answer in the root's variable r.
// Arguments are action operands ("5", "\"x\""); "undefined" reads an unset variable and "@x"
// the variable x.
std::string callInto(const char* var, const char* target, const char* method, std::vector<std::string> args) {
  // The variable's name is pushed first and lies under everything else until set_variable takes it
  // together with the answer.
  std::string code = std::string("push \"") + var + "\"\n";
  // Pushed from last to first, so that the first argument ends up on top, where the call expects
  // it.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    if (*it == "undefined")
      code += "push \"noSuchVariable\"\nget_variable\n";
    else if ((*it)[0] == '@')  // a clip by reference: its text is its full path
      code += "push \"" + it->substr(1) + "\"\nget_variable\n";
    else
      code += "push " + *it + "\n";
  }
  // The argument count, the object and the method name go on top of the arguments, in that order,
  // for call_method.
  code += "push " + std::to_string(args.size()) + ", \"" + target + "\"\nget_variable\n";
  code += std::string("push \"") + method + "\"\ncall_method\nset_variable\n";
  return code;
}

std::string call(const char* target, const char* method, std::vector<std::string> args = {}) {
  return callInto("r", target, method, std::move(args));
}

// Code that calls the clip method with a plain object as this and stores the answer in r.
std::string onNoClip(const char* method, std::vector<std::string> args) {
  // Builds Clip.prototype.method.call(new Object(), args...). This is how a native gets a this
  // value that is no clip.
  std::string code = "push \"r\"\n";
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += "push " + *it + "\n";
  // The new object is pushed last and so becomes the first argument of call, which is why the
  // count is one more than the arguments given.
  code += "push 0, \"Object\"\nconstruct\npush " + std::to_string(args.size() + 1) +
          ", \"Clip\"\nget_variable\npush \"prototype\"\nget_member\npush \"" + method +
          "\"\nget_member\npush \"call\"\ncall_method\nset_variable\n";
  return code;
}

// One row of the tables below: an optional script to prepare the tree, the script under test, and
// the text that r must hold afterwards.
struct ClipMethodCase {
  const char* name;
  std::string setup;  // run by the root first
  std::string code;   // run by the root; leaves the answer in r
  const char* answer;
};

// GoogleTest finds this by the argument's type and prints the name of the case in place of its raw
// bytes.
void PrintTo(const ClipMethodCase& c, std::ostream* os) { *os << c.name; }
// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and has to be unique within its suite.
std::string caseName(const testing::TestParamInfo<ClipMethodCase>& info) { return info.param.name; }

class ClipMethodTest : public testing::TestWithParam<ClipMethodCase> {};

// Each case loads its own tree, so swaps, removals and masks of one case cannot reach the next.
// Setup and code run as two scripts on the root, and the answer is compared as text.
TEST_P(ClipMethodTest, AnswersAsTheRulesSay) {
  const ClipMethodCase& c = GetParam();
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  if (!c.setup.empty()) tree.run(root, c.setup);
  tree.run(root, c.code);
  EXPECT_EQ(tree.variable(root, "r"), c.answer);
}

// "copy" is a duplicate of box at script depth 0; "far" one at script depth 1048576.
const std::string kCopies = "push \"box\", \"copy\", 16384\nduplicate_clip\npush \"box\", \"far\", 1064960\nduplicate_clip\n";

// Runs a method and then asks the target for its depth. The second call writes r again, so the
// case sees the depth after the method and not the method's own answer.
std::string thenDepth(const std::string& first, const char* target) {
  return first + "pop\n" + call(target, "depth");
}

// Scripts see a depth 16384 lower than the timeline's: clip a at timeline depth 1 answers -16383,
// and the copy made at 16384 answers 0. With far at 1048576 the next free depth is 1048577. The
// clip answers are turned into paths with target_path, so a wrong clip shows by name. In the
// overflow case the depth plus 16384 would not fit 32 bits, and no twin may appear.
INSTANTIATE_TEST_SUITE_P(
    Depths, ClipMethodTest,
    testing::Values(
        ClipMethodCase{"timelineDepthOne", "", call("a", "depth"), "-16383"},
        ClipMethodCase{"scriptDepthZero", kCopies, call("copy", "depth"), "0"},
        ClipMethodCase{"nextFreeWithoutChildren", "", call("x", "nextFreeDepth"), "0"},
        // Children at timeline depths only (below the script range) give 0.
        ClipMethodCase{"nextFreeOverTimelineDepths", "", call("_root", "nextFreeDepth"), "0"},
        ClipMethodCase{"nextFreeAboveTheHighest", kCopies, call("_root", "nextFreeDepth"), "1048577"},
        ClipMethodCase{"clipAtDepth", "", call("_root", "clipAtDepth", {"-16383"}) + "push \"r\", \"r\"\nget_variable\n"
                                                                                       "target_path\nset_variable",
                       "_level0.a"},
        ClipMethodCase{"clipAtReservedDepth", "", call("_root", "clipAtDepth", {"2130706431"}), "undefined"},
        ClipMethodCase{"clipAtUndefined", "", call("_root", "clipAtDepth", {"undefined"}), "undefined"},
        ClipMethodCase{"clipAtEmptyDepth", "", call("_root", "clipAtDepth", {"7"}), "undefined"},
        ClipMethodCase{"duplicateAnswersTheCopy", "", call("box", "duplicate", {"\"twin\"", "4"}) +
                                                          "push \"r\", \"twin\"\nget_variable\ntarget_path\nset_variable",
                       "_level0.twin"},
        ClipMethodCase{"duplicateAtAnOverflowingDepth", "",
                       call("box", "duplicate", {"\"twin\"", "2147483647"}) + "push \"r\", \"twin\"\nget_variable\nset_variable",
                       "undefined"}), caseName);

// Clip a starts at -16383 and x at -16382. A swap with a sibling has to exchange both depths, so
// one case reads a and the next reads x. A text that names no clip, a clip with another parent and
// a reserved depth have to leave the caller where it was.
INSTANTIATE_TEST_SUITE_P(
    Swaps, ClipMethodTest,
    testing::Values(ClipMethodCase{"withANumber", "", thenDepth(call("a", "swapDepths", {"5"}), "a"), "5"},
                    ClipMethodCase{"withASibling", "", thenDepth(call("a", "swapDepths", {"@x"}), "a"), "-16382"},
                    ClipMethodCase{"theSiblingTakesTheOldDepth", "", thenDepth(call("a", "swapDepths", {"@x"}), "x"),
                                   "-16383"},
                    ClipMethodCase{"withATextNamingNoClip", "",
                                   thenDepth(call("a", "swapDepths", {"\"nothing\""}), "a"), "-16383"},
                    ClipMethodCase{"withAClipOfAnotherParent", "",
                                   thenDepth(call("x", "swapDepths", {"\"_parent.a.b\""}), "x"), "-16382"},
                    ClipMethodCase{"intoTheReservedDepths", "",
                                   thenDepth(call("a", "swapDepths", {"2130706430"}), "a"), "-16383"}), caseName);

// A script may remove only clips within the script range of depths. The copy at 0 goes and its
// name then reads as undefined; a, at -16383, lies below the range and far, at 1048576, above it,
// so both still answer with their paths.
INSTANTIATE_TEST_SUITE_P(
    Removal, ClipMethodTest,
    testing::Values(
        ClipMethodCase{"scriptDepthGoes", kCopies, call("copy", "remove") + "push \"r\", \"copy\"\nget_variable\nset_variable",
                       "undefined"},
        ClipMethodCase{"timelineDepthStays", "",
                       call("a", "remove") + "push \"r\", \"a\"\nget_variable\ntarget_path\nset_variable", "_level0.a"},
        ClipMethodCase{"depthPastTheRangeStays", kCopies,
                       call("far", "remove") + "push \"r\", \"far\"\nget_variable\ntarget_path\nset_variable", "_level0.far"}), caseName);

// Points, bounds and hits on box: 20 x 20 pixels at (10, 10) of the root.
const std::string kPoint = "push \"p\", \"x\", 5, \"y\", 7, 2\ninit_object\nset_variable\n";
// Reads x and y of p again after the call and joins them with a comma. The conversions change the
// point they are given, so their own answers are not looked at.
std::string pointText() {
  return "push \"r\", \"p\"\nget_variable\npush \"x\"\nget_member\npush \",\"\nadd\npush \"p\"\nget_variable\n"
         "push \"y\"\nget_member\nadd\nset_variable";
}
// Expects the code in get to leave a bounds object in b. Its four members are joined in the order
// xMin, xMax, yMin, yMax with a blank after each, which is why the expected texts end with a
// blank.
std::string boundsText(const std::string& get) {
  std::string code = get + "push \"r\", \"\"\nset_variable\n";
  for (const char* m : {"xMin", "xMax", "yMin", "yMax"})
    code += std::string("push \"r\", \"r\"\nget_variable\npush \"b\"\nget_variable\npush \"") + m +
            "\"\nget_member\nadd\npush \" \"\nadd\nset_variable\n";
  return code;
}

// Box lies 10 pixels right of and below the root's origin: the point (5, 7) goes to (15, 17) on
// the stage and from the stage to (-5, -3). A point with a text member is left as it was, the
// numeric y included. The bounds of the empty clip x stay the same number four times and are not
// shifted into the space of box. In the hit tests box covers 10 to 30 both ways, so 15 is inside
// and 35 and 5 are outside.
INSTANTIATE_TEST_SUITE_P(
    Geometry, ClipMethodTest,
    testing::Values(
        ClipMethodCase{"toStageMovesThePoint", kPoint,
                       "push \"p\"\nget_variable\npush 1, \"box\"\nget_variable\npush \"toStage\"\ncall_method\npop\n" +
                           pointText(),
                       "15,17"},
        ClipMethodCase{"fromStageMovesThePoint", kPoint,
                       "push \"p\"\nget_variable\npush 1, \"box\"\nget_variable\npush \"fromStage\"\ncall_method\npop\n" +
                           pointText(),
                       "-5,-3"},
        ClipMethodCase{"aPointWithATextMemberStays", "push \"p\", \"x\", \"5\", \"y\", 7, 2\ninit_object\nset_variable\n",
                       "push \"p\"\nget_variable\npush 1, \"box\"\nget_variable\npush \"toStage\"\ncall_method\npop\n" +
                           pointText(),
                       "5,7"},
        ClipMethodCase{"ownBounds", "", boundsText(callInto("b", "box", "bounds", {})), "0 20 0 20 "},
        ClipMethodCase{"boundsInTheRoot", "", boundsText(callInto("b", "box", "bounds", {"\"_root\""})), "10 30 10 30 "},
        ClipMethodCase{"emptyBoundsStayEmpty", "", boundsText(callInto("b", "x", "bounds", {"@box"})),
                       "6710886.35 6710886.35 6710886.35 6710886.35 "},
        ClipMethodCase{"boundsOfAMissingSpace", "", callInto("r", "box", "bounds", {"\"nothing\""}), "undefined"},
        ClipMethodCase{"hitInside", "", call("box", "hitTest", {"15", "15"}), "true"},
        ClipMethodCase{"hitOutside", "", call("box", "hitTest", {"35", "15"}), "false"},
        ClipMethodCase{"hitShape", "", call("box", "hitTest", {"15", "15", "true"}), "true"},
        ClipMethodCase{"missShape", "", call("box", "hitTest", {"5", "5", "true"}), "false"},
        ClipMethodCase{"missShapeFarOutside", "", call("box", "hitTest", {"100000000", "-100000000", "true"}), "false"},
        ClipMethodCase{"hitWithoutArguments", "", call("box", "hitTest"), "false"},
        ClipMethodCase{"overlapsADuplicate", "push \"box\", \"copy\", 16384\nduplicate_clip\n",
                       call("box", "hitTest", {"@copy"}), "true"},
        ClipMethodCase{"doesNotOverlapAnEmptyClip", "", call("box", "hitTest", {"\"_parent.x\""}), "false"}), caseName);

// The focus order is cut to a whole number, so 3.7 reads back as 3, and null makes it undefined
// again. 4294967298.9 is cut to 4294967298, which is 4294967296 + 2, so the low 32 bits give 2. A
// clip may not mask itself, while clearing a mask with null counts as success. Without a clip the
// methods still give an answer: -1 for the version and false for the hit test.
INSTANTIATE_TEST_SUITE_P(
    Members, ClipMethodTest,
    testing::Values(
        ClipMethodCase{"focusOrderUnset", "", "push \"r\", \"box\"\nget_variable\npush \"focusOrder\"\nget_member\nset_variable",
                       "undefined"},
        ClipMethodCase{"focusOrderSet", "push \"box\"\nget_variable\npush \"focusOrder\", 3.7\nset_member\n",
                       "push \"r\", \"box\"\nget_variable\npush \"focusOrder\"\nget_member\nset_variable", "3"},
        ClipMethodCase{"focusOrderCleared",
                       "push \"box\"\nget_variable\npush \"focusOrder\", 3\nset_member\npush \"box\"\nget_variable\n"
                       "push \"focusOrder\", null\nset_member\n",
                       "push \"r\", \"box\"\nget_variable\npush \"focusOrder\"\nget_member\nset_variable", "undefined"},
        // Cut toward zero to the low 32 bits, as every native truncates.
        ClipMethodCase{"focusOrderKeepsTheLow32Bits", "push \"box\"\nget_variable\npush \"focusOrder\", 4294967298.9\nset_member\n",
                       "push \"r\", \"box\"\nget_variable\npush \"focusOrder\"\nget_member\nset_variable", "2"},
        ClipMethodCase{"rootLockSet", "push \"a\"\nget_variable\npush \"rootLock\", true\nset_member\n",
                       "push \"r\", \"a\"\nget_variable\npush \"rootLock\"\nget_member\nset_variable", "true"},
        ClipMethodCase{"setMaskAnswers", "", call("box", "setMask", {"\"a\""}), "true"},
        ClipMethodCase{"setMaskOnItself", "", call("box", "setMask", {"\"box\""}), "false"},
        ClipMethodCase{"clearMask", "", call("box", "setMask", {"null"}), "true"},
        ClipMethodCase{"movieVersion", "", call("box", "movieVersion"), "7"},
        // Called on something that is no clip (as on a clip that is gone).
        ClipMethodCase{"movieVersionWithoutAClip", "", onNoClip("movieVersion", {}), "-1"},
        ClipMethodCase{"hitTestWithoutAClip", "", onNoClip("hitTest", {"5", "5"}), "false"}), caseName);

// The mask link runs both ways: each node's mask field points to the other, and usedAsMask is set
// only on the one that does the masking. A change has to undo both ends of the old pair, or the
// former mask would go on pointing at box.
TEST(ClipMasks, SettingAMaskLinksBothNodesAndANewMaskDropsTheOld) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  DisplayNode* box = tree.clip("/box")->node;
  DisplayNode* a = tree.clip("/a")->node;
  DisplayNode* x = tree.clip("/x")->node;
  tree.run(root, call("box", "setMask", {"\"a\""}));
  EXPECT_EQ(box->mask, a);
  EXPECT_EQ(a->mask, box);
  EXPECT_TRUE(a->usedAsMask);
  EXPECT_FALSE(box->usedAsMask);
  // The second mask replaces the first, so a has to lose both its link and its flag.
  tree.run(root, call("box", "setMask", {"\"x\""}));
  EXPECT_EQ(box->mask, x);
  EXPECT_EQ(a->mask, nullptr);
  EXPECT_FALSE(a->usedAsMask);
  // Undefined takes the mask away, just as null does.
  tree.run(root, call("box", "setMask", {"undefined"}));
  EXPECT_EQ(box->mask, nullptr);
  EXPECT_EQ(x->mask, nullptr);
  EXPECT_FALSE(x->usedAsMask);
}

// Code of one domain may name another domain's level by path (a level root is handed over
// freely) but may not move it by a swap nor turn it into a mask.
TEST(ClipAccess, AClipOfAnotherDomainNamedByPathIsNeitherSwappedNorMadeAMask) {
  // Two distinct addresses stand for two security contexts. No such object lies behind them, so
  // the code under test may compare these pointers but must not read through them.
  static int ours, theirs;
  auto* own = reinterpret_cast<SecurityContext*>(&ours);
  auto* other = reinterpret_cast<SecurityContext*>(&theirs);
  // The second round gives both levels the same context. There the mask has to be set, which shows
  // that the refusal in the first round comes from the context and not from the path or the clips.
  for (SecurityContext* levelTwo : {other, own}) {
    ClipTree tree(7);
    ASSERT_TRUE(tree.loaded);
    Timeline* root = &tree.host.rootMovie;
    Timeline* two = tree.clip("_level2");
    ASSERT_TRUE(two && two->node);
    tree.clips().clipObject(root)->setSecurityContext(own);
    tree.clips().clipObject(two)->setSecurityContext(levelTwo);
    const bool foreign = levelTwo == other;
    // Scripts now run as the owner of level 0; the contexts of both levels have to be in place
    // before that.
    tree.host.scripts()->currentContext = own;
    tree.run(root, call("_level0", "setMask", {"\"_level2\""}));
    // The link exists only when both levels share a context; for a foreign level neither the link
    // nor the flag may appear.
    EXPECT_EQ(two->node->mask == root->node, !foreign);
    EXPECT_EQ(two->node->usedAsMask != 0, !foreign);
    if (foreign) {
      tree.run(root, call("_level0", "swapDepths", {"\"_level2\""}));
      // Each level root keeps the depth that is its level number, so the refused swap moved
      // neither.
      EXPECT_EQ(two->node->depth, 2);
      EXPECT_EQ(root->node->depth, 0);
    }
    // Taken back before the tree is destroyed, so that no false context is in force while it goes
    // down.
    tree.host.scripts()->currentContext = nullptr;
  }
}

// The script names frames from 1 and currentFrame counts from 0, so goToAndStop(1) has to end at 0
// with the clip halted. Stop comes before play, so that each call has a change to make.
TEST(ClipPlayback, PlayStopAndFrameStepsMoveTheTimeline) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  Timeline* box = tree.clip("/box");
  tree.run(root, call("box", "stop"));
  EXPECT_FALSE(box->playing);
  tree.run(root, call("box", "play"));
  EXPECT_TRUE(box->playing);
  tree.run(root, call("box", "goToAndStop", {"1"}));
  EXPECT_FALSE(box->playing);
  EXPECT_EQ(box->currentFrame, 0);
}

// ---- drawing records

struct DrawingCase {
  const char* name;
  std::string code;  // run by the root on the clip x
  // The whole list in order, so an extra or a missing record fails the case.
  std::vector<DrawingCommandKind> kinds;
  // Left empty where the arguments are not compared.
  std::vector<std::int32_t> lastArgs;  // of the last command
};

void PrintTo(const DrawingCase& c, std::ostream* os) { *os << c.name; }
std::string drawingCaseName(const testing::TestParamInfo<DrawingCase>& info) { return info.param.name; }

class DrawingRecordTest : public testing::TestWithParam<DrawingCase> {};

TEST_P(DrawingRecordTest, AppendsTheRecords) {
  const DrawingCase& c = GetParam();
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, c.code);
  // The list has to exist even in the cases that expect no record: a refused call or a clear
  // leaves x with an empty list, not without one.
  DrawingList* list = tree.clip("/x")->node->drawingList;
  ASSERT_NE(list, nullptr);
  std::vector<DrawingCommandKind> kinds;
  for (int i = 0; i < list->count; ++i) kinds.push_back(list->commands[i].kind);
  EXPECT_EQ(kinds, c.kinds);
  if (!c.lastArgs.empty() && list->count > 0) {
    const DrawingCommand& last = list->commands[list->count - 1];
    // Only the first four arguments are compared, so a case lists four even where a command uses
    // fewer.
    EXPECT_EQ(std::vector<std::int32_t>(last.args, last.args + 4), c.lastArgs);
  }
}

using K = DrawingCommandKind;

// Pushes the five arguments from last to first: the matrix object, ratios, alphas, colours and
// then the kind on top. The matrix describes a box of 10 by 10 pixels at the origin without
// rotation. Callers may pass a bad kind or arrays of unequal length to test a refusal.
std::string gradient(const std::string& colors, const std::string& alphas, const std::string& ratios,
                     const char* kind = "\"linear\"") {
  return "push \"matrixType\", \"box\", \"x\", 0, \"y\", 0, \"w\", 10, \"h\", 10, \"r\", 0, 6\ninit_object\n" + ratios +
         alphas + colors + "push " + kind + ", 5, \"x\"\nget_variable\npush \"gradientFill\"\ncall_method\npop\n";
}
// Code that leaves an array of n equal values on the stack; the count is pushed last, as
// init_array takes it from the top.
std::string numbers(int n, int value) {
  std::string code;
  for (int i = 0; i < n; ++i) code += "push " + std::to_string(value) + "\n";
  return code + "push " + std::to_string(n) + "\ninit_array\n";
}

// Lengths are kept in twips, 20 to the pixel: 1.5 and -2 become 30 and -40, and a line width of 3
// becomes 60. The width 4294967299.5 is cut to its low 32 bits, which is 3, and so gives 60 as
// well, whereas huge coordinates stop at 2 to the power of 30 either way. Moving the pen or
// starting a fill first records a CloseFill. A gradient is dropped whole when its arrays differ in
// length, its kind is unknown or a ratio is 300; no CloseFill is left behind.
INSTANTIATE_TEST_SUITE_P(
    Drawing, DrawingRecordTest,
    testing::Values(
        DrawingCase{"notANumberMovesToTheOrigin", callInto("q", "x", "movePen", {"\"a\"", "\"b\""}),
                    {K::CloseFill, K::MovePen}, {0, 0, 0, 0}},
        DrawingCase{"pixelsBecomeTwips", callInto("q", "x", "lineTo", {"1.5", "-2"}), {K::StraightSegment}, {30, -40, 1, 0}},
        DrawingCase{"hugeCoordinatesSaturate", callInto("q", "x", "lineTo", {"1e300", "-1e300"}),
                    {K::StraightSegment}, {1 << 30, -(1 << 30), 1, 0}},
        DrawingCase{"tooFewArguments", callInto("q", "x", "curveTo", {"1", "2", "3"}), {}, {}},
        DrawingCase{"lineStyleWithoutArguments", callInto("q", "x", "lineStyle", {}), {K::SetStroke}, {20, 0, 100, 1}},
        DrawingCase{"lineStyle", callInto("q", "x", "lineStyle", {"3", "0x123456", "50"}), {K::SetStroke},
                    {60, 0x123456, 50, 0}},
        DrawingCase{"lineWidthKeepsTheLow32Bits", callInto("q", "x", "lineStyle", {"4294967299.5"}), {K::SetStroke},
                    {60, 0, 100, 0}},
        DrawingCase{"solidFillWithoutColour", callInto("q", "x", "solidFill", {}), {K::CloseFill, K::SolidFill}, {1, 0xffffff, 100, 0}},
        DrawingCase{"gradientWithoutArguments", callInto("q", "x", "gradientFill", {}), {K::CloseFill, K::GradientFill}, {}},
        DrawingCase{"gradientOfThreeStops", gradient(numbers(3, 0xff), numbers(3, 100), numbers(3, 10)), {K::CloseFill, K::GradientFill}, {}},
        DrawingCase{"gradientWithTooFewAlphas", gradient(numbers(3, 0xff), numbers(2, 100), numbers(3, 10)), {}, {}},
        DrawingCase{"gradientOfAnUnknownKind", gradient(numbers(3, 0xff), numbers(3, 100), numbers(3, 10), "\"conic\""),
                    {}, {}},
        DrawingCase{"gradientRatioOutOfRange", gradient(numbers(2, 0xff), numbers(2, 100), numbers(2, 300)), {}, {}},
        DrawingCase{"clearEmptiesTheList",
                    callInto("q", "x", "lineTo", {"1", "2"}) + callInto("q", "x", "clearDrawing", {}), {}, {}}), drawingCaseName);

TEST(DrawingGradient, TenStopsKeepTheFirstEightAndTheBoxCentresTheGradient) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  std::string ratios;
  // Pushes 250, 240 and so on down to 160. The last value pushed is element 0, so the array reads
  // 160, 170 up to 250.
  for (int i = 0; i < 10; ++i) ratios += "push " + std::to_string(250 - i * 10) + "\n";  // reversed: 0 first
  ratios += "push 10\ninit_array\n";
  tree.run(&tree.host.rootMovie, gradient(numbers(10, 0x00ff00), numbers(10, 100), ratios));
  DrawingList* list = tree.clip("/x")->node->drawingList;
  ASSERT_NE(list, nullptr);
  // The CloseFill comes first and the gradient is the command at index 1.
  ASSERT_EQ(list->count, 2);
  const DrawingCommand& g = list->commands[1];
  ASSERT_NE(g.stops, nullptr);
  ASSERT_NE(g.matrix, nullptr);
  EXPECT_EQ(g.stops->count, 8);
  EXPECT_EQ(g.stops->ratios[0], 160);
  // The eighth stop is 160 + 7 * 10 = 230, so the last two, 240 and 250, were cut off.
  EXPECT_EQ(g.stops->ratios[7], 230);
  // A 10 x 10 pixel box at the origin: centre (5, 5) pixels, the square scaled to 200 twips.
  EXPECT_EQ(g.matrix->tx, 100);
  EXPECT_EQ(g.matrix->ty, 100);
  // 200 * 65536 / 32768 is 400; the margin of 2 leaves room for rounding.
  EXPECT_NEAR(g.matrix->a, 200 * 65536 / 32768, 2);
  EXPECT_NEAR(g.matrix->d, 200 * 65536 / 32768, 2);
  EXPECT_EQ(g.matrix->b, 0);
}

// Colours written with an alpha byte above the sign bit keep their low 24 bits, as a solid fill's do.
TEST(DrawingGradient, StopColoursKeepTheirLowBits) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  // 4294901760 is 0xffff0000, written as a decimal fraction because it does not fit a signed
  // 32-bit number. It is pushed last and so is the first colour; the ratios are pushed 255, 0 for
  // the same reason and read 0, 255.
  tree.run(&tree.host.rootMovie, gradient("push 0x0000ff, 4294901760.0, 2\ninit_array\n", numbers(2, 100),
                                          "push 255, 0, 2\ninit_array\n"));
  DrawingList* list = tree.clip("/x")->node->drawingList;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2);
  const GradientStops* stops = list->commands[1].stops;
  ASSERT_NE(stops, nullptr);
  ASSERT_EQ(stops->count, 2);
  // The low 24 bits of the first colour are ff0000, stored as red, green, blue and alpha; an alpha
  // of 100 percent is stored as 0xff.
  EXPECT_EQ(std::vector<int>(stops->colors[0], stops->colors[0] + 4), (std::vector<int>{0xff, 0, 0, 0xff}));
  EXPECT_EQ(std::vector<int>(stops->colors[1], stops->colors[1] + 4), (std::vector<int>{0, 0, 0xff, 0xff}));
}

TEST(DrawingClips, CreateEmptyClipAnswersANewClipThatDrawsAndAnotherAtTheDepthReplacesIt) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  // One script creates the clip, turns the answer in r into its path, draws in the clip by its new
  // name and reads its depth. The new clip therefore has to be usable at once, within the script
  // that made it.
  tree.run(root, callInto("r", "_root", "createEmptyClip", {"\"pad\"", "10"}) +
                     "push \"r\", \"r\"\nget_variable\ntarget_path\nset_variable\n" +
                     callInto("q", "pad", "lineTo", {"5", "5"}) + callInto("d", "pad", "depth", {}));
  EXPECT_EQ(tree.variable(root, "r"), "_level0.pad");
  EXPECT_EQ(tree.variable(root, "d"), "10");
  Timeline* pad = tree.clip("/pad");
  ASSERT_NE(pad, nullptr);
  ASSERT_NE(pad->node->drawingList, nullptr);
  EXPECT_EQ(pad->node->drawingList->count, 1);
  // The same depth under another name. The clip that pad points to is replaced here, so the checks
  // look both names up again and do not use the old pointer.
  tree.run(root, callInto("r", "_root", "createEmptyClip", {"\"other\"", "10"}));
  EXPECT_EQ(tree.clip("/pad"), nullptr);
  EXPECT_NE(tree.clip("/other"), nullptr);
}

TEST(DrawingClips, RequestUpdateSetsThePlayersFlag) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  // Cleared first, so that only the script's call can account for the 1 found below.
  tree.host.windowUpdateRequested = 0;
  tree.run(&tree.host.rootMovie, "push \"r\", 0, \"updateNow\"\ncall_function\nset_variable");
  EXPECT_EQ(tree.host.windowUpdateRequested, 1);
}

}  // namespace

namespace {

TEST(ClipDragMethods, BeginDragIsThePlayersDragAndEndDragStopsIt) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  DisplayNode* box = tree.clip("/box")->node;
  // Puts the mouse at a known place before the drag begins.
  tree.host.mouseMove(20, 25, false);
  // Locked to the centre, kept inside 0..30 across and 0..40 down.
  tree.run(root, call("box", "beginDrag", {"true", "0", "0", "30", "40"}));
  EXPECT_EQ(tree.host.dragTarget, box);
  tree.host.mouseMove(50, 35, false);
  // The mouse is at 50 across, past the limit of 30, so the box stops there; 35 down is within 40
  // and is followed exactly. The matrix holds twips, hence the factor 20.
  EXPECT_EQ(box->matrix.tx, 30 * 20);
  EXPECT_EQ(box->matrix.ty, 35 * 20);
  tree.run(root, call("box", "endDrag"));
  EXPECT_EQ(tree.host.dragTarget, nullptr);
  // With the drag over, this move must no longer reach the box, which stays at 30 across.
  tree.host.mouseMove(5, 5, false);
  EXPECT_EQ(box->matrix.tx, 30 * 20);
}

TEST(ClipDragMethods, TwoArgumentsGiveNoConstraint) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  DisplayNode* box = tree.clip("/box")->node;
  tree.host.mouseMove(20, 25, false);
  // The limits count only when all four are given. A single 0 must not be taken for a left edge
  // with the others at zero, which would hold the box at the origin.
  tree.run(&tree.host.rootMovie, call("box", "beginDrag", {"true", "0"}));
  tree.host.mouseMove(80, 90, false);
  // The box follows the mouse the whole way to (80, 90), beyond the limits used in the test above.
  EXPECT_EQ(box->matrix.tx, 80 * 20);
  EXPECT_EQ(box->matrix.ty, 90 * 20);
}

}  // namespace
