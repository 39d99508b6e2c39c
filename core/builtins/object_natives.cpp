// Object and Function, the conversions, Number and Boolean, and the global functions.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/builtins/builtin_natives.h"
#include "core/builtins/text_functions.h"
#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/string_buffer.h"
#include "core/foundation/text_encoding.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/native_binding.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"

namespace {

constexpr char kFunctionText[] = "[object Function]";
constexpr char kObjectText[] = "[object Object]";
constexpr char kTrueText[] = "true";
constexpr char kFalseText[] = "false";

bool isNullish(const ScriptValue& v) { return v.isNull() || v.isUndefined(); }
// Accepts null, so callers can pass the outcome of a failed conversion straight in. Either script
// code or a native makes an object callable.
bool isFunction(const ScriptObject* o) { return o && (o->code || o->native); }

int version(Interpreter* in) { return in->runningVersion(); }

// A new 8-bit text of the value, freed at the end of the scope; null when none could be made.
struct Text {
  char* text;
  Text(Interpreter* in, const ScriptValue& v) : text(in->toText(v)) {}
  ~Text() { freeMemory(text); }
  // A copy would free the same text twice.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
};

// Pushes values[first..last] so that values[first] is popped first; false when the stack is full.
bool pushReversed(ScriptEngine* engine, const std::vector<ScriptValue>& values) {
  // On failure the values already pushed stay on the stack; the caller has to cut it back, as
  // callWith does.
  for (size_t i = values.size(); i-- > 0;) {
    if (!engine->pushCopy(values[i])) return false;
  }
  return true;
}

// Runs function on object with the arguments; the answer into result (Undefined when the
// stack could not take the arguments).
void callWith(NativeCall* call, Interpreter* in, ScriptObject* object, ScriptObject* function,
              const std::vector<ScriptValue>& arguments, InternedName* name, ScriptValue* result) {
  ScriptEngine* engine = call->engine;
  // The depth before the arguments is the mark for everything below: whether the function left an
  // answer, and how far to clean up on each way out.
  int32_t depth = engine->depth();
  if (!pushReversed(engine, arguments)) {
    engine->cutStackTo(depth);
    return;
  }
  // When callFunction reports true there are still actions to run, and they must finish here,
  // before the answer is looked for on the stack.
  if (in->callFunction(object, call->timeline, name, static_cast<int32_t>(arguments.size()), false, function))
    in->runPendingActions(1);
  ScriptValue answer;
  // Popped only if the stack is higher than at the start, so a function that left nothing cannot
  // cost the caller one of its own values. The cut then drops whatever else remains.
  if (engine->depth() > depth) engine->popValue(answer);
  engine->cutStackTo(depth);
  if (result) result->moveFrom(answer);
}

// Code running in the object's own security context passes at once; otherwise, or when no context
// is current, the engine decides.
bool mayRunOn(NativeCall* call, ScriptObject* object) {
  SecurityContext* running = call->engine->currentContext;
  if (running && running == object->securityContext()) return true;
  return call->engine->mayAccess(object, 1);
}

// Runs function with the first argument as its this object. The remaining arguments are passed on
// one by one, or, with withArray, the second argument is a list whose elements become the
// arguments. Called with (o, 1, 2), the first form passes 1 and 2.
void callFunctionNative(NativeCall* call, Interpreter* in, ScriptObject* function, bool withArray) {
  if (!isFunction(function)) return;
  // Holds the this object, possibly a box made just for this call, until the function has
  // returned.
  ScriptValue keep;
  ScriptObject* object = call->argumentCount > 0 ? heldObject(in, call->arguments[0], keep) : nullptr;
  // A missing first argument, or one that converts to no object, selects the global object.
  if (!object) {
    object = in->globalObject;
    keep.setObject(object);
  }
  if (!object) return;
  // Checked before any argument is gathered, so a refused call reads nothing from the list and
  // leaves a cleared result.
  if (!mayRunOn(call, object)) {
    call->result.clear();
    return;
  }
  std::vector<ScriptValue> arguments;
  if (!withArray) {
    for (int i = 1; i < call->argumentCount; ++i) arguments.push_back(call->arguments[i]);
  } else if (call->argumentCount > 1) {
    ScriptValue listHolder;
    if (ScriptObject* list = heldObject(in, call->arguments[1], listHolder)) {
      int32_t length = list->length();
      // A negative length counts as an empty list. The length is read once, so the loop stays
      // within the vector even if reading an element changes the list.
      arguments.resize(length > 0 ? length : 0);
      for (int32_t i = 0; i < length; ++i) list->element(i, arguments[i]);
    }
  }
  callWith(call, in, object, function, arguments, nullptr, &call->result);
}

// With new, the answer goes into the this value; as a plain call it goes into the result. A null
// or undefined argument counts as none: new then keeps the object it was given, and a plain call
// makes an empty one.
void constructObject(NativeCall* call, Interpreter* in) {
  bool withValue = call->argumentCount > 0 && !isNullish(call->arguments[0]);
  ScriptValue box;
  if (withValue) in->boxPrimitive(call->arguments[0], box);
  if (call->resultIsThis) {
    // Only an object or a clip may replace the this value; when boxing yields anything else, the
    // object under construction stays.
    if (withValue && (box.isObject() || box.isClip())) call->thisValue.assign(box);
    return;
  }
  if (withValue) call->result.assign(box);
  else call->result.setNewObject(call->engine);
}

}  // namespace

