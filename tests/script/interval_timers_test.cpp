// Interval timers on the fake clock: ids, cancelling, runs between frames, the snapshot that
// callbacks cannot disturb, targets that go, and what the timers keep for the collector.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/player/core_context.h"
#include "core/script/interval_timers.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_core_context.h"

namespace {

struct Call {
  ScriptObject* self;
  std::string method;  // empty: the target itself was called
  std::vector<ScriptValue> arguments;
};

// Records each call the timers make (first argument first) and lets a test act inside it.
class CallRecordingHost : public ScriptHost {
 public:
  bool callFunction(ScriptObject* self, InternedName* name, std::int32_t argc, ScriptObject*) override {
    Call c{self, name ? name->text : "", std::vector<ScriptValue>(static_cast<std::size_t>(argc))};
    for (auto& a : c.arguments) engine->popValue(a);
    calls.push_back(c);
    if (onCall) onCall(calls.back());
    engine->pushSlot();
    return false;
  }
  std::vector<Call> calls;
  std::function<void(const Call&)> onCall;
};

class IntervalTimerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();
  }
  IntervalTimerTest() : objectsAtStart_(liveObjects()) {}
  void TearDown() override {
    host.onCall = nullptr;
    host.calls.clear();
    timers().clearTimers();
    for (ScriptObject* o : held_) o->releaseHold();
    engine.collectNow();
    EXPECT_EQ(liveObjects(), objectsAtStart_) << "script objects left";
  }
  static int liveObjects() { return CoreContext::scriptObjectPool().pool().blocksInUse(); }
  IntervalTable& timers() { return engine.intervals; }

  // An object the test holds until its end.
  ScriptObject* target() {
    ScriptObject* o = ScriptObject::create(&engine);
    o->hold();
    o->release();
    held_.push_back(o);
    return o;
  }
  double add(ScriptObject* t, double interval, const char* method = nullptr) {
    double id = -1;
    EXPECT_TRUE(timers().add(t, method, interval, 0, nullptr, &id));
    return id;
  }
  int callsOf(ScriptObject* self) {
    int n = 0;
    for (const Call& c : host.calls) n += c.self == self;
    return n;
  }

  ScopedFakeClock clock{0};
  TestCoreContext core;
  CallRecordingHost host;
  ScriptEngine engine{nullptr, &core, &host};

 private:
  std::vector<ScriptObject*> held_;
  int objectsAtStart_;
};

TEST_F(IntervalTimerTest, IdsCountFromOneAndACancelCountsOnce) {
  ScriptObject* t = target();
  EXPECT_EQ(add(t, 50), 1.0);
  EXPECT_EQ(add(t, 50), 2.0);
  EXPECT_TRUE(timers().cancel(1));
  EXPECT_FALSE(timers().cancel(1));
  EXPECT_FALSE(timers().cancel(7));
  EXPECT_TRUE(timers().contains(1)) << "a cancelled timer waits for the next purge";
  timers().runAll();
  EXPECT_FALSE(timers().contains(1));
  EXPECT_TRUE(timers().contains(2));
}

TEST_F(IntervalTimerTest, AddAnswersFailureRatherThanAnId) {
  ScriptObject* t = target();
  add(t, 50);
  timers().nextId = 1.0;  // the next id is taken
  double id = -1;
  EXPECT_FALSE(timers().add(t, nullptr, 50, 0, nullptr, &id));
  EXPECT_EQ(id, -1);
  EXPECT_EQ(timers().count(), 1);
  timers().shutDown();  // a closed table files nothing
  timers().nextId = 5.0;
  EXPECT_FALSE(timers().add(t, nullptr, 50, 0, nullptr, &id));
  EXPECT_EQ(id, -1);
  timers().open(&engine, &core);
}

// A play timer at a tenth of an 83 ms frame ticks every 8 ms; a timer's period counts from the
// end of its previous call.
TEST_F(IntervalTimerTest, OnlyTimersFasterThanTheFrameRunBetweenFrameTicks) {
  ASSERT_EQ(timers().msPerFrame(), 83);
  ScriptObject* fast = target();
  ScriptObject* slow = target();
  add(fast, 10);
  add(slow, 100);
  EXPECT_EQ(timers().fastCount, 1);
  for (std::uint32_t t = 8; t < 83; t += 8) {
    clock.set(t);
    timers().runFastTimers();
  }
  // Due at 16, 32, 48, 64 and 80: 8 ms after each call is still short of 10.
  EXPECT_EQ(callsOf(fast), 5);
  EXPECT_EQ(callsOf(slow), 0);
  clock.set(83);
  timers().runAll();
  EXPECT_EQ(callsOf(fast), 5) << "3 ms after the last call";
  EXPECT_EQ(callsOf(slow), 0);
  clock.set(166);
  timers().runAll();
  EXPECT_EQ(callsOf(slow), 1);
  EXPECT_EQ(callsOf(fast), 6);
}

