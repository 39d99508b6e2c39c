// Our natives against node on generated calls, version 7 semantics. Each class has a list of
// the differences we mean to have; anything else fails. Math answers are compared in ulp.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/builtins/builtin_natives.h"
#include "core/builtins/local_zone.h"
#include "core/script/native_call.h"
#include "tests/builtins/builtins_fixture.h"
#include "tests/builtins/zone_fixture.h"

namespace {

// The shared printed form: numbers by their bits, texts by their code units.
const char kShowJs[] = R"(
const buf = Buffer.alloc(8);
function show(x) {
  if (typeof x === 'number') { if (Number.isNaN(x)) return 'n:NaN'; buf.writeDoubleBE(x === 0 ? 0 : x); return 'n:' + buf.toString('hex'); }
  if (typeof x === 'boolean') return 'b:' + x;
  if (typeof x === 'string') { let s = 's:'; for (let i = 0; i < x.length; ++i) s += x.charCodeAt(i).toString(16) + '.'; return s; }
  if (x === undefined) return 'u';
  if (x === null) return 'null';
  if (Array.isArray(x)) return '[' + x.map(show).join(' ') + ']';
  return 'object';
}
const out = [];
)";

// Has to give the same text as the number branch of show in the script: the 64 bits as 16
// lowercase hex digits, highest first, so 1 is n:3ff0000000000000. Printing bits and not decimals
// makes a difference in the last bit visible. NaN gets one fixed text because many bit patterns
// stand for it.
std::string showNumber(double x) {
  if (std::isnan(x)) return "n:NaN";
  if (x == 0) x = 0;  // node's -0 and 0 print alike here; sign of zero is not compared
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  char text[32];
  std::snprintf(text, sizeof text, "n:%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// Mirrors show in kShowJs branch by branch; a change to the form on one side must be made on the
// other, or equal answers will be reported as differences. Arrays recurse, so nested ones print in
// nested brackets. The "?" for other types is a text that show never prints, so such a value
// cannot match by accident.
std::string printed(const ScriptValue& v) {
  switch (v.type) {
    case ValueType::Number: return showNumber(v.number);
    case ValueType::Boolean: return v.boolean ? "b:true" : "b:false";
    case ValueType::String: {
      std::string s = "s:";
      Utf16String text = v.borrowString();
      // A code unit has at most four hex digits, so "ffff." and the terminator take 6 of the 8
      // bytes.
      char unit[8];
      for (int i = 0; i < text.length(); ++i) {
        std::snprintf(unit, sizeof unit, "%x.", static_cast<unsigned>(text.chars()[i]));
        s += unit;
      }
      return s;
    }
    case ValueType::Undefined: return "u";
    case ValueType::Null: return "null";
    case ValueType::Object:
      if (v.object && v.object->kind == ObjectKind::Array) {
        std::string s = "[";
        for (int32_t i = 0; i < v.object->length(); ++i) {
          ScriptValue e;
          v.object->element(i, e);
          if (i) s += " ";
          s += printed(e);
        }
        return s + "]";
      }
      return "object";
    default: return "?";
  }
}

// Writes the body to a script file, runs it with node in the given time zone and returns its
// output, one entry per line. The body must push exactly one text per call onto out, since callers
// match lines to calls by index. If the pipe cannot be opened the list is empty, which the
// callers' size check turns into a failure.
std::vector<std::string> runNode(const std::string& name, const std::string& body, const char* tz) {
  std::string dir = PLAYER_TEST_OUTPUT_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::string path = dir + "/" + name + ".js";
  {
    // The inner block closes the stream, and so writes out the last of the script, before node
    // opens the file.
    std::ofstream js(path);
    // The final line break matters: the reading loop stores a line only once it has seen its end,
    // so without it the last answer would be lost.
    js << kShowJs << body << "process.stdout.write(out.join('\\n') + '\\n');\n";
  }
  std::string command = std::string("TZ=") + tz + " node '" + path + "'";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::string line;
  char chunk[4096];
  // One fgets call brings at most 4095 characters, so a long line arrives in pieces that are
  // joined until the line break comes.
  while (std::fgets(chunk, sizeof chunk, pipe)) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  pclose(pipe);
  return lines;
}

// A JS literal and our value of the same thing.
struct Arg {
  std::string js;
  ScriptValue value;
};

// Base of the comparisons with node. Each test builds a list of calls in two forms, JavaScript
// text and a direct call of our native, prints both answers in the shared form, runs all the
// JavaScript in one node process and then compares the lists line by line. Starting node once per
// test and not once per call is what makes thousands of calls practical.
class NodeDifferential : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    // A skip raised in SetUp also keeps the test body from running, so a machine without node
    // reports skipped tests and no failures.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    interpreter->rootVersion = 7;
    engine.setRunningVersion(7);
    engine.setCaseSensitiveNames(true);
  }
  // For a constructor call the answer is the object passed as this, otherwise the native's result.
  // The date test ignores the answer of its constructor call and goes on with the same object,
  // which the call has filled in.
  ScriptValue call(NativeFunction f, uintptr_t selector, const ScriptValue& self, std::vector<ScriptValue> args,
                   bool construct = false) {
    NativeCall c{};
    c.engine = &engine;
    c.argumentCount = static_cast<int32_t>(args.size());
    c.arguments = args.data();
    c.resultIsThis = construct;
    c.thisValue.assign(self);
    c.selector = selector;
    f(&c);
    ScriptValue out;
    out.assign(construct ? c.thisValue : c.result);
    return out;
  }
  static ScriptValue number(double x) {
    ScriptValue v;
    v.setNumber(x);
    return v;
  }
  // The text is handed over as a pointer without a length, so generated texts must not contain a
  // zero unit.
  static ScriptValue text(const std::u16string& s) {
    Utf16String u;
    u.initFromUtf16(s.c_str(), 7);
    ScriptValue v;
    v.adoptUtf16String(u);
    return v;
  }
  static std::string jsText(const std::u16string& s) {
    std::string out = "'";
    char unit[8];
    for (char16_t c : s) {
      std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(c));
      out += unit;
    }
    return out + "'";
  }
  // 17 significant digits are enough for node to read back exactly the same double. NaN and the
  // infinities are spelled out because printf's names for them are not JavaScript, and -0.0 comes
  // out as -0, which is.
  static std::string jsNumber(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    char t[40];
    std::snprintf(t, sizeof t, "%.17g", x);
    return t;
  }

  // Compares, classifying each difference; answers the count of intended ones by reason.
  void compare(const char* what, const std::vector<std::string>& mine, const std::vector<std::string>& node,
               const std::vector<std::string>& calls,
               const std::function<std::string(size_t, const std::string&, const std::string&)>& intended) {
    // The loop indexes both lists with i, so the sizes must agree. This assertion leaves only this
    // function, not the test that called it.
    ASSERT_EQ(node.size(), mine.size()) << what << ": node printed a different count";
    std::map<std::string, int> reasons;
    int unexplained = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (mine[i] == node[i]) continue;
      // Asked only about answers that differ, so a reason's condition may also hold for calls
      // where both sides agree. It should still be narrow, because each difference it matches is
      // accepted. An empty reason means unexplained.
      std::string reason = intended(i, mine[i], node[i]);
      if (!reason.empty()) {
        ++reasons[reason];
        continue;
      }
      // Prints the first 20 unexplained differences but goes on counting, so the check after the
      // loop reports the full number.
      if (++unexplained <= 20) ADD_FAILURE() << what << ": " << calls[i] << ": ours " << mine[i] << ", node " << node[i];
    }
    EXPECT_EQ(unexplained, 0) << what;
    std::cout << what << ": " << mine.size() << " calls";
    for (auto& [reason, count] : reasons) std::cout << "; intended (" << count << "): " << reason;
    std::cout << "\n";
  }
};

