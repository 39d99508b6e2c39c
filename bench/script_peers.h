#pragma once
// What the script benchmarks share: our interpreter on an assembled program in a fresh
// engine, and a duktape heap on the same workload. Each answers the workload's value, or -1.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/player/player.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "tests/support/recording_clips.h"
#include "tests/support/script_process.h"
#include "tools/action_assembler/action_assembler.h"

#ifdef HAVE_DUKTAPE
#include <duktape.h>
#endif

// The program runs as frame code of a version 7 movie; its answer is the timeline variable r.
// With the class library the engine builds its global object and collects at the end; without
// it the few function objects of each run (a function and its prototype refer to each other)
// are not freed, and they are not touched again.
inline double ourAnswer(const ActionAssembly& assembly, bool classLibrary) {
  ScriptProcess& process = scriptProcess();
  RecordingClips clips;
  // A player, so strings keep their interned names as they do in the program.
  Player player(&process.core);
  player.movieReady = 1;
  player.scriptTimeLimit = INT32_MAX;  // a slow workload is measured, not stopped
  player.rootMovie.version = 7;
  player.rootMovie.namesCaseSensitive = 1;
  ScriptEngine engine(&player, &process.core, nullptr);
  double answer = -1;
  {
    Interpreter interpreter(&engine, &clips);
    interpreter.rootVersion = 7;
    interpreter.scriptTimeLimit = INT32_MAX;
    engine.setCaseSensitiveNames(true);
    if (classLibrary) interpreter.useGlobalObject(engine.globalObject(true));
    const uint8_t* code = assembly.bytes.data();
    interpreter.mainQueue.enqueue(&engine, code, code + assembly.bytes.size(), nullptr, -1, nullptr);
    interpreter.runPendingActions(0);
    auto found = clips.variables.find("r");
    if (found != clips.variables.end() && found->second.isNumber()) answer = found->second.number;
    clips.variables.clear();
    if (classLibrary) {
      interpreter.useGlobalObject(nullptr);
      engine.releaseDomains();
      engine.collectNow();
    }
  }
  return answer;
}

#ifdef HAVE_DUKTAPE
// A new heap with its built-ins for every run, as a new domain of ours builds its globals.
inline double duktapeAnswer(const char* js) {
  duk_context* ctx = duk_create_heap_default();
  double answer = -1;
  if (duk_peval_string(ctx, js) == 0) answer = duk_get_number(ctx, -1);
  duk_destroy_heap(ctx);
  return answer;
}
#endif

// node without its JIT on the expression `js` (a text that evaluates to the answer), written
// to a script in TMPDIR named after `name`; the script times itself, so starting node is not
// counted. Answers the value, or -1 (also when node is missing), and the run's nanoseconds.
inline double nodeAnswer(const std::string& name, const std::string& js, double* nanoseconds) {
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name + ".js";
  {
    std::ofstream file(path);
    file << "const t0 = process.hrtime.bigint();\nconst r = " << js
         << ";\nconst t1 = process.hrtime.bigint();\nconsole.log(String(r) + ' ' + String(t1 - t0));\n";
  }
  double answer = -1;
  *nanoseconds = 0;
  if (FILE* pipe = popen(("TZ=UTC node --jitless '" + path + "' 2>/dev/null").c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf", &answer, nanoseconds) != 2) answer = -1;
    pclose(pipe);
  }
  return answer;
}

inline bool haveNode() { return std::system("node --version > /dev/null 2>&1") == 0; }
