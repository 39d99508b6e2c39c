// Input scripts: what each line means, and the lines that are refused.
#include <gtest/gtest.h>

#include "tests/player/input_host.h"
#include "tests/support/input_movie.h"
#include "tests/support/input_script.h"

namespace {

TEST(InputScriptTest, LinesBecomeEventsSortedByFrame) {
  std::vector<InputEvent> events;
  std::string error;
  // The frames are listed as 3, 3, 4, 2, 6, 1 and must come back as 1, 2, 3, 3, 4, 6. The comment
  // and the empty line give no event, and the carriage return after "up" must not count as an
  // extra word, which would get the line refused.
  ASSERT_TRUE(parseInputScript("# a comment\n\n3 move 120 40\n3 down\n4 up\r\n2 key shift+Tab\n6 text a b\n1 wheel -2\n",
                               &events, &error))
      << error;
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, InputEvent::Kind::Wheel);
  // A wheel event carries its notches in x, sign included.
  EXPECT_EQ(events[0].x, -2);
  EXPECT_EQ(events[1].kind, InputEvent::Kind::Key);
  // The "shift+" prefix is taken off the key name and kept as a flag.
  EXPECT_EQ(events[1].text, "Tab");
  EXPECT_TRUE(events[1].shift);
  EXPECT_EQ(events[2].kind, InputEvent::Kind::Move);
  EXPECT_EQ(events[2].frame, 3);
  EXPECT_EQ(events[2].x, 120);
  EXPECT_EQ(events[2].y, 40);
  EXPECT_EQ(events[3].kind, InputEvent::Kind::Down);  // same frame: script order
  EXPECT_EQ(events[4].kind, InputEvent::Kind::Up);
  EXPECT_EQ(events[5].kind, InputEvent::Kind::Text);
  EXPECT_EQ(events[5].text, "a b");
}

TEST(InputScriptTest, BadLinesAreRefusedWithTheirNumber) {
  struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"move 1 2\n", "line 1: a frame number comes first"},
      {"-1 down\n", "line 1: a frame number comes first"},
      {"1\n", "line 1: an event comes after the frame"},
      {"1 down\n2 move 5\n", "line 2: move takes X and Y"},
      {"1 jump\n", "line 1: unknown event"},
      {"1 key Hyper\n", "line 1: unknown key name"},
      {"1 key F13\n", "line 1: unknown key name"},
      {"1 key\n", "line 1: key takes a key name"},
      {"1 hold\n", "line 1: hold takes a key name"},
      {"1 release Hyper\n", "line 1: unknown key name"},
      {"1 text\n", "line 1: text takes the characters to type"},
      {"1 up now\n", "line 1: more than the event takes"},
      {"1 wheel up\n", "line 1: wheel takes a number of notches"},
  };
  // A fresh event list and error string for each script keep one case's message from passing for
  // the next one's.
  for (auto& c : cases) {
    std::vector<InputEvent> events;
    std::string error;
    EXPECT_FALSE(parseInputScript(c.script, &events, &error)) << c.script;
    EXPECT_EQ(error, c.error);
  }
}

TEST(InputScriptTest, KeysArriveAsTheProgramDeliversThem) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  InputHost host(&context);
  host.setView(100, 100);
  testmovie::InputMovieSpec layout;
  testmovie::InputClipSpec clip;
  clip.name = "a";
  layout.clips = {clip};
  ASSERT_TRUE(host.loadMovie(testmovie::inputMovie(layout)));
  // Tab needs a clip that accepts the focus; without this entry the FocusChanged notice expected
  // below would have no clip to name.
  host.members[{"a", ClipMember::TabEnabled}] = true;
  host.keyHandlers["a"] = -2;  // records nothing, answers nothing
  std::vector<InputEvent> events;
  // The error pointer may be null when the caller does not want the message.
  ASSERT_TRUE(parseInputScript("0 move 10 20\n0 down\n0 up\n0 key Tab\n0 key shift+q\n0 text é\n0 wheel 2\n", &events, nullptr));
  InputScriptPlayer player(host);
  for (const InputEvent& e : events) player.deliver(e);
  // Tab's focus change falls between its key down and key up. A key line gives both halves of the
  // press, while the typed é adds no listener notice at all, so the wheel follows the second KeyUp
  // directly.
  std::vector<ListenerEvent> expected = {ListenerEvent::PointerMove, ListenerEvent::PointerDown, ListenerEvent::PointerUp,
                                         ListenerEvent::KeyDown,     ListenerEvent::FocusChanged, ListenerEvent::KeyUp,
                                         ListenerEvent::KeyDown,     ListenerEvent::KeyUp,       ListenerEvent::PointerWheel};
  EXPECT_EQ(host.listenerEvents, expected);
  // Two notches in the script reach the listeners as 6, three per notch.
  EXPECT_EQ(host.listenerArguments.back().number, 6);
  // Tab was pressed (and moved the focus); 'Q' typed; then the é.
  EXPECT_EQ(InputHost::nameOf(host.tabFocus.node), "a");
  // The script says shift+q, yet the code is the capital letter, and the é after it has not
  // replaced the stored key event.
  EXPECT_EQ(host.keyEvent.code, 'Q');
  // The down, up and wheel lines name no position, and after them the pointer is still where the
  // move put it.
  EXPECT_EQ(host.mousePosition, (Point{10, 20}));
}

TEST(InputScriptTest, AHeldKeyIsDownUntilItIsReleased) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  InputHost host(&context);
  host.setView(100, 100);
  testmovie::InputMovieSpec layout;
  ASSERT_TRUE(host.loadMovie(testmovie::inputMovie(layout)));
  std::vector<InputEvent> events;
  std::string error;
  ASSERT_TRUE(parseInputScript("0 hold shift+q\n1 release shift+q\n", &events, &error)) << error;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, InputEvent::Kind::Hold);
  EXPECT_EQ(events[1].kind, InputEvent::Kind::Release);
  EXPECT_EQ(events[1].text, "q");
  // The player is given the address of keys, so keys is declared first and outlives it.
  HeldKeys keys;
  InputScriptPlayer player(host, &keys);
  player.deliver(events[0]);
  // Unlike a key line, hold stops after the key down; the KeyUp has to come from a release line.
  EXPECT_EQ(host.listenerEvents, std::vector<ListenerEvent>{ListenerEvent::KeyDown});
  // HeldKeys is asked by key code, which for the letter q is that of the capital.
  EXPECT_TRUE(keys.isDown('Q'));
  player.deliver(events[1]);
  EXPECT_EQ(host.listenerEvents, (std::vector<ListenerEvent>{ListenerEvent::KeyDown, ListenerEvent::KeyUp}));
  EXPECT_FALSE(keys.isDown('Q'));
  // The toggle state outlasts the release: one full press leaves the key up but toggled.
  EXPECT_TRUE(keys.isToggled('Q'));
}

}  // namespace
