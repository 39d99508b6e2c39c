#pragma once
// The block every native function receives.
#include <cstdint>

#include "core/script/script_value.h"

class Player;
class ScriptEngine;
class Timeline;

struct NativeCall {
  Player* player;
  ScriptEngine* engine;
  Timeline* timeline;     // the this clip's timeline or the calling target, or null
  int32_t argumentCount;
  ScriptValue* arguments;  // first argument first
  int32_t resultIsThis;    // constructor calls: the caller pushes this instead of the result
  ScriptValue result;      // Undefined when the native starts
  ScriptValue thisValue;
  uintptr_t selector;      // the function object's native data
};
