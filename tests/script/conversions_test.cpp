/*
 * Checks how script values convert to numbers, texts, Booleans, member names and type names, and
 * how they compare, under different movie versions. Most tests walk a table: a row gives a version
 * and values in shorthand, `as` puts an action context of that version on the interpreter, `make`
 * builds the values, and the conversion is called directly. `as` has to come before `make`,
 * because strings are built for the engine's running version. The parameterized suite at the end
 * sends the same rules through action code and reads the variable "r".
 */
#include <cmath>
#include <limits>
#include <string>

#include "core/script/interned_name.h"
#include "tests/script/interpreter_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values by a short description: "u" Undefined, "n" Null, "t"/"f" Booleans, "#x" the
// number x, "'text" a string, "o" a new plain object.
class ConversionTest : public InterpreterTest {
 public:
  // The quote decides between a text and a type: "t" is Boolean true, "'t" is the string t, and a
  // lone quote is the empty string. A description that matches no form falls through and stays
  // Undefined.
  ScriptValue make(const std::string& d) {
    ScriptValue v;
    if (d == "u") return v;
    if (d == "n") v.setNull();
    else if (d == "t") v.setBoolean(1);
    else if (d == "f") v.setBoolean(0);
    else if (d == "o") v.setNewObject(&engine);
    else if (d[0] == '#') v.setNumber(d == "#NaN" ? kNaN : d == "#-0" ? -0.0 : std::stod(d.substr(1)));
    else if (d[0] == '\'') v.setString(d.c_str() + 1, engine.runningVersion());
    return v;
  }
  // Runs the conversions as queued code of a movie of the version (legacy below 5).
  void as(int version) {
    setVersion(version);
    while (interpreter->contexts) interpreter->popActionContext();
    void* memory = allocateMemory(sizeof(ActionContext));
    ActionContext* c = new (memory) ActionContext(&engine);
    c->version = version;
    c->legacy = version < 5;
    // The queue belongs to the interpreter and the context merely borrows it.
    c->ownsQueue = 0;
    c->queue = &interpreter->mainQueue;
    interpreter->pushActionContext(c);
  }
  // toText hands its buffer to the caller, so the characters are copied before the buffer is
  // freed.
  std::string text(const ScriptValue& v) {
    char* t = interpreter->toText(v);
    std::string s = t;
    freeMemory(t);
    return s;
  }
};

struct NumberCase {
  int version;
  const char* value;
  double expected;
};

// From version 6 a prefix picks the base: 0x1A is 1 * 16 + 10 = 26 and 017 is 1 * 8 + 7 = 15. 019
// has a digit that is not octal and is read as decimal 19. Version 5 reads 017 as 17 and rejects
// 0x1A.
TEST_F(ConversionTest, ToNumberFollowsTheVersion) {
  const NumberCase cases[] = {
      {6, "u", 0}, {7, "u", kNaN}, {6, "n", 0}, {7, "n", kNaN}, {4, "u", 0},
      {4, "'abc", 0},       // legacy code turns what does not convert into 0
      {5, "'abc", kNaN},
      {4, "'12abc", 12},    // and reads numbers leniently
      {5, "'12abc", kNaN},
      {6, "'0x1A", 26}, {7, "'0X1a", 26}, {6, "'-0x10", -16}, {6, "'0xZ", kNaN},
      {6, "'017", 15}, {6, "'019", 19}, {6, "'-017", -15},
      {5, "'017", 17}, {5, "'0x1A", kNaN},
      {7, "'1.5e3", 1500}, {7, "t", 1}, {7, "f", 0}, {7, "#2.5", 2.5},
      {7, "o", kNaN}, {4, "o", 0},
  };
  for (const NumberCase& c : cases) {
    as(c.version);
    ScriptValue v = make(c.value);
    double x = interpreter->toNumber(v);
    // NaN is unequal to itself, so EXPECT_EQ would fail on a correct result.
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(x)) << "v" << c.version << " " << c.value << " gave " << x;
    else EXPECT_EQ(x, c.expected) << "v" << c.version << " " << c.value;
  }
  // With nanDefault, Null and Undefined are NaN in every version.
  as(6);
  EXPECT_TRUE(std::isnan(interpreter->toNumber(make("u"), true)));
  as(4);
  // The flag also overrides the legacy fallback: the table above expects 0 for this same text in
  // version 4.
  EXPECT_TRUE(std::isnan(interpreter->toNumber(make("'abc"), true)));
}

