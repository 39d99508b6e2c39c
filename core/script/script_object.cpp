// Script objects: making, counting and disposing of them, and their members (lookup, the
// steps of a member store, deletion). The member features that run script or keep derived
// state (accessor pairs, watches, array length, event masks) are in object_features.cpp.
#include "core/script/script_object.h"

#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/script/clip_reference.h"
#include "core/script/constant_pool.h"
#include "core/script/scope_chain.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_names.h"

namespace {

constexpr int kPropertiesPerChunk = 1000;
constexpr std::uint32_t kPropertyPoolTag = 0x70707070;

// A name that begins with "on" may be an event handler's.
bool mayNameHandler(const InternedName* name) { return name->text[0] == 'o' && name->text[1] == 'n'; }

// Interned names are compared by address first. When case is ignored, two records match if they
// fold to the same record, so "Foo" and "foo" are equal then and different otherwise. A name that
// cannot be folded counts as different.
bool sameName(InternedName* a, InternedName* b, bool caseSensitive) {
  if (a == b) return true;
  if (caseSensitive || !a || !b) return false;
  InternedName* fa = a->folded();
  return fa && fa == b->folded();
}

}  // namespace

LockedBlockPool& scriptPropertyPool() {
  // A guarded static: after the first call only a flag is read (every member store asks).
  static LockedBlockPool& pool = []() -> LockedBlockPool& {
    // The reference is handed out after init has returned, and the language runs a static's
    // initializer once even when several threads arrive together, so no caller sees a pool that is
    // not set up.
    static LockedBlockPool made;
    made.init(static_cast<int>(sizeof(ScriptProperty)), kPropertiesPerChunk, false, kPropertyPoolTag);
    return made;
  }();
  return pool;
}

// ---------------------------------------------------------------- MemberTable and WatchTable

bool MemberTable::keysEqual(std::uintptr_t stored, std::uintptr_t key) {
  // The case rule is read from the table's flags at the moment of comparison, so whoever searches
  // must set the flags beforehand, as lookupMember and findOwnExact do.
  return sameName(reinterpret_cast<InternedName*>(stored), reinterpret_cast<InternedName*>(key),
                  (flags & kStringHashCaseSensitive) != 0);
}

ScriptProperty* MemberTable::lookup(InternedName* name) { return find(name); }

WatchTable::~WatchTable() {
  // The entries go while this class is still whole, because a base class destructor can no longer
  // reach an override such as releaseEntry.
  clear();
  dispose();
}

bool WatchTable::keysEqual(std::uintptr_t stored, std::uintptr_t key) {
  return sameName(reinterpret_cast<InternedName*>(stored), reinterpret_cast<InternedName*>(key),
                  (flags & kStringHashCaseSensitive) != 0);
}

// The stored value is the address of a WatchEntry that the table owns, along with one reference to
// its name. It lives in a block from the process allocator, so it is destroyed by hand and then
// freed.
void WatchTable::releaseEntry(std::uintptr_t, std::uintptr_t value) {
  auto* entry = reinterpret_cast<WatchEntry*>(value);
  entry->callback.clear();
  entry->userData.clear();
  entry->name->release();
  entry->~WatchEntry();
  freeMemory(entry);
}

WatchEntry* WatchTable::lookup(InternedName* name) { return find(name); }

// ---------------------------------------------------------------- lifecycle

ScriptObject::ScriptObject(CoreContext* context) : core(context) {
  // The table is set up with the core's help; without a core it stays as its constructor left it.
  if (core) members.init(core, MemberTable::kBuckets);
}

// Objects from the pool arrive here already disposed; the test keeps the finalizer and the
// releases from running a second time.
ScriptObject::~ScriptObject() {
  if (!disposed) dispose();
}

