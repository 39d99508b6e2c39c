// The pointer: clip events and listeners first, then editable text fields, the button tracker,
// a drag started by script and the panning of a zoomed view.
#include <cstring>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/clip_events.h"
#include "core/player/core_context.h"
#include "core/player/player.h"

namespace {

bool isEditableText(const DisplayNode* node) {
  return node && node->character && node->character->kind == CharacterKind::EditableText;
}

// The current movie decides the version; only when none is set does the main movie's version
// count. The version 6 rules below therefore follow currentMovie, which need not be the root.
std::int32_t runningVersion(const Player& player) {
  return player.currentMovie ? player.currentMovie->movieVersion() : player.rootMovie.movieVersion();
}

// The product of the parents' matrices up to the stage root, then the camera in pixels: from
// the node's parent space to view pixels.
Matrix parentToPixels(Player& player, const DisplayNode* node) {
  Matrix m;
  // The walk starts above the node and stops before the topmost one, so neither the node's own
  // matrix nor the stage root's is in the product. A node directly under the root gets the camera
  // alone.
  for (const DisplayNode* p = node->parent; p && p->parent; p = p->parent) m = Matrix::concat(m, p->matrix);
  Matrix camera;
  player.display.pixelMatrix(camera);
  return Matrix::concat(m, camera);
}

std::int32_t clampTo(std::int32_t v, std::int32_t low, std::int32_t high) { return v < low ? low : v > high ? high : v; }

}  // namespace

// Corrupt data -------------------------------------------------------------------------------------------

bool Player::checkCorruptData() {
  // True tells the caller that the player has just been reset. The pointer handlers then return at
  // once, before they use nodes of the movies that were unloaded.
  if (!corruptDataFlag) return false;
  // Reported once: the flag goes before the reset so nothing in it reports again.
  corruptDataFlag = 0;
  hostReportCorruptData();
  reset();
  return true;
}

void Player::hostReportCorruptData() {}

bool Player::hostCommand(const char*, const char*) { return false; }

TextFieldInput& Player::textFieldInput() {
  // One shared object answers for every player without text fields, so callers need no null test.
  static TextFieldInput none;
  return textFields ? *textFields : none;
}

// The script side: the clip events, then the engine when there is one -----------------------------------

void Player::broadcastClipEvent(ClipEvent event) { ::broadcastClipEvent(*this, event, false); }

// False without a script engine; otherwise the engine's answer, which mouseWheel takes as a sign
// that the wheel was used.
bool Player::broadcastToListeners(ListenerEvent event, const ListenerArguments& arguments) {
  return scripting && scripting->broadcastInputEvent(event, arguments);
}

void Player::callFocusMethod(DisplayNode* node, bool gained, DisplayNode* other) {
  if (scripting && node) scripting->callFocusMethod(node, gained, other);
}

bool Player::fireKeyCodeEvent(DisplayNode* node, std::int32_t keyCode) {
  Timeline* t = node ? node->timeline : nullptr;
  return t && t->clipEvents && t->clipEvents->fire(ClipEvent::KeyCodePressed, keyCode, false, false, nullptr) != 0;
}

void Player::queueButtonActions(Timeline* timeline, const std::uint8_t* code, std::int32_t length) {
  if (timeline) bridge.queueFrameActions(*timeline, code, length);
}

// The engine answers with three values: below 0 means it has no say and the fallback holds, 0 is
// false, anything above is true. Nodes that don't own their timeline get the fallback unasked.
bool Player::clipMember(DisplayNode* node, ClipMember member, bool fallback) {
  if (!scripting || !node || !node->ownsTimeline || !node->timeline) return fallback;
  int answer = scripting->clipMember(node->timeline, member);
  return answer < 0 ? fallback : answer != 0;
}

