/*
 * Holds a script object by plain pointer, by counted pointer, or, for a clip, by a path looked up
 * on demand. The constructor picks the form; resolve uses the pointer while there is one and the
 * path otherwise. A new reference starts at count zero, so a holder adds itself before it
 * releases.
 */
#include "core/script/clip_reference.h"

#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"

ClipReference::ClipReference(ScriptEngine* owner, ScriptObject* target, bool makeStrong)
    : engine(owner), object(target) {
  if (!target) return;
  if (target->timeline) {
    // A clip is found again by its path; its own object is never counted.
    if (makeStrong) object = nullptr;
    if (engine) {
      path = engine->host->targetPath(target->timeline);
      if (!path) path = duplicateText("");
    }
  } else if (makeStrong) {
    strong = 1;
    target->addReference();
  }
}

ClipReference::~ClipReference() {
  if (strong && object) object->release();
  freeMemory(path);
}

ClipReference* ClipReference::create(ScriptEngine* owner, ScriptObject* target, bool makeStrong) {
  void* block = allocateMemory(sizeof(ClipReference));
  return block ? new (block) ClipReference(owner, target, makeStrong) : nullptr;
}

void ClipReference::release() {
  if (--count > 0) return;
  // The block came from allocateMemory, so the destructor is run by hand before the memory goes
  // back.
  this->~ClipReference();
  freeMemory(this);
}

ScriptObject* ClipReference::resolve(bool skipCheck) {
  if (!object) return path && engine ? engine->host->resolveTargetPath(path) : nullptr;
  if (skipCheck || !engine) return object;
  if (engine->currentContext == object->securityContext() || engine->mayAccess(object, 0)) return object;
  return nullptr;
}
