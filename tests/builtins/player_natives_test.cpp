// Scripts reading and changing the player: a clip's colour, the stage's scale mode and
// alignment, the key being dispatched, the pointer and constructor calls.
#include "tests/script/clip_fixture.h"

#include <string>

#include "core/player/key_event.h"
#include "core/render/display/display_node.h"

using namespace cliptest;

namespace {

// One script and the text expected in r afterwards. The struct serves both the general player
// cases and the tab order cases further down. GoogleTest builds test names from name, so it must
// be unique within a suite and hold only letters, digits and underscores.
struct PlayerNativeCase {
  const char* name;
  std::string code;  // run by the root; leaves the answer in r
  const char* answer;
};

// GoogleTest finds this overload by argument lookup and prints the case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const PlayerNativeCase& c, std::ostream* os) { *os << c.name; }

class PlayerNativeTest : public testing::TestWithParam<PlayerNativeCase> {};

TEST_P(PlayerNativeTest, AnswersAsTheRulesSay) {
  const PlayerNativeCase& c = GetParam();
  // Each case gets its own tree, so a scale mode or colour set by one case cannot reach the next.
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie, c.code);
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), c.answer);
}

// Makes a ColorTransform for the clip box and stores it in c. The construct step leaves the new
// object on top of the stack, and swap puts the name "c" under it, where set_variable expects it.
const std::string kColour = "push \"box\", 1, \"ColorTransform\"\nconstruct\npush \"c\"\nswap\nset_variable\n";
// Builds a method call on c. The pushArgs text must be complete push lines, last argument first,
// and count must match them. The answer stays on the stack, so the caller has to pop it or to have
// pushed a variable name beforehand for a closing set_variable.
std::string colourCall(const char* method, const std::string& pushArgs, int count) {
  return pushArgs + "push " + std::to_string(count) + ", \"c\"\nget_variable\npush \"" + method + "\"\ncall_method\n";
}
// The value is written between quotes, so the script assigns text whatever the member is.
std::string stageSet(const char* member, const char* value) {
  return std::string("push \"Stage\"\nget_variable\npush \"") + member + "\", \"" + value + "\"\nset_member\n";
}
// The name "r" is pushed before the member is read, so it lies under the value when set_variable
// runs.
std::string stageGet(const char* member) {
  return std::string("push \"r\", \"Stage\"\nget_variable\npush \"") + member + "\"\nget_member\nset_variable\n";
}