ScriptObject* ScriptObject::create(ScriptEngine* engine) {
  LockedBlockPool& pool = CoreContext::scriptObjectPool();
  // The pool's record size is set at start-up. If it is smaller than this class, constructing here
  // would overwrite the neighbouring block, so creation fails with null instead.
  if (pool.pool().stride() < static_cast<int>(sizeof(ScriptObject))) return nullptr;
  void* block = pool.takeBlock();
  if (!block) return nullptr;
  auto* o = new (block) ScriptObject(engine->core);
  // The engine must be set before the contexts: the two setters below retain a context through
  // engine()->host, and without an engine they would store it uncounted. The count of 1 belongs to
  // the caller.
  o->engine_ = engine;
  o->referenceCount = 1;
  o->setSecurityContext(engine->currentContext);
  o->setSecondaryContext(engine->secondaryContext);
  engine->host->fileObject(o);
  return o;
}

// From here on the object's life is tied to the timeline: release and releaseHold no longer
// destroy it. The cached engine is dropped so that engine() finds it again through the new
// timeline.
void ScriptObject::setTimeline(Timeline* t) {
  timeline = t;
  engine_ = nullptr;
}

void ScriptObject::setEngine(ScriptEngine* engine) {
  engine_ = engine;
  timeline = nullptr;
}

ScriptEngine* ScriptObject::engine() {
  // The engine is looked up through the timeline once and then kept. While none is found the
  // answer is null and each call tries again, so callers have to test the result.
  if (!engine_ && timeline) engine_ = ScriptEngine::ofTimeline(timeline);
  return engine_;
}

namespace {

// dispose runs while the object is complete, the destructor then finds disposed set and skips it,
// and the block goes back last because nothing may read the object after that.
void destroyPooledObject(ScriptObject* o) {
  o->dispose();
  o->~ScriptObject();
  CoreContext::scriptObjectPool().returnBlock(o);
}

}  // namespace

// An object that is marked, owned by a timeline or already disposed ignores the call without
// counting down, so references dropped during dispose cannot destroy it twice. With one reference
// and one hold, release brings the count to 0 but the object stays; the later releaseHold destroys
// it.
void ScriptObject::release() {
  if (unreachedMark || timeline || disposed) return;
  if (--referenceCount <= 0 && holdCount <= 0) destroyPooledObject(this);
}

// True means the object has been destroyed and the caller must not touch it again.
bool ScriptObject::releaseHold() {
  if (--holdCount > 0 || referenceCount > 0 || timeline || disposed) return false;
  destroyPooledObject(this);
  return true;
}

// The member must already be out of the table and the list, because clearing its value can run a
// finalizer that looks at the object. The name reference released here is the one newMember took.
void ScriptObject::freeMember(ScriptProperty* member) {
  member->value.clear();
  if (member->accessors) {
    member->accessors->~AccessorPair();
    freeMemory(member->accessors);
    member->accessors = nullptr;
  }
  member->name->release();
  member->~ScriptProperty();
  scriptPropertyPool().returnBlock(member);
}

// Empties the object but keeps it usable. The table and the cached member pointers go before any
// value is freed, so code that runs meanwhile finds an object without members and not half-freed
// records.
void ScriptObject::clear() {
  members.clear();
  lastFound = nullptr;
  resolveProperty = nullptr;
  // Detach the list first: freeing a value can run a finalizer that looks at this object.
  ScriptProperty* member = oldest;
  oldest = newest = nullptr;
  prototypeProperty = nullptr;
  lengthProperty = nullptr;
  cachedLength = 0;
  ScriptEngine* e = engine();
  while (member) {
    ScriptProperty* newer = member->newer;
    // The host's table refers to this record by address, so the entry has to leave it before the
    // record returns to the pool.
    if (timeline && (member->flags & PropertyFlags::InDirtyTable) && e) {
      e->host->removeDirtyVariable(member->value.sourcePath, member);
      member->flags &= static_cast<std::uint16_t>(~PropertyFlags::InDirtyTable);
    }
    freeMember(member);
    member = newer;
  }
  freeMemory(code);
  code = nullptr;
  codeLength = 0;
  if (pool) {
    // The field is set to null before the release, here and for the scope and watches below, so
    // that code reached from the release does not find a pointer that is going away.
    ConstantPool* p = pool;
    pool = nullptr;
    p->release();
  }
  setInterfaces(nullptr, 0);
  if (scope) {
    ScopeChain* s = scope;
    scope = nullptr;
    s->~ScopeChain();
    freeMemory(s);
  }
  // The host receives the object and not the handle, so the handle is zeroed after the call.
  if (nativeHandle && e) e->host->releaseNativeHandle(this);
  nativeHandle = 0;
  if (watches) {
    WatchTable* w = watches;
    watches = nullptr;
    w->~WatchTable();
    freeMemory(w);
  }
  link.clear();
}