// The fraction is cut off, the rest is taken modulo 2^32, and the upper half becomes negative:
// 4294967297.5 gives 4294967297 - 4294967296 = 1, and -2147483649 + 4294967296 = 2147483647. NaN
// and the infinities give 0.
TEST_F(ConversionTest, NumberToInt32WrapsLikeEcmaScript) {
  const std::pair<double, int32_t> cases[] = {
      {4294967297.5, 1}, {-1.5, -1}, {2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MAX},
      {kNaN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {1e20, 1661992960}, {-0.0, 0}, {4294967295.0, -1},
  };
  for (auto [x, expected] : cases) EXPECT_EQ(Interpreter::numberToInt32(x), expected) << x;
}

struct TextCase {
  int version;
  const char* value;
  const char* expected;
};

TEST_F(ConversionTest, ToTextFollowsTheVersion) {
  const TextCase cases[] = {
      {4, "t", "1"}, {4, "f", "0"}, {5, "t", "true"}, {7, "f", "false"},
      {6, "u", ""}, {7, "u", "undefined"}, {5, "n", "null"},
      {7, "#1.5", "1.5"}, {7, "#NaN", "NaN"}, {7, "#-0", "0"}, {7, "#1e21", "1e+21"},
      {7, "'abc", "abc"}, {7, "o", "[object Object]"},
  };
  for (const TextCase& c : cases) {
    as(c.version);
    EXPECT_EQ(text(make(c.value)), c.expected) << "v" << c.version << " " << c.value;
  }
}

// Below 7 a text counts as its number, so "0" and "abc" (NaN) are false. In 7 a text is true
// unless it is empty, which makes "0" true.
TEST_F(ConversionTest, ToBooleanFollowsTheVersion) {
  const std::tuple<int, const char*, bool> cases[] = {
      {7, "'0", true}, {6, "'0", false}, {6, "'1", true}, {6, "'abc", false}, {7, "'abc", true},
      {7, "'", false}, {7, "#NaN", false}, {7, "#-0", false}, {7, "#0.1", true}, {7, "o", true},
      {7, "u", false}, {7, "n", false}, {5, "t", true},
  };
  for (auto [version, value, expected] : cases) {
    as(version);
    EXPECT_EQ(interpreter->toBoolean(make(value)), expected) << "v" << version << " " << value;
  }
}

// An integer name needs a whole number that fits 32 signed bits: -2147483648 just fits, 2147483648
// is one too large and stays a text name.
TEST_F(ConversionTest, MemberNamesOfNumbersAreIntegerNamesWhenWhole) {
  as(7);
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"#3", "3", true}, {"#3.5", "3.5", false}, {"#NaN", "NaN", false}, {"#-0", "0", true},
      {"#2147483648", "2147483648", false}, {"#-2147483648", "-2147483648", true}, {"'abc", "abc", false},
      {"t", "true", false},
  };
  for (auto [value, expected, integer] : cases) {
    InternedName* name = interpreter->toMemberName(make(value));
    ASSERT_NE(name, nullptr) << value;
    EXPECT_STREQ(name->text, expected) << value;
    EXPECT_EQ(name->isInteger(), integer) << value;
    // toMemberName returned a reference that the test has to give back.
    name->release();
  }
}

TEST_F(ConversionTest, TypeNames) {
  as(7);
  const std::pair<const char*, const char*> cases[] = {
      {"u", "undefined"}, {"n", "null"}, {"t", "boolean"}, {"#1", "number"}, {"'x", "string"}, {"o", "object"},
  };
  for (auto [value, expected] : cases) EXPECT_STREQ(interpreter->typeName(make(value)), expected) << value;
}

struct PairCase {
  int version;
  const char* a;
  const char* b;
  int expected;  // equality: 1 or 0; order: 1, 0 or -1
};

