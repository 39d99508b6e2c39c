#pragma once
#include <cstdint>

#include "core/player/input_hooks.h"
#include "core/render/display/display_node.h"

class ActionSink;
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
  // The interval timers of a frame tick, or only the fast ones between frame ticks.
  virtual void runIntervalTimers(bool betweenFrames) { (void)betweenFrames; }
  // The completion methods of sounds that ended since the last call.
  virtual void runSoundCompletions() {}
  // The tick's chance to collect garbage (collected only when due).
  virtual void collectWhenDue() {}
  // Where clip-event and button actions are queued; null while there are no queues.
  virtual ActionSink* actionSink() { return nullptr; }
  // A boolean member of the timeline's own object: 1 or 0, -1 when it has none.
  virtual int nodeMember(Timeline* timeline, NodeMember member) {
    (void)timeline;
    (void)member;
    return -1;
  }
  // Input notices for the listener objects; true when a listener answered true.
  virtual bool broadcastInputEvent(ListenerEvent, const ListenerArguments&) { return false; }
  // The node's gain-focus (gained) or lose-focus method, with the other node as its argument.
  virtual void callFocusMethod(DisplayNode* /*node*/, bool /*gained*/, DisplayNode* /*other*/) {}
  // A boolean input member of the timeline's own object: 1 or 0, -1 when it has none.
  virtual int clipMember(Timeline* timeline, ClipMember member) {
    (void)timeline;
    (void)member;
    return -1;
  }
  // The tab index the timeline's own object holds (a whole number from 0), else -1.
  virtual std::int32_t tabIndex(Timeline* timeline) {
    (void)timeline;
    return -1;
  }
  // The clip that the hit-area member of the timeline's own object names, or null.
  virtual Timeline* hitAreaOf(Timeline* timeline) {
    (void)timeline;
    return nullptr;
  }
};