void ScriptObject::dispose() {
  if (disposed) return;
  // Set before anything else: the finalizer and the freed values can lead back to release or
  // dispose, and both return at once when they see it.
  disposed = 1;
  ScriptEngine* e = engine();
  // The finalizer comes before clear so that it still finds the members in place.
  if (finalizer) {
    // The finalizer runs as the object's own code (a plain switch of both contexts until the
    // security scopes exist; the object holds its context meanwhile).
    SecurityContext* savedCurrent = e ? e->currentContext : nullptr;
    SecurityContext* savedSecondary = e ? e->secondaryContext : nullptr;
    if (e && securityContext_) e->currentContext = e->secondaryContext = securityContext_;
    finalizer(this, nativeData);
    if (e) {
      e->currentContext = savedCurrent;
      e->secondaryContext = savedSecondary;
    }
  }
  freeMemory(functionName);
  functionName = nullptr;
  clear();
  if (e && !timeline && !unreachedMark) e->host->removeObject(this);
  freeMemory(variableName);
  variableName = nullptr;
  if (selfReference_) {
    // Others may hold this reference longer than the object lives. Its object pointer is set to
    // null so that they find nothing there instead of freed memory; the release gives up just this
    // object's own count.
    ClipReference* reference = selfReference_;
    selfReference_ = nullptr;
    reference->object = nullptr;
    reference->release();
  }
  if (e) {
    e->host->releaseContext(securityContext_);
    e->host->releaseContext(secondaryContext);
  }
  securityContext_ = secondaryContext = nullptr;
  // globalHolder points at a pointer kept elsewhere that refers to this object; it is emptied so
  // that it does not outlive it.
  if (globalHolder) *globalHolder = nullptr;
  globalHolder = nullptr;
  link.clear();
  members.dispose();
}

// ---------------------------------------------------------------- lookup

bool ScriptObject::mayBeTouched(int mode) {
  ScriptEngine* e = engine_ ? engine_ : engine();
  // Most of the cost is avoided here: without an engine, without a running context, or with the
  // object's own context running, access is granted before the host is asked.
  if (!e || !e->currentContext || e->currentContext == securityContext_) return true;
  return e->mayAccess(this, mode);
}

// Looks at own members, not at the prototypes. Null stands for a missing member and for a refused
// access alike. Without an engine, names are compared with case.
ScriptProperty* ScriptObject::findProperty(InternedName* name) {
  if (!name || !mayBeTouched(1)) return nullptr;
  ScriptEngine* e = engine_ ? engine_ : engine();
  return lookupMember(name, !e || e->namesCaseSensitive());
}

// Makes no access check, so the caller must have made it. The last member found is tried first,
// which spares the hash search when code uses one member repeatedly. The table keeps the case rule
// set here after the call.
ScriptProperty* ScriptObject::lookupMember(InternedName* name, bool caseSensitive) {
  if (lastFound && sameName(lastFound->name, name, caseSensitive)) return lastFound;
  members.flags = caseSensitive ? kStringHashCaseSensitive : 0;
  ScriptProperty* found = members.lookup(name);
  if (found) lastFound = found;
  return found;
}

// Tells whether a record is still filed under its exact name. It leaves lastFound and the table's
// case rule as they were, so it can be used in the middle of a store; callers compare the address
// it returns with a pointer that may already be freed.
ScriptProperty* ScriptObject::findOwnExact(InternedName* name) {
  std::uint32_t saved = members.flags;
  members.flags = kStringHashCaseSensitive;
  ScriptProperty* found = members.lookup(name);
  members.flags = saved;
  return found;
}

ScriptProperty* ScriptObject::findPropertyIgnoringCase(const char* text) {
  // NameReference takes over the reference that internName hands out and drops it on return.
  NameReference name(internName(text, engine()));
  if (!name || !mayBeTouched(1)) return nullptr;
  members.flags = 0;
  return members.lookup(name.get());
}

