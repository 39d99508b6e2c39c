/*
 * Checks an allocator that carves fixed-size blocks out of larger chunks, together with its locked
 * variant shared between threads. A pool is set up with init, then blocks go out through takeBlock
 * and back through returnBlock while the tests read its counters. Chunks sit on two linked lists,
 * one of all chunks and one of those with a free block; tests that follow these lists compile only
 * when PLAYER_SYSTEM_MALLOC is zero. The third init argument decides whether a chunk is freed as
 * soon as its last block returns or stays until a release or dispose call.
 */
#include "core/foundation/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/foundation/memory.h"

namespace {

// One row pairs the block size and block count passed to init with the geometry the pool must
// derive from them.
struct StrideCase {
  int blockSize;
  int askedBlocks;
  int stride;
  int blocksPerChunk;
};

// 64-bit layout: block size raised to a multiple of 8, plus the 8-byte chunk pointer;
// at most 65000 bytes of blocks per chunk.
TEST(BlockPool, StrideAndBlocksPerChunk) {
  // For 12 bytes the size rises to 16 and the pointer makes 24; 2560 such blocks take 61440 bytes,
  // so the asked count stands. For 70000 bytes the division 65000 / 70008 gives 0, which is raised
  // to 1.
  const StrideCase cases[] = {
      {184, 0xffff, 192, 65000 / 192},  // 338: the cap applies
      {12, 2560, 24, 2560},             // under the cap: kept
      {1025, 10, 1040, 10},
      {8, 1, 16, 1},
      {1, 5, 16, 5},
      {9, 100000, 24, 65000 / 24},
      {24, 1200, 32, 1200},
      {70000, 3, 70008, 1},  // a block larger than the cap still gets one per chunk
  };
  for (const StrideCase& c : cases) {
    BlockPool pool;
    pool.init(c.blockSize, c.askedBlocks, false, 0x1234);
    EXPECT_EQ(pool.stride(), c.stride) << c.blockSize;
    EXPECT_EQ(pool.blocksPerChunk(), c.blocksPerChunk) << c.blockSize;
    // Setting up a pool allocates nothing: the first chunk, with serial 0, comes with the first
    // take.
    EXPECT_EQ(pool.nextSerial(), 0);
    EXPECT_EQ(pool.chunkCount(), 0);
  }
}

TEST(BlockPool, BlocksAreAlignedDistinctAndWritable) {
  BlockPool pool;
  // Thirty blocks at seven per chunk need five chunks, so the checks cover neighbours within a
  // chunk as well as blocks from different chunks.
  pool.init(20, 7, false, 1);
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 30; ++i) {
    auto* p = static_cast<unsigned char*>(pool.takeBlock());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % BlockPool::kBlockAlignment, 0u);
    // The fill value is the block's own index, and checking waits until all thirty are filled, so
    // an overlap shows up as another block's index.
    std::memset(p, i, 20);
    blocks.push_back(p);
  }
  EXPECT_EQ(pool.blocksInUse(), 30);
  for (int i = 0; i < 30; ++i) {
    for (int k = 0; k < 20; ++k) ASSERT_EQ(blocks[i][k], i) << "block " << i << " was overwritten";
  }
  for (auto* p : blocks) pool.returnBlock(p);
  EXPECT_EQ(pool.blocksInUse(), 0);
}

#if !PLAYER_SYSTEM_MALLOC

// These tests look inside PoolChunk, so they apply only to the build in which the pool manages its
// own chunks.
class ChunkedPool : public ::testing::Test {
 protected:
  // Walks both lists and checks their links against each other.
  void expectListsConsistent(const BlockPool& pool) {
    const PoolChunk* previous = nullptr;
    // Collecting every chunk first lets the free list be checked both ways: what is on it must
    // belong to the pool, and no chunk with a free block may be absent from it.
    std::set<const PoolChunk*> all;
    for (const PoolChunk* c = pool.firstChunk(); c; c = c->next) {
      EXPECT_EQ(c->previous, previous);
      EXPECT_EQ(c->pool, &pool);
      EXPECT_EQ(c->tag, pool.tag());
      all.insert(c);
      previous = c;
    }
    std::set<const PoolChunk*> withFree;
    // The walk restarts with null because the head of the free list must have no predecessor, just
    // like the head of the chunk list.
    previous = nullptr;
    for (const PoolChunk* c = pool.firstFreeChunk(); c; c = c->nextFree) {
      EXPECT_EQ(c->previousFree, previous);
      EXPECT_TRUE(all.count(c)) << "free-list chunk missing from the chunk list";
      EXPECT_NE(c->firstFree, nullptr) << "full chunk on the free list";
      withFree.insert(c);
      previous = c;
    }
    for (const PoolChunk* c : all) {
      if (c->firstFree) {
        EXPECT_TRUE(withFree.count(c)) << "chunk with free blocks not on the free list";
      }
    }
  }
};

