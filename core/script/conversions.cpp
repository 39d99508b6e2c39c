// Conversions and comparisons of script values. Their rules follow the running code:
// legacy code (queued code of movies below version 5) turns unconvertible values into 0,
// below version 6 texts are code-page strings, and from version 7 Undefined prints as a
// word, non-empty texts are true and Null and Undefined convert to NaN.
#include <cmath>
#include <cstring>

#include "core/builtins/text_functions.h"
#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/foundation/utf16_string.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/render/display/display_node.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"

namespace {

// Converts script values to numbers, booleans, texts, objects and member names, and compares them.
// An object first becomes a primitive through a call of one of its script methods, and that
// primitive goes through the number conversion or the comparison again. The comparisons reduce
// operands of mixed types with the same conversions before they decide. The rules come from state
// read at each call, the engine's running version and the legacy flag of the current action
// context, so one value can convert differently for two callers. Texts handed out by toText belong
// to the caller, who frees them with freeMemory.
constexpr int kTypeNameCount = 7;
// By ValueType, then the function type name.
const char* const kTypeNames[kTypeNameCount] = {"number", "boolean", "string", "object", "clip", "null", "undefined"};
constexpr char kFunctionTypeName[] = "function";
constexpr char kTrueText[] = "true";
constexpr char kFalseText[] = "false";
constexpr char kLegacyTrueText[] = "1";
constexpr char kLegacyFalseText[] = "0";
constexpr char kNullText[] = "null";
constexpr char kUndefinedText[] = "undefined";
constexpr char kObjectText[] = "[object Object]";
constexpr char kFunctionText[] = "[object Function]";
constexpr char kTextMethod[] = "toString";
constexpr char kValueMethod[] = "valueOf";
const char* const kPrimitiveClassNames[3] = {"Number", "Boolean", "String"};

// A strict integer of the radix after the optional sign and prefix; NaN when it fails.
double parseRadixText(const char* text, int radix, int prefixLength) {
  // The sign stands before the prefix, so it is taken off first: "-0x1F" loses its minus, then the
  // two prefix characters, and "1F" gives 31, returned as -31.
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  text += prefixLength;
  int32_t value = 0;
  // A bare prefix leaves nothing to parse: "0x" is NaN, not 0.
  if (!*text || !parseInteger(text, &value, radix, true)) return makeNaN();
  // Widened before the sign change, because negating the lowest int32 value would overflow. A
  // negated zero comes out as negative zero.
  return negative ? -static_cast<double>(value) : static_cast<double>(value);
}

// Script code or a native entry makes an object a function; typeName and toText both rely on this
// test.
bool objectIsFunction(const ScriptObject* object) { return object->code || object->native; }

}  // namespace

// With no action context at all the rules are those of ordinary code.
bool Interpreter::legacy() const { return contexts && contexts->legacy; }

// ---- numbers

double Interpreter::toNumber(const ScriptValue& value, bool nanDefault) {
  bool isLegacy = legacy();
  // nanDefault overrides the legacy zero, for callers that must tell a failed conversion from a
  // real 0. An unconvertible text gives legacy code 0 without it and NaN with it.
  double fallback = isLegacy && !nanDefault ? 0.0 : makeNaN();
  int version = engine->runningVersion();
  switch (value.type) {
    case ValueType::Number:
      return value.number;
    case ValueType::Boolean:
      return value.boolean ? 1.0 : 0.0;
    case ValueType::String: {
      char* text = value.stringText();
      if (!text) return fallback;
      double result = fallback;
      if (version < 6) {
        double parsed;
        // The last argument is false only for legacy code without nanDefault; other callers parse
        // in the same mode as the newer versions below.
        if (parseNumber(text, &parsed, !(isLegacy && !nanDefault))) result = parsed;
      } else if (hasHexPrefix(text)) {
        // From here the radix parser's own NaN replaces the fallback, so a malformed hex text is
        // NaN whichever default was chosen above.
        result = parseRadixText(text, 16, 2);
      } else if (isOctalText(text)) {
        // No prefix is skipped, since a leading zero changes nothing in base 8: "017" gives 15.
        result = parseRadixText(text, 8, 0);
      } else {
        double parsed;
        if (parseNumber(text, &parsed, true)) result = parsed;
      }
      freeMemory(text);
      return result;
    }
    case ValueType::Object: {
      ScriptValue primitive;
      // Only a primitive goes round again, so the recursion is at most one level deep even when a
      // script method returns another object.
      if (toPrimitive(value, primitive, PrimitiveHint::Number) && !primitive.isObject())
        return toNumber(primitive, nanDefault);
      return fallback;
    }
    case ValueType::Null:
    case ValueType::Undefined:
      // nanDefault is tested first and wins over both rules. Without case-sensitive names the two
      // types are 0 even for code that is not legacy.
      if (nanDefault) return makeNaN();
      return engine->namesCaseSensitive() ? fallback : 0.0;
    case ValueType::Clip:
      return fallback;
  }
  return fallback;
}