// Null when the engine's host is not an Interpreter; the natives then return without touching the
// result.
Interpreter* interpreterOf(NativeCall* call) { return dynamic_cast<Interpreter*>(call->engine->host); }

// Converts a copy, so the caller's value keeps its type. The returned pointer may refer to a box
// that only holder keeps alive, so holder must outlive each use of it.
ScriptObject* heldObject(Interpreter* in, const ScriptValue& value, ScriptValue& holder) {
  holder.assign(value);
  return in->toObjectInPlace(holder);
}

void objectNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  // Handled before the this value is converted, because a plain call of the constructor need not
  // have a usable one.
  if (call->selector == kPlainObjectConstructorSelector) {
    constructObject(call, in);
    return;
  }
  ScriptValue keep;
  ScriptObject* self = heldObject(in, call->thisValue, keep);
  if (!self) return;
  int n = call->argumentCount;
  switch (call->selector) {
    case 0: {
      // The name and the callback are both required; the user data is optional and stays Undefined
      // when missing.
      if (n < 2) {
        call->result.setBoolean(0);
        return;
      }
      InternedName* name = in->toMemberName(call->arguments[0]);
      if (!name) {
        call->result.setBoolean(0);
        return;
      }
      ScriptValue userData;
      if (n > 2) userData.assign(call->arguments[2]);
      call->result.setBoolean(self->addWatch(name, call->arguments[1], userData));
      // The name obtained from toMemberName is released here once the watch call is done; a return
      // added between the two would leak it.
      name->release();
      return;
    }
    case 1: {
      // Without an argument the result is left untouched, whereas the case above answers false.
      if (n < 1) return;
      InternedName* name = in->toMemberName(call->arguments[0]);
      if (!name) return;
      call->result.setBoolean(self->removeWatch(name));
      name->release();
      return;
    }
    case 2: {
      // The name and both accessor values must be present, and an empty name is refused as well.
      if (n < 3) {
        call->result.setBoolean(0);
        return;
      }
      Text name(in, call->arguments[0]);
      if (!name.text || !*name.text) {
        call->result.setBoolean(0);
        return;
      }
      call->result.setBoolean(self->addAccessorProperty(name.text, call->arguments[1], call->arguments[2]));
      return;
    }
    case 3:
      // Answers the original this value and not the converted copy, so a primitive stays a
      // primitive.
      call->result.assign(call->thisValue);
      return;
    case 4:
      call->result.setString(isFunction(self) ? kFunctionText : kObjectText, version(in));
      return;
    case 5:
    // Both selectors make the same lookup and differ only in the flag that turns the answer to
    // false: 5 refuses members marked BelowVersion6, 7 those marked DontEnumerate.
    case 7: {
      // Set first so that each early exit below answers false.
      call->result.setBoolean(0);
      if (n < 1) return;
      Text name(in, call->arguments[0]);
      if (!name.text) return;
      ScriptProperty* member = self->findPropertyByText(name.text);
      uint16_t refused = call->selector == 5 ? PropertyFlags::BelowVersion6 : PropertyFlags::DontEnumerate;
      call->result.setBoolean(member && !(member->flags & refused));
      return;
    }
    case 6: {
      call->result.setBoolean(0);
      if (n < 1) return;
      ScriptValue otherHolder;
      ScriptObject* other = heldObject(in, call->arguments[0], otherHolder);
      // A bounded walk: a prototype cycle cannot hold the call.
      int steps = 0;
      // The walk begins at the other object's prototype, so an object does not count as its own
      // prototype unless its chain leads back to it.
      for (ScriptObject* p = other ? other->prototype() : nullptr; p && steps < 100000; p = p->prototype(), ++steps) {
        if (p == self) {
          call->result.setBoolean(1);
          return;
        }
      }
      return;
    }
    case 8: {
      if (n < 2) return;
      const ScriptValue& constructor = call->arguments[1];
      ScriptObject* function = nullptr;
      // Null or undefined is let through as a null function, while any other value that is not a
      // function is refused with false.
      if (!isNullish(constructor)) {
        function = constructor.isObject() ? constructor.object : nullptr;
        if (!isFunction(function)) {
          call->result.setBoolean(0);
          return;
        }
      }
      Text symbol(in, call->arguments[0]);
      if (!symbol.text) return;
      call->result.setBoolean(call->engine->bindSymbolClass(symbol.text, function));
      return;
    }
    case 10:
      callFunctionNative(call, in, self, false);
      return;
    case 11:
      callFunctionNative(call, in, self, true);
      return;
    case 12:
      // The events' native reads the this value as an object; a primitive's box must outlive it.
      if (!call->thisValue.isObject()) call->thisValue.assign(keep);
      broadcastNative(call);
      return;
    default:
      return;
  }
}

void conversionNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  int n = call->argumentCount;
  switch (call->selector) {
    case 0: {
      // The conversions want exactly one argument; with none or several the result is left as it
      // was.
      if (n != 1) return;
      Text text(in, call->arguments[0]);
      if (text.text) call->result.setString(text.text, version(in));
      return;
    }
    case 1:
      if (n == 1) call->result.setNumber(in->toNumber(call->arguments[0]));
      return;
    case 2:
      if (n == 1) call->result.setBoolean(in->toBoolean(call->arguments[0]));
      return;
    case 3:
      if (n == 1) in->boxPrimitive(call->arguments[0], call->result);
      return;
    case 4: {
      // A radix that is missing means decimal; one that is given goes to the formatter as
      // converted, without a range check here.
      int32_t radix = n > 0 ? in->toInt32(call->arguments[0]) : 10;
      StringBuffer out;
      out.initEmpty();
      appendNumberInRadix(in->toNumber(call->thisValue), radix, out);
      call->result.setStringFromBuffer(out, version(in));
      return;
    }
    default:
      return;
  }
}

void numberNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  int n = call->argumentCount;
  // Selector 2 serves both uses of the class: a plain call answers the converted number, and new
  // stores it in the object. Without an argument the number is 0.
  if (call->selector == 2) {
    double x = n > 0 ? in->toNumber(call->arguments[0]) : 0;
    if (!call->resultIsThis) {
      call->result.setNumber(x);
      return;
    }
    if (!call->thisValue.isObject()) return;
    ScriptObject* object = call->thisValue.object;
    // Allocated before the old data is released, so that running out of memory leaves the object
    // unchanged.
    auto* block = static_cast<double*>(allocateMemory(sizeof(double)));
    if (!block) return;
    *block = x;
    if (object->finalizer) object->finalizer(object, object->nativeData);
    object->nativeData = reinterpret_cast<std::uintptr_t>(block);
    object->finalizer = freeNativeBlock;
    object->kind = ObjectKind::NumberObject;
    return;
  }
  // The kind must be checked before nativeData is used as a pointer: in a BooleanObject the same
  // field holds a bare 0 or 1.
  if (!call->thisValue.isObject() || call->thisValue.object->kind != ObjectKind::NumberObject ||
      !call->thisValue.object->nativeData)
    return;
  double x = *reinterpret_cast<double*>(call->thisValue.object->nativeData);
  if (call->selector == 0) {
    call->result.setNumber(x);
  } else if (call->selector == 1) {
    int32_t radix = n > 0 ? truncateToInt32(in->toNumber(call->arguments[0])) : 10;
    StringBuffer out;
    out.initEmpty();
    appendNumberInRadix(x, radix, out);
    call->result.setStringFromBuffer(out, version(in));
  }
}

void booleanNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  int n = call->argumentCount;
  if (call->selector == 2) {
    if (!call->resultIsThis) {
      // Without an argument a plain call leaves the result untouched, but new makes a false
      // object.
      if (n > 0) call->result.setBoolean(in->toBoolean(call->arguments[0]));
      return;
    }
    if (!call->thisValue.isObject()) return;
    ScriptObject* object = call->thisValue.object;
    // Earlier data is released by the finalizer that belongs to it. That finalizer must then be
    // cleared, since the field now holds the value itself and freeing it as a pointer would be
    // wrong.
    if (object->finalizer) object->finalizer(object, object->nativeData);
    object->finalizer = nullptr;
    object->nativeData = n > 0 && in->toBoolean(call->arguments[0]) ? 1 : 0;
    object->kind = ObjectKind::BooleanObject;
    return;
  }
  if (!call->thisValue.isObject() || call->thisValue.object->kind != ObjectKind::BooleanObject) return;
  // Zero is a proper value here and means false, so there is no test for missing data as there is
  // for numbers.
  bool value = call->thisValue.object->nativeData != 0;
  if (call->selector == 0) call->result.setBoolean(value);
  else if (call->selector == 1) call->result.setString(value ? kTrueText : kFalseText, version(in));
}

void falseNative(NativeCall* call) {
  // Other selectors leave the result untouched.
  if (call->selector == 0) call->result.setBoolean(0);
}

void globalFunctionsNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in || call->argumentCount < 1) return;
  // The first argument is converted once for all selectors, before the switch; if no text can be
  // made, the result is left untouched.
  Text text(in, call->arguments[0]);
  if (!text.text) return;
  int v = version(in);
  switch (call->selector) {
    case 0: {
      StringBuffer out;
      out.initEmpty();
      out.appendUrlEncoded(text.text, v, false, call->engine->useSystemCodePage());
      call->result.setStringFromBuffer(out, v);
      return;
    }
    case 1: {
      StringBuffer out;
      out.initEmpty();
      bool codePage = call->engine->useSystemCodePage();
      appendUrlDecoded(text.text, v, codePage, out);
      // Below version 6, or without the system code page, the decoded bytes are stored as they
      // are. The same happens further down when the conversion yields nothing.
      if (v >= 6 && codePage) {
        // The decoded bytes are code-page text; the script's texts are UTF-8 from version 6.
        TextEncoding from = isMultibyteSystemCodePage() ? TextEncoding::SystemCodePage : TextEncoding::WesternCodePage;
        char* converted = convertToUtf8(out.data(), from);
        if (converted) {
          call->result.setString(converted, v);
          // The converted text belongs to this function, so it has to be freed before the early
          // return.
          freeMemory(converted);
          return;
        }
      }
      call->result.setStringFromBuffer(out, v);
      return;
    }
    case 2: {
      bool hasRadix = call->argumentCount > 1;
      int32_t radix = hasRadix ? in->toInt32(call->arguments[1]) : 0;
      // hasRadix travels with the number so that an explicit radix of 0 can be told from a missing
      // one.
      call->result.setNumber(parseIntegerText(text.text, hasRadix, radix));
      return;
    }
    case 3:
      call->result.setNumber(parseFloatText(text.text));
      return;
    case 5: {
      StringBuffer out;
      out.initEmpty();
      appendXmlEscaped(text.text, out);
      call->result.setStringFromBuffer(out, v);
      return;
    }
    default:
      return;
  }
}
