#pragma once
// A script engine without a player, with a host double that records what the engine asks of
// the parts not built yet, and checks that every test gives back the object and member
// records it took.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/player/core_context.h"
#include "core/script/clip_reference.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"
#include "tests/support/test_core_context.h"

// Stand-ins for security contexts: only their addresses matter here.
struct FakeContext {
  int id;
};
inline SecurityContext* asContext(FakeContext& c) { return reinterpret_cast<SecurityContext*>(&c); }

class TestHost : public ScriptHost {
 public:
  // Called with this and the arguments, first argument first; answers the result.
  using Callable = std::function<ScriptValue(ScriptObject* self, std::vector<ScriptValue>& arguments)>;

  bool mayAccess(ScriptObject*, int mode) override {
    ++accessQuestions;
    lastAccessMode = mode;
    return allowAccess;
  }
  void retainContext(SecurityContext* c) override {
    if (c) ++contextCounts[c];
  }
  void releaseContext(SecurityContext* c) override {
    if (c) --contextCounts[c];
  }
  void fileObject(ScriptObject*) override { ++filed; }
  void removeObject(ScriptObject*) override { --filed; }
  double toNumber(const ScriptValue& v) override {
    ++numberConversions;
    return ScriptHost::toNumber(v);
  }
  bool callFunction(ScriptObject* self, InternedName*, std::int32_t argc, ScriptObject* function) override {
    std::vector<ScriptValue> arguments(static_cast<std::size_t>(argc));
    for (auto& a : arguments) engine->popValue(a);
    ScriptValue result;
    auto found = functions.find(function);
    if (found != functions.end()) result = found->second(self, arguments);
    engine->pushCopy(result);
    return false;
  }
  bool attachClassByText(ScriptObject*, const char* name, bool) override {
    attachedClasses.push_back(name);
    return true;
  }
  char* targetPath(Timeline* t) override {
    auto found = paths.find(t);
    return found == paths.end() ? nullptr : duplicateText(found->second.c_str());
  }
  ScriptObject* resolveTargetPath(const char* path) override {
    auto found = clipsByPath.find(path);
    return found == clipsByPath.end() ? nullptr : found->second;
  }
  char* variablePath(Timeline* t, InternedName* name) override {
    auto found = paths.find(t);
    std::string path = (found == paths.end() ? std::string() : found->second) + ":" + name->text;
    return duplicateText(path.c_str());
  }
  bool isClassLibraryTimeline(Timeline* t) override { return t == classLibrary; }
  bool fileDirtyVariable(InternedName* path, ScriptProperty*) override {
    dirty.push_back(path->text);
    return true;
  }
  void removeDirtyVariable(InternedName* path, ScriptProperty*) override {
    undirtied.push_back(path ? path->text : "");
  }
  void clearBoundFields(InternedName* path) override { clearedFields.push_back(path->text); }

  bool allowAccess = false;
  int accessQuestions = 0;
  int lastAccessMode = -1;
  int numberConversions = 0;
  int filed = 0;
  std::map<SecurityContext*, int> contextCounts;
  std::map<ScriptObject*, Callable> functions;
  std::vector<std::string> attachedClasses;
  std::map<Timeline*, std::string> paths;
  std::map<std::string, ScriptObject*> clipsByPath;
  Timeline* classLibrary = nullptr;
  std::vector<std::string> dirty, undirtied, clearedFields;
};

class ScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();  // the script object pool, at the record size just set
  }

  // Counted before any derived fixture makes its objects.
  ScriptTest()
      : objectsAtStart_(CoreContext::scriptObjectPool().pool().blocksInUse()),
        membersAtStart_(scriptPropertyPool().pool().blocksInUse()) {}
  void TearDown() override {
    engine.cutStackTo(0);
    EXPECT_EQ(CoreContext::scriptObjectPool().pool().blocksInUse(), objectsAtStart_) << "script objects left";
    EXPECT_EQ(scriptPropertyPool().pool().blocksInUse(), membersAtStart_) << "members left";
    EXPECT_EQ(host.filed, 0) << "objects left in the object table";
    // Only the well-known names and the twins they made may be left.
    int twins = 0;
    for (InternedName* n : engine.wellKnownNames) twins += !n->isInteger() && n->twin && n->twin != n;
    EXPECT_EQ(engine.names.entryCount(), kWellKnownNameCount + twins) << "names left";
  }

  // Runs code as version 6 (names ignore case) or 7 (names respect case) and the like.
  void runAs(int version) {
    engine.setRunningVersion(version);
    engine.setCaseSensitiveNames(version >= 7);
  }
  InternedName* name(const char* text) { return engine.intern(text); }

  // A function object whose calls the host answers with `body`.
  ScriptValue function(TestHost::Callable body) {
    ScriptValue f;
    f.setNewObject(&engine);
    f.object->native = [](NativeCall*) {};
    host.functions[f.object] = std::move(body);
    return f;
  }
  static ScriptValue number(double x) {
    ScriptValue v;
    v.setNumber(x);
    return v;
  }
  ScriptValue text(const char* t) {
    ScriptValue v;
    v.setString(t, engine.runningVersion());
    return v;
  }
  static std::string textOf(const ScriptValue& v) {
    char* t = v.stringText();
    std::string s = t;
    freeMemory(t);
    return s;
  }
  // A member's value, or Undefined when there is none.
  ScriptValue member(ScriptObject* o, const char* text) {
    ScriptProperty* p = o->findPropertyByText(text);
    return p ? p->value : ScriptValue();
  }

  TestCoreContext core;
  TestHost host;
  ScriptEngine engine{nullptr, &core, &host};

 private:
  int objectsAtStart_;
  int membersAtStart_;
};
