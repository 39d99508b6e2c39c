// Natives the class library does not bind by name, called directly: the conversions, the
// false answer, the case change, and the version forms of the text from character codes.
#include <string>
#include <vector>

#include "core/builtins/builtin_natives.h"
#include "core/script/native_call.h"
#include "tests/builtins/builtins_fixture.h"

namespace {

// Calls native functions directly, without running a script. The helper fills a NativeCall by
// hand, runs the function on it and hands back the result as text with the type in front, such as
// "number 16", which the tests compare with literals. One engine serves all calls of a test, so
// each call sets the movie version again before it runs; names are case sensitive from version 7
// on.
class DirectNatives : public BuiltinsTest {
 protected:
  std::string call(NativeFunction f, uintptr_t selector, const ScriptValue& self, std::vector<ScriptValue> args,
                   int version = 7) {
    interpreter->rootVersion = version;
    engine.setRunningVersion(version);
    engine.setCaseSensitiveNames(version >= 7);
    NativeCall c{};
    c.engine = &engine;
    c.argumentCount = static_cast<int32_t>(args.size());
    // Points into the by-value parameter, which lives until the result has been shown. For an
    // empty list data() may be null, so only the count of 0 says that there is nothing to read.
    c.arguments = args.data();
    c.thisValue.assign(self);
    c.selector = selector;
    f(&c);
    return show(c.result);
  }
  static ScriptValue number(double x) {
    ScriptValue v;
    v.setNumber(x);
    return v;
  }
  static ScriptValue text(const char* s, int version = 7) {
    ScriptValue v;
    v.setString(s, version);
    return v;
  }
};

TEST_F(DirectNatives, Conversions) {
  ScriptValue none;
  EXPECT_EQ(call(conversionNative, 0, none, {number(2.5)}), "string 2.5");
  EXPECT_EQ(call(conversionNative, 0, none, {}), "undefined");
  EXPECT_EQ(call(conversionNative, 0, none, {number(1), number(2)}), "undefined") << "exactly one argument";
  EXPECT_EQ(call(conversionNative, 1, none, {text("0x10")}), "number 16");
  EXPECT_EQ(call(conversionNative, 2, none, {text("")}), "boolean 0");
  EXPECT_EQ(call(conversionNative, 3, none, {number(4)}), "object");
  EXPECT_EQ(call(conversionNative, 4, number(255), {number(16)}), "string ff");
  // A radix of 40 is not refused: the text falls back to decimal.
  EXPECT_EQ(call(conversionNative, 4, number(255), {number(40)}), "string 255");
  // The fraction is cut toward zero first: -7.9 becomes -7, and 7 is 111 in binary with the sign
  // in front.
  EXPECT_EQ(call(conversionNative, 4, number(-7.9), {number(2)}), "string -111");
  EXPECT_EQ(call(conversionNative, 4, number(0.5), {}), "string 0.5");
  EXPECT_EQ(call(falseNative, 0, none, {}), "boolean 0");
  EXPECT_EQ(call(falseNative, 1, none, {}), "undefined");
}

TEST_F(DirectNatives, CaseChangeTouchesAsciiOnly) {
  ScriptValue none;
  EXPECT_EQ(call(changeCaseNative, 0, text("ab\xC3\xA9z"), {}), "string AB\xC3\xA9Z");
  // The bytes C3 89 stay as they are, while the String method toUpperCase does change C3 A9 to C3
  // 89.
  EXPECT_EQ(call(changeCaseNative, 1, text("AB\xC3\x89Z"), {}), "string ab\xC3\x89z");
}

TEST_F(DirectNatives, TextFromCodesByVersion) {
  ScriptValue none;
  EXPECT_EQ(call(stringNative, 14, none, {number(0x41), number(0x3042)}, 6), "string A\xE3\x81\x82");
  // Older code: 0x3042 is the two bytes 0x30 and 0x42, read in the code page.
  EXPECT_EQ(call(stringNative, 14, none, {number(0x41), number(0x3042)}, 5), "string A0B");
  EXPECT_EQ(call(stringNative, 14, none, {number(0x10041)}, 6), "string A") << "the low 16 bits";
}

TEST_F(DirectNatives, XmlEscapeOfTheGlobalFunctions) {
  ScriptValue none;
  EXPECT_EQ(call(globalFunctionsNative, 5, none, {text("<a b='1'>&</a>")}),
            "string &lt;a b=&apos;1&apos;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(call(globalFunctionsNative, 4, none, {text("x")}), "undefined");
}

}  // namespace
