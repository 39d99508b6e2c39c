#pragma once
// Clip-event blocks of a placed clip: action code keyed by sets of clip events, and the calls
// that fire them.
#include <cstdint>

#include "core/movie/action_sink.h"
#include "core/movie/clip_event.h"
#include "core/movie/stream_reader.h"

class ActionQueue;
class SecurityContext;
class Timeline;

// Events that fire at most once per frame for a timeline.
inline constexpr std::uint32_t kOncePerFrameEvents = 0x40307;
// The button-like events (press, release, enter and leave).
inline constexpr std::uint32_t kButtonLikeEvents = 0x3fc00;

struct ClipEventBlock {
  const std::uint8_t* buffer = nullptr;   // the block start
  const std::uint8_t* records = nullptr;  // the first record
  std::int32_t length = 0;                // bytes from the first record to the end
  std::uint32_t allEvents = 0;
  ClipEventBlock* next = nullptr;
  void clear() { *this = ClipEventBlock{}; }
};

struct ClipEventHandlers {
  explicit ClipEventHandlers(Timeline* owner);
  ~ClipEventHandlers();
  ClipEventHandlers(const ClipEventHandlers&) = delete;
  ClipEventHandlers& operator=(const ClipEventHandlers&) = delete;

  // Takes the block (the handlers keep their own copy: the movie's stream buffer moves while data
  // arrives). A later block replaces an earlier one.
  void addBlock(const std::uint8_t* data, std::int32_t length, std::int32_t movieVersion, SecurityContext* context);
  // Queues every matching record (and, from version 6, the script handler entry); nonzero when
  // anything was queued. queue: the queue to use, or null for the event's own.
  int fire(ClipEvent event, std::int32_t keyCode, bool menuFlag, bool deferred, ActionQueue* queue);
  std::uint32_t readEventWord(StreamReader& reader) const;
  std::uint32_t allEvents() const;
  bool isLoadOrRemovalAction(const std::uint8_t* code, std::int32_t eventIndex) const;
  void releaseSecurityContext() { securityContext = nullptr; }

  ClipEventBlock* listHead = nullptr;
  ClipEventBlock* firstBlock = nullptr;
  Timeline* owner = nullptr;
  SecurityContext* securityContext = nullptr;
  ClipEventBlock block;
  std::int32_t movieVersion = 0;

 private:
  template <class Visit>
  void walkRecords(const ClipEventBlock& b, Visit visit) const;
  std::uint8_t* copy_ = nullptr;
};

// 0..18 for a single event bit, else -1.
int clipEventIndex(std::uint32_t event);
inline int clipEventIndex(ClipEvent event) { return clipEventIndex(static_cast<std::uint32_t>(event)); }
bool isClipEventSuppressed(std::uint32_t firedMask, ClipEvent event);
void markClipEventFired(std::uint32_t* firedMask, ClipEvent event);
// The frame a button-like event sends a clip with script handlers to, or null.
const char* buttonStateFrameName(int eventIndex, bool menuFlag);
// Fires the event on the timeline's handlers when it has any; nonzero when anything was queued.
int fireClipEvent(Timeline* timeline, ClipEvent event, std::int32_t keyCode = 0, bool menuFlag = false,
                  bool deferred = false, ActionQueue* queue = nullptr);
