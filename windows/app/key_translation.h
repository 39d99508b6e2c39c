#pragma once
// Virtual keys and typed characters into the player's key events.
#include <cstdint>

#include "core/player/key_event.h"

// The keyboard as it stood when the key arrived.
struct KeyboardState {
  bool shift = false;
  bool control = false;
  bool capsLock = false;
  bool numLock = true;
  bool keyDown = true;  // the key's own state
  // The layout's unshifted character of the key; 0 when the layout has none.
  std::uint32_t character = 0;
};

// fromKey clear: the key is a typed character. Keypad digits and the keypad's decimal key with
// Num Lock off are the navigation keys printed on them.
KeyEvent keyEventFromVirtualKey(std::int32_t key, bool fromKey, const KeyboardState& state);
// The character the key types with the state's shift and Caps Lock.
std::int32_t characterForKey(std::int32_t virtualKey, const KeyboardState& state);
// The United States keyboard's shifted symbol of a character; others unchanged.
std::int32_t shiftedUsCharacter(std::int32_t character);
