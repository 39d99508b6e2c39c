// Keyboard focus: the focusable nodes in tab order, Tab and the arrow keys between them, the
// focus rectangle and the notices of every change.
#include <new>

#include "core/foundation/memory.h"
#include "core/player/player.h"

namespace {

// Slots added whenever the focus list is full: after clearFocusList the capacity goes 0, 50, 100.
constexpr std::int32_t kFocusGrowth = 50;

Rect focusBoundsOf(const DisplayNode* node) {
  Rect r;
  if (node) node->focusBounds(&r);
  return r;
}

bool isButton(const DisplayNode* node) {
  return node && node->character && node->character->kind == CharacterKind::Button;
}

bool isEditableText(const DisplayNode* node) {
  return node && node->character && node->character->kind == CharacterKind::EditableText;
}

// Height counts six times as much as horizontal position, so the order runs roughly row by row: a
// node at (300, 100) gets 100 + 200 = 300 and comes before one at (0, 160) with 320.
std::int32_t tabOrderKey(const Rect& r) { return r.xmin / 3 + r.ymin * 2; }

// The node directly under the stage root that holds the node: its depth is the level.
const DisplayNode* levelNodeOf(const DisplayNode* node) {
  while (node && node->parent && node->parent->parent) node = node->parent;
  return node;
}

// Up and Down compare the horizontal ranges, Left and Right the vertical ones. Ranges that merely
// touch count as overlapping.
bool overlapsInDirection(std::int32_t direction, const Rect& r, const Rect& b) {
  if (direction == static_cast<std::int32_t>(FocusDirection::Up) ||
      direction == static_cast<std::int32_t>(FocusDirection::Down))
    return r.xmax >= b.xmin && b.xmax >= r.xmin;
  return r.ymax >= b.ymin && b.ymax >= r.ymin;
}

// Whether the candidate b beats the best so far (bestNode, best) as the focus from r.
bool beatsDirectionalCandidate(std::int32_t direction, const Rect& r, const Rect& b, const DisplayNode* bestNode,
                               const Rect& best) {
  if (!bestNode) return true;
  bool newOverlaps = overlapsInDirection(direction, r, b);
  bool oldOverlaps = overlapsInDirection(direction, r, best);
  // Sharing a row or column with the origin outranks distance: a far node straight ahead beats a
  // near one off to the side.
  if (newOverlaps != oldOverlaps) return newOverlaps;
  // Down with neither candidate overlapping: one that starts at or above the origin's bottom edge
  // wins whatever the distance. With r.ymax 100, a top of 90 beats a top of 140.
  if (direction == static_cast<std::int32_t>(FocusDirection::Down) && !newOverlaps) {
    bool newNotBelow = b.ymin <= r.ymax;
    bool oldNotBelow = best.ymin <= r.ymax;
    if (newNotBelow != oldNotBelow) return newNotBelow;
  }
  // Strictly less, so on a tie the candidate collected first stays.
  return Rect::gapDistance(r, b) < Rect::gapDistance(r, best);
}

}  // namespace

// The focus list --------------------------------------------------------------------------------------------

void Player::clearFocusList() {
  // Gives back the array itself, whereas collectFocusable only zeroes the count and reuses the
  // storage.
  freeMemory(focusOrder);
  focusOrder = nullptr;
  focusCount = 0;
  focusCapacity = 0;
}

void Player::addFocusable(DisplayNode* node) {
  if (focusCount == focusCapacity) {
    auto* grown = static_cast<DisplayNode**>(
        allocateMemory(sizeof(DisplayNode*) * static_cast<std::size_t>(focusCapacity + kFocusGrowth)));
    // Without memory the node is left out and the existing list stays intact.
    if (!grown) return;
    for (std::int32_t i = 0; i < focusCount; ++i) grown[i] = focusOrder[i];
    freeMemory(focusOrder);
    focusOrder = grown;
    focusCapacity += kFocusGrowth;
  }
  focusOrder[focusCount++] = node;
}

bool Player::isFocusable(DisplayNode* node) {
  if (!node || node == &display.root || !node->character) return false;
  bool can = false;
  if (isEditableText(node)) can = textFieldInput().isEditable(node);
  else if (isButton(node)) can = true;
  else if (node->isTimelineKind())
    can = node->hasPointerHandlers() || clipMember(node, ClipMember::TabEnabled, false) || tabIndexOf(node) >= 0;
  // TabEnabled is read with the fallback false for a plain clip above and true here. Left unset,
  // it neither makes a plain clip focusable nor bars a button or field; set to false, it bars them
  // all.
  return can && clipMember(node, ClipMember::TabEnabled, true);
}

namespace {

// Turned on by the first tab index of 0 or more met in the walk; from then on just the nodes with
// an index are collected.
struct CollectState {
  bool explicitMode = false;
};

}  // namespace