// The colour 0x123456 reads back in decimal as 1193046. The transform case sets one member to 50
// and finds the other two still at 100 and 0. The unknown scale mode case goes through "unscaled"
// first, so that fitWhole is a real change and not just the starting value. Alignment letters come
// back in capitals and in a fixed order: "tl" gives LT, "b-r?" gives RB. In the constructor case f
// runs through construct, and its set_variable reaches the root's r.
INSTANTIATE_TEST_SUITE_P(
    Natives, PlayerNativeTest,
    testing::Values(
        PlayerNativeCase{"colourRoundTrip",
                         kColour + colourCall("setColor", "push 0x123456\n", 1) + "pop\npush \"r\"\n" +
                             colourCall("color", "", 0) + "set_variable",
                         "1193046"},
        PlayerNativeCase{"onlyTheRedMultiplierChanges",
                         kColour + "push \"ra\", 50, 1\ninit_object\n" + colourCall("setTransform", "", 1) +
                             "pop\npush \"t\"\n" + colourCall("transform", "", 0) +
                             "set_variable\npush \"r\", \"t\"\nget_variable\npush \"ra\"\nget_member\npush \" \"\nadd\n"
                             "push \"t\"\nget_variable\npush \"ga\"\nget_member\nadd\npush \" \"\nadd\npush \"t\"\n"
                             "get_variable\npush \"rb\"\nget_member\nadd\nset_variable",
                         "50 100 0"},
        PlayerNativeCase{"colourOfAMissingClip",
                         "push \"nothing\", 1, \"ColorTransform\"\nconstruct\npush \"c\"\nswap\nset_variable\npush \"r\"\n" +
                             colourCall("color", "", 0) + "set_variable",
                         "undefined"},
        PlayerNativeCase{"scaleModeStartsFitWhole", stageGet("scaleMode"), "fitWhole"},
        PlayerNativeCase{"scaleModeIgnoresCase", stageSet("scaleMode", "STRETCH") + stageGet("scaleMode"), "stretch"},
        PlayerNativeCase{"unknownScaleModeIsFitWhole",
                         stageSet("scaleMode", "unscaled") + stageSet("scaleMode", "zoom") + stageGet("scaleMode"),
                         "fitWhole"},
        PlayerNativeCase{"alignmentLettersInOrder", stageSet("align", "tl") + stageGet("align"), "LT"},
        PlayerNativeCase{"alignmentIgnoresOtherCharacters", stageSet("align", "b-r?") + stageGet("align"), "RB"},
        PlayerNativeCase{"noAlignment", stageSet("align", "") + stageGet("align"), ""},
        PlayerNativeCase{"stageWidth", stageGet("width"), "100"},
        PlayerNativeCase{"menuFlag", stageSet("showMenu", "") + stageGet("showMenu"), "false"},
        PlayerNativeCase{"aConstructorCall",
                         "function \"f\" () {\n  push \"r\", 0, \"__constructorCall\"\n  call_function\n  set_variable\n}\n"
                         "push 0, \"f\"\nconstruct\npop",
                         "true"},
        PlayerNativeCase{"notAConstructorCall", "push \"r\", 0, \"__constructorCall\"\ncall_function\nset_variable",
                         "false"}),
    [](const testing::TestParamInfo<PlayerNativeCase>& info) { return std::string(info.param.name); });

TEST(ColourNative, SettingTheColourLeavesAlphaAndMarksTheClipAsMovedByScript) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  DisplayNode* box = tree.clip("/box")->node;
  // A value set beforehand, so the check at the end shows that setColor kept it rather than wrote
  // it.
  box->colorTransform.alphaMultiplier = 128;
  tree.run(&tree.host.rootMovie, kColour + colourCall("setColor", "push 0x123456\n", 1));
  const ChannelTransform& t = box->colorTransform;
  // A multiplier of 0 drops the clip's own red, and the addend supplies the new one. The three
  // addends are the bytes of 0x123456 from high to low.
  EXPECT_EQ(t.redMultiplier, 0);
  EXPECT_EQ(t.redAddend, 0x12);
  EXPECT_EQ(t.greenAddend, 0x34);
  EXPECT_EQ(t.blueAddend, 0x56);
  EXPECT_EQ(t.alphaMultiplier, 128);
  EXPECT_TRUE(box->scriptMoved);
}

// An unscaled stage tells its listeners of a new view size, and the width they read is the new one.
TEST(StageNative, ResizeListenersReadTheNewWidth) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  Timeline* root = &tree.host.rootMovie;
  // The script gives o an onResize function that copies Stage.width into _root.n, makes o the only
  // entry of Stage.listeners, and then switches the stage to unscaled. Writing through _root puts
  // n where the test looks for it.
  tree.run(root,
           "push \"o\", 0, \"Object\"\nconstruct\nset_variable\n"
           "push \"o\"\nget_variable\npush \"onResize\"\nfunction () {\n  push \"_root\"\n  get_variable\n"
           "  push \"n\", \"Stage\"\n  get_variable\n  push \"width\"\n  get_member\n  set_member\n}\nset_member\n"
           "push \"Stage\"\nget_variable\npush \"listeners\", \"o\"\nget_variable\npush 1\ninit_array\nset_member\n" +
               stageSet("scaleMode", "unscaled"));
  tree.host.setView(130, 90);
  // A tick comes between the size change and the check, so a listener call that waits for the next
  // tick is still counted.
  tree.host.tickAfter(tree.clock(), 100);
  // This is the first argument of setView above, so the listener saw the size after the change.
  EXPECT_EQ(tree.variable(root, "n"), "130");
}

