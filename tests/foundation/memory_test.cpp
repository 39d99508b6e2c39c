#include "core/foundation/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(Memory, BlocksAreWritableAndAligned) {
  for (std::size_t size : {0u, 1u, 16u, 17u, 1024u, 1025u, 100000u}) {
    auto* p = static_cast<unsigned char*>(allocateMemory(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    std::memset(p, 0xab, size);
    freeMemory(p);
  }
  freeMemory(nullptr);
}
