#include "core/script/collector.h"

#include <cstring>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/script/action_queue.h"
#include "core/script/clip_reference.h"
#include "core/script/interpreter.h"
#include "core/script/scope_chain.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"
#include "core/script/security_domains.h"

// ---------------------------------------------------------------- the host's table hooks

// The object's own engine: the neutral host serves every engine made without a host.
void ScriptHost::fileObject(ScriptObject* o) {
  if (ScriptEngine* e = o->engine()) e->objectTable.file(o);
}

void ScriptHost::removeObject(ScriptObject* o) {
  if (ScriptEngine* e = o->engine()) e->objectTable.unfile(o);
}

// ---------------------------------------------------------------- marking

ObjectMarker::~ObjectMarker() { freeMemory(items_); }

bool ObjectMarker::push(ScriptObject* o) {
  if (count_ == capacity_) {
    std::int32_t capacity = capacity_ ? capacity_ * 2 : 1024;
    auto* items = static_cast<ScriptObject**>(allocateMemory(sizeof(ScriptObject*) * static_cast<std::size_t>(capacity)));
    if (!items) {
      failed_ = true;
      return false;
    }
    if (count_) std::memcpy(items, items_, sizeof(ScriptObject*) * static_cast<std::size_t>(count_));
    freeMemory(items_);
    items_ = items;
    capacity_ = capacity;
  }
  items_[count_++] = o;
  return true;
}

void ObjectMarker::mark(ScriptObject* o) {
  if (!o || !o->unreachedMark) return;
  o->unreachedMark = 0;
  if (!o->timeline) ++markedTableObjects_;
  push(o);
}

void ObjectMarker::markValue(const ScriptValue& value) {
  if (value.isObject()) mark(value.object);
}

void ObjectMarker::drain() {
  while (count_ > 0) visit(items_[--count_]);
}

namespace {

void markWatchEntry(std::uintptr_t value, void* userData) {
  auto* marker = static_cast<ObjectMarker*>(userData);
  auto* entry = reinterpret_cast<WatchEntry*>(value);
  marker->markValue(entry->callback);
  marker->markValue(entry->userData);
}

}  // namespace

void ObjectMarker::visit(ScriptObject* o) {
  for (ScriptProperty* p = o->oldest; p; p = p->newer) {
    markValue(p->value);
    if (p->accessors) {
      markValue(p->accessors->getter);
      markValue(p->accessors->setter);
    }
  }
  markValue(o->link);
  if (o->watches) o->watches->forEach(markWatchEntry, this);
  if (o->scope) {
    for (std::int32_t i = 0; i < o->scope->count; ++i)
      if (ClipReference* r = o->scope->entries[i]) mark(r->resolve(true));
  }
  for (std::int32_t i = 0; i < o->interfaceCount; ++i) markValue(o->interfaces[i]);
  if (engine_) mark(engine_->globalObjectOf(o->securityContext()));
}

void Interpreter::markRoots(ObjectMarker& marker) {
  marker.mark(globalObject);
  clips->markVariables(marker);
  for (ActionContext* c = contexts; c; c = c->next) {
    marker.mark(c->activation);
    marker.mark(c->function);
    for (std::int32_t i = 0; i < c->scope.count; ++i)
      if (ClipReference* r = c->scope.entries[i]) marker.mark(r->resolve(true));
    marker.markValue(c->argumentsObject);
    for (std::int32_t i = 0; i < c->argumentCount; ++i) marker.markValue(c->arguments[i]);
    for (std::int32_t i = 0; i < c->registerCount; ++i) marker.markValue(c->registers[i]);
  }
}

// ---------------------------------------------------------------- collection

