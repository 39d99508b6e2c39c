#include "core/script/script_host.h"

#include <cmath>

#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/script/clip_reference.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "core/script/script_value.h"

// Without security contexts, code whose context differs from the object's is refused.
bool ScriptHost::mayAccess(ScriptObject*, int) { return false; }

// The conversions below read only what needs no conversion rules; the engine's conversions
// replace them.
double ScriptHost::toNumber(const ScriptValue& value) {
  return value.isNumber() ? value.number : makeNaN();
}

std::int32_t ScriptHost::toInt32(const ScriptValue& value) {
  double x = toNumber(value);
  if (!std::isfinite(x)) return 0;
  double wrapped = std::fmod(std::trunc(x), 4294967296.0);
  if (wrapped < 0) wrapped += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapped));
}

char* ScriptHost::toText(const ScriptValue& value) {
  return value.isString() ? value.stringText() : duplicateText("");
}

ScriptObject* ScriptHost::toObject(const ScriptValue& value) {
  if (value.isObject()) return value.object;
  if (value.isClip()) return value.clip->resolve(false);
  return nullptr;
}

// Nothing to call: the arguments go and Undefined is the result.
bool ScriptHost::callFunction(ScriptObject*, InternedName*, std::int32_t argumentCount, ScriptObject*) {
  if (!engine) return false;
  for (std::int32_t i = 0; i < argumentCount; ++i) engine->dropTop();
  engine->pushSlot();
  return false;
}
