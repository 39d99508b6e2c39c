// The array sort: the permutation sort on large and hostile inputs, and the sort context's
// options, fields and compare functions on script arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/builtins/array_sort.h"
#include "core/foundation/utf16_string.h"
#include "core/script/native_call.h"
#include "tests/script/interpreter_fixture.h"

namespace {

// Counts comparisons and the deepest stack address reached.
struct CountingGreater {
  // The sort moves indexes, and the comparison looks up their keys here.
  const std::vector<int>* keys;
  long long comparisons = 0;
  uintptr_t lowestStack = UINTPTR_MAX;
  // The test reads the counters after the sort, so quickSortOrder has to call this very object and
  // not a copy. The address of a local stands for the stack pointer, which assumes a stack that
  // grows downwards.
  bool operator()(int32_t a, int32_t b) {
    int here;
    lowestStack = std::min(lowestStack, reinterpret_cast<uintptr_t>(&here));
    ++comparisons;
    return (*keys)[a] > (*keys)[b];
  }
};

// A named maker of n keys, so that one test body can run over each kind of input.
struct Shape {
  const char* name;
  std::vector<int> (*make)(int n);
};

// Inputs that drive a simple choice of pivot to quadratic time, or that hold many equal keys. The
// random keys have a fixed seed and at most 1000 values; OrganPipe of 6 is 0,1,2,3,2,1.
const Shape kShapes[] = {
    {"Sorted", [](int n) { std::vector<int> v(n); std::iota(v.begin(), v.end(), 0); return v; }},
    {"Reversed", [](int n) { std::vector<int> v(n); for (int i = 0; i < n; ++i) v[i] = n - i; return v; }},
    {"AllEqual", [](int n) { return std::vector<int>(n, 7); }},
    {"Random", [](int n) { std::mt19937 r(5); std::vector<int> v(n); for (int& x : v) x = static_cast<int>(r() % 1000); return v; }},
    {"OrganPipe", [](int n) { std::vector<int> v(n); for (int i = 0; i < n; ++i) v[i] = i < n / 2 ? i : n - i; return v; }},
    {"TwoValues", [](int n) { std::vector<int> v(n); for (int i = 0; i < n; ++i) v[i] = i % 2; return v; }},
};

TEST(QuickSortOrder, AMillionElementsOfEveryShapeSortInNLogNComparisonsAndShallowStack) {
  const int n = 1000000;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::vector<int> keys = shape.make(n);
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    CountingGreater greater{&keys};
    // The address of this local marks the stack before the sort; the distance to the lowest
    // address seen in a comparison is the depth used.
    int top;
    uintptr_t start = reinterpret_cast<uintptr_t>(&top);
    quickSortOrder(order.data(), 0, n - 1, greater);
    for (int k = 1; k < n; ++k) ASSERT_LE(keys[order[k - 1]], keys[order[k]]) << k;
    std::vector<int32_t> sorted = order;
    // Sorted again, the indexes must be exactly 0 to n - 1, which shows that none was lost or
    // doubled; the loop above would not notice that.
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) ASSERT_EQ(sorted[k], k);
    // 1M log2 1M is 20M; quadratic behaviour would be 10^11.
    EXPECT_LT(greater.comparisons, 200LL * n) << greater.comparisons;
    // log2 1M = 20 levels of a few hundred bytes each.
    EXPECT_LT(start - greater.lowestStack, 64u * 1024u);
  }
}

// With a comparison that is no order there is no right result, so the test asks only that the sort
// ends and that the indexes are still a permutation.
TEST(QuickSortOrder, AnInconsistentComparisonStaysInRangeAndEnds) {
  std::mt19937 random(9);
  for (int n : {2, 3, 13, 100, 5000}) {
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Answers at random, so the same pair may compare differently when it is met again; the fixed
    // seed makes a failure repeat.
    auto coin = [&](int32_t, int32_t) { return (random() & 1) != 0; };
    quickSortOrder(order.data(), 0, n - 1, coin);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) ASSERT_EQ(sorted[k], k) << n;
    // Says even of an element and itself that the first is greater, so a scan that relies on the
    // pivot to stop it would run past the range.
    auto always = [](int32_t, int32_t) { return true; };
    quickSortOrder(order.data(), 0, n - 1, always);
    sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) ASSERT_EQ(sorted[k], k) << n;
  }
}

// ---- the sort context on script arrays

