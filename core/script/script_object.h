#pragma once
// Script objects and their members. An object keeps its members in insertion order (a
// doubly linked list of ScriptProperty records) and in a small hash table keyed by interned
// name; its prototype link is an ordinary member, cached. Every member access checks that
// the running code may touch the object; a refusal reads as a missing member.
//
// Objects other than clips' own objects come from the process-wide script object pool and
// are counted (script references plus native holds); members come from the script
// property pool. Accessor pairs, watches, array elements and event masks are the member
// features that run script or keep derived state (object_features.cpp).
#include <cstdint>

#include "core/foundation/hash_table.h"
#include "core/script/interned_name.h"
#include "core/script/script_value.h"

class ClipReference;
class ConstantPool;
class CoreContext;
class LockedBlockPool;
class ScopeChain;
class ScriptEngine;
class SecurityContext;
class Timeline;
struct NativeCall;

// A native procedure; one serves several script functions told apart by the selector.
using NativeFunction = void (*)(NativeCall* call);
// Run when the object is disposed of, with its native data word.
using ObjectFinalizer = void (*)(ScriptObject* object, std::uintptr_t nativeData);

// The native class of an object (0 a plain object).
enum class ObjectKind : std::int32_t {
  Plain = 0,
  TextSocketObject = 1,
  EditFieldObject = 2,
  TabOrderObject = 3,
  NumberObject = 4,
  BooleanObject = 5,
  StringObject = 6,  // nativeData holds its Utf16StringData record (counted)
  Array = 7,         // integer member names keep the length member up to date
  TextFirst = 8,     // conversion without a hint asks for text first (dates)
  SoundObject = 9,
  XmlDocument = 10,
  XmlNode = 11,
  CaptureObject = 12,
  NetworkStreamObject = 16,
  VideoDisplayObject = 17,
  FormatSpecObject = 18,
  NativeMembers = 20,  // member deletion and changes go to a native owner
  PrintSessionObject = 21,
  ClipLoaderObject = 22,
  StyleRulesObject = 23,
  RemotingReceiverObject = 24,
  DataLoadTarget = 25,
  StaticTextReaderObject = 26,
};

struct ObjectFlags {
  static constexpr std::uint32_t HasAccessors = 0x1;              // some member has a pair
  static constexpr std::uint32_t NativeAccessorsInstalled = 0x2;  // on a class prototype
};

struct PropertyFlags {
  static constexpr std::uint16_t DontEnumerate = 0x1;
  static constexpr std::uint16_t DontDelete = 0x2;
  static constexpr std::uint16_t ReadOnly = 0x4;
  static constexpr std::uint16_t ForceFieldRefresh = 0x8;   // bound fields refresh even unchanged
  static constexpr std::uint16_t AccessorRunning = 0x10;    // below version 7: accessor or watch runs
  static constexpr std::uint16_t FromVersion6 = 0x80;       // seen by code of version 6 and later
  static constexpr std::uint16_t BelowVersion6 = 0x100;     // seen below 6; cleared on a store
  static constexpr std::uint16_t OwnOnly = 0x200;           // a missing member takes no inherited setter
  static constexpr std::uint16_t FromVersion7 = 0x400;      // seen by code of version 7 and later
  static constexpr std::uint16_t InDirtyTable = 0x800;
  static constexpr std::uint16_t RunningMark = 0x1000;      // set with AccessorRunning
  static constexpr std::uint16_t SetterBlocked = 0x2000;    // the setter is not called again meanwhile
  // The running mark of code below version 7.
  static constexpr std::uint16_t LegacyRunning = AccessorRunning | RunningMark | SetterBlocked;
};
// A setProperty option that is never stored: the set writes through ReadOnly.
inline constexpr std::uint16_t kSetThroughReadOnly = 0x40;
// Accessor and watch calls running at once on one member (from version 7) stop here.
inline constexpr int kMaxMemberNesting = 64;
// Prototype walks stop (and abort the scripts) at this many links.
inline constexpr int kMaxPrototypeLinks = 256;

// A getter and setter (script functions or native function objects).
struct AccessorPair {
  AccessorPair(const ScriptValue& get, const ScriptValue& set) : getter(get), setter(set) {}
  ScriptValue getter;
  ScriptValue setter;
};

struct ScriptProperty {
  ScriptValue value;  // on a clip's own object its path is the member's variable path
  ScriptProperty* older;
  ScriptProperty* newer;
  InternedName* name;        // counted
  AccessorPair* accessors;   // or null
  std::uint16_t flags;       // PropertyFlags
  std::uint8_t spare;        // shared-data change state: bit 0 changed, bit 1 sent
  std::uint8_t nesting;      // accessor and watch calls running (version 7 and later)
};

// The process-wide pool of ScriptProperty records (made on first use).
LockedBlockPool& scriptPropertyPool();

// Names hash by the address of their folded twin, so names that differ in case share a
// bucket; the case flag (kStringHashCaseSensitive) decides whether the twins compare.
class MemberTable : public PointerTable<InternedName, ScriptProperty, StringHashTable> {
 public:
  static constexpr int kBuckets = 15;
  MemberTable() { flags = kStringHashCaseSensitive; }
  ~MemberTable() override { dispose(); }

