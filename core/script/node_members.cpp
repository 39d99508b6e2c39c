// Members of clip and button objects that the display reads while it tracks the pointer.
#include "core/movie/timeline.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_value.h"

namespace {

// The member through the prototypes (getters run); false when the object or the member is missing.
bool readMember(ScriptEngine* engine, Timeline* timeline, const char* text, ScriptValue& out) {
  auto* interpreter = dynamic_cast<Interpreter*>(engine->host);
  if (!interpreter || !timeline || !timeline->scriptObject) return false;
  NameReference name(engine->intern(text));
  if (!name || !interpreter->getMember(timeline->scriptObject, name.get(), out)) return false;
  return !out.isUndefined();
}

}  // namespace

int ScriptEngine::nodeMember(Timeline* timeline, NodeMember member) {
  ScriptValue value;
  const char* text = member == NodeMember::Enabled ? kEnabledMemberName : kMenuTrackingMemberName;
  if (!readMember(this, timeline, text, value)) return -1;
  return static_cast<Interpreter*>(host)->toBoolean(value) ? 1 : 0;
}

Timeline* ScriptEngine::hitAreaOf(Timeline* timeline) {
  ScriptValue value;
  return readMember(this, timeline, kHitAreaMemberName, value) ? value.timeline() : nullptr;
}
