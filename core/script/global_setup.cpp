// The global object of each security domain, built the first time code of the domain needs
// it: the binding functions, the two root classes, the number constants, then the embedded
// class library, whose code defines every other built-in class.
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/script/action_queue.h"
#include "core/script/class_library.h"
#include "core/script/interpreter.h"
#include "core/script/native_binding.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"
#include "core/script/script_records.h"
#include "core/script/security_domains.h"
#include "core/script/system_capabilities.h"

namespace {

// Builds a security domain's global object on demand, runs the embedded class library into it and
// gives clips their classes. globalObject starts setUpGlobals, which registers the new object with
// its domain before anything is defined, then inflates the library movie, collects the action tags
// of its first frame and runs them in one action context. The flag globalSetupRunning keeps
// requests made meanwhile from starting a second setup. bindSymbolClass records a constructor for
// an exported symbol, and constructClipClass later looks it up and runs it on the clip's script
// object.
constexpr std::int32_t kFrameActionsTag = 12;
constexpr std::int32_t kFrameEndTag = 1;
constexpr std::int32_t kStreamEndTag = 0;

// Low byte first, so 0x34 0x12 reads as 0x1234. Reading single bytes lets p have any alignment.
std::uint32_t readU16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t readU32(const std::uint8_t* p) { return readU16(p) | (readU16(p + 2) << 16); }

// The bodies of the action tags of a plain movie stream's first frame, each as [begin, end).
// False when the header or a tag does not lie inside the bytes.
struct ActionTags {
  static constexpr int kCapacity = 64;
  // These pointers lead into the movie bytes, which must stay allocated until the queued actions
  // have run.
  const std::uint8_t* begin[kCapacity];
  const std::uint8_t* end[kCapacity];
  int count = 0;
};

bool firstFrameActions(const std::uint8_t* data, std::size_t size, ActionTags& out) {
  // 13 bytes are the least that hold the 8-byte header, the first byte of the rectangle and the 4
  // bytes of rate and count.
  if (size < 8 + 1 + 4 || data[0] != 'Q' || data[1] != 'V' || data[2] != 'M') return false;
  if (readU32(data + 4) != size) return false;
  std::size_t p = 8;
  // The top five bits of the first byte give the width of the rectangle's four fields. A width of
  // 15 makes 5 + 60 = 65 bits, rounded up to 9 bytes; with the 4 bytes behind them p moves from 8
  // to 21.
  std::uint32_t rectBits = 5 + 4 * static_cast<std::uint32_t>(data[p] >> 3);
  p += (rectBits + 7) / 8 + 4;  // the frame rectangle, the frame rate and the frame count
  while (p + 2 <= size) {
    std::uint32_t header = readU16(data + p);
    p += 2;
    // The upper ten bits are the tag code and the lower six the length: 0x0305 is code 12 with 5
    // bytes.
    std::uint32_t code = header >> 6;
    std::size_t length = header & 0x3f;
    // A length field of 63 is a marker, not a length: the real one follows in 32 bits.
    if (length == 0x3f) {
      if (p + 4 > size) return false;
      length = readU32(data + p);
      p += 4;
    }
    // Written as a subtraction because p + length could wrap around in a 32-bit size_t. p is never
    // beyond size here, so the difference cannot.
    if (length > size - p) return false;
    if (code == kFrameEndTag || code == kStreamEndTag) return true;
    if (code == kFrameActionsTag && length > 0) {
      // A frame with more than 64 action tags fails as a whole, so no library is run in part.
      if (out.count == ActionTags::kCapacity) return false;
      out.begin[out.count] = data + p;
      out.end[out.count] = data + p + length;
      ++out.count;
    }
    p += length;
  }
  // The bytes ended without an end tag, which counts as damage even if all tags so far were sound.
  return false;
}

// Keeps the interpreter's outermost scope on the running domain's global object.
void tellHostGlobal(ScriptEngine* engine, ScriptObject* global) {
  if (auto* interpreter = dynamic_cast<Interpreter*>(engine->host)) interpreter->useGlobalObject(global);
}

const char* wellKnownText(WellKnownName n) { return kWellKnownNameTexts[static_cast<int>(n)]; }

}  // namespace

