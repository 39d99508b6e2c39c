#include "core/foundation/random.h"

#include "core/foundation/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Straightforward twin of the recurrence in 64-bit arithmetic: wrap-around by masking, signed
// values reinterpreted by hand, arithmetic shifts as floor division.
int64_t toSigned32(int64_t v) {
  v &= 0xFFFFFFFF;
  return v >= 0x80000000 ? v - 0x100000000 : v;
}

int64_t shiftRightArithmetic(int64_t v, int bits) {
  int64_t divisor = int64_t{1} << bits;
  return v >= 0 ? v / divisor : -((-v + divisor - 1) / divisor);
}

int64_t referenceScramble(int64_t x) {
  x = toSigned32((x ^ ((x << 13) & 0xFFFFFFFF)) - shiftRightArithmetic(x, 21));
  int64_t cube = toSigned32(toSigned32(x * x) * 15731 + 789221);
  int64_t polynomial = toSigned32(toSigned32(x * cube) - 771171059) & 0x7FFFFFFF;
  x = toSigned32(x + polynomial);
  return toSigned32((x ^ ((x << 13) & 0xFFFFFFFF)) - shiftRightArithmetic(x, 21));
}

struct ReferenceGenerator {
  uint64_t state;
  int64_t next() {
    uint64_t out = state & 1;
    state >>= 1;
    if (out) state ^= kRandomFeedbackMask;
    return referenceScramble(toSigned32(static_cast<int64_t>(state) * 71)) & 0x7FFFFFFF;
  }
};

// The fake clock moves on by one per read, so its reading counts the generator's reads.
class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { clock.setStepPerRead(1); }
  void setClock(uint32_t time) {
    clock.set(time);
    readsFrom = time;
  }
  uint32_t clockReads() const { return (clock.now() - readsFrom) & kClockMask; }

  ScopedFakeClock clock;
  uint32_t readsFrom = 0;
};

TEST(ScrambleRandomBits, Vectors) {
  // Worked out separately (Python integers, masked to 32 bits by hand).
  const std::array<std::pair<int32_t, int32_t>, 6> cases = {{
      {0, 1235843709},
      {1, -288242957},
      {-1, -524010894},
      {12345, -104729739},
      {0x7FFFFFFF, -1550080524},
      {-2147483647 - 1, 1284888316},
  }};
  for (auto [in, out] : cases) EXPECT_EQ(scrambleRandomBits(in), out) << in;
  for (int64_t x = -2147483648ll; x <= 2147483647ll; x += 104729)
    ASSERT_EQ(scrambleRandomBits(static_cast<int32_t>(x)), referenceScramble(x)) << x;
}

TEST_F(RandomTest, FirstValuesFromTheClockSeed) {
  struct Case {
    uint32_t clock;
    std::array<int, 8> values;
  };
  // Worked out separately; the clock's top bit is dropped (0xFFFFFFFF seeds 0x7FFFFFFF).
  const Case cases[] = {
      {12345,
       {10514759, 1725551923, 907675085, 1026887215, 771609859, 763896940, 772913618, 295006958}},
      {0xFFFFFFFF,
       {1525003026, 861388818, 977533296, 45353298, 1242625561, 830798725, 41365292, 1242529091}},
      {1,
       {1461234710, 1593422902, 2062860765, 355573870, 1807066658, 266360266, 1354993404,
        2074485002}},
  };
  for (const Case& c : cases) {
    setClock(c.clock);
    RandomGenerator g;
    for (int v : c.values) EXPECT_EQ(g.next(), v) << "clock " << c.clock;
    EXPECT_EQ(clockReads(), 1u);  // seeded once, on the first draw
    EXPECT_EQ(g.feedbackMask, kRandomFeedbackMask);
  }
}

TEST_F(RandomTest, LongRunsMatchTheTwin) {
  for (uint32_t time : {7u, 0x12345678u, 0x80000001u, 0xDEADBEEFu}) {
    setClock(time);
    RandomGenerator g;
    g.seed();
    EXPECT_EQ(g.state, time & 0x7FFFFFFFu);
    ReferenceGenerator twin{time & 0x7FFFFFFFu};
    for (int i = 0; i < 20000; ++i) {
      int v = g.next();
      ASSERT_GE(v, 0);
      ASSERT_EQ(v, twin.next()) << "clock " << time << " draw " << i;
      ASSERT_EQ(g.state, twin.state);
    }
  }
}