// An index of 0 or more set by script wins over the one stored in the node; a negative answer
// leaves the stored one in force. A null node gives -1.
std::int32_t Player::tabIndexOf(DisplayNode* node) {
  if (!node) return -1;
  if (scripting && node->ownsTimeline && node->timeline) {
    std::int32_t index = scripting->tabIndex(node->timeline);
    if (index >= 0) return index;
  }
  return node->focusOrder;
}

// Buttons ------------------------------------------------------------------------------------------------

bool Player::trackPointer(DisplayNode* node, bool pressed) { return display.trackPointer(node, pressed); }

// The pointer --------------------------------------------------------------------------------------------

void Player::updateMouseState(Point point, std::int32_t pressed, bool updateWindow) {
  TextFieldInput& fields = textFieldInput();
  const std::int32_t f = display.aa();
  // Hit tests and stageArea take view coordinates multiplied by f: with f = 4 the view point (10,
  // 5) is tested as (40, 20). The text field calls and mousePosition keep the plain view point.
  Point sub{point.x * f, point.y * f};
  pointerNode = display.pointerTargetAt(sub);
  DisplayNode* node = pointerNode;
  if (isEditableText(node)) {
    bool onImage = fields.hasInlineImages(node) && fields.inlineImageAt(node, point);
    if (!pressed) {
      hostReleasePointer();
    } else if (onImage) {
      // A press on an inline image focuses the field, but is not passed on to it as pointer input.
      setTextFieldFocus(node);
    } else if (!(focusedTextField && fields.editorActive(focusedTextField))) {
      hostCapturePointer();
      // mouseDown sets pointerButtonState only after this method has run, so it is still 0 for the
      // press itself and 1 for the moves that follow. Focus therefore changes on a new press, not
      // when a held button is dragged across another field.
      if (node != focusedTextField && !(core && core->pointerButtonState)) {
        if (focusedTextField) {
          caretVisible = 0;
          fields.loseFocus(focusedTextField);
        }
        setTextFieldFocus(node);
      }
      // The focused field comes first, so a drag that began in one field keeps reaching it while
      // the pointer crosses another.
      fields.sendPointer(focusedTextField ? focusedTextField : node, point, true);
    }
    if (fields.linkAt(node, point)) display.cursorHint = 1;
    else if (onImage || !fields.isSelectable(node)) display.cursorHint = 0;
    else display.cursorHint = 2;
    // An editable field is handled here in full; the button tracker below is told that the pointer
    // is over nothing.
    node = nullptr;
  } else {
    display.cursorHint = 0;
    if (pressed && focusedTextField && !fields.editorActive(focusedTextField)) {
      fields.loseFocus(focusedTextField);
      focusedTextField = nullptr;
    }
  }

  if (trackPointer(node, pressed != 0)) {
    currentFocusEntry = tabFocus;
    tabFocus = FocusEntry{};
    if (!display.focusRect.isEmpty()) {
      // The old rectangle has to be invalidated before it is emptied, or its area would not be
      // repainted.
      display.invalidateRect(display.focusRect);
      display.focusRect.setEmpty();
    }
    // Actions queued by the button change run before the window update and the choice of cursor,
    // so both can reflect what the scripts did.
    runPendingActions(0);
    if (updateWindow) hostUpdateWindow();
    hostSetCursor(chooseCursor());
    if (display.trackedButton && pressed) hostCapturePointer();
    else hostReleasePointer();
  }

  // Before version 6 a point off the stage is not recorded: mousePosition keeps its last value and
  // the state becomes -1. From version 6 on, points outside count as well.
  if (runningVersion(*this) < 6 && !display.stageArea.containsPoint(sub)) {
    mouseFocusState = -1;
    return;
  }
  mouseFocusState = pressed;
  mousePosition = point;
}

