// The Array class.
#include <cmath>

#include "core/builtins/array_sort.h"
#include "core/script/native_binding.h"
#include "core/builtins/builtin_natives.h"
#include "core/builtins/text_functions.h"
#include "core/foundation/memory.h"
#include "core/foundation/string_buffer.h"
#include "core/script/interpreter.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"

namespace {

// An argument passed as undefined counts the same as one left out.
bool given(NativeCall* call, int i) { return call->argumentCount > i && !call->arguments[i].isUndefined(); }

// Null for anything but a live object of the Array kind, so callers can test and fetch in one
// step.
ScriptObject* arrayOf(const ScriptValue& value) {
  return value.isObject() && value.object && value.object->kind == ObjectKind::Array ? value.object : nullptr;
}

// A new array, held by result; null when it cannot be made.
ScriptObject* newArray(NativeCall* call, ScriptValue& holder) {
  // The holder owns the array and the pointer is only borrowed, so the holder must outlive every
  // use of it.
  return holder.setNewArray(call->engine) ? holder.object : nullptr;
}

// Copies from start up to but not including end; an empty or reversed range copies nothing.
void appendAll(ScriptObject* to, ScriptObject* from, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) {
    ScriptValue v;
    from->element(i, v);
    to->appendElement(v, 0);
  }
}

// A single Number is a length and anything else is a list of elements: (3) gives length 3, ("3")
// one element, and (3, 4) two elements.
void construct(NativeCall* call) {
  ScriptObject* object;
  if (call->resultIsThis) {
    if (!call->thisValue.isObject()) return;
    object = call->thisValue.object;
  } else {
    object = newArray(call, call->result);
    if (!object) return;
  }
  // An object that came in as this was not made by newArray, so the kind is set here; arrayOf and
  // the sort's field list go by it.
  object->kind = ObjectKind::Array;
  int n = call->argumentCount;
  if (n == 1 && call->arguments[0].isNumber()) {
    // The fraction is dropped, so 3.7 gives 3. NaN, infinity and -2 fail the range test and give
    // length 0.
    double length = std::trunc(call->arguments[0].number);
    // A length beyond what the element names can hold is no array length.
    int32_t count = length >= 0 && length <= INT32_MAX ? static_cast<int32_t>(length) : 0;
    object->setLength(count, true);
  } else if (n == 0) {
    object->setLength(0, true);
  } else {
    for (int i = 0; i < n; ++i) object->appendElement(call->arguments[i], 0);
  }
}

// Without useArgument any arguments are ignored and the default separator is used. The texts from
// toText belong to this function and are freed here.
void join(NativeCall* call, Interpreter* in, ScriptObject* array, bool useArgument) {
  int version = in->runningVersion();
  char* separator = nullptr;
  if (useArgument && call->argumentCount > 0) separator = in->toText(call->arguments[0]);
  StringBuffer out;
  out.initEmpty();
  int32_t length = array->length();
  for (int32_t i = 0; i < length; ++i) {
    // The separator goes before every element but the first, so none trails. An element without
    // text still keeps its separators.
    if (i) out.appendText(separator ? separator : kDefaultSeparator);
    ScriptValue v;
    array->element(i, v);
    char* text = in->toText(v);
    if (text) out.appendText(text);
    freeMemory(text);
  }
  freeMemory(separator);
  call->result.setStringFromBuffer(out, version);
}

// Builds the new contents aside, then refills the same object. On [a, b, c, d] with arguments 1,
// 2, x: start is 1 and count 2, kept becomes [a, x, d], removed becomes [b, c], and the result is
// removed.
void splice(NativeCall* call, Interpreter* in, ScriptObject* array) {
  int n = call->argumentCount;
  if (!given(call, 0)) return;
  int32_t length = array->length();
  int32_t start = in->toInt32(call->arguments[0]);
  int32_t end = length;
  clampSliceRange(start, end, length);
  int32_t count = length - start;
  if (n > 1) {
    // A count given as undefined changes nothing, while a count left out removes everything from
    // start on.
    if (call->arguments[1].isUndefined()) return;
    int32_t asked = in->toInt32(call->arguments[1]);
    if (asked < 0) return;
    // A count beyond the end is cut to what is left: from start 1 in a length of 4, asking for 10
    // removes 3.
    if (asked < count) count = asked;
  }
  ScriptValue keptHolder, removedHolder;
  ScriptObject* kept = newArray(call, keptHolder);
  ScriptObject* removed = newArray(call, removedHolder);
  // The array has not been touched yet, so if either helper cannot be made it stays as it was.
  if (!kept || !removed) return;
  appendAll(kept, array, 0, start);
  for (int i = 2; i < n; ++i) kept->appendElement(call->arguments[i], 0);
  appendAll(kept, array, start + count, length);
  appendAll(removed, array, start, start + count);
  // Emptied only after both copies are complete. Refilling this object, instead of handing out a
  // new one, lets every holder of the array see the change.
  array->setLength(0, false);
  appendAll(array, kept, 0, kept->length());
  call->result.moveFrom(removedHolder);
}

