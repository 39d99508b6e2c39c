#pragma once
#include <cstdint>

class PlatformWindow;

// One window message: what happened, to which window, and two parameters. The
// second parameter is pointer-sized so that it can carry a record (a loader notice).
struct WindowMessage {
  PlatformWindow* window = nullptr;
  uint32_t id = 0;
  uintptr_t first = 0;
  intptr_t second = 0;
};

// Message numbers of our own for what the window system reports. The numbers the
// engine and its threads post to each other are fixed below and must not move.
enum : uint32_t {
  kMessageNone = 0,
  kMessageDestroy = 1,        // the window is gone for good (last message it gets)
  kMessageClose = 2,          // the close box or the window manager asks to close
  kMessageQuit = 3,           // ends the message loop; first = exit code
  kMessageSize = 4,           // client area resized; second = packed width, height
  kMessageFocusGained = 5,
  kMessageFocusLost = 6,
  kMessagePaint = 7,          // generated when the queue is empty and an area is invalid
  kMessageEraseBackground = 8,
  kMessageSetCursor = 9,      // the pointer moved over the client area
  kMessageTimer = 10,         // generated when the queue is empty; first = timer id
  kMessageKeyDown = 11,       // first = virtual key, second = key state (virtual_keys.h)
  kMessageKeyUp = 12,
  kMessageCharacter = 13,     // first = Unicode code point of typed text
  kMessageCommand = 14,       // first = command id
  kMessageMenuPopup = 15,     // a pop-up menu is about to open; first = menu id
  kMessageMouseMove = 16,     // second = packed point (signed 16-bit x, y)
  kMessageLeftDown = 17,
  kMessageLeftUp = 18,
  kMessageLeftDoubleClick = 19,
  kMessageRightDown = 20,
  kMessageMouseWheel = 21,    // first = signed wheel delta, 120 per notch; second = point
  kMessageCaptureChanged = 22,
  kMessageFilesDropped = 23,  // second = DroppedFiles*, freed by the receiver (freeMemory)
  kMessageMouseLeave = 24,
  kMessageMenuSelect = 25,    // a menu item was highlighted in a pop-up
  kMessageTextComposition = 26,
};

// Fixed numbers shared with the engine's threads.
inline constexpr uint32_t kSocketEventMessage = 883;   // a socket event
inline constexpr uint32_t kHostLookupMessage = 884;    // a host lookup finished
inline constexpr uint32_t kPlayTimerMessage = 1025;    // one play tick, first = 1
inline constexpr uint32_t kLoaderMessageBase = 1026;   // download notices 1026..1032
inline constexpr uint32_t kLoaderMessageLast = 1032;

// Window timers of the host: the frame timer (when the play timer thread cannot run)
// and the slow timer (the caret blink).
inline constexpr uintptr_t kFrameTimerId = 1;
inline constexpr uintptr_t kSlowTimerId = 3;

// Points travel packed as two signed 16-bit halves, x low.
constexpr intptr_t packPoint(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(x) & 0xffffu) |
                               ((static_cast<uint32_t>(y) & 0xffffu) << 16));
}
constexpr int pointX(intptr_t packed) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(packed) & 0xffffu));
}
constexpr int pointY(intptr_t packed) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(packed) >> 16));
}

// Key modifier bits in the second parameter of key messages.
enum : intptr_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
};