TEST_F(IntervalTimerTest, WithoutAFastTimerNothingRunsBetweenFrames) {
  ScriptObject* t = target();
  double id = add(t, 20);
  clock.set(100);
  timers().cancel(id);
  EXPECT_EQ(timers().fastCount, 0) << "a cancelled timer leaves the fast count";
  add(t, 100);
  timers().runFastTimers();
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(IntervalTimerTest, ArgumentsArriveFirstFirstAndMethodsByName) {
  ScriptObject* t = target();
  ScriptValue args[2];
  args[0].setNumber(1);
  args[1].setString("two", 7);
  double id = 0;
  ASSERT_TRUE(timers().add(t, "tick", 0, 2, args, &id));
  timers().runAll();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].self, t);
  EXPECT_EQ(host.calls[0].method, "tick");
  ASSERT_EQ(host.calls[0].arguments.size(), 2u);
  EXPECT_EQ(host.calls[0].arguments[0].number, 1);
  EXPECT_TRUE(host.calls[0].arguments[1].isString());
  EXPECT_EQ(engine.depth(), 0) << "the result is dropped";
}

TEST_F(IntervalTimerTest, ATimerCancellingItselfAndAnotherInItsCall) {
  ScriptObject* a = target();
  ScriptObject* b = target();
  ScriptObject* c = target();
  double ida = add(a, 0), idb = add(b, 0), idc = add(c, 0);
  bool stillFiledInside = false;
  host.onCall = [&](const Call& call) {
    if (call.self != a && call.self != b) return;
    // Whichever of the two runs first cancels both.
    timers().cancel(ida);
    timers().cancel(idb);
    stillFiledInside = timers().contains(ida) && timers().contains(idb);
  };
  timers().runAll();
  EXPECT_EQ(callsOf(a) + callsOf(b), 1);
  EXPECT_EQ(callsOf(c), 1);
  EXPECT_TRUE(stillFiledInside);
  EXPECT_FALSE(timers().contains(ida));
  EXPECT_FALSE(timers().contains(idb));
  EXPECT_TRUE(timers().contains(idc));
}

// Timers filed by a callback (enough to make the table grow) wait for the next run; none of the
// timers there before runs twice or is skipped.
TEST_F(IntervalTimerTest, TimersAddedInACallbackNeitherRunNowNorDisturbTheRun) {
  std::vector<ScriptObject*> first;
  for (int i = 0; i < 10; ++i) first.push_back(target());
  for (ScriptObject* t : first) add(t, 0);
  ScriptObject* later = target();
  bool added = false;
  host.onCall = [&](const Call&) {
    if (added) return;
    added = true;
    for (int i = 0; i < 300; ++i) add(later, 0);
  };
  timers().runAll();
  for (ScriptObject* t : first) EXPECT_EQ(callsOf(t), 1);
  EXPECT_EQ(callsOf(later), 0);
  timers().runAll();
  for (ScriptObject* t : first) EXPECT_EQ(callsOf(t), 2);
  EXPECT_EQ(callsOf(later), 300);
}