TEST_F(ChunkedPool, ChunksGrowAndEmptyChunksGoBack) {
  BlockPool pool;
  pool.init(40, 4, false, 0xABCD0001);
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(pool.takeBlock());
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_EQ(pool.firstFreeChunk(), nullptr) << "a full chunk leaves the free list";
  blocks.push_back(pool.takeBlock());  // the fifth block needs a second chunk
  EXPECT_EQ(pool.chunkCount(), 2);
  EXPECT_EQ(BlockPool::chunkOfBlock(blocks[4])->serial, 1);
  EXPECT_EQ(BlockPool::chunkOfBlock(blocks[0])->serial, 0);
  expectListsConsistent(pool);

  // Emptying the first chunk frees it at once.
  const PoolChunk* first = BlockPool::chunkOfBlock(blocks[0]);
  // The chunk goes away on the fourth return, because this pool does not keep empty chunks. From
  // then on the saved pointer may only be compared, not followed.
  for (int i = 0; i < 4; ++i) pool.returnBlock(blocks[i]);
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_NE(pool.firstChunk(), first);
  expectListsConsistent(pool);

  pool.returnBlock(blocks[4]);
  EXPECT_EQ(pool.chunkCount(), 0);
  EXPECT_EQ(pool.firstFreeChunk(), nullptr);

  // The next take makes a fresh chunk with the next serial.
  void* again = pool.takeBlock();
  // Serials count chunks ever made, not chunks alive, so the new one gets 2 although the pool had
  // dropped to none.
  EXPECT_EQ(BlockPool::chunkOfBlock(again)->serial, 2);
  EXPECT_EQ(pool.nextSerial(), 3);
  pool.returnBlock(again);
}

TEST_F(ChunkedPool, FreeBlocksAreReusedLastInFirstOut) {
  BlockPool pool;
  pool.init(16, 8, false, 7);
  // This block stays out so that the chunk never becomes empty while a and b are back; an empty
  // chunk would be freed and the reuse order lost.
  void* keep = pool.takeBlock();
  void* a = pool.takeBlock();
  void* b = pool.takeBlock();
  pool.returnBlock(a);
  pool.returnBlock(b);
  EXPECT_EQ(pool.takeBlock(), b);
  EXPECT_EQ(pool.takeBlock(), a);
  // Untouched blocks follow in address order.
  auto* c = static_cast<char*>(pool.takeBlock());
  // The stride is 24 here: 16 bytes of block plus the 8-byte chunk pointer.
  EXPECT_EQ(c, static_cast<char*>(b) + pool.stride());
  pool.returnBlock(a);
  pool.returnBlock(b);
  pool.returnBlock(c);
  pool.returnBlock(keep);
  EXPECT_EQ(pool.chunkCount(), 0);
}

TEST_F(ChunkedPool, MostRecentlyReturnedIntoChunkServesFirst) {
  BlockPool pool;
  // With two blocks per chunk, the five takes below leave chunks A and B full and chunk C half
  // used.
  pool.init(16, 2, false, 7);
  void* a0 = pool.takeBlock();
  void* a1 = pool.takeBlock();
  void* b0 = pool.takeBlock();
  void* b1 = pool.takeBlock();
  void* c0 = pool.takeBlock();  // third chunk, one block free: head of the free list
  pool.returnBlock(a1);         // chunk A goes to the head
  EXPECT_EQ(pool.firstFreeChunk(), BlockPool::chunkOfBlock(a0));
  expectListsConsistent(pool);
  EXPECT_EQ(pool.takeBlock(), a1);
  // Chunk B goes in front of C, so the next take gets b0 back rather than C's unused block; that
  // take fills B and removes it from the list again.
  pool.returnBlock(b0);
  EXPECT_EQ(pool.takeBlock(), b0);
  // Now only chunk C has a free block.
  EXPECT_EQ(pool.firstFreeChunk(), BlockPool::chunkOfBlock(c0));
  expectListsConsistent(pool);
  for (void* p : {a0, a1, b0, b1, c0}) pool.returnBlock(p);
  EXPECT_EQ(pool.chunkCount(), 0);
}

