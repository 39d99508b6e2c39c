/*
 * Hands out equal-sized blocks and takes them back, in one of two builds chosen by
 * PLAYER_SYSTEM_MALLOC. In the chunk build, blocks are carved from larger allocations: takeBlock
 * uses the first chunk with a free block, and returnBlock finds the owning chunk through a pointer
 * stored just before the caller's memory. Chunks sit on one list of all chunks and, while they
 * have free blocks, on a second list. In the other build each block is its own heap allocation on
 * a list of live blocks. init must come first; until then takeBlock answers null.
 */
#include "core/foundation/block_pool.h"

#include <mutex>

#include "core/foundation/memory.h"

namespace {

constexpr int kLinkSize = static_cast<int>(sizeof(void*));

static_assert(sizeof(PoolChunk) % 16 == 0, "blocks of a chunk start 16-aligned");

#if !PLAYER_SYSTEM_MALLOC
// The two words in front of a chunk's block; blocks from the system heap have neither.
inline PoolChunk*& chunkPointerOf(void* blockStart) { return *static_cast<PoolChunk**>(blockStart); }
// The link shares the first word of caller memory, so it is valid only while the block is free.
inline void*& linkOf(void* blockStart) {
  return *reinterpret_cast<void**>(static_cast<char*>(blockStart) + kLinkSize);
}
#endif

}  // namespace


// Existing chunks are forgotten here, not freed, so call this on a new pool or after
// releaseAllChunks.
void BlockPool::init(int blockSize, int blocksPerChunk, bool keepEmptyChunks, std::uint32_t tag) {
  if (blockSize < 1) blockSize = 1;
  // With 8-byte pointers a blockSize of 20 gives 19 / 8 * 8 + 16 = 32: 24 bytes for the caller and
  // 8 for the chunk pointer. Even size 1 leaves one whole word, which the free link needs.
  stride_ = ((blockSize - 1) / kLinkSize) * kLinkSize + 2 * kLinkSize;
  // A stride of 32 allows 65000 / 32 = 2031 blocks. A block too big for the limit gets a chunk of
  // its own. The cap also keeps the count within the 16-bit blocksInUse.
  int cap = kMaxChunkBlockBytes / stride_;
  if (cap < 1) cap = 1;
  if (blocksPerChunk > cap) blocksPerChunk = cap;
  if (blocksPerChunk < 1) blocksPerChunk = 1;
  blocksPerChunk_ = blocksPerChunk;
  keepEmptyChunks_ = keepEmptyChunks;
  tag_ = tag;
  nextSerial_ = 0;
  firstChunk_ = lastChunk_ = firstFreeChunk_ = nullptr;
#if PLAYER_SYSTEM_MALLOC
  liveBlocks_ = nullptr;
  liveCount_ = 0;
#endif
}

#if PLAYER_SYSTEM_MALLOC

// One malloc block per block: a small header that links the live blocks, then the
// caller memory, so overruns hit the malloc block's own guard. The header is three
// words, so the caller memory sits 8 past a 16-byte boundary as in a chunk and the
// allocator's size word keeps its blocks 16-aligned.
struct BlockPool::SystemBlock {
  BlockPool* pool;
  SystemBlock* next;
  SystemBlock* previous;
};
static_assert(sizeof(BlockPool::SystemBlock) % 16 == 8);

void* BlockPool::takeBlock() {
  if (stride_ == 0) return nullptr;
  // The caller gets as many bytes as in a chunk: the stride without its chunk-pointer word.
  auto* block = static_cast<SystemBlock*>(
      systemHeapAllocate(sizeof(SystemBlock) + static_cast<std::size_t>(stride_ - kLinkSize)));
  if (!block) return nullptr;
  block->pool = this;
  block->previous = nullptr;
  block->next = liveBlocks_;
  if (liveBlocks_) liveBlocks_->previous = block;
  liveBlocks_ = block;
  ++liveCount_;
  return block + 1;
}

