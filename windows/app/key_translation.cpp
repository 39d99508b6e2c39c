/*
 * Turns a virtual key or a typed character, with the keyboard state beside it, into a KeyEvent.
 * Typed characters pass straight through; keys are tried as keypad keys, then function keys, then
 * named special keys, and what remains becomes a character through characterForKey. The order of
 * these tests matters because the numeric ranges overlap. No state is kept between calls.
 */
#include "windows/app/key_translation.h"

namespace {

KeyEvent special(SpecialKey key, const KeyboardState& state) {
  KeyEvent e(static_cast<std::int32_t>(key), true, state.shift, state.control, false, state.keyDown ? 1 : 0, true);
  return e;
}

std::int32_t lowerCase(std::int32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The navigation keys printed on the keypad's digit keys 0..9.
constexpr SpecialKey kKeypadNavigation[10] = {SpecialKey::Insert,   SpecialKey::End,  SpecialKey::Down,
                                              SpecialKey::PageDown, SpecialKey::Left, SpecialKey::Clear,
                                              SpecialKey::Right,    SpecialKey::Home, SpecialKey::Up,
                                              SpecialKey::PageUp};

}  // namespace

// The mapping is fixed to the United States layout whatever layout is active. Letters come back as
// they are, so callers pass them in upper case when Shift should give a capital.
std::int32_t shiftedUsCharacter(std::int32_t c) {
  switch (c) {
    case '\'': return '"';
    case ',': return '<';
    case '-': return '_';
    case '.': return '>';
    case '/': return '?';
    case '0': return ')';
    case '1': return '!';
    case '2': return '@';
    case '3': return '#';
    case '4': return '$';
    case '5': return '%';
    case '6': return '^';
    case '7': return '&';
    case '8': return '*';
    case '9': return '(';
    case ';': return ':';
    case '=': return '+';
    case '[': return '{';
    case '\\': return '|';
    case ']': return '}';
    case '`': return '~';
    default: return c;
  }
}

std::int32_t characterForKey(std::int32_t virtualKey, const KeyboardState& state) {
  std::int32_t c = static_cast<std::int32_t>(state.character);
  // A missing or out-of-range layout character falls back to the low byte of the virtual key,
  // which for letters and digits equals their ASCII capital or digit.
  if (c <= 0 || c >= 256) c = virtualKey & 0xff;
  if (c >= 128) return c;
  // Layouts give letters in either case; the rules below start from upper case.
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  // Caps Lock affects letters but not symbols: with it on, A gives 'A' and 1 gives '1', while
  // adding Shift gives 'a' and '!'.
  if (state.capsLock) return state.shift ? (c >= 'A' && c <= 'Z' ? lowerCase(c) : shiftedUsCharacter(c)) : c;
  return state.shift ? shiftedUsCharacter(c) : lowerCase(c);
}

KeyEvent keyEventFromVirtualKey(std::int32_t key, bool fromKey, const KeyboardState& state) {
  if (!fromKey) return KeyEvent(key, false, state.shift, state.control, false, 0, true);
  // Keypad digits 0 to 9. Key 97 gives '1' with Num Lock on and End with it off.
  if (key >= 96 && key <= 105) {
    if (state.numLock) {
      KeyEvent e('0' + (key - 96), false, state.shift, state.control, true, state.keyDown ? 1 : 0, true);
      return e;
    }
    return special(kKeypadNavigation[key - 96], state);
  }
  // Must come before the range test below, which would turn key 110 into '.' regardless of Num
  // Lock.
  if (key == 110 && !state.numLock) return special(SpecialKey::Delete, state);
  // Subtracting 64 lands on the ASCII operators: 106 becomes 42, '*', and 111 becomes 47, '/'.
  if (key >= 106 && key <= 111)
    return KeyEvent(key - 64, false, state.shift, state.control, true, state.keyDown ? 1 : 0, true);
  // Relies on SpecialKey numbering the function keys consecutively from 41: 112 - 71 = 41 for F1.
  if (key >= 112 && key <= 126) return special(static_cast<SpecialKey>(key - 71), state);
  switch (key) {
    case 16: return special(SpecialKey::Shift, state);
    case 17: return special(SpecialKey::Control, state);
    case 8: return special(SpecialKey::Backspace, state);
    case 9: return special(SpecialKey::Tab, state);
    case 12: return special(SpecialKey::Clear, state);
    case 13: return special(SpecialKey::Enter, state);
    case 19: return special(SpecialKey::Pause, state);
    case 20: return special(SpecialKey::CapsLock, state);
    case 27: return special(SpecialKey::Escape, state);
    case 32: return special(SpecialKey::Space, state);
    case 33: return special(SpecialKey::PageUp, state);
    case 34: return special(SpecialKey::PageDown, state);
    case 35: return special(SpecialKey::End, state);
    case 36: return special(SpecialKey::Home, state);
    case 37: return special(SpecialKey::Left, state);
    case 38: return special(SpecialKey::Up, state);
    case 39: return special(SpecialKey::Right, state);
    case 40: return special(SpecialKey::Down, state);
    case 45: return special(SpecialKey::Insert, state);
    case 46: return special(SpecialKey::Delete, state);
    case 91: return special(SpecialKey::LeftSystem, state);
    case 92: return special(SpecialKey::RightSystem, state);
    case 93: return special(SpecialKey::Menu, state);
    case 144: return special(SpecialKey::NumLock, state);
    case 145: return special(SpecialKey::ScrollLock, state);
    default: break;
  }
  KeyEvent e(characterForKey(key, state), false, state.shift, state.control, false, state.keyDown ? 1 : 0, true);
  // The event's code is now a character that depends on Shift and Caps Lock, so the virtual key is
  // kept beside it.
  e.cachedKeyCode = key;
  return e;
}