// A key event and the character code expected for it. The key code has no column here: the test
// takes it from the event itself.
struct KeyCase {
  const char* name;
  KeyEvent key;
  int characterCode;
};

class KeyboardNativeTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyboardNativeTest, CharacterCodeOfTheDispatchedKey) {
  const KeyCase& c = GetParam();
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  // The event is put straight on the host, so the script runs as if this key were being
  // dispatched.
  tree.host.keyEvent = c.key;
  tree.run(&tree.host.rootMovie,
           "push \"r\", 0, \"Keyboard\"\nget_variable\npush \"characterCode\"\ncall_method\nset_variable\n"
           "push \"k\", 0, \"Keyboard\"\nget_variable\npush \"keyCode\"\ncall_method\nset_variable");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "r"), std::to_string(c.characterCode));
  // The case is const, so the key code is asked of a copy.
  KeyEvent copy = c.key;
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "k"), std::to_string(copy.keyCode()));
}

// Home has no character and answers 0, while Delete, Tab and Escape answer their ASCII control
// codes 127, 9 and 27. The second constructor argument is true for the SpecialKey values and false
// for the letter.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardNativeTest,
    testing::Values(KeyCase{"home", KeyEvent(static_cast<int>(SpecialKey::Home), true, false, false, false, 0, true), 0},
                    KeyCase{"deleteKey", KeyEvent(static_cast<int>(SpecialKey::Delete), true, false, false, false, 0, true), 127},
                    KeyCase{"tab", KeyEvent(static_cast<int>(SpecialKey::Tab), true, false, false, false, 0, true), 9},
                    KeyCase{"escape", KeyEvent(static_cast<int>(SpecialKey::Escape), true, false, false, false, 0, true), 27},
                    KeyCase{"letter", KeyEvent('q', false, false, false, false, 0, true), 'q'}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(PointerNative, HideAndShowAnswerThePreviousState) {
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  tree.run(&tree.host.rootMovie,
           "push \"h\", 0, \"Pointer\"\nget_variable\npush \"hide\"\ncall_method\nset_variable\n"
           "push \"h2\", 0, \"Pointer\"\nget_variable\npush \"hide\"\ncall_method\nset_variable");
  // The answer is 1 when the pointer was showing before the call and 0 when it was already hidden.
  // The host's mouseHidden runs the other way, with 1 for hidden.
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "h"), "1");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "h2"), "0");
  // Two hides leave 1, not 2, so hiding is a state and not a count, and the single show below is
  // enough to undo it.
  EXPECT_EQ(tree.host.mouseHidden, 1);
  tree.run(&tree.host.rootMovie, "push \"s\", 0, \"Pointer\"\nget_variable\npush \"show\"\ncall_method\nset_variable");
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "s"), "0");
  EXPECT_EQ(tree.host.mouseHidden, 0);
}

}  // namespace

