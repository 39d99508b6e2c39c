// Virtual keys and characters into key events, and SDL's keys into virtual keys.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include "windows/app/key_translation.h"
#include "windows/platform/virtual_keys.h"

namespace {

TEST(KeyTranslationTest, VirtualKeysBecomeKeyEvents) {
  struct Case {
    const char* name;
    std::int32_t key;
    // For letters shift and caps lock cancel out: either one turns 'a' into 'A', both together
    // give 'a' again. Digits ignore caps lock, so key 49 with shift is '!' with or without it.
    bool shift, caps, numLock;
    // When this is 0 the letter comes from the key itself: key 81 still gives 'q'. A character
    // above 127 is passed on as it is, even with shift held.
    std::uint32_t character;  // the layout's unshifted character
    // For ordinary keys this is the character typed, for special keys a separate number. The
    // function keys run in step: key 112 gives 41, so key 126, which is 14 further, gives 55.
    std::int32_t code;
    // The flags separate equal characters: '7' from key 103 is marked as keypad, and the same key
    // without Num Lock becomes a special key and loses that mark.
    bool special, keypad;
    // Mostly the virtual key that went in. Without Num Lock it is the key the keypad stands in
    // for: 103 becomes 36. The divide key has no second meaning and stays 111.
    std::int32_t keyCode;
  } cases[] = {
      {"letter", 65, false, false, true, 'a', 'a', false, false, 65},
      {"shiftedLetter", 65, true, false, true, 'a', 'A', false, false, 65},
      {"capsLetter", 65, false, true, true, 'a', 'A', false, false, 65},
      {"capsShiftedLetter", 65, true, true, true, 'a', 'a', false, false, 65},
      {"letterWithoutLayoutCharacter", 81, false, false, true, 0, 'q', false, false, 81},
      // Shift with the key for 1 is '!' whatever the layout shifts it to.
      {"shiftedDigit", 49, true, false, true, '1', '!', false, false, 49},
      {"capsShiftedDigit", 49, true, true, true, '1', '!', false, false, 49},
      {"shiftedSemicolon", 186, true, false, true, ';', ':', false, false, 186},
      {"layoutCharacterAbove127", 50, true, false, true, 0xe9, 0xe9, false, false, 50},
      {"keypadDigit", 103, false, false, true, 0, '7', false, true, 103},
      {"keypadOperator", 106, false, false, true, 0, '*', false, true, 106},
      {"keypadDecimal", 110, false, false, true, 0, '.', false, true, 110},
      // With Num Lock off the keypad gives the keys printed under its digits.
      {"keypadHome", 103, false, false, false, 0, 3, true, false, 36},
      {"keypadUp", 104, false, false, false, 0, 14, true, false, 38},
      {"keypadClear", 101, false, false, false, 0, 7, true, false, 12},
      {"keypadInsert", 96, false, false, false, 0, 5, true, false, 45},
      {"keypadPageDown", 99, false, false, false, 0, 17, true, false, 34},
      {"keypadDelete", 110, false, false, false, 0, 6, true, false, 46},
      {"keypadDivideWithoutNumLock", 111, false, false, false, 0, '/', false, true, 111},
      {"f1", 112, false, false, true, 0, 41, true, false, 112},
      {"f15", 126, false, false, true, 0, 55, true, false, 126},
      {"tab", 9, true, false, true, 0, 18, true, false, 9},
      {"escape", 27, false, false, true, 0, 19, true, false, 27},
      {"shift", 16, true, false, true, 0, 101, true, false, 16},
      {"control", 17, false, false, true, 0, 102, true, false, 17},
      {"space", 32, false, false, true, ' ', 32, true, false, 32},
      {"pause", 19, false, false, true, 0, 22, true, false, 19},
      {"menu", 93, false, false, true, 0, 58, true, false, 93},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardState state;
    state.shift = c.shift;
    state.capsLock = c.caps;
    state.numLock = c.numLock;
    state.character = c.character;
    // The second argument says that the number is a virtual key and not a typed character.
    KeyEvent e = keyEventFromVirtualKey(c.key, true, state);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.special != 0, c.special);
    EXPECT_EQ(e.keypad != 0, c.keypad);
    EXPECT_EQ(e.shift != 0, c.shift);
    EXPECT_EQ(e.keyCode(), c.keyCode);
  }
}

TEST(KeyTranslationTest, TypedCharactersAreTheirOwnCode) {
  KeyboardState state;
  // Shift is held on purpose: a typed character already includes its effect, so 'a' must not
  // become 'A'.
  state.shift = true;
  // The last value does not fit in a byte, so a code cut down to 8 bits would be noticed.
  for (std::int32_t c : {std::int32_t{'a'}, std::int32_t{'Z'}, 0xe9, 0x263a}) {
    KeyEvent e = keyEventFromVirtualKey(c, false, state);
    EXPECT_EQ(e.code, c);
    EXPECT_FALSE(e.special);
    EXPECT_FALSE(e.keypad);
  }
}

// Several SDL keys may share a virtual key: Return and the keypad's Enter both give 13, and the
// left or right variants of shift, control and alt give the common key. SDL's letters are
// lowercase codes, so 97 has to become 65. Keys without a counterpart give 0.
TEST(KeyTranslationTest, SdlKeysBecomeVirtualKeys) {
  struct {
    std::int32_t sdl, virtualKey;
  } cases[] = {
      {SDLK_a, 'A'},          {SDLK_z, 'Z'},           {SDLK_0, '0'},          {SDLK_RETURN, 13},
      {SDLK_KP_ENTER, 13},    {SDLK_TAB, 9},           {SDLK_BACKSPACE, 8},    {SDLK_ESCAPE, 27},
      {SDLK_SPACE, 32},       {SDLK_LEFT, 37},         {SDLK_UP, 38},          {SDLK_RIGHT, 39},
      {SDLK_DOWN, 40},        {SDLK_HOME, 36},         {SDLK_END, 35},         {SDLK_PAGEUP, 33},
      {SDLK_PAGEDOWN, 34},    {SDLK_INSERT, 45},       {SDLK_DELETE, 46},      {SDLK_KP_0, 96},
      {SDLK_KP_9, 105},       {SDLK_KP_MULTIPLY, 106}, {SDLK_KP_PERIOD, 110},  {SDLK_KP_DIVIDE, 111},
      {SDLK_F1, 112},         {SDLK_F11, 122},         {SDLK_F12, 123},        {SDLK_F13, 124},
      {SDLK_F15, 126},        {SDLK_LSHIFT, 16},       {SDLK_RCTRL, 17},       {SDLK_LALT, 18},
      {SDLK_NUMLOCKCLEAR, 144}, {SDLK_SEMICOLON, 186}, {SDLK_QUOTE, 222},      {SDLK_BACKQUOTE, 192},
      {SDLK_UNKNOWN, 0},      {SDLK_AUDIOPLAY, 0},
  };
  // The SDL code is printed on failure, because the rows have no names.
  for (auto& c : cases) EXPECT_EQ(virtualKeyFromSdl(c.sdl), c.virtualKey) << c.sdl;
}

}  // namespace