namespace {

// The objects a sweep frees, listed first: freeing runs finalizers and releases, which may
// change the table.
struct SweepList {
  ~SweepList() { freeMemory(items); }
  ScriptObject** items = nullptr;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
  bool failed = false;
};

void listIfUnreached(std::uintptr_t value, void* userData) {
  auto* o = reinterpret_cast<ScriptObject*>(value);
  auto* list = static_cast<SweepList*>(userData);
  if (list->failed || !o->unreachedMark) return;
  if (list->count == list->capacity) {
    std::int32_t capacity = list->capacity ? list->capacity * 2 : 256;
    auto* items = static_cast<ScriptObject**>(allocateMemory(sizeof(ScriptObject*) * static_cast<std::size_t>(capacity)));
    if (!items) {
      list->failed = true;
      return;
    }
    if (list->count) std::memcpy(items, list->items, sizeof(ScriptObject*) * static_cast<std::size_t>(list->count));
    freeMemory(list->items);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = o;
}

// One pass: every object unreached, the held ones put on the work list at once (the list is
// drained only after the pass, when every other object carries its mark).
void setUnreachedMarkOrListHeld(std::uintptr_t value, void* userData) {
  auto* o = reinterpret_cast<ScriptObject*>(value);
  o->unreachedMark = 1;
  if (o->holdCount > 0) static_cast<ObjectMarker*>(userData)->mark(o);
}

void clearUnreachedMark(std::uintptr_t value, void*) { reinterpret_cast<ScriptObject*>(value)->unreachedMark = 0; }

// Every table object marked unreached, then the held ones and what they reach marked.
void clearMarks(ObjectTable& table, ObjectMarker& marker) {
  table.forEach(setUnreachedMarkOrListHeld, &marker);
  marker.drain();
}

// Frees the objects still marked unreached: first every one is emptied, so cycles among them
// break without freeing anything (their releases do nothing while the mark is set), then each
// leaves the table and goes back to the pool. Answers false (nothing freed, marks cleared)
// when the list of them cannot be made.
bool sweep(ObjectTable& table, const ObjectMarker& marker) {
  if (marker.markedTableObjects() >= table.count()) return true;  // everything was reached
  SweepList list;
  table.forEach(listIfUnreached, &list);
  if (list.failed) {
    table.forEach(clearUnreachedMark, nullptr);
    return false;
  }
  for (std::int32_t i = 0; i < list.count; ++i) list.items[i]->clear();
  LockedBlockPool& pool = CoreContext::scriptObjectPool();
  for (std::int32_t i = 0; i < list.count; ++i) {
    ScriptObject* o = list.items[i];
    table.unfile(o);
    o->dispose();
    o->~ScriptObject();
    pool.returnBlock(o);
  }
  return true;
}

void markTimelineObjects(ObjectMarker& marker, Timeline* t) {
  if (!t) return;
  marker.mark(t->scriptObject);
  marker.mark(t->pendingVariables);
}

// Depth first through the display tree, without recursion: down to the first child, else on
// to the next sibling, else up until a parent has one.
void markDisplayTree(ObjectMarker& marker, DisplayNode* root) {
  DisplayNode* node = root;
  while (node) {
    markTimelineObjects(marker, node->timeline);
    if (node->firstChild) {
      node = node->firstChild;
      continue;
    }
    while (node && node != root && !node->nextSibling) node = node->parent;
    if (!node || node == root) break;
    node = node->nextSibling;
  }
}

// Every timeline the display still keeps is a root too, on the display tree or not: its own
// object lives as long as the timeline and must not point at freed objects.
void markPlayerRoots(ObjectMarker& marker, Player* player) {
  for (StageDisplay::TimelineEntry* e = player->display.timelines; e; e = e->next)
    if (e->timeline && e->timeline->scriptObject) e->timeline->scriptObject->unreachedMark = 1;
  markDisplayTree(marker, &player->display.root);
  for (StageDisplay::TimelineEntry* e = player->display.timelines; e; e = e->next)
    markTimelineObjects(marker, e->timeline);
  for (Movie* level = &player->rootMovie; level; level = level->nextLevel) markTimelineObjects(marker, level);
  for (Movie* library = player->libraryMovies; library; library = library->nextLevel)
    markTimelineObjects(marker, library);
}

void markRegistryEntry(std::uintptr_t value, void* userData) {
  static_cast<ObjectMarker*>(userData)->mark(reinterpret_cast<ScriptObject*>(value));
}

// What the engine itself keeps: the domains' globals and class registries, the values of the
// arguments accessor, thrown values on their way out and the stack (empty between runs).
void markEngineRoots(ObjectMarker& marker, ScriptEngine& engine) {
  for (SecurityDomain* d = engine.domains; d; d = d->next) {
    marker.mark(d->globalObject);
    if (d->classRegistry) d->classRegistry->forEach(markRegistryEntry, &marker);
  }
  for (const ScriptValue& v : engine.contextValues) marker.markValue(v);
  for (UnwindValue* u = engine.unwindValues; u; u = u->next) marker.markValue(u->value);
  for (std::int32_t i = 0; i < engine.stack.count; ++i) marker.markValue(engine.stack.slots[i]);
}

}  // namespace

ObjectTable::~ObjectTable() { dispose(); }

void ObjectTable::shutDown(ScriptEngine* engine) {
  if (size() == 0) return;
  ObjectMarker marker(engine);
  clearMarks(*this, marker);
  if (!marker.failed()) sweep(*this, marker);
  forEach(clearUnreachedMark, nullptr);
  dispose();
}

bool ScriptEngine::collectGarbage() {
  std::uint32_t now = currentTime();
  bool due = timeDifference(now, collectorClock.lastCollection) > CollectorClock::kPeriodMs ||
             collectorClock.threshold < objectTable.count();
  return due && collectNow();
}

bool ScriptEngine::collectNow() {
  if (collecting) return false;
  collecting = 1;
  // Access checks must not hide objects from the marking.
  SecurityContext* savedCurrent = currentContext;
  SecurityContext* savedSecondary = secondaryContext;
  currentContext = secondaryContext = nullptr;

  ObjectMarker marker(this);
  clearMarks(objectTable, marker);
  if (player) markPlayerRoots(marker, player);
  markEngineRoots(marker, *this);
  host->markRoots(marker);
  intervals.markAll(marker);
  marker.drain();
  bool swept = !marker.failed() && sweep(objectTable, marker);
  if (!swept) objectTable.forEach(clearUnreachedMark, nullptr);

  currentContext = savedCurrent;
  secondaryContext = savedSecondary;
  collectorClock.lastCollection = currentTime();
  collectorClock.threshold = objectTable.count() * 5 / 4;
  collecting = 0;
  return swept;
}
