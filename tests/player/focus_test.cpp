// Tab order, directional focus, key conditions before navigation and the focus notices.
#include <gtest/gtest.h>

#include <string>

#include "core/foundation/memory.h"
#include "tests/player/input_host.h"
#include "tests/support/input_movie.h"

using namespace testmovie;

namespace {

// A 100 x 100 pixel view of a 2000 x 2000 twip stage: focus bounds in device sub-pixels are a
// fifth of the twips.
class FocusTest : public testing::Test {
 protected:
  // The order of these three matters: members are built from top to bottom and destroyed in
  // reverse, so the host goes before the context it was given, and the fake clock covers the life
  // of both.
  ScopedFakeClock clock{1000};
  CoreContext context;
  InputHost host{&context};

  // Returns void because ASSERT_TRUE needs it. A failed assertion ends only this helper, not the
  // test that called it.
  void load(InputMovieSpec layout) {
    host.setView(100, 100);
    ASSERT_TRUE(host.loadMovie(inputMovie(layout)));
    // Plain clips take the focus when their tab-enabled member says so.
    for (const InputClipSpec& c : layout.clips) {
      // Fills in a value only where the test has not set one, so a false stored before load() is
      // kept.
      if (!host.members.count({c.name, ClipMember::TabEnabled})) host.members[{c.name, ClipMember::TabEnabled}] = true;
      if (!c.inner.empty() && !host.members.count({c.inner, ClipMember::TabEnabled}))
        host.members[{c.inner, ClipMember::TabEnabled}] = true;
    }
  }
  std::string focused() { return InputHost::nameOf(host.tabFocus.node); }
  std::string tab(bool backward = false) {
    host.moveFocusInTabOrder(backward);
    return focused();
  }
  // The position is in twips. Left at -1, the index gives a clip with no tab index, which the
  // order then sorts by position.
  static InputClipSpec clip(const char* name, std::int32_t x, std::int32_t y, std::int32_t index = -1) {
    InputClipSpec c;
    c.name = name;
    c.x = x;
    c.y = y;
    c.tabIndex = index;
    return c;
  }
};

// The clips are laid out in the reverse of the expected order, so an order taken from their
// placement would fail here.
TEST_F(FocusTest, ThreeNodesWithoutTabIndexesGoByPositionAndWrap) {
  InputMovieSpec layout;
  // Device positions (0, 0), (300, 0) and (0, 100): keys 0, 100 and 200.
  layout.clips = {clip("third", 0, 500), clip("second", 1500, 0), clip("first", 0, 0)};
  load(layout);
  // The returned array belongs to the caller, who must release it with freeMemory(); its length is
  // left in focusCount.
  Player::TabOrderEntry* order = host.buildTabOrder();
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(host.focusCount, 3);
  EXPECT_EQ(order[0].key, 0);
  EXPECT_EQ(order[1].key, 100);
  EXPECT_EQ(order[2].key, 200);
  freeMemory(order);
  // Nothing has the focus yet, so the first Tab lands on the first entry. The third entry wraps to
  // the first, and going backward from there wraps to the third.
  EXPECT_EQ(tab(), "first");
  EXPECT_EQ(tab(), "second");
  EXPECT_EQ(tab(), "third");
  EXPECT_EQ(tab(), "first");
  EXPECT_EQ(tab(true), "third");
  EXPECT_EQ(tab(true), "second");
  EXPECT_EQ(host.focusTarget, host.tabFocus.node);
}

// Given a pointer for the edge, a move past either end does not wrap: it writes -1 for the start
// or 1 for the end and keeps the focus. A move that succeeds writes 0.
TEST_F(FocusTest, AtTheEdgesAnEdgeReportLeavesTheFocusAlone) {
  InputMovieSpec layout;
  layout.clips = {clip("first", 0, 0), clip("second", 1500, 0)};
  load(layout);
  // Starts at a value no move reports, so the 0 expected below must have been written by the call.
  std::int32_t edge = 5;
  host.moveFocusInTabOrder(false, &edge);
  EXPECT_EQ(edge, 0);
  EXPECT_EQ(focused(), "first");
  host.moveFocusInTabOrder(true, &edge);
  EXPECT_EQ(edge, -1);
  EXPECT_EQ(focused(), "first");
  // The first of these two calls moves from "first" to "second"; the next finds no later node and
  // reports 1.
  host.moveFocusInTabOrder(false, &edge);
  host.moveFocusInTabOrder(false, &edge);
  EXPECT_EQ(edge, 1);
  EXPECT_EQ(focused(), "second");
}

// Each case starts with no focus, and each name in its order is the result of one more forward
// Tab. The last name repeats an earlier one to show the wrap; where a single node is reachable,
// Tab comes back to that same node.
TEST_F(FocusTest, WhatTabReaches) {
  struct Case {
    const char* name;
    std::vector<InputClipSpec> clips;
    std::vector<std::pair<std::string, bool>> tabEnabled, tabChildren;
    std::vector<std::string> order;
  };
  InputClipSpec outer = clip("outer", 0, 0);
  outer.inner = "inner";
  Case cases[] = {
      // Once any node has a tab index the others are out of reach; indexes order the rest.
      {"indexesHideUnindexed", {clip("late", 0, 0, 7), clip("free", 100, 0), clip("early", 1500, 1500, 2)}, {}, {},
       {"early", "late", "early"}},
      {"tabEnabledFalseSkipsTheClip", {clip("a", 0, 0), clip("b", 100, 100), clip("c", 200, 200)},
       {{"b", false}}, {}, {"a", "c", "a"}},
      {"innerClipsAreReached", {outer}, {}, {}, {"outer", "inner", "outer"}},
      {"tabChildrenFalseHidesWhatIsInside", {outer}, {}, {{"outer", false}}, {"outer", "outer"}},
      // A clip that is not tab-enabled itself may still hold reachable clips.
      {"aSkippedClipStillShowsItsChildren", {outer}, {{"outer", false}}, {}, {"inner", "inner"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, sharing only the fixture's context, so neither focus nor member
    // values carry over from the case before.
    InputHost player(&context);
    player.setView(100, 100);
    InputMovieSpec layout;
    layout.clips = c.clips;
    ASSERT_TRUE(player.loadMovie(inputMovie(layout)));
    for (auto& [name, value] : c.tabEnabled) player.members[{name, ClipMember::TabEnabled}] = value;
    for (auto& [name, value] : c.tabChildren) player.members[{name, ClipMember::TabChildren}] = value;
    // Runs after the case's own values so that it cannot replace them: "outer" stays false in
    // aSkippedClipStillShowsItsChildren, while "inner" becomes true and is the one node Tab finds.
    for (const std::string& n : {std::string("late"), std::string("free"), std::string("early"), std::string("a"),
                                 std::string("b"), std::string("c"), std::string("outer"), std::string("inner")})
      if (!player.members.count({n, ClipMember::TabEnabled})) player.members[{n, ClipMember::TabEnabled}] = true;
    for (const std::string& expected : c.order) {
      player.moveFocusInTabOrder(false);
      EXPECT_EQ(InputHost::nameOf(player.tabFocus.node), expected);
    }
  }
}

// In downPrefersOverlap "far" spans x 1000..1400 and shares 1000..1200 with "from", so it beats
// "near" at 0..400 although that one is 600 twips closer. In downPrefersATopAboveTheBottom neither
// clip overlaps in x; the top of "beside", 200, lies above the bottom of "from", 400, while the
// top of "below", 420, does not.
TEST_F(FocusTest, DirectionalFocusPrefersOverlapThenTopsAboveTheBottomThenTheNearest) {
  struct Case {
    const char* name;
    std::vector<InputClipSpec> others;
    FocusDirection direction;
    const char* expected;
  };
  // From "from" at 800..1200, 0..400 twips (all clips 400 twips wide).
  Case cases[] = {
      {"downPrefersOverlap", {clip("far", 1000, 1200), clip("near", 0, 600)}, FocusDirection::Down, "far"},
      {"downPrefersATopAboveTheBottom", {clip("below", 300, 420), clip("beside", 1400, 200)}, FocusDirection::Down,
       "beside"},
      {"downNearestOfTwoOverlapping", {clip("far", 900, 1500), clip("near", 700, 700)}, FocusDirection::Down, "near"},
      {"rightNearest", {clip("far", 1600, 0), clip("near", 1300, 100)}, FocusDirection::Right, "near"},
      {"leftNearest", {clip("near", 300, 0), clip("far", 0, 900)}, FocusDirection::Left, "near"},
      {"upFromTheTopFindsNothing", {clip("x", 300, 900)}, FocusDirection::Up, "from"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputHost player(&context);
    player.setView(100, 100);
    InputMovieSpec layout;
    layout.clips = c.others;
    layout.clips.push_back(clip("from", 800, 0));
    ASSERT_TRUE(player.loadMovie(inputMovie(layout)));
    for (const InputClipSpec& k : layout.clips) player.members[{k.name, ClipMember::TabEnabled}] = true;
    // The direction is measured from the focused node, so "from" must have the focus before the
    // move. When nothing lies that way, as in upFromTheTopFindsNothing, it keeps it.
    player.setFocus(player.find("from"));
    player.moveFocusInDirection(static_cast<std::int32_t>(c.direction));
    EXPECT_EQ(InputHost::nameOf(player.tabFocus.node), c.expected);
    EXPECT_EQ(player.focusTarget, player.tabFocus.node);
  }
}

// A notice names the node told and then the other node of the change, with "-" for none; the
// listeners get the old node and then the new one. Gaining from nothing therefore has no "lose"
// entry, and clearing the focus has no "gain" entry.
TEST_F(FocusTest, AFocusChangeTellsTheOldNodeThenTheNewOneThenTheListeners) {
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0), clip("b", 1000, 0)};
  load(layout);
  host.setFocus(host.find("a"));
  host.setFocus(host.find("b"));
  host.setFocus(host.find("b"));  // no change: no notice
  host.setFocus(nullptr);
  std::vector<std::string> expected = {"gain a -",        "listeners - a", "lose a b", "gain b a",
                                       "listeners a b",   "lose b -",      "listeners b -"};
  EXPECT_EQ(host.focusNotices, expected);
}

// Neither clip is on the internal level, so Tab finds no node while the focus is suspended. The
// restored focus is checked before the last Tab, because a Tab from no focus would reach "a" as
// well.
TEST_F(FocusTest, SuspendedFocusReachesOnlyTheInternalLevelAndComesBackOnResume) {
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0), clip("b", 1000, 0)};
  load(layout);
  host.setFocus(host.find("b"));
  host.suspendFocus();
  EXPECT_EQ(host.focusTarget, nullptr);
  host.moveFocusInTabOrder(false);
  EXPECT_EQ(host.tabFocus.node, nullptr);
  host.resumeFocus();
  EXPECT_EQ(focused(), "b");
  EXPECT_EQ(tab(), "a");
}