TEST_F(ChunkedPool, KeptEmptyChunksWaitForRelease) {
  BlockPool pool;
  pool.init(32, 3, true, 9);
  std::vector<void*> blocks;
  // Seven blocks at three per chunk split as 3 + 3 + 1, so the third chunk still has two free
  // blocks.
  for (int i = 0; i < 7; ++i) blocks.push_back(pool.takeBlock());
  EXPECT_EQ(pool.chunkCount(), 3);
  for (int i = 0; i < 6; ++i) pool.returnBlock(blocks[i]);  // chunks 0 and 1 empty
  EXPECT_EQ(pool.chunkCount(), 3);
  expectListsConsistent(pool);
  int onFreeList = 0;
  for (const PoolChunk* c = pool.firstFreeChunk(); c; c = c->nextFree) ++onFreeList;
  // Two chunks are empty and one is partly used, and all of them can serve a take.
  EXPECT_EQ(onFreeList, 3);

  // A kept empty chunk is reused without a new chunk.
  void* reused = pool.takeBlock();
  EXPECT_EQ(pool.chunkCount(), 3);
  EXPECT_EQ(pool.nextSerial(), 3);
  pool.returnBlock(reused);

  // Only the two empty chunks go; the third survives because blocks[6] is still out.
  pool.releaseEmptyChunks();
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_EQ(pool.blocksInUse(), 1);
  expectListsConsistent(pool);
  // This frees the last chunk even though blocks[6] was never returned, so that pointer must not
  // be used afterwards.
  pool.releaseAllChunks();
  EXPECT_EQ(pool.chunkCount(), 0);
  EXPECT_EQ(pool.firstFreeChunk(), nullptr);
}

TEST_F(ChunkedPool, SerialsWrapAt65536) {
  BlockPool pool;
  pool.init(8, 1, false, 3);
  // With one block per chunk and no keeping, a take and return makes and frees a whole chunk. The
  // 65535 rounds use up serials 0 to 65534.
  for (int i = 0; i < 65535; ++i) pool.returnBlock(pool.takeBlock());
  EXPECT_EQ(pool.nextSerial(), 65535);
  void* last = pool.takeBlock();
  EXPECT_EQ(BlockPool::chunkOfBlock(last)->serial, 65535);
  // The previous block is still held, so this take needs another chunk, and the 16-bit serial
  // starts over at 0.
  void* wrapped = pool.takeBlock();
  EXPECT_EQ(BlockPool::chunkOfBlock(wrapped)->serial, 0);
  EXPECT_EQ(pool.nextSerial(), 1);
  pool.returnBlock(last);
  pool.returnBlock(wrapped);
}

TEST_F(ChunkedPool, ExhaustedHeapAnswersNullAndKeepsLists) {
  BlockPool pool;
  pool.init(16, 2, false, 5);
  // Both blocks of the only chunk are taken, so the next take has to ask the heap and meets the
  // forced failure.
  void* a = pool.takeBlock();
  void* b = pool.takeBlock();
  const PoolChunk* only = pool.firstChunk();
  {
    AllocationFailureScope fail;
    EXPECT_EQ(pool.takeBlock(), nullptr);
  }
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_EQ(pool.firstChunk(), only);
  EXPECT_EQ(pool.firstFreeChunk(), nullptr);
  // A failed take must not use up a serial, and the existing chunk keeps its count of two.
  EXPECT_EQ(pool.nextSerial(), 1);
  EXPECT_EQ(only->blocksInUse, 2);
  void* c = pool.takeBlock();  // the heap is back
  EXPECT_NE(c, nullptr);
  expectListsConsistent(pool);
  for (void* p : {a, b, c}) pool.returnBlock(p);
}

#endif  // !PLAYER_SYSTEM_MALLOC