void Player::mouseMove(std::int32_t x, std::int32_t y, bool force) {
  if (checkCorruptData()) return;
  Point point{x, y};
  // An unmoved pointer is ignored unless force is set. Before version 6 the stored position may
  // lag behind the pointer off the stage, so repeated outside points still pass this test.
  if (!force && point == mousePosition) return;
  if (!movieReady || printDialogUp) return;
  // Before version 6 the last position inside the stage stays (updateMouseState says so too).
  const std::int32_t f = display.aa();
  if (runningVersion(*this) >= 6 || display.stageArea.containsPoint(Point{x * f, y * f})) mousePosition = point;
  Rect view;
  hostViewRect(&view);
  // The right and bottom edges are outside: in a view from 0 to 550, x = 549 is in and 550 is not.
  // An empty view contains nothing.
  bool inView = !view.isEmpty() && x >= view.xmin && x < view.xmax && y >= view.ymin && y < view.ymax;
  // From version 6 on, clips also hear moves outside the view while mouseFocusState is above 0.
  // Listeners hear the move wherever the pointer is.
  if ((runningVersion(*this) >= 6 && mouseFocusState > 0) || inView) broadcastClipEvent(ClipEvent::PointerMoved);
  broadcastToListeners(ListenerEvent::PointerMove, ListenerArguments{});
  if (inView && dragTarget) updateDrag(point);
  TextFieldInput& fields = textFieldInput();
  if (focusedTextField && fields.editorActive(focusedTextField)) {
    // An active editor takes the move for itself; neither the button tracker nor the panning sees
    // it.
    fields.sendPointer(focusedTextField, point, true);
    return;
  }
  if (!panning) {
    updateMouseState(point, mouseButtonDown, true);
    return;
  }
  // Panning: the view may move only as far as the stage reaches past it.
  Matrix camera;
  display.pixelMatrix(camera);
  Rect s = camera.transformRect(rootMovie.frameRect);
  // The limits are how far the stage reaches past each edge of the view, never crossing 0. With a
  // view from 0 to 500 and a stage from -200 to 800 they are -200 and 300. Moving the pointer from
  // 100 to 400 asks for -300, and the view shifts by -200, up to the stage's left edge.
  std::int32_t lowX = s.xmin - view.xmin < 0 ? s.xmin - view.xmin : 0;
  std::int32_t highX = s.xmax - view.xmax > 0 ? s.xmax - view.xmax : 0;
  std::int32_t lowY = s.ymin - view.ymin < 0 ? s.ymin - view.ymin : 0;
  std::int32_t highY = s.ymax - view.ymax > 0 ? s.ymax - view.ymax : 0;
  std::int32_t dx = clampTo(panningStart.x - x, lowX, highX);
  std::int32_t dy = clampTo(panningStart.y - y, lowY, highY);
  Rect shifted = view;
  shifted.offset(dx, dy);
  // The shifted view is in pixels while zoomRect is in the stage's own units, hence the inverse
  // camera.
  zoomRect = Matrix::invert(camera).transformRect(shifted);
  updateView(1);
  hostUpdateWindow();
  // The next move is measured from here, so distance already panned is not added again.
  panningStart = point;
}

void Player::mouseDown(std::int32_t x, std::int32_t y) {
  if (checkCorruptData()) return;
  // The button state is kept even while no movie is ready, so a movie that becomes ready later
  // sees whether the button is held.
  mouseButtonDown = 1;
  if (movieReady && !printDialogUp) {
    Point point{x, y};
    broadcastClipEvent(ClipEvent::PointerPressed);
    broadcastToListeners(ListenerEvent::PointerDown, ListenerArguments{});
    updateMouseState(point, 1, true);
    TextFieldInput& fields = textFieldInput();
    bool editing = focusedTextField && fields.editorActive(focusedTextField);
    // Panning is the last choice: it starts only when the press has caught no button, no editor is
    // active and the view is zoomed.
    if (!display.trackedButton && !editing) {
      if (!zoomRect.isEmpty()) {
        panningStart = point;
        panning = 1;
        hostCapturePointer();
      } else {
        hostReleasePointer();
      }
    }
  }
  // This has to stay after updateMouseState, which reads the old value to tell a new press from a
  // held button.
  if (core) core->pointerButtonState = 1;
}

