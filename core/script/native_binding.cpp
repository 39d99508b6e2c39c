/*
 * Builds script function objects that run native procedures, and lets scripts attach them to
 * objects and change member flags. A class number picks a procedure from kNativeClassTable, and
 * makeNativeFunction stores that procedure and a selector in a new object; the selector later
 * reaches the procedure through NativeCall, so one procedure can serve many functions.
 * makeNativeFunctionNative hands out single functions, while registerNativesNative makes a whole
 * list of members with rising selectors. propertyFlagsNative works on members that already exist.
 */
#include "core/script/native_binding.h"

#include <cmath>
#include <cstring>

#include "core/builtins/builtin_natives.h"
#include "core/builtins/clip_natives.h"
#include "core/foundation/memory.h"
#include "core/script/interpreter.h"
#include "core/script/interval_timers.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_names.h"

// Position has no meaning here, since lookups compare the number field; Object can stand first
// although its number is 101. The entries marked false still produce function objects, so a script
// can find and call them.
const NativeClassEntry kNativeClassTable[] = {
    {NativeClass::Object, objectNative, "objectNative", true},
    {NativeClass::Conversion, conversionNative, "conversionNative", true},
    {NativeClass::Number, numberNative, "numberNative", true},
    {NativeClass::Boolean, booleanNative, "booleanNative", true},
    {NativeClass::GlobalFunctions, globalFunctionsNative, "globalFunctionsNative", true},
    {NativeClass::False, falseNative, "falseNative", true},
    {NativeClass::RegisterNatives, registerNativesNative, "registerNativesNative", true},
    {NativeClass::PropertyFlags, propertyFlagsNative, "propertyFlagsNative", true},
    {NativeClass::ClipMethods, clipMethodsNative, "clipMethodsNative", true},
    {NativeClass::Drawing, drawingNative, "drawingNative", true},
    {NativeClass::RequestUpdate, requestUpdateNative, "requestUpdateNative", true},
    {NativeClass::DataTransfer, notYetBuiltNative, "dataTransferNative", false},
    {NativeClass::ClipLoader, notYetBuiltNative, "clipLoaderNative", false},
    {NativeClass::Focus, focusNative, "focusNative", true},
    {NativeClass::TabOrder, tabOrderNative, "tabOrderNative", true},
    {NativeClass::Keyboard, keyboardNative, "keyboardNative", true},
    {NativeClass::Color, colorNative, "colorNative", true},
    {NativeClass::PointerVisibility, pointerVisibilityNative, "pointerVisibilityNative", true},
    {NativeClass::VideoDisplay, notYetBuiltNative, "videoDisplayNative", false},
    {NativeClass::Stage, stageNative, "stageNative", true},
    {NativeClass::ConstructorCall, constructorCallNative, "constructorCallNative", true},
    {NativeClass::Date, dateNative, "dateNative", true},
    {NativeClass::Array, arrayNative, "arrayNative", true},
    {NativeClass::String, stringNative, "stringNative", true},
    {NativeClass::ChangeCase, changeCaseNative, "changeCaseNative", true},
    {NativeClass::Math, mathNative, "mathNative", true},
    {NativeClass::LocalChannel, notYetBuiltNative, "localChannelNative", false},
    {NativeClass::LocalPort, notYetBuiltNative, "localPortNative", false},
    {NativeClass::CompanionApp, notYetBuiltNative, "companionAppNative", false},
    {NativeClass::PrintSession, notYetBuiltNative, "printSessionNative", false},
    {NativeClass::StaticText, notYetBuiltNative, "staticTextNative", false},
    {NativeClass::Clipboard, notYetBuiltNative, "clipboardNative", false},
    {NativeClass::XmlTokens, notYetBuiltNative, "xmlTokensNative", false},
    {NativeClass::Sound, notYetBuiltNative, "soundNative", false},
    {NativeClass::XmlNodeProperties, notYetBuiltNative, "xmlNodePropertiesNative", false},
    {NativeClass::XmlDocumentProperties, notYetBuiltNative, "xmlDocumentPropertiesNative", false},
    {NativeClass::XmlMethods, notYetBuiltNative, "xmlMethodsNative", false},
    {NativeClass::FormatSpec, notYetBuiltNative, "formatSpecNative", false},
    {NativeClass::EditField, notYetBuiltNative, "editFieldNative", false},
    {NativeClass::StyleRules, notYetBuiltNative, "styleRulesNative", false},
    {NativeClass::IntervalTimer, nativeIntervalTimer, "nativeIntervalTimer", true},
    {NativeClass::TextSocket, notYetBuiltNative, "textSocketNative", false},
    {NativeClass::Capture, notYetBuiltNative, "captureNative", false},
};
const int kNativeClassCount = static_cast<int>(sizeof(kNativeClassTable) / sizeof(kNativeClassTable[0]));

std::int32_t truncateToInt32(double x) {
  // The limit is 2^63, which keeps the cast to a signed 64-bit integer defined. Past 32 bits the
  // value wraps: 4294967297 gives 1 and 3000000000 gives -1294967296, while -1.5 gives -1.
  if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x))));
}

void notYetBuiltNative(NativeCall*) {}

namespace {

const char* wellKnownText(WellKnownName n) { return kWellKnownNameTexts[static_cast<int>(n)]; }

}  // namespace

