#pragma once
// A counted reference to a script object, weak or strong. A reference to a clip's own object
// also keeps the clip's dot path, so it finds the clip again after the clip was removed and
// placed anew. Clip values, scope chains, with blocks and timers hold these.
#include <cstdint>

class ScriptEngine;
class ScriptObject;

class ClipReference {
 public:
  // Count 0. A strong reference to a clip's own object keeps only the path and is not
  // strong; any other strong reference counts its object.
  ClipReference(ScriptEngine* engine, ScriptObject* object, bool strong);
  ~ClipReference();
  ClipReference(const ClipReference&) = delete;
  ClipReference& operator=(const ClipReference&) = delete;

  // A new reference (allocateMemory), or null.
  static ClipReference* create(ScriptEngine* engine, ScriptObject* object, bool strong);
  void addReference() { ++count; }
  // The last holder frees the reference.
  void release();

  // The object, or for a clip that lost its object the clip found again by path; null when
  // gone or when the running code may not touch it (unless skipCheck).
  ScriptObject* resolve(bool skipCheck);
  bool hasWithRange() const { return withStart != nullptr || withEnd != nullptr; }

  ScriptEngine* engine;
  ScriptObject* object;
  std::int32_t count = 0;
  std::int32_t strong = 0;
  // The code range of the with or catch block that pushed it; both null outside one.
  const std::uint8_t* withStart = nullptr;
  const std::uint8_t* withEnd = nullptr;
  char* path = nullptr;  // own text, only for a clip's own object
};
