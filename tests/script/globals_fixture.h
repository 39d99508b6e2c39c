#pragma once
// A real interpreter whose objects go into the engine's object table, so the collector frees
// every cycle the class library and the tests make; every test gives back its objects. The
// recording clip double's variables are roots, as clip variables are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/script/collector.h"
#include "core/script/interpreter.h"
#include "core/script/interval_timers.h"
#include "core/script/script_engine.h"
#include "core/script/security_domains.h"
#include "tests/script/interpreter_fixture.h"

// Stand-ins for security contexts of other domains: only their addresses matter.
struct DomainContext {
  int id;
};
inline SecurityContext* domainContext(DomainContext& c) { return reinterpret_cast<SecurityContext*>(&c); }

// The fixture's interpreter is a Host, made on the engine and the recording clips.
template <class Host>
class CollectedScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();
  }
  CollectedScriptTest() : objectsAtStart_(liveObjects()) {}
  void TearDown() override {
    clips.variables.clear();
    while (interpreter->contexts) interpreter->popActionContext();
    engine.cutStackTo(0);
    engine.intervals.clearTimers();
    engine.currentContext = nullptr;
    interpreter->useGlobalObject(nullptr);
    engine.releaseDomains();
    engine.collectNow();
    EXPECT_EQ(liveObjects(), objectsAtStart_) << "script objects left";
  }
  static int liveObjects() { return CoreContext::scriptObjectPool().pool().blocksInUse(); }

  void run(const std::string& source) {
    code_.push_back(testmovie::assembled(source));
    const auto& bytes = code_.back();
    interpreter->mainQueue.enqueue(&engine, bytes.data(), bytes.data() + bytes.size(), nullptr, -1, nullptr);
    interpreter->runPendingActions(0);
  }

  TestCoreContext core;
  ScriptEngine engine{nullptr, &core, nullptr};
  RecordingClips clips;
  std::unique_ptr<Interpreter> interpreter = std::make_unique<Host>(&engine, &clips);

 private:
  std::vector<std::vector<uint8_t>> code_;
  int objectsAtStart_;
};

class GlobalsTest : public CollectedScriptTest<Interpreter> {
 protected:
  std::string variable(const char* name) {
    auto found = clips.variables.find(name);
    return found == clips.variables.end() ? "missing" : InterpreterTest::describe(found->second);
  }
  ScriptValue member(ScriptObject* o, const char* name) {
    ScriptProperty* p = o ? o->findPropertyByText(name) : nullptr;
    return p ? p->value : ScriptValue();
  }
  ScriptObject* objectMember(ScriptObject* o, const char* name) {
    ScriptProperty* p = o ? o->findPropertyByText(name) : nullptr;
    return p && p->value.isObject() ? p->value.object : nullptr;
  }
};