TEST_F(IntervalTimerTest, ATimerWhoseTargetWentCancelsItselfAndGoesAtTheNextFrameTick) {
  ScriptObject* gone = ScriptObject::create(&engine);
  double id = add(gone, 5);
  gone->release();
  clock.set(10);
  timers().runFastTimers();
  EXPECT_TRUE(timers().contains(id));
  EXPECT_FALSE(timers().cancel(id)) << "it cancelled itself";
  EXPECT_EQ(timers().fastCount, 0);
  timers().runAll();
  EXPECT_FALSE(timers().contains(id));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(IntervalTimerTest, TimersKeepTheirTargetsAndArgumentsFromTheCollector) {
  int before = liveObjects();
  // A target and an argument that only the timer reaches (each in a cycle of its own).
  ScriptObject* t = ScriptObject::create(&engine);
  ScriptObject* argument = ScriptObject::create(&engine);
  ScriptValue v;
  v.setObject(t);
  t->setPropertyByText("self", v, false, 0);
  v.setObject(argument);
  argument->setPropertyByText("self", v, false, 0);
  double id = 0;
  ASSERT_TRUE(timers().add(t, nullptr, 10, 1, &v, &id));
  v.clear();
  t->release();
  argument->release();
  engine.collectNow();
  EXPECT_EQ(liveObjects(), before + 2);
  timers().cancel(id);
  timers().runAll();
  engine.collectNow();
  EXPECT_EQ(liveObjects(), before);
}

// The script function's argument forms: a callable first argument takes the interval next, any
// other object a method name and then the interval.
struct StartCase {
  const char* name;
  std::vector<std::string> forms;  // "f" callable, "o" plain object, "s" text, "n" number, "u" Undefined
  bool starts;
  const char* method;
  int extraArguments;
};

class IntervalNativeTest : public IntervalTimerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(IntervalNativeTest, StartsOnlyWithTheArgumentsItNeeds) {
  const StartCase& c = GetParam();
  ScriptObject* f = target();
  f->native = [](NativeCall*) {};
  ScriptObject* o = target();
  std::vector<ScriptValue> values(c.forms.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& k = c.forms[i];
    if (k == "f") values[i].setObject(f);
    if (k == "o") values[i].setObject(o);
    if (k == "s") values[i].setString("tick", 7);
    if (k == "n") values[i].setNumber(25.7);
  }
  NativeCall call{nullptr, &engine, nullptr, static_cast<std::int32_t>(values.size()), values.data(), 0, {}, {}, 0};
  nativeIntervalTimer(&call);
  ASSERT_EQ(call.result.isNumber(), c.starts);
  if (!c.starts) {
    EXPECT_EQ(timers().count(), 0);
    return;
  }
  IntervalTimer* t = timers().timer(call.result.number);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->methodName ? std::string(t->methodName) : std::string(), c.method);
  EXPECT_EQ(t->argumentCount, c.extraArguments);
  EXPECT_EQ(t->interval, 25) << "the interval is an integer";

  NativeCall cancel{nullptr, &engine, nullptr, 1, &call.result, 0, {}, {}, 1};
  nativeIntervalTimer(&cancel);
  EXPECT_TRUE(t->cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IntervalNativeTest,
    ::testing::Values(StartCase{"FunctionAndInterval", {"f", "n"}, true, "", 0},
                      StartCase{"FunctionIntervalAndArguments", {"f", "n", "s", "o"}, true, "", 2},
                      StartCase{"ObjectMethodAndInterval", {"o", "s", "n", "n"}, true, "tick", 1},
                      StartCase{"ObjectWithoutInterval", {"o", "s"}, false, "", 0},
                      StartCase{"ObjectWithUndefinedInterval", {"o", "s", "u"}, false, "", 0},
                      StartCase{"UndefinedSecondArgument", {"f", "u"}, false, "", 0},
                      StartCase{"NotAnObject", {"n", "n"}, false, "", 0},
                      StartCase{"OneArgument", {"f"}, false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The player's tick runs the fast timers while no frame is due and every timer on a frame.
TEST_F(IntervalTimerTest, ThePlayersTickRunsTheTimers) {
  HeadlessHost player(&core);
  CallRecordingHost playerHost;
  ScriptEngine playerEngine(&player, &core, &playerHost);
  player.movieReady = 1;
  player.rootMovie.frameDelayMs = 83;
  player.nextFrameTime = 83;
  ScriptObject* fast = ScriptObject::create(&playerEngine);
  fast->hold();
  fast->release();
  double id = 0;
  ASSERT_TRUE(playerEngine.intervals.add(fast, nullptr, 10, 0, nullptr, &id));
  clock.set(10);
  player.tick();
  EXPECT_EQ(playerHost.calls.size(), 1u) << "between frames";
  playerEngine.intervals.cancel(id);
  clock.set(83);
  player.tick();
  EXPECT_FALSE(playerEngine.intervals.contains(id)) << "the frame tick purges cancelled timers";
  playerHost.calls.clear();
  fast->releaseHold();
}

}  // namespace
