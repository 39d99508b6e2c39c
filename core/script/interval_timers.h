#pragma once
// Interval timers: every interval milliseconds a function, or a named method of an object, is
// called with fixed arguments until a script cancels it or its target goes. They run on each
// frame tick and, when one is faster than the frame rate, between frame ticks too.
#include <cstdint>

#include "core/foundation/hash_table.h"

class ClipReference;
class ObjectMarker;
class ScriptEngine;
class ScriptObject;
class ScriptValue;
struct NativeCall;

class IntervalTimer {
 public:
  IntervalTimer() = default;
  ~IntervalTimer();
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  // Takes the target's self reference and copies of the name and the arguments; false when
  // memory runs out (the timer then owns what it got and is torn down by its destructor).
  bool init(ScriptEngine* engine, ScriptObject* target, const char* methodName, double interval,
            std::int32_t argumentCount, const ScriptValue* arguments);
  void run(bool betweenFrames);
  bool isFasterThanFrames() const;
  void markReachable(ObjectMarker& marker);

  ClipReference* target = nullptr;  // counted
  char* methodName = nullptr;       // own copy, or null to call the target itself
  double interval = 0;
  std::int32_t argumentCount = 0;
  ScriptValue* arguments = nullptr;
  ScriptEngine* engine = nullptr;
  std::uint32_t lastRun = 0;
  std::int32_t cancelled = 0;
  std::uintptr_t filedKey = 0;  // the id it is filed under
};

// Timer id (truncated to an integer) -> timer.
class IntervalTable : public HashTable {
 public:
  static constexpr int kBuckets = 127;
  IntervalTable() = default;
  ~IntervalTable() override;

  void open(ScriptEngine* engine, HashEntryPool* pool);
  // Files a new timer under the next id; false when that id is taken or memory runs out.
  bool add(ScriptObject* target, const char* methodName, double interval, std::int32_t argumentCount,
           const ScriptValue* arguments, double* outId);
  bool contains(double id);
  IntervalTimer* timer(double id);
  // False for an id without a timer or one already cancelled. The timer stays filed until the
  // next purge.
  bool cancel(double id);
  // Every timer, then the cancelled ones are freed.
  void runAll();
  // Only while some timer is faster than the frames; nothing is freed.
  void runFastTimers();
  void purgeCancelled();
  void markAll(ObjectMarker& marker);
  // Releases every timer; shutDown also closes the table.
  void clearTimers();
  void shutDown();

  // Milliseconds per frame of the root movie; without a player the value set here.
  std::int32_t msPerFrame() const;

  std::uint32_t hashKey(std::uintptr_t key) override { return static_cast<std::uint32_t>(key) * 0x9e3779b9u; }
  void releaseEntry(std::uintptr_t key, std::uintptr_t value) override;

  ScriptEngine* engine = nullptr;
  double nextId = 1.0;
  std::int32_t fastCount = 0;
  std::int32_t framePeriodWithoutPlayer = 83;

 private:
  // Runs the timers filed when called, by id, so timers added or cancelled by a callback
  // neither repeat nor skip one.
  void runSnapshot(bool betweenFrames);
};

// The two global interval functions: selector 0 starts a timer, 1 cancels one.
void nativeIntervalTimer(NativeCall* call);
