#include "core/script/script_engine.h"
#include "core/script/security_domains.h"

ScriptObject* ScriptEngine::globalObject(bool) { return globalObjectOf(currentContext); }
