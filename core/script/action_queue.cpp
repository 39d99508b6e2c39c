/*
 * Holds the pieces of script code waiting to run and the state of a run. Queues are singly linked
 * lists, filled at the tail and emptied from the head; an entry names its target timeline, by
 * which it can be moved or cancelled. A context keeps counted references to its pool, function and
 * activation object, and its destructor gives them back with the value arrays and, if owned, the
 * queue. CurrentMovieScope swaps the player's current movie and restores it, while
 * DeferredFreeList collects memory blocks until freeAll.
 */
#include "core/script/action_queue.h"

#include <new>

#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/player/player.h"
#include "core/script/constant_pool.h"
#include "core/script/script_object.h"
#include "core/script/script_records.h"

namespace {


// Event entries exist from this movie version on.
constexpr int kFirstEventEntryVersion = 6;

int rootMovieVersion(Timeline* timeline) {
  if (!timeline || !timeline->movie) return 0;
  return timeline->movie->version;
}

}  // namespace

// ---- entries

ActionQueueEntry::ActionQueueEntry(const uint8_t* begin, const uint8_t* end, Timeline* timeline, int32_t event,
                                   SecurityContext* context)
    : code(begin), begin(begin), end(end), target(timeline), event(event), context(context) {}

// Empties the entry without unlinking it; with no target left, it no longer matches a timeline in
// later moves or cancellations.
void ActionQueueEntry::clear() {
  code = nullptr;
  begin = nullptr;
  end = nullptr;
  target = nullptr;
  event = -1;
  context = nullptr;
}

// ---- queues

ActionQueueEntry* ActionQueue::enqueue(ScriptEngine*, const uint8_t* begin, const uint8_t* end, Timeline* timeline,
                                       int32_t event, SecurityContext* context) {
  if (closed) return nullptr;
  // A timeline without a movie counts as version 0, so its event entries are refused too; a null
  // timeline skips the test.
  if (event != -1 && timeline && rootMovieVersion(timeline) < kFirstEventEntryVersion) return nullptr;
  // A reversed range becomes an empty one, so end never lies before begin.
  if (begin && end < begin) end = begin;
  ActionQueueEntry* entry = makeScriptRecord<ActionQueueEntry>(begin, end, timeline, event, context);
  if (!entry) return nullptr;
  if (tail) tail->next = entry;
  else head = entry;
  tail = entry;
  return entry;
}

void ActionQueue::popFront() {
  ActionQueueEntry* entry = head;
  if (!entry) return;
  head = entry->next;
  if (!head) tail = nullptr;
  freeScriptRecord(entry);
}

void ActionQueue::freeEntries() {
  while (head) popFront();
}

// Puts all of other's entries in front, in their order, and leaves other empty: X Y before A B
// gives X Y A B.
void ActionQueue::prependFrom(ActionQueue& other) {
  if (!other.head || &other == this) return;
  other.tail->next = head;
  if (!head) tail = other.tail;
  head = other.head;
  other.head = other.tail = nullptr;
}