TEST(BlockPool, ReleaseAllChunksFreesOutstandingBlocks) {
  // Under the sanitizer build this shows that blocks never returned are not leaked.
  BlockPool pool;
  pool.init(100, 5, false, 11);
  // The pointers are dropped on purpose, leaving the pool as the only owner that can free the five
  // chunks behind them.
  for (int i = 0; i < 23; ++i) ASSERT_NE(pool.takeBlock(), nullptr);
  EXPECT_EQ(pool.blocksInUse(), 23);
  pool.releaseAllChunks();
  EXPECT_EQ(pool.blocksInUse(), 0);
  EXPECT_NE(pool.takeBlock(), nullptr);  // usable again; the destructor frees it
}

TEST(LockedBlockPool, BlocksMadeOnOneThreadFreedOnAnother) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4000;
  LockedBlockPool pool;
  // Forty-eight bytes hold exactly the twelve 32-bit words that a worker stamps.
  pool.init(48, 37, false, 0x5151);
  std::atomic<bool> failed{false};
  // Each thread stamps its blocks, hands half to its neighbour's mailbox and frees
  // what it received, so takes and returns of one chunk interleave across threads.
  std::vector<std::vector<void*>> mailbox(kThreads);
  std::vector<std::mutex> mailLocks(kThreads);
  auto worker = [&](int id) {
    std::vector<std::uint32_t*> mine;
    for (int round = 0; round < kRounds; ++round) {
      auto* p = static_cast<std::uint32_t*>(pool.takeBlock());
      // Workers only raise a flag; the main thread asserts on it after the join.
      if (!p) {
        failed = true;
        return;
      }
      // Rounds stay below 1000003, so no two blocks get the same stamp, and a block handed to two
      // threads at once can show up as mixed words.
      for (int k = 0; k < 12; ++k) p[k] = static_cast<std::uint32_t>(id * 1000003 + round);
      mine.push_back(p);
      if (mine.size() == 16) {
        for (std::uint32_t* q : mine) {
          std::uint32_t stamp = q[0];
          for (int k = 1; k < 12; ++k) {
            if (q[k] != stamp) failed = true;
          }
        }
        {
          // This lock is released before the thread takes its own mailbox's lock, so no thread
          // holds two at once and the ring of neighbours cannot deadlock.
          std::lock_guard<std::mutex> hold(mailLocks[(id + 1) % kThreads]);
          for (int k = 0; k < 8; ++k) mailbox[(id + 1) % kThreads].push_back(mine[k]);
        }
        for (int k = 8; k < 16; ++k) pool.returnBlock(mine[k]);
        mine.clear();
        std::vector<void*> received;
        {
          std::lock_guard<std::mutex> hold(mailLocks[id]);
          // Swapping empties the mailbox under the lock, and the blocks are returned to the pool
          // after it is released.
          received.swap(mailbox[id]);
        }
        for (void* q : received) pool.returnBlock(q);
      }
    }
    // With 4000 rounds and batches of 16 nothing is left here; it matters if the round count stops
    // being a multiple of 16.
    for (std::uint32_t* q : mine) pool.returnBlock(q);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  // A neighbour may deliver after a worker's last pick-up, so leftovers are returned here. The
  // join above makes reading the mailboxes without locks possible.
  for (auto& box : mailbox) {
    for (void* q : box) pool.returnBlock(q);
  }
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(pool.pool().blocksInUse(), 0);
#if !PLAYER_SYSTEM_MALLOC
  EXPECT_EQ(pool.pool().chunkCount(), 0);
#endif
  pool.dispose();
}

TEST(LockedBlockPool, DisposeIfUnusedLeavesAPoolWithBlocksOut) {
  LockedBlockPool pool;
  pool.init(32, 4, true, 0x77);
  void* a = pool.takeBlock();
  void* b = pool.takeBlock();
  pool.returnBlock(a);
  // Block b is still out, so the call must refuse and leave the pool as it was.
  EXPECT_FALSE(pool.disposeIfUnused());
  EXPECT_EQ(pool.pool().blocksInUse(), 1);
  std::memset(b, 0x5c, 32);  // still valid
  pool.returnBlock(b);
#if !PLAYER_SYSTEM_MALLOC
  EXPECT_EQ(pool.pool().chunkCount(), 1) << "kept empty";
#endif
  // With both blocks back the same call succeeds and also frees the chunk that was kept empty.
  EXPECT_TRUE(pool.disposeIfUnused());
#if !PLAYER_SYSTEM_MALLOC
  EXPECT_EQ(pool.pool().chunkCount(), 0);
#endif
  EXPECT_NE(pool.takeBlock(), nullptr);  // usable again; its destructor frees the block
}

}  // namespace
