// The member features of script objects that run script or keep derived state: accessor
// pairs (script or native), watches, the length of arrays and their element operations, and
// the event mask of clip handlers.
#include <cmath>
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/render/display/display_node.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"

namespace {

AccessorPair* newAccessorPair(const ScriptValue& getter, const ScriptValue& setter) {
  void* block = allocateMemory(sizeof(AccessorPair));
  // Built in a block from allocateMemory, so a pair must end in freeAccessorPair and never in
  // delete.
  return block ? new (block) AccessorPair(getter, setter) : nullptr;
}

void freeAccessorPair(AccessorPair* pair) {
  if (!pair) return;
  pair->~AccessorPair();
  freeMemory(pair);
}

// Toward zero, the low 32 bits; NaN, infinities and magnitudes past 2^63 give 0.
std::int32_t truncateToInt32(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0) return 0;
  // The detour through unsigned types keeps the low 32 bits: 4294967298 becomes 2, and -3.9
  // becomes -3.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x))));
}

}  // namespace

// ---------------------------------------------------------------- accessors

bool ScriptObject::addAccessorProperty(const char* text, const ScriptValue& getter, const ScriptValue& setter) {
  ScriptEngine* e = engine();
  if (!e || !text || !text[0]) return false;
  if (!valueIsCallable(e, getter)) return false;
  // Null is the accepted way to give no setter; any other setter must be callable.
  if (!setter.isNull() && !valueIsCallable(e, setter)) return false;
  NameReference name(internName(text, e));
  if (!name) return false;
  ScriptProperty* member = findProperty(name.get());
  if (!member) {
    ScriptValue undefined;
    member = setProperty(name.get(), undefined, false, PropertyFlags::OwnOnly);
    // The pair may only hang on a member filed on this very object, so the result of the store is
    // checked before it is used.
    if (!member || findOwnExact(member->name) != member) return false;
  }
  AccessorPair* pair = newAccessorPair(getter, setter);
  if (!pair) return false;
  // The new pair already exists at this point, so running out of memory leaves the old accessors
  // in place.
  freeAccessorPair(member->accessors);
  member->accessors = pair;
  flags |= ObjectFlags::HasAccessors;
  return true;
}

bool ScriptObject::addNativeAccessor(const char* text, NativeFunction function, std::uintptr_t getterSelector,
                                     std::uintptr_t setterSelector) {
  ScriptEngine* e = engine();
  if (!e) return false;
  ScriptValue getter;
  ScriptValue setter;
  if (!getter.setNewObject(e) || !setter.setNewObject(e)) return false;
  // Both objects share one procedure and differ only in their selector. The procedure must be set
  // before addAccessorProperty, which refuses values that are not callable.
  getter.object->native = function;
  getter.object->nativeData = getterSelector;
  setter.object->native = function;
  setter.object->nativeData = setterSelector;
  return addAccessorProperty(text, getter, setter);
}

bool ScriptObject::installNativeAccessors(const char* names, NativeFunction function, std::uintptr_t firstSelector) {
  ScriptObject* proto = prototype();
  // The accessors go on the prototype, so its flag makes this a one-time step for all objects that
  // share it; later calls return false.
  if (!proto || (proto->flags & ObjectFlags::NativeAccessorsInstalled) || !names) return false;
  std::uintptr_t selector = firstSelector;
  // names is a run of zero-terminated texts closed by an empty one, and each takes two selectors.
  // For names a and b with a first selector of 10, a reads with 10 and writes with 11, and b uses
  // 12 and 13.
  for (const char* name = names; *name; name += std::strlen(name) + 1, selector += 2) {
    proto->addNativeAccessor(name, function, selector, selector + 1);
  }
  proto->flags |= ObjectFlags::NativeAccessorsInstalled;
  return true;
}

