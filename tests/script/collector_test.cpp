// The collector frees what counts cannot (cycles, objects kept only by garbage) and keeps
// everything a root reaches, however deep the graph.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/player/core_context.h"
#include "core/script/collector.h"
#include "core/script/scope_chain.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_core_context.h"

namespace {

// The engine's own host: every object is filed in the engine's object table.
class CollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();
  }
  CollectorTest() : objectsAtStart_(liveObjects()) {}
  void TearDown() override {
    engine.collectNow();
    EXPECT_EQ(liveObjects(), objectsAtStart_) << "script objects left";
    EXPECT_EQ(engine.objectTable.count(), 0);
  }
  static int liveObjects() { return CoreContext::scriptObjectPool().pool().blocksInUse(); }
  int made() const { return liveObjects() - objectsAtStart_; }

  // A new object; the caller owns one reference.
  ScriptObject* object() { return ScriptObject::create(&engine); }
  void link(ScriptObject* from, const char* name, ScriptObject* to) {
    ScriptValue v;
    v.setObject(to);
    from->setPropertyByText(name, v, false, 0);
  }
  // An object that only the collector can free: it refers to itself.
  ScriptObject* selfCycle() {
    ScriptObject* o = object();
    link(o, "self", o);
    return o;
  }

  TestCoreContext core;
  ScriptHost host;
  ScriptEngine engine{nullptr, &core, &host};

 private:
  int objectsAtStart_;
};

TEST_F(CollectorTest, EveryCountedObjectIsFiledUntilItGoes) {
  ScriptObject* o = object();
  EXPECT_TRUE(engine.objectTable.contains(o));
  EXPECT_EQ(engine.objectTable.count(), 1);
  o->release();
  EXPECT_EQ(engine.objectTable.count(), 0);
}

TEST_F(CollectorTest, ACycleOfTwoIsFreedThoughTheirCountsWouldKeepIt) {
  ScriptObject* a = object();
  ScriptObject* b = object();
  link(a, "b", b);
  link(b, "a", a);
  a->release();
  b->release();
  EXPECT_EQ(made(), 2);
  EXPECT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), 0);
  EXPECT_EQ(engine.objectTable.count(), 0);
}

// Each way one object can reach another: the target (in a cycle of its own, so its count alone
// never frees it) lives while a held object reaches it, and goes with the holder.
struct ReachCase {
  const char* path;
  void (*connect)(CollectorTest& t, ScriptEngine& engine, ScriptObject* holder, ScriptObject* target);
};

class CollectorReachTest : public CollectorTest, public ::testing::WithParamInterface<ReachCase> {
 public:
  using CollectorTest::link;
};

const ReachCase kReachCases[] = {
    {"member", [](CollectorTest&, ScriptEngine&, ScriptObject* h, ScriptObject* t) {
       ScriptValue v;
       v.setObject(t);
       h->setPropertyByText("m", v, false, 0);
     }},
    {"getter", [](CollectorTest&, ScriptEngine&, ScriptObject* h, ScriptObject* t) {
       ScriptValue get, set;
       t->native = [](NativeCall*) {};
       get.setObject(t);
       set.setNull();
       ASSERT_TRUE(h->addAccessorProperty("m", get, set));
     }},
    {"setter", [](CollectorTest&, ScriptEngine&, ScriptObject* h, ScriptObject* t) {
       ScriptValue get, set;
       t->native = [](NativeCall*) {};
       set.setObject(t);
       get.setObject(h);
       h->native = [](NativeCall*) {};
       ASSERT_TRUE(h->addAccessorProperty("m", get, set));
     }},
    {"linked object", [](CollectorTest&, ScriptEngine&, ScriptObject* h, ScriptObject* t) { h->setLinkedObject(t); }},
    {"watch callback", [](CollectorTest&, ScriptEngine& e, ScriptObject* h, ScriptObject* t) {
       ScriptValue callback, data;
       t->native = [](NativeCall*) {};
       callback.setObject(t);
       NameReference name(e.intern("w"));
       ASSERT_TRUE(h->addWatch(name.get(), callback, data));
     }},
    {"watch data", [](CollectorTest& test, ScriptEngine& e, ScriptObject* h, ScriptObject* t) {
       ScriptObject* f = ScriptObject::create(&e);
       f->native = [](NativeCall*) {};
       ScriptValue callback, data;
       callback.setObject(f);
       f->release();
       data.setObject(t);
       NameReference name(e.intern("w"));
       ASSERT_TRUE(h->addWatch(name.get(), callback, data));
       (void)test;
     }},
    {"interface", [](CollectorTest&, ScriptEngine&, ScriptObject* h, ScriptObject* t) {
       auto* array = static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue)));
       new (array) ScriptValue();
       array[0].setObject(t);
       h->setInterfaces(array, 1);
     }},
    {"saved scope", [](CollectorTest&, ScriptEngine& e, ScriptObject* h, ScriptObject* t) {
       ScopeChain scope(&e);
       scope.pushObject(t, false);  // weak: only the collector sees this path
       const std::uint8_t body[] = {0};
       h->setFunctionBody(body, 1, nullptr, &scope, 0);
     }},
};