ScriptProperty* ScriptObject::findPropertyByText(const char* text) {
  NameReference name(internName(text, engine()));
  return name ? findProperty(name.get()) : nullptr;
}

ScriptObject* ScriptObject::prototype() {
  // Read on each step of a prototype walk, so it uses the cached member and no lookup. Version 7
  // code sees every link, version 6 code those without FromVersion7, older code those with neither
  // flag. A link marked FromVersion6 is therefore null to version 5 code and followed by version 6
  // code.
  ScriptProperty* link = prototypeProperty;
  if (!link || !link->value.isObject()) return nullptr;
  ScriptEngine* e = engine_ ? engine_ : engine();
  int version = e ? e->runningVersion() : 7;
  std::uint16_t f = link->flags;
  bool visible = version > 6 || (version == 6 && !(f & PropertyFlags::FromVersion7)) ||
                 !(f & (PropertyFlags::FromVersion6 | PropertyFlags::FromVersion7));
  return visible ? link->value.object : nullptr;
}

bool ScriptObject::setPrototype(const ScriptValue& value, std::uint16_t extraFlags) {
  ScriptEngine* e = engine();
  if (!e) return false;
  ScriptProperty* member = setProperty(e->wellKnown(WellKnownName::PrototypeLink), value, false,
                                       PropertyFlags::DontEnumerate | PropertyFlags::DontDelete | extraFlags);
  // setProperty may answer with a prototype's accessor member when an inherited setter took the
  // value. Such a member is not filed in this object and must not be cached as its link.
  if (!member || findOwnExact(member->name) != member) return false;
  prototypeProperty = member;
  return true;
}

ScriptObject* ScriptObject::linkedObject() {
  if (link.isObject()) return link.object;
  if (link.isClip()) return link.clip->resolve(false);
  return nullptr;
}

// ---------------------------------------------------------------- making and unlinking members

ScriptProperty* ScriptObject::newMember(InternedName* name, std::uint16_t memberFlags) {
  void* block = scriptPropertyPool().takeBlock();
  if (!block) return nullptr;
  auto* member = new (block) ScriptProperty{};
  member->name = name;
  member->flags = memberFlags;
  // The insertion can fail, so it comes before the name is counted and the list is changed;
  // undoing it then takes no more than returning the block. The list keeps the members in the
  // order they were made.
  if (!members.insert(name, member)) {
    member->~ScriptProperty();
    scriptPropertyPool().returnBlock(block);
    return nullptr;
  }
  name->addReference();
  member->older = newest;
  if (newest) {
    newest->newer = member;
  } else {
    oldest = member;
  }
  newest = member;
  return member;
}

// Takes the member out of the table and the list but does not free it. Of the cached pointers just
// lastFound is reset; the caller handles the resolve, length and prototype ones.
void ScriptObject::unlinkMember(ScriptProperty* member) {
  std::uint32_t saved = members.flags;
  members.flags = kStringHashCaseSensitive;  // the entry of this very record
  members.remove(member->name);
  members.flags = saved;
  if (member->older) {
    member->older->newer = member->newer;
  } else {
    oldest = member->newer;
  }
  if (member->newer) {
    member->newer->older = member->older;
  } else {
    newest = member->older;
  }
  member->older = member->newer = nullptr;
  if (lastFound == member) lastFound = nullptr;
}

// ---------------------------------------------------------------- setting a member

ScriptProperty* ScriptObject::inheritedSetter(InternedName* name, ScriptObject** owner) {
  // The search starts above this object and answers with the nearest accessor member; a plain
  // member of that name does not end it. Objects without HasAccessors are passed over without a
  // lookup.
  ScriptObject* p = prototype();
  for (int walked = 0; p; ++walked, p = p->prototype()) {
    // Scripts can link prototypes in a circle. After kMaxPrototypeLinks objects the walk gives up
    // and aborts all script work, since it would not end by itself.
    if (walked == kMaxPrototypeLinks) {
      if (ScriptEngine* e = engine()) e->abortScripts();
      return nullptr;
    }
    if (p->flags & ObjectFlags::HasAccessors) {
      ScriptProperty* member = p->findProperty(name);
      if (member && member->accessors) {
        *owner = p;
        return member;
      }
    }
  }
  return nullptr;
}

