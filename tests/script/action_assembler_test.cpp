/*
 * Pins the text form of actions to exact bytes and checks that the way back from bytes to text
 * loses nothing. Tables of Case rows drive one parameterized test that assembles each source, and
 * the disassembler tests then read the same tables backwards, so a new row is tested in both
 * directions. Bad sources have their own table, which fixes the line and wording of the report and
 * demands that no bytes come out. Generators with fixed seeds add random bytes and mangled
 * programs, and the last tests check how assembled actions reach the movie builder's tags.
 * Expected bytes are written in the notation read by hex(), and most comparisons go through
 * shown() so that a mismatch prints as hex.
 */
#include "tools/action_assembler/action_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/assembled_actions.h"
#include "tests/support/movie_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// "96 01 00 02" -> bytes; a quoted run such as 'ab' stands for its characters.
Bytes hex(std::string_view s) {
  // The input has to be well formed: a quoted run needs its closing quote, and outside quotes each
  // byte is two hex digits. Spaces only separate, so the tables use wider gaps to set a header
  // apart from its body.
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s[i] == '\'') {
      std::size_t end = s.find('\'', i + 1);
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i + 1), s.begin() + static_cast<std::ptrdiff_t>(end));
      i = end + 1;
    } else {
      // Two digits are taken at a time, so "0a00" reads the same as "0a 00". The copy into a
      // string is there because stoul does not take a string_view.
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Turns bytes into text such as "96 01 00 02 ", with a space after the last byte too. Comparing
// two results of this function is equal to comparing the bytes themselves.
std::string shown(const Bytes& b) {
  std::string s;
  // Holds exactly two digits, the space and the terminating zero.
  char buf[4];
  for (std::uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02x ", v);
    s += buf;
  }
  return s;
}

// Every action without operands, with its code, written out from the opcode list on its own so
// that a wrong code in the assembler's table shows.
const std::map<std::string, std::uint8_t> kPlainActions = {
    {"end", 0x00}, {"next_frame", 0x04}, {"previous_frame", 0x05}, {"play", 0x06}, {"stop", 0x07},
    {"toggle_quality", 0x08}, {"stop_sounds", 0x09}, {"add_numbers", 0x0a}, {"subtract", 0x0b},
    {"multiply", 0x0c}, {"divide", 0x0d}, {"numbers_equal", 0x0e}, {"numbers_less", 0x0f}, {"and", 0x10},
    {"or", 0x11}, {"not", 0x12}, {"texts_equal", 0x13}, {"text_length", 0x14}, {"substring", 0x15},
    {"pop", 0x17}, {"to_integer", 0x18}, {"get_variable", 0x1c}, {"set_variable", 0x1d},
    {"set_target_value", 0x20}, {"concatenate", 0x21}, {"get_property", 0x22}, {"set_property", 0x23},
    {"duplicate_clip", 0x24}, {"remove_clip", 0x25}, {"discard_as_text", 0x26}, {"start_drag", 0x27},
    {"end_drag", 0x28}, {"texts_less", 0x29}, {"throw", 0x2a}, {"cast", 0x2b}, {"implements", 0x2c},
    {"random", 0x30}, {"text_length_multibyte", 0x31}, {"char_code", 0x32}, {"char_from_code", 0x33},
    {"get_time", 0x34}, {"substring_multibyte", 0x35}, {"char_code_multibyte", 0x36},
    {"char_from_code_multibyte", 0x37}, {"delete_member", 0x3a}, {"delete_variable", 0x3b},
    {"define_local", 0x3c}, {"call_function", 0x3d}, {"return", 0x3e}, {"modulo", 0x3f}, {"construct", 0x40},
    {"declare_local", 0x41}, {"init_array", 0x42}, {"init_object", 0x43}, {"type_of", 0x44},
    {"target_path", 0x45}, {"enumerate_variable", 0x46}, {"add", 0x47}, {"less", 0x48}, {"equals", 0x49},
    {"to_number", 0x4a}, {"to_string", 0x4b}, {"duplicate", 0x4c}, {"swap", 0x4d}, {"get_member", 0x4e},
    {"set_member", 0x4f}, {"increment", 0x50}, {"decrement", 0x51}, {"call_method", 0x52},
    {"construct_method", 0x53}, {"instance_of", 0x54}, {"enumerate_object", 0x55}, {"bit_and", 0x60},
    {"bit_or", 0x61}, {"bit_xor", 0x62}, {"shift_left", 0x63}, {"shift_right", 0x64},
    {"shift_right_unsigned", 0x65}, {"strict_equals", 0x66}, {"greater", 0x67}, {"texts_greater", 0x68},
    {"extends", 0x69},
};

TEST(ActionAssembler, EveryPlainActionIsItsCodeByte) {
  for (const auto& [name, code] : kPlainActions) {
    ActionAssembly a = assembleActions(name);
    ASSERT_TRUE(a.ok()) << name << "\n" << a.errorText();
    // Comparing the whole result, not just its first byte, also shows that assembleActions adds no
    // end action of its own: "stop" gives 07 and nothing more.
    EXPECT_EQ(a.bytes, Bytes{code}) << name;
  }
  // The assembler's table has no plain action that the list above lacks.
  for (const ActionMnemonic& m : actionMnemonics()) {
    // The first loop catches wrong codes and missing mnemonics; this one catches a mnemonic added
    // to the assembler without a row in the list. An action that takes operands belongs in the
    // Case tables instead.
    if (m.operands == ActionOperands::None) {
      EXPECT_TRUE(kPlainActions.count(m.name)) << m.name;
    }
  }
}

struct Case {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique
  // within its table. The prefix "Raw" has a meaning as well: the disassembler test lets such rows
  // come back as raw bytes.
  const char* name;
  std::string source;
  const char* bytes;
};

// GoogleTest finds this by argument type and uses it to describe the parameter; without it the
// struct would be printed as a dump of its memory.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Instantiated once for each table under its own prefix, so a failure names both the group and the
// row.
class AssembledBytes : public testing::TestWithParam<Case> {};

TEST_P(AssembledBytes, Match) {
  const Case& c = GetParam();
  ActionAssembly a = assembleActions(c.source);
  ASSERT_TRUE(a.ok()) << a.errorText();
  // The expected side is parsed and printed again rather than compared as written, which makes its
  // spacing and quoted runs irrelevant.
  EXPECT_EQ(shown(a.bytes), shown(hex(c.bytes)));
}

// Actions with operands: the code, the 16-bit length, the operands.
const Case kOperandCases[] = {
    {"GotoFrame", "goto_frame 5", "81 02 00 05 00"},
    {"GotoFrameTop", "goto_frame 0xffff", "81 02 00 ff ff"},
    {"GetUrl", "get_url \"a.html\", \"_top\"", "83 0c 00 'a.html' 00 '_top' 00"},
    {"StoreRegister", "store_register 3", "87 01 00 03"},
    {"Constants", "constants \"x\", \"yz\"", "88 07 00 02 00 'x' 00 'yz' 00"},
    {"ConstantsEmpty", "constants", "88 02 00 00 00"},
    {"NoOp", "no_op", "89 00 00"},
    {"WaitForFrame", "wait_for_frame 10, 2", "8a 03 00 0a 00 02"},
    {"SetTarget", "set_target \"/a\"", "8b 03 00 '/a' 00"},
    {"SetTargetEmpty", "set_target \"\"", "8b 01 00 00"},
    {"GotoLabel", "goto_label \"intro\"", "8c 06 00 'intro' 00"},
    {"WaitForFrameValue", "wait_for_frame_value 4", "8d 01 00 04"},
    {"GetUrlValueNumber", "get_url_value 0x41", "9a 01 00 41"},
    {"GetUrlValueNames", "get_url_value post|load_variables", "9a 01 00 82"},
    {"GetUrlValueMixed", "get_url_value get | target_clip", "9a 01 00 41"},
    {"CallFrame", "call_frame", "9e 00 00"},
    {"GotoFrameValue", "goto_frame_value", "9f 01 00 00"},
    {"GotoFrameValuePlay", "goto_frame_value play", "9f 01 00 01"},
    {"GotoFrameValueBias", "goto_frame_value bias 300", "9f 03 00 02 2c 01"},
    {"GotoFrameValuePlayBias", "goto_frame_value play bias 2", "9f 03 00 03 02 00"},
    {"RawActionLong", "action 0xa0 1 2", "a0 02 00 01 02"},
    {"RawActionShort", "action 0x70", "70"},
    {"RawBytes", "bytes 0x96 0xff 0x7f", "96 ff 7f"},
    {"Comments", "; heading\npop // trailing\n   // alone\nstop ; again", "17 07"},
};
// Lengths are little-endian and count only what follows them: get_url has 6 + 1 bytes for "a.html"
// and 4 + 1 for "_top", so 12, written 0c 00. Codes from 0x80 up carry a length even when it is 0,
// as in no_op, while a lower code stands alone, which is why "action 0x70" gives a single byte.
// The bias 300 is 0x012c and becomes 2c 01.
INSTANTIATE_TEST_SUITE_P(Operands, AssembledBytes, testing::ValuesIn(kOperandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One value of each push type; a double goes high 32-bit half first, each half little-endian.
const Case kPushCases[] = {
    {"Text", "push \"ab\"", "96 04 00 00 'ab' 00"},
    {"TextEscapes", "push \"a\\n\\\"\\\\\\x80\"", "96 07 00 00 61 0a 22 5c 80 00"},
    {"TextUtf8", "push \"\xc3\xa9\"", "96 04 00 00 c3 a9 00"},
    {"Float", "push float 1.5", "96 05 00 01 00 00 c0 3f"},
    {"Null", "push null", "96 01 00 02"},
    {"Undefined", "push undefined", "96 01 00 03"},
    {"Register", "push reg 2", "96 02 00 04 02"},
    {"Booleans", "push true, false", "96 04 00 05 01 05 00"},
    {"DoubleOne", "push 1.0", "96 09 00 06 00 00 f0 3f 00 00 00 00"},
    {"DoubleHalves", "push 0.1", "96 09 00 06 99 99 b9 3f 9a 99 99 99"},
    {"DoubleForced", "push double 2", "96 09 00 06 00 00 00 40 00 00 00 00"},
    {"DoubleNegative", "push -0.5", "96 09 00 06 00 00 e0 bf 00 00 00 00"},
    {"DoubleNaN", "push NaN", "96 09 00 06 00 00 f8 7f 00 00 00 00"},
    {"DoubleMinusInfinity", "push -Infinity", "96 09 00 06 00 00 f0 ff 00 00 00 00"},
    {"Integer", "push 7", "96 05 00 07 07 00 00 00"},
    {"IntegerNegative", "push -2", "96 05 00 07 fe ff ff ff"},
    {"IntegerTop", "push 0x7fffffff", "96 05 00 07 ff ff ff 7f"},
    {"IntegerBottom", "push -2147483648", "96 05 00 07 00 00 00 80"},
    {"PoolByte", "push pool 3", "96 02 00 08 03"},
    {"PoolWideByIndex", "push pool 300", "96 03 00 09 2c 01"},
    {"PoolWideForced", "push pool16 3", "96 03 00 09 03 00"},
    {"TypeWithoutValue", "push type 10", "96 01 00 0a"},
    {"Several", "push \"x\", 1, reg 0", "96 0a 00 00 'x' 00 07 01 00 00 00 04 00"},
    {"SeveralWithoutCommas", "push \"x\" 1 reg 0", "96 0a 00 00 'x' 00 07 01 00 00 00 04 00"},
};
// One push action holds several values, each led by its type byte, under one length. In Several
// the text takes 3 bytes, the integer 5 and the register 2, so the length is 0a. A number's
// spelling picks its type: 7 is an integer, 1.0 a double, and a single needs the word float. Pool
// index 3 fits the one-byte form and 300 needs the two-byte form, which pool16 forces for small
// indexes too.
INSTANTIATE_TEST_SUITE_P(Push, AssembledBytes, testing::ValuesIn(kPushCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets count from the next action.
const Case kBranchCases[] = {
    {"Forward", "jump over\npop\nover: stop", "99 02 00 01 00 17 07"},
    {"Back", "top:\npop\nif top", "17 9d 02 00 fa ff"},
    {"Self", "here: jump here", "99 02 00 fb ff"},
    {"ToTheEnd", "jump done\ndone:", "99 02 00 00 00"},
    {"RawForward", "jump 7", "99 02 00 07 00"},
    {"RawBack", "if -1", "9d 02 00 ff ff"},
    {"IntoFunctionBody", "jump inner\nfunction \"f\" () {\ninner: pop\n}",
     "99 02 00 09 00 9b 06 00 'f' 00 00 00 01 00 17"},
    // The try header's catch name is only known after the try part; labels behind it still land.
    {"IntoTryPart", "jump inside\ntry {\ninside: pop\n} catch \"e\" {\n}",
     "99 02 00 0c 00 8f 09 00 01 01 00 00 00 00 00 'e' 00 17"},
    {"OutOfTryPart", "jump after\ntry {\n  jump after\n} catch \"e\" {\n}\nafter:",
     "99 02 00 11 00 8f 09 00 01 05 00 00 00 00 00 'e' 00 99 02 00 00 00"},
};
// A branch takes 5 bytes and its offset counts from its end. In Back the if starts at 1 and ends
// at 6, so reaching 0 takes -6, written fa ff; a branch to itself is -5. Block headers count as
// well: IntoFunctionBody skips the 3 + 6 bytes of the function header, and OutOfTryPart skips a
// 12-byte try header and the inner 5-byte jump, giving 17 or 0x11. A number in place of a label is
// the offset itself.
INSTANTIATE_TEST_SUITE_P(Branches, AssembledBytes, testing::ValuesIn(kBranchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A block's length covers its header alone; the body follows, and its size is stored in the
// header. In FunctionNested the outer body size is 0e because it includes the inner header of 13
// bytes and the inner body of 1. Sizes must therefore be filled in from the inside out.
const Case kBlockCases[] = {
    {"Function", "function \"f\" (\"a\", \"b\") {\n  push \"a\"\n  get_variable\n  return\n}",
     "9b 0a 00 'f' 00 02 00 'a' 00 'b' 00 08 00   96 03 00 00 'a' 00 1c 3e"},
    {"FunctionAnonymousEmpty", "function () { }", "9b 05 00 00 00 00 00 00"},
    {"FunctionNested", "function \"outer\" () {\n  function \"inner\" () {\n    pop\n  }\n}",
     "9b 0a 00 'outer' 00 00 00 0e 00   9b 0a 00 'inner' 00 00 00 01 00 17"},
    {"Function2",
     "function2 \"g\" (reg 1 \"x\", \"y\") registers 3 flags preload_this|no_arguments {\n  push reg 1\n  return\n}",
     "8e 0f 00 'g' 00 02 00 03 09 00 01 'x' 00 00 'y' 00 06 00   96 02 00 04 01 3e"},
    {"Function2EveryFlag",
     "function2 () registers 0 flags preload_this|no_this|preload_arguments|no_arguments|preload_super|"
     "no_super|preload_root|preload_parent|preload_global {\n}",
     "8e 08 00 00 00 00 00 ff 01 00 00"},
    {"Function2NumericFlags", "function2 \"h\" () registers 255 flags 0x8000 | 1 {\n}",
     "8e 09 00 'h' 00 00 00 ff 01 80 00 00"},
    {"With", "push \"o\"\nget_variable\nwith {\n  push \"x\"\n  get_variable\n}",
     "96 03 00 00 'o' 00 1c 94 02 00 07 00   96 03 00 00 'x' 00 1c"},
    {"TryCatchFinally", "try {\n  push 1\n  throw\n} catch \"e\" {\n  pop\n} finally {\n  stop\n}",
     "8f 09 00 03 09 00 01 00 01 00 'e' 00   96 05 00 07 01 00 00 00 2a   17   07"},
    {"TryCatchRegisterOnItsOwnLine", "try {\n  pop\n}\n\ncatch reg 2 {\n  pop\n  pop\n}",
     "8f 08 00 05 01 00 02 00 00 00 02   17   17 17"},
    {"TryFinallyOnly", "try { pop } finally { }", "8f 08 00 02 01 00 00 00 00 00 00   17"},
    {"TryNested",
     "try {\n  try {\n    pop\n  } finally {\n    stop\n  }\n} catch \"outer\" {\n  play\n}",
     "8f 0d 00 01 0d 00 01 00 00 00 'outer' 00   8f 08 00 02 01 00 00 00 01 00 00 17 07   06"},
};
// Function2 parameters each begin with a register byte, 0 when the source names none, and the
// flags are a little-endian 16-bit value, so 0x8000 | 1 is stored as 01 80. A try header stores
// three sizes, for the try, catch and finally parts, and then the catch name or register. Without
// a catch one 0 byte still fills that place, which makes the length 8 in TryFinallyOnly.
INSTANTIATE_TEST_SUITE_P(Blocks, AssembledBytes, testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Disassembly

Bytes reassembled(const Bytes& code) {
  // Going through text and back must give the input again, whatever text the disassembler chose.
  ActionAssembly a = assembleActions(disassembleActions(code));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. When the text fails to assemble, the caller still gets a result to
  // compare.
  EXPECT_TRUE(a.ok()) << disassembleActions(code) << a.errorText();
  return a.bytes;
}

// Every form the mnemonics can write comes back as that form, not as raw bytes.
TEST(ActionDisassembler, EveryCaseComesBackAsMnemonics) {
  // The tables are arrays of different lengths, so they are viewed as spans to fit in one list.
  for (std::span<const Case> cases : {std::span<const Case>(kOperandCases), std::span<const Case>(kPushCases),
                                      std::span<const Case>(kBranchCases), std::span<const Case>(kBlockCases)}) {
    for (const Case& c : cases) {
      Bytes code = hex(c.bytes);
      std::string text = disassembleActions(code);
      EXPECT_EQ(shown(reassembled(code)), shown(code)) << c.name << "\n" << text;
      // These rows hold bytes or offsets that the mnemonics may have no words for, so only the
      // round trip is demanded of them.
      if (std::string_view(c.name).starts_with("Raw")) continue;
      // The round trip alone would also pass if everything came back as raw bytes. These two
      // checks demand real mnemonics; the space after each word keeps longer words from matching.
      EXPECT_EQ(text.find("action "), std::string::npos) << c.name << "\n" << text;
      EXPECT_EQ(text.find("bytes "), std::string::npos) << c.name << "\n" << text;
    }
  }
}

// Labels are named after the byte offset they mark. The if at 1 ends at 6 and goes back 6 to at_0;
// the jump at 6 ends at 11 with offset 0, so it gets at_11. The jump at 11 ends at 16 and aims at
// 17, one byte into the action that starts at 16, where no label can be placed between actions.
TEST(ActionDisassembler, BranchesToActionsGetLabels) {
  // The last jump lands inside the store_register action, so it keeps its number.
  EXPECT_EQ(disassembleActions(hex("17 9d 02 00 fa ff 99 02 00 00 00 99 02 00 01 00 87 01 00 03")),
            "at_0:\npop\nif at_0\njump at_11\nat_11:\njump 1\nstore_register 3\n");
  // The end of the code is a valid target too, although no action begins there.
  EXPECT_EQ(disassembleActions(hex("99 02 00 00 00")), "jump at_5\nat_5:\n");
}

// Blocks nested deeper than the assembler takes still come back unchanged.
TEST(ActionDisassembler, DeepBlocksComeBackUnchanged) {
  // The core is a single stop action, and each round wraps the code so far in a with block, adding
  // 5 bytes. After 250 rounds that is 1251 bytes, well within the 16-bit size. The assembler
  // refuses more than 200 open blocks, so the text cannot spell out every level as a with block.
  Bytes code{0x07};
  for (int i = 0; i < 250; ++i) {
    Bytes outer{0x94, 0x02, 0x00, static_cast<std::uint8_t>(code.size()), static_cast<std::uint8_t>(code.size() >> 8)};
    outer.insert(outer.end(), code.begin(), code.end());
    code = outer;
  }
  EXPECT_EQ(reassembled(code), code);
}

// Any bytes at all, cut lengths and bodies included, come back unchanged.
TEST(ActionDisassembler, RandomBytesComeBackUnchanged) {
  // Mostly codes with operands or bodies, since uniformly random bytes would seldom form them.
  // Plain codes, 0 and codes without a mnemonic of their own are mixed in.
  const std::uint8_t kCodes[] = {0x07, 0x17, 0x81, 0x83, 0x87, 0x88, 0x8a, 0x8e, 0x8f, 0x94,
                                 0x96, 0x99, 0x9a, 0x9b, 0x9d, 0x9f, 0x00, 0x70, 0xc0};
  // The generator's output for a given seed is fixed by the standard, so a failing round fails
  // again on every run.
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    // The length runs from 0 to 47, so empty code is tried as well.
    Bytes code(random() % 48);
    for (std::uint8_t& b : code) {
      switch (random() % 4) {
        case 0: b = kCodes[random() % sizeof kCodes]; break;
        // Small values often land where a length, count or type is expected and make operands that
        // fit, while the fully random bytes in the default case mostly make lengths that run past
        // the end.
        case 1: b = static_cast<std::uint8_t>(random() % 8); break;
        default: b = static_cast<std::uint8_t>(random()); break;
      }
    }
    ASSERT_EQ(shown(reassembled(code)), shown(code)) << disassembleActions(code);
  }
}

// ---------------------------------------------------------------------------------------------
// Errors

struct ErrorCase {
  const char* name;
  // An owned string because some rows build their source with longText().
  std::string source;
  // Counted from 1. It is where the report is expected, which need not be where the mistake began:
  // an unclosed block is reported on the last line and its message names the opening line, while a
  // body that is too large is reported at its header.
  int line;
  const char* message;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class AssemblyErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(AssemblyErrors, AreReportedWithTheirLineAndNothingIsAssembled) {
  const ErrorCase& c = GetParam();
  ActionAssembly a = assembleActions(c.source);
  ASSERT_FALSE(a.ok());
  // One bad line withholds everything, including the bytes of correct lines before it.
  EXPECT_TRUE(a.bytes.empty());
  // A single mistake must not set off further reports. This has to be an ASSERT, since the next
  // lines index the first error.
  ASSERT_EQ(a.errors.size(), 1u) << a.errorText();
  EXPECT_EQ(a.errors[0].line, c.line) << a.errorText();
  EXPECT_NE(a.errors[0].message.find(c.message), std::string::npos) << a.errorText();
}

// A quoted text of n letters. Pushed, it takes n + 5 bytes: code, 16-bit length, type byte,
// letters and closing zero.
std::string longText(std::size_t n) { return "\"" + std::string(n, 'a') + "\""; }

const ErrorCase kErrorCases[] = {
    {"UnknownMnemonic", "pop\nfrobnicate", 2, "unknown mnemonic 'frobnicate'"},
    {"UndefinedLabel", "pop\njump nowhere", 2, "undefined label 'nowhere'"},
    // The push takes 3 + 33002 bytes.
    {"ForwardOutOfRange", "jump far\npush " + longText(33000) + "\nfar:", 1, "33005 bytes away"},
    {"BackOutOfRange", "top:\npush " + longText(33000) + "\nif top", 3, "-33010 bytes away"},
    {"RawOffsetOutOfRange", "jump 40000", 1, "out of range"},
    {"RegisterOutOfRange", "store_register 256", 1, "out of range"},
    {"FrameNotANumber", "goto_frame x", 1, "expected a frame"},
    {"PushNothing", "push", 1, "expected a value"},
    {"PushTooBigForInteger", "push 5000000000", 1, "does not fit 32 bits"},
    {"PushUnknownWord", "push foo", 1, "cannot push 'foo'"},
    {"PushTypeWithValue", "push type 3", 1, "out of range"},
    {"PushFloatOverflow", "push float 1e300", 1, "single range"},
    {"OperandOnPlainAction", "pop 1", 1, "unexpected '1'"},
    {"MissingSecondText", "get_url \"a\"", 1, "expected a quoted text"},
    {"TextNotClosed", "push \"abc\npop", 1, "not closed"},
    {"UnknownEscape", "push \"a\\q\"", 1, "unknown escape"},
    {"ZeroByteInText", "push \"\\x00\"", 1, "0 byte"},
    {"Function2WithoutRegisters", "function2 \"f\" () {\n}", 1, "expected 'registers'"},
    {"UnknownFunctionFlag", "function2 () registers 1 flags preload_this|bogus {\n}", 1,
     "unknown function flag 'bogus'"},
    {"DuplicateLabel", "x:\npop\nx:", 3, "already defined on line 1"},
    {"BadLabelName", "9lives: pop", 1, "not a label name"},
    {"BlockNotClosed", "with {\npop", 2, "opened on line 1 is not closed"},
    {"StrayBrace", "pop\n}", 2, "closes no block"},
    {"CatchWithoutTry", "catch \"e\" {\npop\n}", 1, "follows no try"},
    {"TryWithoutParts", "try {\npop\n}", 1, "needs a catch or a finally"},
    {"BodyTooLarge", "function () {\npush " + longText(40000) + "\npush " + longText(40000) + "\n}", 1,
     "the function body takes"},
    {"ActionTooLong", "push " + longText(70000), 1, "at most 65535"},
    {"CatchNameTooLong", "try {\n} catch " + longText(70000) + " {\n}", 2, "at most 65535"},
    // The '}' after the bad push still closes the with block.
    {"BadActionInOneLineBlock", "with { push foo }\npop", 1, "cannot push 'foo'"},
};
// The long texts are sized to break one limit each. Branch offsets end at 32767, so 33005 is too
// far; going back, the 5 bytes of the if are added, giving -33010. In BodyTooLarge each push takes
// 40005 bytes and fits its own length field, but the two together make 80010, more than a 16-bit
// body size holds. A text of 70000 letters already exceeds the length of one action.
INSTANTIATE_TEST_SUITE_P(Cases, AssemblyErrors, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ActionAssembler, ReportsEveryBadLineInOrder) {
  ActionAssembly a = assembleActions("jump missing\nfrob\npop\npush \"open\nstore_register -1\n");
  ASSERT_EQ(a.errors.size(), 4u) << a.errorText();
  EXPECT_EQ(a.errors[0].line, 1);
  EXPECT_EQ(a.errors[1].line, 2);
  EXPECT_EQ(a.errors[2].line, 4);
  EXPECT_EQ(a.errors[3].line, 5);
  EXPECT_EQ(a.errorText().substr(0, 8), "line 1: ");
}

// A block whose header is bad is still read to its '}', so the block around it stays whole.
TEST(ActionAssembler, BadBlockHeaderKeepsTheOuterBlockWhole) {
  ActionAssembly a = assembleActions("with {\n  function2 \"f\" () flags 1 {\n    pop\n  }\n  pop\n}\npop");
  ASSERT_EQ(a.errors.size(), 1u) << a.errorText();
  EXPECT_EQ(a.errors[0].line, 2);
}

// Deep nesting and long label chains are reported or assembled without deep recursion.
TEST(ActionAssembler, DeepTextStaysBounded) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "with {\n";
  ActionAssembly a = assembleActions(nested);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.errors[0].line, 201) << a.errorText();
  EXPECT_NE(a.errors[0].message.find("nest deeper than 200"), std::string::npos) << a.errorText();

  // All labels stand on one line before the only action, so each marks offset 0. The jump ends at
  // 5 and its target l0 is at 0, giving -5 or fb ff.
  std::string labels;
  for (int i = 0; i < 100000; ++i) labels += "l" + std::to_string(i) + ": ";
  labels += "jump l0";
  a = assembleActions(labels);
  ASSERT_TRUE(a.ok()) << a.errorText();
  EXPECT_EQ(shown(a.bytes), shown(hex("99 02 00 fb ff")));
}

// Mangled texts never crash the assembler, and what it answers holds together.
TEST(ActionAssembler, MangledTextIsReportedOrAssembled) {
  // A valid program that touches pool values, labels, functions, a full try block and with, so
  // that random edits hit many parts of the grammar.
  const std::string program =
      "constants \"a\", \"b\"\n"
      "top: push pool 0, 1.5, reg 1, \"t\\x41\"\n"
      "function2 \"f\" (reg 1 \"x\") registers 2 flags preload_this {\n"
      "  try {\n    push reg 1\n    throw\n  } catch \"e\" {\n    jump top\n  } finally {\n    stop\n  }\n}\n"
      "with {\n  function (\"p\") { return }\n}\n"
      "if top\n";
  // Characters that carry meaning in the syntax, so an edit tends to break or shift structure
  // instead of merely changing a name.
  const char kPieces[] = "{}()\",:;|\\\n x09-reg";
  std::mt19937 random(1234);
  int assembledCount = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string s = program;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // Four edits remove at most 32 characters, far fewer than the program has, so the size is
      // never 0 here.
      std::size_t at = random() % s.size();
      // The subtraction leaves out the literal's terminating zero.
      char piece = kPieces[random() % (sizeof kPieces - 1)];
      switch (random() % 3) {
        case 0: s[at] = piece; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), piece); break;
        default: s.erase(at, 1 + random() % 8); break;
      }
    }
    // Counted after the edits, which can add or remove line breaks. The extra 1 allows for an
    // error reported at the very end of the text.
    int lines = 1 + static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    ActionAssembly a = assembleActions(s);
    if (a.ok()) {
      EXPECT_FALSE(a.bytes.empty()) << s;
      ++assembledCount;
    } else {
      EXPECT_TRUE(a.bytes.empty()) << s;
      for (const AssemblyError& err : a.errors) {
        EXPECT_GE(err.line, 1) << s;
        EXPECT_LE(err.line, lines) << s;
        EXPECT_FALSE(err.message.empty()) << s;
      }
    }
  }
  // Without this the loop could pass with every text rejected, leaving the checks on successful
  // results unused.
  EXPECT_GT(assembledCount, 0);
}

// ---------------------------------------------------------------------------------------------
// The movie builder's action tags

TEST(AssembledActions, BuilderTagsEndTheirLists) {
  testmovie::MovieBuilder b;
  // The sources hold no end action, but the tags expected below close with 00, so it is added on
  // the way into the tag.
  b.doAction(testmovie::assembled("stop")).initAction(7, testmovie::assembled("play"));
  // Only the last 10 bytes are compared, 4 for the first tag and 6 for the second, whatever the
  // body holds before them. The header 02 03 is 0x0302, code 12 with length 2; c4 0e is 0x0ec4,
  // code 59 with length 4, which covers the id 7 and the two action bytes.
  testmovie::Bytes body = b.body();
  // Short tag headers: code << 6 | length.
  Bytes tags(body.end() - 10, body.end());
  EXPECT_EQ(shown(tags), shown(hex("02 03 07 00   c4 0e 07 00 06 00")));
}

TEST(AssembledActions, TextThatDoesNotAssembleThrowsWithItsLines) {
  // Written as try and catch because the message is checked as well as the type. The line number
  // has to survive into the exception, so that a failing test can show which line of its source is
  // wrong.
  try {
    testmovie::assembled("pop\nbogus");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("line 2: unknown mnemonic 'bogus'"), std::string::npos) << e.what();
  }
}

}  // namespace
