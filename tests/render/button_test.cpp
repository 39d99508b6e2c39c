// Buttons: the tracking state machine over every state and pointer event for buttons with
// conditions, basic buttons and clips with button-like handlers; records shown by state; disabled
// buttons; removal while tracked; tracking across a rebuild; walks bounded by the definition.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/movie/clip_events.h"
#include "core/movie/timeline.h"
#include "core/render/display/stage_display.h"
#include "tests/render/display_test_helpers.h"
#include "tests/support/recording_sink.h"

using namespace displaytest;
using namespace testmovie;

namespace {

using BT = ButtonTransition;
using BS = ButtonTrackState;

// The ids kA to kD also set where each shape lies, since ButtonMovie derives the x position from
// the id. The 16-bit underlying type lets them pass as character ids without a cast.
enum : std::uint16_t { kA = 1, kB = 2, kC = 3, kD = 4, kCond = 40, kCondOther = 41, kBasic = 42, kBasicOther = 43,
                       kMenuFlagged = 44, kClip = 50 };
// The offset keeps the two nodes' codes apart: transitions use 0 to 8, clip events 10 to 16 and
// basic buttons 0x77, so adding 0x40 meets none of them, and the largest sum, 0xb7, still fits a
// byte.
constexpr std::uint8_t kOtherBase = 0x40;  // code bytes of the second node's actions

// Records: idle A at 1, hover B at 2, pressed C at 3, the hit area A at 4, D at 5 in idle and hover.
std::vector<ButtonRecordSpec> records() {
  // Only the idle record of A carries this transform, so a red multiplier of 128 on the placed
  // child shows that the transform came from its own record.
  ColorTransformSpec half;
  half.hasMultiply = true;
  half.mul[0] = 128;
  // The first field is a mask of the states that use the record: 0x01 idle, 0x02 hover, 0x04
  // pressed, 0x08 hit area. D's 0x03 is idle and hover together. The third field is the depth
  // inside the button.
  return {{0x01, kA, 1, {}, half}, {0x02, kB, 2, {}, {}}, {0x04, kC, 3, {}, {}}, {0x08, kA, 4, {}, {}},
          {0x03, kD, 5, {}, {}}};
}

// One condition block per transition, its code the transition number plus base.
std::vector<ButtonConditionSpec> conditionsPerTransition(std::uint8_t base) {
  std::vector<ButtonConditionSpec> out;
  // Each block listens to a single transition, so the code that arrives names the transition that
  // fired. Transition 3 gets the mask 0x08 and, with base 0x40, the code 0x43.
  for (int t = 0; t <= 8; ++t)
    out.push_back({static_cast<std::uint16_t>(1u << t), {static_cast<std::uint8_t>(base + t), 0}});
  return out;
}

// Strips the id that the builder's bodies begin with (the test movie files the id itself).
Bytes afterId(const Bytes& body) { return Bytes(body.begin() + 2, body.end()); }

// A host that records queued actions and answers member queries from a table. A test sets a member
// by adding an entry for one node; without an entry the caller's fallback stands, which is how a
// button's own flag comes through.
class ButtonHost : public RecordingHost {
 public:
  ActionSink* actionSink() override { return &sink; }
  bool nodeMember(DisplayNode* n, NodeMember m, bool fallback) override {
    auto it = members.find({n, m});
    return it == members.end() ? fallback : it->second;
  }
  // Shared by buttons, which reach it through actionSink, and by clips, which reach it through the
  // fixture's stage, so a single list holds the codes of both in the order they were queued.
  RecordingSink sink;
  std::map<std::pair<DisplayNode*, NodeMember>, bool> members;
};

// The test movie with four shapes, five buttons and a clip. The condition buttons share one set of
// records and the basic ones use it too, so the kinds differ only in how their actions are chosen.
struct ButtonMovie : ShapeMovie {
  ButtonMovie() : ShapeMovie(8) {
    for (std::uint16_t id : {kA, kB, kC, kD}) {
      // Positions are in pixels here and are multiplied by 20 for the shape's units. For kA, x is
      // 20 and the bounds run from 400 to 600, which is 20 to 30 pixels; the shapes stand side by
      // side without overlapping.
      int x = 20 * id;
      addShape(id, {x * 20, (x + 10) * 20, 0, 200}, rectangleShape(x * 20, 0, 200, 200, 0xff000000u | id));
    }
    // Type 34 goes with the bodies that hold condition blocks and type 7 with the basic bodies,
    // which have a single action list. The two must match wherever a button is added.
    addButton(kCond, 34, afterId(buttonBody(kCond, false, records(), conditionsPerTransition(0))));
    addButton(kCondOther, 34, afterId(buttonBody(kCondOther, false, records(), conditionsPerTransition(kOtherBase))));
    addButton(kBasic, 7, afterId(basicButtonBody(kBasic, records(), {0x77, 0})));
    addButton(kBasicOther, 7, afterId(basicButtonBody(kBasicOther, records(), {0x77 + kOtherBase, 0})));
    addButton(kMenuFlagged, 34, afterId(buttonBody(kMenuFlagged, true, records(), conditionsPerTransition(0))));
    load();
    // The clip has a record but no body; its handlers are attached to the node in Fixture::place.
    addRecord(kClip, CharacterKind::NestedTimeline);
  }
};

enum class Kind { Conditions, Basic, Clip };
const char* kindName(Kind k) { return k == Kind::Conditions ? "conditions" : k == Kind::Basic ? "basic" : "clip"; }

// Two nodes of the same kind in one display, each queueing its own range of codes, so a test can
// tell which of them fired and in what order. The pointer is not hit-tested here: tests hand the
// node under it straight to trackPointer.
struct Fixture {
  explicit Fixture(Kind k) : kind(k) {
    display.host = &host;
    display.setView(rectOf(0, 0, 2000, 2000), rectOf(0, 0, 100, 100), 0, 2 | 0x10 | 0x40);
    // Records are placed at the button's depth plus their own, so the children of this button take
    // depths 11 to 15 and those of the other 21 to 25.
    tracked = place(k == Kind::Clip ? kClip : k == Kind::Basic ? kBasic : kCond, 10, 0);
    other = place(k == Kind::Clip ? kClip : k == Kind::Basic ? kBasicOther : kCondOther, 20, kOtherBase);
  }
  // This body runs before the members are destroyed, so the display is already detached from the
  // host when its own destructor starts.
  ~Fixture() { display.host = nullptr; }

