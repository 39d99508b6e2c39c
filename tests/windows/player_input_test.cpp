// The window's pointer, wheel, key and character messages reach the player as its calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "tests/support/input_movie.h"
#include "windows/app/player_window.h"
#include "windows/platform/headless.h"
#include "windows/platform/virtual_keys.h"

namespace {

// A player window that writes down the calls it would pass to the movie. Tests send window
// messages and then compare these lists.
class RecordingWindow : public PlayerWindow {
 public:
  using PlayerWindow::PlayerWindow;
  bool broadcastToListeners(ListenerEvent event, const ListenerArguments& arguments) override {
    // Each broadcast adds one entry to both lists, so the last number belongs to the last event.
    events.push_back(event);
    numbers.push_back(arguments.number);
    return false;
  }
  bool fireKeyCodeEvent(DisplayNode*, std::int32_t keyCode) override {
    // The press is noted and reported as not handled, so the player carries on as if no clip had
    // taken the key.
    pressed.push_back(keyCode);
    return false;
  }
  bool clipMember(DisplayNode*, ClipMember member, bool fallback) override {
    // Every clip counts as enabled for Tab; other members keep the fallback the player passed in.
    return member == ClipMember::TabEnabled ? true : fallback;
  }
  int count(ListenerEvent e) const {
    int n = 0;
    for (ListenerEvent x : events) n += x == e;
    return n;
  }
  std::vector<ListenerEvent> events;
  std::vector<double> numbers;
  std::vector<std::int32_t> pressed;  // key codes of key presses
};

class PlayerInputTest : public testing::Test {
 protected:
  void SetUp() override {
    window = static_cast<HeadlessWindow*>(platform.createWindow(WindowOptions{}));
    // The tests rely on this size: a pointer at x 150 is outside the window, and panning distances
    // are scaled by it.
    window->setClientSize(100, 100);
    player.attachWindow(window);
    testmovie::InputMovieSpec layout;
    testmovie::InputClipSpec clip;
    clip.name = "a";
    layout.clips = {clip};
    std::vector<std::uint8_t> bytes = testmovie::inputMovie(layout);
    // The movie is opened, fed in one piece and then finished, in that order; only after that is
    // it checked to be ready.
    player.openMainMovie("input", false, nullptr);
    player.feedMainMovie(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    player.finishMainMovie(true);
    ASSERT_TRUE(player.movieReady);
  }
  // The message goes straight to the window without the queue, so its effects can be checked as
  // soon as this returns.
  void key(std::uint32_t id, std::int32_t virtualKey, intptr_t state) {
    window->sendMessage(id, static_cast<uintptr_t>(virtualKey), state);
  }

  ScopedFakeClock clock{1000};
  HeadlessPlatform platform;
  CoreContext core;
  // Takes a pointer to core, which therefore has to be declared above it.
  RecordingWindow player{&core};
  HeadlessWindow* window = nullptr;
};

TEST_F(PlayerInputTest, WheelNotchesTimesTheLinesAreTheDeltaAndPartsOfANotchGiveNothing) {
  // A notch is 120 and parts are cut off towards zero: 240 is 2 notches, times 3 lines gives 6,
  // and -300 is 2.5 notches down, counted as 2, giving -6. Parts are not saved up either: the 60
  // of the first case and the later 119 would make 179, more than a notch, yet 119 gives no call.
  struct {
    std::int32_t wheel, lines;
    int calls;
    double delta;
  } cases[] = {{60, 3, 0, 0}, {240, 3, 1, 6}, {-120, 3, 1, -3}, {240, 1, 1, 2}, {119, 3, 0, 0}, {-300, 3, 1, -6}};
  for (auto& c : cases) {
    player.events.clear();
    player.numbers.clear();
    player.wheelScrollLines = c.lines;
    window->sendMessage(kMessageMouseWheel, static_cast<uintptr_t>(static_cast<intptr_t>(c.wheel)), packPoint(10, 10));
    ASSERT_EQ(player.count(ListenerEvent::PointerWheel), c.calls) << c.wheel;
    // Without a call the list is empty, and back() must not be used on an empty vector.
    if (c.calls) {
      EXPECT_EQ(player.numbers.back(), c.delta) << c.wheel;
    }
  }
}

TEST_F(PlayerInputTest, KeysAndCharactersArriveOnceEach) {
  struct Case {
    const char* name;
    std::uint32_t message;
    std::int32_t key;
    intptr_t state;
    int keyDowns, keyUps;
    // Keys that type a character get their press from the character message: A down gives none,
    // the typed a gives 65. Tab, Escape and the arrows give it on key down, so the typed 9 that
    // follows a Tab adds nothing. This split keeps a key from being reported twice.
    std::vector<std::int32_t> pressed;
  } cases[] = {
      {"tabDown", kMessageKeyDown, kVirtualKeyTab, 0, 1, 0, {9}},
      {"tabTyped", kMessageCharacter, 9, 0, 0, 0, {}},
      {"returnTyped", kMessageCharacter, 13, 0, 0, 0, {}},
      {"backspaceTyped", kMessageCharacter, 8, 0, 0, 0, {}},
      {"letterDown", kMessageKeyDown, 'A', packKeyState(0, 'a'), 1, 0, {}},
      {"letterTyped", kMessageCharacter, 'a', 0, 0, 0, {65}},
      {"spaceDown", kMessageKeyDown, kVirtualKeySpace, 0, 1, 0, {}},
      {"spaceTyped", kMessageCharacter, ' ', 0, 0, 0, {32}},
      {"leftDown", kMessageKeyDown, 37, 0, 1, 0, {37}},
      {"escapeDown", kMessageKeyDown, kVirtualKeyEscape, 0, 1, 0, {27}},
      {"f1Down", kMessageKeyDown, kVirtualKeyF1, 0, 1, 0, {}},
      {"keypadSevenWithNumLock", kMessageKeyDown, 103, kKeyStateNumLock, 1, 0, {}},
      {"keypadSevenWithoutNumLockIsHome", kMessageKeyDown, 103, 0, 1, 0, {36}},
      {"keyUp", kMessageKeyUp, 'A', 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player.events.clear();
    player.pressed.clear();
    key(c.message, c.key, c.state);
    EXPECT_EQ(player.count(ListenerEvent::KeyDown), c.keyDowns);
    EXPECT_EQ(player.count(ListenerEvent::KeyUp), c.keyUps);
    EXPECT_EQ(player.pressed, c.pressed);
  }
  // The event keeps the last key sent. With Num Lock on, key 103 becomes the digit 7 and is marked
  // as coming from the keypad.
  key(kMessageKeyDown, 103, kKeyStateNumLock);
  EXPECT_EQ(player.keyEvent.code, '7');
  EXPECT_EQ(player.keyEvent.keypad, 1);
  key(kMessageKeyDown, 'A', packKeyState(kModifierShift, 'a'));
  EXPECT_EQ(player.keyEvent.code, 'A');
  EXPECT_EQ(player.keyEvent.shift, 1);
}

TEST_F(PlayerInputTest, ThePointerReachesThePlayerAndPanningHoldsTheCapture) {
  window->sendMessage(kMessageMouseMove, 0, packPoint(20, 30));
  EXPECT_EQ(player.count(ListenerEvent::PointerMove), 1);
  EXPECT_EQ(player.mousePosition, (Point{20, 30}));
  window->sendMessage(kMessageLeftDown, 0, packPoint(20, 30));
  EXPECT_EQ(player.count(ListenerEvent::PointerDown), 1);
  EXPECT_TRUE(window->hasFocus());
  // No button and no zoom: nothing holds the pointer.
  EXPECT_FALSE(window->hasCapture());
  window->sendMessage(kMessageLeftUp, 0, packPoint(20, 30));
  EXPECT_EQ(player.count(ListenerEvent::PointerUp), 1);
  // The movie has to be zoomed in before a press can start panning; the same press above took no
  // capture.
  player.zoomToRect(1000, 1000, 500, 500);
  window->sendMessage(kMessageLeftDown, 0, packPoint(50, 50));
  EXPECT_TRUE(player.panning);
  EXPECT_TRUE(window->hasCapture());
  window->sendMessage(kMessageMouseMove, 0, packPoint(40, 40));
  // The view of 1000 units spans 100 pixels, so a pixel is 10 units. Moving 10 pixels left and up
  // shifts the view by 100 units on both axes.
  EXPECT_EQ(player.zoomRect, (Rect{100, 1100, 100, 1100}));
  window->sendMessage(kMessageLeftUp, 0, packPoint(40, 40));
  EXPECT_FALSE(player.panning);
  EXPECT_FALSE(window->hasCapture());
}

TEST_F(PlayerInputTest, AFrameTickWithThePointerGoneCancelsThePointer) {
  window->setPointer(20, 20, true);
  window->sendMessage(kMessageMouseMove, 0, packPoint(20, 20));
  ASSERT_EQ(player.mouseFocusState, 0);
  player.frameTick();
  EXPECT_EQ(player.mouseFocusState, 0);
  // x 150 lies beyond the 100 pixels of the window, so the next tick finds the pointer gone
  // without any message.
  window->setPointer(150, 20, true);
  player.frameTick();
  EXPECT_EQ(player.mouseFocusState, -1);
  window->sendMessage(kMessageMouseMove, 0, packPoint(30, 20));
  // The coordinates are inside the window this time, so position alone cannot tell that the
  // pointer has left.
  window->setPointer(30, 20, false);  // over another window
  player.frameTick();
  EXPECT_EQ(player.mouseFocusState, -1);
}

TEST_F(PlayerInputTest, CorruptDataIsReportedToTheUserAtTheNextEvent) {
  // Setting the flag shows nothing by itself; the warning waits for the next message from the
  // window.
  player.setCorruptDataFlag();
  window->sendMessage(kMessageMouseMove, 0, packPoint(20, 30));
  ASSERT_EQ(platform.cannedDialogs().asked().size(), 1u);
  EXPECT_EQ(platform.cannedDialogs().asked()[0].kind, "warning");
  EXPECT_FALSE(player.movieReady);
  // The event that brought up the warning is used up by it and does not reach the movie.
  EXPECT_TRUE(player.events.empty());
}

}  // namespace

namespace {

TEST_F(PlayerInputTest, TheKeyboardStateReachesThePlayerOnlyWhileTheWindowHasTheFocus) {
  struct {
    // The first three values set up the window and key, the last two are what the player must see.
    // In the fourth row the key is down and toggled, but without the focus both read false.
    bool focused, down, toggled;
    bool seenDown, seenToggled;
  } cases[] = {
      {true, true, false, true, false},
      {true, false, true, false, true},
      {true, true, true, true, true},
      {false, true, true, false, false},
      {true, false, false, false, false},
  };
  // The queries go through the Player base class. Within this test the name hides the fixture's
  // core.
  Player& core = player;
  for (auto& c : cases) {
    window->setFocused(c.focused);
    platform.setKeyState('A', c.down, c.toggled);
    EXPECT_EQ(core.hostIsKeyDown('A'), c.seenDown) << c.focused << c.down << c.toggled;
    EXPECT_EQ(core.hostIsKeyToggled('A'), c.seenToggled) << c.focused << c.down << c.toggled;
    // Only A is ever set here, so an answer for B would mean that key states are mixed up.
    EXPECT_FALSE(core.hostIsKeyDown('B')) << "another key";
  }
}

}  // namespace