TEST_F(ConversionTest, ValuesEqualAcrossTypes) {
  const PairCase cases[] = {
      {7, "n", "u", 1}, {7, "u", "u", 1}, {7, "#1", "t", 1}, {7, "'1", "#1", 1}, {7, "t", "'1", 1},
      {7, "#NaN", "#NaN", 0}, {7, "#0", "#-0", 1}, {7, "'abc", "'abc", 1}, {7, "'abc", "'abd", 0},
      {7, "u", "#0", 0}, {7, "n", "#0", 0}, {7, "n", "f", 0}, {7, "o", "o", 0}, {6, "u", "'", 0},
  };
  for (const PairCase& c : cases) {
    as(c.version);
    EXPECT_EQ(interpreter->valuesEqual(make(c.a), make(c.b)), c.expected == 1) << c.a << " == " << c.b;
  }
  // The table's "o" row compares two separate objects, as make builds a new one per call. Here one
  // object is compared with itself.
  ScriptValue o = make("o");
  EXPECT_TRUE(interpreter->valuesEqual(o, o));
}

// -1 means the two have no order because a side is NaN: Undefined is NaN in 7 but 0 in 6, where 0
// < 1 holds. Two strings compare as text, so "10" comes before "9", while 2 against "10" compares
// as numbers.
TEST_F(ConversionTest, LessThanOrdersNumbersAndTexts) {
  const PairCase cases[] = {
      {7, "'", "'a", 0},  // the empty string orders after every other
      {7, "'a", "'", 1}, {7, "'a", "'b", 1}, {7, "'b", "'a", 0}, {7, "#1", "#2", 1}, {7, "#2", "#1", 0},
      {7, "#NaN", "#1", -1}, {7, "'10", "'9", 1}, {7, "#2", "'10", 1}, {7, "u", "#1", -1}, {6, "u", "#1", 1},
      {7, "'x", "#1", -1}, {7, "t", "#2", 1},
  };
  for (const PairCase& c : cases) {
    as(c.version);
    EXPECT_EQ(interpreter->lessThan(make(c.a), make(c.b)), c.expected) << "v" << c.version << " " << c.a << " < " << c.b;
  }
}

TEST_F(ConversionTest, Utf16StringsAreSharedOnlyForTheirOwnKind) {
  as(7);
  ScriptValue modern = make("'abc");
  Utf16String s;
  interpreter->toUtf16String(modern, s);
  EXPECT_EQ(s.data, modern.string);  // shared
  // The shared reference is given back before s is filled again below.
  s.release();
  as(5);
  interpreter->toUtf16String(modern, s);
  EXPECT_NE(s.data, modern.string);  // a legacy copy
  EXPECT_TRUE(s.isLegacy());
  EXPECT_EQ(s.length(), 3);
  s.release();
}

// Conversions as the actions see them, per version.
const ScriptCase kVersionCases[] = {
    {4, "push \"r\", \"abc\"\nto_number\nset_variable", "number 0"},
    {5, "push \"r\", \"abc\"\nto_number\nset_variable", "number NaN"},
    {4, "push \"r\", true\nto_string\nset_variable", "string 1"},
    {5, "push \"r\", true\nto_string\nset_variable", "string true"},
    {6, "push \"r\", undefined, \"x\"\nadd\nset_variable", "string x"},
    {7, "push \"r\", undefined, \"x\"\nadd\nset_variable", "string undefinedx"},
    {6, "push \"r\", undefined, 1\nadd\nset_variable", "number 1"},
    {7, "push \"r\", undefined, 1\nadd\nset_variable", "number NaN"},
    {6, "push \"r\", \"017\", 0\nadd_numbers\nset_variable", "number 15"},
    {5, "push \"r\", \"017\", 0\nadd_numbers\nset_variable", "number 17"},
    {5, "push \"r\", null, 0\nequals\nset_variable", "boolean 0"},
    {7, "push \"r\", \"a\", \"a\"\nequals\nset_variable", "boolean 1"},
};

class VersionedActions : public InterpreterTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(VersionedActions, ConvertForTheirVersion) {
  // "r" is pushed first and so lies under the operands: after add_numbers on "017" and 0 the stack
  // holds "r" and 15, which set_variable takes as name and value.
  run(GetParam().version, GetParam().source);
  EXPECT_EQ(variable("r"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionedActions, ::testing::ValuesIn(kVersionCases));

}  // namespace
