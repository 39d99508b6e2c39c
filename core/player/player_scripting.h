#pragma once

// The player's side of its script engine (core/script implements it; the player holds one
// and never sees what is behind it). The entries the player calls into come with the
// interpreter and the collector.
#include <cstdint>

class PlayerScripting {
 public:
  virtual ~PlayerScripting() = default;
  // Runs what waits on the action queues; nested lets a native run what it just queued.
  virtual void runPendingActions(std::int32_t nested) { (void)nested; }
  // A new main movie opens: scripts stopped in the last one may run again.
  virtual void mainMovieOpened() {}
  // The interval timers of a frame tick, or only the fast ones between frame ticks.
  virtual void runIntervalTimers(bool betweenFrames) { (void)betweenFrames; }
  // The completion methods of sounds that ended since the last call.
  virtual void runSoundCompletions() {}
  // The tick's chance to collect garbage (collected only when due).
  virtual void collectWhenDue() {}
};
