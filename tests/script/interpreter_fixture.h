#pragma once
// An interpreter without a player: scripts come from the action assembler, variables of
// timeline code land in a recording clip host, and every test must give back the script
// objects and members it made.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/player/core_context.h"
#include "core/script/clip_host.h"
#include "core/script/collector.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/test_core_context.h"
#include "tests/support/tracking_interpreter.h"
#include "tests/support/param_names.h"
#include "tests/support/recording_clips.h"

class InterpreterTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();
  }
  void SetUp() override {
    objectsAtStart_ = CoreContext::scriptObjectPool().pool().blocksInUse();
    membersAtStart_ = scriptPropertyPool().pool().blocksInUse();
  }
  void TearDown() override {
    clips.variables.clear();
    while (interpreter->contexts) interpreter->popActionContext();
    engine.cutStackTo(0);
    interpreter->breakCycles();
    interpreter.reset();
    EXPECT_EQ(CoreContext::scriptObjectPool().pool().blocksInUse(), objectsAtStart_) << "script objects left";
    EXPECT_EQ(scriptPropertyPool().pool().blocksInUse(), membersAtStart_) << "members left";
  }

  // Queues the assembled source as frame code of a movie of the version and runs it.
  void run(int version, const std::string& source) {
    setVersion(version);
    code_.push_back(testmovie::assembled(source));
    const auto& bytes = code_.back();
    interpreter->mainQueue.enqueue(&engine, bytes.data(), bytes.data() + bytes.size(), nullptr, -1, nullptr);
    interpreter->runPendingActions(0);
  }
  // Queues the assembled source without running it.
  void queueSource(const std::string& source, ActionQueue* queue = nullptr) {
    code_.push_back(testmovie::assembled(source));
    const auto& bytes = code_.back();
    (queue ? queue : &interpreter->mainQueue)->enqueue(&engine, bytes.data(), bytes.data() + bytes.size(), nullptr, -1, nullptr);
  }
  // Raw bytes as frame code (for lists that end badly).
  void runBytes(int version, const std::vector<uint8_t>& bytes) {
    setVersion(version);
    code_.push_back(bytes);
    const auto& list = code_.back();
    interpreter->mainQueue.enqueue(&engine, list.data(), list.data() + list.size(), nullptr, -1, nullptr);
    interpreter->runPendingActions(0);
  }
  void setVersion(int version) {
    interpreter->rootVersion = version;
    engine.setRunningVersion(version);
    engine.setCaseSensitiveNames(version >= 7);
  }

  // A printable form of a variable: "number 3", "string abc", "boolean 1", "undefined",
  // "null", "object", "missing".
  std::string variable(const char* name) {
    auto found = clips.variables.find(name);
    if (found == clips.variables.end()) return "missing";
    return describe(found->second);
  }
  static std::string describe(const ScriptValue& v) {
    switch (v.type) {
      case ValueType::Number: {
        char text[kNumberTextCapacity];
        writeNumberText(v.number, text);
        if (v.number == 0 && std::signbit(v.number)) return "number -0";
        return std::string("number ") + text;
      }
      case ValueType::Boolean:
        return std::string("boolean ") + (v.boolean ? "1" : "0");
      case ValueType::String: {
        char* t = v.stringText();
        std::string s = std::string("string ") + t;
        freeMemory(t);
        return s;
      }
      case ValueType::Object:
        return "object";
      case ValueType::Clip:
        return "clip";
      case ValueType::Null:
        return "null";
      case ValueType::Undefined:
        return "undefined";
    }
    return "?";
  }

  TestCoreContext core;
  ScriptEngine engine{nullptr, &core, nullptr};
  RecordingClips clips;
  std::unique_ptr<TrackingInterpreter> interpreter = std::make_unique<TrackingInterpreter>(&engine, &clips);

 private:
  std::vector<std::vector<uint8_t>> code_;
  int objectsAtStart_ = 0;
  int membersAtStart_ = 0;
};

// One case of a table: the movie version, the source, and the variable r it leaves.
struct ScriptCase {
  int version;
  const char* source;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& os, const ScriptCase& c) {
  return os << "v" << c.version << ": " << c.source;
}

// "V7_PushR1SetVariable_3": the version, the source's first words and the row.
inline std::string scriptCaseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  return "V" + std::to_string(info.param.version) + "_" + testnames::row(info.index, info.param.source);
}
