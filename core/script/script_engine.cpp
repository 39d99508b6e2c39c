/*
 * Holds the state scripts share in one player: the value stack, the unwind list, the well-known
 * names and the link to the host that does conversions and access checks. The constructor installs
 * the engine on its player, which is how later lookups by player or timeline find it. Values enter
 * the stack by copy or move and leave through the pop methods, which cope with an empty stack. The
 * destructor lets values and domains go before it shuts the object table down.
 */
#include "core/script/script_engine.h"

#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/foundation/utf16_string.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/script/class_library.h"
#include "core/script/clip_reference.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"

namespace {

// The host of an engine made without one: every later subsystem absent.
ScriptHost gNeutralHost;

// The name service passes only a player, so the engine is found through it; a null player gives a
// null engine.
InternedName* serviceIntern(const char* text, Player* player) {
  return internName(text, ScriptEngine::ofPlayer(player));
}
void serviceAddReference(InternedName* name) { name->addReference(); }
void serviceRelease(InternedName* name) { name->release(); }
const InternedNameService kNameService = {serviceIntern, serviceAddReference, serviceRelease};

}  // namespace

ScriptEngine::ScriptEngine(Player* owner, CoreContext* context, ScriptHost* scriptHost)
    : player(owner), core(context), host(scriptHost ? scriptHost : &gNeutralHost), names(this) {
  // With a player, the flag is the player's own, so setting it there is seen here at once;
  // otherwise a private flag stands in.
  abortFlag_ = player ? &player->abortScripts : &ownAbortFlag_;
  // The neutral host is shared by all engines made without one, so it is not given an engine
  // pointer.
  if (scriptHost) scriptHost->engine = this;
  if (player) player->scripting = this;
  for (int i = 0; i < kWellKnownNameCount; ++i) wellKnownNames[i] = intern(kWellKnownNameTexts[i]);
  if (core) {
    objectTable.open(core);
    intervals.open(this, core);
  }
  collectorClock.lastCollection = currentTime();
  classLibraryMovie = kClassLibraryMovie;
  classLibraryMovieSize = kClassLibraryMovieSize;
  classLibraryInflatedSize = kClassLibraryInflatedSize;
}

ScriptEngine::~ScriptEngine() {
  // Live values are cleared while the object table is still open; the slot memory itself is freed
  // further down without running destructors.
  cutStackTo(0);
  closeAllPortClients();
  for (ClipReference*& r : soundCompletions.slots) {
    if (r) r->release();
    r = nullptr;
  }
  intervals.shutDown();
  releaseDomains();
  objectTable.shutDown(this);
  freeMemory(stack.slots);
  stack.slots = nullptr;
  stack.capacity = 0;
  while (unwindValues) popUnwindValue(nullptr);
  for (ScriptValue& v : contextValues) v.clear();
  for (InternedName*& name : wellKnownNames) {
    if (name) name->release();
    name = nullptr;
  }
  host->releaseContext(currentContext);
  host->releaseContext(secondaryContext);
  // Another engine may have been installed on the player since, and its pointer must not be wiped.
  if (player && player->scripting == this) player->scripting = nullptr;
  if (host->engine == this) host->engine = nullptr;
}

ScriptEngine* ScriptEngine::ofPlayer(Player* p) {
  // The cast is unchecked, so whatever is installed as the player's scripting has to be a
  // ScriptEngine.
  return p ? static_cast<ScriptEngine*>(p->scripting) : nullptr;
}

ScriptEngine* ScriptEngine::ofTimeline(Timeline* timeline) {
  if (!timeline || !timeline->movie) return nullptr;
  // A movie whose host is not a PlayerBridge has no player to ask, and the result is null.
  auto* bridge = dynamic_cast<PlayerBridge*>(timeline->movie->host());
  return bridge ? ofPlayer(&bridge->player()) : nullptr;
}

void ScriptEngine::registerSubsystem() {
  coreContextHooks().scriptObjectSize = static_cast<int>(sizeof(ScriptObject));
  // The service table has static storage, so the registered pointer stays valid after this call.
  setInternedNameService(&kNameService);
}

void ScriptEngine::reinternWellKnownNames() {
  for (int i = 0; i < kWellKnownNameCount; ++i) {
    // Each slot keeps its index but may get another pointer, and the engine's share in the old
    // name ends here.
    if (wellKnownNames[i]) wellKnownNames[i]->release();
    wellKnownNames[i] = intern(kWellKnownNameTexts[i]);
  }
}

bool ScriptEngine::namesCaseSensitive() const {
  // The current movie's rule wins; the engine's own setting counts only while there is no player
  // or current movie.
  if (player && player->currentMovie) return player->currentMovie->namesAreCaseSensitive();
  return caseSensitiveNames_;
}

