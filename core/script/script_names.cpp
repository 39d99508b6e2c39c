/*
 * Holds the constant texts the engine shares with scripts, together with the small searches that
 * turn a name into its index. The tables are positional: an entry's place is its enum value, event
 * number or property index, so inserting or reordering an entry changes what other code reads by
 * number. The searches scan a table from the start and answer -1 for null or an unknown name.
 * eventHandlerIndexByName narrows eventHandlerIndex through isClipHandlerIndex, and member stores
 * and deletions use its result as a bit number. Nothing here changes at run time, so the calls
 * need no order.
 */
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
const char kTabEnabledMemberName[] = "tabEnabled";
const char kTabChildrenMemberName[] = "tabChildren";
const char kTabIndexMemberName[] = "tabIndex";
// The second written NUL and the literal's own terminator together form the empty name that ends
// the list: 8 + 1 + 5 + 1 + 1 = 16 bytes. An ordinary string function would see just the first
// name.
const char kTabOrderAccessorNames[] = "tabIndex\0depth\0";
const char kGainFocusMethodName[] = "onFocusGained";
const char kLoseFocusMethodName[] = "onFocusLost";
const char kKeyboardObjectName[] = "Keyboard";
const char kPointerObjectName[] = "Pointer";
const char kStageObjectName[] = "Stage";
const char kFocusObjectName[] = "Focus";
const char* const kListenerEventNames[8] = {
    "onPointerMove", "onPointerDown", "onPointerUp", "onPointerWheel",
    "onKeyDown",     "onKeyUp",       "onFocusChanged", "onResize",
};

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

// Index 21 would reach the closing null of the table, and anything higher would read past it, so
// both bounds are tested before the access.
const char* eventHandlerName(int index) {
  if (index < 0 || index >= kEventHandlerCount) return nullptr;
  return kEventHandlerNames[index];
}

int eventHandlerIndex(const char* name) {
  // The loop stops at kEventHandlerCount, so the closing null is not compared. "ONLOAD" answers 0
  // and "onScrolled" answers 20.
  if (!name) return -1;
  for (int i = 0; i < kEventHandlerCount; ++i) {
    if (equalsIgnoreCase(name, kEventHandlerNames[i])) return i;
  }
  return -1;
}

// The gap at 17 keeps the key-code event out, and 19 and 20 are text-field notifications. The
// highest accepted index is 18, so a shift by it fits a 32-bit mask; -1 is refused as well.
bool isClipHandlerIndex(int index) {
  return (index >= 0 && index <= 16) || index == 18;
}

bool isTextFieldNotificationIndex(int index) { return index == 19 || index == 20; }

// A name can be in the table and still answer -1: "onKeyCode" is found at 17 and "onChanged" at
// 19, and both are filtered out. An unknown name passes its -1 through the same filter.
int eventHandlerIndexByName(const char* name) {
  int index = eventHandlerIndex(name);
  return isClipHandlerIndex(index) ? index : -1;
}

const char kRootName[] = "_root";
const char kParentName[] = "_parent";
const char kGlobalName[] = "_global";
const char kLevelPrefixAlias[] = "_layer";
const char kLevelPrefix[] = "_level";
const char kScrollName[] = "scroll";
const char kMaxScrollName[] = "maxscroll";
const char* const kClipPropertyNames[kClipPropertyCount] = {
    "_x",      "_y",         "_xscale", "_yscale",     "_currentframe", "_totalframes", "_alpha",   "_visible",
    "_width",  "_height",    "_rotation", "_target",   "_framesloaded", "_name",        "_droptarget", "_url",
    "_highquality", "_focusrect", "_soundbuftime", "_quality", "_xmouse", "_ymouse"};
const char* const kQualityNames[4] = {"LOW", "MEDIUM", "BEST", "HIGH"};

// The underscore test turns away ordinary member names before the scan. "_alpha" answers 6, while
// "_ALPHA" answers 6 with caseSensitive false and -1 with it true.
int clipPropertyIndex(const char* name, bool caseSensitive) {
  if (!name || name[0] != '_') return -1;
  for (int i = 0; i < kClipPropertyCount; ++i)
    if (textsEqual(name, kClipPropertyNames[i], caseSensitive)) return i;
  return -1;
}
const char kNativeFunctionName[] = "__nativeFunction";
const char kNativeConstructorName[] = "__nativeConstructor";
const char kNotANumberName[] = "NaN";
const char kInfinityName[] = "Infinity";
const char kClipClassName[] = "Clip";
const char kButtonClassName[] = "Button";
const char kEditFieldClassName[] = "EditField";
const char kVideoClassName[] = "VideoDisplay";

// The header declares this array without a size, so the closing null is the one end a reader
// elsewhere can see; new names go before it.
const char* const kGlobalClassNames[] = {
    "Object", "Function", "Number", "Boolean", "String", "Array", "Date", "Math",
    "parseInt", "parseFloat", "isNaN", "isFinite", "escape", "unescape",
    "setInterval", "clearInterval", "__registerNatives", "__setMemberFlags",
    "Clip", "Button", "EditField", "VideoDisplay", "TextFormat", "StyleSheet",
    "Sound", "XmlDocument", "XmlNode", "Keyboard", "Pointer", "Stage", "Focus", "ColorTransform",
    "VariableLoader", "ClipLoader", "LocalChannel", "CompanionApp", "PrintSession", "StaticText",
    "Clipboard", "TextSocket", "Capture", "SystemInfo", "updateNow",
    nullptr,
};

const char kSettingsObjectName[] = "SystemInfo";
const char kSystemCodePageMember[] = "useSystemCodePage";
const char kExitNotificationMember[] = "exitNotificationURL";
const char kBroadcastMethodName[] = "broadcast";
const char kListenerListMember[] = "listeners";
const char kSoundCompletionMethodName[] = "onSoundEnd";

// Same text as kSettingsObjectName: the capabilities and the settings hang off one global object,
// so the two constants have to change together.
const char kSystemObjectName[] = "SystemInfo";
const char kCapabilitiesMemberName[] = "capabilities";
// ORDER CapabilityMember
const char* const kCapabilityMemberNames[kCapabilityMemberCount] = {
    "platform",      "screenWidth", "screenHeight", "pixelsPerInch", "colorMode",
    "pixelAspectRatio", "os",       "language",     "query",         "version",
    "hasPrinting",   "hasLocalFiles", "hasAudio",   "hasFullColor",  "hasScreen",
};
