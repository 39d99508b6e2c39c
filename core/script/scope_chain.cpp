/*
 * Keeps a bounded list of counted references in which later entries are more inner scopes. Entries
 * go in through one append step that also counts those with a code range, and that count lets the
 * clean-up of ended blocks return early. Removal closes the gaps, so the first count slots stay
 * filled and the order is kept.
 */
#include "core/script/scope_chain.h"

#include "core/script/clip_reference.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"

void ScopeChain::copyFrom(const ScopeChain* other) {
  clear();
  if (!other) {
    engine = nullptr;
    return;
  }
  engine = other->engine;
  for (std::int32_t i = 0; i < other->count; ++i) {
    entries[i] = other->entries[i];
    entries[i]->addReference();
  }
  count = other->count;
  withCount = other->withCount;
}

void ScopeChain::pushObject(ScriptObject* object, bool strong) {
  if (full() || !object) return;
  // A clip goes in by its self reference even when a strong one was asked for.
  if (object->timeline || !strong) {
    pushReference(object->selfReference());
    return;
  }
  ClipReference* reference = ClipReference::create(engine ? engine : object->engine(), object, true);
  if (reference) pushReference(reference);
}

void ScopeChain::pushReference(ClipReference* reference) {
  if (full() || !reference) return;
  entries[count++] = reference;
  reference->addReference();
  if (reference->hasWithRange()) ++withCount;
}

void ScopeChain::clear() {
  // Emptied before the releases: a release can run a finalizer.
  std::int32_t n = count;
  count = withCount = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ClipReference* reference = entries[i];
    entries[i] = nullptr;
    reference->release();
  }
}

void ScopeChain::dropEndedWithBlocks(const std::uint8_t* position) {
  if (withCount <= 0) return;
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    ClipReference* reference = entries[i];
    // The range is half open: with start 100 and end 120, position 119 keeps the entry and 120
    // ends it.
    bool ended = reference->hasWithRange() && !(reference->withStart <= position && position < reference->withEnd);
    if (ended) {
      --withCount;
      reference->release();
    } else {
      entries[kept++] = reference;
    }
  }
  for (std::int32_t i = kept; i < count; ++i) entries[i] = nullptr;
  count = kept;
}

Timeline* ScopeChain::innermostTimeline() {
  for (std::int32_t i = count - 1; i >= 0; --i) {
    ScriptObject* object = entries[i]->resolve(false);
    if (!object || !object->timeline) continue;
    // Without an engine on the chain or the object, the library test is skipped and the timeline
    // is accepted.
    ScriptEngine* e = engine ? engine : object->engine();
    if (e && e->host->isClassLibraryTimeline(object->timeline)) continue;
    return object->timeline;
  }
  return nullptr;
}
