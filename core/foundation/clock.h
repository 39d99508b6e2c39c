#pragma once
#include <cstdint>

// The one millisecond clock of the program. Every time the engine keeps (due times,
// deadlines, start times) is this clock masked to 31 bits, so times wrap every
// 2^31 ms; compare them only through timeDifference / timeReached.

constexpr uint32_t kClockMask = 0x7fffffff;

// A replacement for the system clock, for tests and the headless host. Answers
// milliseconds; only the low 31 bits are used. May be called from any thread.
using ClockSource = uint32_t (*)();

// The system's millisecond clock (monotonic), masked to 31 bits.
uint32_t systemClockTime();

// The current time through the installed source, masked to 31 bits.
uint32_t currentTime();

// Installs a source for currentTime; null restores the system clock.
void setClockSource(ClockSource source);

// a - b as a signed 31-bit distance: positive when a is later than b. Correct
// while the two times are less than 2^30 ms (about 12 days) apart.
int32_t timeDifference(uint32_t a, uint32_t b);

// True when now is at or past due.
bool timeReached(uint32_t now, uint32_t due);

// due + ms, masked to 31 bits.
uint32_t timeAfter(uint32_t due, uint32_t ms);

// A hand-driven clock for tests: installed while it lives, restores the system
// clock when it goes. One at a time.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(uint32_t start = 0);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void set(uint32_t time);
  void advance(uint32_t ms);
  // Every read of the clock moves it on by this much afterwards (0: stands still),
  // for code that waits on the clock while the test cannot step it.
  void setStepPerRead(uint32_t ms);
  uint32_t now() const;
};