  // Places a character under the root and, if it is a timeline, gives it handlers so that it acts
  // like a button. A failed placement comes back as null, which the tests assert against.
  DisplayNode* place(std::uint16_t id, std::int32_t depth, std::uint8_t base) {
    DisplayNode* n = display.placeNode(&display.root, placement(movie.record(id), depth));
    if (n && n->isTimelineKind()) {
      // A clip with a handler for every button-like event; the code is the event index plus base.
      std::vector<ClipEventRecordSpec> events;
      // One record per event, with the event's bit as its mask and base plus the bit number as its
      // code: event 12 has the mask 1 << 12 and queues 12, or 76 with base 0x40.
      for (int bit = 10; bit <= 16; ++bit) events.push_back({1u << bit, 0, {static_cast<std::uint8_t>(base + bit)}});
      Bytes block = clipEventBlock(6, events);
      // Sends the clip's actions to the fixture's stage, which writes to the host's sink, where
      // codeBytes reads them along with those of buttons.
      n->timeline->stageOverride = &stage;
      n->timeline->clipEvents = new ClipEventHandlers(n->timeline);
      n->timeline->clipEvents->addBlock(block.data(), static_cast<std::int32_t>(block.size()), 6, nullptr);
    }
    return n;
  }
  // The code byte a transition queues for a node of this fixture's kind, -1 for nothing.
  int codeFor(DisplayNode* n, BT t) const {
    // The base must agree with the one given to place and to the movie's buttons, or the expected
    // codes would belong to the wrong node.
    int base = n == other ? kOtherBase : 0;
    switch (kind) {
      case Kind::Conditions: return base + static_cast<int>(t);
      // A basic button has a single action list, which runs on release over the button. Its other
      // transitions still change the state but queue nothing, hence -1.
      case Kind::Basic: return t == BT::PressedToHover ? 0x77 + base : -1;
      case Kind::Clip: return base + clipEventIndex(transitionClipEvent(t));
    }
    return -1;
  }
  // Writes the tracker's fields directly, as if earlier pointer events had led to this state, so a
  // case can begin anywhere without firing the transitions on the way. Idle needs nothing, since a
  // new display tracks no node.
  void startIn(BS state) {
    if (state == BS::Idle) return;
    // Only buttons have records to switch; a clip has the tracker's state alone.
    if (kind != Kind::Clip) display.setButtonState(tracked, state);
    display.trackState = state;
    display.trackedButton = tracked;
    // Parent, character and depth are stored beside the node pointer and have to describe the same
    // node, so they are filled in together with it.
    display.trackedParent = tracked->parent;
    display.trackedCharacter = tracked->character;
    display.trackedDepth = static_cast<std::uint16_t>(tracked->depth);
  }
  // Sets the member on both nodes, so the answer is explicit and the character's own flag has no
  // say in the transition table.
  void setMenu(bool menu) {
    host.members[{tracked, NodeMember::MenuTracking}] = menu;
    host.members[{other, NodeMember::MenuTracking}] = menu;
  }