bool ScriptObject::addArgumentsAccessor() {
  ScriptEngine* e = engine();
  if (!e) return false;
  ScriptValue undefined;
  ScriptProperty* member = setProperty(e->wellKnown(WellKnownName::Arguments), undefined, false, 0);
  if (!member || findOwnExact(member->name) != member) return false;
  // The pair comes from the engine's first two context values, so no function objects are made
  // here.
  AccessorPair* pair = newAccessorPair(e->contextValues[0], e->contextValues[1]);
  if (!pair) return false;
  freeAccessorPair(member->accessors);
  member->accessors = pair;
  flags |= ObjectFlags::HasAccessors;
  return true;
}

// ---------------------------------------------------------------- watches

bool ScriptObject::addWatch(InternedName* name, const ScriptValue& callback, const ScriptValue& userData) {
  ScriptEngine* e = engine();
  if (!e || !name || !name->text[0] || !valueIsCallable(e, callback)) return false;
  // The table is made with the first watch and reaches the field only after init succeeded, so a
  // failure leaves watches null.
  if (!watches) {
    void* block = allocateMemory(sizeof(WatchTable));
    if (!block) return false;
    auto* table = new (block) WatchTable();
    if (!table->init(core, WatchTable::kBuckets)) {
      table->~WatchTable();
      freeMemory(block);
      return false;
    }
    watches = table;
  }
  // Case sensitivity is asked of the engine anew before each insert, removal and lookup, so the
  // table follows the rule in force at that moment.
  watches->flags = e->namesCaseSensitive() ? kStringHashCaseSensitive : 0;
  void* block = allocateMemory(sizeof(WatchEntry));
  if (!block) return false;
  auto* entry = new (block) WatchEntry();
  entry->name = name;
  name->addReference();
  entry->callback.assign(callback);
  entry->userData.assign(userData);
  if (!watches->insert(name, entry)) {
    // The refused entry already holds a counted name and two values, so it is taken apart the same
    // way as one that had been filed.
    watches->releaseEntry(reinterpret_cast<std::uintptr_t>(name), reinterpret_cast<std::uintptr_t>(entry));
    return false;
  }
  return true;
}

bool ScriptObject::removeWatch(InternedName* name) {
  ScriptEngine* e = engine();
  if (!e || !name || !name->text[0] || !watches) return false;
  watches->flags = e->namesCaseSensitive() ? kStringHashCaseSensitive : 0;
  return watches->remove(name);
}

// The search starts at the prototype and skips this object's own member. The pointer leads into
// the member found, so it must be used before anything can change or delete that member.
ScriptValue* ScriptObject::inheritedValue(InternedName* name) {
  ScriptObject* p = prototype();
  for (int walked = 0; p; ++walked, p = p->prototype()) {
    // The limit ends the walk on a chain that loops back on itself, and the scripts are stopped.
    if (walked == kMaxPrototypeLinks - 1) {
      if (ScriptEngine* e = engine()) e->abortScripts();
      return nullptr;
    }
    if (ScriptProperty* member = p->findProperty(name)) return &member->value;
  }
  return nullptr;
}

