// Setting up the globals of a new domain and a full collection of 100k live objects, next to
// the same work in duktape (a new heap with its built-ins; duk_gc on a heap of 100k objects).
#include <benchmark/benchmark.h>

#include "core/player/core_context.h"
#include "core/script/collector.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "core/script/security_domains.h"
#include "tests/support/script_process.h"

#ifdef HAVE_DUKTAPE
#include <duktape.h>
#endif

namespace {

// Each pass points the engine at a context whose domain the previous teardown released, then times
// globalObject(true) alone. The context is only the address of a local int, so this works as long
// as the engine uses the pointer as an identity and doesn't read through it.
void ours_SetUpGlobalsOfANewDomain(benchmark::State& state) {
  ScriptEngine engine(nullptr, &scriptProcess().core, nullptr);
  Interpreter interpreter(&engine);
  int contexts[1];
  for (auto _ : state) {
    engine.currentContext = reinterpret_cast<SecurityContext*>(&contexts[0]);
    ScriptObject* global = engine.globalObject(true);
    benchmark::DoNotOptimize(global);
    // Teardown stays off the clock. The current context and the interpreter's global are cleared
    // before the domains are released and collected, so the next pass has to build its globals
    // anew.
    state.PauseTiming();
    engine.currentContext = nullptr;
    interpreter.useGlobalObject(nullptr);
    engine.releaseDomains();
    engine.collectNow();
    state.ResumeTiming();
  }
}
BENCHMARK(ours_SetUpGlobalsOfANewDomain)->Unit(benchmark::kMicrosecond);

constexpr int kLiveObjects = 100000;

void ours_FullCollectionOf100kLiveObjects(benchmark::State& state) {
  ScriptEngine engine(nullptr, &scriptProcess().core, nullptr);
  // A held root with 1000 members, each a chain of 100 objects.
  ScriptObject* root = ScriptObject::create(&engine);
  // The hold is taken before release() gives up the creation reference, so root always has an
  // owner. It lasts until releaseHold() after the timed loop.
  root->hold();
  root->release();
  // 100000 / 100 gives 1000 chains. The inner loop starts at 1 because head is the first link: 1 +
  // 99 = 100 objects per chain, with root on top of the 100000.
  for (int i = 0; i < kLiveObjects / 100; ++i) {
    ScriptValue head;
    head.setNewObject(&engine);
    // node is a bare pointer that owns nothing. head keeps the chain reachable until it's stored
    // in root, and each new object is stored in its predecessor before next goes out of scope.
    ScriptObject* node = head.object;
    for (int k = 1; k < 100; ++k) {
      ScriptValue next;
      next.setNewObject(&engine);
      ScriptObject* n = next.object;
      node->setPropertyByText("next", next, false, 0);
      node = n;
    }
    root->setPropertyByText(std::to_string(i).c_str(), head, false, 0);
  }
  state.counters["objects"] = engine.objectTable.count();
  // Everything built above hangs from the held root, so each pass walks the same live graph
  // instead of freeing it.
  for (auto _ : state) benchmark::DoNotOptimize(engine.collectNow());
  root->releaseHold();
  engine.collectNow();
}
BENCHMARK(ours_FullCollectionOf100kLiveObjects)->Unit(benchmark::kMillisecond);

#ifdef HAVE_DUKTAPE
void duktape_NewHeapWithBuiltins(benchmark::State& state) {
  for (auto _ : state) {
    duk_context* ctx = duk_create_heap_default();
    benchmark::DoNotOptimize(ctx);
    state.PauseTiming();
    duk_destroy_heap(ctx);
    state.ResumeTiming();
  }
}
BENCHMARK(duktape_NewHeapWithBuiltins)->Unit(benchmark::kMicrosecond);

void duktape_GcOf100kLiveObjects(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  // Builds the same shape, 1000 chains of 100 objects. root is a global variable, so the chains
  // stay reachable during every duk_gc call.
  duk_eval_string_noresult(ctx,
                           "var root = {};"
                           "for (var i = 0; i < 1000; i++) {"
                           "  var head = {}, node = head;"
                           "  for (var k = 1; k < 100; k++) { node.next = {}; node = node.next; }"
                           "  root[i] = head;"
                           "}");
  for (auto _ : state) duk_gc(ctx, 0);
  duk_destroy_heap(ctx);
}
BENCHMARK(duktape_GcOf100kLiveObjects)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
