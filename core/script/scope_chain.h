#pragma once
// The objects variable lookup searches, outermost first, at most 16. Entries are counted
// clip references; those pushed by with and catch blocks carry the code range they end with.
#include <cstdint>

class ClipReference;
class ScriptEngine;
class ScriptObject;
class Timeline;

class ScopeChain {
 public:
  static constexpr int kCapacity = 16;

  explicit ScopeChain(ScriptEngine* engine = nullptr) : engine(engine) {}
  ~ScopeChain() { clear(); }
  ScopeChain(const ScopeChain&) = delete;
  ScopeChain& operator=(const ScopeChain&) = delete;

  // Counted copies of the other's entries; a null other empties the chain and its engine.
  void copyFrom(const ScopeChain* other);
  // A clip's own object, or any object when not strong, goes in as its self reference;
  // otherwise a new strong reference. Ignored when full.
  void pushObject(ScriptObject* object, bool strong);
  // Appended innermost and counted; ignored when full.
  void pushReference(ClipReference* reference);
  void clear();
  // Releases the entries whose with range no longer holds the position.
  void dropEndedWithBlocks(const std::uint8_t* position);
  // The timeline of the innermost entry that resolves to a clip outside the class library.
  Timeline* innermostTimeline();

  bool full() const { return count >= kCapacity; }

  ScriptEngine* engine;
  ClipReference* entries[kCapacity] = {};
  std::int32_t count = 0;
  std::int32_t withCount = 0;
};
