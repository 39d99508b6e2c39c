// Every native and selector with too few arguments, arguments of every type and this values
// of every kind: nothing is read past the count, the value stack stays balanced, and the
// operations that need an argument answer Undefined without it.
#include <cmath>
#include <string>
#include <vector>

#include "core/builtins/builtin_natives.h"
#include "core/script/native_call.h"
#include "tests/builtins/builtins_fixture.h"
#include "tests/builtins/zone_fixture.h"

namespace {

struct Native {
  const char* name;
  NativeFunction procedure;
  std::vector<uintptr_t> selectors;
};

std::vector<uintptr_t> range(uintptr_t from, uintptr_t to) {
  std::vector<uintptr_t> out;
  for (uintptr_t s = from; s <= to; ++s) out.push_back(s);
  return out;
}

class NativeArguments : public BuiltinsTest {
 protected:
  ScriptValue call(NativeFunction f, uintptr_t selector, const ScriptValue& self, ScriptValue* args, int count,
                   bool construct) {
    NativeCall c{};
    c.engine = &engine;
    c.argumentCount = count;
    // Only count arguments are real; the slots after them hold a poison value that a read
    // past the count would turn into a visible answer.
    c.arguments = args;
    c.resultIsThis = construct;
    c.thisValue.assign(self);
    c.selector = selector;
    f(&c);
    ScriptValue out;
    out.assign(c.result);
    return out;
  }
};

TEST_F(NativeArguments, NoNativeReadsPastTheCountOrUnbalancesTheStack) {
  ScopedTz zone("UTC");
  std::vector<uintptr_t> dateSelectors = range(0, 20);
  for (uintptr_t s : range(128, 143)) dateSelectors.push_back(s);
  dateSelectors.push_back(256);
  dateSelectors.push_back(257);
  const Native natives[] = {
      {"object", objectNative, range(0, 13)},         {"conversion", conversionNative, range(0, 5)},
      {"number", numberNative, range(0, 3)},          {"boolean", booleanNative, range(0, 3)},
      {"global", globalFunctionsNative, range(0, 6)}, {"false", falseNative, range(0, 1)},
      {"date", dateNative, dateSelectors},            {"array", arrayNative, range(0, 13)},
      {"string", stringNative, range(0, 15)},         {"case", changeCaseNative, range(0, 1)},
      {"math", mathNative, range(0, 20)},
  };
  ScriptValue plain, array, date, text, numberValue, nullValue, undefinedValue;
  plain.setNewObject(&engine);
  array.setNewArray(&engine);
  date.setNewObject(&engine);
  {
    ScriptValue args[2];
    args[0].setNumber(2000);
    args[1].setNumber(1);
    call(dateNative, 256, date, args, 2, true);
  }
  text.setString("a,b", 7);
  array.object->appendElement(text, 0);
  numberValue.setNumber(3.5);
  nullValue.setNull();
  const ScriptValue* thisValues[] = {&plain, &array, &date, &text, &numberValue, &nullValue, &undefinedValue};
  ScriptValue argumentKinds[5];
  argumentKinds[0].setNumber(-1);
  argumentKinds[1].setString("", 7);
  argumentKinds[2].setNull();
  argumentKinds[3].assign(plain);
  // [4] stays Undefined
  ScriptValue poison;
  poison.setString("poison", 7);
  int calls = 0;
  for (const Native& native : natives) {
    for (uintptr_t selector : native.selectors) {
      for (const ScriptValue* self : thisValues) {
        for (int count = 0; count <= 3; ++count) {
          for (int kind = 0; kind < 5; ++kind) {
            for (bool construct : {false, true}) {
              // A constructor call on a fresh object, so that no kind change leaks into later rows.
              ScriptValue fresh;
              fresh.setNewObject(&engine);
              const ScriptValue& target = construct ? fresh : *self;
              ScriptValue args[8];
              for (int i = 0; i < 8; ++i) args[i].assign(i < count ? argumentKinds[(kind + i) % 5] : poison);
              int32_t depth = engine.depth();
              ScriptValue result = call(native.procedure, selector, target, args, count, construct);
              ++calls;
              ASSERT_EQ(engine.depth(), depth) << native.name << " " << selector;
              if (result.isString()) {
                char* t = result.stringText();
                std::string s = t;
                freeMemory(t);
                ASSERT_EQ(s.find("poison"), std::string::npos) << native.name << " " << selector << " read past " << count;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(calls, 10000);
  array.object->setLength(0, false);
}

// Operations that need an argument answer Undefined without one.
TEST_F(NativeArguments, NeededArgumentsMissingAnswerUndefined) {
  ScriptValue text;
  text.setString("abc", 7);
  struct Case {
    const char* name;
    NativeFunction procedure;
    uintptr_t selector;
  } cases[] = {
      {"indexOf", stringNative, 8},    {"lastIndexOf", stringNative, 9}, {"slice", stringNative, 10},
      {"substring", stringNative, 11}, {"substr", stringNative, 13},     {"parseInt", globalFunctionsNative, 2},
      {"escape", globalFunctionsNative, 0}, {"unwatch", objectNative, 1}, {"UTC", dateNative, 257},
  };
  for (const Case& c : cases) {
    ScriptValue none;
    ScriptValue result = call(c.procedure, c.selector, text, &none, 0, false);
    EXPECT_TRUE(result.isUndefined()) << c.name;
  }
}

}  // namespace
