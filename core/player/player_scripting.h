#pragma once

// The player's side of its script engine (core/script implements it; the player holds one
// and never sees what is behind it). The entries the player calls into come with the
// interpreter and the collector.
#include <cstdint>

#include "core/render/display/display_node.h"

class ActionSink;
class Timeline;

class PlayerScripting {
 public:
  virtual ~PlayerScripting() = default;
  // Runs what waits on the action queues; nested lets a native run what it just queued.
  virtual void runPendingActions(std::int32_t nested) { (void)nested; }
  // A new main movie opens: scripts stopped in the last one may run again.
  virtual void mainMovieOpened() {}
  // Where clip-event and button actions are queued; null while there are no queues.
  virtual ActionSink* actionSink() { return nullptr; }
  // A boolean member of the timeline's own object: 1 or 0, -1 when it has none.
  virtual int nodeMember(Timeline* timeline, NodeMember member) {
    (void)timeline;
    (void)member;
    return -1;
  }
  // The clip that the hit-area member of the timeline's own object names, or null.
  virtual Timeline* hitAreaOf(Timeline* timeline) {
    (void)timeline;
    return nullptr;
  }
};
