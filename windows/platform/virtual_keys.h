#pragma once
// Keys as the host sees them: the virtual-key codes of the system the engine was made for, and
// the key-state bits that travel with key messages.
#include <cstdint>

// The second parameter of key messages: modifier bits (messages.h), these state bits, and the
// layout's unshifted character of the key shifted left by kKeyCharacterShift (0 for none).
enum : intptr_t {
  kKeyStateNumLock = 8,
  kKeyStateCapsLock = 16,
};
inline constexpr int kKeyCharacterShift = 8;

constexpr intptr_t packKeyState(intptr_t bits, std::uint32_t character) {
  return bits | static_cast<intptr_t>(character) << kKeyCharacterShift;
}
constexpr std::uint32_t keyStateCharacter(intptr_t second) {
  return static_cast<std::uint32_t>(static_cast<std::uintptr_t>(second) >> kKeyCharacterShift);
}

// The state of a key (Platform::keyState): the high bit while it is held, the low bit while it
// is toggled.
enum : std::uint16_t {
  kKeyStateDownBit = 0x8000,
  kKeyStateToggledBit = 0x0001,
};

// Virtual-key codes the host names.
enum : std::int32_t {
  kVirtualKeyBackspace = 8,
  kVirtualKeyTab = 9,
  kVirtualKeyClear = 12,
  kVirtualKeyReturn = 13,
  kVirtualKeyShift = 16,
  kVirtualKeyControl = 17,
  kVirtualKeyAlt = 18,
  kVirtualKeyCapsLock = 20,
  kVirtualKeyEscape = 27,
  kVirtualKeySpace = 32,
  kVirtualKeyNumpad0 = 96,
  kVirtualKeyDecimal = 110,
  kVirtualKeyF1 = 112,
  kVirtualKeyF11 = 122,
  kVirtualKeyNumLock = 144,
  kVirtualKeyScrollLock = 145,
};

// The virtual key of an SDL key code (the keypad's keys are the keypad's whatever Num Lock
// says); 0 for a key that has none.
std::int32_t virtualKeyFromSdl(std::int32_t sdlKey);
