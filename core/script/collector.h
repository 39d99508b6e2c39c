#pragma once
// The collector: every counted script object of an engine is filed in its ObjectTable, and a
// mark-and-sweep collection frees what reference counts cannot (cycles, objects kept only by
// other garbage). Marking works through an explicit list, never by C++ recursion, so object
// graphs of any depth are safe.
#include <cstdint>

#include "core/foundation/hash_table.h"

class HashEntryPool;
class ScriptEngine;
class ScriptObject;
class ScriptValue;
class Timeline;

// Objects by address (each entry's value is the object again, so walks see it).
class ObjectTable : public HashTable {
 public:
  static constexpr int kBuckets = 127;
  ObjectTable() = default;
  ~ObjectTable() override;

  // The table's entries come from the pool; without one nothing is filed.
  void open(HashEntryPool* pool) { init(pool, kBuckets); }
  bool file(ScriptObject* o) {
    auto key = reinterpret_cast<std::uintptr_t>(o);
    return insert(key, key);
  }
  void unfile(ScriptObject* o) { remove(reinterpret_cast<std::uintptr_t>(o)); }
  bool contains(ScriptObject* o) {
    std::uintptr_t unused = 0;
    return find(reinterpret_cast<std::uintptr_t>(o), &unused);
  }
  // Frees every object except those held natively and what they reach; the table is then
  // closed (later files and removals do nothing).
  void shutDown(ScriptEngine* engine);

  std::uint32_t hashKey(std::uintptr_t key) override {
    return static_cast<std::uint32_t>((key >> 4) * 0x9e3779b97f4a7c15ull >> 32);
  }
  void releaseEntry(std::uintptr_t, std::uintptr_t) override {}
};

// The marking work list of one collection. An object is taken off the unreached set when it
// is first marked and visited later from the list.
class ObjectMarker {
 public:
  explicit ObjectMarker(ScriptEngine* engine) : engine_(engine) {}
  ~ObjectMarker();
  ObjectMarker(const ObjectMarker&) = delete;
  ObjectMarker& operator=(const ObjectMarker&) = delete;

  void mark(ScriptObject* o);
  // The object of an Object value (clips are reached through the display).
  void markValue(const ScriptValue& value);
  // Visits every object reachable from what was marked.
  void drain();
  // The list could not grow: some reachable object may still be unmarked, so nothing may be
  // swept.
  bool failed() const { return failed_; }
  // Objects marked that are not clips' own objects: when it equals the table's count, nothing
  // in the table is garbage.
  std::int32_t markedTableObjects() const { return markedTableObjects_; }

 private:
  void visit(ScriptObject* o);
  bool push(ScriptObject* o);

  ScriptEngine* engine_;
  ScriptObject** items_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t markedTableObjects_ = 0;
  bool failed_ = false;
};

// When the next collection is due.
struct CollectorClock {
  static constexpr std::int32_t kPeriodMs = 60000;
  std::uint32_t lastCollection = 0;  // 31-bit clock
  std::int32_t threshold = 0;        // object count above which a collection runs
};