TEST_P(CollectorReachTest, AHeldObjectKeepsWhatItReachesAndFreesItWhenLetGo) {
  ScriptObject* holder = object();
  ScriptObject* target = selfCycle();
  GetParam().connect(*this, engine, holder, target);
  target->release();  // only the holder (and its own cycle) keeps it now
  holder->hold();
  holder->release();
  int live = made();
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), live) << "reachable objects were freed";
  EXPECT_TRUE(engine.objectTable.contains(target));
  EXPECT_NE(target->findPropertyByText("self"), nullptr);

  // Let go of the holder: a cycle through it to the target keeps every count above 0.
  link(target, "back", holder);
  holder->releaseHold();
  EXPECT_EQ(made(), live);
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, CollectorReachTest, ::testing::ValuesIn(kReachCases),
                         [](const auto& info) {
                           std::string s;
                           for (const char* c = info.param.path; *c; ++c) s += (*c == ' ') ? '_' : *c;
                           return s;
                         });

TEST_F(CollectorTest, GarbageThatReachesALiveObjectLeavesItAlive) {
  ScriptObject* live = selfCycle();
  ScriptObject* garbage = selfCycle();
  link(garbage, "live", live);
  garbage->release();
  live->hold();
  live->release();
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), 1);
  // Its count lost the garbage's reference and keeps its own.
  EXPECT_EQ(live->referenceCount, 1);
  live->findPropertyByText("self")->value.clear();
  EXPECT_TRUE(live->releaseHold());
}

TEST_F(CollectorTest, AMillionNodeListIsMarkedAndFreedWithoutRecursion) {
  constexpr int kNodes = 1000000;
  ScriptObject* head = object();
  ScriptObject* node = head;
  for (int i = 1; i < kNodes; ++i) {
    ScriptObject* next = object();
    link(node, "next", next);
    if (node != head) node->release();
    node = next;
  }
  link(node, "head", head);  // a cycle, so the counts never free the list one by one
  node->release();
  head->hold();
  head->release();
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), kNodes);
  head->releaseHold();
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), 0);
}

TEST_F(CollectorTest, AHundredThousandDeepNestingThroughMixedPathsIsKept) {
  constexpr int kDepth = 100000;
  ScriptObject* root = object();
  ScriptObject* outer = root;
  for (int i = 1; i < kDepth; ++i) {
    ScriptObject* inner = object();
    ScriptValue v;
    v.setObject(inner);
    switch (i % 3) {
      case 0: outer->setPropertyByText("child", v, false, 0); break;
      case 1: outer->setLinkedObject(inner); break;
      default: {
        inner->native = [](NativeCall*) {};
        ScriptValue noSetter;
        noSetter.setNull();
        outer->addAccessorProperty("child", v, noSetter);
      }
    }
    v.clear();
    if (outer != root) outer->release();
    outer = inner;
  }
  link(outer, "root", root);
  outer->release();
  root->hold();
  root->release();
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), kDepth);
  root->releaseHold();
  ASSERT_TRUE(engine.collectNow());
  EXPECT_EQ(made(), 0);
}