  static std::uint32_t hashOf(InternedName* name) {
    // Array elements by index, so neighbours share cache lines. Otherwise the high half of
    // a 64-bit product: names are 8-byte aligned, so the low bits of a plain product would
    // leave most buckets empty.
    if (name->isInteger()) return static_cast<std::uint32_t>(name->integerValue());
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(name->folded()) * 0x9e3779b97f4a7c15ull >> 32);
  }
  std::uint32_t hashKey(std::uintptr_t key) override { return hashOf(reinterpret_cast<InternedName*>(key)); }
  bool keysEqual(std::uintptr_t stored, std::uintptr_t key) override;
  void releaseEntry(std::uintptr_t, std::uintptr_t) override {}
  // The member of a name under the current flag, or null.
  ScriptProperty* lookup(InternedName* name);
};

// A watch: a script function asked before a member is stored.
struct WatchEntry {
  InternedName* name;  // counted
  std::uintptr_t spare = 0;
  ScriptValue callback;
  ScriptValue userData;
};

// An object's watches by name (15 buckets, made on the first watch).
class WatchTable : public PointerTable<InternedName, WatchEntry, StringHashTable> {
 public:
  static constexpr int kBuckets = 15;
  WatchTable() = default;
  ~WatchTable() override;  // releases every entry
  std::uint32_t hashKey(std::uintptr_t key) override {
    return MemberTable::hashOf(reinterpret_cast<InternedName*>(key));
  }
  bool keysEqual(std::uintptr_t stored, std::uintptr_t key) override;
  void releaseEntry(std::uintptr_t key, std::uintptr_t value) override;
  WatchEntry* lookup(InternedName* name);
};

class ScriptObject {
 public:
  explicit ScriptObject(CoreContext* core);
  ~ScriptObject();
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  // ---- making and counting
  // A new plain object from the pool, held once (for the value that will hold it), with the
  // engine's current security contexts and filed in its object table. Null on failure.
  static ScriptObject* create(ScriptEngine* engine);
  // Makes this a clip's own object (never counted, never filed); its engine is found through
  // the timeline when not given.
  void setTimeline(Timeline* t);
  void setEngine(ScriptEngine* engine);
  // The engine, found through the timeline on first need.
  ScriptEngine* engine();

  void addReference() {
    if (!timeline) ++referenceCount;
  }
  void hold() { ++holdCount; }
  // Nothing while the collector's mark is set or for a clip's own object; the last
  // reference of an unheld object disposes of it.
  void release();
  // Answers whether the object was disposed of.
  bool releaseHold();
  // Empties the object: members, caches, code, pool, interfaces, scope, watches, link.
  void clear();
  // Finalizer, clear, out of the object table, self reference cut, contexts released.
  void dispose();

  // ---- members
  // The member of a name for the running code: the case rule of the current movie, the
  // last-found cache first, and the access check (refusal: null).
  ScriptProperty* findProperty(InternedName* name);
  ScriptProperty* findPropertyIgnoringCase(const char* text);
  ScriptProperty* findPropertyByText(const char* text);
  // Sets a member (see object_members.cpp for the steps); the member (or the prototype's
  // member whose setter took the set), or null when refused.
  ScriptProperty* setProperty(InternedName* name, const ScriptValue& value, bool forceRefresh, std::uint16_t flags);
  ScriptProperty* setPropertyByText(const char* text, const ScriptValue& value, bool forceRefresh, std::uint16_t flags);
  bool setStringProperty(const char* name, const char* text, std::uint16_t flags);
  bool setNumberProperty(const char* name, double x, std::uint16_t flags);
  bool setBooleanProperty(const char* name, std::int32_t b, std::uint16_t flags);
  bool deleteProperty(InternedName* name);
  bool deletePropertyByText(const char* text);

  // The prototype the running code sees (Object values only), or null.
  ScriptObject* prototype();
  bool setPrototype(const ScriptValue& value, std::uint16_t extraFlags);
  ScriptObject* linkedObject();
  void setLinkedObject(ScriptObject* o) { link.setObject(o); }

  // ---- contexts, names, function body
  void setSecurityContext(SecurityContext* context);
  void setSecondaryContext(SecurityContext* context);
  SecurityContext* securityContext(bool preferSecondary = false) const {
    return preferSecondary && secondaryContext ? secondaryContext : securityContext_;
  }
  void setName(const char* text);
  void setFunctionName(const char* text);
  // Copies length bytes plus a NUL, counts the pool, keeps a counted copy of the scope.
  bool setFunctionBody(const std::uint8_t* body, std::int32_t length, ConstantPool* functionPool,
                       const ScopeChain* functionScope, std::uint8_t form);
  // The value converts to an object that has code or a native.
  static bool valueIsCallable(ScriptEngine* engine, const ScriptValue& value);
  ScriptObject* interfacePrototype(std::int32_t i) const;
  // Adopts the array (allocateMemory'd, values constructed); the old one is cleared and freed.
  void setInterfaces(ScriptValue* array, std::int32_t n);

