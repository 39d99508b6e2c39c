#pragma once
#include <cstdint>

// Feedback taps of the generator's shift register (x^32 + x^22 + x^2 + x + 1, primitive, so
// every non-zero state runs through all 2^32 - 1 non-zero states).
inline constexpr uint32_t kRandomFeedbackMask = 0x80200003u;

// The script's pseudo-random generator: a shift register whose state is scrambled on the way
// out. All zero means not yet seeded; the first draw seeds it from the millisecond clock.
struct RandomGenerator {
  uint32_t state = 0;
  uint32_t feedbackMask = 0;

  void seed();
  int next();            // 0..0x7FFFFFFF
  int nextBelow(int n);  // 0 when n <= 0 (the generator does not advance), else next() % n
};

// The integer hash behind the generator, also used for clock-based random numbers.
int32_t scrambleRandomBits(int32_t x);