// value goes in as the proposed value and comes out as the callback's answer, so a watch can
// replace what is about to be stored. On the early returns and when a push fails, value stays as
// proposed.
void ScriptObject::notifyWatchers(ScriptProperty* member, ScriptValue& value, bool lookInherited,
                                  ScriptObject* memberOwner) {
  ScriptEngine* e = engine();
  ScriptObject* owner = memberOwner ? memberOwner : this;
  if (!e || !watches || !member) return;
  // This bounds a callback that stores into the very member it watches.
  if ((member->flags & PropertyFlags::AccessorRunning) || member->nesting >= kMaxMemberNesting) return;
  watches->flags = e->namesCaseSensitive() ? kStringHashCaseSensitive : 0;
  WatchEntry* watch = watches->lookup(member->name);
  if (!watch) return;
  ScriptObject* function = e->host->toObject(watch->callback);
  if (!function) return;
  int version = e->runningVersion();
  std::int32_t depth = e->depth();
  const ScriptValue* old = &member->value;
  if (lookInherited && old->isUndefined()) {
    // Reading the inherited value shows the callback what a script would have seen before the
    // store, not the Undefined of a new member.
    if (ScriptValue* inherited = inheritedValue(member->name)) old = inherited;
  }
  ScriptValue nameText;
  nameText.setString(member->name->text, version);
  // Pushed last to first, so the callback receives the name, the old value, the new value and the
  // user data, matching the count of 4 below.
  if (!e->pushCopy(watch->userData) || !e->pushCopy(value) || !e->pushCopy(*old) || !e->pushMove(nameText)) {
    e->cutStackTo(depth);
    return;
  }
  // The callback may delete the member, this object's other holders, or the watch itself.
  NameReference name(member->name);
  // NameReference releases its name at the end without having counted it, so the count is added
  // here.
  member->name->addReference();
  ScriptValue callbackHolder(watch->callback);
  addReference();
  if (owner != this) owner->addReference();
  markRunning(member, version);
  if (e->host->callFunction(this, nullptr, 4, function)) e->host->runPendingActions(1);
  // The name and owner are passed along because member may no longer exist after the callback.
  unmarkRunning(owner, member, name.get(), version);
  // Without a result on the stack, value keeps the proposal.
  if (e->depth() > depth) e->popValue(value);
  e->cutStackTo(depth);
  if (owner != this) owner->release();
  // This may be the last reference, so nothing of this object may be touched afterwards.
  release();
}

// ---------------------------------------------------------------- arrays

std::int32_t ScriptObject::truncatedLength(const ScriptValue& value) {
  // A length that is not a Number converts rather than reading its payload bits as one.
  if (value.isNumber()) return truncateToInt32(value.number);
  ScriptEngine* e = engine();
  return e ? truncateToInt32(e->host->toNumber(value)) : 0;
}

std::int32_t ScriptObject::length() {
  // Once the member is known, the cached number answers without a lookup. An object without a
  // length gives 0 and caches nothing, so the next call looks again.
  if (lengthProperty) return cachedLength;
  ScriptEngine* e = engine();
  if (!e) return 0;
  ScriptProperty* member = findProperty(e->wellKnown(WellKnownName::Length));
  if (!member) return 0;
  lengthProperty = member;
  cachedLength = truncatedLength(member->value);
  return cachedLength;
}