// Below version 7 one flag records a running accessor; from version 7 on the calls are counted,
// because they may nest.
void ScriptObject::markRunning(ScriptProperty* member, int version) {
  if (version < 7) {
    member->flags |= PropertyFlags::LegacyRunning;
  } else {
    ++member->nesting;
  }
}

// The version must be the one given to markRunning, or the flag would stay set or the count would
// not come down.
void ScriptObject::unmarkRunning(ScriptObject* owner, ScriptProperty* member, InternedName* name, int version) {
  // The call may have deleted the member: only a member still filed under the name is touched.
  if (owner->findOwnExact(name) != member) return;
  if (version < 7) {
    member->flags &= static_cast<std::uint16_t>(~PropertyFlags::LegacyRunning);
  } else if (member->nesting > 0) {
    --member->nesting;
  }
}

// Calls the setter with this object as its this, even when the pair belongs to a prototype. If the
// pair has no setter object the value is dropped, and setProperty still counts the set as taken.
void ScriptObject::callSetter(ScriptObject* owner, ScriptProperty* member, const ScriptValue& value) {
  ScriptEngine* e = engine();
  if (!e) return;
  ScriptObject* setter = e->host->toObject(member->accessors->setter);
  if (!setter) return;
  // From depth 5 the argument makes 6, the call replaces it with one result at 6, and the drop at
  // the end returns to 5.
  std::int32_t depth = e->depth();
  if (!e->pushCopy(value)) return;
  // Read once, because the script may leave another version running and the unmarking has to match
  // the marking.
  int version = e->runningVersion();
  // The name and the owner are held during the call: the setter may delete the member or drop the
  // last other reference to its owner.
  NameReference name(member->name);
  member->name->addReference();
  owner->addReference();
  markRunning(member, version);
  if (e->host->callFunction(this, e->wellKnown(WellKnownName::AccessorCall), 1, setter)) e->host->runPendingActions(1);
  unmarkRunning(owner, member, name.get(), version);
  if (e->depth() > depth) e->dropTop();
  owner->release();
}

// Keeps length one above the highest index stored. With length 3, a store at 5 makes it 6 and a
// store at 1 leaves it. A store to the length member itself sets the length from the converted
// value.
void ScriptObject::keepArrayLength(InternedName* name, const ScriptValue& value) {
  ScriptEngine* e = engine();
  if (!e) return;
  std::int32_t current = length();
  if (name->isInteger()) {
    // The largest index has no length after it in 32 bits; it is stored without one.
    if (name->value >= current && name->value < INT32_MAX) setLength(name->value + 1, true);
    return;
  }
  if (sameName(name, e->wellKnown(WellKnownName::Length), e->namesCaseSensitive())) {
    setLength(e->host->toInt32(value), true);
    return;
  }
  std::int32_t index;
  // Names that are text count as indexes just below version 7, and only when they parse as decimal
  // integers.
  if (e->runningVersion() < 7 && parseInteger(name->text, &index, 10, false) && index >= current && index < INT32_MAX) {
    setLength(index + 1, true);
  }
}