// ---- String

TEST_F(NodeDifferential, StringMethodsOnRandomTextsWithSurrogates) {
  // A fixed seed with plain remainders gives the same calls on every run; the standard fixes this
  // generator's output, but not that of its distributions.
  std::mt19937 random(11);
  // Few letters, so that searches often match. The emoji is two code units and "ab" is two
  // letters, so a text of 10 draws can be 20 units long. The 8 in randomText is the size of this
  // table.
  const std::u16string alphabet[] = {u"a", u"b", u",", u"-", u"\u00e9", u"\U0001F600", u"A", u"ab"};
  auto randomText = [&](int most) {
    std::u16string s;
    int n = static_cast<int>(random() % (most + 1));
    for (int i = 0; i < n; ++i) s += alphabet[random() % 8];
    return s;
  };
  struct Method {
    const char* name;
    uintptr_t selector;
    int arguments;  // 0, 1, 2: the integer arguments; -1 one text; -2 a text and an integer
  } methods[] = {{"slice", 10, 2},     {"substring", 11, 2}, {"substr", 13, 2},     {"charAt", 5, 1},
                 {"charCodeAt", 6, 1}, {"indexOf", 8, -2},   {"lastIndexOf", 9, -2}, {"split", 12, -2},
                 {"toUpperCase", 3, 0}, {"toLowerCase", 4, 0}, {"concat", 7, -1}};
  std::string js;
  std::vector<std::string> mine, calls;
  // What a reason needs to know about a call, as the printed answers alone do not tell it. The
  // integer after a text argument goes into b, as does the second of two integers; the flags tell
  // a missing integer from a 0.
  struct Facts {
    std::string method;
    int length, a, b, searchLength;
    bool hasA, hasB;
  };
  std::vector<Facts> facts;
  for (int k = 0; k < 4000; ++k) {
    const Method& m = methods[random() % (sizeof methods / sizeof methods[0])];
    std::u16string self = randomText(10);
    std::vector<ScriptValue> args;
    std::vector<std::string> jsArgs;
    Facts f{m.name, static_cast<int>(self.size()), 0, 0, 0, false, false};
    auto integer = [&](int& slot, bool& has) {
      // From -15 to 15, so positions fall before the start, inside and past the end of most texts.
      int v = static_cast<int>(random() % 31) - 15;
      slot = v;
      has = true;
      args.push_back(number(v));
      jsArgs.push_back(std::to_string(v));
    };
    if (m.arguments > 0) {
      integer(f.a, f.hasA);
      // The second integer is left out one time in four, which tests its default.
      if (m.arguments > 1 && random() % 4) integer(f.b, f.hasB);
    } else if (m.arguments < 0) {
      std::u16string search = randomText(m.name == std::string("split") ? 2 : 3);
      f.searchLength = static_cast<int>(search.size());
      args.push_back(text(search));
      jsArgs.push_back(jsText(search));
      if (m.arguments == -2 && random() % 2) integer(f.b, f.hasB);
    }
    std::string callText = jsText(self) + "." + m.name + "(";
    for (size_t i = 0; i < jsArgs.size(); ++i) callText += (i ? ", " : "") + jsArgs[i];
    callText += ")";
    js += "out.push(show(" + callText + "));\n";
    calls.push_back(callText);
    mine.push_back(printed(call(stringNative, m.selector, text(self), args)));
    facts.push_back(f);
  }
  std::vector<std::string> node = runNode("string_differential", js, "UTC");
  compare("String", mine, node, calls, [&](size_t i, const std::string&, const std::string&) -> std::string {
    const Facts& f = facts[i];
    // "abc" with (5, 2) is an example: node limits 5 to 3 and swaps, which gives "c", while ours
    // answers the empty text.
    if (f.method == "substring" && f.hasA && f.a >= f.length)
      return "substring with a start at or past the end answers the empty text";
    if (f.method == "substr" && f.hasB && f.b < 0) return "substr's negative count counts from the end";
    // node raises a negative position to 0 and can still find a match at the start.
    if (f.method == "lastIndexOf" && f.hasB && f.b < 0) return "lastIndexOf from below 0 answers -1";
    // node lowers the position to the length and answers that.
    if (f.method == "indexOf" && f.searchLength == 0 && f.hasB && f.b > f.length)
      return "indexOf of the empty text from past the end answers -1";
    // node turns the limit into an unsigned 32-bit number, so -1 becomes 4294967295 and all pieces
    // are returned.
    if (f.method == "split" && f.hasB && f.b < 0) return "split with a negative limit answers no pieces";
    return "";
  });
}