void Player::collectFocusable() {
  focusCount = 0;
  CollectState state;
  // Depth first, children in display-list order; an explicit stack keeps deep trees off the C++ stack.
  struct Frame {
    // The sibling still to be visited at this level; null means the level is finished.
    DisplayNode* next;
  };
  Frame stackSpace[64];
  Frame* stack = stackSpace;
  std::int32_t capacity = 64, depth = 0;
  stack[depth++] = Frame{display.root.firstChild};
  while (depth > 0) {
    DisplayNode* child = stack[depth - 1].next;
    if (!child) {
      --depth;
      continue;
    }
    // Advanced before any descent, so that popping the child level resumes at the next sibling.
    stack[depth - 1].next = child->nextSibling;
    const std::int32_t index = tabIndexOf(child);
    // Tested before visibility, so a hidden child with an index switches the mode too. Nodes
    // gathered up to then had no index and are dropped by zeroing the count.
    if (index >= 0 && !state.explicitMode) {
      state.explicitMode = true;
      focusCount = 0;
    }
    // Skipping here also skips the whole subtree, since the descent comes further down.
    if (!child->visible) continue;
    // While focus is suspended, only nodes on the first reserved level can be collected; other
    // levels are passed over with their contents.
    if (focusSuspended) {
      const DisplayNode* level = levelNodeOf(child);
      if (!level || level->depth != kFirstReservedLevel) continue;
    }
    if (isFocusable(child) && (!state.explicitMode || index >= 0)) addFocusable(child);
    // A button's inner nodes are never candidates of their own; a clip can close off its contents
    // through TabChildren.
    bool descend = child->isTimelineKind() ? clipMember(child, ClipMember::TabChildren, true) : !isButton(child);
    if (!descend || !child->firstChild) continue;
    if (depth == capacity) {
      auto* bigger = static_cast<Frame*>(allocateMemory(sizeof(Frame) * static_cast<std::size_t>(capacity * 2)));
      // If the stack cannot grow, this child's subtree is left out and the walk goes on with its
      // siblings.
      if (!bigger) continue;
      for (std::int32_t i = 0; i < depth; ++i) bigger[i] = stack[i];
      // The first 64 frames live in a local array, which must not reach freeMemory.
      if (stack != stackSpace) freeMemory(stack);
      stack = bigger;
      capacity *= 2;
    }
    stack[depth++] = Frame{child->firstChild};
  }
  if (stack != stackSpace) freeMemory(stack);
}

// Returns a sorted array that the caller must free, with its length in focusCount, or null when
// nothing is focusable or memory runs out. The focusOrder array keeps its collection order.
Player::TabOrderEntry* Player::buildTabOrder() {
  collectFocusable();
  if (focusCount == 0) return nullptr;
  auto* entries = static_cast<TabOrderEntry*>(allocateMemory(sizeof(TabOrderEntry) * static_cast<std::size_t>(focusCount)));
  if (!entries) return nullptr;
  bool anyIndex = false;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < focusCount; ++i) {
    DisplayNode* node = focusOrder[i];
    if (!node) continue;
    Rect bounds = focusBoundsOf(node);
    const std::int32_t index = tabIndexOf(node);
    if (index >= 0) anyIndex = true;
    // Collection keeps either indexed nodes alone or none with an index, so the two kinds of key
    // do not mix in one list.
    entries[n++] = TabOrderEntry{node, bounds, index >= 0 ? index : tabOrderKey(bounds)};
  }
  // Bubble sort: equal keys keep their collection order.
  for (std::int32_t last = n - 1; last > 0; --last)
    for (std::int32_t i = 0; i < last; ++i)
      if (entries[i].key > entries[i + 1].key) {
        TabOrderEntry t = entries[i];
        entries[i] = entries[i + 1];
        entries[i + 1] = t;
      }
  // Explicit indexes become positions, so 5, 5, 9 turn into 0, 1, 2 and nodes sharing an index can
  // still be stepped through one at a time.
  if (anyIndex)
    for (std::int32_t i = 0; i < n; ++i) entries[i].key = i;
  focusCount = n;
  return entries;
}

// Moving the focus ---------------------------------------------------------------------------------------

namespace {

void hideFocusRect(StageDisplay& display) {
  if (display.focusRect.isEmpty()) return;
  // The old area must be invalidated while the rectangle still holds it.
  display.invalidateRect(display.focusRect);
  display.focusRect.setEmpty();
}

}  // namespace

