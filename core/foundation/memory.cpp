#include "core/foundation/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

static_assert(alignof(std::max_align_t) >= PooledAllocator::kAlignment,
              "the system heap must hand out 16-byte aligned blocks");

namespace {

// Size word before every allocator block; with the pool's chunk pointer before it,
// caller memory sits 16 bytes into a block whose stride is a multiple of 16.
constexpr std::size_t kSizeWord = sizeof(std::size_t);
// Large blocks keep the size word in the last word of a 16-byte head.
constexpr std::size_t kLargeHead = PooledAllocator::kAlignment;
// The system heap never gives more than this (glibc refuses anything above PTRDIFF_MAX).
constexpr std::size_t kLargestSystemRequest = static_cast<std::size_t>(PTRDIFF_MAX) - 2 * kLargeHead;

struct SizeClass {
  int blocksPerChunk;
  std::uint32_t tag;
};
constexpr SizeClass kClasses[PooledAllocator::kClassCount] = {
    {1200, 0x01010101}, {800, 0x02020202}, {400, 0x03030303}, {200, 0x04040404},
    {100, 0x05050505},  {50, 0x06060606},  {25, 0x07070707},
};

thread_local long tFailureCountdown = -1;  // -1: no failure scope active

inline bool systemHeapRefuses() {
  if (tFailureCountdown < 0) return false;
  if (tFailureCountdown == 0) return true;
  --tFailureCountdown;
  return false;
}

alignas(PooledAllocator) unsigned char gAllocatorStorage[sizeof(PooledAllocator)];
std::atomic<PooledAllocator*> gAllocator{nullptr};
std::mutex gSetUpLock;

[[gnu::noinline]] PooledAllocator* setUpProcessAllocator() {
  std::lock_guard<std::mutex> hold(gSetUpLock);
  PooledAllocator* allocator = gAllocator.load(std::memory_order_acquire);
  if (!allocator) {
    // Never destroyed by static teardown: late frees from other statics stay valid.
    allocator = new (gAllocatorStorage) PooledAllocator();
    allocator->init();
    gAllocator.store(allocator, std::memory_order_release);
  }
  return allocator;
}

}  // namespace

void* systemHeapAllocate(std::size_t size) {
  if (systemHeapRefuses()) return nullptr;
  if (size > kLargestSystemRequest) return nullptr;
  return std::malloc(size ? size : 1);
}

void systemHeapFree(void* memory) { std::free(memory); }

AllocationFailureScope::AllocationFailureScope(long successes) : saved_(tFailureCountdown) {
  tFailureCountdown = successes < 0 ? 0 : successes;
}

AllocationFailureScope::~AllocationFailureScope() { tFailureCountdown = saved_; }

void PooledAllocator::init() {
  std::lock_guard<RecursiveLock> hold(lock_);
  std::size_t classSize = 16;
  for (int i = 0; i < kClassCount; ++i, classSize *= 2) {
    pools_[i].init(static_cast<int>(classSize + kSizeWord), kClasses[i].blocksPerChunk, false,
                   kClasses[i].tag);
  }
}

void PooledAllocator::dispose() {
  std::lock_guard<RecursiveLock> hold(lock_);
  for (BlockPool& pool : pools_) pool.releaseAllChunks();
}

void* PooledAllocator::allocate(std::size_t size) {
  std::lock_guard<RecursiveLock> hold(lock_);
  int sizeClass = PooledAllocator::sizeClass(size);
  char* word;
  if (sizeClass >= 0) {
    word = static_cast<char*>(pools_[sizeClass].takeBlock());
  } else {
    // Checked so that adding the head can never wrap to a small request.
    if (size > kLargestSystemRequest) return nullptr;
    char* block = static_cast<char*>(systemHeapAllocate(size + kLargeHead));
    word = block ? block + kLargeHead - kSizeWord : nullptr;
  }
  if (!word) return nullptr;
  *reinterpret_cast<std::size_t*>(word) = size;
  return word + kSizeWord;
}

void PooledAllocator::deallocate(void* memory) {
  if (!memory) return;
  std::lock_guard<RecursiveLock> hold(lock_);
  char* word = static_cast<char*>(memory) - kSizeWord;
  int sizeClass = PooledAllocator::sizeClass(*reinterpret_cast<std::size_t*>(word));
  if (sizeClass >= 0) pools_[sizeClass].returnBlock(word);
  else systemHeapFree(static_cast<char*>(memory) - kLargeHead);
}

inline PooledAllocator& currentAllocator() {
  PooledAllocator* allocator = gAllocator.load(std::memory_order_acquire);
  if (!allocator) [[unlikely]] allocator = setUpProcessAllocator();
  return *allocator;
}

PooledAllocator& processAllocator() { return currentAllocator(); }

void initProcessAllocator() { processAllocator(); }

void disposeProcessAllocator() {
  std::lock_guard<std::mutex> hold(gSetUpLock);
  PooledAllocator* allocator = gAllocator.load(std::memory_order_acquire);
  if (!allocator) return;
  gAllocator.store(nullptr, std::memory_order_release);
  allocator->dispose();
  allocator->~PooledAllocator();
}

#if PLAYER_SYSTEM_MALLOC

// One malloc block per request, so sanitizers see every block's bounds.
void* allocateMemory(std::size_t size) { return systemHeapAllocate(size); }
void freeMemory(void* memory) { systemHeapFree(memory); }

#else

void* allocateMemory(std::size_t size) {
  if (tFailureCountdown == 0) [[unlikely]] return nullptr;
  return currentAllocator().allocate(size);
}

void freeMemory(void* memory) {
  if (!memory) return;
  currentAllocator().deallocate(memory);
}

#endif
