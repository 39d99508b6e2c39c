// The built-in classes under load: the same workloads as assembled action code against our
// class library, in duktape and in node without its JIT. Each run checks its answer, so a
// fast wrong native fails. Every program runs with TZ=UTC.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/script_peers.h"

namespace {

// Compares the built-in classes across script engines by running each row of one table as
// assembled actions in our library and as an equivalent JavaScript expression in the peers. main
// fixes the time zone, registerAll turns every row into one benchmark per engine, and each runner
// hands its program to that engine and passes the result through close. Both programs in a row
// must compute the same value, because they share one expected answer and one tolerance.
struct Workload {
  const char* name;
  const char* assembly;  // leaves the answer in the timeline variable r
  const char* js;        // an expression whose value is the answer
  double answer;
  // Zero demands an exact match, which suits the whole-number answers; only the sine sum allows
  // for rounding.
  double tolerance;
};

// The loop frame: registers 1 (i) and 2 (the sum) start at 0, register 3 holds the subject;
// BODY runs for i below the count, then register 2 (or what END leaves) is returned.
#define LOOP(SETUP, BODY, COUNT, END)                                        \
  "function2 \"main\" () registers 5 flags no_this|no_arguments|no_super {\n" \
  "  push 0\n  store_register 1\n  store_register 2\n  pop\n" SETUP          \
  "top:\n" BODY                                                              \
  "  push reg 1\n  increment\n  store_register 1\n  push " COUNT "\n  less\n  if top\n" END \
  "  return\n}\npush \"r\", 0, \"main\"\ncall_function\nset_variable\n"

// The answers can be derived by hand. 1000003 is prime, so the million sort keys are distinct; the
// three residues never produced (976246, 984165, 992084) lie above 500000, so index 500000 holds
// 500000. In text order exactly 50000 keys precede k54996, counting shorter ones such as k5 and
// k549. "lazy" starts at 35 and the substring has length 5, giving 40 a pass. The day 1 + i % 28
// exists in every month, so no date rolls over: months add 5499984 and days 14499920. Changing a
// count or multiplier means deriving the answer again.
const Workload kWorkloads[] = {
    {"sort_1m_numbers",
     LOOP("  push 0, \"Array\"\n  construct\n  store_register 3\n  pop\n",
          "  push reg 1, 7919\n  multiply\n  push 1000003\n  modulo\n  push 1, reg 3, \"push\"\n  call_method\n  pop\n",
          "1000000", "  push 16, 1, reg 3, \"sort\"\n  call_method\n  pop\n  push reg 3, 500000\n  get_member\n"),
     "(function(){var a=[];for(var i=0;i<1000000;i++)a.push((i*7919)%1000003);a.sort(function(x,y){return x-y;});"
     "return a[500000];})()",
     500000, 0},
    {"sort_100k_texts",
     LOOP("  push 0, \"Array\"\n  construct\n  store_register 3\n  pop\n",
          "  push \"k\", reg 1, 7919\n  multiply\n  push 100003\n  modulo\n  add\n  push 1, reg 3, \"push\"\n  call_method\n  pop\n",
          "100000",
          "  push 0, reg 3, \"sort\"\n  call_method\n  pop\n  push 1, 1, reg 3, 50000\n  get_member\n"
          "  push \"substring\"\n  call_method\n  to_number\n"),
     "(function(){var a=[];for(var i=0;i<100000;i++)a.push('k'+((i*7919)%100003));a.sort();"
     "return Number(a[50000].substring(1));})()",
     54996, 0},
    {"indexOf_substring_1m",
     LOOP("  push \"the quick brown fox jumps over the lazy dog\"\n  store_register 3\n  pop\n",
          "  push reg 2, \"lazy\", 1, reg 3, \"indexOf\"\n  call_method\n  add\n  push 9, 4, 2, reg 3, \"substring\"\n"
          "  call_method\n  push \"length\"\n  get_member\n  add\n  store_register 2\n  pop\n",
          "1000000", "  push reg 2\n"),
     "(function(){var s='the quick brown fox jumps over the lazy dog',n=0;for(var i=0;i<1000000;i++)"
     "{n=n+s.indexOf('lazy')+s.substring(4,9).length;}return n;})()",
     40000000, 0},
    {"date_1m_constructions_and_reads",
     LOOP("",
          "  push 1, reg 1, 28\n  modulo\n  add\n  push reg 1, 12\n  modulo\n  push 2000, reg 1, 50\n  modulo\n  add\n"
          "  push 3, \"Date\"\n  construct\n  store_register 3\n  pop\n  push reg 2, 0, reg 3, \"getMonth\"\n  call_method\n"
          "  add\n  push 0, reg 3, \"getDate\"\n  call_method\n  add\n  store_register 2\n  pop\n",
          "1000000", "  push reg 2\n"),
     "(function(){var n=0;for(var i=0;i<1000000;i++){var d=new Date(2000+i%50,i%12,1+i%28);"
     "n=n+d.getMonth()+d.getDate();}return n;})()",
     19999904, 0},
    {"math_sin_1m",
     LOOP("  push \"Math\"\n  get_variable\n  store_register 3\n  pop\n",
          "  push reg 2, reg 1, 1, reg 3, \"sin\"\n  call_method\n  add\n  store_register 2\n  pop\n", "1000000",
          "  push reg 2\n"),
     "(function(){var s=0;for(var i=0;i<1000000;i++){s=s+Math.sin(i);}return s;})()", 0.23288397807310357, 1e-9},
};

// The bound is inclusive, so a tolerance of 0 still accepts an equal answer. A NaN fails, since
// its comparison is false.
bool close(double answer, const Workload& w) { return std::fabs(answer - w.answer) <= w.tolerance; }

void runOurs(benchmark::State& state, const Workload& w) {
  // Assembled once ahead of the loop, so the assembler's own time is not measured and a text that
  // does not assemble is reported as its error.
  ActionAssembly assembly = assembleActions(w.assembly);
  if (!assembly.ok()) {
    state.SkipWithError(assembly.errorText().c_str());
    return;
  }
  for (auto _ : state) {
    double answer = ourAnswer(assembly, true);
    if (!close(answer, w)) state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
  }
}

#ifdef HAVE_DUKTAPE
// The expression goes in as source text on every iteration, unlike the actions above, which are
// assembled beforehand.
void runDuktape(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    double answer = duktapeAnswer(w.js);
    if (!close(answer, w)) state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
  }
}
#endif

