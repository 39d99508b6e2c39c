#pragma once
// An interpreter that keeps a list of its live objects, so a test or a fuzz run can break the
// cycles that only the collector would free (a function and its prototype refer to each other).
#include <set>
#include <vector>

#include "core/script/interpreter.h"
#include "core/script/script_object.h"

class TrackingInterpreter : public Interpreter {
 public:
  using Interpreter::Interpreter;
  void fileObject(ScriptObject* o) override { live.insert(o); }
  void removeObject(ScriptObject* o) override { live.erase(o); }
  void breakCycles() {
    std::vector<ScriptObject*> snapshot(live.begin(), live.end());
    for (ScriptObject* o : snapshot) {
      if (!live.count(o)) continue;
      o->hold();
      o->clear();
      o->releaseHold();
    }
  }
  std::set<ScriptObject*> live;
};
