#pragma once
// The process set-up of a script run without the whole program: the script subsystem, the
// allocators, and one player's share of the core.
#include "core/player/core_context.h"
#include "core/script/script_engine.h"

struct ScriptProcess {
  ScriptProcess() {
    ScriptEngine::registerSubsystem();
    CoreContext setup;
    setup.initAllocators();
    core.addPlayer();
  }
  CoreContext core;
};

inline ScriptProcess& scriptProcess() {
  static ScriptProcess p;
  return p;
}
