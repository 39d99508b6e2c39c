/*
 * Calls script functions again and again at millisecond intervals, keeping the pending timers in a
 * hash table filed by number. A script starts a timer through nativeIntervalTimer, which files it
 * with IntervalTable::add; later ticks enter at runIntervalTimers, which lists the filed ids and
 * lets each timer decide in run whether it is due. Cancelling only sets a flag, and the memory
 * goes in the purge that ends a full pass, so a callback may cancel its own timer. The shared
 * fastCount, raised by add and lowered by cancel, lets a tick between frames return at once when
 * it is zero.
 */
#include "core/script/interval_timers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/player/player.h"
#include "core/script/clip_reference.h"
#include "core/script/collector.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"

namespace {

// Ids are kept as doubles and filed by their integer part.
std::uintptr_t idKey(double id) {
  // The bound lies just below 2^63 (about 9.22e18), which keeps the signed cast defined; NaN,
  // infinities and larger values share key 0. An id of 3.7 files as 3.
  if (!std::isfinite(id) || std::fabs(id) >= 9.2e18) return 0;
  return static_cast<std::uintptr_t>(static_cast<std::int64_t>(id));
}

}  // namespace

// ---------------------------------------------------------------- one timer

IntervalTimer::~IntervalTimer() {
  if (target) target->release();
  freeMemory(methodName);
  if (arguments) {
    // The values were built in raw memory, so they are destroyed by hand before the block goes.
    for (std::int32_t i = 0; i < argumentCount; ++i) arguments[i].~ScriptValue();
    freeMemory(arguments);
  }
}

bool IntervalTimer::init(ScriptEngine* owner, ScriptObject* object, const char* method, double ms,
                         std::int32_t count, const ScriptValue* values) {
  engine = owner;
  interval = ms;
  lastRun = currentTime();
  target = object->selfReference();
  if (!target) return false;
  // Counted before any later step can fail, so the destructor's release always has its match.
  target->addReference();
  if (method) {
    methodName = duplicateText(method);
    if (!methodName) return false;
  }
  if (count > 0) {
    arguments = static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue) * static_cast<std::size_t>(count)));
    if (!arguments) return false;
    for (std::int32_t i = 0; i < count; ++i) new (&arguments[i]) ScriptValue(values[i]);
    // Set only after the copies exist, because the destructor destroys exactly argumentCount
    // values.
    argumentCount = count;
  }
  return true;
}

// The comparison is strict: with 83 ms frames an interval of 82 counts as fast and 83 does not,
// although run still lets 83 through between frames.
bool IntervalTimer::isFasterThanFrames() const { return engine && engine->intervals.msPerFrame() > interval; }

void IntervalTimer::run(bool betweenFrames) {
  // An earlier callback of the same pass may have cancelled this timer after its id was listed.
  if (cancelled) return;
  if (betweenFrames && interval > engine->intervals.msPerFrame()) return;
  ScriptObject* object = target->resolve(false);
  if (!object) {
    // A target that no longer resolves cancels its own timer; the entry itself stays until the
    // purge, since this object is still running.
    engine->intervals.cancel(static_cast<double>(filedKey));
    return;
  }
  std::uint32_t now = currentTime();
  // With an interval of 100 and a last run at 1000, a tick at 1099 returns and one at 1100 runs
  // the callback.
  if (timeDifference(now, lastRun) < interval) return;

  std::int32_t depth = engine->depth();
  bool pushedAll = true;
  // Pushed last to first, so the first argument ends up on top of the stack.
  for (std::int32_t i = argumentCount - 1; i >= 0 && pushedAll; --i) pushedAll = engine->pushCopy(arguments[i]);
  if (pushedAll) {
    InternedName* name = methodName ? engine->intern(methodName) : nullptr;
    // A method name that could not be interned skips the call; going on with a null name would
    // mean calling the target itself.
    if (!methodName || name) {
      // The call's timeline is the root movie's, like code of the first frame.
      bool pushed = engine->host->callFunction(object, name, argumentCount, methodName ? nullptr : object);
      if (pushed) engine->host->runPendingActions(1);
    }
    if (name) name->release();
  }
  // Drops whatever is left above the remembered depth, be it a result or a half-finished set of
  // arguments.
  engine->cutStackTo(depth);

  if (Player* player = engine->player) {
    if (player->windowUpdateRequested) {
      player->hostUpdateWindow();
      player->windowUpdateRequested = 0;
    }
  }
  // Read again after the callback, so the next interval counts from its end: a 30 ms callback with
  // an interval of 100 starts at most about every 130 ms.
  lastRun = currentTime();
}

// Timers that are cancelled but not yet purged are marked too, as they still hold their target and
// arguments.
void IntervalTimer::markReachable(ObjectMarker& marker) {
  if (target) marker.mark(target->resolve(true));
  for (std::int32_t i = 0; i < argumentCount; ++i) marker.markValue(arguments[i]);
}

// ---------------------------------------------------------------- the table

IntervalTable::~IntervalTable() { shutDown(); }

void IntervalTable::open(ScriptEngine* owner, HashEntryPool* pool) {
  engine = owner;
  init(pool, kBuckets);
}

void IntervalTable::releaseEntry(std::uintptr_t, std::uintptr_t value) {
  auto* timer = reinterpret_cast<IntervalTimer*>(value);
  if (!timer) return;
  timer->~IntervalTimer();
  freeMemory(timer);
}

std::int32_t IntervalTable::msPerFrame() const {
  if (engine && engine->player) return engine->player->frameDelay();
  return framePeriodWithoutPlayer;
}

bool IntervalTable::contains(double id) { return timer(id) != nullptr; }

