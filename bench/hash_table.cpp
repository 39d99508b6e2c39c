// HashTable against std::unordered_map: integer keys, insert and find.
//
// The threaded runs (4 threads) give every thread its own table and its own
// unordered_map; the HashTable entries of all threads come from the one core
// context's locked pool, as in the player, so inserts contend on its lock.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/foundation/hash_table.h"
#include "core/player/core_context.h"

namespace {

// The real source of entry records: the core context's locked pool.
CoreContext* entryPool() {
  static CoreContext* core = [] {
    auto* c = new CoreContext;
    c->settingsFolder = nullptr;
    c->addPlayer();
    return c;
  }();
  return core;
}

// Second argument: the key stride. 1 gives small integer keys (ids, indexes);
// 16 gives keys spread like pointers to 16-byte-aligned records, which use only
// part of the buckets once the table has doubled a few times (the hash is the key).
thread_local uintptr_t gStride = 1;
uintptr_t keyOf(int64_t i) { return 0x10000 + static_cast<uintptr_t>(i) * gStride; }

void BM_HashTableInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  gStride = static_cast<uintptr_t>(state.range(1));
  for (auto _ : state) {
    HashTable table;
    table.init(entryPool(), 15);
    for (int64_t i = 0; i < n; ++i) table.insert(keyOf(i), static_cast<uintptr_t>(i));
    benchmark::DoNotOptimize(table.count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  gStride = static_cast<uintptr_t>(state.range(1));
  for (auto _ : state) {
    std::unordered_map<uintptr_t, uintptr_t> map;
    for (int64_t i = 0; i < n; ++i) map[keyOf(i)] = static_cast<uintptr_t>(i);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_HashTableFind(benchmark::State& state) {
  const int64_t n = state.range(0);
  gStride = static_cast<uintptr_t>(state.range(1));
  HashTable table;
  table.init(entryPool(), 15);
  for (int64_t i = 0; i < n; ++i) table.insert(keyOf(i), static_cast<uintptr_t>(i));
  int64_t i = 0;
  for (auto _ : state) {
    uintptr_t v = 0;
    // Every other probe misses.
    benchmark::DoNotOptimize(table.find(keyOf(i >> 1) + (i & 1), &v));
    benchmark::DoNotOptimize(v);
    if (++i == 2 * n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const int64_t n = state.range(0);
  gStride = static_cast<uintptr_t>(state.range(1));
  std::unordered_map<uintptr_t, uintptr_t> map;
  for (int64_t i = 0; i < n; ++i) map[keyOf(i)] = static_cast<uintptr_t>(i);
  int64_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keyOf(i >> 1) + (i & 1));
    benchmark::DoNotOptimize(it);
    if (++i == 2 * n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StringHashTableFind(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<std::string> names;
  for (int64_t i = 0; i < n; ++i) names.push_back("member_" + std::to_string(i));
  StringHashTable table;
  table.init(entryPool(), 15);
  for (int64_t i = 0; i < n; ++i) table.insert(reinterpret_cast<uintptr_t>(names[i].c_str()), i);
  int64_t i = 0;
  for (auto _ : state) {
    uintptr_t v = 0;
    benchmark::DoNotOptimize(table.find(reinterpret_cast<uintptr_t>(names[i].c_str()), &v));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapStringFind(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<std::string> names;
  for (int64_t i = 0; i < n; ++i) names.push_back("member_" + std::to_string(i));
  std::unordered_map<std::string, int64_t> map;
  for (int64_t i = 0; i < n; ++i) map[names[i]] = i;
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names[i]));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HashTableInsert)->ArgsProduct({{16, 1024, 65536}, {1, 16}});
BENCHMARK(BM_UnorderedMapInsert)->ArgsProduct({{16, 1024, 65536}, {1, 16}});
BENCHMARK(BM_HashTableFind)->ArgsProduct({{16, 1024, 65536}, {1, 16}});
BENCHMARK(BM_UnorderedMapFind)->ArgsProduct({{16, 1024, 65536}, {1, 16}});
BENCHMARK(BM_StringHashTableFind)->Arg(16)->Arg(1024);
BENCHMARK(BM_UnorderedMapStringFind)->Arg(16)->Arg(1024);

// Four threads, each with its own table (entries from the shared locked pool).
BENCHMARK(BM_HashTableInsert)->Args({1024, 1})->Threads(4)->UseRealTime();
BENCHMARK(BM_UnorderedMapInsert)->Args({1024, 1})->Threads(4)->UseRealTime();
BENCHMARK(BM_HashTableFind)->Args({1024, 1})->Threads(4)->UseRealTime();
BENCHMARK(BM_UnorderedMapFind)->Args({1024, 1})->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
