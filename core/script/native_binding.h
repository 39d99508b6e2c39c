#pragma once
// Native function objects: a plain object bound to one NativeFunction and a selector. The
// class library makes them by class number through the binding natives below; the numbers
// are those of kNativeClassTable, and core/script/class_library.asm uses the same ones.
#include <cstdint>

#include "core/script/script_object.h"

class ScriptEngine;
class ScriptValue;
struct NativeCall;

// The class numbers. 101 (the plain-object procedure, whose selector 9 constructs plain
// objects) is fixed by the engine's own code; the others are ours.
enum class NativeClass : std::int32_t {
  Conversion = 1,
  Number = 2,
  Boolean = 3,
  GlobalFunctions = 4,
  False = 5,
  RegisterNatives = 6,
  PropertyFlags = 7,
  ClipMethods = 8,
  Drawing = 9,
  RequestUpdate = 10,
  DataTransfer = 11,
  ClipLoader = 12,
  Focus = 13,
  TabOrder = 14,
  Keyboard = 15,
  Color = 16,
  PointerVisibility = 17,
  VideoDisplay = 18,
  Stage = 19,
  ConstructorCall = 20,
  Date = 21,
  Array = 22,
  String = 23,
  ChangeCase = 24,
  Math = 25,
  LocalChannel = 26,
  LocalPort = 27,
  CompanionApp = 28,
  PrintSession = 29,
  StaticText = 30,
  Clipboard = 31,
  XmlTokens = 32,
  Sound = 33,
  XmlNodeProperties = 34,
  XmlDocumentProperties = 35,
  XmlMethods = 36,
  FormatSpec = 37,
  EditField = 38,
  StyleRules = 39,
  IntervalTimer = 40,
  TextSocket = 41,
  Capture = 42,
  Object = 101,
};
inline constexpr std::uintptr_t kPlainObjectConstructorSelector = 9;

struct NativeClassEntry {
  NativeClass number;
  NativeFunction procedure;
  const char* name;  // the procedure's name, for documentation and tests
  bool built;        // false: a stand-in that answers Undefined
};
extern const NativeClassEntry kNativeClassTable[];
extern const int kNativeClassCount;

// Stores a new function object of the class number's procedure and the selector into out
// (with a prototype when constructor is set). A number without an entry leaves out as it was.
void makeNativeFunction(ScriptEngine* engine, std::int32_t classNumber, std::uintptr_t selector, bool constructor,
                        ScriptValue& out);

// The two global binding functions (selector 0: a function, 1: a constructor) of the class
// library: (class number, selector) -> function object.
void makeNativeFunctionNative(NativeCall* call);
// (object, class number, comma-separated names, first selector): one function member per name;
// a leading 6 or 7 makes the member seen only from that version on.
void registerNativesNative(NativeCall* call);
// (object, names or Null for all, set mask, clear mask): changes member flags.
void propertyFlagsNative(NativeCall* call);
// The plain-object class (class 101); built in core/builtins (object_natives.cpp), whose
// selector 12 is broadcastNative.
void objectNative(NativeCall* call);
// Calls a method on every object of the this object's listener list (events.cpp).
void broadcastNative(NativeCall* call);
// Stands in for the natives still to come: every call answers Undefined.
void notYetBuiltNative(NativeCall* call);

// Truncation of a double toward zero to its low 32 bits (NaN, infinities and values beyond the
// 64-bit range give 0).
std::int32_t truncateToInt32(double x);
