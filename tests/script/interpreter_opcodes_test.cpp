/*
 * Runs short action programs through the interpreter and compares what each leaves behind with an
 * expected text. The table pairs a bytecode version and assembly source with that text, and one
 * parameterized test body handles all the rows. A row pushes the name "r" first, so that it lies
 * beneath the operands; the actions replace the operands with one result, and set_variable then
 * takes the value and the name together. The rows share no state, so their order in the table does
 * not matter.
 */
#include "tests/script/interpreter_fixture.h"

namespace {

// These 64 characters are a macro rather than a constant because the rows join them to
// neighbouring string literals, which only works on literals at compile time. The same macro
// builds source and expectation, so a new length stays consistent in both. In the version 7
// register row, "keep" is set while the register ends in "b"; after "c" and "d" are appended the
// register ends in "bcd", and the answer is the old text, a bar and the new text. The version 5
// row omits one pop, since store_register leaves its value on the stack for swap and set_variable
// to use, so "keep" ends in "bc" there.
#define LONG_TEXT "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"

// Arithmetic, stack and text actions: each case leaves its answer in r.
const ScriptCase kLeafCases[] = {
    {7, "push \"r\", 2, 3\nadd_numbers\nset_variable", "number 5"},
    {7, "push \"r\", 2, 3\nsubtract\nset_variable", "number -1"},
    {7, "push \"r\", 2, 3\nmultiply\nset_variable", "number 6"},
    {7, "push \"r\", 3, 2\ndivide\nset_variable", "number 1.5"},
    {5, "push \"r\", 1, 0\ndivide\nset_variable", "number Infinity"},
    {4, "push \"r\", 1, 0\ndivide\nset_variable", "string #DIV/0"},
    {4, "push \"r\", 1, 2\ndivide\nset_variable", "number 0.5"},
    {7, "push \"r\", -7, 3\nmodulo\nset_variable", "number -1"},
    {7, "push \"r\", \"4\", \"5\"\nadd_numbers\nset_variable", "number 9"},
    {7, "push \"r\", \"4\", \"5\"\nadd\nset_variable", "string 45"},
    {7, "push \"r\", 4, \"5\"\nadd\nset_variable", "string 45"},
    {7, "push \"r\", 4, true\nadd\nset_variable", "number 5"},
    {7, "push \"r\", 2.5\nincrement\nset_variable", "number 3.5"},
    {7, "push \"r\", \"2\"\ndecrement\nset_variable", "number 1"},
    {7, "push \"r\", -2.75\nto_integer\nset_variable", "number -2"},
    {7, "push \"r\", double 4294967297.5\nto_integer\nset_variable", "number 1"},
    {7, "push \"r\", NaN\nto_integer\nset_variable", "number 0"},
    {7, "push \"r\", 12, 10\nbit_and\nset_variable", "number 8"},
    {7, "push \"r\", 12, 10\nbit_or\nset_variable", "number 14"},
    {7, "push \"r\", 12, 10\nbit_xor\nset_variable", "number 6"},
    {7, "push \"r\", 1, 33\nshift_left\nset_variable", "number 2"},
    {7, "push \"r\", -16, 2\nshift_right\nset_variable", "number -4"},
    {7, "push \"r\", -1, 0\nshift_right_unsigned\nset_variable", "number 4294967295"},
    {7, "push \"r\", 1, 31\nshift_left\nset_variable", "number -2147483648"},
    {7, "push \"r\", 1, 2\nnumbers_equal\nset_variable", "boolean 0"},
    {7, "push \"r\", 1, 2\nnumbers_less\nset_variable", "boolean 1"},
    {7, "push \"r\", NaN, 2\nnumbers_less\nset_variable", "boolean 0"},
    {7, "push \"r\", 1, 0\nand\nset_variable", "boolean 0"},
    {7, "push \"r\", 0, 1\nor\nset_variable", "boolean 1"},
    {7, "push \"r\", \"\"\nnot\nset_variable", "boolean 1"},
    {6, "push \"r\", \"0\"\nnot\nset_variable", "boolean 1"},
    {7, "push \"r\", \"0\"\nnot\nset_variable", "boolean 0"},
    {7, "push \"r\", \"ab\", \"ab\"\ntexts_equal\nset_variable", "boolean 1"},
    {7, "push \"r\", \"ab\", \"b\"\ntexts_less\nset_variable", "boolean 1"},
    {7, "push \"r\", \"ab\", \"b\"\ntexts_greater\nset_variable", "boolean 0"},
    {7, "push \"r\", \"h\\xc3\\xa9!\"\ntext_length\nset_variable", "number 3"},
    {5, "push \"r\", \"h\\xc3\\xa9!\"\ntext_length\nset_variable", "number 4"},
    {7, "push \"r\", \"abcdef\", 2, 3\nsubstring\nset_variable", "string bcd"},
    {7, "push \"r\", \"abcdef\", 0, 2\nsubstring\nset_variable", "string ab"},
    {7, "push \"r\", \"abcdef\", -2147483648, 2\nsubstring\nset_variable", "string ab"},
    {7, "push \"r\", \"ab\", \"cd\"\nconcatenate\nset_variable", "string abcd"},
    {7, "push \"r\", \"\\xc3\\xa9\"\nchar_code\nset_variable", "number 233"},
    {5, "push \"r\", \"\\xc3\\xa9\"\nchar_code\nset_variable", "number 195"},
    {5, "push \"r\", \"\"\nchar_code\nset_variable", "number 0"},
    {7, "push \"r\", 233\nchar_from_code\nset_variable", "string \xc3\xa9"},
    {5, "push \"r\", 321\nchar_from_code\nset_variable", "string A"},
    {5, "push \"r\", 0x4142\nchar_from_code_multibyte\nset_variable", "string AB"},
    {7, "push \"r\", 3\nto_string\nset_variable", "string 3"},
    {7, "push \"r\", \"0x1A\"\nto_number\nset_variable", "number 26"},
    {7, "push \"r\", 1, 2\nswap\npop\nset_variable", "number 2"},
    {7, "push \"r\", 5\nduplicate\nadd\nset_variable", "number 10"},
    {7, "push \"r\"\nduplicate\nset_variable", "string r"},
    {7, "push \"r\", 1\nrandom\nset_variable", "number 0"},
    {7, "push \"r\", null\ntype_of\nset_variable", "string null"},
    {7, "push \"r\", undefined\ntype_of\nset_variable", "string undefined"},
    {7, "push \"r\", 1.5\ntype_of\nset_variable", "string number"},
    {7, "push \"r\", \"x\"\ntype_of\nset_variable", "string string"},
    {7, "push \"r\", true\ntype_of\nset_variable", "string boolean"},
    {7, "push \"r\", 0\ninit_object\ntype_of\nset_variable", "string object"},
    {7, "push \"r\"\nfunction () { }\ntype_of\nset_variable", "string function"},
    {7, "push \"r\", 7\ntarget_path\nset_variable", "undefined"},
    {7, "push \"r\", float 0.5\nset_variable", "number 0.5"},
    {7, "push \"r\", type 12\nset_variable", "undefined"},
    {7, "push \"r\", \"x\"\ndiscard_as_text\nset_variable", "missing"},
    {7, "push \"r\", 1, 2\nless\nset_variable", "boolean 1"},
    {7, "push \"r\", NaN, 2\nless\nset_variable", "undefined"},
    {7, "push \"r\", 1, 2\ngreater\nset_variable", "boolean 0"},
    {7, "push \"r\", 2, NaN\ngreater\nset_variable", "undefined"},
    {7, "push \"r\", \"1\", 1\nequals\nset_variable", "boolean 1"},
    {7, "push \"r\", \"1\", 1\nstrict_equals\nset_variable", "boolean 0"},
    {7, "push \"r\", null, undefined\nequals\nset_variable", "boolean 1"},
    {7, "push \"r\", null, undefined\nstrict_equals\nset_variable", "boolean 0"},
    {7, "push \"r\", 1, true\nequals\nset_variable", "boolean 1"},
    {7, "push \"r\", 0x10000\nget_time\npop\nset_variable", "number 65536"},
    // A register that appends to itself (long enough to get room to grow) while a variable
    // holds one of its earlier texts: the held text stays as it was.
    {7,
     "push \"" LONG_TEXT "\", \"b\"\nadd\nstore_register 1\npop\n"
     "push \"keep\", reg 1\nset_variable\n"
     "push reg 1, \"c\"\nadd\nstore_register 1\npop\n"
     "push reg 1, \"d\"\nadd\nstore_register 1\npop\n"
     "push \"r\", \"keep\"\nget_variable\npush \"|\"\nadd\npush reg 1\nadd\nset_variable",
     "string " LONG_TEXT "b|" LONG_TEXT "bcd"},
    {5,
     "push \"" LONG_TEXT "\", \"b\"\nadd\nstore_register 2\npop\n"
     "push reg 2, \"c\"\nadd\nstore_register 2\n"
     "push \"keep\"\nswap\nset_variable\n"
     "push reg 2, \"d\"\nadd\nstore_register 2\npop\n"
     "push \"r\", \"keep\"\nget_variable\npush \"|\"\nadd\npush reg 2\nadd\nset_variable",
     "string " LONG_TEXT "bc|" LONG_TEXT "bcd"},
};

// InterpreterTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class LeafActions : public InterpreterTest, public ::testing::WithParamInterface<ScriptCase> {};

// GoogleTest builds a new fixture for each row. The row that expects "missing" depends on this,
// because an r left by an earlier row would hide that nothing was set.
TEST_P(LeafActions, LeaveTheirResult) {
  // The version is part of the case: negating the text "0" gives true in version 6 and false in
  // version 7, and 1 divided by 0 gives Infinity in version 5 but the text #DIV/0 in version 4.
  run(GetParam().version, GetParam().source);
  // The compared text carries the type as well as the value, so a right value of the wrong type
  // fails: "4" and "5" give "number 9" with add_numbers but "string 45" with add. An r that holds
  // undefined also differs from one that was not set, which reads "missing".
  EXPECT_EQ(variable("r"), GetParam().expected);
}

// A row added to the table becomes a test of its own with no change here. GoogleTest requires the
// names that scriptCaseName returns to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Table, LeafActions, ::testing::ValuesIn(kLeafCases), scriptCaseName);

}  // namespace
