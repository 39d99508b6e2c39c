#pragma once
#include <cstddef>

// Program-wide allocation over the one process-wide pooled allocator.
// Failure answers null; the memory is not cleared; freeMemory(nullptr) does nothing.
void* allocateMemory(std::size_t size);
void freeMemory(void* memory);