void sort(NativeCall* call, Interpreter* in, ScriptObject* array, bool byFields) {
  int n = call->argumentCount;
  ScriptObject* compare = nullptr;
  uint32_t options = 0;
  const ScriptValue* fieldSpec = nullptr;
  if (byFields) {
    if (n < 1) return;
    fieldSpec = &call->arguments[0];
  } else if (n > 0) {
    // The first argument is either a compare function or the option bits. Any other type ends the
    // call without sorting.
    const ScriptValue& first = call->arguments[0];
    if (first.isObject()) {
      if (!first.object) return;
      compare = first.object;
    } else if (first.isNumber()) {
      options = static_cast<uint32_t>(truncateToInt32(first.number));
    } else {
      return;
    }
  }
  // A Number in second place replaces the options, whether a function, a field name or other
  // options came first.
  if (n > 1 && call->arguments[1].isNumber()) options = static_cast<uint32_t>(truncateToInt32(call->arguments[1].number));
  // A compare function runs script, which could drop the last other reference to the array, so one
  // is held until the sort is done.
  ScriptValue keep;
  keep.setObject(array);
  ArraySortContext context(in, call->timeline, array, byFields, fieldSpec, compare, options);
  context.run(call->result);
}

}  // namespace

void arrayNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  // Handled before the check of this, because a construct call without a this object makes its own
  // array.
  if (call->selector == 0) {
    construct(call);
    return;
  }
  // Only an Object this: a primitive's box would vanish with the call.
  if (!call->thisValue.isObject() || !call->thisValue.object) return;
  ScriptObject* array = call->thisValue.object;
  int n = call->argumentCount;
  switch (call->selector) {
    case 1:
      for (int i = 0; i < n; ++i) array->appendElement(call->arguments[i], 0);
      call->result.setNumber(array->length());
      break;
    case 2:
      array->removeLastElement(call->result);
      break;
    case 3: {
      ScriptObject* out = newArray(call, call->result);
      if (!out) return;
      appendAll(out, array, 0, array->length());
      for (int i = 0; i < n; ++i) {
        const ScriptValue& v = call->arguments[i];
        // Arrays are spread one level deep: [0] with the argument [1, [2]] gives 0, 1 and [2].
        // Other values are added whole, and an object value without an object is skipped.
        if (ScriptObject* other = arrayOf(v)) appendAll(out, other, 0, other->length());
        else if (!v.isObject() || v.object) out->appendElement(v, 0);
      }
      break;
    }
    case 4:
      if (array->length() > 0) {
        // Read before the shift, which moves the second element into this place. An empty array
        // leaves the result unset.
        array->element(0, call->result);
        array->shiftElements(-1);
      }
      break;
    case 5:
      if (n > 0) {
        // Room for all the arguments is made first, then they fill 0 to n - 1 in order: adding a,
        // b to [c] gives [a, b, c].
        array->shiftElements(n);
        for (int i = 0; i < n; ++i) array->setElement(i, call->arguments[i]);
      }
      call->result.setNumber(array->length());
      break;
    case 6: {
      int32_t length = array->length();
      int32_t start = given(call, 0) ? in->toInt32(call->arguments[0]) : 0;
      int32_t end = given(call, 1) ? in->toInt32(call->arguments[1]) : length;
      clampSliceRange(start, end, length);
      ScriptObject* out = newArray(call, call->result);
      if (out) appendAll(out, array, start, end);
      break;
    }
    case 7:
      join(call, in, array, true);
      break;
    case 8:
      splice(call, in, array);
      break;
    case 9:
      join(call, in, array, false);
      break;
    case 10:
      sort(call, in, array, false);
      break;
    case 11: {
      int32_t length = array->length();
      // Swaps from both ends toward the middle; with five elements k is 0 and 1 and the middle one
      // stays. Both values are read before either is written.
      for (int32_t k = 0; k < length / 2; ++k) {
        ScriptValue a, b;
        array->element(k, a);
        array->element(length - 1 - k, b);
        array->setElement(k, b);
        array->setElement(length - 1 - k, a);
      }
      call->result.setObject(array);
      break;
    }
    case 12:
      sort(call, in, array, true);
      break;
    default:
      break;
  }
}
