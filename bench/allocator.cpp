// The pooled allocator against glibc malloc for the small blocks that dominate the
// program: allocate/free pairs and batches of 16 to 1024 bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/block_pool.h"
#include "core/foundation/memory.h"

namespace {

struct PooledHeap {
  static void* allocate(std::size_t n) { return allocateMemory(n); }
  static void release(void* p) { freeMemory(p); }
};
struct SystemHeap {
  static void* allocate(std::size_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
};

// One block allocated, touched and freed per iteration.
template <class Heap>
void pairs(benchmark::State& state) {
  auto size = static_cast<std::size_t>(state.range(0));
  void* keep = Heap::allocate(size);  // keeps the class's chunk alive between iterations
  for (auto _ : state) {
    void* p = Heap::allocate(size);
    benchmark::DoNotOptimize(p);
    static_cast<char*>(p)[0] = 1;
    Heap::release(p);
  }
  Heap::release(keep);
  state.SetItemsProcessed(state.iterations());
}

// 1000 blocks of the given size live at once, freed in a shuffled order.
template <class Heap>
void batches(benchmark::State& state) {
  auto size = static_cast<std::size_t>(state.range(0));
  constexpr int kCount = 1000;
  std::vector<void*> blocks(kCount);
  std::vector<int> order(kCount);
  for (int i = 0; i < kCount; ++i) order[i] = i;
  std::mt19937 random(42);
  std::shuffle(order.begin(), order.end(), random);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      blocks[i] = Heap::allocate(size);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    benchmark::DoNotOptimize(blocks.data());
    for (int i : order) Heap::release(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// Mixed sizes from 1 to 1024 bytes with a working set of 256 live blocks.
template <class Heap>
void mixed(benchmark::State& state) {
  constexpr int kLive = 256;
  std::vector<void*> live(kLive, nullptr);
  std::mt19937 random(7);
  std::vector<std::size_t> sizes(4096);
  std::vector<int> slots(4096);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sizes[i] = 1 + random() % 1024;
    slots[i] = static_cast<int>(random() % kLive);
  }
  std::size_t step = 0;
  for (auto _ : state) {
    std::size_t i = step++ & 4095;
    void*& slot = live[static_cast<std::size_t>(slots[i])];
    Heap::release(slot);
    slot = Heap::allocate(sizes[i]);
    static_cast<char*>(slot)[0] = 1;
  }
  for (void* p : live) Heap::release(p);
  state.SetItemsProcessed(state.iterations());
}

// A plain block pool take/return pair, the path of the renderer's records.
void poolPairs(benchmark::State& state) {
  BlockPool pool;
  pool.init(static_cast<int>(state.range(0)), 0xffff, false, 0x42);
  void* keep = pool.takeBlock();
  for (auto _ : state) {
    void* p = pool.takeBlock();
    benchmark::DoNotOptimize(p);
    pool.returnBlock(p);
  }
  pool.returnBlock(keep);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(pairs<PooledHeap>)->Name("pairs/pooled")->RangeMultiplier(2)->Range(16, 1024);
BENCHMARK(pairs<SystemHeap>)->Name("pairs/malloc")->RangeMultiplier(2)->Range(16, 1024);
// Several threads at once: the allocator's one lock against glibc's per-thread caches.
BENCHMARK(pairs<PooledHeap>)->Name("pairs/pooled/threads")->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK(pairs<SystemHeap>)->Name("pairs/malloc/threads")->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK(batches<PooledHeap>)->Name("batches/pooled")->RangeMultiplier(4)->Range(16, 1024);
BENCHMARK(batches<SystemHeap>)->Name("batches/malloc")->RangeMultiplier(4)->Range(16, 1024);
BENCHMARK(mixed<PooledHeap>)->Name("mixed/pooled");
BENCHMARK(mixed<SystemHeap>)->Name("mixed/malloc");
BENCHMARK(poolPairs)->Name("blockPool/pairs")->Arg(24)->Arg(184);
BENCHMARK_MAIN();
