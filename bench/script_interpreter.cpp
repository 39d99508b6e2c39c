// The same workloads in our interpreter (assembled action code), in Lua 5.4, in duktape and,
// as a high anchor, in node without its JIT, side by side in one run. Each benchmark runs its
// workload once per iteration and checks the answer, so a fast wrong interpreter fails.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/script_peers.h"

#ifdef HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif
namespace {

// One task written for each engine, with the answer they must all reach. The js text serves both
// duktape and node.
struct Workload {
  const char* name;
  const char* assembly;  // leaves the answer in the timeline variable r
  const char* lua;       // returns the answer
  // Must stay on one line: runNode puts it inside a double-quoted string literal and escapes only
  // quotes and backslashes.
  const char* js;        // an expression-bodied program whose last value is the answer
  // Compared with != and no tolerance, so it must be exact in a double. The largest here,
  // 49999995000000, is the sum of 0 to 9999999 and lies well below 2^53.
  double answer;
};

// The benchmarks keep references to these entries after registerAll returns, so the table needs
// static lifetime. In the assembly, a call takes its arguments first, then their count, then the
// function name: "push 27, 1, pool 0" calls fib with one argument, 27. The "r" pushed below a call
// stays on the stack for the final set_variable. store_register leaves its value on the stack,
// which is why a pop often follows it. A change to a loop bound has to be made in all three texts
// and in the answer.
const Workload kWorkloads[] = {
    {"loop_variables",
     R"(constants "i", "s", "loop", "r"
function "loop" () {
  push pool 0, 0
  define_local
  push pool 1, 0
  define_local
top:
  push pool 1, pool 1
  get_variable
  push pool 0
  get_variable
  add
  set_variable
  push pool 0, pool 0
  get_variable
  increment
  set_variable
  push pool 0
  get_variable
  push 10000000
  less
  if top
  push pool 1
  get_variable
  return
}
push pool 3, 0, pool 2
call_function
set_variable)",
     "i = 0 s = 0 while i < 10000000 do s = s + i i = i + 1 end return s",
     "i = 0; s = 0; while (i < 10000000) { s = s + i; i = i + 1; } s", 49999995000000.0},
    {"loop_registers",
     R"(function2 "loop" () registers 3 flags no_this|no_arguments|no_super {
  push 0
  store_register 1
  store_register 2
  pop
top:
  push reg 2, reg 1
  add
  store_register 2
  pop
  push reg 1
  increment
  store_register 1
  push 10000000
  less
  if top
  push reg 2
  return
}
push "r", 0, "loop"
call_function
set_variable)",
     "local i, s = 0, 0 while i < 10000000 do s = s + i i = i + 1 end return s",
     "(function () { var i = 0, s = 0; while (i < 10000000) { s = s + i; i = i + 1; } return s; })()",
     49999995000000.0},
    {"fib27",
     R"(constants "fib"
function2 "main" () registers 1 flags no_this|no_arguments|no_super {
  function2 "fib" (reg 1 "n") registers 2 flags no_this|no_arguments|no_super {
    push reg 1, 2
    less
    if small
    push reg 1, 1
    subtract
    push 1, pool 0
    call_function
    push reg 1, 2
    subtract
    push 1, pool 0
    call_function
    add
    return
  small:
    push reg 1
    return
  }
  push 27, 1, pool 0
  call_function
  return
}
push "r", 0, "main"
call_function
set_variable)",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(27)",
     "(function () { function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } return fib(27); })()",
     196418},
    {"member_read_write",
     R"(constants "x"
function2 "members" () registers 3 flags no_this|no_arguments|no_super {
  push pool 0, 0, 1
  init_object
  store_register 1
  pop
  push 0
  store_register 2
  pop
top:
  push reg 1, pool 0, reg 1, pool 0
  get_member
  push 1
  add
  set_member
  push reg 2
  increment
  store_register 2
  push 1000000
  less
  if top
  push reg 1, pool 0
  get_member
  return
}
push "r", 0, "members"
call_function
set_variable)",
     "local o = {x = 0} for i = 1, 1000000 do o.x = o.x + 1 end return o.x",
     "(function () { var o = {x: 0}; for (var i = 0; i < 1000000; i++) o.x = o.x + 1; return o.x; })()", 1000000},
    {"concat_100k",
     R"(constants "ab"
function2 "concat" () registers 3 flags no_this|no_arguments|no_super {
  push ""
  store_register 1
  pop
  push 0
  store_register 2
  pop
top:
  push reg 1, pool 0
  add
  store_register 1
  pop
  push reg 2
  increment
  store_register 2
  push 100000
  less
  if top
  push reg 1
  text_length
  return
}
push "r", 0, "concat"
call_function
set_variable)",
     "local s = '' for i = 1, 100000 do s = s .. 'ab' end return #s",
     "(function () { var s = ''; for (var i = 0; i < 100000; i++) s = s + 'ab'; return s.length; })()", 200000},
    {"array_1m",
     R"(function2 "elements" () registers 4 flags no_this|no_arguments|no_super {
  push 0
  init_array
  store_register 1
  pop
  push 0
  store_register 2
  pop
fill:
  push reg 1, reg 2, reg 2
  set_member
  push reg 2
  increment
  store_register 2
  push 1000000
  less
  if fill
  push 0
  store_register 3
  pop
drain:
  push reg 2
  decrement
  store_register 2
  pop
  push reg 3, reg 1, reg 2
  get_member
  add
  store_register 3
  pop
  push reg 2, 0
  greater
  if drain
  push reg 3
  return
}
push "r", 0, "elements"
call_function
set_variable)",
     "local t, s = {}, 0 for i = 0, 999999 do t[#t + 1] = i end for i = 1, 1000000 do s = s + t[#t] t[#t] = nil end return s",
     "(function () { var a = [], s = 0; for (var i = 0; i < 1000000; i++) a.push(i); for (var i = 0; i < 1000000; i++) s += a.pop(); return s; })()",
     499999500000.0},
    {"objects_1m",
     R"(constants "a", "b"
function2 "objects" () registers 3 flags no_this|no_arguments|no_super {
  push 0
  store_register 2
  pop
top:
  push pool 0, reg 2, pool 1, 2, 2
  init_object
  store_register 1
  pop
  push reg 2
  increment
  store_register 2
  push 1000000
  less
  if top
  push reg 1, pool 0
  get_member
  return
}
push "r", 0, "objects"
call_function
set_variable)",
     "local o for i = 0, 999999 do o = {a = i, b = 2} end return o.a",
     "(function () { var o; for (var i = 0; i < 1000000; i++) o = {a: i, b: 2}; return o.a; })()", 999999},
};

