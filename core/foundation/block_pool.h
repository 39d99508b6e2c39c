#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

class BlockPool;

// The system's critical sections: recursive mutexes.
using RecursiveLock = std::recursive_mutex;

// Header at the start of every chunk; the blocks follow it back to back.
// Each block is [PoolChunk* owner][caller memory]; a free block keeps the address
// of the next free block of its chunk in the first word of the caller memory.
struct alignas(16) PoolChunk {
  std::uint32_t tag;
  BlockPool* pool;
  PoolChunk* next;          // all-chunks list, in order of creation
  PoolChunk* previous;
  void* firstFree;          // address of a free block's chunk-pointer word, null when full
  std::uint16_t blocksInUse;
  std::uint16_t serial;
  PoolChunk* nextFree;      // list of the chunks that have a free block
  PoolChunk* previousFree;
};

// A pool of equal-sized blocks carved out of chunks taken from the system heap.
// No lock: the owner uses it from one thread. Blocks are aligned to kBlockAlignment.
// With PLAYER_SYSTEM_MALLOC every block is its own malloc block, so sanitizers see it.
class BlockPool {
 public:
  static constexpr std::size_t kChunkHeaderSize = sizeof(PoolChunk);
  static constexpr std::size_t kBlockAlignment = alignof(void*);
  // Chunks stay below this many bytes of blocks.
  static constexpr int kMaxChunkBlockBytes = 65000;

  constexpr BlockPool() = default;
  ~BlockPool() { releaseAllChunks(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // stride = blockSize raised to a multiple of the pointer size, plus the chunk pointer;
  // blocksPerChunk is lowered to kMaxChunkBlockBytes / stride when larger.
  void init(int blockSize, int blocksPerChunk, bool keepEmptyChunks, std::uint32_t tag);

  void* takeBlock();
  // memory must come from this pool (null does nothing).
  void returnBlock(void* memory);
  void releaseEmptyChunks();
  // Frees every chunk; every block of the pool becomes invalid.
  void releaseAllChunks();

  int stride() const { return stride_; }
  int blocksPerChunk() const { return blocksPerChunk_; }
  std::uint32_t tag() const { return tag_; }
  std::uint16_t nextSerial() const { return nextSerial_; }
  bool keepsEmptyChunks() const { return keepEmptyChunks_; }
  const PoolChunk* firstChunk() const { return firstChunk_; }
  const PoolChunk* firstFreeChunk() const { return firstFreeChunk_; }
  // Walks the chunks; meant for owners' statistics and tests.
  int chunkCount() const;
  int blocksInUse() const;
  // The chunk a block of this pool lives in (null with PLAYER_SYSTEM_MALLOC).
  static const PoolChunk* chunkOfBlock(const void* memory);

 private:
  PoolChunk* addChunk();
  void unlinkFree(PoolChunk* chunk);
  void releaseChunk(PoolChunk* chunk);

  int stride_ = 0;
  int blocksPerChunk_ = 0;
  std::uint32_t tag_ = 0;
  std::uint16_t nextSerial_ = 0;
  bool keepEmptyChunks_ = false;
  PoolChunk* firstChunk_ = nullptr;
  PoolChunk* lastChunk_ = nullptr;
  PoolChunk* firstFreeChunk_ = nullptr;
#if PLAYER_SYSTEM_MALLOC
 public:
  struct SystemBlock;

 private:
  // Live malloc blocks, so releaseAllChunks can free blocks never returned.
  SystemBlock* liveBlocks_ = nullptr;
  int liveCount_ = 0;
#endif
};

// A BlockPool whose every operation runs inside its own recursive lock, for
// fixed-size objects made on one thread and freed on another.
class LockedBlockPool {
 public:
  LockedBlockPool() = default;
  LockedBlockPool(const LockedBlockPool&) = delete;
  LockedBlockPool& operator=(const LockedBlockPool&) = delete;

  void init(int blockSize, int blocksPerChunk, bool keepEmptyChunks, std::uint32_t tag);
  void* takeBlock();
  void returnBlock(void* memory);
  // Releases every chunk; every block becomes invalid.
  void dispose();
  // Inside the lock: disposes the pool only when none of its blocks is out, and
  // answers whether it did.
  bool disposeIfUnused();

  // Reading the pool's figures is only meaningful while no other thread uses it.
  const BlockPool& pool() const { return pool_; }

 private:
  BlockPool pool_;
  RecursiveLock lock_;
};
