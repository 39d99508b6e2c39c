// The window's pointer, wheel, key and character messages as player calls.
#include "windows/app/key_translation.h"
#include "windows/app/player_window.h"
#include "windows/platform/platform.h"
#include "windows/platform/virtual_keys.h"

namespace {

// Modifier, lock and character bits all come packed in the message's second value, so key-down and
// key-up differ here only in the flag passed as down.
KeyboardState keyboardState(const WindowMessage& m, bool down) {
  KeyboardState state;
  state.shift = (m.second & kModifierShift) != 0;
  state.control = (m.second & kModifierControl) != 0;
  state.numLock = (m.second & kKeyStateNumLock) != 0;
  state.capsLock = (m.second & kKeyStateCapsLock) != 0;
  state.keyDown = down;
  state.character = keyStateCharacter(m.second);
  return state;
}

}  // namespace

// Each key gives keyDown first. A press follows here only for special codes 1 to 6, 8 and 13 to
// 19; code 7 or 9, for example, gives keyDown alone. Keys that type a character get their press
// from kMessageCharacter, and a press here as well would type them twice.
void PlayerWindow::forwardKeyEvent(const KeyEvent& event) {
  keyDown(event);
  if (!event.special) return;
  std::int32_t c = event.code;
  if ((c >= 1 && c <= 6) || c == 8 || (c >= 13 && c <= 19)) keyPress(event, nullptr);
}

bool PlayerWindow::hasFocus() const { return window_ != nullptr && window_->hasFocus(); }

bool PlayerWindow::isKeyDown(std::int32_t virtualKey) const {
  // hasFocus() comes first because it also rules out a null window_, which the right side
  // dereferences.
  return hasFocus() && (window_->platform().keyState(virtualKey) & kKeyStateDownBit) != 0;
}

bool PlayerWindow::isKeyToggled(std::int32_t virtualKey) const {
  return hasFocus() && (window_->platform().keyState(virtualKey) & kKeyStateToggledBit) != 0;
}

// Answers true once the player has taken the message. Pointer button, move and wheel messages end
// here with result 0, while key, character, focus and capture messages also go to the previous
// handler after the player has seen them.
bool PlayerWindow::handleInputMessage(const WindowMessage& m, intptr_t* result) {
  *result = 0;
  switch (m.id) {
    case kMessageMouseMove:
      mouseMove(pointX(m.second), pointY(m.second), false);
      return true;
    case kMessageLeftDown:
    case kMessageLeftDoubleClick:
      if (window_ != nullptr) {
        window_->setFocus();
        // The capture keeps moves and the release coming when the pointer is dragged outside the
        // window.
        window_->setCapture(true);
      }
      mouseDown(pointX(m.second), pointY(m.second));
      return true;
    case kMessageLeftUp:
      if (window_ != nullptr) window_->setCapture(false);
      mouseUp(pointX(m.second), pointY(m.second));
      return true;
    case kMessageMouseWheel: {
      // A notch is 120; a part of a notch scrolls nothing.
      auto wheel = static_cast<std::int32_t>(static_cast<intptr_t>(m.first));
      // The division comes first and drops the remainder: with 3 lines a notch, 240 gives 6, -120
      // gives -3 and 119 gives 0.
      auto delta = static_cast<std::int16_t>((wheel / 120) * wheelScrollLines);
      if (delta != 0) mouseWheel(delta, pointX(m.second), pointY(m.second));
      return true;
    }
    case kMessageCaptureChanged:
      // A press under way is cancelled only when this window no longer holds the capture.
      if (window_ == nullptr || !window_->hasCapture()) cancelMouse(false);
      *result = passOn(m);
      return true;
    case kMessageKeyDown:
      forwardKeyEvent(keyEventFromVirtualKey(static_cast<std::int32_t>(m.first), true, keyboardState(m, true)));
      *result = passOn(m);
      return true;
    case kMessageKeyUp:
      keyUp(keyEventFromVirtualKey(static_cast<std::int32_t>(m.first), true, keyboardState(m, false)));
      *result = passOn(m);
      return true;
    case kMessageCharacter: {
      // Backspace, tab and return came as special keys with their key-down.
      std::uint32_t c = static_cast<std::uint32_t>(m.first);
      if (c != 8 && c != 9 && c != 13) keyPress(keyEventFromVirtualKey(static_cast<std::int32_t>(c), false, KeyboardState{}), nullptr);
      *result = passOn(m);
      return true;
    }
    case kMessageFocusGained:
    case kMessageFocusLost:
      clearFocus(m.id == kMessageFocusGained);
      *result = passOn(m);
      return true;
    case kMessageTimer:
      // Frame ticks were taken by handleMessage before this call; a timer that is not the slow
      // tick goes back unhandled.
      if (!PlayTimer::isSlowTick(m)) return false;
      blinkCaret();
      *result = passOn(m);
      return true;
    default:
      return false;
  }
}

void PlayerWindow::hostCapturePointer() {
  if (window_ != nullptr) window_->setCapture(true);
}

void PlayerWindow::hostReleasePointer() {
  if (window_ != nullptr) window_->setCapture(false);
}

void PlayerWindow::hostReportCorruptData() {
  if (window_ == nullptr) return;
  window_->platform().dialogs().showWarning(window_, "qvplay", "The movie's data is damaged; it is closed.");
}
