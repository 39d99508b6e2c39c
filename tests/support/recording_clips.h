/*
 * Lets a script run in a test without real clips. Scripts read and write timeline variables in one
 * map, and the clip actions only add a word to a log, in the order they were asked for. The
 * Timeline argument is ignored, so the same name on two timelines is one variable.
 */
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/script/clip_host.h"
#include "core/script/collector.h"
#include "core/script/script_value.h"
#include "core/script/interned_name.h"

// Clip side double: timeline variables by name, and a log of the clip actions asked for.
class RecordingClips : public ScriptClipHost {
 public:
  bool getVariable(Timeline*, InternedName* name, ScriptValue& out) override {
    auto found = variables.find(name->text);
    if (found == variables.end()) {
      // A missing name also empties out, so no value from an earlier call stays in it.
      out.clear();
      return false;
    }
    out.assign(found->second);
    return true;
  }
  void setVariable(Timeline*, InternedName* name, const ScriptValue& value) override {
    variables[name->text].assign(value);
  }
  bool deleteVariable(Timeline*, InternedName* name) override { return variables.erase(name->text) > 0; }
  void markVariables(ObjectMarker& marker) override {
    for (auto& entry : variables) marker.markValue(entry.second);
  }
  void play(Timeline*) override { log.push_back("play"); }
  void stop(Timeline*) override { log.push_back("stop"); }
  void toggleQuality() override { log.push_back("quality"); }
  void stopSounds() override { log.push_back("sounds"); }
  void endDrag() override { log.push_back("end drag"); }
  // Counted apart from the log; a test picks the reply through answerAbort.
  bool askAbortScript() override {
    ++abortQuestions;
    return answerAbort;
  }

  std::map<std::string, ScriptValue> variables;
  std::vector<std::string> log;
  int abortQuestions = 0;
  bool answerAbort = true;
};
