#include "core/foundation/memory.h"

#include <cstdlib>

// Interim system-heap version until the pooled allocator lands.
void* allocateMemory(std::size_t size) { return std::malloc(size ? size : 1); }
void freeMemory(void* memory) { std::free(memory); }