class SortContextTest : public InterpreterTest {
 public:
  // Builds a script array and keeps a value that refers to it in holders_. The returned pointer is
  // to the object, so it stays good when the vector grows and moves its values.
  ScriptObject* array(const std::vector<ScriptValue>& values) {
    holders_.emplace_back();
    ScriptValue& holder = holders_.back();
    EXPECT_TRUE(holder.setNewArray(&engine));
    for (const ScriptValue& v : values) holder.object->appendElement(v, 0);
    return holder.object;
  }
  static ScriptValue num(double x) {
    ScriptValue v;
    v.setNumber(x);
    return v;
  }
  ScriptValue text(const char* s) {
    ScriptValue v;
    v.setString(s, 7);
    return v;
  }
  // A null field gives an object without members, for the case of a missing sort field.
  ScriptValue record(const char* field, const ScriptValue& value) {
    ScriptValue v;
    v.setNewObject(&engine);
    if (field) v.object->setPropertyByText(field, value, false, 0);
    return v;
  }
  // Joins the elements with commas. The type word of describe is cut off, so "number 3" shows as
  // 3; an object shows its member k, or "-" without one.
  std::string elements(ScriptObject* a) {
    std::string out;
    for (int32_t i = 0; i < a->length(); ++i) {
      ScriptValue v;
      a->element(i, v);
      if (i) out += ",";
      if (v.isObject() && v.object) {
        ScriptProperty* p = v.object->findPropertyByText("k");
        out += p ? describe(p->value).substr(describe(p->value).find(' ') + 1) : "-";
        continue;
      }
      std::string d = describe(v);
      out += d.substr(d.find(' ') + 1);
    }
    return out;
  }
  // Runs the sort and answers the elements of the answer (or "number 0").
  std::string sort(ScriptObject* a, uint32_t options, bool byFields = false, const ScriptValue* fields = nullptr,
                   ScriptObject* compare = nullptr) {
    // Fixes the version for each run, so that the results do not depend on what a test did before.
    setVersion(7);
    ScriptValue result;
    {
      // The context ends with this block, before the result is read, so the answer has to stand
      // without it.
      ArraySortContext context(interpreter.get(), nullptr, a, byFields, fields, compare, options);
      context.run(result);
    }
    if (result.isNumber()) return describe(result);
    if (!result.isObject()) return describe(result);
    return elements(result.object);
  }
  void TearDown() override {
    // The held values refer to objects of the engine, so they go before the base class takes the
    // fixture down.
    holders_.clear();
    InterpreterTest::TearDown();
  }

 private:
  std::vector<ScriptValue> holders_;
};

