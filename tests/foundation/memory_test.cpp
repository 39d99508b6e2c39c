/*
 * Exercises the pooled allocator and the allocateMemory and freeMemory pair that serves the whole
 * process. Requests up to 1024 bytes belong to size classes, each with its own BlockPool, and
 * larger ones to none; the tests see which pool served a request by watching its count of blocks
 * in use. Fixture tests work on a private allocator, set up before the test and disposed of after
 * it. The tests that count chunks or force heap failure are compiled only when
 * PLAYER_SYSTEM_MALLOC is off.
 */
#include "core/foundation/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

bool aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(Memory, BlocksAreWritableAndAligned) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 513u, 1024u, 1025u, 100000u}) {
    auto* p = static_cast<unsigned char*>(allocateMemory(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(aligned16(p)) << size;
    std::memset(p, 0xab, size);
    freeMemory(p);
  }
  freeMemory(nullptr);
}

class Allocator : public ::testing::Test {
 protected:
  void SetUp() override { allocator.init(); }
  void TearDown() override { allocator.dispose(); }

  // The class whose pool gained a block when size was allocated (-1: none did).
  int classServing(std::size_t size, void** out) {
    int before[PooledAllocator::kClassCount];
    for (int i = 0; i < PooledAllocator::kClassCount; ++i) before[i] = allocator.classPool(i).blocksInUse();
    *out = allocator.allocate(size);
    int served = -1;
    for (int i = 0; i < PooledAllocator::kClassCount; ++i) {
      int delta = allocator.classPool(i).blocksInUse() - before[i];
      // Exactly one pool may gain exactly one block. A second pool changing, or a step other than
      // +1, gives -2, which matches no expected class.
      if (delta == 1 && served == -1) served = i;
      else if (delta != 0) return -2;
    }
    return served;
  }

  PooledAllocator allocator;
};

TEST_F(Allocator, ClassThresholds) {
  struct Case {
    std::size_t size;
    int sizeClass;
  };
  // Each class limit is paired with the next size up: 16 stays in class 0 and 17 moves to class 1.
  // Past 1024 the answer is -1, no class.
  const Case cases[] = {{0, 0},    {1, 0},    {16, 0},   {17, 1},   {32, 1},    {33, 2},
                        {64, 2},   {65, 3},   {128, 3},  {129, 4},  {256, 4},   {257, 5},
                        {512, 5},  {513, 6},  {1000, 6}, {1024, 6}, {1025, -1}, {4096, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(PooledAllocator::sizeClass(c.size), c.sizeClass) << c.size;
    void* p = nullptr;
    EXPECT_EQ(classServing(c.size, &p), c.sizeClass) << c.size;
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned16(p)) << c.size;
    // The word before the block keeps the size asked, not the class size.
    EXPECT_EQ(PooledAllocator::requestedSize(p), c.size);
    // Every requested byte is overwritten first, so deallocate has to find the pool from what lies
    // outside the caller's bytes.
    std::memset(p, 0x5a, c.size);
    allocator.deallocate(p);
    for (int i = 0; i < PooledAllocator::kClassCount; ++i) EXPECT_EQ(allocator.classPool(i).blocksInUse(), 0);
  }
  allocator.deallocate(nullptr);
}

TEST_F(Allocator, ClassPoolsAreSetUpAsTabled) {
  const int blocks[] = {1200, 800, 400, 200, 100, 50, 25};
  for (int i = 0; i < PooledAllocator::kClassCount; ++i) {
    const BlockPool& pool = allocator.classPool(i);
    // Chunk pointer, size word and the class size: 16-aligned strides.
    EXPECT_EQ(pool.stride(), (16 << i) + 16) << i;
    EXPECT_EQ(pool.stride() % 16, 0);
    EXPECT_EQ(pool.blocksPerChunk(), blocks[i]) << i;
    // The multiplication repeats i + 1 in all four bytes, so class 2 has the tag 0x03030303.
    EXPECT_EQ(pool.tag(), 0x01010101u * static_cast<std::uint32_t>(i + 1)) << i;
    EXPECT_FALSE(pool.keepsEmptyChunks());
  }
}

TEST_F(Allocator, FreeReturnsToClassOfStoredSize) {
  void* p = allocator.allocate(200);
  EXPECT_EQ(allocator.classPool(4).blocksInUse(), 1);
  allocator.deallocate(p);
  EXPECT_EQ(allocator.classPool(4).blocksInUse(), 0);
}

#if !PLAYER_SYSTEM_MALLOC
TEST_F(Allocator, ClassZeroChunkTurnover) {
  std::vector<void*> blocks;
  // i % 17 runs through 0 to 16, all class 0 sizes, and 1200 blocks fill one chunk exactly.
  for (int i = 0; i < 1200; ++i) blocks.push_back(allocator.allocate(i % 17));
  const BlockPool& pool = allocator.classPool(0);
  EXPECT_EQ(pool.chunkCount(), 1);
  blocks.push_back(allocator.allocate(16));  // the 1201st block
  EXPECT_EQ(pool.chunkCount(), 2);
  EXPECT_EQ(pool.nextSerial(), 2);
  // Returning every block of the first chunk frees it at once.
  for (int i = 0; i < 1200; ++i) allocator.deallocate(blocks[i]);
  EXPECT_EQ(pool.chunkCount(), 1);
  allocator.deallocate(blocks[1200]);
  EXPECT_EQ(pool.chunkCount(), 0);
  void* fresh = allocator.allocate(3);
  // The caller's pointer lies just past the size word, so stepping back over it gives the address
  // chunkOfBlock takes. Serial 2 shows that numbering goes on after both earlier chunks are gone.
  EXPECT_EQ(BlockPool::chunkOfBlock(static_cast<char*>(fresh) - sizeof(std::size_t))->serial, 2);
  allocator.deallocate(fresh);
}

TEST_F(Allocator, ExhaustedHeapAnswersNull) {
  // Taken before the failure starts, so that class 2 already owns a chunk from which the 50-byte
  // request can be served.
  void* held = allocator.allocate(40);
  {
    AllocationFailureScope fail;
    EXPECT_EQ(allocator.allocate(2000), nullptr);     // large block
    EXPECT_EQ(allocator.allocate(100), nullptr);      // class 3 needs a chunk
    void* fromChunk = allocator.allocate(50);         // class 2 still has free blocks
    EXPECT_NE(fromChunk, nullptr);
    allocator.deallocate(fromChunk);
    // This relies on the process allocator having no class 0 chunk with a free block at this
    // point; a small block left live by earlier code could let the request succeed.
    EXPECT_EQ(allocateMemory(8), nullptr);
  }
  EXPECT_EQ(allocator.classPool(3).chunkCount(), 0);
  EXPECT_EQ(allocator.classPool(3).firstFreeChunk(), nullptr);
  // The failed attempt used up no serial number.
  EXPECT_EQ(allocator.classPool(3).nextSerial(), 0);
  EXPECT_EQ(allocator.classPool(2).blocksInUse(), 1);
  allocator.deallocate(held);
}

TEST(ProcessAllocator, AllocateMemoryUsesIt) {
  PooledAllocator& process = processAllocator();
  // Other code may hold blocks in this shared allocator, so the counts are compared with a
  // starting value and not with zero.
  int before = process.classPool(2).blocksInUse();
  void* p = allocateMemory(40);
  EXPECT_EQ(process.classPool(2).blocksInUse(), before + 1);
  EXPECT_EQ(PooledAllocator::requestedSize(p), 40u);
  freeMemory(p);
  EXPECT_EQ(process.classPool(2).blocksInUse(), before);
}
#endif

TEST_F(Allocator, DisposeThenInitStartsClean) {
  // The blocks, 0 to 980 bytes, touch classes 0 to 6 and are left live on purpose: dispose has to
  // cope with them.
  for (int i = 0; i < 50; ++i) allocator.allocate(static_cast<std::size_t>(i) * 20);
  allocator.dispose();
  allocator.init();
  for (int i = 0; i < PooledAllocator::kClassCount; ++i) EXPECT_EQ(allocator.classPool(i).blocksInUse(), 0);
  void* p = allocator.allocate(64);
  EXPECT_NE(p, nullptr);
  allocator.deallocate(p);
}

// Adding the head to a huge size must not wrap around to a small block.
TEST_F(Allocator, HugeSizesAnswerNull) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  constexpr auto kHalf = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // With a 16-byte head, kMax - 8 would wrap around to 7, while kMax - 16 just fits and must be
  // refused for its size alone.
  for (std::size_t size : {kMax, kMax - 1, kMax - 8, kMax - 15, kMax - 16, kMax - 1024, kHalf + 1, kHalf,
                           kHalf - 8}) {
    EXPECT_EQ(allocator.allocate(size), nullptr) << size;
    EXPECT_EQ(allocateMemory(size), nullptr) << size;
  }
  EXPECT_EQ(systemHeapAllocate(kMax), nullptr);
}

