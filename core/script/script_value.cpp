/*
 * Carries out the value changes that touch counted payloads: releasing, copying, and storing
 * strings, objects and clips. A stored string record, object, clip reference or path holds one
 * count, which releaseShare or the path's own release gives back. Setters that return false leave
 * the value Undefined. Because a release can run code or free the source of a copy, copies and the
 * object and clip setters secure the new share before they drop the old one.
 */
#include "core/script/script_value.h"

#include "core/foundation/string_buffer.h"
#include "core/foundation/text_functions.h"
#include "core/movie/timeline.h"
#include "core/script/clip_reference.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"

// ---------------------------------------------------------------- release

namespace {

// Takes type and pointer as arguments, so clear() can reset the value first and release from its
// saved copies. An Object or Clip must come with a pointer; a String may have none, being the
// empty string.
void releaseShare(ValueType type, void* pointer) {
  switch (type) {
    case ValueType::String:
      if (pointer) {
        Utf16String handle;
        handle.data = static_cast<Utf16StringData*>(pointer);
        handle.release();
      }
      break;
    case ValueType::Object:
      static_cast<ScriptObject*>(pointer)->release();
      break;
    case ValueType::Clip:
      static_cast<ClipReference*>(pointer)->release();
      break;
    default:
      break;
  }
}

// The value becomes a share of the clip reference; undefined (false) without one.
bool holdClip(ScriptValue& v, ClipReference* reference) {
  if (!reference) {
    v.clear();
    return false;
  }
  // Counted before clear(), since the value's old contents may hold the last count on this same
  // reference.
  reference->addReference();
  v.clear();
  v.type = ValueType::Clip;
  v.clip = reference;
  return true;
}

}  // namespace

void ScriptValue::releasePayload() { releaseShare(type, pointer); }

void ScriptValue::clear() {
  // Reset first: releasing may run code (a finalizer) that reads this value again.
  ValueType oldType = type;
  void* oldPointer = pointer;
  InternedName* oldPath = sourcePath;
  type = ValueType::Undefined;
  sourcePath = nullptr;
  pointer = nullptr;
  releaseShare(oldType, oldPointer);
  if (oldPath) oldPath->release();
}

// ---------------------------------------------------------------- copies

void ScriptValue::assignSlow(const ScriptValue& other, bool takePath) {
  // The object this value holds may own `other` (a member of it): keep it alive until the
  // copy is complete.
  ScriptObject* keep = type == ValueType::Object ? object : nullptr;
  if (keep) keep->addReference();
  switch (other.type) {
    case ValueType::String:
      if (other.string) ++other.string->referenceCount;
      break;
    case ValueType::Object:
      other.object->addReference();
      break;
    case ValueType::Clip:
      other.clip->addReference();
      break;
    default:
      break;
  }
  InternedName* path = takePath ? other.sourcePath : sourcePath;
  if (takePath && path) path->addReference();
  ValueType newType = other.type;
  // The double member copies all eight payload bytes, whatever the type. From here on other is not
  // read, as the releases below may change it.
  double newPayload = other.number;
  // Release the old contents, keeping the path when asked to.
  InternedName* oldPath = takePath ? sourcePath : nullptr;
  // The kept path waits in the local and is put back below with its count unchanged.
  if (!takePath) sourcePath = nullptr;
  if (holdsPayload()) releasePayload();
  type = newType;
  number = newPayload;
  sourcePath = path;
  if (oldPath) oldPath->release();
  if (keep) keep->release();
}

void ScriptValue::setSourcePath(InternedName* path) {
  // The new path is counted first: given the path it already has, the value could otherwise free
  // the name and then store it.
  if (path) path->addReference();
  if (sourcePath) sourcePath->release();
  sourcePath = path;
}

// ---------------------------------------------------------------- strings

bool ScriptValue::setString(const char* text, int version) {
  clear();
  if (!text && version <= 5) return false;
  Utf16String handle;
  handle.initFromText(text, version);
  if (!handle.data) return false;
  type = ValueType::String;
  // The count taken by initFromText passes to this value, so the handle is not released.
  string = handle.data;
  return true;
}

bool ScriptValue::setStringFromBuffer(const StringBuffer& buffer, int version) {
  return setString(buffer.data(), version);
}

bool ScriptValue::setUtf16String(const Utf16String& s) {
  clear();
  Utf16String handle;
  handle.initShared(s);
  type = ValueType::String;
  string = handle.data;
  return true;
}

bool ScriptValue::adoptUtf16String(Utf16String& s) {
  clear();
  type = ValueType::String;
  string = s.data;
  s.data = nullptr;
  return true;
}

char* ScriptValue::stringText() const {
  char* text = nullptr;
  if (type == ValueType::String && string) text = borrowString().toNarrowCopy();
  return text ? text : duplicateText("");
}

// ---------------------------------------------------------------- objects and clips

bool ScriptValue::setObject(ScriptObject* o) {
  if (type == ValueType::Object && object == o) return true;
  if (!o) {
    clear();
    return false;
  }
  if (type == ValueType::Clip && o->timeline && clip == o->selfReference_) return true;
  ScriptEngine* engine = o->engine();
  // Access is asked about only when the object's security context differs from the running one; an
  // object without an engine skips the test.
  if (engine && engine->currentContext != o->securityContext() && !engine->mayAccess(o, 0)) {
    clear();
    return false;
  }
  if (o->timeline) return holdClip(*this, o->selfReference());
  // Counted before clear(), as the old contents may be all that keeps o alive.
  o->addReference();
  clear();
  type = ValueType::Object;
  object = o;
  return true;
}

bool ScriptValue::setClip(Timeline* t) {
  return holdClip(*this, t && t->scriptObject ? t->scriptObject->selfReference() : nullptr);
}

bool ScriptValue::setNewObject(ScriptEngine* engine) {
  // Created before clear(). The count from creation becomes this value's own, so addReference is
  // not called.
  ScriptObject* o = engine ? ScriptObject::create(engine) : nullptr;
  clear();
  if (!o) return false;
  type = ValueType::Object;
  object = o;
  return true;
}

bool ScriptValue::setNewArray(ScriptEngine* engine) {
  ScriptObject* o = engine ? createArrayObject(engine) : nullptr;
  clear();
  if (!o) return false;
  engine->host->fileObject(o);
  type = ValueType::Object;
  object = o;
  return true;
}

Timeline* ScriptValue::timeline() const {
  if (type == ValueType::Object) return object->timeline;
  if (type == ValueType::Clip) {
    // Resolved anew on each call, so the result can be null even though the type is Clip.
    ScriptObject* o = clip->resolve(false);
    return o ? o->timeline : nullptr;
  }
  return nullptr;
}