// The array is 10,9,1 in each case. As texts "1" < "10" < "9", which are the elements at 2, 0 and
// 1, hence the answer 2,0,1; when indexes are returned the array itself keeps its order.
TEST_F(SortContextTest, OptionBits) {
  struct Case {
    const char* name;
    uint32_t options;
    const char* answer;
    const char* arrayAfter;
  } cases[] = {
      {"text order", 0, "1,10,9", "1,10,9"},
      {"numeric", kSortNumeric, "1,9,10", "1,9,10"},
      {"descending text", kSortDescending, "9,10,1", "9,10,1"},
      {"indexes", kSortReturnIndexes, "2,0,1", "10,9,1"},
      {"descending indexes", kSortReturnIndexes | kSortDescending, "1,0,2", "10,9,1"},
      {"numeric descending indexes", kSortReturnIndexes | kSortDescending | kSortNumeric, "0,1,2", "10,9,1"},
      {"unique without equals", kSortUnique | kSortNumeric, "1,9,10", "1,9,10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new array for each case, as a sort without kSortReturnIndexes reorders the one it is
    // given.
    ScriptObject* a = array({num(10), num(9), num(1)});
    EXPECT_EQ(sort(a, c.options), c.answer);
    EXPECT_EQ(elements(a), c.arrayAfter);
  }
}

TEST_F(SortContextTest, UniqueFailsOnEqualElementsAndLeavesTheArray) {
  // Without case "b" and "B" are equal, so the unique sort gives number 0. The same array is then
  // sorted with case, where the three differ.
  ScriptObject* a = array({text("b"), text("a"), text("B")});
  EXPECT_EQ(sort(a, kSortUnique | kSortCaseInsensitive), "number 0");
  EXPECT_EQ(elements(a), "b,a,B");
  EXPECT_EQ(sort(a, kSortUnique), "B,a,b");  // case counts without option 1
}

TEST_F(SortContextTest, CaseInsensitiveAndCodeUnitOrder) {
  ScriptObject* a = array({text("b"), text("A"), text("a"), text("B"), text("\xC3\xA9")});
  // Capitals have lower code units than small letters, and U+00E9 comes after both.
  EXPECT_EQ(sort(a, 0), "A,B,a,b,\xC3\xA9");
  // No two of these are equal without case, so the answer does not depend on how ties fall.
  ScriptObject* c = array({text("b"), text("C"), text("a")});
  EXPECT_EQ(sort(c, kSortCaseInsensitive), "a,b,C");
}

TEST_F(SortContextTest, NumericWithNaNAndMixedTypes) {
  ScriptObject* a = array({num(3), num(NAN), num(1)});
  // This test uses the context directly as well, so it sets the version that the helper would set.
  setVersion(7);
  ArraySortContext context(interpreter.get(), nullptr, a, false, nullptr, nullptr, kSortNumeric);
  // NaN on either side answers -1, so it is never greater and never equal.
  EXPECT_EQ(context.compareValues(num(NAN), num(1)), -1);
  EXPECT_EQ(context.compareValues(num(1), num(NAN)), -1);
  EXPECT_EQ(context.compareValues(num(2), num(2)), 0);
  EXPECT_EQ(context.compareValues(num(-0.0), num(0)), 0);
  // Without option 16 numbers compare as texts.
  ArraySortContext asText(interpreter.get(), nullptr, a, false, nullptr, nullptr, 0);
  // As texts "10" comes before "9", because the first characters already decide.
  EXPECT_EQ(asText.compareValues(num(10), num(9)), -1);
  // A text among numbers compares as text: "100" < 3 < 20 < "100" is no order, and the
  // numbers and texts come out as the comparisons met them.
  ScriptObject* b = array({num(20), text("100"), num(3)});
  EXPECT_EQ(sort(b, kSortNumeric), "100,3,20");
}

TEST_F(SortContextTest, ByOneFieldWithMissingMembersAndByAFieldList) {
  ScriptObject* a = array({record("k", num(3)), record(nullptr, num(0)), record("k", num(1))});
  ScriptValue field = text("k");
  // The record without k sorts as Undefined: its text "undefined" is after the digits.
  EXPECT_EQ(sort(a, kSortNumeric, true, &field), "1,3,-");
  EXPECT_EQ(sort(a, kSortNumeric | kSortDescending, true, &field), "-,3,1");

  // A record with two members, so that the second field can decide where the first is equal.
  auto pair = [&](double k, double j) {
    ScriptValue v;
    v.setNewObject(&engine);
    v.object->setPropertyByText("k", num(k), false, 0);
    v.object->setPropertyByText("j", num(j), false, 0);
    return v;
  };
  ScriptObject* b = array({pair(2, 1), pair(1, 9), pair(2, 0), pair(1, 3)});
  ScriptValue list;
  list.setObject(array({text("k"), text("j")}));
  ScriptValue result;
  setVersion(7);
  {
    ArraySortContext context(interpreter.get(), nullptr, b, true, &list, nullptr, kSortNumeric | kSortReturnIndexes);
    context.run(result);
  }
  ASSERT_TRUE(result.isObject());
  // By k and then j the records are (1,3), (1,9), (2,0), (2,1), which stood at 3, 1, 2 and 0.
  EXPECT_EQ(elements(result.object), "3,1,2,0");
}

// A compare function as a native: answers b - a (descending) for numbers.
void descendingNative(NativeCall* call) {
  if (call->argumentCount < 2) return;
  // A positive answer puts the first argument behind the second: for 1 and 5 it is 4, so 5 comes
  // first.
  call->result.setNumber(call->arguments[1].number - call->arguments[0].number);
}

TEST_F(SortContextTest, ACompareFunctionDecidesAndUniqueStillUsesTheOptions) {
  ScriptValue function;
  ASSERT_TRUE(function.setNewObject(&engine));
  function.object->native = descendingNative;
  ScriptObject* a = array({num(1), num(5), num(3), num(5)});
  EXPECT_EQ(sort(a, 0, false, nullptr, function.object), "5,5,3,1");
  ScriptObject* b = array({num(1), num(5), num(3), num(5)});
  // The two fives are equal, so the unique sort refuses the array even though a compare function
  // is given.
  EXPECT_EQ(sort(b, kSortUnique, false, nullptr, function.object), "number 0");
  // The calls of the compare function must leave the engine's depth at 0.
  EXPECT_EQ(engine.depth(), 0);
}

TEST_F(SortContextTest, EmptyAndSingleArrays) {
  // An empty array is a success even with kSortUnique: the answer is an empty array and not number
  // 0, which the helper would show as text.
  EXPECT_EQ(sort(array({}), kSortUnique), "");
  EXPECT_EQ(sort(array({num(4)}), kSortReturnIndexes), "0");
}

}  // namespace
