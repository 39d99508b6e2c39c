#pragma once
// One key as the host reports it, and the stable key code scripts see for it.
#include <cstdint>

// Ids of the keys that type no character (code of a special KeyEvent).
enum class SpecialKey : std::int32_t {
  Left = 1,
  Right = 2,
  Home = 3,
  End = 4,
  Insert = 5,
  Delete = 6,
  Clear = 7,
  Backspace = 8,
  Enter = 13,
  Up = 14,
  Down = 15,
  PageUp = 16,
  PageDown = 17,
  Tab = 18,
  Escape = 19,
  Pause = 22,
  CapsLock = 23,
  NumLock = 24,
  ScrollLock = 25,
  Space = 32,
  F1 = 41,   // F1..F15 are 41..55
  F15 = 55,
  LeftSystem = 56,
  RightSystem = 57,
  Menu = 58,
  Shift = 101,
  Control = 102,
  Alt = 104,
};

struct KeyEvent {
  KeyEvent() = default;
  KeyEvent(std::int32_t code, bool special, bool shift, bool control, bool keypad, std::uint8_t flag, bool down);

  // The key code: the virtual-key code of the key (special keys by their table, keypad characters
  // in the keypad range, other characters by the key that types them). Cached; -1 for a special
  // id that has no key code.
  std::int32_t keyCode();
  bool isSpecial(SpecialKey key) const { return special && code == static_cast<std::int32_t>(key); }

  std::int32_t code = 0;  // a SpecialKey id when special, else a character code
  std::int32_t cachedKeyCode = -1;
  std::uint8_t special = 0;
  std::uint8_t shift = 0;
  std::uint8_t control = 0;
  std::uint8_t keypad = 0;
  std::uint8_t flag = 0;  // passed through from the host
  std::uint8_t down = 1;
};

// The key code of a special key id; -1 for an id that names no key.
std::int32_t specialKeyCode(std::int32_t id);
// The virtual-key code of the key that types the character on a United States keyboard; -1 for a
// character no key types.
std::int32_t characterKeyCode(std::int32_t character);
