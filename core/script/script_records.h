#pragma once
// Records the interpreter makes and drops on every call (contexts, queues, entries, try
// blocks): blocks of allocateMemory kept on a small free list per record type, so a call
// does not take the allocator's lock three times. The lists are drained at the end of the
// outermost run, so no block outlives the allocator it came from. Builds that hand every
// block to the sanitizers (PLAYER_SYSTEM_MALLOC) keep no list.
#include <cstddef>
#include <new>

#include "core/foundation/memory.h"

namespace script_records {

struct FreeListBase {
  FreeListBase* nextList = nullptr;
  virtual void drain() = 0;
};

// Every list that holds blocks, so drainFreeLists finds them.
inline thread_local FreeListBase* tFilledLists = nullptr;

template <std::size_t Size>
struct FreeList : FreeListBase {
  static constexpr int kMaxKept = 64;
  void* blocks[kMaxKept];
  int count = 0;
  bool filed = false;
  void drain() override {
    while (count > 0) freeMemory(blocks[--count]);
  }
  ~FreeList() { drain(); }
};

template <std::size_t Size>
FreeList<Size>& freeList() {
  thread_local FreeList<Size> list;
  if (!list.filed) {
    list.filed = true;
    list.nextList = tFilledLists;
    tFilledLists = &list;
  }
  return list;
}

// Gives every kept block back to the allocator.
inline void drainFreeLists() {
  for (FreeListBase* list = tFilledLists; list; list = list->nextList) list->drain();
}

}  // namespace script_records

template <typename T, typename... Args>
T* makeScriptRecord(Args&&... args) {
  void* memory = nullptr;
#ifndef PLAYER_SYSTEM_MALLOC
  auto& list = script_records::freeList<sizeof(T)>();
  if (list.count > 0) memory = list.blocks[--list.count];
#endif
  if (!memory) memory = allocateMemory(sizeof(T));
  return memory ? new (memory) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void freeScriptRecord(T* record) {
  if (!record) return;
  record->~T();
#ifndef PLAYER_SYSTEM_MALLOC
  auto& list = script_records::freeList<sizeof(T)>();
  if (list.count < list.kMaxKept) {
    list.blocks[list.count++] = record;
    return;
  }
#endif
  freeMemory(record);
}