// With a null edgeOut the move wraps around. Otherwise running off the end stores 1 or -1 there
// and leaves tabFocus as it was, so the caller can pass the focus on.
void Player::moveFocusInTabOrder(bool backward, std::int32_t* edgeOut) {
  if (edgeOut) *edgeOut = 0;
  if (focusedTextField) tabFocus = FocusEntry{focusedTextField, focusBoundsOf(focusedTextField)};
  DisplayNode* current = tabFocus.node;
  std::int32_t b = -1;
  const std::int32_t currentIndex = tabIndexOf(current);
  if (current) b = currentIndex >= 0 ? currentIndex : tabOrderKey(tabFocus.bounds);
  hideFocusRect(display);
  TabOrderEntry* entries = buildTabOrder();
  std::int32_t n = entries ? focusCount : 0;
  if (n == 0) {
    freeMemory(entries);
    tabFocus = FocusEntry{};
    if (edgeOut) *edgeOut = backward ? -1 : 1;
    return;
  }
  // The list's keys are now positions, so the starting key taken from the tab index has to be
  // replaced by the node's position.
  if (current && currentIndex >= 0)
    for (std::int32_t i = 0; i < n; ++i)
      if (entries[i].node == current) b = entries[i].key;
  std::int32_t chosen = -1;
  bool edge = false;
  // One step on from i, wrapping or reporting the edge.
  auto step = [&](std::int32_t i, std::int32_t by) {
    i += by;
    if (i >= 0 && i < n) return i;
    if (edgeOut) {
      *edgeOut = by > 0 ? 1 : -1;
      edge = true;
      return -1;
    }
    return by > 0 ? 0 : n - 1;
  };
  if (!backward) {
    for (std::int32_t i = 0; i < n && chosen < 0; ++i)
      if (entries[i].key > b) chosen = i;
    if (chosen < 0) chosen = step(n - 1, 1);
    // If the current node moved since its bounds were stored, its fresh key differs from b and the
    // search can land on it again; one more step gets past it.
    if (!edge && entries[chosen].node == current) chosen = step(chosen, 1);
  } else {
    chosen = n - 1;
    // Without a current node b is still -1, and going backward starts at the last entry.
    if (b != -1) {
      chosen = -1;
      for (std::int32_t i = n - 1; i >= 0 && chosen < 0; --i)
        if (entries[i].key < b) chosen = i;
      if (chosen < 0) chosen = step(0, -1);
    }
    if (!edge && entries[chosen].node == current) chosen = step(chosen, -1);
  }
  if (!edge) {
    DisplayNode* node = entries[chosen].node;
    // Node and bounds are copied out before the array is freed, and it is freed before setFocus
    // runs actions and notices.
    tabFocus = FocusEntry{node, entries[chosen].bounds};
    freeMemory(entries);
    setFocus(node);
    return;
  }
  freeMemory(entries);
}

void Player::collectDirectionalCandidates(const FocusEntry& from) {
  collectFocusable();
  // Without a node the origin is an empty rectangle.
  Rect r = from.node ? from.bounds : Rect{};
  for (std::int32_t i = 0; i < focusCount; ++i) {
    DisplayNode* node = focusOrder[i];
    if (!node || node == from.node) continue;
    Rect b = focusBoundsOf(node);
    // Indexed by FocusDirection: up, down, right, left. One node can compete in two directions:
    // with r ending at (50, 50), a node ending at (90, 80) is a candidate for both Down and Right.
    bool holds[4] = {b.ymax < r.ymax, b.ymax > r.ymax, b.xmax > r.xmax, b.xmin < r.xmin};
    for (std::int32_t d = 0; d < 4; ++d) {
      if (!holds[d]) continue;
      if (beatsDirectionalCandidate(d, r, b, directionalFocus.nodes[d], directionalFocus.bounds[d])) {
        directionalFocus.nodes[d] = node;
        directionalFocus.bounds[d] = b;
      }
    }
  }
}

void Player::moveFocusInDirection(std::int32_t direction) {
  if (direction < 0 || direction > 3) return;
  FocusEntry from = tabFocus;
  hideFocusRect(display);
  // Must be reset first, because each candidate is compared with what is already stored here.
  directionalFocus = DirectionalFocus{};
  collectDirectionalCandidates(from);
  if (directionalFocus.nodes[direction])
    tabFocus = FocusEntry{directionalFocus.nodes[direction], directionalFocus.bounds[direction]};
  else
    tabFocus = from;
  // Also called when nothing lies that way: setting the old node again can bring back the
  // rectangle hidden above.
  setFocus(tabFocus.node);
}

void Player::pressFocusedButton() {
  DisplayNode* node = tabFocus.node;
  if (node && (isButton(node) || (node->isTimelineKind() && node->hasPointerHandlers()))) {
    // A press and a release in turn act as a click. The local pointer keeps both on one node even
    // if the press changes tabFocus.
    showFocusRect(node, 1, true);
    showFocusRect(node, 0, true);
  }
  mouseFocusState = -1;
}

