#pragma once
// The records of focus and input that the player keeps, and the narrow calls by which input
// reaches script listeners and editable text fields, which live above the player.
#include <cstdint>

#include "core/foundation/geometry.h"

class DisplayNode;
struct KeyEvent;

// A node that had the focus and where it stood (its focus bounds on the stage).
struct FocusEntry {
  DisplayNode* node = nullptr;
  Rect bounds;
};

enum class FocusDirection : std::int32_t { Up = 0, Down = 1, Right = 2, Left = 3 };

// The best candidate of each direction found by the directional focus search.
struct DirectionalFocus {
  DisplayNode* nodes[4] = {nullptr, nullptr, nullptr, nullptr};
  Rect bounds[4];
};

// The listener notices input sends: the pointer's four, the keyboard's two, the focus change
// and the stage resize.
enum class ListenerEvent : std::int32_t {
  PointerMove,
  PointerDown,
  PointerUp,
  PointerWheel,
  KeyDown,
  KeyUp,
  FocusChanged,
  StageResize,
};

// Up to two arguments: a number (the wheel delta) and nodes standing for their clips (null stands
// for Null).
struct ListenerArguments {
  std::int32_t count = 0;
  double number = 0;
  DisplayNode* nodes[2] = {nullptr, nullptr};
};

// Boolean members of a clip's script object that input reads.
enum class ClipMember : std::int32_t { TabEnabled, TabChildren, Enabled };

// What input asks of an editable text field; the text subsystem answers. Every call has a
// harmless default.
class TextFieldInput {
 public:
  virtual ~TextFieldInput() = default;
  // Editable and not read-only (a dynamic field is neither).
  virtual bool isEditable(DisplayNode*) { return false; }
  virtual bool isSelectable(DisplayNode*) { return false; }
  // The field's editor runs a selection drag or an input-method composition.
  virtual bool editorActive(DisplayNode*) { return false; }
  virtual bool hasInlineImages(DisplayNode*) { return false; }
  virtual bool inlineImageAt(DisplayNode*, Point /*pixels*/) { return false; }
  virtual bool linkAt(DisplayNode*, Point /*pixels*/) { return false; }
  // Caret and selection go, the field is redrawn.
  virtual void loseFocus(DisplayNode*) {}
  // The whole text selected, the field redrawn.
  virtual void selectAll(DisplayNode*) {}
  virtual void sendPointer(DisplayNode*, Point /*pixels*/, bool /*pressed*/) {}
  // The key typed into the field; true when its text changed.
  virtual bool handleKey(DisplayNode*, const KeyEvent&) { return false; }
  // Scrolls a field whose wheel scrolling is on by lines; true when it is such a field.
  virtual bool scrollByWheel(DisplayNode*, std::int32_t /*lines*/) { return false; }
  virtual void setCaretVisible(DisplayNode*, bool) {}
  virtual void setComposing(DisplayNode*, bool) {}
};
