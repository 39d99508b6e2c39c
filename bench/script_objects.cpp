// Member lookup and interning of the script engine against std::unordered_map<std::string,
// double> doing the same lookups.
//
// Gets: the same member again (the last-found cache answers), ten members in turn (the member
// table answers), and a member five prototypes up (four misses, then a hit). Sets replace a
// Number member's value. Interning looks up texts that are already names.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/player/core_context.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"

namespace {

constexpr int kMembers = 10;
// Chain looks up "level4_7" by a fixed text, so the 4 in that text must stay one less than this
// depth.
constexpr int kChainDepth = 5;

struct Engine {
  // The core gets its allocators and then its player before the engine is constructed on its
  // address. The engine is not deleted here and lives as long as the process.
  Engine() {
    ScriptEngine::registerSubsystem();
    core.settingsFolder = nullptr;
    core.initAllocators();
    core.addPlayer();
    engine = new ScriptEngine(nullptr, &core);
  }
  // The engine holds this object's address, so an Engine must stay where it was built; the
  // function static in engine() sees to that.
  CoreContext core;
  ScriptEngine* engine;
};

// Built on the first call and then shared by all the benchmarks. The fixtures make that call
// before their timed loops, so the set-up cost is not measured.
ScriptEngine& engine() {
  static Engine e;
  return *e.engine;
}

// Both sides build their keys here, so index 3 is "member3" for the engine and for the map alike.
std::string memberText(int i) { return "member" + std::to_string(i); }

// An object with ten Number members, their names, and the same as a map.
struct TenMembers {
  TenMembers() {
    object.setNewObject(&engine());
    for (int i = 0; i < kMembers; ++i) {
      // The reference that intern gives is kept in names until the destructor releases it.
      names.push_back(engine().intern(memberText(i).c_str()));
      ScriptValue v;
      v.setNumber(i);
      object.asObject()->setProperty(names.back(), v, false, 0);
      map[memberText(i)] = i;
      keys.push_back(memberText(i));
    }
  }
  ~TenMembers() {
    // This body runs before the fields are destroyed, so the object still exists while its names
    // are released. Being declared first, it is destroyed last.
    for (InternedName* n : names) n->release();
  }
  ScriptValue object;
  std::vector<InternedName*> names;
  std::unordered_map<std::string, double> map;
  std::vector<std::string> keys;
};

void BM_MemberGetCached(benchmark::State& state) {
  TenMembers t;
  ScriptObject* o = t.object.asObject();
  // The name is fetched before the loop, so only findProperty is timed, and asking for one name
  // over and over keeps the last-found cache answering.
  InternedName* name = t.names[3];
  for (auto _ : state) benchmark::DoNotOptimize(o->findProperty(name));
  state.SetItemsProcessed(state.iterations());
}

void BM_MapFindSame(benchmark::State& state) {
  TenMembers t;
  // A reference to a string built beforehand, so the loop makes no temporary string.
  const std::string& key = t.keys[3];
  for (auto _ : state) benchmark::DoNotOptimize(t.map.find(key));
  state.SetItemsProcessed(state.iterations());
}

void BM_MemberGetTenInTurn(benchmark::State& state) {
  TenMembers t;
  ScriptObject* o = t.object.asObject();
  for (auto _ : state) {
    for (InternedName* name : t.names) benchmark::DoNotOptimize(o->findProperty(name));
  }
  // One pass makes ten lookups, so 1000 passes count as 10000 items and the rate compares directly
  // with the single-member benchmarks.
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_MapFindTenInTurn(benchmark::State& state) {
  TenMembers t;
  for (auto _ : state) {
    for (const std::string& key : t.keys) benchmark::DoNotOptimize(t.map.find(key));
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_MemberSetTenInTurn(benchmark::State& state) {
  TenMembers t;
  ScriptObject* o = t.object.asObject();
  ScriptValue v;
  double x = 0;
  for (auto _ : state) {
    for (InternedName* name : t.names) {
      // x keeps rising across passes, so every store writes a new value: 1 to 10 in the first
      // pass, 11 to 20 in the second.
      v.setNumber(x += 1);
      benchmark::DoNotOptimize(o->setProperty(name, v, false, 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_MapSetTenInTurn(benchmark::State& state) {
  TenMembers t;
  double x = 0;
  for (auto _ : state) {
    // TenMembers has already put these keys in the map, so operator[] finds an entry and inserts
    // nothing.
    for (const std::string& key : t.keys) benchmark::DoNotOptimize(t.map[key] = (x += 1));
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

// Five objects linked by prototypes; the member asked for lives on the last.
struct Chain {
  // Each level has its own ten names, level0_0 to level0_9 on the first object and level4_0 to
  // level4_9 on the last. As no name occurs on two levels, a lookup cannot be answered early.
  Chain() {
    for (int i = 0; i < kChainDepth; ++i) {
      links.emplace_back();
      links.back().setNewObject(&engine());
      maps.emplace_back();
      for (int m = 0; m < kMembers; ++m) {
        std::string text = "level" + std::to_string(i) + "_" + std::to_string(m);
        ScriptValue v;
        v.setNumber(m);
        links.back().asObject()->setPropertyByText(text.c_str(), v, false, 0);
        maps.back()[text] = m;
      }
    }
    // Linked only after all five exist, since link i needs link i + 1. The bound gives 0 to 1 up
    // to 3 to 4, and the last object gets no prototype here.
    for (int i = 0; i + 1 < kChainDepth; ++i) links[i].asObject()->setPrototype(links[i + 1], 0);
    name = engine().intern("level4_7");
    key = "level4_7";
  }
  ~Chain() {
    name->release();
    // The objects are cleared while links still holds all five of them.
    for (auto& l : links) l.asObject()->clear();
  }
  std::vector<ScriptValue> links;
  std::vector<std::unordered_map<std::string, double>> maps;
  InternedName* name;
  std::string key;
};

void BM_MemberGetThroughFivePrototypes(benchmark::State& state) {
  Chain c;
  ScriptObject* first = c.links[0].asObject();
  for (auto _ : state) {
    ScriptProperty* found = nullptr;
    // findProperty is asked of one object at a time and the loop does the walking: four objects
    // leave found null, and the fifth has level4_7. A null prototype would also end the walk.
    for (ScriptObject* o = first; o && !found; o = o->prototype()) found = o->findProperty(c.name);
    benchmark::DoNotOptimize(found);
  }
  // One item is a whole walk of five lookups, not a single findProperty.
  state.SetItemsProcessed(state.iterations());
}

void BM_MapFindThroughFiveMaps(benchmark::State& state) {
  Chain c;
  for (auto _ : state) {
    const double* found = nullptr;
    // The maps are searched in the order of the links, so the key turns up in the fifth after four
    // misses.
    for (auto& m : c.maps) {
      auto it = m.find(c.key);
      if (it != m.end()) {
        found = &it->second;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MemberSetThroughFivePrototypes(benchmark::State& state) {
  // A set of a member the first object has, beside a chain of prototypes: the store itself.
  Chain c;
  ScriptObject* first = c.links[0].asObject();
  NameReference name(engine().intern("level0_7"));
  ScriptValue v;
  double x = 0;
  for (auto _ : state) {
    v.setNumber(x += 1);
    benchmark::DoNotOptimize(first->setProperty(name.get(), v, false, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

// Interning texts that are names already, 1000 distinct ones in turn.
void BM_InternExisting(benchmark::State& state) {
  std::vector<std::string> texts;
  // These references last for the whole run, so the release in the timed loop is never the last
  // one and intern always meets a name that exists.
  std::vector<InternedName*> held;
  for (int i = 0; i < 1000; ++i) {
    texts.push_back("name" + std::to_string(i));
    held.push_back(engine().intern(texts.back().c_str()));
  }
  for (auto _ : state) {
    for (const std::string& t : texts) {
      InternedName* n = engine().intern(t.c_str());
      benchmark::DoNotOptimize(n);
      // Pairs with the intern just above, so the count does not grow from pass to pass. Its cost
      // is part of the measured time.
      n->release();
    }
  }
  for (InternedName* n : held) n->release();
  state.SetItemsProcessed(state.iterations() * 1000);
}

// The map's side of BM_InternExisting, with the same 1000 texts. The map is handed strings that
// know their length, while intern gets a bare pointer and must find the end itself.
void BM_MapFindText(benchmark::State& state) {
  std::vector<std::string> texts;
  std::unordered_map<std::string, double> map;
  for (int i = 0; i < 1000; ++i) {
    texts.push_back("name" + std::to_string(i));
    map[texts.back()] = i;
  }
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(map.find(t));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// Each engine benchmark is followed by its map counterpart, so the two show up together in the
// results. Only the set beside the prototype chain has none.
BENCHMARK(BM_MemberGetCached);
BENCHMARK(BM_MapFindSame);
BENCHMARK(BM_MemberGetTenInTurn);
BENCHMARK(BM_MapFindTenInTurn);
BENCHMARK(BM_MemberSetTenInTurn);
BENCHMARK(BM_MapSetTenInTurn);
BENCHMARK(BM_MemberGetThroughFivePrototypes);
BENCHMARK(BM_MapFindThroughFiveMaps);
BENCHMARK(BM_MemberSetThroughFivePrototypes);
BENCHMARK(BM_InternExisting);
BENCHMARK(BM_MapFindText);

}  // namespace

BENCHMARK_MAIN();
