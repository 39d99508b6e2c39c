#include "core/script/script_names.h"

#include "core/foundation/text_functions.h"

// ORDER WellKnownName
const char* const kWellKnownNameTexts[kWellKnownNameCount] = {
    "accessor",         // AccessorCall
    "callee",           // Callee
    "caller",           // Caller
    "prototype",        // Prototype
    "this",             // This
    "super",            // Super
    "Object",           // ObjectClass
    "constructor",      // Constructor
    "__proto__",        // PrototypeLink
    "arguments",        // Arguments
    "__constructor__",  // SecondConstructor
    "Function",         // FunctionClass
    "length",           // Length
};

const char kResolveHandlerName[] = "__resolve";
const char kArrayClassName[] = "Array";
const char kEnabledMemberName[] = "enabled";
const char kMenuTrackingMemberName[] = "menuTracking";
const char kHitAreaMemberName[] = "hitArea";

// ORDER ClipEvent bits, then the text-field notifications. Every clip handler begins
// with "on": member stores test those two bytes before the table.
const char* const kEventHandlerNames[kEventHandlerCount + 1] = {
    "onLoad",            // 0 Loaded
    "onEnterFrame",      // 1 FrameTick
    "onUnload",          // 2 Removed
    "onPointerMove",     // 3 PointerMoved
    "onPointerDown",     // 4 PointerPressed
    "onPointerUp",       // 5 PointerReleased
    "onKeyDown",         // 6 AnyKeyPressed
    "onKeyUp",           // 7 AnyKeyReleased
    "onData",            // 8 DataArrived
    "onSetup",           // 9 Setup
    "onPress",           // 10 ButtonPressed
    "onRelease",         // 11 ButtonReleased
    "onReleaseOutside",  // 12 ButtonReleasedOutside
    "onPointerEnter",    // 13 PointerEntered
    "onPointerLeave",    // 14 PointerLeft
    "onDragEnter",       // 15 PressedPointerEntered
    "onDragLeave",       // 16 PressedPointerLeft
    "onKeyCode",         // 17 KeyCodePressed (never a clip handler method)
    "onConstruct",       // 18 Constructing
    "onChanged",         // 19 text field changed
    "onScrolled",        // 20 text field scrolled
    nullptr,
};

const char* eventHandlerName(int index) {
  if (index < 0 || index >= kEventHandlerCount) return nullptr;
  return kEventHandlerNames[index];
}

int eventHandlerIndex(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kEventHandlerCount; ++i) {
    if (equalsIgnoreCase(name, kEventHandlerNames[i])) return i;
  }
  return -1;
}

bool isClipHandlerIndex(int index) {
  return (index >= 0 && index <= 16) || index == 18;
}

bool isTextFieldNotificationIndex(int index) { return index == 19 || index == 20; }

int eventHandlerIndexByName(const char* name) {
  int index = eventHandlerIndex(name);
  return isClipHandlerIndex(index) ? index : -1;
}