void Interpreter::useGlobalObject(ScriptObject* global) {
  if (global == globalObject) return;
  // The new object is referenced before the old one is released, since that release may set other
  // objects free. Null is allowed and leaves the interpreter without a global object.
  if (global) global->addReference();
  if (globalObject) globalObject->release();
  globalObject = global;
}

ScriptObject* ScriptEngine::globalObject(bool makeIfMissing) {
  ScriptObject* global = globalObjectOf(currentContext);
  // Library code that asks for the global object during setup gets the one already registered with
  // the domain. The result can still be null when the setup fails.
  if (!global && makeIfMissing && !globalSetupRunning && setUpGlobals()) global = globalObjectOf(currentContext);
  return global;
}

ScriptProperty* ScriptEngine::globalMember(const char* text) {
  ScriptObject* global = globalObject(true);
  return global ? global->findPropertyByText(text) : nullptr;
}

void ScriptEngine::defineNativeFunction(ScriptObject* object, const char* name, NativeFunction native,
                                        std::uintptr_t selector) {
  ScriptValue f;
  if (!f.setNewObject(this)) return;
  f.object->native = native;
  // The selector travels with the function object, so one native can serve several names:
  // setUpGlobals binds makeNativeFunctionNative twice, with 0 and with 1.
  f.object->nativeData = selector;
  object->setPropertyByText(name, f, false, 0);
}

bool ScriptEngine::setUpGlobals() {
  SecurityDomain* domain = domainOf(currentContext, true);
  if (!domain) return false;
  if (domain->globalObject) return true;
  // Each way out from here must clear the flag, or globalObject would refuse to build another
  // global object.
  globalSetupRunning = 1;
  ScriptObject* global = ScriptObject::create(this);
  if (!global) {
    globalSetupRunning = 0;
    return false;
  }
  // The domain holds its global object: a native hold, so the collector keeps it.
  global->hold();
  // Gives back the reference from create. The hold has to be in place first, or this could drop
  // the last claim on the object.
  global->release();
  domain->globalObject = global;
  global->globalHolder = &domain->globalObject;
  tellHostGlobal(this, global);

  defineNativeFunction(global, kNativeFunctionName, makeNativeFunctionNative, 0);
  defineNativeFunction(global, kNativeConstructorName, makeNativeFunctionNative, 1);

  ScriptValue objectClass, functionClass;
  // Both root classes get the same plain-object constructor; they differ in the name and the flags
  // they are set with.
  makeNativeFunction(this, static_cast<std::int32_t>(NativeClass::Object), kPlainObjectConstructorSelector, true,
                     objectClass);
  makeNativeFunction(this, static_cast<std::int32_t>(NativeClass::Object), kPlainObjectConstructorSelector, true,
                     functionClass);
  global->setPropertyByText(wellKnownText(WellKnownName::ObjectClass), objectClass, false, 0);
  global->setPropertyByText(wellKnownText(WellKnownName::FunctionClass), functionClass, false,
                            PropertyFlags::FromVersion6);
  // Both were made before the function class existed.
  for (ScriptValue* c : {&objectClass, &functionClass})
    if (c->isObject()) host->attachClassByText(c->object, wellKnownText(WellKnownName::FunctionClass), true);
  // The function class's prototype came before the plain-object class was there.
  if (functionClass.isObject())
    if (ScriptProperty* p = functionClass.object->findOwnExact(wellKnown(WellKnownName::Prototype)); p && p->value.isObject())
      host->attachClassByText(p->value.object, wellKnownText(WellKnownName::ObjectClass), false);

  SystemFacts facts;
  readSystemFacts(&facts);
  buildCapabilityText(capabilityText, facts);

  global->setNumberProperty(kNotANumberName, makeNaN(), 0);
  global->setNumberProperty(kInfinityName, INFINITY, 0);

  runEmbeddedClassLibrary(classLibraryMovie, classLibraryMovieSize, classLibraryInflatedSize);

  // The capabilities object of the system object the library made.
  if (ScriptProperty* system = global->findPropertyByText(kSystemObjectName); system && system->value.isObject()) {
    ScriptValue capabilities;
    if (capabilities.setNewObject(this)) {
      host->attachClassByText(capabilities.object, wellKnownText(WellKnownName::ObjectClass), false);
      // The native is called directly with a hand-made call whose this value is the new object. No
      // arguments and no script stack are involved, and the object is attached to the system
      // object only afterwards.
      NativeCall call{player, this, nullptr, 0, nullptr, 0, {}, {}, 0};
      call.thisValue.assign(capabilities);
      nativeCapabilities(&call);
      system->value.object->setPropertyByText(kCapabilitiesMemberName, capabilities, false, 0);
    }
  }

  // Walks all members from the oldest on, so what the library defined is hidden from enumeration
  // too. Members added later are not touched by this pass.
  for (ScriptProperty* p = global->oldest; p; p = p->newer) p->flags |= PropertyFlags::DontEnumerate;
  globalSetupRunning = 0;
  return true;
}

