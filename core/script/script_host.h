#pragma once
// What the engine's data model asks of the parts of the player that come later: security
// contexts, the object table, conversions, calls, target paths and bound variables. One host
// per engine; every body here is the neutral answer for a player that has none of these yet,
// and tests override what they look at.
#include <cstdint>

class InternedName;
class ObjectMarker;
class ScriptObject;
class ScriptValue;
class SecurityContext;
class Timeline;
struct ScriptProperty;

class ScriptEngine;

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // The engine this host serves; set by the engine.
  ScriptEngine* engine = nullptr;

  // ---- security contexts
  // Asked only while the running code has a context that differs from the object's: may it
  // touch the object? Modes: 0 references and values handed over, 1 member access, 2 any.
  virtual bool mayAccess(ScriptObject* object, int mode);
  virtual void retainContext(SecurityContext*) {}
  // Whether code of the context may load the URL, and whether the context is a local movie's.
  // Without security contexts both refuse.
  virtual bool mayLoadUrl(SecurityContext*, const char*) { return false; }
  virtual bool isLocalContext(SecurityContext*) { return false; }
  virtual void releaseContext(SecurityContext*) {}

  // ---- the collector's object table (the engine's own table; collector.cpp)
  virtual void fileObject(ScriptObject* object);
  virtual void removeObject(ScriptObject* object);
  // Marks the objects the host keeps outside the table's reach (collector.cpp).
  virtual void markRoots(ObjectMarker&) {}

  // ---- conversions
  virtual double toNumber(const ScriptValue& value);
  virtual std::int32_t toInt32(const ScriptValue& value);
  // New 8-bit text; the caller frees it.
  virtual char* toText(const ScriptValue& value);
  virtual ScriptObject* toObject(const ScriptValue& value);

  // ---- calls
  // Calls function (or the member name of thisObject) with the argumentCount values on top of
  // the engine's stack as arguments. Leaves exactly one result on the stack; true when a
  // script context was pushed that runPendingActions(1) must run.
  virtual bool callFunction(ScriptObject* thisObject, InternedName* name, std::int32_t argumentCount,
                            ScriptObject* function);
  virtual void runPendingActions(std::int32_t) {}
  virtual void mainMovieOpened() {}
  // Gives the object the named global class's constructor and prototype.
  virtual bool attachClassByText(ScriptObject*, const char*, bool) { return false; }

  // ---- target paths and bound variables
  // New text of the clip's dot path (null: the empty path).
  virtual char* targetPath(Timeline*) { return nullptr; }
  // The own object of the clip at a dot path from the root clip (null: none, or no stage).
  virtual ScriptObject* resolveTargetPath(const char*) { return nullptr; }
  // New text of the slash path of a clip variable (clip path, colon, name), or null.
  virtual char* variablePath(Timeline*, InternedName*) { return nullptr; }
  virtual bool isClassLibraryTimeline(Timeline*) { return false; }
  // The per-tick refresh of text fields bound to variable paths.
  virtual bool fileDirtyVariable(InternedName*, ScriptProperty*) { return false; }
  virtual void removeDirtyVariable(InternedName*, ScriptProperty*) {}
  virtual void clearBoundFields(InternedName*) {}

  // ---- native owners of media objects
  virtual void releaseNativeHandle(ScriptObject*) {}
};
