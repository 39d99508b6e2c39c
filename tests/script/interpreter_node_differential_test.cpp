// The leaf semantics of version 7 code against node, as an independent reference: 32-bit
// integer conversion and the shifts, %, /, ==, ===, <, >, +, Number(text) and typeof. Where
// the movie's language means to differ from ECMA-262, the difference is named below, and
// only those may differ.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/script/interpreter_fixture.h"

namespace {

struct Operand {
  const char* assembly;  // as a push operand
  const char* script;    // as a JavaScript expression
  char kind;             // n number, s string, b boolean, 0 null, u undefined
};

const Operand kOperands[] = {
    {"0", "0", 'n'}, {"-0.0", "-0", 'n'}, {"1", "1", 'n'}, {"-1", "-1", 'n'}, {"1.5", "1.5", 'n'},
    {"-2.5", "-2.5", 'n'}, {"3", "3", 'n'}, {"31", "31", 'n'}, {"32", "32", 'n'}, {"2147483647", "2147483647", 'n'},
    {"double 2147483648", "2147483648", 'n'}, {"double -2147483649", "-2147483649", 'n'},
    {"double 4294967296", "4294967296", 'n'}, {"double 4294967297.5", "4294967297.5", 'n'}, {"1e21", "1e21", 'n'},
    {"NaN", "NaN", 'n'}, {"Infinity", "Infinity", 'n'}, {"-Infinity", "-Infinity", 'n'}, {"0.1", "0.1", 'n'},
    {"\"\"", "''", 's'}, {"\"0\"", "'0'", 's'}, {"\"1\"", "'1'", 's'}, {"\"abc\"", "'abc'", 's'},
    {"\"abd\"", "'abd'", 's'}, {"\"10\"", "'10'", 's'}, {"\"9\"", "'9'", 's'}, {"\" 12 \"", "' 12 '", 's'},
    {"\"0x1A\"", "'0x1A'", 's'}, {"\"-0x1A\"", "'-0x1A'", 's'}, {"\"1e3\"", "'1e3'", 's'}, {"\"-\"", "'-'", 's'},
    {"\"017\"", "'017'", 's'}, {"\"Infinity\"", "'Infinity'", 's'}, {"\"1.5\"", "'1.5'", 's'},
    {"true", "true", 'b'}, {"false", "false", 'b'}, {"null", "null", '0'}, {"undefined", "undefined", 'u'},
};
constexpr int kOperandCount = sizeof(kOperands) / sizeof(kOperands[0]);

struct Operator {
  const char* name;
  const char* assembly;  // the actions after both operands are pushed
  const char* script;    // a and b stand for the operands
  bool binary;
};

const Operator kOperators[] = {
    {"int32", "push 0\nbit_or", "a | 0", false},
    {"shl", "shift_left", "a << b", true},
    {"shr", "shift_right", "a >> b", true},
    {"ushr", "shift_right_unsigned", "a >>> b", true},
    {"and", "bit_and", "a & b", true},
    {"xor", "bit_xor", "a ^ b", true},
    {"mod", "modulo", "a % b", true},
    {"div", "divide", "a / b", true},
    {"eq", "equals", "a == b", true},
    {"seq", "strict_equals", "a === b", true},
    {"lt", "less", "a < b", true},
    {"gt", "greater", "a > b", true},
    {"add", "add", "a + b", true},
    {"number", "to_number", "Number(a)", false},
    {"typeof", "type_of", "typeof a", false},
};

// Text of the numbers that the movie's Number(text) reads differently: octal digits after
// a 0 are base 8, a sign may stand before a hex prefix, nothing is trimmed, and neither the
// empty text nor "Infinity" is a number.
bool textConvertsDifferently(const Operand& o) {
  if (o.kind != 's') return false;
  static const char* const kTexts[] = {"\"\"", "\" 12 \"", "\"-0x1A\"", "\"017\"", "\"Infinity\""};
  for (const char* t : kTexts)
    if (!std::strcmp(o.assembly, t)) return true;
  return false;
}

// The divisor of a / b as the movie's language sees it: zero or NaN, then the quotient
// is the dividend times +Infinity whatever the divisor's sign (NaN for a zero or NaN
// dividend).
bool divisorIsZeroOrNaN(const Operand& b) {
  static const char* const kTexts[] = {"0", "-0.0", "NaN", "\"\"", "\"0\"", "\"abc\"", "\"abd\"", "\" 12 \"",
                                       "\"-\"", "\"Infinity\"", "false", "null", "undefined", "\"-0x1A\"", "\"017\""};
  for (const char* t : kTexts)
    if (!std::strcmp(b.assembly, t)) return true;
  return false;
}

// The intended differences of version 7 code; an empty answer means none applies.
std::string intendedDifference(const Operator& op, const Operand& a, const Operand& b, const std::string& mine,
                               const std::string& reference) {
  if (!std::strcmp(op.name, "div") && divisorIsZeroOrNaN(b))
    return "division by zero or NaN: the dividend times +Infinity, the divisor's sign unused";
  bool numeric = std::strcmp(op.name, "eq") && std::strcmp(op.name, "seq") && std::strcmp(op.name, "typeof");
  if (!std::strcmp(op.name, "typeof") && a.kind == '0') return "typeof null is \"null\"";
  bool ordering = !std::strcmp(op.name, "lt") || !std::strcmp(op.name, "gt");
  if (ordering && mine == "u" && reference == "b:false") return "an unordered comparison gives undefined";
  if (ordering && a.kind == 's' && b.kind == 's' &&
      (!std::strcmp(a.assembly, "\"\"") || !std::strcmp(b.assembly, "\"\"")))
    return "the empty string orders after every other string";
  if (numeric && !std::strcmp(op.name, "add") && (a.kind == 's' || b.kind == 's')) return "";
  if (numeric && (a.kind == '0' || (op.binary && b.kind == '0'))) return "null converts to NaN";
  if (numeric && (textConvertsDifferently(a) || (op.binary && textConvertsDifferently(b))))
    return "Number(text) rules";
  if (!std::strcmp(op.name, "eq") && ((a.kind == 's' && b.kind != 's') || (b.kind == 's' && a.kind != 's')) &&
      (textConvertsDifferently(a) || textConvertsDifferently(b)))
    return "Number(text) rules in ==";
  return "";
}

std::string hexOfDouble(double x) {
  if (std::isnan(x)) return "n:NaN";
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  char text[24];
  std::snprintf(text, sizeof text, "n:%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string jsonOf(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class NodeDifferential : public InterpreterTest {
 public:
  std::string ours(const ScriptValue& v) {
    switch (v.type) {
      case ValueType::Number:
        return hexOfDouble(v.number);
      case ValueType::Boolean:
        return v.boolean ? "b:true" : "b:false";
      case ValueType::String: {
        char* t = v.stringText();
        std::string s = "s:" + jsonOf(t);
        freeMemory(t);
        return s;
      }
      case ValueType::Undefined:
        return "u";
      case ValueType::Null:
        return "null";
      default:
        return "other";
    }
  }
};

TEST_F(NodeDifferential, Version7LeafSemanticsMatchNodeExceptTheNamedDifferences) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  struct Case {
    const Operator* op;
    const Operand* a;
    const Operand* b;
  };
  std::vector<Case> cases;
  for (const Operator& op : kOperators)
    for (int i = 0; i < kOperandCount; ++i)
      for (int j = 0; j < (op.binary ? kOperandCount : 1); ++j) cases.push_back({&op, &kOperands[i], &kOperands[j]});

  std::string scriptPath = std::string(PLAYER_TEST_OUTPUT_DIR) + "/leaf_semantics.js";
  std::system((std::string("mkdir -p '") + PLAYER_TEST_OUTPUT_DIR + "'").c_str());
  {
    std::ofstream js(scriptPath);
    js << "const out = [];\nconst buf = Buffer.alloc(8);\n"
          "function show(x) {\n"
          "  if (typeof x === 'number') { if (Number.isNaN(x)) return 'n:NaN'; buf.writeDoubleBE(x); return 'n:' + buf.toString('hex'); }\n"
          "  if (typeof x === 'boolean') return 'b:' + x;\n"
          "  if (typeof x === 'string') return 's:' + JSON.stringify(x);\n"
          "  if (x === undefined) return 'u';\n"
          "  return 'null';\n}\n";
    for (const Case& c : cases)
      js << "{ const a = " << c.a->script << ", b = " << c.b->script << "; out.push(show(" << c.op->script << ")); }\n";
    js << "process.stdout.write(out.join('\\n') + '\\n');\n";
  }
  FILE* pipe = popen(("node '" + scriptPath + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> reference;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    reference.push_back(s);
  }
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(reference.size(), cases.size());

  int intended = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    clips.variables.clear();
    std::string source = std::string("push \"r\", ") + c.a->assembly;
    if (c.op->binary) source += std::string(", ") + c.b->assembly;
    source += std::string("\n") + c.op->assembly + "\nset_variable";
    run(7, source);
    auto found = clips.variables.find("r");
    std::string mine = found == clips.variables.end() ? "missing" : ours(found->second);
    if (mine == reference[i]) continue;
    std::string reason = intendedDifference(*c.op, *c.a, *c.b, mine, reference[i]);
    if (!reason.empty()) {
      ++intended;
      continue;
    }
    ADD_FAILURE() << c.op->script << " with a = " << c.a->script << ", b = " << c.b->script << ": ours " << mine
                  << ", node " << reference[i];
  }
  // The named differences do occur (the rules above are not dead).
  EXPECT_GT(intended, 0);
}

}  // namespace