  Kind kind;
  ButtonMovie movie;
  ButtonHost host;  // outlives the display, which hands its timelines back
  SinkStage stage{&host.sink};
  StageDisplay display{movie.core()};
  DisplayNode* tracked = nullptr;
  DisplayNode* other = nullptr;
};

enum class Under { Nothing, Tracked, Other };
enum : int { kOnTracked = 0, kOnOther = 1 };

// One row of the state machine: a starting state, one pointer event and what must follow. An empty
// fired list also means that trackPointer has to answer false.
struct TransitionCase {
  const char* name;
  BS start;
  Under under;
  bool pressed;
  bool menu;
  std::vector<std::pair<int, BT>> fired;  // (node, transition) in order
  BS end;
  int trackedAfter;  // kOnTracked, kOnOther or -1 for none
};

// When the pointer moves between nodes, the node left fires first and the one entered second. A
// pointer that arrives already pressed enters only a node with menu tracking: IdleDragOntoButton
// stays idle, IdleDragOntoMenu goes to pressed. Without menu tracking a pressed node keeps the
// tracker when the pointer leaves it; with it the node is let go at once. Coming back from outside
// leads to pressed even with the button up, so the release needs a further event.
const TransitionCase kCases[] = {
    {"IdleNothingUp", BS::Idle, Under::Nothing, false, false, {}, BS::Idle, -1},
    {"IdleNothingDown", BS::Idle, Under::Nothing, true, true, {}, BS::Idle, -1},
    {"IdleEnter", BS::Idle, Under::Other, false, false, {{kOnOther, BT::IdleToHover}}, BS::Hover, kOnOther},
    {"IdleDragOntoMenu", BS::Idle, Under::Other, true, true, {{kOnOther, BT::IdleToPressed}}, BS::Pressed, kOnOther},
    {"IdleDragOntoButton", BS::Idle, Under::Other, true, false, {}, BS::Idle, -1},
    {"HoverLeave", BS::Hover, Under::Nothing, false, false, {{kOnTracked, BT::HoverToIdle}}, BS::Idle, -1},
    {"HoverOntoOther", BS::Hover, Under::Other, false, false,
     {{kOnTracked, BT::HoverToIdle}, {kOnOther, BT::IdleToHover}}, BS::Hover, kOnOther},
    {"HoverPressedOntoOther", BS::Hover, Under::Other, true, false, {{kOnTracked, BT::HoverToIdle}}, BS::Idle, -1},
    {"HoverPressedOntoMenu", BS::Hover, Under::Other, true, true,
     {{kOnTracked, BT::HoverToIdle}, {kOnOther, BT::IdleToPressed}}, BS::Pressed, kOnOther},
    {"HoverPress", BS::Hover, Under::Tracked, true, false, {{kOnTracked, BT::HoverToPressed}}, BS::Pressed, kOnTracked},
    {"HoverStay", BS::Hover, Under::Tracked, false, false, {}, BS::Hover, kOnTracked},
    {"PressedRelease", BS::Pressed, Under::Tracked, false, false, {{kOnTracked, BT::PressedToHover}}, BS::Hover,
     kOnTracked},
    {"PressedStay", BS::Pressed, Under::Tracked, true, false, {}, BS::Pressed, kOnTracked},
    {"PressedLeave", BS::Pressed, Under::Nothing, true, false, {{kOnTracked, BT::PressedToOutside}},
     BS::PressedOutside, kOnTracked},
    {"PressedOntoOther", BS::Pressed, Under::Other, true, false, {{kOnTracked, BT::PressedToOutside}},
     BS::PressedOutside, kOnTracked},
    {"PressedMenuLeave", BS::Pressed, Under::Nothing, true, true, {{kOnTracked, BT::PressedToIdle}}, BS::Idle, -1},
    {"PressedMenuOntoMenu", BS::Pressed, Under::Other, true, true,
     {{kOnTracked, BT::PressedToIdle}, {kOnOther, BT::IdleToPressed}}, BS::Pressed, kOnOther},
    {"PressedMenuReleasedOntoMenu", BS::Pressed, Under::Other, false, true,
     {{kOnTracked, BT::PressedToIdle}, {kOnOther, BT::IdleToHover}}, BS::Hover, kOnOther},
    {"OutsideBackPressed", BS::PressedOutside, Under::Tracked, true, false, {{kOnTracked, BT::OutsideToPressed}},
     BS::Pressed, kOnTracked},
    {"OutsideBackReleased", BS::PressedOutside, Under::Tracked, false, false, {{kOnTracked, BT::OutsideToPressed}},
     BS::Pressed, kOnTracked},
    {"OutsideStay", BS::PressedOutside, Under::Nothing, true, false, {}, BS::PressedOutside, kOnTracked},
    {"OutsideReleaseNowhere", BS::PressedOutside, Under::Nothing, false, false, {{kOnTracked, BT::OutsideToIdle}},
     BS::Idle, -1},
    {"OutsideReleaseOnOther", BS::PressedOutside, Under::Other, false, false,
     {{kOnTracked, BT::OutsideToIdle}, {kOnOther, BT::IdleToHover}}, BS::Hover, kOnOther},
};

// Runs each row for each kind: 23 rows times 3 kinds gives 69 tests.
class ButtonTransitions : public testing::TestWithParam<std::tuple<Kind, TransitionCase>> {};

TEST_P(ButtonTransitions, FireTheTableWithItsConditionBits) {
  const auto& [kind, c] = GetParam();
  Fixture f(kind);
  ASSERT_NE(f.tracked, nullptr);
  ASSERT_NE(f.other, nullptr);
  f.setMenu(c.menu);
  f.startIn(c.start);
  // Drops whatever placement and the starting state may have queued, so that only the codes of the
  // one event below are compared.
  f.host.sink.entries.clear();
  DisplayNode* under = c.under == Under::Tracked ? f.tracked : c.under == Under::Other ? f.other : nullptr;
  const bool answer = f.display.trackPointer(under, c.pressed);
  // The answer tells whether a transition took place, not whether actions were queued: a basic
  // button entered by the pointer answers true and leaves the sink empty.
  EXPECT_EQ(answer, !c.fired.empty());
  std::vector<int> want;
  for (const auto& [who, t] : c.fired) {
    int code = f.codeFor(who == kOnTracked ? f.tracked : f.other, t);
    if (code >= 0) want.push_back(code);
  }
  EXPECT_EQ(f.host.sink.codeBytes(), want);
  EXPECT_EQ(f.display.trackState, c.end);
  DisplayNode* wantTracked = c.trackedAfter == kOnTracked ? f.tracked : c.trackedAfter == kOnOther ? f.other : nullptr;
  EXPECT_EQ(f.display.trackedButton, wantTracked);
  if (kind != Kind::Clip && !c.fired.empty()) {
    // Each node that went through a transition shows the records of the state it reached.
    const auto& [who, t] = c.fired.back();
    EXPECT_EQ((who == kOnTracked ? f.tracked : f.other)->buttonState, transitionTarget(t));
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ButtonTransitions,
                         testing::Combine(testing::Values(Kind::Conditions, Kind::Basic, Kind::Clip),
                                          testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<ButtonTransitions::ParamType>& info) {
                           // Gives names such as conditions_IdleEnter. GoogleTest accepts only
                           // letters, digits and underscores here and wants each name to be
                           // unique, so row names must keep to that.
                           return std::string(kindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// Lists the children as pairs of depth and character id in sibling order, so one comparison checks
// which records are placed, where and in what order.
std::vector<std::pair<std::int32_t, std::uint16_t>> shown(const DisplayNode* button) {
  std::vector<std::pair<std::int32_t, std::uint16_t>> out;
  for (const DisplayNode* n = button->firstChild; n; n = n->nextSibling) out.push_back({n->depth, n->character->id});
  return out;
}

// Gives the first child at that depth, or null when there is none, which tests use to show that a
// record has gone.
DisplayNode* childAt(DisplayNode* parent, std::int32_t depth) {
  for (DisplayNode* n = parent->firstChild; n; n = n->nextSibling)
    if (n->depth == depth) return n;
  return nullptr;
}

TEST(Buttons, RecordsShowByStateAtTheirDepthOffsets) {
  Fixture f(Kind::Conditions);
  DisplayNode* b = f.tracked;
  using Shown = std::vector<std::pair<std::int32_t, std::uint16_t>>;
  // The button stands at depth 10, so idle A with offset 1 is at 11 and D with offset 5 at 15.
  EXPECT_EQ(shown(b), (Shown{{11, kA}, {15, kD}}));
  // The idle record keeps its colour transform; the hit-test record is never shown.
  EXPECT_EQ(b->firstChild->colorTransform.redMultiplier, 128);
  struct Step {
    BS state;
    Shown want;
  };
  // PressedOutside shows the hover records, as no record has a mask bit of its own for it. The
  // last step returns to idle, which the check after the loop starts from.
  const Step steps[] = {{BS::Hover, {{12, kB}, {15, kD}}},
                        {BS::Pressed, {{13, kC}}},
                        {BS::PressedOutside, {{12, kB}, {15, kD}}},
                        {BS::Idle, {{11, kA}, {15, kD}}}};
  for (const Step& s : steps) {
    f.display.setButtonState(b, s.state);
    EXPECT_EQ(shown(b), s.want) << static_cast<int>(s.state);
    EXPECT_EQ(b->buttonState, s.state);
  }
  // A record shown in both idle and hover stays where it is between them.
  DisplayNode* shared = childAt(b, 15);
  f.display.setButtonState(b, BS::Hover);
  // Compares node pointers, not just ids: the child must be kept, not removed and placed again.
  EXPECT_EQ(childAt(b, 15), shared);
}

TEST(Buttons, DisabledButtonsReturnToIdleAndFireNothing) {
  Fixture f(Kind::Conditions);
  f.host.members[{f.tracked, NodeMember::Enabled}] = false;
  // The answer is true although nothing fires and no node ends up tracked, unlike a plain idle
  // event, which answers false.
  EXPECT_TRUE(f.display.trackPointer(f.tracked, false));
  EXPECT_EQ(f.display.trackState, BS::Idle);
  EXPECT_EQ(f.display.trackedButton, nullptr);
  EXPECT_TRUE(f.host.sink.entries.empty());
  // A button disabled while it was pressed goes back to its idle records.
  f.startIn(BS::Pressed);
  EXPECT_EQ(childAt(f.tracked, 13)->character->id, kC);
  EXPECT_TRUE(f.display.trackPointer(f.tracked, false));
  EXPECT_EQ(f.tracked->buttonState, BS::Idle);
  EXPECT_NE(childAt(f.tracked, 11), nullptr);
  EXPECT_EQ(childAt(f.tracked, 13), nullptr);
  EXPECT_TRUE(f.host.sink.entries.empty());
}

TEST(Buttons, MenuTrackingDefaultsToTheCharactersFlag) {
  Fixture f(Kind::Conditions);
  DisplayNode* menu = f.place(kMenuFlagged, 30, 0);
  // Pressed from the start, so this is a drag onto the node, the event whose outcome depends on
  // menu tracking. No member is set, so the character's flag decides: false for this button, true
  // for the next.
  EXPECT_FALSE(f.display.trackPointer(f.tracked, true));
  EXPECT_TRUE(f.display.trackPointer(menu, true));
  EXPECT_EQ(f.display.trackState, BS::Pressed);
  EXPECT_EQ(f.host.sink.codeBytes(), (std::vector<int>{static_cast<int>(BT::IdleToPressed)}));
  // The member, when the script sets it, wins over the flag.
  f.display.trackPointer(nullptr, false);
  // Set only after the pointer has left the menu button, so that leaving it still follows the
  // character's flag and ends in idle.
  f.host.members[{menu, NodeMember::MenuTracking}] = false;
  f.display.trackPointer(nullptr, false);
  EXPECT_FALSE(f.display.trackPointer(menu, true));
}

TEST(Buttons, RemovingTheTrackedNodeEmptiesTheTracker) {
  for (Kind kind : {Kind::Conditions, Kind::Clip}) {
    for (bool parked : {false, true}) {
      // Parking concerns clips alone, so the button kind runs just once.
      if (parked && kind != Kind::Clip) continue;
      SCOPED_TRACE(std::string(kindName(kind)) + (parked ? " parked" : ""));
      Fixture f(kind);
      f.host.queuesOnRemove = parked;  // its removal actions keep a clip parked
      // A drag onto a node without menu tracking answers false, and the second call then enters it
      // with the button up. Either way the node is tracked before the press on the next line.
      ASSERT_TRUE(f.display.trackPointer(f.tracked, true) || f.display.trackPointer(f.tracked, false));
      f.display.trackPointer(f.tracked, true);
      ASSERT_EQ(f.display.trackedButton, f.tracked);
      EXPECT_TRUE(f.display.removeAtDepth(&f.display.root, 10));
      EXPECT_EQ(f.display.trackedButton, nullptr);
      // No transition is left to fire for the removed node, and the state falls back to idle.
      EXPECT_FALSE(f.display.trackPointer(nullptr, false));
      EXPECT_EQ(f.display.trackState, BS::Idle);
      // The emptied tracker still works: the other node is entered as from a fresh start.
      EXPECT_TRUE(f.display.trackPointer(f.other, false));
      EXPECT_EQ(f.display.trackedButton, f.other);
    }
  }
  // A button inside a clip goes with the clip.
  Fixture f(Kind::Conditions);
  DisplayNode* clip = f.place(kClip, 30, 0);
  DisplayNode* inner = f.display.placeNode(clip, placement(f.movie.record(kCond), 1));
  f.display.trackPointer(inner, false);
  ASSERT_EQ(f.display.trackedButton, inner);
  f.display.removeAtDepth(&f.display.root, 30);
  EXPECT_EQ(f.display.trackedButton, nullptr);
  // Answers false because the tracker was emptied with the clip; a button still tracked in hover
  // would fire HoverToIdle here.
  EXPECT_FALSE(f.display.trackPointer(nullptr, false));
}

TEST(Buttons, TrackingSurvivesARebuild) {
  Fixture f(Kind::Conditions);
  f.display.trackPointer(f.tracked, false);
  f.display.trackPointer(f.tracked, true);
  ASSERT_EQ(f.display.trackState, BS::Pressed);
  DisplayNode* old = f.tracked;
  f.display.beginRebuild(&f.display.root);
  // Same character, parent and depth as the tracked button, so the replayed node takes over its
  // pressed state and its place in the tracker while the rebuild lasts.
  DisplayNode* replayed = f.display.placeNode(&f.display.root, placement(f.movie.record(kCond), 10));
  ASSERT_NE(replayed, nullptr);
  EXPECT_EQ(replayed->buttonState, BS::Pressed);
  EXPECT_EQ(childAt(replayed, 13)->character->id, kC);
  EXPECT_EQ(f.display.trackedButton, replayed);
  f.display.endRebuild();
  EXPECT_EQ(f.display.root.firstChild, old);  // the old node stays, and so does its role
  EXPECT_EQ(f.display.trackedButton, old);
  f.host.sink.entries.clear();
  // The release reaches the old node as if no rebuild had come between press and release.
  EXPECT_TRUE(f.display.trackPointer(old, false));
  EXPECT_EQ(f.host.sink.codeBytes(), (std::vector<int>{static_cast<int>(BT::PressedToHover)}));
}

// Feeds button bodies with broken offsets or missing bytes and checks that what comes before the
// damage still works while the rest is left out.
TEST(Buttons, WalksStopAtTheEndOfTheDefinition) {
  struct Case {
    const char* name;
    Bytes body;  // after the id
    std::vector<int> pressedToHover;  // code bytes queued for the release
    std::vector<std::int32_t> idleDepths;
  };
  std::vector<ButtonRecordSpec> two = {{0x01, kA, 1, {}, {}}, {0x01, kB, 2, {}, {}}};
  // The three blocks share the mask 0x08, the bit of PressedToHover, so a single release runs them
  // all and the codes show how far the walk came.
  std::vector<ButtonConditionSpec> blocks = {{0x08, {1, 0}}, {0x08, {2, 0}}, {0x08, {3, 0}}};
  auto withNext = [&](std::int64_t next) {
    std::vector<ButtonConditionSpec> b = blocks;
    // Changes the second block only. A bad offset rules out the block that holds it as well as
    // those after it, so just code 1 remains; -1 keeps the builder's own offset.
    b[1].nextOverride = next;
    return afterId(buttonBody(kCond, false, two, b));
  };
  Bytes truncated = afterId(buttonBody(kCond, false, two, {}));
  truncated.resize(truncated.size() - 4);  // into the second record's matrix
  Bytes basic = afterId(basicButtonBody(kBasic, two, {9, 0}));
  Bytes basicNoEnd = afterId(basicButtonBody(kBasic, two, {}));
  basicNoEnd.pop_back();  // no end byte: no actions
  const Case cases[] = {
      {"sound", withNext(-1), {1, 2, 3}, {11, 12}},
      {"next block past the end", withNext(1000), {1}, {11, 12}},
      {"next block inside its own header", withNext(2), {1}, {11, 12}},
      {"first block past the end", afterId(buttonBody(kCond, false, two, blocks, 5000)), {}, {11, 12}},
      {"record cut short", truncated, {}, {11}},
      {"basic", basic, {9}, {11, 12}},
      {"basic without the end byte", basicNoEnd, {}, {11, 12}},
  };
  for (const Case& c : cases) {
    ShapeMovie movie(8);
    for (std::uint16_t id : {kA, kB}) movie.addShape(id, {0, 200, 0, 200}, rectangleShape(0, 0, 200, 200, 0xff0000ff));
    // True for names that begin with "basic", so the name of a case also chooses its character and
    // body type.
    bool isBasic = std::string(c.name).rfind("basic", 0) == 0;
    movie.addButton(isBasic ? kBasic : kCond, isBasic ? 7 : 34, c.body);
    movie.load();
    ButtonHost host;
    StageDisplay display(movie.core());
    display.host = &host;
    DisplayNode* b = display.placeNode(&display.root, placement(movie.record(isBasic ? kBasic : kCond), 10));
    ASSERT_NE(b, nullptr) << c.name;
    std::vector<std::int32_t> depths;
    for (DisplayNode* n = b->firstChild; n; n = n->nextSibling) depths.push_back(n->depth);
    EXPECT_EQ(depths, c.idleDepths) << c.name;
    // Fires the transition directly, without the tracker, since only the walk over the actions
    // matters here.
    display.fireButtonTransition(b, BT::PressedToHover);
    EXPECT_EQ(host.sink.codeBytes(), c.pressedToHover) << c.name;
    // The display is declared last and so destroyed first; it is detached from the host before
    // that, as in the fixture.
    display.host = nullptr;
  }
}

// A record that names the button itself or one of its ancestors is skipped, as placing it would
// nest buttons without end.
TEST(Buttons, RecordsNamingAButtonAboveThemAreNotPlaced) {
  ShapeMovie movie(8);
  movie.addShape(kA, {0, 200, 0, 200}, rectangleShape(0, 0, 200, 200, 0xff0000ff));
  // Button 60 shows itself and button 61, which shows 60 again, and the shape.
  movie.addButton(60, 7, afterId(basicButtonBody(60, {{0x01, 60, 1, {}, {}}, {0x01, 61, 2, {}, {}}}, {0})));
  movie.addButton(61, 7, afterId(basicButtonBody(61, {{0x01, 60, 1, {}, {}}, {0x01, kA, 2, {}, {}}}, {0})));
  movie.load();
  StageDisplay display(movie.core());
  DisplayNode* b = display.placeNode(&display.root, placement(movie.record(60), 10));
  ASSERT_NE(b, nullptr);
  using Shown = std::vector<std::pair<std::int32_t, std::uint16_t>>;
  // The record of 60 at depth 11 is missing and 61 stands at 10 + 2 = 12.
  EXPECT_EQ(shown(b), (Shown{{12, 61}}));
  // Offsets add up through the nesting: inside 61 the shape is at 12 + 2 = 14, and the record of
  // 60 is skipped here too, with 60 now the parent's parent.
  EXPECT_EQ(shown(b->firstChild), (Shown{{14, kA}}));
}

TEST(Buttons, FocusBoundsAreTheHitArea) {
  Fixture f(Kind::Conditions);
  Rect r;
  f.tracked->focusBounds(&r);
  // The hit-test record is shape A: 20..30 pixels wide, 0..10 high, in sub-pixels of the camera.
  Rect want = f.display.camera.transformRect(f.movie.record(kA)->bounds);
  EXPECT_EQ(r, want);
  // Rules out a match between two empty rectangles, which would pass the comparison above without
  // proving anything.
  EXPECT_FALSE(r.isEmpty());
}

}  // namespace
