// Key codes of key events.
#include <gtest/gtest.h>

#include "core/player/key_event.h"

namespace {

TEST(KeyEventTest, KeyCodes) {
  // Keypad digits count from 96, so '5' gives 101. Letters give the code of their capital, and
  // shifted signs give the key they share: '!' gives 49, the code of '1'. Codes such as 233 pass
  // through unchanged.
  struct Case {
    std::int32_t code;
    bool special, keypad;
    std::int32_t keyCode;
  } cases[] = {
      {'5', false, true, 101},  {'/', false, true, 111},  {'*', false, true, 106}, {'0', false, true, 96},
      {43, true, false, 114},   {22, true, false, 19},    {18, true, false, 9},    {1, true, false, 37},
      {55, true, false, 126},   {58, true, false, 93},    {104, true, false, 18},  {32, true, false, 32},
      {'a', false, false, 65},  {'Z', false, false, 90},  {'!', false, false, 49}, {')', false, false, 48},
      {';', false, false, 186}, {'"', false, false, 222}, {'~', false, false, 192}, {'|', false, false, 220},
      {19, false, false, 19},   {13, false, false, 13},   {233, false, false, 233}, {0x263A, false, false, 0x263A},
      // Ids with no key, and ids past the end of the table, give no key.
      {9, true, false, -1},     {103, true, false, -1},   {105, true, false, -1},  {4000, true, false, -1},
      {-3, true, false, -1},
  };
  for (const Case& c : cases) {
    KeyEvent e(c.code, c.special, false, false, c.keypad, 0, true);
    EXPECT_EQ(e.keyCode(), c.keyCode) << c.code << (c.special ? " special" : "") << (c.keypad ? " keypad" : "");
  }
}

TEST(KeyEventTest, TheKeyCodeIsComputedOnceUnlessTheIdHasNone) {
  KeyEvent e('a', false, false, false, false, 0, true);
  // -1 means both "not computed yet" and "no key", so an id without a key is looked up again on
  // the next call.
  EXPECT_EQ(e.cachedKeyCode, -1);
  EXPECT_EQ(e.keyCode(), 65);
  // The cached 65 hides this change; a new key needs a new event.
  e.code = 'b';
  EXPECT_EQ(e.keyCode(), 65);
  KeyEvent unknown(9, true, false, false, false, 0, true);
  EXPECT_EQ(unknown.keyCode(), -1);
  unknown.code = 18;
  EXPECT_EQ(unknown.keyCode(), 9);
}

}  // namespace