// link points at the pointer leading to the current entry, so unlinking needs no special case for
// the head. With keepHead the first entry stays even if it matches: from A1 A2 B, moving A takes
// only A2.
void ActionQueue::moveTimelineEntries(Timeline* timeline, ActionQueue& other, bool keepHead) {
  ActionQueueEntry** link = &head;
  ActionQueueEntry* previous = nullptr;
  if (keepHead && head) {
    previous = head;
    link = &head->next;
  }
  while (ActionQueueEntry* entry = *link) {
    if (entry->target != timeline) {
      previous = entry;
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    entry->next = nullptr;
    if (other.tail) other.tail->next = entry;
    else other.head = entry;
    other.tail = entry;
  }
  // The last entry kept is the new tail; the old one may now belong to other.
  tail = previous;
  if (!head) tail = nullptr;
}

// Matching entries are cleared in place, so the list keeps its length and order and size() still
// counts them.
void ActionQueue::cancelTimelineEntries(Timeline* timeline, bool spareWanted) {
  for (ActionQueueEntry* entry = head; entry; entry = entry->next) {
    if (entry->target != timeline) continue;
    // Load and removal handlers the clip still wants are the event entries of those events.
    if (spareWanted && entry->event >= 0) continue;
    entry->clear();
  }
}

int32_t ActionQueue::size() const {
  int32_t n = 0;
  for (ActionQueueEntry* entry = head; entry; entry = entry->next) ++n;
  return n;
}

// ---- try blocks

TryBlock::~TryBlock() { freeMemory(catchName); }

// ---- contexts

ActionContext::ActionContext(ScriptEngine* engine) : engine(engine), scope(engine) {}

ActionContext::~ActionContext() {
  while (tryBlocks) popTryBlock();
  setFunction(nullptr);
  scope.clear();
  if (activation) activation->release();
  activation = nullptr;
  setPool(nullptr);
  if (ownsQueue && queue) freeScriptRecord(queue);
  queue = nullptr;
  freeValueArray(arguments, argumentCount);
  freeValueArray(registers, registerCount);
}

bool ActionContext::ensureActivationObject() {
  if (activation) return true;
  activation = ScriptObject::create(engine);
  return activation != nullptr;
}

// Before version 6 it is the link to another context that decides, not the function.
bool ActionContext::isInFunction() const {
  if (version >= 6) return function != nullptr;
  return next != nullptr;
}

void ActionContext::releaseLocals() {
  if (activation) activation->release();
  activation = nullptr;
  setFunction(nullptr);
  ownTimeline = nullptr;
}

void ActionContext::setPool(ConstantPool* newPool) {
  if (newPool == pool) return;
  // The new reference is taken before the old one is released, in case the old pool held the last
  // reference to the new one.
  if (newPool) newPool->addReference();
  if (pool) pool->release();
  pool = newPool;
}

void ActionContext::setFunction(ScriptObject* object) {
  if (object == function) return;
  if (object) object->addReference();
  if (function) function->release();
  function = object;
}

bool ActionContext::makeRegisters(int32_t count) {
  if (count <= 0) return true;
  registers = makeValueArray(count);
  if (!registers) return false;
  // Set only once the array exists, so the destructor never counts values that were not made.
  registerCount = count;
  return true;
}

namespace {

// The arrays of most calls are this small; they are kept like records between calls, so
// a call does not take the allocator's lock for them.
constexpr int32_t kSmallValueArray = 8;
struct SmallValueArray {
  SmallValueArray() {}  // not zeroed: the values are made in it
  alignas(ScriptValue) unsigned char bytes[sizeof(ScriptValue) * kSmallValueArray];
};

}  // namespace

ScriptValue* makeValueArray(int32_t count) {
  if (count <= 0) return nullptr;
  void* memory = count <= kSmallValueArray ? static_cast<void*>(makeScriptRecord<SmallValueArray>())
                                           : allocateMemory(sizeof(ScriptValue) * static_cast<size_t>(count));
  if (!memory) return nullptr;
  auto* values = static_cast<ScriptValue*>(memory);
  for (int32_t i = 0; i < count; ++i) new (&values[i]) ScriptValue();
  return values;
}

// count must be the one the array was made with: it decides how many values are destroyed and
// which allocator gets the memory back, records up to 8 and the general one from 9.
void freeValueArray(ScriptValue* values, int32_t count) {
  if (!values) return;
  for (int32_t i = 0; i < count; ++i) values[i].~ScriptValue();
  if (count <= kSmallValueArray) freeScriptRecord(reinterpret_cast<SmallValueArray*>(values));
  else freeMemory(values);
}

void ActionContext::popTryBlock() {
  TryBlock* block = tryBlocks;
  if (!block) return;
  tryBlocks = block->next;
  freeScriptRecord(block);
}

// ---- the current movie

CurrentMovieScope::~CurrentMovieScope() { leave(); }

void CurrentMovieScope::enter(Player* player, Movie* movie) {
  // Restores first, so that entering again saves the movie from before the scope and not the one
  // the scope set.
  leave();
  if (!player) return;
  player_ = player;
  saved_ = player->currentMovie;
  player->currentMovie = movie;
  active_ = true;
}

// The first movie entered stays current; later calls do nothing until leave().
void CurrentMovieScope::enterOnce(Player* player, Movie* movie) {
  if (!active_) enter(player, movie);
}

void CurrentMovieScope::leave() {
  // Makes a second leave() harmless, such as the destructor's after an explicit one.
  if (!active_) return;
  player_->currentMovie = saved_;
  active_ = false;
}

// ---- blocks freed after the run

void DeferredFreeList::add(void* block) {
  if (!block) return;
  Node* node = static_cast<Node*>(allocateMemory(sizeof(Node)));
  // Without a node the block cannot be remembered, so it is freed at once.
  if (!node) {
    freeMemory(block);
    return;
  }
  node->block = block;
  node->next = head_;
  head_ = node;
}

void DeferredFreeList::freeAll() {
  while (Node* node = head_) {
    // The head moves on before the node is freed, as its next pointer is gone afterwards; blocks
    // go in reverse order of adding.
    head_ = node->next;
    freeMemory(node->block);
    freeMemory(node);
  }
}
