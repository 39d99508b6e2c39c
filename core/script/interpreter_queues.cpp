// The action queues as the clip events, the buttons and the display list reach them.
#include "core/movie/clip_events.h"
#include "core/movie/timeline.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"

// Routes queue requests from the movie side to the interpreter's four action queues. The engine's
// calls go through its host's sink and do nothing when there is no host or sink. Queued work is
// either a code range or an event index, and the removal filter later tells the two apart by the
// sign of that index. Cancelling clears entries in the main and, on request, deferred queue, while
// forgetting a timeline covers all four.
ActionSink* ScriptEngine::actionSink() { return host ? host->actionSink() : nullptr; }

void ScriptEngine::cancelQueuedActions(Timeline* timeline, bool spareEvents, bool deferredToo) {
  if (ActionSink* queues = actionSink()) queues->cancelTimeline(timeline, spareEvents, deferredToo);
}

void ScriptEngine::forgetTimeline(Timeline* timeline) {
  if (ActionSink* queues = actionSink()) queues->forgetTimeline(timeline);
}

bool Interpreter::queueActions(ActionQueue* given, ActionQueueKind kind, Timeline* timeline, const uint8_t* code,
                               int32_t length, int32_t eventIndex, SecurityContext* context) {
  ActionQueue* queue = given;
  if (!queue) {
    switch (kind) {
      case ActionQueueKind::Main: queue = &mainQueue; break;
      case ActionQueueKind::Deferred: queue = &deferredQueue; break;
      case ActionQueueKind::Initialisation: queue = &initQueue; break;
      case ActionQueueKind::Construction: queue = &constructionQueue; break;
    }
  }
  // An entry needs code or an event index of 0 or more; a kind outside the four cases leaves queue
  // null and also fails here.
  if (!queue || (!code && eventIndex < 0)) return false;
  // A negative length counts as 0, giving an empty range.
  const uint8_t* end = code ? code + (length > 0 ? length : 0) : nullptr;
  return queue->enqueue(engine, code, end, timeline, eventIndex, context) != nullptr;
}

uint32_t Interpreter::handledEvents(Timeline* timeline) {
  return timeline && timeline->scriptObject ? timeline->scriptObject->eventMaskBits() : 0;
}

namespace {

// Load and removal actions a removed clip still runs: its handler entries of those events and the
// code of its clip-event records for them.
bool runsOnRemoval(Timeline* timeline, const ActionQueueEntry* entry) {
  // An event index decides alone; the clip's records are searched only for entries with a negative
  // one.
  if (entry->event >= 0) return entry->event == 0 || entry->event == 2;
  return timeline && timeline->clipEvents && entry->begin && timeline->clipEvents->isLoadOrRemovalAction(entry->begin, -1);
}

void cancelEntries(ActionQueue& queue, Timeline* timeline, bool spare) {
  for (ActionQueueEntry* entry = queue.head; entry; entry = entry->next) {
    if (entry->target != timeline || (spare && runsOnRemoval(timeline, entry))) continue;
    // The entry stays linked, and the loop reads its next afterwards, so clear must keep that
    // link.
    entry->clear();
  }
}

}  // namespace

void Interpreter::cancelTimeline(Timeline* timeline, bool spareEvents, bool deferredToo) {
  cancelEntries(mainQueue, timeline, spareEvents);
  if (deferredToo) cancelEntries(deferredQueue, timeline, spareEvents);
}

void Interpreter::forgetTimeline(Timeline* timeline) {
  for (ActionQueue* q : {&initQueue, &constructionQueue, &mainQueue, &deferredQueue})
    q->cancelTimelineEntries(timeline, false);
}
