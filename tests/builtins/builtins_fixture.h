#pragma once
// Scripts against the real class library: an interpreter whose global object the library
// built, with the natives of core/builtins behind it. Timeline variables land in a
// recording clip host; the collector frees what the scripts made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/script/collector.h"
#include "core/script/interpreter.h"
#include "core/script/interval_timers.h"
#include "core/script/script_engine.h"
#include "tests/script/globals_fixture.h"
#include "tests/script/interpreter_fixture.h"

class RootedBuiltinsInterpreter : public Interpreter {
 public:
  RootedBuiltinsInterpreter(ScriptEngine* engine, RecordingClips* clips) : Interpreter(engine, clips), recorded(clips) {}
  void markRoots(ObjectMarker& marker) override {
    Interpreter::markRoots(marker);
    for (auto& [name, value] : recorded->variables) marker.markValue(value);
  }
  RecordingClips* recorded;
};

class BuiltinsTest : public CollectedScriptTest<RootedBuiltinsInterpreter> {
 protected:
  void SetUp() override { interpreter->useGlobalObject(engine.globalObject(true)); }

  void run(int version, const std::string& source) {
    interpreter->rootVersion = version;
    engine.setRunningVersion(version);
    engine.setCaseSensitiveNames(version >= 7);
    CollectedScriptTest::run(source);
  }
  // "number 3", "string abc", ..., and arrays as [element, element].
  static std::string show(const ScriptValue& v) {
    if (v.isObject() && v.object && v.object->kind == ObjectKind::Array) {
      std::string out = "[";
      for (int32_t i = 0; i < v.object->length(); ++i) {
        ScriptValue e;
        v.object->element(i, e);
        if (i) out += ", ";
        out += show(e);
      }
      return out + "]";
    }
    return InterpreterTest::describe(v);
  }
  std::string variable(const char* name) {
    auto found = clips.variables.find(name);
    return found == clips.variables.end() ? "missing" : show(found->second);
  }
};

// Assembly that calls a method: arguments are push operands (first argument first), this is
// assembly that leaves the object on the stack; the answer goes into r.
inline std::string methodCall(const std::string& self, const char* method, const std::vector<std::string>& arguments) {
  std::string source = "push \"r\"";
  for (size_t i = arguments.size(); i-- > 0;) source += ", " + arguments[i];
  source += ", " + std::to_string(arguments.size()) + "\n" + self + "\npush \"" + method + "\"\ncall_method\nset_variable\n";
  return source;
}
