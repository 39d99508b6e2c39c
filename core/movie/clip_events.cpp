// Clip-event blocks: reading their records by movie version and queuing the matching code.
#include "core/movie/clip_events.h"

#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_stage.h"

namespace {

// The frames a clip with script handlers shows for its button states.
constexpr const char kIdleStateFrame[] = "_idle";
constexpr const char kHoverStateFrame[] = "_hover";
constexpr const char kPressedStateFrame[] = "_pressed";

constexpr std::uint32_t kLengthTopBit = 0x80000000u;

// Null at any step gives null; fire then queues nothing but still records the event and moves the
// frame.
ActionSink* sinkOf(Timeline* t) {
  TimelineStage* s = t ? t->stage() : nullptr;
  return s ? s->actionSink() : nullptr;
}

std::int32_t ownerVersion(const Timeline* t) { return t && t->movie ? t->movie->movieVersion() : 0; }

}  // namespace

int clipEventIndex(std::uint32_t event) {
  // A single bit has nothing in common with itself less one. 0x6000 & 0x5fff leaves 0x4000, so two
  // bits answer -1, while 0x2000 passes and gives 13.
  if (event == 0 || event > 0x40000u || (event & (event - 1))) return -1;
  int index = 0;
  while (!(event & 1u)) {
    event >>= 1;
    ++index;
  }
  return index;
}

bool isClipEventSuppressed(std::uint32_t firedMask, ClipEvent event) {
  std::uint32_t e = static_cast<std::uint32_t>(event);
  if (!(e & 0x7ffffu)) return true;  // no known bit: never fires
  // Pointer, button and key events are outside kOncePerFrameEvents, so they can fire repeatedly
  // within a frame.
  return (e & kOncePerFrameEvents) && (firedMask & e & kOncePerFrameEvents);
}

void markClipEventFired(std::uint32_t* firedMask, ClipEvent event) {
  *firedMask |= static_cast<std::uint32_t>(event) & kOncePerFrameEvents;
}

// The index is the bit number of a ClipEvent: 13 is PointerEntered (0x2000) and shows the hover
// frame, 14 is PointerLeft and shows the idle one.
const char* buttonStateFrameName(int index, bool menuFlag) {
  switch (index) {
    case 10:
    case 15:
      return kPressedStateFrame;
    case 12:
    case 14:
      return kIdleStateFrame;
    case 11:
    case 13:
      return kHoverStateFrame;
    // PressedPointerLeft: the pointer left with the button held. A clip with menuFlag set falls
    // back to idle, others stay on hover.
    case 16:
      return menuFlag ? kIdleStateFrame : kHoverStateFrame;
    default:
      return nullptr;
  }
}

ClipEventHandlers::ClipEventHandlers(Timeline* timeline) : owner(timeline) { movieVersion = ownerVersion(timeline); }

ClipEventHandlers::~ClipEventHandlers() {
  releaseSecurityContext();
  freeMemory(copy_);
}

void ClipEventHandlers::addBlock(const std::uint8_t* data, std::int32_t length, std::int32_t version,
                                 SecurityContext* context) {
  if (!owner || !data || length <= 0) return;
  // Must be set before readEventWord, which takes the width of the event word from it.
  movieVersion = version;
  releaseSecurityContext();
  securityContext = context;
  std::uint8_t* copy = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(length)));
  if (!copy) return;
  std::memcpy(copy, data, static_cast<std::size_t>(length));
  StreamReader r(copy, length, version);
  r.readU16();  // reserved
  std::uint32_t all = readEventWord(r);
  if (r.overrun) {
    freeMemory(copy);
    return;
  }
  // The old copy is freed only after the new header was read. block points into the old copy until
  // the lines below refill it.
  freeMemory(copy_);
  copy_ = copy;
  block.clear();
  block.buffer = copy;
  // The header takes 6 bytes from version 6 and 4 before. A 50-byte block of version 6 thus has
  // its records at offset 6 and a length of 44.
  block.records = copy + r.position;
  block.length = length - r.position;
  block.allEvents = all;
  listHead = firstBlock = &block;
}

std::uint32_t ClipEventHandlers::readEventWord(StreamReader& r) const {
  // A 16-bit word cannot hold KeyCodePressed (0x20000), so records below version 6 carry no key
  // byte.
  return movieVersion >= 6 ? r.readU32() : r.readU16();
}

std::uint32_t ClipEventHandlers::allEvents() const {
  std::uint32_t all = 0;
  for (const ClipEventBlock* b = listHead; b; b = b->next) all |= b->allEvents;
  return all;
}