// Timed inside node, reported as manual time.
void runNode(benchmark::State& state, const Workload& w) {
  if (!haveNode()) {
    state.SkipWithError("node is not installed");
    return;
  }
  for (auto _ : state) {
    // nodeAnswer fills this in with the time measured inside node.
    double nanoseconds = 0;
    double answer = nodeAnswer(std::string("builtins_bench_") + w.name, w.js, &nanoseconds);
    if (!close(answer, w)) {
      state.SkipWithError(("wrong answer " + std::to_string(answer)).c_str());
      break;
    }
    // Manual time is given in seconds, so 2500000000 ns is reported as 2.5. A wrong answer leaves
    // the loop before this point and records no time.
    state.SetIterationTime(nanoseconds / 1e9);
  }
}

void registerAll() {
  // The lambdas below keep a reference to w after this function returns. That holds because w
  // refers to an element of the static table; a by-value loop variable would leave them dangling.
  for (const Workload& w : kWorkloads) {
    std::string name = w.name;
    // The iteration count is fixed at 3, so the library does not scale it up for these long
    // workloads.
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), [&w](benchmark::State& s) { runOurs(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef HAVE_DUKTAPE
    benchmark::RegisterBenchmark(("duktape/" + name).c_str(), [&w](benchmark::State& s) { runDuktape(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
    // UseManualTime makes the report use what runNode passes to SetIterationTime instead of the
    // wall time around the call.
    benchmark::RegisterBenchmark(("node_jitless/" + name).c_str(), [&w](benchmark::State& s) { runNode(s, w); })
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument replaces a TZ already set by the caller. This comes before any engine runs,
  // as Date builds and reads its fields in local time.
  setenv("TZ", "UTC", 1);
  // Registration has to precede RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