// Matches by position, not by pointer, so an entry finds whichever node now has exactly those
// bounds; the first in collection order wins. It rebuilds focusOrder on the way.
bool Player::findFocusEntry(const FocusEntry& entry, DisplayNode** out) {
  collectFocusable();
  for (std::int32_t i = 0; i < focusCount; ++i) {
    if (focusOrder[i] && focusBoundsOf(focusOrder[i]) == entry.bounds) {
      if (out) *out = focusOrder[i];
      return true;
    }
  }
  return false;
}

// The focus rectangle and the focus ----------------------------------------------------------------------

void Player::showFocusRect(DisplayNode* node, std::int32_t pressed, bool updateWindow) {
  TextFieldInput& fields = textFieldInput();
  const std::int32_t f = display.aa();
  // Scales the mouse to the units of the focus bounds: with a factor of 4, (10, 20) becomes (40,
  // 80).
  Point pointer{mousePosition.x * f, mousePosition.y * f};
  if (isEditableText(node) && fields.isEditable(node) && node != focusedTextField) {
    // Must come before setTextFieldFocus, which overwrites focusedTextField.
    if (focusedTextField) fields.loseFocus(focusedTextField);
    setTextFieldFocus(node);
    fields.selectAll(node);
    if (focusBoundsOf(node).containsPoint(pointer)) display.cursorHint = 2;
    return;
  }
  display.cursorHint = 0;
  // A press elsewhere ends the text field's focus, unless its editor is in the middle of a drag or
  // composition.
  if (pressed && focusedTextField && !fields.editorActive(focusedTextField)) {
    fields.loseFocus(focusedTextField);
    focusedTextField = nullptr;
  }
  // Null passes on: it hides the rectangle when the tracker lets go.
  if (node && !isButton(node) && !node->isTimelineKind()) return;
  if (trackPointer(node, pressed != 0)) {
    if (!display.focusRect.isEmpty()) display.invalidateRect(display.focusRect);
    std::int32_t setting = node ? node->focusRectSetting : 0;
    // -1 defers to the stage's default; after that, 0 means no rectangle.
    if (setting == -1) setting = display.focusRectDefault;
    if (node && setting) {
      display.focusRect = focusBoundsOf(node);
      display.invalidateRect(display.focusRect);
    } else {
      display.focusRect.setEmpty();
    }
    runPendingActions(0);
    if (updateWindow) hostUpdateWindow();
    if (display.focusRect.containsPoint(pointer)) hostSetCursor(chooseCursor());
  }
  mouseFocusState = pressed;
}

void Player::setFocus(DisplayNode* node) {
  // Lets go of the old node before the new one is tracked.
  showFocusRect(nullptr, 0, true);
  if (focusedTextField) {
    textFieldInput().loseFocus(focusedTextField);
    focusedTextField = nullptr;
  }
  focusTarget = node;
  if (node) showFocusRect(node, 0, true);
  // Reads focusTarget rather than node, so a change made to it while showFocusRect ran actions is
  // kept.
  tabFocus = FocusEntry{focusTarget, focusBoundsOf(focusTarget)};
  // For a text field the notice has usually gone out through setTextFieldFocus, and this call then
  // returns at once.
  notifyFocusChange(focusTarget);
  mouseFocusState = -1;
}

void Player::setTextFieldFocus(DisplayNode* node) {
  if (node == focusedTextField) return;
  // Sent before the field is stored, so handlers still see the previous focusedTextField.
  notifyFocusChange(node);
  focusedTextField = node;
  tabFocus = FocusEntry{node, focusBoundsOf(node)};
}

void Player::notifyFocusChange(DisplayNode* node) {
  if (node == focusEventTarget) return;
  DisplayNode* old = focusEventTarget;
  if (old) callFocusMethod(old, false, node);
  // Changed between the two calls: from A to B, A hears of the loss first, then B of the gain with
  // B already the target, and listeners get (A, B) last.
  focusEventTarget = node;
  if (node) callFocusMethod(node, true, old);
  ListenerArguments arguments;
  arguments.count = 2;
  arguments.nodes[0] = old;
  arguments.nodes[1] = node;
  broadcastToListeners(ListenerEvent::FocusChanged, arguments);
}

void Player::clearFocus(bool keep) {
  if (keep) return;
  imeComposing = 0;
  // Has to precede setFocus, because the flag reaches the field only while focusedTextField is
  // set.
  setTextFieldEditFlag(false);
  setFocus(nullptr);
}

void Player::suspendFocus() {
  if (focusSuspended) return;
  // Saved first, since setFocus(nullptr) clears focusEventTarget through its notice.
  focusSavedNode = focusEventTarget;
  setFocus(nullptr);
  focusSuspended = 1;
}

void Player::resumeFocus() {
  if (!focusSuspended) return;
  // The saved node is set again with suspension already lifted, so it can take the focus.
  focusSuspended = 0;
  DisplayNode* saved = focusSavedNode;
  focusSavedNode = nullptr;
  setFocus(saved);
}
