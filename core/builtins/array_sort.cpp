/*
 * Sorts a script array by moving indexes instead of values. The constructor copies the elements
 * and starts with their original order; every comparison reads those copies, so a script compare
 * function that changes the array cannot disturb the sort. run() then goes through fixed steps:
 * sort, reverse for descending, look for equal neighbours, and last either answer the indexes or
 * write the values back. Nothing is written to the array before that last step.
 */
#include "core/builtins/array_sort.h"

#include <cmath>

#include "core/foundation/utf16_string.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"

namespace {

// Compares by unit value, so "Z" (0x5A) comes before "a" (0x61). When one text begins the other,
// the shorter comes first.
int compareUnits(const Utf16String& a, const Utf16String& b) {
  const char16_t* x = a.chars();
  const char16_t* y = b.chars();
  int n = a.length(), m = b.length();
  for (int i = 0; i < n && i < m; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return n < m ? -1 : n > m ? 1 : 0;
}

}  // namespace

ArraySortContext::ArraySortContext(Interpreter* interpreter, Timeline* timeline, ScriptObject* array, bool byFields,
                                   const ScriptValue* fieldSpec, ScriptObject* compareFunction, uint32_t options)
    : interpreter_(interpreter),
      timeline_(timeline),
      array_(array),
      compareFunction_(compareFunction),
      options_(options),
      byFields_(byFields) {
  if (!array) return;
  count_ = array->length();
  if (count_ < 0) count_ = 0;
  values_.resize(count_);
  order_.resize(count_);
  for (int32_t i = 0; i < count_; ++i) {
    array->element(i, values_[i]);
    order_[i] = i;
  }
  if (byFields && fieldSpec) {
    fieldName_ = interpreter->toMemberName(*fieldSpec);
    if (fieldSpec->isObject() && fieldSpec->object && fieldSpec->object->kind == ObjectKind::Array) {
      fieldList_ = fieldSpec->object;
      // The list is read during the whole sort, so it gets a reference of its own, which release()
      // gives back.
      fieldList_->addReference();
    }
  }
  valid_ = true;
}

// The pointers are set to null after their release, so a second call releases nothing twice.
void ArraySortContext::release() {
  values_.clear();
  order_.clear();
  if (fieldName_) fieldName_->release();
  fieldName_ = nullptr;
  if (fieldList_) fieldList_->release();
  fieldList_ = nullptr;
  valid_ = false;
}

int ArraySortContext::compareValues(const ScriptValue& a, const ScriptValue& b) {
  // Numeric order needs both values to be Numbers; any other pair is compared as text. So 10 is
  // above 9 with this option, but "10" comes before "9" without it. NaN gives -1 on either side
  // and so never counts as equal.
  if ((options_ & kSortNumeric) && a.isNumber() && b.isNumber()) {
    if (std::isnan(a.number) || std::isnan(b.number)) return -1;
    return a.number > b.number ? 1 : a.number < b.number ? -1 : 0;
  }
  Utf16String x, y;
  interpreter_->toUtf16String(a, x);
  interpreter_->toUtf16String(b, y);
  if (options_ & kSortCaseInsensitive) {
    x.toUpperCase();
    y.toUpperCase();
  }
  int answer = compareUnits(x, y);
  x.release();
  y.release();
  return answer;
}

// A member missing on one side is compared as undefined; missing on both sides is a tie.
int ArraySortContext::compareMembers(ScriptObject* a, ScriptObject* b, InternedName* name) {
  ScriptProperty* pa = name ? a->findProperty(name) : nullptr;
  ScriptProperty* pb = name ? b->findProperty(name) : nullptr;
  if (!pa && !pb) return 0;
  ScriptValue undefined;
  return compareValues(pa ? pa->value : undefined, pb ? pb->value : undefined);
}

// Fields are tried in list order and the first difference decides: {a:1, b:2} against {a:1, b:1}
// ties on a and is settled by b. Unless both are objects, the values themselves are compared.
int ArraySortContext::compareByFields(const ScriptValue& a, const ScriptValue& b) {
  if (!a.isObject() || !b.isObject() || !a.object || !b.object) return compareValues(a, b);
  if (fieldList_) {
    int32_t n = fieldList_->length();
    for (int32_t k = 0; k < n; ++k) {
      ScriptValue nameValue;
      fieldList_->element(k, nameValue);
      InternedName* name = interpreter_->toMemberName(nameValue);
      int answer = compareMembers(a.object, b.object, name);
      if (name) name->release();
      if (answer) return answer;
    }
    return 0;
  }
  return compareMembers(a.object, b.object, fieldName_);
}

double ArraySortContext::callCompare(const ScriptValue& a, const ScriptValue& b) {
  ScriptEngine* engine = interpreter_->engine;
  int32_t depth = engine->depth();
  // The first argument is popped first, so it goes on last.
  if (!engine->pushCopy(b) || !engine->pushCopy(a)) {
    // One of the two pushes may have worked, so the stack goes back to its earlier depth. The NaN
    // answer makes greater() false.
    engine->cutStackTo(depth);
    return std::nan("");
  }
  if (interpreter_->callFunction(compareFunction_, timeline_, nullptr, 2, false, compareFunction_))
    interpreter_->runPendingActions(1);
  // A function that threw may leave no answer; the stack is put back as it was either way.
  double answer = engine->depth() > depth ? engine->popNumber() : std::nan("");
  if (engine->depth() > depth) engine->cutStackTo(depth);
  return answer;
}

bool ArraySortContext::greater(int32_t a, int32_t b) {
  // References into values_ stay valid even while script runs, because values_ is not resized
  // during the sort.
  const ScriptValue& x = values_[a];
  const ScriptValue& y = values_[b];
  if (compareFunction_) return callCompare(x, y) > 0;  // NaN is not greater
  return (byFields_ ? compareByFields(x, y) : compareValues(x, y)) > 0;
}

int ArraySortContext::compareForDistinct(const ScriptValue& a, const ScriptValue& b) {
  return byFields_ ? compareByFields(a, b) : compareValues(a, b);
}

void ArraySortContext::reverse() {
  for (int32_t i = 0, j = count_ - 1; i < j; ++i, --j) std::swap(order_[i], order_[j]);
}

// Checking neighbours is enough only because the order is already sorted. With fewer than two
// elements the answer is true.
bool ArraySortContext::allDistinct() {
  for (int32_t k = 1; k < count_; ++k)
    if (compareForDistinct(valueAt(k - 1), valueAt(k)) == 0) return false;
  return true;
}

// Gives the original position of each element in sorted order: 30, 10, 20 sorted as numbers gives
// 1, 2, 0.
void ArraySortContext::indexArray(ScriptObject* out) {
  for (int32_t k = 0; k < count_; ++k) {
    ScriptValue index;
    index.setNumber(order_[k]);
    out->appendElement(index, 0);
  }
}

// The values come from the copies, so overwriting one slot loses nothing that a later slot needs.
// Elements already in place are not set again.
void ArraySortContext::writeBack() {
  for (int32_t k = 0; k < count_; ++k)
    if (order_[k] != k) array_->setElement(k, values_[order_[k]]);
}

void ArraySortContext::run(ScriptValue& result) {
  if (!valid_) return;
  if (count_ > 1) quickSort(0, count_ - 1);
  if (options_ & kSortDescending) reverse();
  // A duplicate answers 0 and leaves the array in its old order, as nothing has been written back
  // yet.
  if ((options_ & kSortUnique) && !allDistinct()) {
    result.setNumber(0);
    return;
  }
  if (options_ & kSortReturnIndexes) {
    // The indexes go into a new array, and the sorted array itself is left unchanged.
    if (result.setNewArray(interpreter_->engine) && result.object) indexArray(result.object);
    return;
  }
  writeBack();
  result.setObject(array_);
}