void BlockPool::returnBlock(void* memory) {
  if (!memory) return;
  // Steps back over the header in front of the caller memory, so memory must be exactly what
  // takeBlock returned.
  SystemBlock* block = static_cast<SystemBlock*>(memory) - 1;
  if (block->previous) block->previous->next = block->next;
  else liveBlocks_ = block->next;
  if (block->next) block->next->previous = block->previous;
  --liveCount_;
  systemHeapFree(block);
}

// Nothing to do: returnBlock already gives each block straight back to the heap.
void BlockPool::releaseEmptyChunks() {}

void BlockPool::releaseAllChunks() {
  while (liveBlocks_) {
    SystemBlock* next = liveBlocks_->next;
    systemHeapFree(liveBlocks_);
    liveBlocks_ = next;
  }
  liveCount_ = 0;
}

int BlockPool::chunkCount() const { return 0; }
int BlockPool::blocksInUse() const { return liveCount_; }
const PoolChunk* BlockPool::chunkOfBlock(const void*) { return nullptr; }

PoolChunk* BlockPool::addChunk() { return nullptr; }
void BlockPool::unlinkFree(PoolChunk*) {}
void BlockPool::releaseChunk(PoolChunk*) {}

#else

// Appends the chunk to the list of all chunks, which stays in creation order, and puts it at the
// front of the free list. When the heap refuses, both lists are left as they were.
PoolChunk* BlockPool::addChunk() {
  std::size_t bytes = kChunkHeaderSize + static_cast<std::size_t>(stride_) * blocksPerChunk_;
  auto* chunk = static_cast<PoolChunk*>(systemHeapAllocate(bytes));
  if (!chunk) return nullptr;
  chunk->tag = tag_;
  chunk->pool = this;
  chunk->next = nullptr;
  chunk->previous = lastChunk_;
  chunk->blocksInUse = 0;
  chunk->serial = nextSerial_++;

  if (lastChunk_) lastChunk_->next = chunk;
  else firstChunk_ = chunk;
  lastChunk_ = chunk;

  char* block = reinterpret_cast<char*>(chunk) + kChunkHeaderSize;
  chunk->firstFree = block;
  // Chains the blocks in address order. A link holds the address of the next block's chunk-pointer
  // word, not of its caller memory; the last link is null.
  for (int i = 0; i < blocksPerChunk_; ++i, block += stride_) {
    chunkPointerOf(block) = chunk;
    linkOf(block) = (i + 1 < blocksPerChunk_) ? block + stride_ : nullptr;
  }

  chunk->previousFree = nullptr;
  chunk->nextFree = firstFreeChunk_;
  if (firstFreeChunk_) firstFreeChunk_->previousFree = chunk;
  firstFreeChunk_ = chunk;
  return chunk;
}

void* BlockPool::takeBlock() {
  if (stride_ == 0) return nullptr;
  if (!firstFreeChunk_ && !addChunk()) return nullptr;
  PoolChunk* chunk = firstFreeChunk_;
  void* block = chunk->firstFree;
  chunk->firstFree = linkOf(block);
  ++chunk->blocksInUse;
  // A chunk that gave its last block leaves the free list. It is the head, so moving the head is
  // enough, and its null links let returnBlock see later that it is unlisted.
  if (!chunk->firstFree) {
    firstFreeChunk_ = chunk->nextFree;
    if (firstFreeChunk_) firstFreeChunk_->previousFree = nullptr;
    chunk->nextFree = nullptr;
  }
  return static_cast<char*>(block) + kLinkSize;
}

// Also correct for a chunk that is not on the free list: its links are null and it isn't the head,
// so nothing changes. releaseChunk relies on this when a one-block chunk goes from full straight
// to empty.
void BlockPool::unlinkFree(PoolChunk* chunk) {
  if (chunk->previousFree) chunk->previousFree->nextFree = chunk->nextFree;
  else if (firstFreeChunk_ == chunk) firstFreeChunk_ = chunk->nextFree;
  if (chunk->nextFree) chunk->nextFree->previousFree = chunk->previousFree;
  chunk->nextFree = chunk->previousFree = nullptr;
}