void Player::mouseUp(std::int32_t x, std::int32_t y) {
  if (checkCorruptData()) return;
  mouseButtonDown = 0;
  if (movieReady && !printDialogUp) {
    Point point{x, y};
    broadcastClipEvent(ClipEvent::PointerReleased);
    broadcastToListeners(ListenerEvent::PointerUp, ListenerArguments{});
    if (dragTarget) updateDrag(point);
    TextFieldInput& fields = textFieldInput();
    // A release goes to one taker: the focused field if it is being edited or has a link at the
    // point, then a running pan, and otherwise the button tracker.
    if (focusedTextField && (fields.editorActive(focusedTextField) || fields.linkAt(focusedTextField, point))) {
      fields.sendPointer(focusedTextField, point, false);
    } else if (panning) {
      panning = 0;
      hostReleasePointer();
    } else {
      updateMouseState(point, 0, true);
      hostReleasePointer();
    }
  }
  if (core) core->pointerButtonState = 0;
}

bool Player::mouseWheel(std::int32_t delta, std::int32_t x, std::int32_t y) {
  if (checkCorruptData()) return false;
  if (!movieReady || printDialogUp) return false;
  const std::int32_t f = display.aa();
  // The innermost editable field that accepts the scroll ends the climb through the parents. The
  // sign is turned for it, so a delta of 3 scrolls by -3; listeners get the delta unchanged.
  DisplayNode* under = display.topShapeNodeAt(Point{x * f, y * f});
  bool used = false;
  TextFieldInput& fields = textFieldInput();
  for (DisplayNode* n = under; n && !used; n = n->parent)
    if (isEditableText(n) && fields.scrollByWheel(n, -delta)) used = true;
  if (runningVersion(*this) >= 6) {
    ListenerArguments arguments;
    arguments.count = 2;
    arguments.number = delta;
    arguments.nodes[0] = under;
    // The broadcast goes out even when a field has already scrolled; either one makes the result
    // true.
    if (broadcastToListeners(ListenerEvent::PointerWheel, arguments)) used = true;
  }
  return used;
}

// With keepTracking set, the tracker is told that the pointer is over nothing and the state
// becomes -1; without it the tracker isn't asked and the state becomes 0.
void Player::cancelMouse(bool keepTracking) {
  panning = 0;
  if (keepTracking) {
    mouseFocusState = -1;
    if (trackPointer(nullptr, false)) {
      runPendingActions(0);
      hostUpdateWindow();
    }
  } else {
    mouseFocusState = 0;
  }
  hostSetCursor(chooseCursor());
}

// Dragging -----------------------------------------------------------------------------------------------

void Player::beginDrag(DisplayNode* clip, std::int32_t lockCenter, std::int32_t hasRect, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom) {
  if (!clip) return;
  dragTarget = clip;
  dragUpdatePending = 1;
  clip->scriptMoved = 1;
  // A free drag moves by the distance from this point, so the node does not jump when the drag
  // starts.
  dragPosition = mousePosition;
  clip->dragLockCentre = lockCenter == 1 ? 1 : 0;
  if (hasRect == 1) {
    // Limits are scaled by 20, so a left of 100 is stored as 2000. The product is formed in 64
    // bits because overflow in a signed 32-bit multiplication is undefined.
    clip->dragConstraint.setFromCorners(wrapInt32(std::int64_t(left) * 20), wrapInt32(std::int64_t(top) * 20),
                                        wrapInt32(std::int64_t(right) * 20), wrapInt32(std::int64_t(bottom) * 20));
  } else {
    // An empty rectangle means no limit; updateDrag tests for it.
    clip->dragConstraint.setEmpty();
  }
}

