#pragma once
// The one table of script-visible texts that the engine itself chooses: the well-known member
// and class names, the member-resolution handler and the event handler names. Natives, the
// class library and docs/script-api.md all read these; no other file spells them.
#include <cstdint>

// Names the engine interns at start and reaches by index (ScriptEngine::wellKnown).
enum class WellKnownName : std::int32_t {
  AccessorCall = 0,       // the name given to getter and setter calls
  Callee = 1,             // arguments object: the function being run
  Caller = 2,             // arguments object: the calling function
  Prototype = 3,          // a function's prototype member
  This = 4,               // activation object: this
  Super = 5,              // activation object: super
  ObjectClass = 6,        // global name of the plain-object class
  Constructor = 7,        // constructor member
  PrototypeLink = 8,      // the member that links an object to its prototype
  Arguments = 9,          // the arguments member
  SecondConstructor = 10, // set by constructors and by the extends action
  FunctionClass = 11,     // global name of the function class
  Length = 12,            // the length member
};
inline constexpr int kWellKnownNameCount = 13;
extern const char* const kWellKnownNameTexts[kWellKnownNameCount];

// The member that resolves a missing variable; it begins with '_' so that only names
// beginning with it need the comparison.
extern const char kResolveHandlerName[];
// Global name of the array class, attached to every new array.
extern const char kArrayClassName[];
// Members of a clip's or button's own object that the display reads: whether it takes pointer
// events, whether it tracks the pointer as a menu, and the clip whose shapes are its hit area.
extern const char kEnabledMemberName[];
extern const char kMenuTrackingMemberName[];
extern const char kHitAreaMemberName[];
// Input members of clip and button objects, their focus methods and the input listener events.
extern const char kTabEnabledMemberName[];
extern const char kTabChildrenMemberName[];
extern const char kTabIndexMemberName[];
// The accessors of a button's own object, as a list of names each ended by a NUL, the list
// by an empty name: its tab index and its depth.
extern const char kTabOrderAccessorNames[];
extern const char kGainFocusMethodName[];
extern const char kLoseFocusMethodName[];
extern const char kKeyboardObjectName[];
extern const char kPointerObjectName[];
extern const char kStageObjectName[];
extern const char kFocusObjectName[];
// ORDER ListenerEvent
extern const char* const kListenerEventNames[8];

// Handler names by event index: 0..18 are the clip events of the same bit number, 19 and 20
// the two text-field notifications (changed, scrolled). Null-terminated.
inline constexpr int kEventHandlerCount = 21;
inline constexpr int kKeyCodeEventIndex = 17;
extern const char* const kEventHandlerNames[kEventHandlerCount + 1];

// The name of an event index, null outside 0..20.
const char* eventHandlerName(int index);
// First index whose name equals the text ignoring ASCII case, or -1.
int eventHandlerIndex(const char* name);
// The index only when it names a clip handler method (0..16 and 18), else -1.
int eventHandlerIndexByName(const char* name);
bool isClipHandlerIndex(int index);
bool isTextFieldNotificationIndex(int index);

// ---- clip names
// The fixed path names: the movie root, the parent, the global object (also the name of the
// class-library level), and the two level-name prefixes (the second is the one written).
extern const char kRootName[];
extern const char kParentName[];
extern const char kGlobalName[];
extern const char kLevelPrefixAlias[];
extern const char kLevelPrefix[];
// The scroll members of a bound text variable; in old code a path may end in these.
extern const char kScrollName[];
extern const char kMaxScrollName[];
// The 22 built-in clip properties by index, each beginning with '_'.
inline constexpr int kClipPropertyCount = 22;
extern const char* const kClipPropertyNames[kClipPropertyCount];
// The four quality names: low, medium, high with best quality, high.
extern const char* const kQualityNames[4];
// The index of a built-in clip property name (case ignored below version 7), or -1.
int clipPropertyIndex(const char* name, bool caseSensitive);
// ---- the global object and the class library (class_library.asm uses the same texts)
extern const char kNativeFunctionName[];     // makes a function object by class number
extern const char kNativeConstructorName[];  // the same with a prototype
extern const char kNotANumberName[];
extern const char kInfinityName[];
// Classes the player constructs placed characters with.
extern const char kClipClassName[];
extern const char kButtonClassName[];
extern const char kEditFieldClassName[];
extern const char kVideoClassName[];
// Every class and global function the class library defines on the global object,
// null-terminated (docs/script-api.md lists their members).
extern const char* const kGlobalClassNames[];

// ---- settings and events read from scripts
extern const char kSettingsObjectName[];        // global settings object
extern const char kSystemCodePageMember[];      // its code-page switch
extern const char kExitNotificationMember[];    // its exit URL
extern const char kBroadcastMethodName[];       // called on listener objects
extern const char kListenerListMember[];        // a broadcaster's array of listeners
extern const char kSoundCompletionMethodName[]; // called on sound objects

// ---- the capabilities object, where the class library puts it, and its members
extern const char kSystemObjectName[];
extern const char kCapabilitiesMemberName[];
enum class CapabilityMember : std::int32_t {
  Platform = 0,
  ScreenWidth,
  ScreenHeight,
  PixelsPerInch,
  ColorMode,
  PixelAspectRatio,
  OperatingSystem,
  Language,
  QueryText,
  Version,
  HasPrinting,
  HasLocalFiles,
  HasAudio,
  HasFullColor,
  HasScreen,
};
inline constexpr int kCapabilityMemberCount = 15;
extern const char* const kCapabilityMemberNames[kCapabilityMemberCount];
