#include "core/foundation/clock.h"

#include <gtest/gtest.h>

TEST(Clock, DifferenceIsSignedAcrossTheWrap) {
  struct Case {
    uint32_t a, b;
    int32_t difference;
  };
  const Case cases[] = {
      {100, 40, 60},
      {40, 100, -60},
      {5, 0x7ffffffb, 10},           // a wrapped past the 31-bit top
      {0x7ffffffb, 5, -10},
      {0, 0, 0},
      {0x3fffffff, 0, 0x3fffffff},   // largest forward distance
      {0x40000000, 0, -0x40000000},  // half the circle counts as behind
      {0x7fffffff, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeDifference(c.a, c.b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(timeReached(c.a, c.b), c.difference >= 0) << c.a << " vs " << c.b;
  }
}

TEST(Clock, HighBitOfInputsIsIgnored) {
  // Callers may hand in raw 32-bit sums; only 31 bits count.
  EXPECT_EQ(timeDifference(0x80000005u, 0x7ffffffbu), 10);
  EXPECT_EQ(timeAfter(0x7fffff00u, 0x200), 0x100u);
  EXPECT_TRUE(timeReached(timeAfter(0x7fffff00u, 0x200), 0x7fffff00u));
}

TEST(Clock, FakeClockIsInstalledAndRemoved) {
  {
    ScopedFakeClock fake(0x7ffffff0u);
    EXPECT_EQ(currentTime(), 0x7ffffff0u);
    fake.advance(0x20);
    EXPECT_EQ(currentTime(), 0x10u);  // masked after the wrap
    fake.setStepPerRead(5);
    EXPECT_EQ(currentTime(), 0x10u);
    EXPECT_EQ(currentTime(), 0x15u);
    fake.set(0xffffffffu);
    fake.setStepPerRead(0);
    EXPECT_EQ(currentTime(), 0x7fffffffu);
  }
  // The system clock is back: it is monotonic and within 31 bits.
  uint32_t a = currentTime();
  uint32_t b = currentTime();
  EXPECT_LE(a, kClockMask);
  EXPECT_GE(timeDifference(b, a), 0);
  EXPECT_LT(timeDifference(b, a), 1000);
}