void ScriptObject::setLength(std::int32_t n, bool create) {
  ScriptEngine* e = engine();
  if (!e) return;
  InternedName* lengthName = e->wellKnown(WellKnownName::Length);
  if (!lengthProperty) {
    ScriptProperty* member = findProperty(lengthName);
    if (!member && create) {
      // Made directly: a store through setProperty would come back here for an array.
      member = newMember(lengthName, PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
      // The new member already holds n, so the number read back below equals n and the function
      // ends at the n == old test unless a watch stops it first.
      if (member) member->value.setNumber(n);
    }
    if (!member) return;
    lengthProperty = member;
  }
  cachedLength = truncatedLength(lengthProperty->value);

  if (watches) {
    ScriptValue proposed;
    proposed.setNumber(n);
    addReference();
    // The callback's answer stays in proposed; the length stored below is still n.
    notifyWatchers(lengthProperty, proposed, false);
    // Worked out before release, because when the reference taken above is the only one left,
    // release destroys this object and its fields cannot be read.
    bool alone = referenceCount == 1 && holdCount == 0 && !timeline;
    release();
    if (alone || !lengthProperty) return;  // this object went, or the watch deleted the member
  }
  std::int32_t old = cachedLength;
  if (n == old) return;

  if (kind == ObjectKind::Array && n < old) {
    // A negative n deletes from index 0 on.
    std::int64_t first = n > 0 ? n : 0;
    std::int64_t span = static_cast<std::int64_t>(old) - first;
    // The cheaper walk is chosen. Cutting length 10 to 8 with 11 members asks for 2 indices;
    // cutting 1000000 to 10 with 4 members would mean 999990 lookups, so the 4 members are walked
    // instead.
    if (span <= members.count()) {
      // Few indices: ask the integer table, which knows every index that has a name.
      for (std::int64_t i = first; i < old; ++i) {
        if (InternedName* name = e->names.findInteger(static_cast<std::int32_t>(i))) {
          NameReference held(name);
          // This count is the one held gives back, and it keeps the name alive while its member is
          // deleted.
          name->addReference();
          deleteProperty(name);
        }
      }
    } else {
      // A length set far beyond the elements: delete the members that exist, not every index.
      std::int32_t doomed = 0;
      for (ScriptProperty* m = oldest; m; m = m->newer) {
        if (m->name->isInteger() && m->name->value >= first && m->name->value < old) ++doomed;
      }
      if (doomed > 0) {
        // Deleting during the walk would break the links it follows, so the names are gathered and
        // counted first and deleted afterwards.
        auto** names = static_cast<InternedName**>(allocateMemory(sizeof(InternedName*) * static_cast<std::size_t>(doomed)));
        if (names) {
          std::int32_t k = 0;
          for (ScriptProperty* m = oldest; m && k < doomed; m = m->newer) {
            if (m->name->isInteger() && m->name->value >= first && m->name->value < old) {
              names[k] = m->name;
              names[k++]->addReference();
            }
          }
          for (std::int32_t i = 0; i < k; ++i) {
            deleteProperty(names[i]);
            names[i]->release();
          }
          freeMemory(names);
        }
      }
    }
    if (!lengthProperty) return;
  }
  lengthProperty->value.setNumber(n);
  cachedLength = n;
}

void ScriptObject::appendElement(const ScriptValue& value, std::uint16_t elementFlags) {
  ScriptEngine* e = engine();
  std::int32_t n = length();
  // At INT32_MAX the n + 1 below would overflow.
  if (!e || n == INT32_MAX) return;
  NameReference name(internInteger(n, e));
  if (!name) return;
  setProperty(name.get(), value, false, elementFlags);
  // For an array the store in setProperty takes care of the length; other objects need it raised
  // here.
  if (kind != ObjectKind::Array) setLength(n + 1, true);
}

void ScriptObject::element(std::int32_t i, ScriptValue& out) {
  // Cleared first, so an index out of range or a missing element does not leave an old value
  // behind.
  out.clear();
  ScriptEngine* e = engine();
  if (!e || i < 0 || i >= length()) return;
  InternedName* name = e->names.findInteger(i);  // no name, no element
  if (!name) return;
  if (ScriptProperty* member = findProperty(name)) out.assign(member->value);
}

void ScriptObject::setElement(std::int32_t i, const ScriptValue& value) {
  NameReference name(internInteger(i, engine()));
  if (!name) return;
  ScriptValue copy(value);  // the value may be the element being deleted
  // Deleting first gives the store a new member, so flags and accessors of the old one are not
  // carried over.
  deleteProperty(name.get());
  setProperty(name.get(), copy, false, 0);
}

void ScriptObject::removeLastElement(ScriptValue& out) {
  out.clear();
  std::int32_t n = length();
  if (n <= 0) return;
  NameReference name(internInteger(n - 1, engine()));
  if (!name) return;
  // Copied out before the delete destroys the member's value.
  if (ScriptProperty* member = findProperty(name.get())) out.assign(member->value);
  deleteProperty(name.get());
  // Only arrays shrink; other objects keep their length member as it was.
  if (kind == ObjectKind::Array) setLength(n - 1, true);
}

// A positive n moves the elements up and clears the first n places, a negative n moves them down
// and drops the first -n. Only arrays get a new length at the end.
void ScriptObject::shiftElements(std::int32_t n) {
  ScriptEngine* e = engine();
  std::int32_t len = length();
  if (!e || len == 0 || n == 0) return;
  ScriptValue v;
  auto store = [&](std::int64_t index, const ScriptValue& value) {
    NameReference name(internInteger(static_cast<std::int32_t>(index), e));
    if (name) setProperty(name.get(), value, false, 0);
  };
  if (n > 0) {
    if (static_cast<std::int64_t>(len) + n > INT32_MAX) return;  // the new length would not fit
    // Runs from the top down so that no element is overwritten before it is read: with a, b, c and
    // n = 1, c goes to 3, b to 2, a to 1, and then index 0 is cleared.
    for (std::int64_t k = static_cast<std::int64_t>(len) - 1; k >= 0; --k) {
      element(static_cast<std::int32_t>(k), v);
      store(k + n, v);
    }
    v.clear();
    for (std::int64_t k = 0; k < n; ++k) store(k, v);
    if (kind == ObjectKind::Array) setLength(len + n, true);
  } else {
    // Negated in 64 bits, because the negation of INT32_MIN does not fit in 32.
    std::int64_t by = -static_cast<std::int64_t>(n);
    for (std::int64_t i = 0; i + by < len; ++i) {
      element(static_cast<std::int32_t>(i + by), v);
      store(i, v);
    }
    if (kind == ObjectKind::Array) {
      std::int64_t shorter = static_cast<std::int64_t>(len) - by;
      // Shifting 3 elements by -5 copies nothing and gives -2, which becomes a length of 0.
      setLength(shorter > 0 ? static_cast<std::int32_t>(shorter) : 0, true);
    }
  }
}

ScriptObject* createArrayObject(ScriptEngine* engine) {
  LockedBlockPool& pool = CoreContext::scriptObjectPool();
  // Pool blocks have a fixed stride, so construction goes ahead only if a ScriptObject fits into
  // one.
  if (!engine || pool.pool().stride() < static_cast<int>(sizeof(ScriptObject))) return nullptr;
  void* block = pool.takeBlock();
  if (!block) return nullptr;
  auto* array = new (block) ScriptObject(engine->core);
  array->engine_ = engine;
  // The caller receives this one reference and has to release it.
  array->referenceCount = 1;
  array->kind = ObjectKind::Array;
  array->setSecurityContext(engine->currentContext);
  // Needs engine_ to be set already, as setLength returns at once without an engine. It also makes
  // the length member that later length() calls rely on.
  array->setLength(0, true);
  engine->host->attachClassByText(array, kArrayClassName, false);
  return array;
}

// ---------------------------------------------------------------- event masks

std::uint32_t ScriptObject::eventMaskBits() {
  // A clip from a movie below version 6 reports no events at all, whatever its handlers; objects
  // without a timeline go on.
  if (timeline && timeline->movie && timeline->movie->version < 6) return 0;
  std::uint32_t mask = eventMask;
  ScriptObject* p = prototype();
  // Counting starts at 1 because this object is the first link. When the limit is hit, the bits
  // gathered so far are still used.
  for (int walked = 1; p; ++walked, p = p->prototype()) {
    if (walked == kMaxPrototypeLinks) {
      if (ScriptEngine* e = engine()) e->abortScripts();
      break;
    }
    mask |= p->eventMask;
  }
  if (!timeline || !timeline->node || !timeline->node->character) return mask;
  switch (timeline->node->character->kind) {
    case CharacterKind::NestedTimeline:
    case CharacterKind::ClipCopy:
    case CharacterKind::LevelRootPlaceholder:
      return mask;
    case CharacterKind::Button:
      // Clears bits 0 to 5, 8, 9 and 18. A mask of 0x1c1 leaves 0xc0 here, while the default case
      // below also clears bits 6 and 7 and leaves 0.
      return mask & 0xfffbfcc0u;  // no load, frame, removal, pointer, data, set-up or construct
    default:
      return mask & 0xfffbfc00u;  // nor the two any-key events
  }
}
