#include "core/foundation/random.h"

#include "core/foundation/clock.h"

void RandomGenerator::seed() {
  state = currentTime() & 0x7FFFFFFFu;
  feedbackMask = kRandomFeedbackMask;
}

int RandomGenerator::next() {
  if (state == 0) seed();
  uint32_t s = state >> 1;
  if (state & 1) s ^= feedbackMask;
  state = s;
  return scrambleRandomBits(static_cast<int32_t>(s * 71u)) & 0x7FFFFFFF;
}

int RandomGenerator::nextBelow(int n) {
  if (n <= 0) return 0;
  return next() % n;
}

// Signed 32-bit arithmetic with wrap-around: products and sums are taken unsigned, right shifts
// are arithmetic (as C++20 defines them for negative values).
int32_t scrambleRandomBits(int32_t x) {
  auto mix = [](int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int32_t>((u ^ (u << 13)) - static_cast<uint32_t>(v >> 21));
  };
  x = mix(x);
  uint32_t u = static_cast<uint32_t>(x);
  uint32_t polynomial = u * (u * u * 15731u + 789221u) - 771171059u;
  x = static_cast<int32_t>(u + (polynomial & 0x7FFFFFFFu));
  return mix(x);
}
