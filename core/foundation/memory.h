#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/foundation/block_pool.h"

// Program-wide allocation over the one process-wide pooled allocator.
// Failure answers null; the memory is not cleared; freeMemory(nullptr) does nothing.
// Blocks are aligned to 16 bytes.
void* allocateMemory(std::size_t size);
void freeMemory(void* memory);

// The general allocator: requests of up to 1024 bytes come from seven size-class
// pools, larger ones straight from the system heap. Every block is preceded by a
// word holding the size asked. One lock guards every allocate and free.
class PooledAllocator {
 public:
  static constexpr int kClassCount = 7;
  static constexpr std::size_t kLargestClassSize = 1024;
  static constexpr std::size_t kAlignment = 16;

  PooledAllocator() = default;
  PooledAllocator(const PooledAllocator&) = delete;
  PooledAllocator& operator=(const PooledAllocator&) = delete;

  void init();
  // Releases every chunk of the seven pools; large blocks still out are not tracked.
  void dispose();

  void* allocate(std::size_t size);
  void deallocate(void* memory);

  // The class serving a request of size bytes, or -1 for a large block.
  static int sizeClass(std::size_t size) {
    if (size <= 16) return 0;
    if (size > kLargestClassSize) return -1;
    return std::bit_width(size - 1) - 4;
  }
  // The size that was asked for a block handed out by allocate.
  static std::size_t requestedSize(const void* memory) {
    return static_cast<const std::size_t*>(memory)[-1];
  }
  // Only meaningful while no other thread allocates.
  const BlockPool& classPool(int sizeClass) const { return pools_[sizeClass]; }

 private:
  BlockPool pools_[kClassCount];
  RecursiveLock lock_;
};

// The process-wide allocator behind allocateMemory. CoreContext sets it up and tears
// it down; until then the first allocateMemory sets it up itself, so code and tests
// that run without a CoreContext work. After disposeProcessAllocator every pooled
// block is invalid, and a later allocateMemory sets the allocator up afresh.
PooledAllocator& processAllocator();
void initProcessAllocator();
void disposeProcessAllocator();

// The system heap under chunks and large blocks: null on failure, 16-byte aligned.
void* systemHeapAllocate(std::size_t size);
void systemHeapFree(void* memory);

// Test seam: while a scope lives, on its thread, the system heap grants `successes`
// more requests and then answers null; from then on allocateMemory answers null too.
class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(long successes = 0);
  ~AllocationFailureScope();
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;

 private:
  long saved_;
};