// A store passes through access check, array length, lookup, watches, setter, and then the plain
// store with its bookkeeping. Script can run in the middle, so records are checked again after
// each call out. The answer is the member stored to, or the prototype's accessor member when an
// inherited setter applied. It is null when the store was refused, the member was deleted
// meanwhile, or this object is about to go.
ScriptProperty* ScriptObject::setProperty(InternedName* name, const ScriptValue& value, bool forceRefresh,
                                          std::uint16_t setFlags) {
  if (!name || !name->text || !name->text[0]) return nullptr;
  if (!mayBeTouched(1)) return nullptr;
  ScriptEngine* e = engine();
  int version = e ? e->runningVersion() : 7;
  bool caseSensitive = !e || e->namesCaseSensitive();

  if (kind == ObjectKind::Array) keepArrayLength(name, value);

  ScriptProperty* member = lookupMember(name, caseSensitive);  // the access check is made
  ScriptProperty* inherited = nullptr;
  ScriptObject* setterOwner = this;
  bool created = false;
  if (!member) {
    // This flag is a request to the call and not a property of a member; it is removed so that it
    // does not end up in the new member's flags.
    setFlags &= static_cast<std::uint16_t>(~kSetThroughReadOnly);
    if (!(setFlags & PropertyFlags::OwnOnly)) inherited = inheritedSetter(name, &setterOwner);
    if (!inherited) {
      member = newMember(name, setFlags);
      if (!member) return nullptr;
      created = true;
      // The first-character test spares most new members the text comparison.
      if (e && name->text[0] == '_' && textsEqual(name->text, kResolveHandlerName, caseSensitive)) {
        resolveProperty = member;
      }
      if (e && sameName(name, e->wellKnown(WellKnownName::PrototypeLink), caseSensitive)) prototypeProperty = member;
    }
  } else if ((member->flags & PropertyFlags::ReadOnly) && !(setFlags & kSetThroughReadOnly)) {
    // Refused before watches or setters have run, so a read-only member has no side effects here.
    return nullptr;
  }

  // Watches and setters run script, which may drop the last other holder of this object.
  bool callsOut = e && (watches || inherited || (member && member->accessors));
  if (callsOut) addReference();

  ScriptProperty* target = member ? member : inherited;
  // The records that script may delete meanwhile are checked again by their names.
  NameReference targetName(callsOut ? target->name : nullptr);
  if (callsOut) target->name->addReference();
  // Compares addresses alone, since p may point to a record already returned to the pool.
  auto stillThere = [&](ScriptProperty* p) {
    ScriptObject* holder = p == inherited ? setterOwner : this;
    return holder->findOwnExact(targetName.get()) == p;
  };
  const ScriptValue* stored = &value;
  ScriptValue answered;
  if (watches && e) {
    // Watchers work on a copy, because value belongs to the caller; what they leave in it is what
    // gets stored.
    answered.assign(value);
    notifyWatchers(target, answered, created, setterOwner);
    stored = &answered;
    if (member && !stillThere(member)) member = nullptr;
    if (inherited && !stillThere(inherited)) inherited = nullptr;
  }

  // A pair takes the set unless its setter is already running (then the setter itself stores).
  ScriptProperty* withPair = inherited ? inherited : (member && member->accessors ? member : nullptr);
  bool setterTookIt = false;
  // The nesting limit ends a setter that keeps setting its own member: at kMaxMemberNesting the
  // call is skipped.
  if (withPair && !(withPair->flags & PropertyFlags::SetterBlocked) && withPair->nesting < kMaxMemberNesting) {
    callSetter(setterOwner, withPair, *stored);
    setterTookIt = true;
    if (member && !stillThere(member)) member = nullptr;
    if (inherited && !stillThere(inherited)) inherited = nullptr;
  }

  if (member) {
    // A member written by code below version 6 becomes visible to such code. With setFlags 0 both
    // version flags are cleared; with FromVersion6 in setFlags that flag survives if the member
    // had it, and FromVersion7 goes.
    if (version < 6) {
      std::uint16_t keep = setFlags & (PropertyFlags::FromVersion6 | PropertyFlags::FromVersion7);
      member->flags &= static_cast<std::uint16_t>(~((PropertyFlags::FromVersion6 | PropertyFlags::FromVersion7) & ~keep));
    }
    if (!setterTookIt) {
      member->value.assignKeepingPath(*stored);
      member->flags &= static_cast<std::uint16_t>(~PropertyFlags::BelowVersion6);
      if (member == lengthProperty) cachedLength = truncatedLength(member->value);
    }
    if (mayNameHandler(name)) {
      // The mask lets events be tested without a member lookup: "onPress" has index 10 and sets
      // bit 0x400. deleteProperty clears the bit again.
      int index = eventHandlerIndexByName(name->text);
      if (index >= 0) eventMask |= 1u << index;
    }
    // Text fields can be bound to clip variables, so this applies to objects of a timeline. The
    // path is built once and then stays with the value.
    if (timeline && e && !setterTookIt) {
      if (!member->value.sourcePath) {
        char* path = e->host->variablePath(timeline, name);
        NameReference interned(internName(path, e));
        freeMemory(path);
        member->value.setSourcePath(interned.get());
      }
      // InDirtyTable prevents a second filing and is set when the host accepted the record; clear
      // and deleteProperty rely on it to take the record out again.
      if (!(member->flags & PropertyFlags::InDirtyTable) && member->value.sourcePath &&
          e->host->fileDirtyVariable(member->value.sourcePath, member)) {
        member->flags |= PropertyFlags::InDirtyTable;
      }
      if (forceRefresh) member->flags |= PropertyFlags::ForceFieldRefresh;
    }
  }
  ScriptProperty* answer = setterOwner != this ? inherited : member;
  if (callsOut) {
    // The count of 1 is the reference added above, so the release below destroys this object and
    // its members. Nothing of the object may be read after that release.
    if (referenceCount == 1 && holdCount == 0 && !timeline) answer = nullptr;  // this object goes now
    release();
  }
  return answer;
}