TEST_F(FocusTest, KeyConditionsAndKeyHandlersComeBeforeNavigation) {
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0), clip("b", 1000, 0)};
  InputButtonSpec button;
  button.name = "enter";
  button.x = 0;
  button.y = 1000;
  button.conditions = {{0x0008, {0x06}}, {keyCondition(13), {0x07}}};
  layout.buttons = {button};
  load(layout);
  host.setFocus(host.find("a"));
  // Key 13 matches only the button's second condition, so one action is queued: its byte 0x07
  // followed by a zero byte, with the root movie as target. keyPress() returns 1 for a key that
  // was used, and the focus stays on "a" because navigation is not reached.
  KeyEvent enter(13, true, false, false, false, 0, true);
  EXPECT_EQ(host.keyPress(enter, nullptr), 1);
  ASSERT_EQ(host.queuedActions.size(), 1u);
  EXPECT_EQ(host.queuedActions[0].second, (std::vector<std::uint8_t>{0x07, 0x00}));
  EXPECT_EQ(host.queuedActions[0].first, &host.rootMovie);
  EXPECT_EQ(focused(), "a");
  // A key with no condition goes on to navigation: Tab moves the focus.
  KeyEvent tabKey(18, true, false, false, false, 0, true);
  EXPECT_EQ(host.keyPress(tabKey, nullptr), 1);
  EXPECT_EQ(focused(), "b");
  // A clip's key handler for the key's code answers first of all.
  host.keyHandlers["a"] = 9;
  EXPECT_EQ(host.keyPress(tabKey, nullptr), 1);
  // The event carries 18 for Tab, while the handler is registered under key code 9. It answers for
  // "a" although "b" has the focus, and the focus does not move since the handler used the key.
  ASSERT_EQ(host.keyCodeEvents.size(), 1u);
  EXPECT_EQ(host.keyCodeEvents[0].first, host.find("a"));
  EXPECT_EQ(focused(), "b");
  // Still the one action from key 13: neither press of Tab queued another.
  EXPECT_EQ(host.queuedActions.size(), 1u);
}

