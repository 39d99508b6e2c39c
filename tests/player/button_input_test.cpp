// Buttons driven by the pointer and the keyboard through the player: their records as drawn, the
// capture while pressed, Tab and the focus rectangle, Enter and Space on the focused button.
#include <gtest/gtest.h>

#include "tests/player/input_host.h"
#include "tests/support/input_movie.h"

using namespace testmovie;

namespace {

// Colours as the records draw them (blue, green, red bytes of a frame pixel).
constexpr std::uint32_t kIdle = 0xff808080u, kHover = 0xff00ff00u, kPressed = 0xff0000ffu;

// Two buttons, "a" at pixels 10..30 and "b" at 50..70 (both rows 10..30), on a 100 x 100 view.
class ButtonInputTest : public testing::Test {
 protected:
  ScopedFakeClock clock{1000};
  CoreContext context;
  InputHost host{&context};

  void SetUp() override {
    InputMovieSpec layout;
    InputButtonSpec a, b;
    a.name = "a";
    a.x = a.y = 200;
    b.name = "b";
    b.x = 1000;
    b.y = 200;
    a.idle = b.idle = kIdle;
    a.hover = b.hover = kHover;
    a.pressed = b.pressed = kPressed;
    layout.buttons = {a, b};
    host.setView(100, 100);
    ASSERT_TRUE(host.loadMovie(inputMovie(layout)));
    host.drawNow();
  }
  // The colour drawn at a pixel as 0xffBBGGRR, the records' own rgba form.
  std::uint32_t colourAt(int x, int y) {
    host.drawNow();
    const std::uint8_t* p = host.framePixels() + y * host.frameRowBytes() + x * 4;
    return 0xff000000u | static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  DisplayNode* a() { return host.find("a"); }
  DisplayNode* b() { return host.find("b"); }
  Rect focusBounds(DisplayNode* n) {
    Rect r;
    n->focusBounds(&r);
    return r;
  }
  void press(SpecialKey key, bool shift = false) {
    KeyEvent e(static_cast<std::int32_t>(key), true, shift, false, false, 0, true);
    host.keyDown(e);
    host.keyPress(e, nullptr);
    host.keyUp(e);
  }
};

TEST_F(ButtonInputTest, ThePointerTakesAButtonThroughItsStates) {
  EXPECT_EQ(colourAt(20, 20), kIdle);
  host.mouseMove(20, 20, false);
  EXPECT_EQ(colourAt(20, 20), kHover);
  int captures = host.captures;
  host.mouseDown(20, 20);
  EXPECT_EQ(colourAt(20, 20), kPressed);
  EXPECT_EQ(host.captures, captures + 1);  // held while pressed
  EXPECT_EQ(host.panning, 0);
  host.mouseMove(40, 20, false);  // pressed and outside: the hover look
  EXPECT_EQ(host.display.trackState, ButtonTrackState::PressedOutside);
  EXPECT_EQ(colourAt(20, 20), kHover);
  host.mouseMove(25, 20, false);
  EXPECT_EQ(colourAt(20, 20), kPressed);
  host.mouseUp(25, 20);
  EXPECT_EQ(colourAt(20, 20), kHover);
  // From one button straight onto the other in one move.
  host.mouseMove(60, 20, false);
  EXPECT_EQ(colourAt(20, 20), kIdle);
  EXPECT_EQ(colourAt(60, 20), kHover);
  EXPECT_EQ(host.display.trackedButton, b());
  // Released outside every button after pressing one: back to idle.
  host.mouseDown(60, 20);
  host.mouseMove(90, 90, false);
  host.mouseUp(90, 90);
  EXPECT_EQ(colourAt(60, 20), kIdle);
  EXPECT_EQ(host.display.trackedButton, nullptr);
}

TEST_F(ButtonInputTest, APointerThatLeavesTheViewLetsTheButtonGo) {
  host.mouseMove(20, 20, false);
  ASSERT_EQ(host.display.trackedButton, a());
  host.cancelMouse(true);
  EXPECT_EQ(host.mouseFocusState, -1);
  EXPECT_EQ(host.display.trackedButton, nullptr);
  EXPECT_EQ(colourAt(20, 20), kIdle);
}

TEST_F(ButtonInputTest, TabShowsTheFocusRectangleOnEachButtonAndThePointerHidesIt) {
  press(SpecialKey::Tab);
  EXPECT_EQ(host.tabFocus.node, a());
  EXPECT_EQ(host.display.focusRect, focusBounds(a()));
  EXPECT_FALSE(host.display.focusRect.isEmpty());
  EXPECT_EQ(colourAt(20, 20), kHover);
  press(SpecialKey::Tab);
  EXPECT_EQ(host.tabFocus.node, b());
  EXPECT_EQ(host.display.focusRect, focusBounds(b()));
  EXPECT_EQ(colourAt(20, 20), kIdle);
  EXPECT_EQ(colourAt(60, 20), kHover);
  press(SpecialKey::Tab, true);
  EXPECT_EQ(host.tabFocus.node, a());
  // The pointer taking over a button hides the rectangle and keeps the entry for the keys.
  host.mouseMove(60, 20, false);
  EXPECT_TRUE(host.display.focusRect.isEmpty());
  EXPECT_EQ(host.tabFocus.node, nullptr);
  EXPECT_EQ(host.currentFocusEntry.node, a());
  // The next Tab goes on from the entry the pointer left.
  press(SpecialKey::Tab);
  EXPECT_EQ(host.tabFocus.node, b());
}

TEST_F(ButtonInputTest, ArrowKeysMoveTheFocusBetweenButtons) {
  press(SpecialKey::Tab);
  ASSERT_EQ(host.tabFocus.node, a());
  press(SpecialKey::Right);
  EXPECT_EQ(host.tabFocus.node, b());
  EXPECT_EQ(host.display.focusRect, focusBounds(b()));
  press(SpecialKey::Right);  // nothing further right
  EXPECT_EQ(host.tabFocus.node, b());
  press(SpecialKey::Left);
  EXPECT_EQ(host.tabFocus.node, a());
}

TEST_F(ButtonInputTest, EnterAndSpacePressAndReleaseTheFocusedButton) {
  // Without a focus rectangle the keys are not navigation.
  host.tracked.clear();
  press(SpecialKey::Enter);
  EXPECT_TRUE(host.tracked.empty());
  press(SpecialKey::Tab);
  for (SpecialKey key : {SpecialKey::Enter, SpecialKey::Space}) {
    host.tracked.clear();
    KeyEvent e(static_cast<std::int32_t>(key), true, false, false, false, 0, true);
    // Space arrives as the typed character; Enter as the special key.
    if (key == SpecialKey::Space) e = KeyEvent(' ', false, false, false, false, 0, true);
    EXPECT_EQ(host.keyPress(e, nullptr), 1);
    std::vector<std::string> expected = {"a down changed", "a up changed"};
    EXPECT_EQ(host.tracked, expected);
    EXPECT_EQ(host.mouseFocusState, -1);
    EXPECT_EQ(host.display.trackState, ButtonTrackState::Hover);
    EXPECT_EQ(host.tabFocus.node, a());
  }
}

TEST_F(ButtonInputTest, AButtonThatAsksForNoFocusRectangleGetsNone) {
  a()->focusRectSetting = 0;
  press(SpecialKey::Tab);
  EXPECT_EQ(host.tabFocus.node, a());
  EXPECT_TRUE(host.display.focusRect.isEmpty());
  b()->focusRectSetting = -1;
  host.display.focusRectDefault = 0;
  press(SpecialKey::Tab);
  EXPECT_TRUE(host.display.focusRect.isEmpty());
  host.display.focusRectDefault = 1;
  press(SpecialKey::Tab, true);
  press(SpecialKey::Tab);
  EXPECT_EQ(host.display.focusRect, focusBounds(b()));
}

}  // namespace

namespace {

TEST(ButtonLikeClipTest, AClipWithButtonLikeHandlersIsTrackedAndTakesTheFocus) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  InputHost host(&context);
  InputMovieSpec layout;
  InputClipSpec plain, pressable;
  plain.name = "plain";
  plain.x = plain.y = 200;
  pressable.name = "pressable";
  pressable.x = 1000;
  pressable.y = 200;
  pressable.events = static_cast<std::uint32_t>(ClipEvent::ButtonPressed) | static_cast<std::uint32_t>(ClipEvent::ButtonReleased);
  layout.clips = {plain, pressable};
  host.setView(100, 100);
  ASSERT_TRUE(host.loadMovie(inputMovie(layout)));
  host.mouseMove(60, 20, false);
  EXPECT_EQ(host.display.trackedButton, host.find("pressable"));
  host.mouseDown(60, 20);
  EXPECT_EQ(host.display.trackState, ButtonTrackState::Pressed);
  host.mouseUp(60, 20);
  host.mouseMove(20, 20, false);  // a clip without such handlers is no button
  EXPECT_EQ(host.display.trackedButton, nullptr);
  // Only the clip with handlers is in the tab order without a tab-enabled member.
  host.moveFocusInTabOrder(false);
  EXPECT_EQ(InputHost::nameOf(host.tabFocus.node), "pressable");
  host.moveFocusInTabOrder(false);
  EXPECT_EQ(InputHost::nameOf(host.tabFocus.node), "pressable");
  EXPECT_FALSE(host.display.focusRect.isEmpty());
}

}  // namespace

namespace {

TEST(StillPointerTest, AButtonMovingUnderAStillPointerIsEnteredAtTheNextFrame) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  InputHost host(&context);
  InputMovieSpec layout;
  layout.frameCount = 2;
  InputButtonSpec a;
  a.name = "a";
  a.x = a.y = 200;
  layout.buttons = {a};
  layout.secondFrameMoves = {{1, 1000, 200}};  // under the pointer at (60, 20)
  host.setView(100, 100);
  ASSERT_TRUE(host.loadMovie(inputMovie(layout)));
  host.mouseMove(60, 20, false);
  EXPECT_EQ(host.display.trackedButton, nullptr);
  ASSERT_TRUE(host.runOneFrame(clock));
  EXPECT_EQ(host.display.trackedButton, host.find("a"));
  EXPECT_EQ(host.display.trackState, ButtonTrackState::Hover);
  // A pointer that left the view is not tracked again by the frames.
  host.cancelMouse(true);
  ASSERT_TRUE(host.runOneFrame(clock));
  EXPECT_EQ(host.display.trackedButton, nullptr);
}

}  // namespace