// Wraps a number into the signed 32-bit range as ECMAScript's ToInt32 does: 4294967297 becomes 1
// and 2147483648 becomes -2147483648. NaN and the infinities give 0, as they have no remainder to
// cast.
int32_t Interpreter::numberToInt32(double x) {
  if (std::isnan(x) || std::isinf(x)) return 0;
  double m = std::fmod(std::trunc(x), 4294967296.0);
  // fmod keeps the sign of its first argument, and casting a negative double to an unsigned type
  // is undefined. -1 is lifted to 4294967295 here, which the casts turn back into -1.
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

bool Interpreter::toBoolean(const ScriptValue& value) {
  switch (value.type) {
    case ValueType::Boolean:
      return value.boolean != 0;
    case ValueType::Number:
      return !std::isnan(value.number) && value.number != 0;
    case ValueType::String: {
      // With case-sensitive names only the length counts, so "0" is true. Under the older rules
      // the text becomes a number first, and "0" as well as a text that is no number are false.
      if (engine->namesCaseSensitive()) return value.borrowString().length() > 0;
      double x = toNumber(value);
      return !std::isnan(x) && x != 0;
    }
    case ValueType::Object:
    case ValueType::Clip:
      // No script method is asked: a box around false is true, and so is a clip value whose
      // timeline is gone.
      return true;
    case ValueType::Null:
    case ValueType::Undefined:
      return false;
  }
  return false;
}

// ---- texts

char* Interpreter::toText(const ScriptValue& value) {
  char* text = nullptr;
  switch (value.type) {
    case ValueType::Number:
      text = numberToText(value.number);
      break;
    case ValueType::Boolean:
      if (legacy()) text = duplicateText(value.boolean ? kLegacyTrueText : kLegacyFalseText);
      else text = duplicateText(value.boolean ? kTrueText : kFalseText);
      break;
    case ValueType::String:
      text = value.stringText();
      break;
    case ValueType::Object: {
      ScriptObject* object = value.object;
      // A string object gives its stored text directly, so a toString that a script puts on it has
      // no say here.
      if (object->kind == ObjectKind::StringObject) {
        Utf16String s;
        s.data = reinterpret_cast<Utf16StringData*>(object->nativeData);
        text = s.data ? s.toNarrowCopy() : duplicateText("");
        break;
      }
      ScriptValue result;
      // A result of another type, a number for instance, is not converted further; the fixed text
      // takes its place.
      if (callMethodNow(object, kTextMethod, result) && result.isString()) text = result.stringText();
      else text = duplicateText(objectIsFunction(object) ? kFunctionText : kObjectText);
      break;
    }
    case ValueType::Clip: {
      Timeline* timeline = value.timeline();
      text = timeline ? clips->targetPath(timeline, '.') : nullptr;
      break;
    }
    case ValueType::Null:
      text = duplicateText(kNullText);
      break;
    case ValueType::Undefined:
      text = duplicateText(engine->namesCaseSensitive() ? kUndefinedText : "");
      break;
  }
  // Covers branches that found no text, such as a clip whose timeline is gone, with an owned empty
  // copy that the caller can free like the others.
  return text ? text : duplicateText("");
}

char* Interpreter::targetPath(Timeline* clip) { return clips->targetPath(clip, '.'); }

// Fills out with the value's text. String data whose encoding already fits the running code is
// shared; otherwise the text is rebuilt from toText's narrow copy. Version 7 code reading a string
// marked legacy takes the second way.
void Interpreter::toUtf16String(const ScriptValue& value, Utf16String& out) {
  bool wantLegacy = engine->runningVersion() < 6;
  Utf16StringData* shared = nullptr;
  if (value.isString()) shared = value.string;
  else if (value.isObject() && value.object->kind == ObjectKind::StringObject)
    shared = reinterpret_cast<Utf16StringData*>(value.object->nativeData);
  if (shared && (shared->legacy != 0) == wantLegacy) {
    Utf16String s;
    s.data = shared;
    out.initShared(s);
    return;
  }
  // A string without data is empty under every version, so nothing needs converting.
  if (value.isString() && !value.string) {
    out.initEmpty();
    return;
  }
  char* text = toText(value);
  out.initFromText(text ? text : "", engine->runningVersion());
  freeMemory(text);
}

// ---- objects and primitives

bool Interpreter::toPrimitive(const ScriptValue& value, ScriptValue& out, PrimitiveHint hint) {
  if (!value.isObject()) {
    out.assign(value);
    return true;
  }
  ScriptObject* object = value.object;
  // Without a hint only objects of the TextFirst kind start with toString, and the Number hint
  // makes even those start with valueOf. Just the chosen method is called: when it returns an
  // object, the other one is not tried and the result is false.
  bool textFirst = hint == PrimitiveHint::Text || (hint == PrimitiveHint::None && object->kind == ObjectKind::TextFirst);
  ScriptValue result;
  callMethodNow(object, textFirst ? kTextMethod : kValueMethod, result);
  // out is filled even when the answer is an object and false is returned, so callers must heed
  // the return value before using it as a primitive.
  out.moveFrom(result);
  return !out.isObject();
}

// Wraps a number, boolean or string by running its class as a constructor. Null and Undefined are
// copied and give false; objects and clips are copied and give true, as they need no box.
bool Interpreter::boxPrimitive(const ScriptValue& value, ScriptValue& out) {
  int which;
  switch (value.type) {
    case ValueType::Number: which = 0; break;
    case ValueType::Boolean: which = 1; break;
    case ValueType::String: which = 2; break;
    case ValueType::Null:
    case ValueType::Undefined:
      out.assign(value);
      return false;
    default:
      out.assign(value);
      return true;
  }
  // Clearing comes before the value is pushed, so value and out must not be the same variable;
  // toObjectInPlace passes a separate box. When a later step fails, out stays cleared.
  out.clear();
  if (!globalObject) return false;
  NameReference className(engine->intern(kPrimitiveClassNames[which]));
  if (!className || !engine->pushCopy(value)) return false;
  // The copy just pushed is the constructor's single argument. A call that leaves actions pending
  // has to finish before its result is popped below.
  if (callFunction(globalObject, nullptr, className.get(), 1, true, nullptr)) runPendingActions(1);
  engine->popValue(out);
  if (value.sourcePath && out.isObject()) {
    out.setSourcePath(value.sourcePath);
    out.object->setName(value.sourcePath->text);
  }
  return out.isObject();
}

// Gives the object behind a value and puts a primitive's box into the value itself, which then
// keeps the box alive. The pointer is borrowed. It is null for Null, Undefined, a clip whose
// timeline is gone and a box that could not be made.
ScriptObject* Interpreter::toObjectInPlace(ScriptValue& value) {
  switch (value.type) {
    case ValueType::Object:
      return value.object;
    case ValueType::Clip: {
      Timeline* timeline = value.timeline();
      return timeline ? timeline->scriptObject : nullptr;
    }
    case ValueType::Null:
    case ValueType::Undefined:
      return nullptr;
    default: {
      // Built aside, so a failed construction leaves the caller's value unchanged.
      ScriptValue box;
      if (!boxPrimitive(value, box)) return nullptr;
      value.moveFrom(box);
      return value.isObject() ? value.object : nullptr;
    }
  }
}

ScriptObject* Interpreter::toObject(const ScriptValue& value) {
  // The box of a primitive lives only as long as some value holds it: callers that need it
  // beyond the call use toObjectInPlace.
  if (value.isObject()) return value.object;
  ScriptValue copy(value);
  return toObjectInPlace(copy);
}

// Returns a name whose reference belongs to the caller, whichever of the ways below finds it.
InternedName* Interpreter::toMemberName(const ScriptValue& value) {
  if (value.isString()) {
    Utf16String s = value.borrowString();
    InternedName* name = s.data ? s.internedName(engine->player) : nullptr;
    if (name) {
      // This name is only lent by the string data, so a reference is added to match the interned
      // ones.
      name->addReference();
      return name;
    }
    if (!s.data || s.length() == 0) return engine->intern("");
  }
  if (value.isNumber()) {
    double x = value.number;
    // 3.0 takes the integer way, while 3.5 and 2147483648 go through toText. NaN fails the first
    // test and the infinities fail the range, so the cast is always defined.
    if (x == std::trunc(x) && x >= -2147483648.0 && x <= 2147483647.0)
      return internInteger(static_cast<int32_t>(x), engine);
  }
  char* text = toText(value);
  InternedName* name = engine->intern(text ? text : "");
  freeMemory(text);
  return name;
}

// The text is static and must not be freed. Functions are tested first because their value type is
// Object.
const char* Interpreter::typeName(const ScriptValue& value) {
  if (value.isObject() && objectIsFunction(value.object)) return kFunctionTypeName;
  if (value.isClip()) {
    Timeline* timeline = value.timeline();
    if (timeline && timeline->node && timeline->node->character) {
      CharacterKind kind = timeline->node->character->kind;
      // These kinds are held as clips but report themselves as objects. A clip without a timeline,
      // node or character keeps the clip name.
      if (kind == CharacterKind::Button || kind == CharacterKind::EditableText || kind == CharacterKind::VideoStream)
        return kTypeNames[static_cast<int>(ValueType::Object)];
    }
  }
  return kTypeNames[static_cast<int>(value.type)];
}

// ---- comparisons

bool Interpreter::valuesEqual(const ScriptValue& a, const ScriptValue& b) {
  // Equal types are settled at once and mixed ones are reduced step by step: booleans to numbers,
  // then objects to primitives. true against "1" becomes 1 against "1", then 1 against 1.
  if (a.type == b.type) {
    switch (a.type) {
      case ValueType::Number:
        return numbersEqual(a.number, b.number);
      case ValueType::Boolean:
        return a.boolean == b.boolean;
      case ValueType::Object:
        // Identity decides, so two boxes of the same number are not equal.
        return a.object == b.object;
      case ValueType::String:
        return a.borrowString().equals(b.borrowString());
      case ValueType::Clip: {
        Timeline* ta = a.timeline();
        Timeline* tb = b.timeline();
        if (ta && ta == tb) return true;
        // Once either clip is gone no path can be built, and only the very same reference still
        // counts as equal.
        if (!ta || !tb) return a.clip == b.clip;
        char* pa = clips->targetPath(ta, '.');
        char* pb = clips->targetPath(tb, '.');
        // Two different live timelines are equal when their target paths match.
        bool equal = pa && pb && textsEqual(pa, pb, true);
        freeMemory(pa);
        freeMemory(pb);
        return equal;
      }
      case ValueType::Null:
      case ValueType::Undefined:
        return true;
    }
  }
  auto pair = [&](ValueType x, ValueType y) {
    return (a.type == x && b.type == y) || (a.type == y && b.type == x);
  };
  if (pair(ValueType::Null, ValueType::Undefined)) return true;
  if (pair(ValueType::Number, ValueType::String)) return numbersEqual(toNumber(a), toNumber(b));
  if (a.isBoolean() || b.isBoolean()) {
    ScriptValue na, nb;
    if (a.isBoolean()) na.setNumber(a.boolean ? 1 : 0);
    else na.assign(a);
    if (b.isBoolean()) nb.setNumber(b.boolean ? 1 : 0);
    else nb.assign(b);
    return valuesEqual(na, nb);
  }
  if (a.isObject() || b.isObject()) {
    ScriptValue pa, pb;
    // Two objects were settled by identity above, so one side here is of another type. If a script
    // method returns an object, the values are unequal.
    if (!toPrimitive(a, pa, PrimitiveHint::Number) || !toPrimitive(b, pb, PrimitiveHint::Number)) return false;
    if (pa.isObject() || pb.isObject()) return false;
    return valuesEqual(pa, pb);
  }
  return false;
}

// Has three answers: 1 for less, 0 for not less and -1 when a NaN leaves the order undefined.
// Callers must compare with 1 rather than test for non-zero.
int Interpreter::lessThan(const ScriptValue& a, const ScriptValue& b) {
  if (a.isNumber() && b.isNumber()) {
    if (std::isnan(a.number) || std::isnan(b.number)) return -1;
    return a.number < b.number ? 1 : 0;
  }
  ScriptValue pa, pb;
  // a is converted before b, an order scripts can observe through their valueOf methods.
  if (!toPrimitive(a, pa, PrimitiveHint::Number) || !toPrimitive(b, pb, PrimitiveHint::Number)) return 0;
  // Two texts compare as texts, so "10" is less than "9"; with a number on either side both become
  // numbers, and 10 is not less than "9".
  if (pa.isString() && pb.isString()) return pa.borrowString().compare(pb.borrowString()) < 0 ? 1 : 0;
  double x = toNumber(pa);
  double y = toNumber(pb);
  if (std::isnan(x) || std::isnan(y)) return -1;
  return x < y ? 1 : 0;
}
