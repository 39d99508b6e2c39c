// The Date class.
#include <cmath>

#include "core/builtins/builtin_natives.h"
#include "core/builtins/date_math.h"
#include "core/builtins/local_zone.h"
#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/string_buffer.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/script/interpreter.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"

namespace {

// These two selectors lie above kUtcSelectorBase, so dateNative must test for them before it
// splits a selector into a UTC flag and a kind.
constexpr uintptr_t kConstructorSelector = 256;
constexpr uintptr_t kUtcFunctionSelector = 257;
constexpr uintptr_t kUtcSelectorBase = 128;
constexpr int kMaxFields = 7;

// A date is recognised by the object kind and a non-null block, both set by the constructor branch
// of dateNative; any other this value gives null, and the native then leaves the result alone.
double* dateBlock(const ScriptValue& thisValue) {
  if (!thisValue.isObject()) return nullptr;
  ScriptObject* object = thisValue.object;
  if (object->kind != ObjectKind::TextFirst || !object->nativeData) return nullptr;
  return reinterpret_cast<double*>(object->nativeData);
}

// Up to seven numbers, ending at the first Undefined argument.
int readFields(NativeCall* call, Interpreter* in, double fields[kMaxFields]) {
  int n = 0;
  while (n < kMaxFields && n < call->argumentCount && !call->arguments[n].isUndefined()) {
    fields[n] = in->toNumber(call->arguments[n]);
    ++n;
  }
  // The NaN fill makes a missing field an invalid number: selector 17 called without an argument
  // reads fields[0] and stores an invalid date.
  for (int i = n; i < kMaxFields; ++i) fields[i] = makeNaN();
  return n;
}

// Missing fields of the constructor and the UTC function: date 1, the rest 0.
double timeOfGivenFields(double fields[kMaxFields], int n) {
  // With only 2004 and 1 given, the fields become 2004, 1, 1, 0, 0, 0, 0: midnight on 1 February,
  // since months count from 0.
  for (int i = n; i < kMaxFields; ++i) fields[i] = i == 2 ? 1 : 0;
  return timeFromFields(fields);
}

void answerText(NativeCall* call, Interpreter* in, double t) {
  StringBuffer text;
  text.initEmpty();
  formatDate(t, text);
  call->result.setStringFromBuffer(text, in->runningVersion());
}

// The version that decides the month setter's rule: the target timeline's movie, else the
// running code.
int versionForMonthRule(NativeCall* call, Interpreter* in) {
  if (call->timeline && call->timeline->movie) return call->timeline->movie->movieVersion();
  return in->runningVersion();
}

}  // namespace

void freeNativeBlock(ScriptObject*, std::uintptr_t nativeData) { freeMemory(reinterpret_cast<void*>(nativeData)); }

void dateNative(NativeCall* call) {
  Interpreter* in = interpreterOf(call);
  if (!in) return;
  double fields[kMaxFields];
  int n = readFields(call, in, fields);
  uintptr_t selector = call->selector;
  if (selector == kConstructorSelector) {
    // Called as a plain function, the class ignores its arguments and answers the current time as
    // text.
    if (!call->resultIsThis) {
      answerText(call, in, currentTimeMs());
      return;
    }
    if (!call->thisValue.isObject()) return;
    ScriptObject* object = call->thisValue.object;
    double t;
    // A single number is already a UTC time value, while two or more are local calendar fields and
    // need the zone conversion. Since n stops at the first Undefined, an Undefined first argument
    // means now.
    if (n == 0) t = currentTimeMs();
    else if (n == 1) t = fields[0];
    else t = utcFromLocal(timeOfGivenFields(fields, n));
    // The new block is obtained before the old data is given up, so a failed allocation leaves the
    // object as it was.
    auto* block = static_cast<double*>(allocateMemory(sizeof(double)));
    if (!block) return;
    // Out-of-range times are invalid dates from the start.
    *block = timeClip(t);
    // An object constructed a second time still owns its earlier data, which its own finalizer
    // must release before the pointer is overwritten.
    if (object->finalizer) object->finalizer(object, object->nativeData);
    object->nativeData = reinterpret_cast<std::uintptr_t>(block);
    object->finalizer = freeNativeBlock;
    object->kind = ObjectKind::TextFirst;
    return;
  }
  if (selector == kUtcFunctionSelector) {
    if (n < 2) return;
    // The fields are taken as UTC here, so utcFromLocal is left out, unlike in the constructor.
    call->result.setNumber(timeClip(timeOfGivenFields(fields, n)));
    return;
  }
  double* block = dateBlock(call->thisValue);
  if (!block) return;
  double t = *block;
  // Selector 137 is 128 + 9: the full-year setter in its UTC form.
  bool utc = selector >= kUtcSelectorBase;
  uintptr_t kind = utc ? selector - kUtcSelectorBase : selector;
  if (kind <= 8) {
    call->result.setNumber(dateComponent(t, static_cast<int>(kind), utc));
    return;
  }
  // Kinds 16 and up have no UTC form.
  if (utc && kind > 15) return;
  switch (kind) {
    case 16:
      call->result.setNumber(t);
      return;
    case 17:
      *block = timeClip(fields[0]);
      call->result.setNumber(*block);
      return;
    case 18:
      call->result.setNumber(timezoneOffsetMinutes(t));
      return;
    case 19:
      answerText(call, in, t);
      return;
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    // These case numbers equal the DateSetter values, which is what makes the direct cast below
    // valid; a new setter must keep both in step.
    case 20: {
      bool clamps = versionForMonthRule(call, in) >= 7;
      *block = setDateFields(t, static_cast<DateSetter>(kind), fields, n, utc, clamps);
      call->result.setNumber(*block);
      return;
    }
    default:
      return;
  }
}
