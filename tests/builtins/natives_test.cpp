// The built-in classes from scripts: each case runs assembled code of a movie version and
// reads the variable r it leaves.
#include <string>
#include <vector>

#include "tests/builtins/builtins_fixture.h"
#include "tests/builtins/zone_fixture.h"

namespace {

// Describes one script test as data: a version, assembler source and the printed value expected in
// the variable r. The helper functions below build the source as text, the one parameterized test
// assembles and runs it, and the suites only list cases. The helpers share variable names: r takes
// the answer, a holds the array under test and d the date, so code appended to a helper's source
// can look at the same object again. Operands are pushed in reverse, because the called side takes
// the first argument from the top of the stack, after the name and the count.
struct NativeCase {
  const char* name;
  int version;
  std::string source;
  const char* expected;
};

// Code that leaves a new object of the class, made with the arguments (push operands).
std::string made(const char* className, const std::vector<std::string>& arguments) {
  // The loop runs backwards so that the first argument ends up nearest the top: made("Date",
  // {"2001", "0"}) gives push 0, 2001, 2, "Date" and then construct. No line break follows, so a
  // caller that appends more code has to add one.
  std::string source = "push ";
  for (size_t i = arguments.size(); i-- > 0;) source += arguments[i] + ", ";
  return source + std::to_string(arguments.size()) + ", \"" + className + "\"\nconstruct";
}
// Pushes "r" before everything else, so that it lies under the answer when set_variable takes the
// value and then the name. For parseInt with "0x1A" and 10 the line is push "r", 10, "0x1A", 2,
// "parseInt".
std::string global(const char* function, const std::vector<std::string>& arguments) {
  std::string source = "push \"r\"";
  for (size_t i = arguments.size(); i-- > 0;) source += ", " + arguments[i];
  return source + ", " + std::to_string(arguments.size()) + ", \"" + function + "\"\ncall_function\nset_variable";
}
// The text goes between quotes as it is, without escaping, so it must not contain a quote itself.
std::string onText(const char* text, const char* method, const std::vector<std::string>& arguments) {
  return methodCall(std::string("push \"") + text + "\"", method, arguments);
}
// Math is an object held in a variable, so it is fetched by name and serves as the object of the
// method call.
std::string math(const char* method, const std::vector<std::string>& arguments) {
  return methodCall("push \"Math\"\nget_variable", method, arguments);
}
// Sets a to a new array of the elements, then calls the method on it.
std::string onArray(const std::vector<std::string>& elements, const char* method,
                    const std::vector<std::string>& arguments) {
  // The name goes under the elements, since init_array takes only the count and that many values,
  // and set_variable then finds the new array above "a". Elements 7 and 8 give push "a", 8, 7, 2;
  // an empty list gives push "a", 0.
  std::string source = "push \"a\", ";
  for (size_t i = elements.size(); i-- > 0;) source += elements[i] + ", ";
  source += std::to_string(elements.size()) + "\ninit_array\nset_variable\n";
  return source + methodCall("push \"a\"\nget_variable", method, arguments);
}
// Appended after onArray to overwrite the method's answer in r with the array itself, which shows
// what the method left behind. It relies on onArray having set a.
std::string thenArray() { return "push \"r\", \"a\"\nget_variable\nset_variable\n"; }
std::string onDate(const std::vector<std::string>& fields, const char* method, const std::vector<std::string>& arguments) {
  // Keeps the date in d before calling the method, so a second method call on d can follow. That
  // call replaces r, which is how the month cases read getDate after setMonth.
  return "push \"d\"\n" + made("Date", fields) + "\nset_variable\n" + methodCall("push \"d\"\nget_variable", method, arguments);
}

// The suites share this one test, and the suite's prefix keeps their names apart: SliceNegative is
// there for both Strings and Arrays. Within one suite a case name must be unique.
class Natives : public BuiltinsTest, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(Natives, AnswerAsTheScriptSees) {
  // Must be in force before the script runs: the date cases use local fields, and the Text case
  // expects GMT+0000 on whatever machine it runs.
  ScopedTz zone("UTC");
  const NativeCase& c = GetParam();
  // The line break is needed because most sources stop right after set_variable without one.
  run(c.version, c.source + "\nend");
  // The printed form carries the type, so the text 3 and the number 3 do not pass for each other.
  // The source is added to a failure because the case name alone does not show the code that ran.
  EXPECT_EQ(variable("r"), c.expected) << c.source;
}

// Without a radix, a leading 0 means octal only if the other digits allow it: "012" is 8 + 2 = 10,
// but the 9 makes "019" decimal. The 0x prefix is cut even when radix 10 is given, so "0x1A"
// leaves "1A", which is read up to the A and gives 1. A sign before 0x gives NaN. In unescape a
// plus becomes a space, a percent sign cut short at the end is dropped, and "%zq!" loses the
// percent sign and the z only.
INSTANTIATE_TEST_SUITE_P(
    Globals, Natives,
    ::testing::Values(
        NativeCase{"ParseIntHex", 7, global("parseInt", {"\"0x1A\""}), "number 26"},
        NativeCase{"ParseIntOctal", 7, global("parseInt", {"\"012\""}), "number 10"},
        NativeCase{"ParseIntNotOctal", 7, global("parseInt", {"\"019\""}), "number 19"},
        NativeCase{"ParseIntPrefixCutWithRadix", 7, global("parseInt", {"\"0x1A\"", "10"}), "number 1"},
        NativeCase{"ParseIntSignedHexIsNaN", 7, global("parseInt", {"\"-0x10\""}), "number NaN"},
        NativeCase{"ParseIntRadix37", 7, global("parseInt", {"\"1\"", "37"}), "number NaN"},
        NativeCase{"ParseIntSpacesAndTrailing", 7, global("parseInt", {"\"  -7z\""}), "number -7"},
        NativeCase{"ParseIntWithoutArgument", 7, global("parseInt", {}), "undefined"},
        NativeCase{"ParseFloat", 7, global("parseFloat", {"\"3.5e1px\""}), "number 35"},
        NativeCase{"Escape", 7, global("escape", {"\"a b&c\""}), "string a%20b%26c"},
        NativeCase{"Unescape", 7, global("unescape", {"\"a%20b+c%2\""}), "string a b c"},
        NativeCase{"UnescapeBadDigits", 7, global("unescape", {"\"%zq!\""}), "string q!"},
        NativeCase{"IsNaNOfText", 7, global("isNaN", {"\"abc\""}), "boolean 1"},
        NativeCase{"IsFiniteInfinity", 7, "push \"r\", \"Infinity\"\nget_variable\npush 1, \"isFinite\"\ncall_function\nset_variable", "boolean 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Number and Boolean differ when nothing is passed: Number() is 0 and Boolean() is undefined, yet
// an object made by new Boolean() holds false. With a radix the number is cut to an integer first,
// so 2.5 in radix 2 is "10"; radix 37 falls back to decimal. The last case adds 1 to new Object(5)
// and gets 6, which shows that the object wraps the number.
INSTANTIATE_TEST_SUITE_P(
    NumberBooleanObject, Natives,
    ::testing::Values(
        NativeCase{"NumberAsFunctionWithoutArguments", 7, global("Number", {}), "number 0"},
        NativeCase{"BooleanAsFunctionWithoutArguments", 7, global("Boolean", {}), "undefined"},
        NativeCase{"BooleanAsFunction", 7, global("Boolean", {"\"x\""}), "boolean 1"},
        NativeCase{"NumberTextRadix16", 7, methodCall(made("Number", {"255"}), "toString", {"16"}), "string ff"},
        NativeCase{"NumberTextRadix37", 7, methodCall(made("Number", {"255"}), "toString", {"37"}), "string 255"},
        NativeCase{"NumberTextTruncated", 7, methodCall(made("Number", {"2.5"}), "toString", {"2"}), "string 10"},
        NativeCase{"NumberValue", 7, methodCall(made("Number", {"\"12\""}), "valueOf", {}), "number 12"},
        NativeCase{"BooleanText", 7, methodCall(made("Boolean", {"1"}), "toString", {}), "string true"},
        NativeCase{"BooleanValueWithoutArgument", 7, methodCall(made("Boolean", {}), "valueOf", {}), "boolean 0"},
        NativeCase{"ObjectText", 7, methodCall(made("Object", {}), "toString", {}), "string [object Object]"},
        NativeCase{"OwnMember", 7,
                   "push \"o\", \"k\", 1, 1\ninit_object\nset_variable\n" +
                       methodCall("push \"o\"\nget_variable", "hasOwnProperty", {"\"k\""}),
                   "boolean 1"},
        NativeCase{"InheritedIsNotOwn", 7, methodCall(made("Object", {}), "hasOwnProperty", {"\"toString\""}), "boolean 0"},
        NativeCase{"PrototypeTestOfItselfIsFalse", 7,
                   "push \"o\"\n" + made("Object", {}) + "\nset_variable\n" +
                       methodCall("push \"o\"\nget_variable", "isPrototypeOf", {"\"o\""}),
                   "boolean 0"},
        NativeCase{"NewObjectOfANumberIsItsBox", 7,
                   "push \"r\"\n" + made("Object", {"5"}) + "\npush 1\nadd\nset_variable", "number 6"}),
    [](const auto& info) { return std::string(info.param.name); });

// The substr answers fit an end of start + count that is taken from the text's end when negative:
// for (1, -3) it is -2, so 5 - 2 = 3 and "bc" is left; for (3, -1) it is 2, which lies before the
// start, so the text is empty. substring swaps (2, 0) to (0, 2), but a start past the end answers
// the empty text without a swap. In split, empty pieces are kept and half a separator at the end
// stays in the last piece. The code 12354 is 0x3042.
INSTANTIATE_TEST_SUITE_P(
    Strings, Natives,
    ::testing::Values(
        NativeCase{"SubstringStartPastEnd", 7, onText("abc", "substring", {"5", "2"}), "string "},
        NativeCase{"SubstringSwaps", 7, onText("abc", "substring", {"2", "0"}), "string ab"},
        NativeCase{"SliceNegative", 7, onText("abcde", "slice", {"-2"}), "string de"},
        NativeCase{"SubstrNegativeStart", 7, onText("abcde", "substr", {"-2", "1"}), "string d"},
        NativeCase{"SubstrNegativeCount", 7, onText("abcde", "substr", {"1", "-3"}), "string bc"},
        NativeCase{"SubstrEndBelowStart", 7, onText("abcde", "substr", {"3", "-1"}), "string "},
        NativeCase{"SliceNeedsAnArgument", 7, onText("abc", "slice", {}), "undefined"},
        NativeCase{"CharAtNegative", 7, onText("abc", "charAt", {"-1"}), "string "},
        NativeCase{"CharCodeAtPastEnd", 7, onText("abc", "charCodeAt", {"3"}), "number NaN"},
        NativeCase{"IndexOfEmptyPastEnd", 7, onText("abc", "indexOf", {"\"\"", "99"}), "number -1"},
        NativeCase{"LastIndexOfEmpty", 7, onText("abc", "lastIndexOf", {"\"\""}), "number 3"},
        NativeCase{"IndexOfFrom", 7, onText("abcabc", "indexOf", {"\"b\"", "2"}), "number 4"},
        NativeCase{"SplitFourPieces", 7, onText("a,b,,c", "split", {"\",\""}),
                   "[string a, string b, string , string c]"},
        NativeCase{"SplitLimit", 7, onText("a,b,,c", "split", {"\",\"", "2"}), "[string a, string b]"},
        NativeCase{"SplitEmptySeparator", 7, onText("abc", "split", {"\"\""}), "[string a, string b, string c]"},
        NativeCase{"SplitEmptyText", 7, onText("", "split", {"\",\""}), "[string ]"},
        NativeCase{"SplitPartialSeparatorAtTheEnd", 7, onText("a--b-", "split", {"\"--\""}), "[string a, string b-]"},
        NativeCase{"SplitWithoutSeparator", 7, onText("a,b", "split", {}), "[string a,b]"},
        NativeCase{"Upper", 7, onText("abc\xC3\xA9", "toUpperCase", {}), "string ABC\xC3\x89"},
        NativeCase{"Concat", 7, onText("a", "concat", {"1", "\"b\""}), "string a1b"},
        NativeCase{"FromCharCodeVersion6", 6,
                   "push \"r\", 12354, 65, 2, \"String\"\nget_variable\npush \"fromCharCode\"\ncall_method\nset_variable",
                   "string A\xE3\x81\x82"},
        NativeCase{"LengthOfAStringObject", 7, "push \"r\"\n" + made("String", {"\"abcd\""}) + "\npush \"length\"\nget_member\nset_variable",
                   "number 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no argument min and max answer the value that any number would replace, Infinity and
// -Infinity, while a single argument gives NaN. Rounding is floor(x + 0.5): -2.5 becomes floor(-2)
// = -2, and 2.5 becomes 3. atan2 takes the vertical part first: (0, -1) is pi, where the other
// order would give minus half of pi.
INSTANTIATE_TEST_SUITE_P(
    Maths, Natives,
    ::testing::Values(NativeCase{"MinOneArgument", 7, math("min", {"1"}), "number NaN"},
                      NativeCase{"MinNoArgument", 7, math("min", {}), "number Infinity"},
                      NativeCase{"MaxNoArgument", 7, math("max", {}), "number -Infinity"},
                      NativeCase{"MaxWithNaN", 7, math("max", {"1", "NaN"}), "number NaN"},
                      NativeCase{"Min", 7, math("min", {"3", "-2"}), "number -2"},
                      NativeCase{"RoundHalfDown", 7, math("round", {"-2.5"}), "number -2"},
                      NativeCase{"RoundHalfUp", 7, math("round", {"2.5"}), "number 3"},
                      NativeCase{"PowIntegral", 7, math("pow", {"-2", "3"}), "number -8"},
                      NativeCase{"PowNaNZero", 7, math("pow", {"NaN", "0"}), "number 1"},
                      NativeCase{"SqrtNegative", 7, math("sqrt", {"-1"}), "number NaN"},
                      NativeCase{"Atan2VerticalFirst", 7, math("atan2", {"0", "-1"}), "number 3.14159265358979"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sort options add up: 26 is 16 for numeric, 8 for answering indexes and 2 for descending, and
// as 10, 9, 1 already descends, the indexes are 0, 1, 2. Without options the order is that of the
// texts, so 10 comes before 9. Option 4 answers 0 when two elements are equal. A single number
// given to the constructor is a length, but the text "3" is an element. join writes an undefined
// element as nothing in version 6 and as "undefined" in version 7.
INSTANTIATE_TEST_SUITE_P(
    Arrays, Natives,
    ::testing::Values(
        NativeCase{"ConstructWithANumber", 7, "push \"r\"\n" + made("Array", {"3"}) + "\npush \"length\"\nget_member\nset_variable", "number 3"},
        NativeCase{"ConstructWithAText", 7, "push \"r\"\n" + made("Array", {"\"3\""}) + "\nset_variable", "[string 3]"},
        NativeCase{"SliceNegative", 7, onArray({"1", "2", "3", "4", "5"}, "slice", {"-2"}), "[number 4, number 5]"},
        NativeCase{"SliceStartPastEnd", 7, onArray({"1", "2"}, "slice", {"5"}), "[]"},
        NativeCase{"SliceEndBeforeStart", 7, onArray({"1", "2", "3"}, "slice", {"2", "1"}), "[]"},
        NativeCase{"SpliceAnswersTheRemoved", 7, onArray({"\"a\"", "\"b\"", "\"c\"", "\"d\""}, "splice", {"1", "2"}),
                   "[string b, string c]"},
        NativeCase{"SpliceLeavesTheRest", 7,
                   onArray({"\"a\"", "\"b\"", "\"c\"", "\"d\""}, "splice", {"1", "2", "\"x\""}) + thenArray(),
                   "[string a, string x, string d]"},
        NativeCase{"SpliceNegativeCountDoesNothing", 7, onArray({"1", "2"}, "splice", {"0", "-1"}), "undefined"},
        NativeCase{"SortText", 7, onArray({"10", "9", "1"}, "sort", {}), "[number 1, number 10, number 9]"},
        NativeCase{"SortNumeric", 7, onArray({"10", "9", "1"}, "sort", {"16"}), "[number 1, number 9, number 10]"},
        NativeCase{"SortUniqueFails", 7, onArray({"2", "1", "2"}, "sort", {"4"}), "number 0"},
        NativeCase{"SortDescendingIndexes", 7, onArray({"10", "9", "1"}, "sort", {"26"}),
                   "[number 0, number 1, number 2]"},
        NativeCase{"SortAnOtherTypeDoesNothing", 7, onArray({"2", "1"}, "sort", {"\"x\""}), "undefined"},
        NativeCase{"JoinUndefinedVersion7", 7, onArray({"1", "undefined", "2"}, "join", {"\"-\""}),
                   "string 1-undefined-2"},
        NativeCase{"JoinUndefinedVersion6", 6, onArray({"1", "undefined", "2"}, "join", {}), "string 1,,2"},
        NativeCase{"ConcatFlattensOneLevel", 7,
                   "push \"b\", 3, 2, 2\ninit_array\nset_variable\n" +
                       onArray({"1"}, "concat", {"\"x\""}),
                   "[number 1, string x]"},
        NativeCase{"ReverseEmpty", 7, onArray({}, "reverse", {}), "[]"},
        NativeCase{"Reverse", 7, onArray({"1", "2", "3"}, "reverse", {}), "[number 3, number 2, number 1]"},
        NativeCase{"ShiftAnswersTheFirst", 7, onArray({"7", "8"}, "shift", {}), "number 7"},
        NativeCase{"ShiftMovesTheRestDown", 7, onArray({"7", "8"}, "shift", {}) + thenArray(), "[number 8]"},
        NativeCase{"ShiftOfEmpty", 7, onArray({}, "shift", {}), "undefined"},
        NativeCase{"PopAnswersTheLast", 7, onArray({"7", "8"}, "pop", {}), "number 8"},
        NativeCase{"PushAnswersTheLength", 7, onArray({"7"}, "push", {"1", "2"}), "number 3"},
        NativeCase{"UnshiftPutsInFront", 7, onArray({"3"}, "unshift", {"1", "2"}) + thenArray(),
                   "[number 1, number 2, number 3]"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dates, Natives,
    ::testing::Values(
        NativeCase{"MonthVersion7", 7, onDate({"2001", "0", "31"}, "setMonth", {"1"}) + methodCall("push \"d\"\nget_variable", "getDate", {}),
                   "number 28"},
        NativeCase{"MonthVersion6", 6, onDate({"2001", "0", "31"}, "setMonth", {"1"}) + methodCall("push \"d\"\nget_variable", "getDate", {}),
                   "number 3"},
        NativeCase{"SetTimeAtTheLimit", 7, onDate({"0"}, "setTime", {"double 8640000000000000"}), "number 8.64e+15"},
        NativeCase{"SetTimePastTheLimit", 7, onDate({"0"}, "setTime", {"double 8640000000000001"}), "number NaN"},
        NativeCase{"OneHugeArgumentIsInvalid", 7, onDate({"1e20"}, "getTime", {}), "number NaN"},
        NativeCase{"GetterOfInvalid", 7, onDate({"NaN"}, "getMonth", {}), "number NaN"},
        NativeCase{"TextOfInvalid", 7, onDate({"NaN"}, "toString", {}), "string Invalid Date"},
        NativeCase{"Text", 7, onDate({"2021", "6", "4", "12", "5", "9"}, "toString", {}),
                   "string Sun Jul 4 12:05:09 GMT+0000 2021"},
        NativeCase{"TwoDigitYear", 7, onDate({"99", "0"}, "getFullYear", {}), "number 1999"},
        NativeCase{"UtcNeedsTwoNumbers", 7,
                   "push \"r\", 2000, 1, \"Date\"\nget_variable\npush \"UTC\"\ncall_method\nset_variable", "undefined"},
        NativeCase{"Utc", 7,
                   "push \"r\", 1, 0, 2000, 3, \"Date\"\nget_variable\npush \"UTC\"\ncall_method\nset_variable",
                   "number 946684800000"},
        NativeCase{"MinutesTruncated", 7, onDate({"0"}, "setUTCMinutes", {"1.9"}), "number 60000"},
        NativeCase{"MethodOnAPlainObjectDoesNothing", 7,
                   "push \"o\"\n" + made("Object", {}) + "\nset_variable\npush \"o\"\nget_variable\npush \"f\", \"Date\"\nget_variable\npush \"prototype\"\nget_member\npush \"getTime\"\nget_member\nset_member\n" +
                       methodCall("push \"o\"\nget_variable", "f", {}),
                   "undefined"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