// ---- Array

TEST_F(NodeDifferential, ArrayMethodsOnRandomArrays) {
  std::mt19937 random(12);
  std::string js;
  std::vector<std::string> mine, calls;
  std::vector<std::string> kinds;
  std::vector<bool> negativeCounts;
  for (int k = 0; k < 3000; ++k) {
    int n = static_cast<int>(random() % 8);
    bool texts = random() % 2;
    std::vector<double> numbers(n);
    std::string literal = "[";
    for (int i = 0; i < n; ++i) {
      // Only 25 different values, from -5 to 19, so equal elements turn up and test the sorts.
      numbers[i] = static_cast<double>(random() % 25) - 5;
      if (i) literal += ",";
      literal += texts ? "'" + std::to_string(static_cast<int>(numbers[i])) + "x'" : jsNumber(numbers[i]);
    }
    literal += "]";
    // Builds our array with the same elements as the literal for node. The "x" after the digits
    // keeps text elements from being numbers.
    auto makeArray = [&]() {
      ScriptValue a;
      a.setNewArray(&engine);
      for (int i = 0; i < n; ++i) {
        if (texts) {
          std::string t = std::to_string(static_cast<int>(numbers[i])) + "x";
          a.object->appendElement(text(std::u16string(t.begin(), t.end())), 0);
        } else {
          a.object->appendElement(number(numbers[i]), 0);
        }
      }
      return a;
    };
    ScriptValue a = makeArray();
    int which = static_cast<int>(random() % 8);
    // x runs from -7 to 7 and y from -2 to 6, so starts fall on both sides of the array and some
    // splice counts are negative. slice uses y + 3 as its end, which is 1 to 9.
    int x = static_cast<int>(random() % 15) - 7, y = static_cast<int>(random() % 9) - 2;
    std::string expression;
    std::string result;
    bool negative = false;
    switch (which) {
      case 0:
        expression = "a.slice(" + std::to_string(x) + ", " + std::to_string(y + 3) + ")";
        result = printed(call(arrayNative, 6, a, {number(x), number(y + 3)}));
        break;
      case 1: {
        expression = "[a.splice(" + std::to_string(x) + ", " + std::to_string(y) + ", 'i'), a]";
        negative = y < 0;
        // The call must come before the array is printed, because the answer pairs the removed
        // elements with what the splice left, in the same order as in the expression for node.
        ScriptValue removed = call(arrayNative, 8, a, {number(x), number(y), text(u"i")});
        result = "[" + printed(removed) + " " + printed(a) + "]";
        break;
      }
      case 2:
        expression = "a.join('+')";
        result = printed(call(arrayNative, 7, a, {text(u"+")}));
        break;
      case 3:
        expression = "a.concat(7, [8, 9])";
        {
          ScriptValue inner;
          inner.setNewArray(&engine);
          inner.object->appendElement(number(8), 0);
          inner.object->appendElement(number(9), 0);
          result = printed(call(arrayNative, 3, a, {number(7), inner}));
        }
        break;
      case 4:
        expression = "a.reverse()";
        result = printed(call(arrayNative, 11, a, {}));
        break;
      case 5:
        expression = "a.sort()";
        result = printed(call(arrayNative, 10, a, {}));
        break;
      case 6:
        expression = texts ? "a.sort().reverse()" : "a.sort((p, q) => q - p)";
        // Option 2 sorts texts in descending order and 18 adds 16 for numeric. For texts, node
        // sorts and then reverses, which is the same because equal texts cannot be told apart.
        result = printed(call(arrayNative, 10, a, {number(texts ? 2 : 18)}));
        break;
      case 7:
        // Indices in sorted order, shown as the values they point at (equal values may swap).
        expression = "a.map((v, i) => i).sort((p, q) => a[p] - a[q]).map(i => a[i])";
        if (texts) expression = "a.slice().sort()";
        {
          // Option 8 asks for indexes, and 24 adds numeric order. The values are then looked up in
          // a, so this also checks that the sort left a in its original order.
          ScriptValue indexes = call(arrayNative, 10, a, {number(texts ? 8 : 24)});
          ScriptValue values;
          values.setNewArray(&engine);
          // If the answer is no object the loop does not run, and the empty list then differs from
          // node's for any array with elements.
          for (int32_t i = 0; indexes.isObject() && i < indexes.object->length(); ++i) {
            ScriptValue index, v;
            indexes.object->element(i, index);
            a.object->element(static_cast<int32_t>(index.number), v);
            values.object->appendElement(v, 0);
          }
          result = printed(values);
        }
        break;
    }
    // The braces give each call its own a, so in-place changes such as reverse do not reach the
    // next call.
    js += "{ const a = " + literal + "; out.push(show(" + expression + ")); }\n";
    calls.push_back(literal + " " + expression);
    mine.push_back(result);
    negativeCounts.push_back(negative);
  }
  std::vector<std::string> node = runNode("array_differential", js, "UTC");
  compare("Array", mine, node, calls, [&](size_t i, const std::string& ours, const std::string&) -> std::string {
    // node takes a negative count as 0 and still inserts the element; ours answers undefined, so
    // its pair begins with "[u ". Another answer to a negative count stays a failure.
    if (negativeCounts[i] && ours.rfind("[u ", 0) == 0) return "splice with a negative count changes nothing";
    return "";
  });
}