// Tests run from the most general grant to the host's decision. For example, version 5 code
// touching a non-root clip of a version 6 movie passes none of the early grants in mode 1, so with
// a current context the host decides.
bool ScriptEngine::mayAccess(ScriptObject* object, int mode) {
  if (mode == 2 || !object) return true;
  Timeline* t = object->timeline;
  // Code below version 6 reaches the clips of movies below version 6.
  if (runningVersion_ < 6 && t && t->movie && t->movie->movieVersion() <= 5) return true;
  // References to a level's root clip are handed over freely.
  if (mode == 0 && t && t->movie && static_cast<Timeline*>(t->movie) == t) return true;
  if (!currentContext) return true;
  return host->mayAccess(object, mode);
}

// ---------------------------------------------------------------- the value stack

bool ScriptEngine::growStack() {
  // An empty stack starts from half the first capacity, so the doubling below yields exactly that
  // capacity. The limit keeps the doubled value within 32 bits: 0x3fffffff becomes 0x7ffffffe.
  std::int32_t capacity = stack.capacity ? stack.capacity : ValueStack::kFirstCapacity / 2;
  if (capacity > 0x3fffffff) return false;
  capacity *= 2;
  auto* slots = static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue) * static_cast<std::size_t>(capacity)));
  if (!slots) return false;
  // Values are plain words with their shares: moving them is a copy of the bytes.
  if (stack.count) std::memcpy(static_cast<void*>(slots), stack.slots, sizeof(ScriptValue) * static_cast<std::size_t>(stack.count));
  // Slots above the count must already be constructed values, since a push assigns into them.
  for (std::int32_t i = stack.count; i < capacity; ++i) new (&slots[i]) ScriptValue();
  // The old block is freed without destructors because the shares moved along with the bytes;
  // clearing the old values would release them twice.
  freeMemory(stack.slots);
  stack.slots = slots;
  stack.capacity = capacity;
  return true;
}

bool ScriptEngine::dropTop() {
  if (stack.count == 0) return false;
  top().clear();
  --stack.count;
  return true;
}

bool ScriptEngine::peekTop(ScriptValue& out) {
  if (stack.count == 0) {
    out.clear();
    return false;
  }
  out.assign(top());
  return true;
}

bool ScriptEngine::popValue(ScriptValue& out) {
  // On an empty stack the output is cleared, so a caller that ignores the result, as popText does,
  // goes on with an empty value.
  if (stack.count == 0) {
    out.clear();
    return false;
  }
  out.moveFrom(top());
  --stack.count;
  return true;
}

char* ScriptEngine::popText() {
  ScriptValue v;
  popValue(v);
  return host->toText(v);
}

double ScriptEngine::popNumber() {
  // A number on top skips the host conversion. It is read before the slot is cleared, and the slot
  // is left undefined for the next push.
  if (stack.count > 0 && top().isNumber()) {
    ScriptValue& slot = top();
    double x = slot.number;
    if (slot.sourcePath) slot.clear();
    slot.type = ValueType::Undefined;
    --stack.count;
    return x;
  }
  ScriptValue v;
  popValue(v);
  return host->toNumber(v);
}

void ScriptEngine::cutStackTo(std::int32_t depth) {
  // A negative depth empties the stack, and a depth above the count changes nothing: from 7
  // values, depth 4 drops three.
  if (depth < 0) depth = 0;
  while (stack.count > depth) dropTop();
}

bool ScriptEngine::pushCopy(const ScriptValue& value) {
  if (stack.count == stack.capacity) {
    // The value may be a slot of the stack, which moves when it grows.
    ScriptValue copy(value);
    if (!pushSlot()) return false;
    top().moveFrom(copy);
    return true;
  }
  // A spare slot means the array need not move, so the value can be assigned directly even if it
  // is itself a stack slot.
  if (!pushSlot()) return false;
  top().assign(value);
  return true;
}

bool ScriptEngine::pushMove(ScriptValue& value) {
  ScriptValue taken;
  taken.moveFrom(value);  // the value may be a slot of the stack, which moves when it grows
  if (!pushSlot()) return false;
  top().moveFrom(taken);
  return true;
}

bool ScriptEngine::pushNumber(double x) {
  if (!pushSlot()) return false;
  top().setNumber(x);
  return true;
}

// ---------------------------------------------------------------- the unwind list

void ScriptEngine::pushUnwindValue(const ScriptValue& value) {
  void* block = allocateMemory(sizeof(UnwindValue));
  if (!block) return;
  auto* record = new (block) UnwindValue();
  record->value.assign(value);
  record->next = unwindValues;
  unwindValues = record;
}

// Takes the newest record first. A null out discards the value, and an empty list leaves out
// untouched.
void ScriptEngine::popUnwindValue(ScriptValue* out) {
  UnwindValue* record = unwindValues;
  if (!record) return;
  if (out) out->assign(record->value);
  // The record is unlinked before its value is destroyed, so code run by that release already sees
  // the shorter list.
  unwindValues = record->next;
  record->~UnwindValue();
  freeMemory(record);
}