void Player::endDrag() {
  if (!dragTarget) return;
  // The drop target is worked out while dragTarget is still set; afterwards updateDropTarget would
  // return without doing anything.
  updateDropTarget();
  dragTarget = nullptr;
  dragUpdatePending = 0;
}

void Player::updateDrag(Point point) {
  DisplayNode* node = dragTarget;
  if (!node) return;
  Matrix toView = parentToPixels(*this, node);
  Matrix toParent = Matrix::invert(toView);
  Point position;
  if (node->dragLockCentre) {
    position = toParent.transformPoint(point);
  } else {
    // The node moves with the pointer: its movement is added to the translation.
    Point moved = toParent.transformVector(point - dragPosition);
    position = Point{node->matrix.tx, node->matrix.ty} + moved;
  }
  const Rect& limit = node->dragConstraint;
  if (!limit.isEmpty()) {
    Point clamped{clampTo(position.x, limit.xmin, limit.xmax), clampTo(position.y, limit.ymin, limit.ymax)};
    // With 20 units to a pixel and a right limit of 2000, a pointer at 120 that asks for 2400 is
    // recorded as 100. Moving back to 110 asks for 2200 and is clamped again; the node follows
    // only once the pointer is below 100.
    if (!(clamped == position)) {
      // The pointer is taken to where the clamped position lies, so the node keeps its place
      // under the pointer when it comes back.
      point = point - toView.transformVector(position - clamped);
      position = clamped;
    }
  }
  // Only the translation is replaced, so the node keeps its scale and rotation.
  Matrix m = node->matrix;
  m.tx = position.x;
  m.ty = position.y;
  bridge.setNodeMatrix(node, m);
  dragPosition = point;
  updateDropTarget();
}

void Player::updateDropTarget() {
  DisplayNode* node = dragTarget;
  if (!node) return;
  std::uint8_t wasVisible = node->visible;
  // The dragged node is hidden during the hit test, or it could be found under the pointer itself.
  // Its earlier value is put back, so a clip that was invisible stays so.
  node->visible = 0;
  const std::int32_t f = display.aa();
  DisplayNode* under = display.topShapeNodeAt(Point{mousePosition.x * f, mousePosition.y * f});
  node->visible = wasVisible;
  freeMemory(node->dropTargetPath);
  // The node owns this text. Clearing the pointer right after the free keeps the early return
  // below from leaving it dangling.
  node->dropTargetPath = nullptr;
  // Only clips that scripts know have a path to drop on.
  Timeline* clip = under ? under->timeline : nullptr;
  if (!clip || !clip->scriptObject || !scripting) return;
  char* path = scripting->targetPath(clip, '/');
  node->dropTargetPath = path ? path : duplicateText("");
}

// A node leaves the display ------------------------------------------------------------------------------

void Player::forgetNode(DisplayNode* node) {
  // Each pointer the player keeps to the node is cleared here; a new member that holds a node
  // needs its own line, or it would outlive the node.
  if (!node) return;
  if (dragTarget == node) {
    // The drag ends with its node; there is nothing left to drop.
    dragTarget = nullptr;
    dragUpdatePending = 0;
  }
  if (pointerNode == node) pointerNode = nullptr;
  if (focusTarget == node) focusTarget = nullptr;
  if (tabFocus.node == node) tabFocus = FocusEntry{};
  if (currentFocusEntry.node == node) currentFocusEntry = FocusEntry{};
  if (focusedTextField == node) focusedTextField = nullptr;
  if (focusEventTarget == node) focusEventTarget = nullptr;
  if (focusSavedNode == node) focusSavedNode = nullptr;
  for (DisplayNode*& candidate : directionalFocus.nodes)
    if (candidate == node) candidate = nullptr;
  // Entries are blanked and focusCount stays as it is, so the other positions don't shift and
  // readers of the list must accept null.
  for (std::int32_t i = 0; i < focusCount; ++i)
    if (focusOrder[i] == node) focusOrder[i] = nullptr;
}
