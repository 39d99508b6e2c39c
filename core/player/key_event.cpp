#include "core/player/key_event.h"

#include <array>

namespace {

// Key codes by special key id; 0 marks an id that names no key.
constexpr std::int32_t kSpecialIdCount = 105;
constexpr std::array<std::int32_t, kSpecialIdCount> makeSpecialTable() {
  std::array<std::int32_t, kSpecialIdCount> t{};
  t[1] = 37;   // Left
  t[2] = 39;   // Right
  t[3] = 36;   // Home
  t[4] = 35;   // End
  t[5] = 45;   // Insert
  t[6] = 46;   // Delete
  t[7] = 12;   // Clear
  t[8] = 8;    // Backspace
  t[13] = 13;  // Enter
  t[14] = 38;  // Up
  t[15] = 40;  // Down
  t[16] = 33;  // PageUp
  t[17] = 34;  // PageDown
  t[18] = 9;   // Tab
  t[19] = 27;  // Escape
  t[22] = 19;  // Pause
  t[23] = 20;  // CapsLock
  t[24] = 144; // NumLock
  t[25] = 145; // ScrollLock
  t[32] = 32;  // Space
  for (int id = 41; id <= 55; ++id) t[static_cast<std::size_t>(id)] = id + 71;  // F1..F15
  t[56] = 91;
  t[57] = 92;
  t[58] = 93;
  t[101] = 16;  // Shift
  t[102] = 17;  // Control
  t[104] = 18;  // Alt
  return t;
}
constexpr std::array<std::int32_t, kSpecialIdCount> kSpecialKeyCodes = makeSpecialTable();

// The virtual-key code of the key that types each character, United States layout; 0 for none.
constexpr std::array<std::int32_t, 256> makeCharacterTable() {
  std::array<std::int32_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = c;
  for (int c = 'A'; c <= 'Z'; ++c) {
    t[static_cast<std::size_t>(c)] = c;
    t[static_cast<std::size_t>(c - 'A' + 'a')] = c;
  }
  const char shiftedDigits[] = ")!@#$%^&*(";
  for (int i = 0; i < 10; ++i) t[static_cast<unsigned char>(shiftedDigits[i])] = '0' + i;
  struct Pair {
    char plain, shifted;
    std::int32_t key;
  };
  const Pair punctuation[] = {{';', ':', 186}, {'=', '+', 187}, {',', '<', 188}, {'-', '_', 189},
                              {'.', '>', 190}, {'/', '?', 191}, {'`', '~', 192}, {'[', '{', 219},
                              {'\\', '|', 220}, {']', '}', 221}, {'\'', '"', 222}};
  for (const Pair& p : punctuation) {
    t[static_cast<unsigned char>(p.plain)] = p.key;
    t[static_cast<unsigned char>(p.shifted)] = p.key;
  }
  t[' '] = 32;
  return t;
}
constexpr std::array<std::int32_t, 256> kCharacterKeyCodes = makeCharacterTable();

}  // namespace

std::int32_t specialKeyCode(std::int32_t id) {
  // Ids past the table name no key: they must not be read from beyond it.
  if (id < 0 || id >= kSpecialIdCount) return -1;
  std::int32_t code = kSpecialKeyCodes[static_cast<std::size_t>(id)];
  return code != 0 ? code : -1;
}

std::int32_t characterKeyCode(std::int32_t character) {
  if (character < 0 || character >= 256) return -1;
  std::int32_t code = kCharacterKeyCodes[static_cast<std::size_t>(character)];
  return code != 0 ? code : -1;
}

KeyEvent::KeyEvent(std::int32_t code, bool special, bool shift, bool control, bool keypad, std::uint8_t flag,
                   bool down)
    : code(code),
      special(special ? 1 : 0),
      shift(shift ? 1 : 0),
      control(control ? 1 : 0),
      keypad(keypad ? 1 : 0),
      flag(flag),
      down(down ? 1 : 0) {}

std::int32_t KeyEvent::keyCode() {
  if (cachedKeyCode != -1) return cachedKeyCode;
  if (special) {
    // An unknown id stays uncomputed.
    cachedKeyCode = specialKeyCode(code);
    return cachedKeyCode;
  }
  if (keypad) {
    // '*' to '/' sit at 106..111, the digits at 96..105.
    cachedKeyCode = code < '0' ? code + 64 : code + 48;
  } else if (code == 19) {
    cachedKeyCode = 19;
  } else if (code >= 33 && code <= 126) {
    std::int32_t key = characterKeyCode(code);
    cachedKeyCode = key != -1 ? key : code;
  } else {
    cachedKeyCode = code;
  }
  return cachedKeyCode;
}
