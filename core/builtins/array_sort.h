#pragma once
// The sort of the script's Array class: the elements are copied once, a permutation of
// their indices is sorted, and the result is written back, answered as indices, or
// refused when two elements compare equal.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/script/script_value.h"

class InternedName;
class Interpreter;
class ScriptObject;
class Timeline;

enum ArraySortOption : uint32_t {
  kSortCaseInsensitive = 1,
  kSortDescending = 2,
  kSortUnique = 4,  // fails (answers 0) when two elements compare equal
  kSortReturnIndexes = 8,
  kSortNumeric = 16,
};

// Sorts order[low..high] (inclusive) so that no entry is greater than the one after it.
// greater(a, b) tells whether the element of order entry a sorts after that of b; it may be
// inconsistent (a script's compare function) and the sort still stays within the range and
// ends. The recursion takes the smaller part only and loops on the larger, so the depth
// stays below log2 of the count; the pivot is a median of three and the partition stops on
// equal elements, so sorted, reversed and all-equal input take n log n comparisons.
template <class Greater>
void quickSortOrder(int32_t* order, int32_t low, int32_t high, Greater& greater) {
  constexpr int32_t kInsertionSortLimit = 12;
  while (low < high) {
    if (high - low < kInsertionSortLimit) {
      for (int32_t k = low + 1; k <= high; ++k)
        for (int32_t m = k; m > low && greater(order[m - 1], order[m]); --m) std::swap(order[m - 1], order[m]);
      return;
    }
    int32_t mid = low + (high - low) / 2;
    if (greater(order[low], order[mid])) std::swap(order[low], order[mid]);
    if (greater(order[mid], order[high])) std::swap(order[mid], order[high]);
    if (greater(order[low], order[mid])) std::swap(order[low], order[mid]);
    std::swap(order[low], order[mid]);
    const int32_t pivot = order[low];
    int32_t i = low + 1, j = high;
    for (;;) {
      while (i <= high && greater(pivot, order[i])) ++i;
      while (j > low && greater(order[j], pivot)) --j;
      if (i >= j) break;
      std::swap(order[i], order[j]);
      ++i;
      --j;
    }
    std::swap(order[low], order[j]);
    if (j - low < high - j) {
      quickSortOrder(order, low, j - 1, greater);
      low = j + 1;
    } else {
      quickSortOrder(order, j + 1, high, greater);
      high = j - 1;
    }
  }
}

class ArraySortContext {
 public:
  // Copies every element of array. byFields: fieldSpec names the field, or is an array of
  // field names. compareFunction may be null.
  ArraySortContext(Interpreter* interpreter, Timeline* timeline, ScriptObject* array, bool byFields,
                   const ScriptValue* fieldSpec, ScriptObject* compareFunction, uint32_t options);
  ~ArraySortContext() { release(); }
  ArraySortContext(const ArraySortContext&) = delete;
  ArraySortContext& operator=(const ArraySortContext&) = delete;

  bool valid() const { return valid_; }
  int32_t count() const { return count_; }

  // Three-way comparison of two element values without a compare function.
  int compareValues(const ScriptValue& a, const ScriptValue& b);
  int compareByFields(const ScriptValue& a, const ScriptValue& b);
  // The element of index a sorts after that of index b.
  bool greater(int32_t a, int32_t b);

  void quickSort(int32_t low, int32_t high) { quickSortOrder(order_.data(), low, high, *this); }
  bool operator()(int32_t a, int32_t b) { return greater(a, b); }
  void swap(int32_t i, int32_t j) { std::swap(order_[i], order_[j]); }
  void reverse();
  // Neighbours in sorted order all differ (compared without the compare function).
  bool allDistinct();
  // Appends each order entry as a number to out (a new array).
  void indexArray(ScriptObject* out);
  // Element k becomes the copied value at order[k], for every k where they differ.
  void writeBack();
  const ScriptValue& valueAt(int32_t k) const { return values_[order_[k]]; }
  const std::vector<int32_t>& order() const { return order_; }
  void release();

  // The whole sort: quickSort, then the options. Answers into result: the array, the index
  // array, or the number 0 for a failed unique sort.
  void run(ScriptValue& result);

 private:
  double callCompare(const ScriptValue& a, const ScriptValue& b);
  int compareForDistinct(const ScriptValue& a, const ScriptValue& b);
  int compareMembers(ScriptObject* a, ScriptObject* b, InternedName* name);

  Interpreter* interpreter_;
  Timeline* timeline_;
  ScriptObject* array_;
  ScriptObject* compareFunction_;
  uint32_t options_;
  bool byFields_;
  InternedName* fieldName_ = nullptr;
  ScriptObject* fieldList_ = nullptr;
  std::vector<ScriptValue> values_;
  std::vector<int32_t> order_;
  int32_t count_ = 0;
  bool valid_ = false;
};