// None of the chunk's blocks may still be in use. Both lists must let go of it before the memory
// is freed.
void BlockPool::releaseChunk(PoolChunk* chunk) {
  if (chunk->previous) chunk->previous->next = chunk->next;
  else firstChunk_ = chunk->next;
  if (chunk->next) chunk->next->previous = chunk->previous;
  else lastChunk_ = chunk->previous;
  unlinkFree(chunk);
  systemHeapFree(chunk);
}

void BlockPool::returnBlock(void* memory) {
  if (!memory) return;
  void* block = static_cast<char*>(memory) - kLinkSize;
  PoolChunk* chunk = chunkPointerOf(block);
  // The block becomes the first free one of its chunk, so it is the next that chunk hands out.
  linkOf(block) = chunk->firstFree;
  chunk->firstFree = block;
  --chunk->blocksInUse;
  // Without keepEmptyChunks_, taking and returning a single block over and over allocates and
  // frees a chunk each time.
  if (chunk->blocksInUse == 0 && !keepEmptyChunks_) {
    releaseChunk(chunk);
  } else if (chunk != firstFreeChunk_ && !chunk->nextFree && !chunk->previousFree) {
    // The chunk was full until now, so it rejoins the list. Null links alone don't prove that: a
    // chunk alone on the list has them too, hence the comparison with the head.
    chunk->previousFree = nullptr;
    chunk->nextFree = firstFreeChunk_;
    if (firstFreeChunk_) firstFreeChunk_->previousFree = chunk;
    firstFreeChunk_ = chunk;
  }
}

void BlockPool::releaseEmptyChunks() {
  PoolChunk* chunk = firstChunk_;
  while (chunk) {
    // Read before releaseChunk frees the chunk that holds it.
    PoolChunk* next = chunk->next;
    if (chunk->blocksInUse == 0) releaseChunk(chunk);
    chunk = next;
  }
}

// The chunks go all at once, so nothing is unlinked one by one. The sizes from init remain, and
// the pool can be used again.
void BlockPool::releaseAllChunks() {
  PoolChunk* chunk = firstChunk_;
  while (chunk) {
    PoolChunk* next = chunk->next;
    systemHeapFree(chunk);
    chunk = next;
  }
  firstChunk_ = lastChunk_ = firstFreeChunk_ = nullptr;
}

int BlockPool::chunkCount() const {
  int count = 0;
  for (const PoolChunk* c = firstChunk_; c; c = c->next) ++count;
  return count;
}

int BlockPool::blocksInUse() const {
  int count = 0;
  for (const PoolChunk* c = firstChunk_; c; c = c->next) count += c->blocksInUse;
  return count;
}

// Reads the owner word in front of the block, so memory must be a non-null pointer from takeBlock.
const PoolChunk* BlockPool::chunkOfBlock(const void* memory) {
  return *reinterpret_cast<PoolChunk* const*>(static_cast<const char*>(memory) - kLinkSize);
}

#endif

void LockedBlockPool::init(int blockSize, int blocksPerChunk, bool keepEmptyChunks, std::uint32_t tag) {
  std::lock_guard<RecursiveLock> hold(lock_);
  pool_.init(blockSize, blocksPerChunk, keepEmptyChunks, tag);
}

void* LockedBlockPool::takeBlock() {
  std::lock_guard<RecursiveLock> hold(lock_);
  return pool_.takeBlock();
}

void LockedBlockPool::returnBlock(void* memory) {
  std::lock_guard<RecursiveLock> hold(lock_);
  pool_.returnBlock(memory);
}

void LockedBlockPool::dispose() {
  std::lock_guard<RecursiveLock> hold(lock_);
  pool_.releaseAllChunks();
}

// The count and the release share one hold of the lock; otherwise another thread could take a
// block between them and have it freed. The inner pool has no lock of its own.
bool LockedBlockPool::disposeIfUnused() {
  std::lock_guard<RecursiveLock> hold(lock_);
  if (pool_.blocksInUse() != 0) return false;
  pool_.releaseAllChunks();
  return true;
}
