#pragma once
#include <cstdint>

// The bit set of clip events; the index of an event is its bit number.
enum class ClipEvent : std::uint32_t {
  Loaded = 0x1,
  FrameTick = 0x2,
  Removed = 0x4,
  PointerMoved = 0x8,
  PointerPressed = 0x10,
  PointerReleased = 0x20,
  AnyKeyPressed = 0x40,
  AnyKeyReleased = 0x80,
  DataArrived = 0x100,
  Setup = 0x200,
  ButtonPressed = 0x400,
  ButtonReleased = 0x800,
  ButtonReleasedOutside = 0x1000,
  PointerEntered = 0x2000,
  PointerLeft = 0x4000,
  PressedPointerEntered = 0x8000,
  PressedPointerLeft = 0x10000,
  KeyCodePressed = 0x20000,
  Constructing = 0x40000,
};