TEST(Memory, ManyThreadsAllocateAndFree) {
  constexpr int kThreads = 6;
  std::atomic<bool> failed{false};
  auto worker = [&](int id) {
    std::vector<std::pair<unsigned char*, std::size_t>> live;
    // Each thread fills its blocks with its own id, so memory handed to two threads at once can
    // show up as a mismatch. Sizes stay below 1500, the length of the pattern.
    std::vector<unsigned char> pattern(1500, static_cast<unsigned char>(id));
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(id);
    for (int i = 0; i < 6000; ++i) {
      seed = seed * 1103515245u + 12345u;
      std::size_t size = (seed >> 8) % 1500;
      auto* p = static_cast<unsigned char*>(allocateMemory(size));
      if (!p || !aligned16(p)) {
        failed = true;
        return;
      }
      std::memset(p, id, size);
      live.emplace_back(p, size);
      // Multiplier and increment are both odd, so the low bit of seed flips each round and every
      // second round frees a block. The size test caps the list at 64 between rounds.
      if (live.size() > 64 || (seed & 1)) {
        auto [q, n] = live[(seed >> 3) % live.size()];
        if (std::memcmp(q, pattern.data(), n) != 0) failed = true;
        freeMemory(q);
        // The list has not changed since the pick, so the same index removes the entry just freed.
        live.erase(live.begin() + static_cast<std::ptrdiff_t>((seed >> 3) % live.size()));
      }
    }
    for (auto [q, n] : live) freeMemory(q);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed.load());
}

}  // namespace
