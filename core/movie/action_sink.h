#pragma once
// Where the movie and display layers hand action code to the script engine, which lives above
// them: the player implements the sink over its action queues.
#include <cstdint>

class ActionQueue;
class SecurityContext;
class Timeline;

enum class ActionQueueKind : std::uint8_t { Main, Deferred, Initialisation, Construction };

class ActionSink {
 public:
  virtual ~ActionSink() = default;
  // Queues the code [code, code + length) for the timeline (an event entry for eventIndex when
  // code is null) on `given` when it is not null, else on the queue of `kind`. True when queued.
  virtual bool queueActions(ActionQueue* given, ActionQueueKind kind, Timeline* timeline, const std::uint8_t* code,
                            std::int32_t length, std::int32_t eventIndex, SecurityContext* context) = 0;
  // The clip-event bits the timeline's script object handles through its prototypes.
  virtual std::uint32_t handledEvents(Timeline* timeline) {
    (void)timeline;
    return 0;
  }
  // Whether the timeline's node has the player's tab focus.
  virtual bool hasTabFocus(Timeline* timeline) {
    (void)timeline;
    return false;
  }
  // A clip is removed: its entries in the main queue (and the deferred one too when asked) run as
  // nothing, event entries spared when asked.
  virtual void cancelTimeline(Timeline* timeline, bool spareEvents, bool deferredToo) {
    (void)timeline;
    (void)spareEvents;
    (void)deferredToo;
  }
  // A timeline goes: no entry of any queue may still name it.
  virtual void forgetTimeline(Timeline* timeline) { (void)timeline; }
};