TEST_F(FocusTest, TheSwallowFlagEatsTheNextNavigationKeyAndClearsItself) {
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0), clip("b", 1000, 0)};
  load(layout);
  host.setFocus(host.find("a"));
  // With this flag set, the first Tab below is reported as used but moves nothing and resets the
  // flags to 0; the second moves from "a" to "b" as usual.
  host.keyDispatchFlags = 2;
  KeyEvent tabKey(18, true, false, false, false, 0, true);
  EXPECT_EQ(host.keyPress(tabKey, nullptr), 1);
  EXPECT_EQ(focused(), "a");
  EXPECT_EQ(host.keyDispatchFlags, 0);
  EXPECT_EQ(host.keyPress(tabKey, nullptr), 1);
  EXPECT_EQ(focused(), "b");
}

// A key going down or up is announced twice, as a clip event and as a listener event, and
// keyEvent.down follows the state of the key.
TEST_F(FocusTest, KeyDownAndUpBecomeClipEventsAndListenerNotices) {
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0)};
  load(layout);
  host.keyDown(KeyEvent('x', false, false, false, false, 0, false));
  EXPECT_EQ(host.keyEvent.down, 1);
  EXPECT_EQ(host.keyDispatchFlags, 0);
  host.keyUp(KeyEvent('x', false, false, false, false, 0, true));
  EXPECT_EQ(host.keyEvent.down, 0);
  std::vector<ClipEvent> clipEvents = {ClipEvent::AnyKeyPressed, ClipEvent::AnyKeyReleased};
  EXPECT_EQ(host.clipEvents, clipEvents);
  std::vector<ListenerEvent> listeners = {ListenerEvent::KeyDown, ListenerEvent::KeyUp};
  EXPECT_EQ(host.listenerEvents, listeners);
}