ScriptProperty* ScriptObject::setPropertyByText(const char* text, const ScriptValue& value, bool forceRefresh,
                                                std::uint16_t setFlags) {
  NameReference name(internName(text, engine()));
  return name ? setProperty(name.get(), value, forceRefresh, setFlags) : nullptr;
}

bool ScriptObject::setStringProperty(const char* name, const char* text, std::uint16_t setFlags) {
  // An engine is required here because the string is made for the running version.
  ScriptEngine* e = engine();
  if (!e) return false;
  ScriptValue v;
  v.setString(text, e->runningVersion());
  return setPropertyByText(name, v, false, setFlags) != nullptr;
}

bool ScriptObject::setNumberProperty(const char* name, double x, std::uint16_t setFlags) {
  ScriptValue v;
  v.setNumber(x);
  return setPropertyByText(name, v, false, setFlags) != nullptr;
}

bool ScriptObject::setBooleanProperty(const char* name, std::int32_t b, std::uint16_t setFlags) {
  ScriptValue v;
  v.setBoolean(b);
  return setPropertyByText(name, v, false, setFlags) != nullptr;
}

// ---------------------------------------------------------------- deleting a member

bool ScriptObject::deleteProperty(InternedName* name) {
  // Deletes an own member; missing, refused and DontDelete members answer false and nothing
  // changes.
  ScriptProperty* member = findProperty(name);
  if (!member || (member->flags & PropertyFlags::DontDelete)) return false;
  ScriptEngine* e = engine();
  unlinkMember(member);
  // The path and, further down, the name get their own references because both are needed after
  // freeMember has dropped the record's.
  NameReference path(member->value.sourcePath);
  if (path) path.get()->addReference();
  if (timeline && e && path && (member->flags & PropertyFlags::InDirtyTable)) {
    // Must precede freeMember, since the host's table holds the record's address.
    e->host->removeDirtyVariable(path.get(), member);
  }
  if (mayNameHandler(member->name)) {
    int index = eventHandlerIndexByName(member->name->text);
    if (index >= 0) eventMask &= ~(1u << index);
  }
  if (member == resolveProperty) resolveProperty = nullptr;
  if (member == lengthProperty) lengthProperty = nullptr;
  // Not in the steps, but the cache must not outlive the member.
  if (member == prototypeProperty) prototypeProperty = nullptr;
  NameReference memberName(member->name);
  member->name->addReference();
  freeMember(member);
  if (e && sameName(memberName.get(), e->wellKnown(WellKnownName::Length), e->namesCaseSensitive())) {
    lengthProperty = nullptr;
  }
  if (timeline && e) {
    // A member without a recorded path still may have fields bound to its name, so the path is
    // worked out from the timeline.
    if (!path) {
      char* text = e->host->variablePath(timeline, memberName.get());
      NameReference interned(internName(text, e));
      freeMemory(text);
      if (interned) e->host->clearBoundFields(interned.get());
    } else {
      e->host->clearBoundFields(path.get());
    }
  }
  return true;
}