// ---- Date

class DateDifferential : public NodeDifferential, public ::testing::WithParamInterface<const char*> {};

// Each round builds a date from random fields, reads it through all getters in local time and UTC,
// applies one setter and reads the time and text again. All of it goes into one printed array per
// date: the first element is the time after construction, the last but one the setter's answer and
// the last the text after it. The comparison below depends on these places.
TEST_P(DateDifferential, ArithmeticGettersSettersAndText) {
  const char* tz = GetParam();
  // Sets the zone for our natives; node gets the same name through runNode, and both sides must
  // agree on it.
  ScopedTz zone(tz);
  std::mt19937 random(13);
  const char* getters[] = {"getFullYear", "getYear", "getMonth", "getDate", "getDay", "getHours", "getMinutes",
                           "getSeconds", "getMilliseconds"};
  const char* setters[] = {"setFullYear", "setMonth", "setDate", "setHours", "setMinutes", "setSeconds",
                           "setMilliseconds"};
  // Rebuilds our date text in JavaScript, as node's own toString uses another layout.
  // getTimezoneOffset is positive west of Greenwich and so is negated: 300 becomes -300 and prints
  // as GMT-0500.
  std::string js =
      "const W = ['Sun','Mon','Tue','Wed','Thu','Fri','Sat'], M = "
      "['Jan','Feb','Mar','Apr','May','Jun','Jul','Aug','Sep','Oct','Nov','Dec'];\n"
      "const p = n => (n < 10 ? '0' : '') + n;\n"
      "function text(d) { if (isNaN(d.getTime())) return 'Invalid Date'; const o = -d.getTimezoneOffset(), a = Math.abs(o);"
      " return W[d.getDay()] + ' ' + M[d.getMonth()] + ' ' + d.getDate() + ' ' + p(d.getHours()) + ':' + p(d.getMinutes())"
      " + ':' + p(d.getSeconds()) + ' GMT' + (o < 0 ? '-' : '+') + p(Math.trunc(a / 60)) + p(a % 60) + ' ' + d.getFullYear(); }\n";
  std::vector<std::string> mine, calls;
  std::vector<bool> monthSetters;
  for (int k = 0; k < 1500; ++k) {
    // Apart from the year, the fields can lie just outside their range, such as month -1 or 12,
    // day 0 or 32 and minute 60, so that carrying into the neighbouring field is tested.
    double fields[7] = {static_cast<double>(1900 + random() % 200), static_cast<double>(random() % 14) - 1,
                        static_cast<double>(random() % 33), static_cast<double>(random() % 25),
                        static_cast<double>(random() % 61), static_cast<double>(random() % 61),
                        static_cast<double>(random() % 1001)};
    // At least two fields, because a single argument would be read as a time.
    int count = 2 + static_cast<int>(random() % 6);
    std::vector<ScriptValue> args;
    std::string jsArgs;
    for (int i = 0; i < count; ++i) {
      args.push_back(number(fields[i]));
      jsArgs += (i ? ", " : "") + jsNumber(fields[i]);
    }
    ScriptValue date;
    date.setNewObject(&engine);
    call(dateNative, 256, date, args, true);
    js += "{ const d = new Date(" + jsArgs + "); const r = [d.getTime()";
    std::string ours = "[" + printed(call(dateNative, 16, date, {}));
    // The index doubles as the selector: the getters are listed in selector order from 0 to 8, and
    // the UTC form of each is 128 higher.
    for (int g = 0; g < 9; ++g) {
      js += std::string(", d.") + getters[g] + "()";
      ours += " " + printed(call(dateNative, g, date, {}));
      // node has no UTC form of getYear.
      js += g == 1 ? std::string(", d.getUTCFullYear() - 1900") : std::string(", d.") + std::string(getters[g]).insert(3, "UTC") + "()";
      ours += " " + printed(call(dateNative, 128 + g, date, {}));
    }
    js += ", d.getTimezoneOffset(), text(d)";
    ours += " " + printed(call(dateNative, 18, date, {}));
    ours += " " + printed(call(dateNative, 19, date, {}));
    // One setter, local or UTC, then the time and the text again.
    int s = static_cast<int>(random() % 7);
    bool utc = random() % 2;
    double v = static_cast<double>(random() % 40) - 3;
    // Values run from -3 to 36, which overflow most fields in one direction or the other; for the
    // year they are moved to 1987 to 2026.
    if (s == 0) v += 1990;
    // The setters are in selector order as well, from 9 for local time and from 137, again 128
    // higher, for UTC.
    std::string name = setters[s];
    if (utc) name.insert(3, "UTC");
    js += ", d." + name + "(" + jsNumber(v) + "), text(d)]; out.push(show(r)); }\n";
    // One call per statement: the setter must run before the text is read.
    ours += " " + printed(call(dateNative, (utc ? 137 : 9) + s, date, {number(v)}));
    ours += " " + printed(call(dateNative, 19, date, {})) + "]";
    mine.push_back(ours);
    calls.push_back("new Date(" + jsArgs + ")." + name + "(" + jsNumber(v) + ")");
    monthSetters.push_back(s == 1);
  }
  std::string label = std::string("Date in ") + tz;
  std::vector<std::string> node = runNode("date_differential", js, tz);
  compare(label.c_str(), mine, node, calls, [&](size_t i, const std::string& ours, const std::string& theirs) -> std::string {
    // Local times in the hour the clocks skip or repeat map to the other side of the change.
    std::vector<std::string> a, b;
    // Drops the outer brackets and cuts at spaces. Texts are printed as hex code units, so a space
    // inside a date text cannot split it.
    auto split = [](const std::string& s, std::vector<std::string>& out) {
      std::string cur;
      for (size_t j = 1; j + 1 < s.size(); ++j) {
        if (s[j] == ' ') { out.push_back(cur); cur.clear(); } else cur += s[j];
      }
      out.push_back(cur);
    };
    split(ours, a);
    split(theirs, b);
    if (a.empty() || b.empty()) return "";
    // Undoes showNumber. Anything that is not a number becomes NaN, and since comparisons with NaN
    // are false, such an answer never counts as intended.
    auto timeOf = [](const std::string& shown) {
      if (shown.rfind("n:", 0) != 0 || shown == "n:NaN") return std::nan("");
      uint64_t bits = std::strtoull(shown.c_str() + 2, nullptr, 16);
      double x;
      std::memcpy(&x, &bits, 8);
      return x;
    };
    double mineT = timeOf(a[0]), nodeT = timeOf(b[0]);
    // In New York a clock time of 02:30 on the spring change does not exist; it can be read as
    // 01:30 or 03:30, one hour apart and on different sides of the change. Requiring different
    // daylight offsets keeps a plain error of an hour from passing.
    if (std::fabs(mineT - nodeT) == 3600000 &&
        localZoneAt(mineT).daylightMs != localZoneAt(nodeT).daylightMs)
      return "a local time in the skipped or repeated hour of a daylight change";
    double mineAfter = timeOf(a[a.size() - 2]), nodeAfter = timeOf(b[b.size() - 2]);
    double days = (nodeAfter - mineAfter) / 86400000;
    // From January 31 to February ours stops at the 28th and node goes on to March 3, three days
    // later. In a leap year it is two days, and one for a month of 30 days. The equal first
    // elements show that both sides started from the same time.
    if (a[0] == b[0] && monthSetters[i] && days >= 1 && days <= 3 && days == std::floor(days))
      return "the month setter limits a date taken from the time to the new month's length";
    // The same rule met by the setter's local time.
    mineAfter = timeOf(a[a.size() - 2]);
    nodeAfter = timeOf(b[b.size() - 2]);
    if (a[0] == b[0] && std::fabs(mineAfter - nodeAfter) == 3600000 &&
        localZoneAt(mineAfter).daylightMs != localZoneAt(nodeAfter).daylightMs)
      return "a local time in the skipped or repeated hour of a daylight change";
    return "";
  });
}