TEST_F(FocusTest, ARemovedNodeLeavesNoFocusBehind) {
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0), clip("b", 1000, 0)};
  load(layout);
  host.setFocus(host.find("a"));
  // Set by hand so that the removal has this entry to clear too. Removing a node must reset every
  // one of the references checked below, or they would go on pointing at a node that has left the
  // display list.
  host.currentFocusEntry = host.tabFocus;
  ASSERT_TRUE(host.display.removeAtDepth(host.rootMovie.node, 1));
  EXPECT_EQ(host.tabFocus.node, nullptr);
  EXPECT_EQ(host.focusTarget, nullptr);
  EXPECT_EQ(host.focusEventTarget, nullptr);
  EXPECT_EQ(host.currentFocusEntry.node, nullptr);
  // With no focus left, Tab starts from the beginning, and "b" is the only node remaining.
  EXPECT_EQ(tab(), "b");
}

}  // namespace

namespace {

// What the focus and the keys ask of editable text fields, recorded.
class RecordingFields : public TextFieldInput {
 public:
  // Calls in the order they arrive, one string each. The two queries, isEditable() and
  // editorActive(), are not recorded.
  std::vector<std::string> calls;
  // Only the node with this name counts as editable, so any other field is passed over by Tab.
  std::string editable = "field";
  bool active = false;
  bool isEditable(DisplayNode* n) override { return InputHost::nameOf(n) == editable; }
  bool editorActive(DisplayNode*) override { return active; }
  void loseFocus(DisplayNode* n) override { calls.push_back("lose " + InputHost::nameOf(n)); }
  void selectAll(DisplayNode* n) override { calls.push_back("selectAll " + InputHost::nameOf(n)); }
  // Returning true tells the player that the field used the key, so a press of an arrow goes no
  // further.
  bool handleKey(DisplayNode* n, const KeyEvent& e) override {
    calls.push_back("key " + InputHost::nameOf(n) + " " + std::to_string(e.code));
    return true;
  }
  void setCaretVisible(DisplayNode* n, bool visible) override {
    calls.push_back(std::string(visible ? "caret on " : "caret off ") + InputHost::nameOf(n));
  }
  void setComposing(DisplayNode* n, bool on) override {
    calls.push_back(std::string(on ? "composing " : "composed ") + InputHost::nameOf(n));
  }
};

// load() stores a tab-enabled value for clips alone, so these buttons are reached without one.
TEST_F(FocusTest, ThreeButtonsWithoutTabIndexesGoByPositionAndWrap) {
  InputMovieSpec layout;
  InputButtonSpec third, second, first;
  third.name = "third";
  third.y = 500;
  second.name = "second";
  second.x = 1500;
  first.name = "first";
  layout.buttons = {third, second, first};
  load(layout);
  EXPECT_EQ(tab(), "first");
  EXPECT_EQ(tab(), "second");
  EXPECT_EQ(tab(), "third");
  EXPECT_EQ(tab(), "first");
}

TEST_F(FocusTest, AnEditableFieldTakesTheFocusAndTheTypedKeys) {
  RecordingFields fields;
  // The host asks this object which fields are editable, so it has to be in place before the first
  // Tab.
  host.textFields = &fields;
  InputMovieSpec layout;
  layout.clips = {clip("a", 0, 0)};
  layout.fields = {{"field", 1000, 0}, {"readOnly", 0, 1000}};
  load(layout);
  EXPECT_EQ(tab(), "a");
  EXPECT_EQ(tab(), "field");
  EXPECT_EQ(host.focusedTextField, host.find("field"));
  EXPECT_EQ(fields.calls, (std::vector<std::string>{"selectAll field"}));
  fields.calls.clear();
  // Keys, arrows among them, go to the field; the buttons' navigation needs no field focused.
  EXPECT_EQ(host.keyPress(KeyEvent('q', false, false, false, false, 0, true), nullptr), 1);
  EXPECT_EQ(host.keyPress(KeyEvent(static_cast<std::int32_t>(SpecialKey::Left), true, false, false, false, 0, true), nullptr), 1);
  // Each blink flips the caret: the first call shows it, the second hides it.
  host.blinkCaret();
  host.blinkCaret();
  host.setTextFieldEditFlag(true);
  // hasEditableFocus() is true here while the field reports an active editor; the value is put
  // back afterwards so that the later steps run without one.
  fields.active = true;
  EXPECT_TRUE(host.hasEditableFocus());
  fields.active = false;
  std::vector<std::string> expected = {"key field 113", "key field 1", "caret on field", "caret off field",
                                       "composing field"};
  EXPECT_EQ(fields.calls, expected);
  // Tab leaves the field for the next node (the read-only field is not one): round to a.
  fields.calls.clear();
  EXPECT_EQ(tab(), "a");
  EXPECT_EQ(host.focusedTextField, nullptr);
  EXPECT_EQ(fields.calls, (std::vector<std::string>{"lose field"}));
  // A press elsewhere takes the focus from a field.
  EXPECT_EQ(tab(), "field");
  // Drops the "selectAll field" that the Tab into the field has just recorded, leaving only what
  // the press causes.
  fields.calls.clear();
  // The view has 20 twips to a pixel, so this press is at 1800, 1800 in twips.
  host.mouseDown(90, 90);
  EXPECT_EQ(host.focusedTextField, nullptr);
  EXPECT_EQ(fields.calls, (std::vector<std::string>{"lose field"}));
  // Without a focused field an unused key is not taken.
  EXPECT_EQ(host.keyPress(KeyEvent('q', false, false, false, false, 0, true), nullptr), 0);
}

}  // namespace