IntervalTimer* IntervalTable::timer(double id) {
  std::uintptr_t value = 0;
  if (!find(idKey(id), &value)) return nullptr;
  return reinterpret_cast<IntervalTimer*>(value);
}

bool IntervalTable::add(ScriptObject* target, const char* methodName, double interval, std::int32_t argumentCount,
                        const ScriptValue* arguments, double* outId) {
  if (!target || size() == 0 || contains(nextId)) return false;
  void* block = allocateMemory(sizeof(IntervalTimer));
  if (!block) return false;
  auto* timer = new (block) IntervalTimer();
  timer->filedKey = idKey(nextId);
  if (!timer->init(engine, target, methodName, interval, argumentCount, arguments) ||
      !insert(idKey(nextId), reinterpret_cast<std::uintptr_t>(timer))) {
    // One path undoes both failures, a half-filled timer and a refused insert. releaseEntry
    // ignores the key, hence the 0.
    releaseEntry(0, reinterpret_cast<std::uintptr_t>(timer));
    return false;
  }
  *outId = nextId;
  // Moves on only after success, so a failed add leaves the number for the next one.
  nextId += 1.0;
  if (timer->isFasterThanFrames()) ++fastCount;
  return true;
}

bool IntervalTable::cancel(double id) {
  IntervalTimer* t = timer(id);
  if (!t || t->cancelled) return false;
  t->cancelled = 1;
  // The test depends on the frame delay at this moment, which can differ from the one add saw; the
  // guard keeps the count from going below zero.
  if (t->isFasterThanFrames() && fastCount > 0) --fastCount;
  return true;
}

namespace {

struct IdList {
  ~IdList() { freeMemory(ids); }
  std::uintptr_t* ids = nullptr;
  std::int32_t count = 0;
};

void listId(std::uintptr_t value, void* userData) {
  auto* list = static_cast<IdList*>(userData);
  list->ids[list->count++] = reinterpret_cast<IntervalTimer*>(value)->filedKey;
}

void listCancelledId(std::uintptr_t value, void* userData) {
  auto* t = reinterpret_cast<IntervalTimer*>(value);
  if (!t->cancelled) return;
  auto* list = static_cast<IdList*>(userData);
  list->ids[list->count++] = t->filedKey;
}

void markTimer(std::uintptr_t value, void* userData) {
  reinterpret_cast<IntervalTimer*>(value)->markReachable(*static_cast<ObjectMarker*>(userData));
}

}  // namespace

void IntervalTable::runSnapshot(bool betweenFrames) {
  if (count() == 0) return;
  IdList list;
  list.ids = static_cast<std::uintptr_t*>(allocateMemory(sizeof(std::uintptr_t) * static_cast<std::size_t>(count())));
  if (!list.ids) return;
  forEach(listId, &list);
  for (std::int32_t i = 0; i < list.count; ++i) {
    std::uintptr_t value = 0;
    // Each id is looked up again, because an earlier callback may have emptied the table and a
    // kept pointer would dangle.
    if (find(list.ids[i], &value)) reinterpret_cast<IntervalTimer*>(value)->run(betweenFrames);
  }
}

void IntervalTable::runAll() {
  runSnapshot(false);
  // Purging has to wait until the pass is over, or a timer that cancelled itself would be freed
  // while its run still uses it.
  purgeCancelled();
}

void IntervalTable::runFastTimers() {
  if (fastCount > 0) runSnapshot(true);
}

void IntervalTable::purgeCancelled() {
  if (count() == 0) return;
  // Nothing may leave the table during a walk: the cancelled ids are listed first.
  IdList list;
  list.ids = static_cast<std::uintptr_t*>(allocateMemory(sizeof(std::uintptr_t) * static_cast<std::size_t>(count())));
  if (!list.ids) return;
  forEach(listCancelledId, &list);
  for (std::int32_t i = 0; i < list.count; ++i) remove(list.ids[i]);
}

void IntervalTable::markAll(ObjectMarker& marker) { forEach(markTimer, &marker); }

void IntervalTable::clearTimers() {
  clear();
  // clear does not go through cancel, so the count has to be reset here.
  fastCount = 0;
}

void IntervalTable::shutDown() {
  clearTimers();
  dispose();
}

void ScriptEngine::runIntervalTimers(bool betweenFrames) {
  if (betweenFrames) intervals.runFastTimers();
  else intervals.runAll();
}

// ---------------------------------------------------------------- the script functions

void nativeIntervalTimer(NativeCall* call) {
  ScriptEngine* engine = call->engine;
  ScriptHost* host = engine->host;
  ScriptValue* a = call->arguments;
  std::int32_t n = call->argumentCount;
  if (call->selector == 0) {
    if (n < 2 || a[1].isUndefined()) return;
    if (!a[0].isObject() && !a[0].isClip()) return;
    ScriptObject* target = host->toObject(a[0]);
    if (!target) return;
    char* method = nullptr;
    std::int32_t intervalIndex = 1;
    // A callable first argument means (function, interval, arguments...); otherwise the form is
    // (object, method name, interval, arguments...). With five arguments in the second form, first
    // is 3 and two values are passed on.
    if (!ScriptObject::valueIsCallable(engine, a[0])) {
      if (n < 3 || a[2].isUndefined()) return;
      method = host->toText(a[1]);
      if (!method) return;
      intervalIndex = 2;
    }
    double interval = host->toInt32(a[intervalIndex]);
    std::int32_t first = intervalIndex + 1;
    double id = 0;
    if (engine->intervals.add(target, method, interval, n - first, a + first, &id)) call->result.setNumber(id);
    // The timer made its own copy of the name, so this text is freed whether or not add succeeded.
    freeMemory(method);
  } else if (call->selector == 1) {
    if (n >= 1 && !a[0].isUndefined()) engine->intervals.cancel(host->toInt32(a[0]));
  }
}