// Calls visit (event word, key code, code, code length) for each record of the block; a record
// whose length has its top bit set or runs past the block ends the walk.
template <class Visit>
void ClipEventHandlers::walkRecords(const ClipEventBlock& b, Visit visit) const {
  StreamReader r(b.records, b.length, movieVersion);
  for (;;) {
    std::uint32_t word = readEventWord(r);
    if (r.overrun || word == 0) return;
    std::uint32_t length = r.readU32();
    if (r.overrun || (length & kLengthTopBit)) return;
    // The 64-bit sum cannot overflow, however large the stated length. In version 6 the first
    // record's code starts at 8, so a length of 12 ends it at 20.
    std::int64_t end = static_cast<std::int64_t>(r.position) + length;
    if (end > b.length) return;
    std::int32_t start = r.position;
    std::int32_t key = -1;
    // The key byte is counted in the length: a length of 5 leaves 4 bytes of code.
    if (word & static_cast<std::uint32_t>(ClipEvent::KeyCodePressed)) {
      if (length < 1) return;
      key = b.records[start++];
    }
    visit(word, key, b.records + start, static_cast<std::int32_t>(end) - start);
    r.position = static_cast<std::int32_t>(end);
  }
}

int ClipEventHandlers::fire(ClipEvent event, std::int32_t keyCode, bool menuFlag, bool deferred, ActionQueue* queue) {
  if (!owner) return 0;
  const std::uint32_t e = static_cast<std::uint32_t>(event);
  // A frame tick opens a new frame, so the mask is cleared before the test below; otherwise the
  // tick's own bit from the last frame would suppress it.
  if (event == ClipEvent::FrameTick) owner->firedEvents = 0;
  if (isClipEventSuppressed(owner->firedEvents, event)) return 0;
  // Marked whether or not a record matches or a sink exists, so a second call in the same frame
  // does nothing.
  markClipEventFired(&owner->firedEvents, event);

  ActionSink* sink = sinkOf(owner);
  // Setup goes to the initialisation queue even when deferred is set.
  const ActionQueueKind kind = event == ClipEvent::Setup ? ActionQueueKind::Initialisation
                               : deferred                ? ActionQueueKind::Deferred
                                                         : ActionQueueKind::Main;
  int queued = 0;
  for (const ClipEventBlock* b = listHead; b; b = b->next) {
    // The block's combined mask saves the walk; an event bit missing from it hides any record that
    // has it.
    if (!(b->allEvents & e)) continue;
    walkRecords(*b, [&](std::uint32_t word, std::int32_t key, const std::uint8_t* code, std::int32_t length) {
      if (!(word & e)) return;
      if (event == ClipEvent::KeyCodePressed && key != keyCode) return;
      if (sink && sink->queueActions(queue, kind, owner, code, length, -1, securityContext)) queued = 1;
    });
  }

  const int index = clipEventIndex(e);
  // Below version 6 there are no script handlers or state frames to serve, so only the records
  // count.
  if (ownerVersion(owner) < 6 || index < 0) return queued;
  if (const char* frame = buttonStateFrameName(index, menuFlag)) {
    std::int32_t n = owner->findFrameByName(frame, 0);
    // A clip without the named frame stays where it is.
    if (n >= 0) owner->stopAt(n);
  }
  // Script handlers hear these two key events only when the clip has tab focus. The matching
  // records were already queued above regardless.
  if ((event == ClipEvent::AnyKeyPressed || event == ClipEvent::AnyKeyReleased) &&
      !(sink && sink->hasTabFocus(owner)))
    return queued;
  // Loaded is queued without a handler being reported; other events need their bit in
  // handledEvents.
  if (sink && ((sink->handledEvents(owner) & e) || event == ClipEvent::Loaded)) {
    // deferred is not considered here: handler entries use the main queue except for Setup. Null
    // code with an index marks them as event entries.
    ActionQueueKind handlerKind = event == ClipEvent::Setup ? ActionQueueKind::Initialisation : ActionQueueKind::Main;
    if (sink->queueActions(queue, handlerKind, owner, nullptr, 0, index, securityContext)) queued = 1;
  }
  return queued;
}

bool ClipEventHandlers::isLoadOrRemovalAction(const std::uint8_t* code, std::int32_t eventIndex) const {
  // 0 and 2 are the bit numbers of Loaded and Removed.
  if (eventIndex == 0 || eventIndex == 2) return true;
  if (eventIndex != -1 || !code) return false;
  const std::uint32_t loadOrRemoval = static_cast<std::uint32_t>(ClipEvent::Loaded) | static_cast<std::uint32_t>(ClipEvent::Removed);
  bool found = false;
  for (const ClipEventBlock* b = listHead; b && !found; b = b->next) {
    if (!(b->allEvents & loadOrRemoval)) continue;
    walkRecords(*b, [&](std::uint32_t word, std::int32_t, const std::uint8_t* start, std::int32_t) {
      // Code is recognised by address, so it must be the pointer fire handed out from the current
      // copy.
      if ((word & loadOrRemoval) && start == code) found = true;
    });
  }
  return found;
}

int fireClipEvent(Timeline* timeline, ClipEvent event, std::int32_t keyCode, bool menuFlag, bool deferred,
                  ActionQueue* queue) {
  if (!timeline) return 0;
  if (!timeline->clipEvents) {
    // Handlers are made even for a clip without event records, because its script object may
    // handle the event.
    timeline->clipEvents = new (std::nothrow) ClipEventHandlers(timeline);
    if (!timeline->clipEvents) return 0;
  }
  return timeline->clipEvents->fire(event, keyCode, menuFlag, deferred, queue);
}
