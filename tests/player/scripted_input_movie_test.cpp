// Pointer and key input reaching scripts in a movie played headless with an input script: button
// actions, clip handlers, listener objects and tab members set by script each move the clip "c",
// and the last frame must show it where the script put it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/input_movie.h"
#include "tests/support/input_script.h"
#include "tests/support/still_frames.h"

using namespace testmovie;

namespace {

struct Position {
  std::int32_t x, y;  // the clip's top-left corner in pixels
};

// Moves "c" 25 pixels to the right.
const char kNudge[] = "push \"/c\", 0, \"/c\", 0\nget_property\npush 25\nadd_numbers\nset_property\n";

// Sets an absolute x, so running it twice looks the same as running it once; the nudge adds up and
// can count events.
std::string placeAt(std::int32_t x) { return "push \"/c\", 0, " + std::to_string(x) + "\nset_property\n"; }

// A listener object "o" whose method nudges the clip, on the named broadcaster's list.
std::string listenerOn(const std::string& broadcaster, const std::string& method) {
  // Builds an empty object, stores it as "o", gives it the method, then sets the broadcaster's
  // "listeners" to a new array holding just "o". That replaces the list instead of adding to it.
  // The number pushed before init_object and init_array is the count of items they take: 0
  // members, then 1 element.
  return "push \"o\", 0\ninit_object\nset_variable\n"
         "push \"o\"\nget_variable\npush \"" + method + "\"\nfunction () {\n" + kNudge + "}\nset_member\n"
         "push \"" + broadcaster + "\"\nget_variable\npush \"listeners\", \"o\"\nget_variable\npush 1\ninit_array\n"
         "set_member\n";
}

// The named object's method nudges the clip.
std::string nudgingMethod(const std::string& object, const std::string& method) {
  // Unlike the listener above, the object must already exist under that name, as the movie's
  // buttons do.
  return "push \"" + object + "\"\nget_variable\npush \"" + method + "\"\nfunction () {\n" + kNudge + "}\nset_member\n";
}

// The value goes into the source without quotes, so pass a number or a word such as false; a
// string would need its own quotes.
std::string setMember(const char* object, const char* member, const char* value) {
  return std::string("push \"") + object + "\"\nget_variable\npush \"" + member + "\", " + value + "\nset_member\n";
}

// One row of the table: script edits the layout before the movie is built, input is then played
// into it, and expected is where the clip stands in the last frame. In the rows below, frames is
// one more than the highest number that starts an input line, so "2 move 150 100" goes with 3.
struct ScriptedInputCase {
  const char* name;
  std::function<void(InputMovieSpec&)> script;
  const char* input;
  std::int32_t frames;
  Position expected;
};

// Found by the test library through the type's namespace, so a failure prints the case name; the
// struct has no output operator of its own.
void PrintTo(const ScriptedInputCase& c, std::ostream* os) { *os << c.name; }

// The reference points into layout.buttons and holds until that list grows or is replaced. A name
// that matches nothing gives the first button, so the list must not be empty.
InputButtonSpec& button(InputMovieSpec& layout, const char* name) {
  for (InputButtonSpec& b : layout.buttons)
    if (b.name == name) return b;
  return layout.buttons.front();
}

// Release of "a" puts the clip at x 120, of "b" at x 150.
void releasesPlaceTheClip(InputMovieSpec& layout) {
  // Replaces the button's conditions. The two targets differ so that the clip's final x tells
  // which button acted.
  button(layout, "a").conditions = {{0x0008, assembled(placeAt(120))}};
  button(layout, "b").conditions = {{0x0008, assembled(placeAt(150))}};
}


// Gives the four bytes of a pixel, or an empty vector outside the frame. A negative coordinate
// wraps to a huge offset, but the check returns before it is used.
std::vector<std::uint8_t> pixelAt(const RenderedFrame& frame, std::int32_t x, std::int32_t y) {
  auto at = static_cast<std::size_t>((y * frame.width + x) * 4);
  if (x < 0 || y < 0 || x >= frame.width || y >= frame.height || at + 4 > frame.pixels.size()) return {};
  return {frame.pixels.begin() + static_cast<std::ptrdiff_t>(at), frame.pixels.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

class ScriptedInputTest : public testing::TestWithParam<ScriptedInputCase> {};

// Plays the movie twice, once with the case's script and input and once with neither, and looks
// for the clip by colour. The plain run supplies that colour, so the test holds no colour value of
// its own.
TEST_P(ScriptedInputTest, TheScriptMovesTheClip) {
  const ScriptedInputCase& c = GetParam();
  InputMovieSpec layout = twoButtonsAndAClip();
  layout.frameCount = 1;
  c.script(layout);
  std::vector<RenderedFrame> frames = testframes::playWithInput(inputMovie(layout), c.input, c.frames);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));
  // The clip's colour, read where it stands in the movie without scripts.
  std::vector<RenderedFrame> plain = testframes::playWithInput(inputMovie(twoButtonsAndAClip()), "", 1);
  ASSERT_EQ(plain.size(), 1u);
  // The clip starts at 40, 80, and this is 15 pixels in from its corner both ways. The size check
  // matters because two empty results would compare equal.
  std::vector<std::uint8_t> clipColour = pixelAt(plain.front(), 55, 95);
  ASSERT_EQ(clipColour.size(), 4u);
  const RenderedFrame& last = frames.back();
  // The same 15 pixel inset: an expected corner of 120, 80 is read at 135, 95.
  EXPECT_EQ(pixelAt(last, c.expected.x + 15, c.expected.y + 15), clipColour)
      << "the clip is not at " << c.expected.x << ", " << c.expected.y;
  // Even one nudge, from x 40 to 65, uncovers x 55, so the old spot must have changed colour.
  EXPECT_NE(pixelAt(last, 55, 95), clipColour) << "the clip stayed where it was placed";
}

INSTANTIATE_TEST_SUITE_P(
    Input, ScriptedInputTest,
    testing::Values(
        ScriptedInputCase{"buttonReleaseMovesTheClip", releasesPlaceTheClip, "1 move 30 30\n1 down\n1 up\n", 2,
                          {120, 80}},
        ScriptedInputCase{"buttonReleaseStopsTheDrag",
                          [](InputMovieSpec& s) {
                            // The dragged clip's corner sits on the pointer, so the release at 30,
                            // 30 leaves it there and the later move to 150, 100 must not carry it
                            // along.
                            s.firstFrameActions = "push 0, 1, \"c\"\nstart_drag";
                            button(s, "a").conditions = {{0x0008, assembled("end_drag")}};
                          },
                          "1 move 30 30\n1 down\n1 up\n2 move 150 100\n", 3, {30, 30}},
        ScriptedInputCase{"pressHandlerCountsEachPress",
                          [](InputMovieSpec& s) {
                            // The presses land at 180, 140, far from the clip's corner, and still
                            // count: 40 + 2 x 25 = 90.
                            s.clips[0].events = 1u << 4;
                            s.clips[0].eventCode = kNudge;
                          },
                          "1 move 180 140\n1 down\n1 up\n1 down\n1 up\n", 2, {90, 80}},
        ScriptedInputCase{"keyDownHandlerCountsEachKey",
                          [](InputMovieSpec& s) {
                            // Tab counts like a letter, although it also moves the focus: two keys
                            // take the clip from 40 to 90.
                            s.clips[0].events = 1u << 6;
                            s.clips[0].eventCode = kNudge;
                          },
                          "1 key q\n1 key Tab\n", 2, {90, 80}},
        ScriptedInputCase{"keyConditionOfAButton",
                          [](InputMovieSpec& s) { button(s, "b").conditions = {{keyCondition('q'), assembled(placeAt(150))}}; },
                          "1 key q\n", 2, {150, 80}},
        ScriptedInputCase{"keyListenerGetsKeyDown",
                          [](InputMovieSpec& s) { s.firstFrameActions = listenerOn("Keyboard", "onKeyDown"); },
                          "1 key q\n1 key w\n", 2, {90, 80}},
        ScriptedInputCase{"pointerListenerGetsThePress",
                          [](InputMovieSpec& s) { s.firstFrameActions = listenerOn("Pointer", "onPointerDown"); },
                          "1 move 180 140\n1 down\n1 up\n", 2, {65, 80}},
        // The wheel's second argument is the clip under the pointer.
        ScriptedInputCase{"wheelListenerGetsTheClipUnderThePointer",
                          [](InputMovieSpec& s) {
                            // The handler sets _x on its argument "k" and never names the clip, so
                            // "c" reaches 130 only if "k" is that clip. The pointer waits at 55,
                            // 95, inside the clip as placed.
                            s.firstFrameActions =
                                "push \"o\", 0\ninit_object\nset_variable\n"
                                "push \"o\"\nget_variable\npush \"onPointerWheel\"\n"
                                "function (\"d\", \"k\") {\npush \"k\"\nget_variable\npush \"_x\", 130\nset_member\n}\n"
                                "set_member\n"
                                "push \"Pointer\"\nget_variable\npush \"listeners\", \"o\"\nget_variable\npush 1\n"
                                "init_array\nset_member\n";
                          },
                          "1 move 55 95\n1 wheel 1\n", 2, {130, 80}},
        ScriptedInputCase{"focusListenerGetsTheChange",
                          [](InputMovieSpec& s) { s.firstFrameActions = listenerOn("Focus", "onFocusChanged"); },
                          "1 key Tab\n", 2, {65, 80}},
        // Tab focuses "a", the second Tab takes the focus from it to "b".
        ScriptedInputCase{"focusMethodsOfTheButton",
                          [](InputMovieSpec& s) {
                            // The first Tab nudges through the gain (65), the second through the
                            // loss (90). If either method were not called, the clip would stop at
                            // 65.
                            s.firstFrameActions = nudgingMethod("a", "onFocusGained") + nudgingMethod("a", "onFocusLost");
                          },
                          "1 key Tab\n1 key Tab\n", 2, {90, 80}},
        // Without indexes Tab reaches "a" first (it stands left of "b").
        ScriptedInputCase{"tabIndexSetByScriptLeadsTheTab",
                          [](InputMovieSpec& s) {
                            // Return runs the release action of the focused button, so x shows
                            // where Tab went: 120 for "a", 150 for "b".
                            releasesPlaceTheClip(s);
                            s.firstFrameActions = setMember("b", "tabIndex", "1") + setMember("a", "tabIndex", "2");
                          },
                          "1 key Tab\n1 key Return\n", 2, {150, 80}},
        ScriptedInputCase{"tabEnabledFalseSkipsTheButton",
                          [](InputMovieSpec& s) {
                            // With "a" skipped, the first Tab must land on "b" and Return gives
                            // 150; a focused "a" would give 120.
                            releasesPlaceTheClip(s);
                            s.firstFrameActions = setMember("a", "tabEnabled", "false");
                          },
                          "1 key Tab\n1 key Return\n", 2, {150, 80}},
        ScriptedInputCase{"tabChildrenFalseHidesTheButtonsOfTheRoot",
                          [](InputMovieSpec& s) {
                            releasesPlaceTheClip(s);
                            // No button should act here, so the script itself moves the clip to
                            // 130; left at 40, it would fail the check that it moved. Had Tab
                            // reached a button, Return would have put it at 120 or 150 instead.
                            s.firstFrameActions = "push \"_root\"\nget_variable\npush \"tabChildren\", false\nset_member\n"
                                                  "push \"/c\", 0, 130\nset_property\n";
                          },
                          "1 key Tab\n1 key Return\n", 2, {130, 80}}),
    [](const testing::TestParamInfo<ScriptedInputCase>& info) { return std::string(info.param.name); });

}  // namespace
