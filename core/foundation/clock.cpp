/*
 * Supplies the current time from a replaceable source, falling back to the steady clock when none
 * is installed, and does wrap-aware arithmetic on the 31-bit results. The fake clock keeps its
 * time and step in file-wide atomics, so two of them would drive the same time.
 */
#include "core/foundation/clock.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<ClockSource> gClockSource{nullptr};

std::atomic<uint32_t> gFakeTime{0};
std::atomic<uint32_t> gFakeStep{0};

uint32_t fakeClockTime() { return gFakeTime.fetch_add(gFakeStep.load()); }

}  // namespace

uint32_t systemClockTime() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms)) & kClockMask;
}

uint32_t currentTime() {
  ClockSource source = gClockSource.load(std::memory_order_acquire);
  return (source ? source() : systemClockTime()) & kClockMask;
}

void setClockSource(ClockSource source) { gClockSource.store(source, std::memory_order_release); }

int32_t timeDifference(uint32_t a, uint32_t b) {
  // Across a wrap, a = 5 and b = 0x7ffffffe give 7 after masking, so a still counts as later.
  uint32_t d = (a - b) & kClockMask;
  // Bit 30 set means b is later: sign-extend the 31-bit value.
  return (d & 0x40000000u) ? static_cast<int32_t>(d) - 0x7fffffff - 1 : static_cast<int32_t>(d);
}

bool timeReached(uint32_t now, uint32_t due) { return timeDifference(now, due) >= 0; }

uint32_t timeAfter(uint32_t due, uint32_t ms) { return (due + ms) & kClockMask; }

ScopedFakeClock::ScopedFakeClock(uint32_t start) {
  gFakeTime.store(start & kClockMask);
  gFakeStep.store(0);
  // Installed last, so a thread that picks up the fake source also finds its start time in place.
  setClockSource(fakeClockTime);
}

ScopedFakeClock::~ScopedFakeClock() {
  setClockSource(nullptr);
  gFakeStep.store(0);
}

void ScopedFakeClock::set(uint32_t time) { gFakeTime.store(time & kClockMask); }
void ScopedFakeClock::advance(uint32_t ms) { gFakeTime.fetch_add(ms); }
void ScopedFakeClock::setStepPerRead(uint32_t ms) { gFakeStep.store(ms); }
uint32_t ScopedFakeClock::now() const { return gFakeTime.load() & kClockMask; }
