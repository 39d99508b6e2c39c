#pragma once
#include <cstdint>

class DisplayNode;
class Timeline;

// The player's side of its script engine (core/script implements it; the player holds one
// and never sees what is behind it). Every entry does nothing here, so a player without an
// engine plays movies without their scripts.
class PlayerScripting {
 public:
  virtual ~PlayerScripting() = default;

  // Frame actions of the timeline's current frame go on the main queue, initialisation
  // actions of an exported clip on the initialisation queue; both run with the next pending
  // run.
  virtual void queueFrameActions(Timeline&, const std::uint8_t* /*code*/, std::int32_t /*length*/) {}
  virtual void queueInitActions(Timeline&, const std::uint8_t* /*code*/, std::int32_t /*length*/) {}
  // A timeline made for a placed clip (its own script object comes with it).
  virtual void timelineMade(Timeline*) {}
  // A clip just placed waits on the construction queue.
  virtual void queueConstruction(Timeline*) {}
  virtual void constructClipClass(DisplayNode*) {}
  // Runs everything queued (nested runs from inside a run only when nested is set).
  virtual void runPendingActions(std::int32_t /*nested*/) {}
  // A timeline leaves the display: its queued entries and every script reference to it go.
  virtual void forgetTimeline(Timeline*) {}
  virtual void cancelQueuedActions(Timeline*, bool /*spareEvents*/, bool /*deferredToo*/) {}
  // The player drops a node (drag target and the like).
  virtual void forgetNode(DisplayNode*) {}
  // The clip's target path with the separator given (heap text, freeMemory), or null.
  virtual char* targetPath(Timeline*, char /*separator*/) { return nullptr; }
  // A new main movie opens: scripts stopped in the last one may run again.
  virtual void mainMovieOpened() {}
};