// ---- ours

void runOurs(benchmark::State& state, const Workload& w) {
  // Assembled once, before the timed loop, so the cost of assembling isn't measured. If the text
  // doesn't assemble, the benchmark reports the assembler's message and runs nothing.
  ActionAssembly assembly = assembleActions(w.assembly);
  if (!assembly.ok()) {
    state.SkipWithError(assembly.errorText().c_str());
    return;
  }
  for (auto _ : state) {
    double answer = ourAnswer(assembly, false);
    if (answer != w.answer) state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
  }
}

// ---- Lua

#ifdef HAVE_LUA
void runLua(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    // A fresh state per iteration keeps globals such as i and s in loop_variables from carrying
    // over. Creating the state, opening the libraries, compiling the chunk and closing the state
    // are therefore all part of the measured time.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // No workload has the answer -1, so a chunk that fails to compile or run shows up as a wrong
    // answer.
    double answer = -1;
    // The result has to be read before lua_close frees the state. lua_tonumber also turns Lua's
    // integer results into the double that the comparison needs.
    if (luaL_dostring(L, w.lua) == LUA_OK) answer = lua_tonumber(L, -1);
    lua_close(L);
    if (answer != w.answer) state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
  }
}
#endif

// ---- duktape

#ifdef HAVE_DUKTAPE
void runDuktape(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    double answer = duktapeAnswer(w.js);
    if (answer != w.answer) state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
  }
}
#endif

// ---- node --jitless: timed inside node, reported as manual time

void runNode(benchmark::State& state, const Workload& w) {
  // Without node the benchmark is reported as skipped with this message, and the other engines
  // still run.
  if (!haveNode()) {
    state.SkipWithError("node is not installed");
    return;
  }
  // The workload is a statement list: eval gives its last value.
  std::string quoted = "eval(\"";
  // Puts a backslash before each quote and backslash so that the program survives as a string
  // literal: a"b becomes a\"b. Line breaks are copied unchanged and would end the literal early.
  for (const char* p = w.js; *p; ++p) {
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  quoted += "\")";
  for (auto _ : state) {
    double nanoseconds = 0;
    // The name differs per workload, for example script_bench_fib27. The time measured inside node
    // comes back through the pointer.
    double answer = nodeAnswer(std::string("script_bench_") + w.name, quoted, &nanoseconds);
    // Checked before the time is recorded, so a wrong answer never contributes a timing, and the
    // break stops further node runs.
    if (answer != w.answer) {
      state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
      break;
    }
    // SetIterationTime expects seconds: 2500000 ns is passed as 0.0025 and shown as 2.5 ms.
    state.SetIterationTime(nanoseconds / 1e9);
  }
}

// Registers each workload for each available engine under names such as "ours/fib27" and
// "lua/fib27". Going workload by workload puts the engines next to each other in the output, and
// the prefix lets a name filter pick one engine. The lambdas run only later, from
// RunSpecifiedBenchmarks; capturing w by reference is sound because it refers to an element of
// kWorkloads and not to a loop copy.
void registerAll() {
  for (const Workload& w : kWorkloads) {
    std::string name = w.name;
    // The count is fixed at 3 for every engine, so the library doesn't repeat these long workloads
    // until it reaches its minimum time.
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), [&w](benchmark::State& s) { runOurs(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef HAVE_LUA
    benchmark::RegisterBenchmark(("lua/" + name).c_str(), [&w](benchmark::State& s) { runLua(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
#ifdef HAVE_DUKTAPE
    benchmark::RegisterBenchmark(("duktape/" + name).c_str(), [&w](benchmark::State& s) { runDuktape(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
    // UseManualTime makes the library report the value given to SetIterationTime. Without it the
    // result would be the time of the whole nodeAnswer call as seen from this process.
    benchmark::RegisterBenchmark(("node_jitless/" + name).c_str(), [&w](benchmark::State& s) { runNode(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
  }
}

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the benchmarks are registered at run time
// from the table. registerAll has to come before RunSpecifiedBenchmarks, which runs only what is
// registered by then.
int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