TEST_F(RandomTest, SeededStateIsUsedAsItIs) {
  setClock(100);
  RandomGenerator g;
  g.state = 0x80000000u;  // a state the clock cannot give
  g.feedbackMask = kRandomFeedbackMask;
  ReferenceGenerator twin{0x80000000u};
  for (int i = 0; i < 100; ++i) EXPECT_EQ(g.next(), twin.next());
  EXPECT_EQ(clockReads(), 0u);
}

TEST_F(RandomTest, RangeMapping) {
  setClock(4242);
  RandomGenerator g;
  g.seed();
  RandomGenerator twin = g;
  for (int n : {1, 2, 3, 7, 10, 100, 1000, 65536, 1000003, 0x7FFFFFFF}) {
    for (int i = 0; i < 200; ++i) {
      int v = g.nextBelow(n);
      ASSERT_EQ(v, twin.next() % n) << n;
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
    }
  }
  // No advance for an empty range.
  RandomGenerator copy = g;
  for (int n : {0, -5, -2147483647 - 1}) EXPECT_EQ(g.nextBelow(n), 0);
  EXPECT_EQ(g.state, copy.state);
  EXPECT_EQ(g.next(), copy.next());

  // And not before the first draw either: an unseeded generator stays unseeded.
  RandomGenerator fresh;
  setClock(5000);
  EXPECT_EQ(fresh.nextBelow(0), 0);
  EXPECT_EQ(fresh.state, 0u);
  EXPECT_EQ(clockReads(), 0u);

  // Rough evenness of a small range.
  std::array<int, 10> counts{};
  for (int i = 0; i < 100000; ++i) ++counts[g.nextBelow(10)];
  for (int c : counts) {
    EXPECT_GT(c, 9500);
    EXPECT_LT(c, 10500);
  }
}

// The shift register's step is linear over GF(2). Its period from every non-zero state is
// 2^32 - 1 exactly when the step's 32x32 matrix T has that order: T^(2^32-1) = I and
// T^((2^32-1)/q) != I for each prime q of 2^32 - 1 = 3 x 5 x 17 x 257 x 65537.
using BitMatrix = std::array<uint32_t, 32>;  // column j is the image of bit j

uint32_t apply(const BitMatrix& m, uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v >> i & 1) r ^= m[i];
  return r;
}

BitMatrix compose(const BitMatrix& a, const BitMatrix& b) {
  BitMatrix r;
  for (int j = 0; j < 32; ++j) r[j] = apply(a, b[j]);
  return r;
}

BitMatrix power(BitMatrix m, uint64_t e) {
  BitMatrix r;
  for (int j = 0; j < 32; ++j) r[j] = 1u << j;
  while (e) {
    if (e & 1) r = compose(r, m);
    m = compose(m, m);
    e >>= 1;
  }
  return r;
}

bool hasFullPeriod(uint32_t mask) {
  BitMatrix step;
  for (int j = 0; j < 32; ++j) {
    RandomGenerator g;
    g.state = 1u << j;
    g.feedbackMask = mask;
    g.next();
    step[j] = g.state;
  }
  BitMatrix identity = power(step, 0);
  const uint64_t order = 0xFFFFFFFFull;
  if (power(step, order) != identity) return false;
  for (uint64_t q : {3ull, 5ull, 17ull, 257ull, 65537ull})
    if (power(step, order / q) == identity) return false;
  return true;
}

TEST(RandomPeriod, FeedbackMaskGivesTheFullPeriod) {
  EXPECT_TRUE(hasFullPeriod(kRandomFeedbackMask));
  // The check itself tells masks apart: a plain rotation and a reducible polynomial fail.
  EXPECT_FALSE(hasFullPeriod(0x80000000u));
  EXPECT_FALSE(hasFullPeriod(0x80000003u));
}

}  // namespace