void makeNativeFunction(ScriptEngine* engine, std::int32_t classNumber, std::uintptr_t selector, bool constructor,
                        ScriptValue& out) {
  ScriptHost* host = engine->host;
  constexpr std::uint16_t kFixed = PropertyFlags::DontEnumerate | PropertyFlags::DontDelete;
  // The whole table is scanned: a later entry of the same number wins.
  for (int i = 0; i < kNativeClassCount; ++i) {
    const NativeClassEntry& entry = kNativeClassTable[i];
    if (static_cast<std::int32_t>(entry.number) != classNumber) continue;
    ScriptValue function;
    // When no object can be made the scan goes on, and out keeps what it held.
    if (!function.setNewObject(engine)) continue;
    if (constructor) {
      ScriptValue prototype;
      if (prototype.setNewObject(engine)) {
        host->attachClassByText(prototype.object, wellKnownText(WellKnownName::ObjectClass), false);
        // The function and its prototype refer to each other, and both links are hidden from
        // enumeration and protected from deletion.
        prototype.object->setProperty(engine->wellKnown(WellKnownName::Constructor), function, false, kFixed);
        function.object->setProperty(engine->wellKnown(WellKnownName::Prototype), prototype, false, kFixed);
      }
    }
    // These two fields turn the plain object into a native function; nativeData is what the
    // procedure receives as call->selector.
    function.object->native = entry.procedure;
    function.object->nativeData = selector;
    host->attachClassByText(function.object, wellKnownText(WellKnownName::FunctionClass), true);
    out.moveFrom(function);
  }
}

void makeNativeFunctionNative(NativeCall* call) {
  // Exactly two arguments are required; with any other number the result stays Undefined.
  if (call->argumentCount != 2) return;
  ScriptHost* host = call->engine->host;
  std::int32_t classNumber = truncateToInt32(host->toNumber(call->arguments[0]));
  std::int32_t selector = truncateToInt32(host->toNumber(call->arguments[1]));
  // Going through an unsigned 32-bit value stops sign extension where uintptr_t is wider: a
  // selector of -1 arrives as 0xffffffff.
  makeNativeFunction(call->engine, classNumber, static_cast<std::uint32_t>(selector), call->selector == 1, call->result);
}

// The names a,6b,c with a first selector of 10 give member a selector 10, b selector 11 (flagged
// FromVersion6) and c selector 12.
void registerNativesNative(NativeCall* call) {
  if (call->argumentCount < 3) return;
  ScriptEngine* engine = call->engine;
  ScriptHost* host = engine->host;
  ScriptObject* object = host->toObject(call->arguments[0]);
  if (!object) return;
  std::int32_t classNumber = host->toInt32(call->arguments[1]);
  char* names = host->toText(call->arguments[2]);
  if (!names) return;
  std::int32_t selector = call->argumentCount > 3 ? host->toInt32(call->arguments[3]) : 0;
  // The object stays alive while its members are made, whatever the script held.
  object->hold();
  char* piece = names;
  while (true) {
    char* comma = std::strchr(piece, ',');
    // The text is host->toText's copy and is cut in place; names keeps the start of the block for
    // the final free.
    if (comma) *comma = 0;
    ScriptValue function;
    // A class number without an entry leaves function Undefined, and the member is stored with
    // that value.
    makeNativeFunction(engine, classNumber, static_cast<std::uint32_t>(selector), false, function);
    const char* name = piece;
    std::uint16_t flags = 0;
    // Only one leading digit is taken off, so 67x becomes member 7x with the version 6 flag.
    if (name[0] == '6') {
      ++name;
      flags = PropertyFlags::FromVersion6;
    } else if (name[0] == '7') {
      ++name;
      flags = PropertyFlags::FromVersion7;
    }
    object->setPropertyByText(name, function, false, flags);
    // Every piece uses up a selector, even an empty one, so the numbering follows the commas and
    // not the members that result.
    ++selector;
    if (!comma) break;
    piece = comma + 1;
  }
  object->releaseHold();
  freeMemory(names);
}

void propertyFlagsNative(NativeCall* call) {
  if (call->argumentCount < 3) return;
  ScriptHost* host = call->engine->host;
  ScriptObject* object = host->toObject(call->arguments[0]);
  if (!object) return;
  std::int32_t setMask = host->toInt32(call->arguments[2]);
  std::int32_t clearMask = call->argumentCount > 3 ? host->toInt32(call->arguments[3]) : 0;
  // Only the low 16 bits count, as flags are 16 bits wide. When both masks are empty there, the
  // call sets the object's length to 0 instead, creating the length member if needed; on an array
  // this also deletes the elements.
  if ((setMask & 0xffff) == 0 && (clearMask & 0xffff) == 0) {
    object->setLength(0, true);
    return;
  }
  auto change = [&](ScriptProperty* member) {
    // Clearing comes before setting, so a bit present in both masks ends up set: flags 5 with
    // clear mask 4 and set mask 6 become 7.
    member->flags = static_cast<std::uint16_t>((member->flags & ~clearMask) | setMask);
  };
  const ScriptValue& names = call->arguments[1];
  if (names.isNull()) {
    // Walking the list directly is fine because change touches only the flags, not the links.
    for (ScriptProperty* p = object->oldest; p; p = p->newer) change(p);
    return;
  }
  char* list = host->toText(names);
  if (!list) return;
  char* piece = list;
  while (true) {
    char* comma = std::strchr(piece, ',');
    if (comma) *comma = 0;
    // Names without a member are passed over. Blanks are not trimmed, so a space after a comma
    // becomes part of the name looked up.
    if (ScriptProperty* member = object->findPropertyByText(piece)) change(member);
    if (!comma) break;
    piece = comma + 1;
  }
  freeMemory(list);
}