TEST_F(CollectorTest, CollectionIsDueAfterThePeriodOrWhenTheTableGrewByMoreThanAQuarter) {
  ScopedFakeClock clock(1000);
  ScriptObject* keep[8];
  for (ScriptObject*& o : keep) {
    o = object();
    o->hold();
    o->release();
  }
  engine.collectNow();  // threshold 8 * 5 / 4 = 10
  EXPECT_EQ(engine.collectorClock.threshold, 10);
  ScriptObject* a = selfCycle();
  ScriptObject* b = selfCycle();
  a->release();
  b->release();
  EXPECT_FALSE(engine.collectGarbage()) << "10 objects are not above the threshold";
  EXPECT_EQ(made(), 10);
  ScriptObject* c = selfCycle();
  c->release();
  EXPECT_TRUE(engine.collectGarbage());
  EXPECT_EQ(made(), 8);

  ScriptObject* d = selfCycle();
  d->release();
  clock.advance(CollectorClock::kPeriodMs);
  EXPECT_FALSE(engine.collectGarbage()) << "exactly the period is not past it";
  clock.advance(1);
  EXPECT_TRUE(engine.collectGarbage());
  EXPECT_EQ(made(), 8);
  for (ScriptObject* o : keep) o->releaseHold();
}

TEST_F(CollectorTest, TheEnginesTeardownFreesItsGarbageAndKeepsHeldObjects) {
  int before = liveObjects();
  ScriptObject* held = nullptr;
  {
    ScriptHost ownHost;
    ScriptEngine local(nullptr, &core, &ownHost);
    ScriptObject* a = ScriptObject::create(&local);
    ScriptObject* b = ScriptObject::create(&local);
    ScriptValue v;
    v.setObject(b);
    a->setPropertyByText("b", v, false, 0);
    v.setObject(a);
    b->setPropertyByText("a", v, false, 0);
    v.clear();
    a->release();
    b->release();
    held = ScriptObject::create(&local);
    held->hold();
    held->release();
  }
  EXPECT_EQ(liveObjects(), before + 1);
  held->setEngine(nullptr);
  held->releaseHold();
  EXPECT_EQ(liveObjects(), before);
}

// With a player, the own objects of its movies are roots: a clip's variables keep what they
// refer to for as long as the clip is there.
TEST_F(CollectorTest, AClipsVariablesKeepObjectsWhileTheClipIsThere) {
  HeadlessHost player(&core);
  ScriptHost playerHost;
  ScriptEngine playerEngine(&player, &core, &playerHost);
  int before = liveObjects();
  ScriptObject own(&core);
  own.setTimeline(&player.rootMovie);
  // The player's own engine made the root's object: it is put back for that engine to free.
  ScriptObject* playersOwn = player.rootMovie.scriptObject;
  player.rootMovie.scriptObject = &own;
  ScriptObject* value = ScriptObject::create(&playerEngine);
  ScriptValue v;
  v.setObject(value);
  value->setPropertyByText("self", v, false, 0);
  own.setPropertyByText("kept", v, false, 0);
  v.clear();
  value->release();
  ASSERT_TRUE(playerEngine.collectNow());
  EXPECT_EQ(liveObjects(), before + 1);
  EXPECT_TRUE(playerEngine.objectTable.contains(value));

  // The clip goes: its object lets go of its variables, and the cycle is left to the collector.
  player.rootMovie.scriptObject = nullptr;
  own.dispose();
  EXPECT_EQ(liveObjects(), before + 1);
  ASSERT_TRUE(playerEngine.collectNow());
  EXPECT_EQ(liveObjects(), before);
  player.rootMovie.scriptObject = playersOwn;
}

}  // namespace
