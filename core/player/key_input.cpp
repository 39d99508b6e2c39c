// Keys: key-down and key-up as clip events and listener notices; a key press goes to the
// buttons and clips that react to its key, then to keyboard navigation, then to the focused
// editable text field.
#include "core/movie/movie.h"
#include "core/player/player.h"

namespace {

std::uint32_t readU16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }

// The action code of the first condition block of a button with conditions whose key code (the
// top seven bits of its condition word) is the character; null when none.
const std::uint8_t* keyConditionActions(const DisplayNode* button, std::int32_t code, std::int32_t* length) {
  const CharacterRecord* c = button->character;
  if (!c || c->kind != CharacterKind::Button || c->tagCode != 34 || !c->movie) return nullptr;
  const std::uint8_t* data = c->movie->definitionData(c);
  std::int32_t size = c->dataEnd - c->dataOffset;
  if (!data || size < 2 || c->dataEnd > c->movie->bytesAvailable) return nullptr;
  std::int32_t at = static_cast<std::int32_t>(readU16(data));
  if (at == 0) return nullptr;
  // Each block: offset to the next (0 for the last), condition word, action code.
  while (at >= 2 && at + 4 <= size) {
    std::int32_t next = static_cast<std::int32_t>(readU16(data + at));
    std::uint32_t condition = readU16(data + at + 2);
    std::int32_t key = static_cast<std::int32_t>(condition >> 9);
    std::int32_t end = next == 0 ? size : at + next;
    if (end > size) end = size;
    if (key > 0 && key == code && end > at + 4) {
      *length = end - (at + 4);
      return data + at + 4;
    }
    if (next == 0) break;
    at += next;
  }
  return nullptr;
}

// Button actions run in the scope of the timeline that holds the button.
Timeline* holdingTimeline(const DisplayNode* node) {
  for (const DisplayNode* p = node->parent; p; p = p->parent)
    if (p->timeline) return p->timeline;
  return nullptr;
}

}  // namespace

void Player::keyDown(const KeyEvent& event) {
  if (checkCorruptData()) return;
  keyEvent = event;
  keyEvent.down = 1;
  keyDispatchFlags = 1;
  broadcastClipEvent(ClipEvent::AnyKeyPressed);
  keyDispatchFlags &= static_cast<std::uint8_t>(~1u);
  broadcastToListeners(ListenerEvent::KeyDown, ListenerArguments{});
}

void Player::keyUp(const KeyEvent& event) {
  if (checkCorruptData()) return;
  keyEvent = event;
  keyEvent.down = 0;
  broadcastClipEvent(ClipEvent::AnyKeyReleased);
  broadcastToListeners(ListenerEvent::KeyUp, ListenerArguments{});
}

std::int32_t Player::keyPress(const KeyEvent& given, std::int32_t* handled) {
  if (handled) *handled = 0;
  if (checkCorruptData()) return 0;
  KeyEvent event = given;
  collectFocusable();
  for (std::int32_t i = 0; i < focusCount; ++i) {
    DisplayNode* node = focusOrder[i];
    if (!node) continue;
    if (node->isTimelineKind() && fireKeyCodeEvent(node, event.keyCode())) {
      runPendingActions(0);
      return 1;
    }
    std::int32_t length = 0;
    if (const std::uint8_t* code = keyConditionActions(node, event.code, &length)) {
      queueButtonActions(holdingTimeline(node), code, length);
      runPendingActions(0);
      return 1;
    }
  }
  if (dispatchNavigationKey(event, handled)) return 1;
  if (!focusedTextField) return 0;
  // Bound variables and change events come with the text fields.
  textFieldInput().handleKey(focusedTextField, event);
  return 1;
}

bool Player::dispatchNavigationKey(KeyEvent& event, std::int32_t* handled) {
  if (handled) *handled = 0;
  if (keyDispatchFlags & 2) {
    keyDispatchFlags = 0;
    return true;
  }
  if (event.isSpecial(SpecialKey::Tab)) {
    if (!tabFocus.node) tabFocus = currentFocusEntry;
    currentFocusEntry = tabFocus;
    moveFocusInTabOrder(event.shift != 0);
    return tabFocus.node != nullptr;
  }
  if (!tabFocus.node || focusedTextField || display.focusRect.isEmpty()) return false;
  currentFocusEntry = tabFocus;
  // Space arrives as a typed character as well as a special key.
  if (event.code == static_cast<std::int32_t>(SpecialKey::Space) || event.isSpecial(SpecialKey::Enter)) {
    pressFocusedButton();
    // A press that removed the button moves the focus on.
    if (!tabFocus.node) moveFocusInTabOrder(false);
    return true;
  }
  if (!event.special) return true;
  switch (static_cast<SpecialKey>(event.code)) {
    case SpecialKey::Left: moveFocusInDirection(static_cast<std::int32_t>(FocusDirection::Left)); break;
    case SpecialKey::Right: moveFocusInDirection(static_cast<std::int32_t>(FocusDirection::Right)); break;
    case SpecialKey::Up: moveFocusInDirection(static_cast<std::int32_t>(FocusDirection::Up)); break;
    case SpecialKey::Down: moveFocusInDirection(static_cast<std::int32_t>(FocusDirection::Down)); break;
    default: break;
  }
  return tabFocus.node != nullptr;
}

void Player::blinkCaret() {
  if (!focusedTextField) return;
  caretVisible = !caretVisible;
  textFieldInput().setCaretVisible(focusedTextField, caretVisible != 0);
}

void Player::setTextFieldEditFlag(bool value) {
  if (focusedTextField) textFieldInput().setComposing(focusedTextField, value);
}

bool Player::hasEditableFocus() { return focusedTextField && textFieldInput().editorActive(focusedTextField); }