namespace {

// A clip "holder" holding a button, and an empty clip "plain"; the root's frame code sets the
// focus and keeps the answer in r.
Bytes focusMovie(int version, const std::string& code) {
  HeaderSpec h;
  h.version = static_cast<std::uint8_t>(version);
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder m(h);
  // Characters are defined before anything uses them: the square 1 is drawn by button 2, and clip
  // 20 places that button without a name.
  m.add(squareTag(1));
  m.add(tagValue(TagCode::ButtonWithConditions), buttonBody(2, false, {{0x0f, 1, 1, {}, {}}}, {}));
  m.add(clipTag(20, placeTag(1, 2, nullptr)));
  m.add(clipTag(21, {}));
  // The tests find the clips by position: holder, at depth 1, is the root's first child and plain,
  // at depth 2, is its next sibling. Changing the depths would break them.
  m.add(placeTag(1, 20, "holder")).add(placeTag(2, 21, "plain"));
  // The code belongs to the same frame as the placements, so both clips can be named in it.
  m.add(actionTag(code));
  m.frame().end();
  return m.build();
}

// One setFocus call under a given movie version, with its answer and whether the button inside
// holder has the focus afterwards.
struct FocusCase {
  const char* name;
  int version;
  const char* arguments;  // pushed, last first, with their count
  const char* answer;
  bool buttonFocused;
};

class FocusNativeTest : public testing::TestWithParam<FocusCase> {};

TEST_P(FocusNativeTest, SetsTheFocusAsTheVersionSays) {
  const FocusCase& c = GetParam();
  ScopedFakeClock clock(1000);
  // The host keeps a pointer to the context, so the context is declared first and outlives it.
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(100, 100);
  // The arguments continue a push list that starts with "r". For the first case the line reads
  // push "r", "holder", 1, "Focus", which amounts to r = Focus.setFocus("holder").
  std::string code = std::string("push \"r\", ") + c.arguments +
                     ", \"Focus\"\nget_variable\npush \"setFocus\"\ncall_method\nset_variable";
  ASSERT_TRUE(host.loadMovie(focusMovie(c.version, code)));
  // Loading alone does not give r its value; the frame code has to run first.
  host.runPendingActions(0);
  // Root variables are members of the root clip's script object, so r is looked up there.
  ScriptObject* own = host.scripts()->clips.clipObject(&host.rootMovie);
  NameReference r(host.scripts()->intern("r"));
  ScriptValue v;
  ASSERT_TRUE(host.scripts()->interpreter.getMember(own, r.get(), v));
  // The type is checked before the boolean field is read, so a missing or undefined answer fails
  // here and is not taken for false.
  ASSERT_TRUE(v.isBoolean());
  EXPECT_EQ(v.boolean ? "true" : "false", std::string(c.answer));
  DisplayNode* holder = host.rootMovie.node ? host.rootMovie.node->firstChild : nullptr;
  ASSERT_NE(holder, nullptr);
  DisplayNode* button = holder->firstChild;
  ASSERT_NE(button, nullptr);
  // The focus is compared with the button inside holder, not with holder, although the script
  // names the clip.
  EXPECT_EQ(host.focusTarget == button, c.buttonFocused);
}

// With version 5 a clip stands for a button within it, so holder succeeds and plain, which has
// none, fails. With version 6 the clip itself is meant, and holder without handlers is refused. A
// second argument makes the call fail even for holder, and null succeeds while leaving no button
// focused.
INSTANTIATE_TEST_SUITE_P(
    Focus, FocusNativeTest,
    testing::Values(FocusCase{"oldCodeFindsTheButtonInAClip", 5, "\"holder\", 1", "true", true},
                    FocusCase{"oldCodeAClipWithoutButtons", 5, "\"plain\", 1", "false", false},
                    FocusCase{"aClipWithoutHandlers", 6, "\"holder\", 1", "false", false},
                    FocusCase{"twoArguments", 5, "1, \"holder\", 2", "false", false},
                    FocusCase{"nullClearsTheFocus", 6, "null, 1", "true", false},
                    FocusCase{"noSuchClip", 6, "\"nothing\", 1", "false", false}),
    [](const testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

// From version 6 a clip without handlers takes the focus once its own object asks for it, and
// the focused path is then its dot path.
TEST(FocusNative, AClipWhoseObjectAsksForFocusTakesItAndGivesItsPath) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(100, 100);
  // The order inside the script matters: tabEnabled has to be set before setFocus is called, and
  // focusPath is asked only after that, so p describes the new focus.
  ASSERT_TRUE(host.loadMovie(focusMovie(6,
                                        "push \"plain\"\nget_variable\npush \"tabEnabled\", true\nset_member\n"
                                        "push \"r\", \"plain\", 1, \"Focus\"\nget_variable\npush \"setFocus\"\n"
                                        "call_method\nset_variable\n"
                                        "push \"p\", 0, \"Focus\"\nget_variable\npush \"focusPath\"\ncall_method\nset_variable")));
  host.runPendingActions(0);
  ScriptObject* own = host.scripts()->clips.clipObject(&host.rootMovie);
  NameReference r(host.scripts()->intern("r"));
  ScriptValue v;
  ASSERT_TRUE(host.scripts()->interpreter.getMember(own, r.get(), v));
  ASSERT_TRUE(v.isBoolean());
  EXPECT_TRUE(v.boolean);
  // The clip plain is the second child of the root. The null checks let a failed load end in the
  // assertion below instead of a crash.
  DisplayNode* plain = host.rootMovie.node ? host.rootMovie.node->firstChild : nullptr;
  plain = plain ? plain->nextSibling : nullptr;
  ASSERT_NE(plain, nullptr);
  // Confirms that the sibling step reached the intended clip before the focus is compared with it.
  ASSERT_STREQ(plain->name, "plain");
  EXPECT_EQ(host.focusTarget, plain);
  NameReference p(host.scripts()->intern("p"));
  ASSERT_TRUE(host.scripts()->interpreter.getMember(own, p.get(), v));
  ASSERT_TRUE(v.isString());
  // The text returned by toText belongs to the caller and has to be released with freeMemory.
  char* text = host.scripts()->interpreter.toText(v);
  EXPECT_STREQ(text, "_level0.plain");
  freeMemory(text);
}

}  // namespace

namespace {

// Buttons "b" (depth 3) and "c" (depth 5, right of "b") on the root; the root's frame code runs
// after they are placed.
Bytes twoButtonMovie(const std::string& code) {
  HeaderSpec h;
  h.version = 7;
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder m(h);
  m.add(squareTag(1));
  // One button definition serves both placements, so "b" and "c" differ only in name, depth and
  // position.
  m.add(tagValue(TagCode::ButtonWithConditions), buttonBody(2, false, {{0x0f, 1, 1, {}, {}}}, {}));
  // Only the x translation is set, which moves "c" to the right and gives the two buttons a clear
  // left to right order.
  MatrixSpec right;
  right.tx = 800;
  m.add(placeTag(3, 2, "b")).add(placeTag(5, 2, "c", right));
  m.add(actionTag(code));
  m.frame().end();
  return m.build();
}

// Loads the two button movie and runs its frame code while being constructed, so variables can be
// read at once. A constructor cannot report failure, so tests check loaded first.
struct ButtonMovie {
  explicit ButtonMovie(const std::string& code) : clock(1000), host(&context) {
    host.setView(100, 100);
    loaded = host.loadMovie(twoButtonMovie(code));
    host.runPendingActions(0);
  }
  // Keeps two outcomes apart: "missing" means that the root has no such variable or no script
  // object, "undefined" that the variable exists with that value.
  std::string variable(const char* name) {
    ScriptObject* own = host.scripts()->clips.clipObject(&host.rootMovie);
    NameReference n(host.scripts()->intern(name));
    ScriptValue v;
    if (!own || !host.scripts()->interpreter.getMember(own, n.get(), v)) return "missing";
    if (v.isUndefined()) return "undefined";
    char* t = host.scripts()->interpreter.toText(v);
    // The text is copied into a string before its buffer is freed, and a null result becomes an
    // empty string.
    std::string out = t ? t : "";
    freeMemory(t);
    return out;
  }
  // Walks the root's direct children only and answers null when no name matches. A node may have
  // no name, so that is tested before the comparison.
  DisplayNode* button(const char* name) {
    for (DisplayNode* n = host.rootMovie.node ? host.rootMovie.node->firstChild : nullptr; n; n = n->nextSibling)
      if (n->name && std::string(n->name) == name) return n;
    return nullptr;
  }
  // Members are built in the order of declaration, whatever the initializer list says. The context
  // must stand before the host, which receives its address.
  ScopedFakeClock clock;
  CoreContext context;
  HeadlessHost host;
  bool loaded = false;
};

// The value goes into the script without quotes, so a case can pass a number, null or undefined.
// Text needs quotes of its own, as in "\"7\"".
std::string setButton(const char* button, const char* member, const char* value) {
  return std::string("push \"") + button + "\"\nget_variable\npush \"" + member + "\", " + value + "\nset_member\n";
}
std::string readButton(const char* button, const char* member) {
  return std::string("push \"r\", \"") + button + "\"\nget_variable\npush \"" + member + "\"\nget_member\nset_variable\n";
}

class TabOrderNativeTest : public testing::TestWithParam<PlayerNativeCase> {};

TEST_P(TabOrderNativeTest, AButtonShowsItsTabIndexAndDepth) {
  const PlayerNativeCase& c = GetParam();
  ButtonMovie movie(c.code);
  ASSERT_TRUE(movie.loaded);
  EXPECT_EQ(movie.variable("r"), c.answer);
}

// Script depth is the placement depth minus 16384: 3 gives -16381 and 5 gives -16379. Indexes lose
// their fraction toward zero, so 3.9 becomes 3 and -2.5 becomes -2. The two clearing cases set 4
// first, so that undefined proves a removal and not an index that was never set. For the button
// without a node, the index 2 is not kept.
INSTANTIATE_TEST_SUITE_P(
    TabOrder, TabOrderNativeTest,
    testing::Values(
        PlayerNativeCase{"noIndexIsUndefined", readButton("b", "tabIndex"), "undefined"},
        PlayerNativeCase{"indexIsTruncated", setButton("b", "tabIndex", "3.9") + readButton("b", "tabIndex"), "3"},
        PlayerNativeCase{"negativeIndexTruncatesTowardZero",
                         setButton("b", "tabIndex", "-2.5") + readButton("b", "tabIndex"), "-2"},
        PlayerNativeCase{"undefinedClearsTheIndex",
                         setButton("b", "tabIndex", "4") + setButton("b", "tabIndex", "undefined") +
                             readButton("b", "tabIndex"),
                         "undefined"},
        PlayerNativeCase{"nullClearsTheIndex",
                         setButton("b", "tabIndex", "4") + setButton("b", "tabIndex", "null") + readButton("b", "tabIndex"),
                         "undefined"},
        PlayerNativeCase{"textIndexIsItsNumber", setButton("b", "tabIndex", "\"7\"") + readButton("b", "tabIndex"), "7"},
        PlayerNativeCase{"depthIsTheScriptDepth", readButton("b", "depth"), "-16381"},
        PlayerNativeCase{"theSecondButtonHasItsOwnDepth", readButton("c", "depth"), "-16379"},
        PlayerNativeCase{"depthCannotBeSet", setButton("b", "depth", "9") + readButton("b", "depth"), "-16381"},
        // A tab-order object's clip has no frames to count.
        PlayerNativeCase{"framesOfAButtonAreUndefined", "push \"r\", \"b\", 5\nget_property\nset_variable\n", "undefined"},
        // A button made by script has no node behind it.
        PlayerNativeCase{"aButtonWithoutANode",
                         "push \"x\", 0, \"Button\"\nconstruct\nset_variable\n" + setButton("x", "tabIndex", "2") +
                             readButton("x", "tabIndex"),
                         "undefined"}),
    [](const testing::TestParamInfo<PlayerNativeCase>& info) { return std::string(info.param.name); });

TEST(TabOrderNative, IndexesSetByScriptOrderTheTabWalk) {
  // Without indexes Tab would reach "b" first: it stands left of "c".
  ButtonMovie movie(setButton("c", "tabIndex", "0") + setButton("b", "tabIndex", "1"));
  ASSERT_TRUE(movie.loaded);
  DisplayNode* b = movie.button("b");
  DisplayNode* c = movie.button("c");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  // The indexes written by the script arrive on the display nodes, where the tab walk reads its
  // order.
  EXPECT_EQ(b->focusOrder, 1);
  EXPECT_EQ(c->focusOrder, 0);
  // Nothing has the focus yet, so the walk starts at the lowest index: 0 on "c", then 1 on "b",
  // the reverse of their positions.
  movie.host.moveFocusInTabOrder(false);
  EXPECT_EQ(movie.host.focusTarget, c);
  movie.host.moveFocusInTabOrder(false);
  EXPECT_EQ(movie.host.focusTarget, b);
}

}  // namespace

namespace {

// Input given before the query, the arguments of the query, and both answers joined into one text.
struct KeyStateCase {
  const char* name;
  const char* input;      // an input script; every event is delivered before the query
  bool keyboardFocus;
  const char* arguments;  // pushed, last first, with their count
  const char* answer;     // isDown, isToggled
};

void PrintTo(const KeyStateCase& c, std::ostream* os) { *os << c.name; }

class KeyStateTest : public testing::TestWithParam<KeyStateCase> {};

TEST_P(KeyStateTest, IsDownAndIsToggledFollowTheHostsKeyboard) {
  const KeyStateCase& c = GetParam();
  ClipTree tree(7);
  ASSERT_TRUE(tree.loaded);
  std::vector<InputEvent> events;
  std::string error;
  ASSERT_TRUE(parseInputScript(c.input, &events, &error)) << error;
  // The player is given the host's own heldKeys, so delivered events change the same key state
  // that the Keyboard methods ask about.
  InputScriptPlayer input(tree.host, &tree.host.heldKeys);
  // Events are delivered one after another without waiting for their times.
  for (const InputEvent& e : events) input.deliver(e);
  // Set after the events, so the case without focus still has its key recorded as held and tests
  // only the question.
  tree.host.keyboardFocus = c.keyboardFocus;
  // The method's name is also used as the variable for its answer. With "65, 1" the text amounts
  // to isDown = Keyboard.isDown(65).
  auto call = [&](const char* method) {
    return std::string("push \"") + method + "\", " + c.arguments + ", \"Keyboard\"\nget_variable\npush \"" + method +
           "\"\ncall_method\nset_variable\n";
  };
  tree.run(&tree.host.rootMovie, call("isDown") + call("isToggled"));
  EXPECT_EQ(tree.variable(&tree.host.rootMovie, "isDown") + ", " + tree.variable(&tree.host.rootMovie, "isToggled"),
            c.answer);
}

// A key is down from its press to its release, while its toggle flips with each new press and
// survives the release: one press gives true, two give false. Holding a key that is already held
// is no new press, so the toggle stays true. In "shift+a" both keys are pressed, so code 16
// answers as well as 65. A code given as text is read as a number, and without the keyboard focus
// both answers are false even for a held key.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyStateTest,
    testing::Values(KeyStateCase{"nothingPressed", "", true, "65, 1", "false, false"},
                    KeyStateCase{"held", "0 hold a\n", true, "65, 1", "true, true"},
                    KeyStateCase{"heldWithShift", "0 hold shift+a\n", true, "65, 1", "true, true"},
                    KeyStateCase{"shiftHeldWithTheKey", "0 hold shift+a\n", true, "16, 1", "true, true"},
                    KeyStateCase{"shiftLetGoWithTheKey", "0 hold shift+a\n0 release shift+a\n", true, "16, 1", "false, true"},
                    KeyStateCase{"letGo", "0 hold a\n0 release a\n", true, "65, 1", "false, true"},
                    KeyStateCase{"pressedTwice", "0 key a\n0 key a\n", true, "65, 1", "false, false"},
                    KeyStateCase{"heldAgainIsOnePress", "0 hold a\n0 hold a\n", true, "65, 1", "true, true"},
                    KeyStateCase{"anotherKey", "0 hold a\n", true, "66, 1", "false, false"},
                    KeyStateCase{"specialKeyByItsCode", "0 hold Left\n", true, "37, 1", "true, true"},
                    KeyStateCase{"codeAsText", "0 hold Return\n", true, "\"13\", 1", "true, true"},
                    KeyStateCase{"noArgumentAsksForCodeZero", "0 hold a\n", true, "0", "false, false"},
                    KeyStateCase{"withoutTheKeyboardFocus", "0 hold a\n", false, "65, 1", "false, false"}),
    [](const testing::TestParamInfo<KeyStateCase>& info) { return std::string(info.param.name); });

}  // namespace