bool ScriptEngine::runEmbeddedClassLibrary(const std::uint8_t* compressed, std::size_t compressedSize,
                                           std::size_t inflatedSize) {
  if (!compressed || inflatedSize == 0 || inflatedSize > 0x7fffffff) return false;
  auto* movie = static_cast<std::uint8_t*>(allocateMemory(inflatedSize));
  if (!movie) return false;
  // On entry the capacity and on return the bytes written. The comparison below therefore refuses
  // a stream that inflates to less than expected, and a longer one already fails in uncompress.
  uLongf length = static_cast<uLongf>(inflatedSize);
  bool ok = uncompress(movie, &length, compressed, static_cast<uLong>(compressedSize)) == Z_OK &&
            length == inflatedSize;
  if (ok) ok = runClassLibraryActions(movie, inflatedSize);
  // Freed only after the run, because the action queue points into these bytes.
  freeMemory(movie);
  return ok;
}

bool ScriptEngine::runClassLibraryActions(const std::uint8_t* movie, std::size_t size) {
  ActionTags tags;
  if (!firstFrameActions(movie, size, tags)) {
    // Marks the player's data as corrupt when the tags cannot be read; nothing has been queued by
    // then.
    if (player) player->setCorruptDataFlag();
    return false;
  }
  auto* interpreter = dynamic_cast<Interpreter*>(host);
  ScriptObject* global = globalObjectOf(currentContext);
  if (!interpreter || !global) return false;
  auto* queue = makeScriptRecord<ActionQueue>();
  if (!queue) return false;
  // The tags are queued in stream order before any of them runs.
  for (int i = 0; i < tags.count; ++i) queue->enqueue(this, tags.begin[i], tags.end[i], nullptr, -1, currentContext);
  auto* c = makeScriptRecord<ActionContext>(this);
  if (!c) {
    // The queue has no owner until the context takes it over below, so a failure here must free it
    // by hand.
    freeScriptRecord(queue);
    return false;
  }
  c->queue = queue;
  c->ownsQueue = 1;
  // Not queued code: it keeps its scope (the global object twice, then its activation
  // object, whose this is the global object).
  c->callKind = CallKind::Constructor;
  // Fixed at 6, whatever the version of the movie being played.
  c->version = 6;
  c->scope.pushObject(global, false);
  c->scope.pushObject(global, false);
  // Without an activation object the code still runs, with the global object as its only scope.
  if (c->ensureActivationObject()) {
    ScriptValue self;
    self.setObject(global);
    c->activation->setProperty(wellKnown(WellKnownName::This), self, false, PropertyFlags::DontEnumerate);
    c->scope.pushObject(c->activation, true);
  }
  std::int32_t depth = this->depth();
  std::int32_t savedReady = player ? player->movieReady : 0;
  // Forced to 1 for the length of the run and then restored, so the setup leaves the player's
  // state as it found it.
  if (player) player->movieReady = 1;
  interpreter->pushActionContext(c);
  interpreter->runPendingActions(1);
  if (player) player->movieReady = savedReady;
  cutStackTo(depth);
  return true;
}

// ---------------------------------------------------------------- classes of exported symbols