// Two zones with daylight changes, one in each hemisphere, and one without.
INSTANTIATE_TEST_SUITE_P(Zones, DateDifferential,
                         ::testing::Values("America/New_York", "Australia/Lord_Howe", "UTC"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           // Test names may not contain a slash and should not contain an
                           // underscore, so America/New_York becomes AmericaxNewxYork.
                           for (const char* p = info.param; *p; ++p) name += (*p == '/' || *p == '_') ? 'x' : *p;
                           return name;
                         });

// ---- Math

TEST_F(NodeDifferential, MathFunctionsOnRandomDoublesWithinOneUlp) {
  // The 64-bit generator is needed because the fractions below take 53 random bits from a single
  // draw.
  std::mt19937_64 random(14);
  struct Function {
    const char* name;
    uintptr_t selector;
    int arguments;
    // 1, or the error our own algorithm carries: asin and acos go through atan2 and the root
    // of 1 - x², exp and pow through 2^(c) with c rounded first, whose error grows with |c|
    // (up to about 1000 here).
    double allowedUlp;
  } functions[] = {
      {"abs", 0, 1, 0},   {"min", 1, 2, 0},   {"max", 2, 2, 0},    {"sin", 3, 1, 1},   {"cos", 4, 1, 1},
      {"atan2", 5, 2, 1}, {"tan", 6, 1, 1},   {"exp", 7, 1, 600},  {"log", 8, 1, 1},   {"sqrt", 9, 1, 0},
      {"round", 10, 1, 0}, {"floor", 12, 1, 0}, {"ceil", 13, 1, 0}, {"atan", 14, 1, 1}, {"asin", 15, 1, 3},
      {"acos", 16, 1, 3}, {"pow", 17, 2, 600},
  };
  auto randomDouble = [&](const char* name) {
    // One draw in ten is a special value, one a small integer, one a number of widely varying
    // size, and the other seven lie in a range that suits the function.
    switch (random() % 10) {
      case 0: {
        const double specials[] = {0, -0.0, INFINITY, -INFINITY, NAN, 1, -1, 0.5, -0.5, 2.5, -2.5, 1e300, 5e-324};
        return specials[random() % 13];
      }
      case 1: return static_cast<double>(static_cast<int64_t>(random() % 41) - 20);
      case 2: return std::ldexp(static_cast<double>(random() % 1000000) / 1000000.0, static_cast<int>(random() % 200) - 100);
      default: {
        // Dropping 11 of 64 bits leaves 53, and dividing by 2 to the 53rd gives a fraction from 0
        // up to but not including 1, with each step exact in a double.
        double unit = static_cast<double>(random() >> 11) / 9007199254740992.0;
        if (!std::strcmp(name, "asin") || !std::strcmp(name, "acos")) return unit * 2 - 1;
        // From -700 to 700, which stays below about 709.8, where exp overflows.
        if (!std::strcmp(name, "exp")) return unit * 1400 - 700;
        return (unit * 2 - 1) * 100;
      }
    }
  };
  std::string js;
  std::vector<std::string> mine, calls;
  std::vector<const Function*> which;
  std::vector<double> ours, xs;
  for (int k = 0; k < 6000; ++k) {
    const Function& f = functions[k % (sizeof functions / sizeof functions[0])];
    double x = randomDouble(f.name), y = randomDouble(f.name);
    if (!std::strcmp(f.name, "pow")) {
      // Limits the base to less than 1000 and the exponent to less than 60 in size. The remainder
      // of an infinity is NaN, so pow gets NaN in place of infinite operands.
      x = std::fabs(x) < 1e3 ? x : std::fmod(x, 10);
      y = std::fabs(y) < 60 ? y : std::fmod(y, 60);
    }
    std::vector<ScriptValue> args{number(x)};
    std::string expression = std::string("Math.") + f.name + "(" + jsNumber(x);
    if (f.arguments == 2) {
      args.push_back(number(y));
      expression += ", " + jsNumber(y);
    }
    expression += ")";
    // Our round is floor(x + 0.5), which differs from node's where x + 0.5 rounds up.
    if (!std::strcmp(f.name, "round") && k % 340 == 10) x = 0.49999999999999994;
    // x may just have been replaced, so the argument and the text are made again. The replacement
    // hits only round: there are 17 functions, 340 is 20 times 17, and round has index 10.
    if (!std::strcmp(f.name, "round")) {
      args[0] = number(x);
      expression = "Math.round(" + jsNumber(x) + ")";
    }
    ScriptValue answer = call(mathNative, f.selector, ScriptValue(), args);
    js += "out.push(show(" + expression + "));\n";
    mine.push_back(printed(answer));
    ours.push_back(answer.number);
    xs.push_back(x);
    calls.push_back(expression);
    which.push_back(&f);
  }
  std::vector<std::string> node = runNode("math_differential", js, "UTC");
  ASSERT_EQ(node.size(), mine.size());
  std::map<std::string, double> worst;
  int roundDifferences = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    const Function& f = *which[i];
    if (mine[i] == node[i]) continue;
    // 0.49999999999999994 + 0.5 rounds up to 1 as a double, so ours is 1 where node answers 0. The
    // formula is computed again here, so a wrong answer from our round is still measured as an
    // error.
    if (!std::strcmp(f.name, "round") && ours[i] == std::floor(xs[i] + 0.5)) {
      ++roundDifferences;
      continue;
    }
    uint64_t bits = std::strtoull(node[i].c_str() + 2, nullptr, 16);
    double reference;
    std::memcpy(&reference, &bits, 8);
    // The distance from node's answer to the next double above it, which is the unit the allowed
    // error is given in.
    double ulp = std::fabs(std::nextafter(reference, INFINITY) - reference);
    // Two NaN answers print alike and were passed over above, so a NaN here is on one side only
    // and counts as an infinite error. An allowed error of 0 demands the same bits.
    double error = node[i] == "n:NaN" || std::isnan(ours[i]) ? INFINITY : std::fabs(ours[i] - reference) / ulp;
    worst[f.name] = std::max(worst[f.name], error);
    if (error > f.allowedUlp) ADD_FAILURE() << calls[i] << ": ours " << ours[i] << ", node " << reference << " (" << error << " ulp)";
  }
  // The value planted above guarantees such differences as long as round is floor(x + 0.5), so a
  // count of 0 means that the rounding rule has changed.
  EXPECT_GT(roundDifferences, 0) << "0.49999999999999994 rounds to 1 here";
  std::cout << "Math: " << mine.size() << " calls; intended (" << roundDifferences
            << "): round is floor(x + 0.5); largest error in ulp:";
  for (auto& [name, error] : worst) std::cout << " " << name << " " << error;
  std::cout << "\n";
}

}  // namespace