bool ScriptObject::deletePropertyByText(const char* text) {
  NameReference name(internName(text, engine()));
  return name ? deleteProperty(name.get()) : false;
}

// ---------------------------------------------------------------- contexts, names, function bodies

void ScriptObject::setSecurityContext(SecurityContext* context) {
  if (context == securityContext_) return;
  ScriptEngine* e = engine();
  if (e) {
    // The new context is retained before the old one is released, so letting the old one go cannot
    // take the new one with it.
    e->host->retainContext(context);
    e->host->releaseContext(securityContext_);
  }
  securityContext_ = context;
}

void ScriptObject::setSecondaryContext(SecurityContext* context) {
  if (context == secondaryContext) return;
  ScriptEngine* e = engine();
  if (e) {
    e->host->retainContext(context);
    e->host->releaseContext(secondaryContext);
  }
  secondaryContext = context;
}

void ScriptObject::setName(const char* text) {
  // The old text is freed before the copy is made, so text must not point into it.
  freeMemory(variableName);
  variableName = duplicateText(text);
}

void ScriptObject::setFunctionName(const char* text) {
  freeMemory(functionName);
  functionName = duplicateText(text);
}

// Copies the code and the scope chain and shares the constant pool by count. Bad arguments change
// nothing; when memory for the code runs out, the pool and scope are still replaced, and the
// answer is false.
bool ScriptObject::setFunctionBody(const std::uint8_t* body, std::int32_t length, ConstantPool* functionPool,
                                   const ScopeChain* functionScope, std::uint8_t form) {
  if (length < 0 || (length > 0 && !body)) return false;
  freeMemory(code);
  // The extra byte holds a closing zero and makes an empty body a real block: length 0 allocates 1
  // byte, so code is not null and valueIsCallable still accepts the function.
  code = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(length) + 1));
  codeLength = code ? length : 0;
  if (code) {
    if (length) std::memcpy(code, body, static_cast<std::size_t>(length));
    code[length] = 0;
  }
  // Counting the new pool before releasing the old one keeps it alive when both are the same.
  if (functionPool) functionPool->addReference();
  if (pool) pool->release();
  pool = functionPool;
  if (scope) {
    scope->~ScopeChain();
    freeMemory(scope);
    scope = nullptr;
  }
  if (void* block = allocateMemory(sizeof(ScopeChain))) {
    scope = new (block) ScopeChain(engine());
    scope->copyFrom(functionScope);
  }
  definitionForm = form;
  return code != nullptr;
}

bool ScriptObject::valueIsCallable(ScriptEngine* engine, const ScriptValue& value) {
  // A primitive is never callable; boxing it would hand back an object freed on return.
  if (!engine || !(value.isObject() || value.isClip())) return false;
  ScriptObject* o = engine->host->toObject(value);
  // A function has either a script body or a native; an object with neither is plain data.
  return o && (o->code || o->native);
}

ScriptObject* ScriptObject::interfacePrototype(std::int32_t i) const {
  if (i < 0 || i >= interfaceCount || !interfaces[i].isObject()) return nullptr;
  return interfaces[i].object;
}

// Takes ownership of the array, which must come from allocateMemory and hold n constructed values.
// The new array is in place before the old values are destroyed, because destroying them can run
// code that looks at this object.
void ScriptObject::setInterfaces(ScriptValue* array, std::int32_t n) {
  ScriptValue* old = interfaces;
  std::int32_t oldCount = interfaceCount;
  interfaces = array;
  interfaceCount = array ? n : 0;
  for (std::int32_t i = 0; i < oldCount; ++i) old[i].~ScriptValue();
  freeMemory(old);
}

ClipReference* ScriptObject::selfReference() {
  // Made on first need and shared afterwards; the object keeps one count, which dispose gives
  // back. Once disposing has begun no new one is made, so the answer can be null.
  if (!selfReference_ && !disposed) {
    ClipReference* reference = ClipReference::create(engine(), this, false);
    if (reference) {
      reference->addReference();
      selfReference_ = reference;
    }
  }
  return selfReference_;
}