  // ---- the weak self reference shared by every Clip value of this object
  ClipReference* selfReference();

  // ---- accessors and watches
  bool addAccessorProperty(const char* name, const ScriptValue& getter, const ScriptValue& setter);
  bool addNativeAccessor(const char* name, NativeFunction native, std::uintptr_t getterSelector,
                         std::uintptr_t setterSelector);
  // Names: NUL-terminated texts ended by an empty one; name k gets selectors first + 2k and
  // first + 2k + 1. Acts once on the prototype.
  bool installNativeAccessors(const char* names, NativeFunction native, std::uintptr_t firstSelector);
  bool addArgumentsAccessor();
  bool addWatch(InternedName* name, const ScriptValue& callback, const ScriptValue& userData);
  bool removeWatch(InternedName* name);
  // Lets the watch of the member replace the value about to be stored. The member may be a
  // prototype's (an inherited setter); memberOwner is then that prototype.
  void notifyWatchers(ScriptProperty* member, ScriptValue& value, bool lookInherited,
                      ScriptObject* memberOwner = nullptr);

  // ---- array members (element names are integer names)
  std::int32_t length();
  void setLength(std::int32_t n, bool create);
  void appendElement(const ScriptValue& value, std::uint16_t flags);
  void element(std::int32_t i, ScriptValue& out);
  void setElement(std::int32_t i, const ScriptValue& value);
  void removeLastElement(ScriptValue& out);
  void shiftElements(std::int32_t n);

  // ---- event handlers present (ClipEvent bits)
  std::uint32_t eventMaskBits();

  // ---- fields
  CoreContext* core;
  ScriptValue* interfaces = nullptr;
  std::int32_t interfaceCount = 0;
  ClipReference* selfReference_ = nullptr;
  std::int32_t unreachedMark = 0;
  ScriptEngine* engine_ = nullptr;
  Timeline* timeline = nullptr;  // set for a clip's own object
  ScriptProperty* oldest = nullptr;
  ScriptProperty* newest = nullptr;
  MemberTable members;
  std::int32_t referenceCount = 0;
  std::int32_t holdCount = 0;
  ScriptValue link;  // searched first and climbed; or the primitive of a boxed value
  ScriptProperty* lastFound = nullptr;
  ScriptProperty* resolveProperty = nullptr;
  ScriptProperty* lengthProperty = nullptr;
  std::int32_t cachedLength = 0;
  std::uint8_t* code = nullptr;  // own copy of the function's code, NUL-terminated
  std::int32_t codeLength = 0;
  ConstantPool* pool = nullptr;  // counted
  NativeFunction native = nullptr;
  ObjectFinalizer finalizer = nullptr;
  std::uintptr_t nativeData = 0;
  char* variableName = nullptr;
  ScopeChain* scope = nullptr;  // owned
  std::uint8_t definitionForm = 0;
  ObjectKind kind = ObjectKind::Plain;
  std::uint32_t flags = 0;  // ObjectFlags
  WatchTable* watches = nullptr;
  ScriptProperty* prototypeProperty = nullptr;
  std::uint32_t eventMask = 0;
  char* functionName = nullptr;
  std::int32_t nativeInteger = 0;
  std::int32_t codecIndex = -1;
  std::uintptr_t nativeHandle = 0;
  SecurityContext* securityContext_ = nullptr;  // counted
  SecurityContext* secondaryContext = nullptr;  // counted
  ScriptObject** globalHolder = nullptr;        // cleared when the object goes
  std::uint8_t disposed = 0;

  // The member filed under this very name record (no case rule, no access check), or null.
  ScriptProperty* findOwnExact(InternedName* name);
  // Marks a member whose accessor or watch is about to run (below version 7 the flags, from 7
  // its nesting), and undoes it when owner still has that member under the name.
  static void markRunning(ScriptProperty* member, int version);
  static void unmarkRunning(ScriptObject* owner, ScriptProperty* member, InternedName* name, int version);

 private:
  bool mayBeTouched(int mode);
  // The cache, then the member table, under the given case rule.
  ScriptProperty* lookupMember(InternedName* name, bool caseSensitive);
  ScriptProperty* newMember(InternedName* name, std::uint16_t flags);
  void unlinkMember(ScriptProperty* member);
  void freeMember(ScriptProperty* member);
  // A prototype's member of the name with an accessor pair, and the prototype holding it.
  ScriptProperty* inheritedSetter(InternedName* name, ScriptObject** owner);
  void callSetter(ScriptObject* owner, ScriptProperty* member, const ScriptValue& value);
  void keepArrayLength(InternedName* name, const ScriptValue& value);
  std::int32_t truncatedLength(const ScriptValue& value);
  ScriptValue* inheritedValue(InternedName* name);
};

// A new array of the engine: one reference (for the value that will hold it), a length
// member of 0 and the array class attached. Null on failure.
ScriptObject* createArrayObject(ScriptEngine* engine);
