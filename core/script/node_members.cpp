// Members of clip and button objects that the display reads while it tracks the pointer.
#include "core/movie/timeline.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_value.h"

// A member holding Undefined counts as missing, so for it nodeMember answers -1 and hitAreaOf
// null, just as when the clip has no script object.
bool ScriptEngine::readClipMember(Timeline* timeline, const char* text, ScriptValue& out) {
  auto* interpreter = dynamic_cast<Interpreter*>(host);
  if (!interpreter || !timeline || !timeline->scriptObject) return false;
  NameReference name(intern(text));
  if (!name || !interpreter->getMember(timeline->scriptObject, name.get(), out)) return false;
  return !out.isUndefined();
}

// The answer has three states: 1 or 0 for a member that is there, -1 when there is nothing to
// read.
int ScriptEngine::nodeMember(Timeline* timeline, NodeMember member) {
  ScriptValue value;
  const char* text = member == NodeMember::Enabled ? kEnabledMemberName : kMenuTrackingMemberName;
  if (!readClipMember(timeline, text, value)) return -1;
  // The static_cast holds because readClipMember succeeds only after its dynamic_cast found an
  // Interpreter.
  return static_cast<Interpreter*>(host)->toBoolean(value) ? 1 : 0;
}

Timeline* ScriptEngine::hitAreaOf(Timeline* timeline) {
  ScriptValue value;
  return readClipMember(timeline, kHitAreaMemberName, value) ? value.timeline() : nullptr;
}