bool ScriptEngine::bindSymbolClass(const char* symbolName, ScriptObject* constructor) {
  if (!symbolName) return false;
  ClassRegistry* registry = classRegistry(true);
  if (!registry) return false;
  // Set at each binding, because the case rule depends on the code now running.
  registry->flags = kStringHashOwnsKeys | (namesCaseSensitive() ? kStringHashCaseSensitive : 0);
  // A symbol has at most one class: the former constructor loses its function name and its entry
  // before a new one goes in. With a null constructor the work ends there, which makes the call an
  // unbinding.
  if (ScriptObject* old = registry->constructorOf(symbolName)) {
    old->setFunctionName(nullptr);
    registry->remove(reinterpret_cast<std::uintptr_t>(symbolName));
  }
  if (!constructor) return true;
  char* key = duplicateText(symbolName);
  if (!key) return false;
  // The registry owns the key copy and a reference to the constructor. When the insertion fails,
  // both are taken back here.
  constructor->addReference();
  if (!registry->insert(reinterpret_cast<std::uintptr_t>(key), reinterpret_cast<std::uintptr_t>(constructor))) {
    freeMemory(key);
    constructor->release();
    return false;
  }
  constructor->setFunctionName(symbolName);
  return true;
}

// Gives a clip's script object its class. A nested clip uses the constructor bound to its export
// name, or else the plain clip class; buttons, edit fields and videos take a fixed class from the
// global object.
void ScriptEngine::constructClipClass(Timeline* timeline) {
  if (!timeline || !timeline->scriptObject) return;
  ScriptObject* own = timeline->scriptObject;
  DisplayNode* node = timeline->node;
  CharacterRecord* character = node ? node->character : nullptr;
  // A level's root may have no character, so it is told apart before the missing character ends
  // the work.
  bool levelRoot = timeline == timeline->movie;
  if (!character && !levelRoot) return;
  // The clip's code runs in the clip's own context.
  SecurityContext* savedCurrent = currentContext;
  // Set directly, without moving the interpreter's scope, so both ways out below have to restore
  // it.
  currentContext = own->securityContext() ? own->securityContext() : currentContext;
  // The class library of the domain defines the classes attached below.
  globalObject(true);
  // A level's root clip has the clip class and no constructor.
  if (levelRoot) {
    // A root that already has a prototype keeps it.
    if (!own->prototype()) host->attachClassByText(own, kClipClassName, false);
    currentContext = savedCurrent;
    return;
  }

  ScriptObject* constructor = nullptr;
  ScriptValue classValue;
  const char* fixedClass = nullptr;
  switch (character->kind) {
    case CharacterKind::Button: fixedClass = kButtonClassName; break;
    case CharacterKind::EditableText: fixedClass = kEditFieldClassName; break;
    case CharacterKind::VideoStream: fixedClass = kVideoClassName; break;
    case CharacterKind::NestedTimeline:
    case CharacterKind::ClipCopy: {
      ClassRegistry* registry = classRegistry(false);
      constructor = registry ? registry->constructorOf(character->exportName) : nullptr;
      // With no class bound to the symbol, attaching the clip class is all that happens and no
      // constructor runs.
      if (!constructor) host->attachClassByText(own, kClipClassName, false);
      break;
    }
    default: break;
  }
  // Only named buttons, edit fields and videos get here; unnamed ones are left without a class.
  if (fixedClass && node->name) {
    ScriptObject* global = globalObject(true);
    ScriptProperty* member = global ? global->findPropertyByText(fixedClass) : nullptr;
    if (member && member->value.isObject()) constructor = member->value.object;
  }
  if (constructor) {
    auto* interpreter = dynamic_cast<Interpreter*>(host);
    ScriptValue function;
    function.setObject(constructor);
    // The constructor gets the clip's own object and no arguments. Whatever it leaves on the stack
    // is dropped by the cut.
    std::int32_t depth = this->depth();
    if (interpreter && interpreter->callFunction(own, timeline, nullptr, 0, true, constructor))
      interpreter->runPendingActions(1);
    cutStackTo(depth);
  }
  currentContext = savedCurrent;
}
