// Random action lists and random assembled programs through the interpreter. The first
// byte picks the movie version (4..7) and the form of the rest: raw action bytes, assembler
// text, or a program made of whole lines picked from a table. Every run is capped at
// kActionCap actions by the time-out check on a fake clock.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "core/script/collector.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "tests/support/script_process.h"
#include "tests/support/tracking_interpreter.h"
#include "tools/action_assembler/action_assembler.h"

extern "C" const char* __asan_default_options() {
  // Huge strings fail to allocate (the script goes on) instead of ending the run.
  return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

namespace {

constexpr int kActionCap = 512;

// Clip side that keeps timeline variables, so scripts can read back what they stored.
class FuzzClips : public ScriptClipHost {
 public:
  bool getVariable(Timeline*, InternedName* name, ScriptValue& out) override {
    for (auto& [key, value] : variables)
      if (key == name->text) {
        out.assign(value);
        return true;
      }
    out.clear();
    return false;
  }
  void setVariable(Timeline*, InternedName* name, const ScriptValue& value) override {
    for (auto& [key, stored] : variables)
      if (key == name->text) {
        stored.assign(value);
        return;
      }
    if (variables.size() < 64) variables.emplace_back(name->text, value);
  }
  bool askAbortScript() override { return true; }
  void markVariables(ObjectMarker& marker) override {
    for (auto& entry : variables) marker.markValue(entry.second);
  }
  std::vector<std::pair<std::string, ScriptValue>> variables;
};

const char* const kLines[] = {
    "push 1", "push 0", "push -1", "push 2.5", "push NaN", "push \"x\"", "push \"y\"", "push \"\"", "push null",
    "push undefined", "push true", "push reg 0", "push reg 1", "push pool 0", "push 1000000000",
    "constants \"x\", \"length\"", "add", "add_numbers", "subtract", "multiply", "divide", "modulo", "less",
    "greater", "equals", "strict_equals", "not", "and", "or", "concatenate", "substring", "text_length",
    "char_code", "char_from_code", "to_integer", "to_number", "to_string", "type_of", "duplicate", "swap", "pop",
    "increment", "decrement", "bit_and", "shift_left", "shift_right_unsigned", "get_variable", "set_variable",
    "define_local", "declare_local", "delete_variable", "get_member", "set_member", "delete_member",
    "init_array", "init_object", "enumerate_object", "enumerate_variable", "call_function", "call_method",
    "construct", "construct_method", "return", "throw", "instance_of", "cast", "extends", "implements",
    "store_register 0", "store_register 1", "target_path", "get_time", "random",
    "function \"f\" (\"a\") {", "function2 \"g\" (reg 1 \"a\") registers 3 flags preload_this|preload_arguments {",
    "function () {", "try {", "} catch \"e\" {", "} catch reg 2 {", "} finally {", "with {", "}",
    "l0:", "l1:", "l2:", "jump l0", "jump l1", "if l1", "if l2", "numbers_equal", "texts_equal",
};
constexpr size_t kLineCount = sizeof(kLines) / sizeof(kLines[0]);

void runList(const std::vector<uint8_t>& bytes, int version) {
  ScriptProcess& process = scriptProcess();
  ScopedFakeClock clock(1000);
  clock.setStepPerRead(1 << 20);  // the first time-out check finds the limit long passed
  FuzzClips clips;
  ScriptEngine engine(nullptr, &process.core, nullptr);
  engine.setCaseSensitiveNames(version >= 7);
  {
    TrackingInterpreter interpreter(&engine, &clips);
    interpreter.rootVersion = version;
    interpreter.actionCounter = static_cast<uint16_t>(65536 - kActionCap);
    // The list lives in its own block of exactly its size, so a read past it is caught.
    uint8_t* list = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    std::copy(bytes.begin(), bytes.end(), list);
    interpreter.mainQueue.enqueue(&engine, list, list + bytes.size(), nullptr, -1, nullptr);
    interpreter.runPendingActions(0);
    std::free(list);
    clips.variables.clear();
    interpreter.breakCycles();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int version = 4 + (data[0] & 3);
  int form = (data[0] >> 2) % 3;
  const uint8_t* rest = data + 1;
  size_t restSize = size - 1;
  if (form == 0) {
    runList(std::vector<uint8_t>(rest, rest + restSize), version);
  } else if (form == 1) {
    ActionAssembly assembly = assembleActions(std::string_view(reinterpret_cast<const char*>(rest), restSize));
    if (assembly.ok()) runList(assembly.bytes, version);
  } else {
    std::string source;
    for (size_t i = 0; i < restSize; ++i) source += std::string(kLines[rest[i] % kLineCount]) + "\n";
    ActionAssembly assembly = assembleActions(source);
    if (assembly.ok()) runList(assembly.bytes, version);
  }
  return 0;
}
