/*
 * Runs script calls that belong to no single clip, switches the engine's security contexts, reads
 * two settings from script objects and keeps the clients of local ports. A broadcast goes from
 * broadcastToListeners, which visits the domains' global objects, to callBroadcaster, which calls
 * the broadcaster's script method; broadcastNative walks a listener list and calls each object on
 * it. These calls share one pattern: note the stack depth, push the arguments, call, run what is
 * pending and cut the stack back. Port clients live in an array that is owned by the engine and
 * resized at each opening and closing.
 */
#include "core/script/events.h"

#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/player/player.h"
#include "core/script/clip_reference.h"
#include "core/script/interpreter.h"
#include "core/script/native_binding.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"
#include "core/script/security_domains.h"

namespace {

// One connector serves every engine in the process. While it is null, openPortClient refuses all
// ports.
PortClientConnector gConnector = nullptr;

// Only the text is lowered, so the prefix must be given in lower case.
bool startsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Also ends the loop for a text shorter than the prefix: its zero byte matches no prefix
    // character, so nothing past it is read.
    if (c != *prefix) return false;
  }
  return true;
}

// The result of a call on top of the stack, taken off it.
bool popBooleanResult(ScriptEngine* engine, std::int32_t depth) {
  bool answer = false;
  // A result of another type counts as false and is not converted, so no script code can run here.
  if (engine->depth() > depth && engine->top().isBoolean()) answer = engine->top().boolean != 0;
  engine->cutStackTo(depth);
  return answer;
}

}  // namespace

void setPortClientConnector(PortClientConnector connector) { gConnector = connector; }
PortClientConnector portClientConnector() { return gConnector; }

bool isWebUrl(const char* url) {
  return url && (startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://"));
}

// ---------------------------------------------------------------- contexts

void ScriptEngine::setCurrentSecurityContext(SecurityContext* context) {
  if (context == currentContext) return;
  // Retained before the old one is released, so a context that lives only through the old one does
  // not vanish in between.
  host->retainContext(context);
  host->releaseContext(currentContext);
  currentContext = context;
  for (ScriptValue& v : contextValues)
    if (v.isObject()) v.object->setSecurityContext(context);
  // The interpreter's outermost scope has to move along, or names would be looked up in the
  // previous domain. A domain without a global object yet passes null.
  if (auto* interpreter = dynamic_cast<Interpreter*>(host)) interpreter->useGlobalObject(globalObjectOf(context));
}

// Works like the switch of the current context but leaves the interpreter's global object alone.
void ScriptEngine::setSecondarySecurityContext(SecurityContext* context) {
  if (context == secondaryContext) return;
  host->retainContext(context);
  host->releaseContext(secondaryContext);
  secondaryContext = context;
  for (ScriptValue& v : contextValues)
    if (v.isObject()) v.object->setSecondaryContext(context);
}

// ---------------------------------------------------------------- sound completions

void ScriptEngine::queueSoundCompletion(ClipReference* reference) {
  if (!reference) return;
  std::lock_guard<RecursiveLock> guard(soundCompletions.lock);
  // The first empty slot is taken. A completion that finds all 16 slots in use is not queued.
  for (ClipReference*& slot : soundCompletions.slots) {
    if (slot) continue;
    // The slot owns this reference until runSoundCompletions releases it.
    reference->addReference();
    slot = reference;
    return;
  }
}

void ScriptEngine::runSoundCompletions() {
  ClipReference* taken[kSoundCompletionSlots];
  {
    // The slots are moved out under the lock and the scripts run after it is given up. The mixer's
    // thread therefore does not wait for script code, and a completion queued meanwhile lands in
    // the emptied list for the next run. The references move along, so no count changes.
    std::lock_guard<RecursiveLock> guard(soundCompletions.lock);
    std::memcpy(taken, soundCompletions.slots, sizeof(taken));
    std::memset(soundCompletions.slots, 0, sizeof(soundCompletions.slots));
  }
  NameReference method(intern(kSoundCompletionMethodName));
  for (ClipReference* reference : taken) {
    // Slots fill from the front and are emptied together, so the first empty one ends the list.
    if (!reference) break;
    if (ScriptObject* sound = reference->resolve(false); sound && method) {
      std::int32_t depth = this->depth();
      if (host->callFunction(sound, method.get(), 0, nullptr)) host->runPendingActions(1);
      cutStackTo(depth);
    }
    // Released even when the sound no longer resolves and nothing was called.
    reference->release();
  }
}

// ---------------------------------------------------------------- broadcasts

void ScriptEngine::pushGuardedValue(const ScriptValue& value) {
  // An object of another context that the current one may not access goes out as null, and so does
  // a clip that no longer resolves. Each way pushes one value, which the depth check in
  // callBroadcaster counts on.
  if (value.isObject() && currentContext && value.object->securityContext() != currentContext &&
      !mayAccess(value.object, 0)) {
    ScriptValue null;
    null.setNull();
    pushCopy(null);
    return;
  }
  if (value.isClip() && !value.clip->resolve(false)) {
    ScriptValue null;
    null.setNull();
    pushCopy(null);
    return;
  }
  pushCopy(value);
}

// Calls the broadcast method of one object with the event name in front of the arguments. True
// only when the method returned the boolean true.
bool ScriptEngine::callBroadcaster(ScriptObject* broadcaster, const char* eventName, const ScriptValue* arguments,
                                   std::int32_t count, bool) {
  if (!broadcaster || !eventName) return false;
  std::int32_t depth = this->depth();
  // Arguments are pushed last first and the event name after them, so the method finds the name as
  // its argument 0. For arguments a and b the order is b, a, name.
  for (std::int32_t i = count - 1; i >= 0; --i) pushGuardedValue(arguments[i]);
  ScriptValue name;
  name.setString(eventName, runningVersion());
  pushCopy(name);
  NameReference method(intern(kBroadcastMethodName));
  // A push that failed leaves the stack short, and the call would then take values that are not
  // its own. Two arguments must have raised the depth by exactly 3.
  if (!method || this->depth() != depth + count + 1) {
    cutStackTo(depth);
    return false;
  }
  // The broadcaster stays while its listeners run, whatever they do to it.
  broadcaster->hold();
  if (host->callFunction(broadcaster, method.get(), count + 1, nullptr)) host->runPendingActions(1);
  bool answer = popBooleanResult(this, depth);
  broadcaster->releaseHold();
  return answer;
}

// Sends an event to the object named listName in each collected domain. True when at least one of
// these broadcasters answered true.
bool ScriptEngine::broadcastToListeners(const char* listName, const char* eventName, const ScriptValue* arguments,
                                        std::int32_t count, bool inputEvent) {
  // Outside a run the time limit counts from here.
  if (auto* interpreter = dynamic_cast<Interpreter*>(host); interpreter && interpreter->scriptDepth == 0)
    interpreter->scriptStartTime = currentTime();
  // The domains with a global object, listed first: a listener may make a new domain.
  SecurityDomain* list[64];
  int n = 0;
  for (SecurityDomain* d = domains; d && n < 64; d = d->next)
    if (d->globalObject) list[n++] = d;
  bool answer = false;
  SecurityContext* savedContext = currentContext;
  // Goes backwards, so the domain found last is served first.
  for (int i = n - 1; i >= 0; --i) {
    ScriptObject* global = list[i]->globalObject;
    // Read again because listeners of a domain served earlier may have removed it since the list
    // was made.
    if (!global) continue;
    global->hold();
    // The listeners run in the context of their own global object, and the interpreter's scope
    // follows with it.
    setCurrentSecurityContext(global->securityContext());
    ScriptProperty* listeners = global->findPropertyByText(listName);
    // The call stands to the left of the ||, so an earlier true answer does not keep later domains
    // from being called.
    if (listeners && listeners->value.isObject())
      answer = callBroadcaster(listeners->value.object, eventName, arguments, count, inputEvent) || answer;
    global->releaseHold();
  }
  setCurrentSecurityContext(savedContext);
  return answer;
}

// The broadcast method of every object (the plain-object class, selector 12): the named
// method is called on each object of the this object's listener list.
void broadcastNative(NativeCall* call) {
  ScriptEngine* engine = call->engine;
  ScriptHost* host = engine->host;
  // Only objects and clips hold listener lists: the box of a primitive would not outlive the
  // conversion.
  auto objectOf = [host](const ScriptValue& v) { return v.isObject() || v.isClip() ? host->toObject(v) : nullptr; };
  ScriptObject* self = objectOf(call->thisValue);
  if (!self || call->argumentCount < 1) return;
  ScriptProperty* member = self->findPropertyByText(kListenerListMember);
  ScriptObject* list = member ? objectOf(member->value) : nullptr;
  if (!list) return;
  char* method = host->toText(call->arguments[0]);
  if (!method) return;
  NameReference name(engine->intern(method));
  freeMemory(method);
  if (!name) return;
  // A listener may replace the list member during the walk; the hold keeps this list alive until
  // the end.
  list->hold();
  std::int32_t extra = call->argumentCount - 1;
  auto callOne = [&](const ScriptValue& element) {
    ScriptObject* listener = objectOf(element);
    if (!listener) return;
    std::int32_t depth = engine->depth();
    // Argument 0 is the method name and is not passed on. Called with ("onChange", 5, 7), extra is
    // 2 and 7 is pushed before 5.
    for (std::int32_t i = extra; i >= 1; --i) engine->pushCopy(call->arguments[i]);
    if (host->callFunction(listener, name.get(), extra, nullptr)) host->runPendingActions(1);
    engine->cutStackTo(depth);
    // Says that a listener object was found, not that it has the method. callBroadcaster reads
    // this boolean as the answer.
    call->result.setBoolean(1);
  };
  if (engine->runningVersion() >= 7) {
    // A private copy: listeners that leave or join during the broadcast change nothing here.
    std::int32_t length = list->length();
    // The memory is raw, so the elements are constructed in place below and destroyed by hand
    // before it is freed.
    auto* copies = length > 0 ? static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue) * static_cast<std::size_t>(length))) : nullptr;
    if (length > 0 && !copies) length = 0;
    for (std::int32_t i = 0; i < length; ++i) {
      new (&copies[i]) ScriptValue();
      list->element(i, copies[i]);
    }
    for (std::int32_t i = 0; i < length && !engine->aborted(); ++i) callOne(copies[i]);
    // Covers the full length even after an abort, since all copies were constructed.
    for (std::int32_t i = 0; i < length; ++i) copies[i].~ScriptValue();
    freeMemory(copies);
  } else {
    // Walks the live list and asks for its length at each turn, so changes made by a listener take
    // effect during the broadcast.
    for (std::int32_t i = 0; i < list->length() && !engine->aborted(); ++i) {
      ScriptValue element;
      list->element(i, element);
      callOne(element);
    }
  }
  list->releaseHold();
}

// ---------------------------------------------------------------- settings read from scripts

bool ScriptEngine::useSystemCodePage() {
  // Asks without building: a mere query must not start the setup of the global object.
  ScriptObject* global = globalObject(false);
  ScriptProperty* settings = global ? global->findPropertyByText(kSettingsObjectName) : nullptr;
  if (!settings || !settings->value.isObject()) return false;
  ScriptProperty* member = settings->value.object->findPropertyByText(kSystemCodePageMember);
  if (!member) return false;
  // The interpreter applies its full boolean conversion, while with another host only a real
  // boolean true counts.
  if (auto* interpreter = dynamic_cast<Interpreter*>(host)) return interpreter->toBoolean(member->value);
  return member->value.isBoolean() && member->value.boolean != 0;
}

// Reads the address from the settings object in the root movie's own domain. The caller owns the
// text and frees it; null when there is none or it is refused.
char* ScriptEngine::exitNotificationURL() {
  ScriptObject* root = player ? player->rootMovie.scriptObject : nullptr;
  if (!root) return nullptr;
  SecurityContext* context = root->securityContext();
  SecurityContext* saved = currentContext;
  // Set directly, so neither the reference counts nor the interpreter's scope change. It has to be
  // put back once toText, which can run script code, is done.
  currentContext = context;
  char* url = nullptr;
  ScriptObject* global = globalObjectOf(context);
  ScriptProperty* settings = global ? global->findPropertyByText(kSettingsObjectName) : nullptr;
  ScriptProperty* member = settings && settings->value.isObject()
                               ? settings->value.object->findPropertyByText(kExitNotificationMember)
                               : nullptr;
  if (member) url = host->toText(member->value);
  currentContext = saved;
  // Only a web address the movie's context may load is requested.
  if (url && (!isWebUrl(url) || !host->mayLoadUrl(context, url))) {
    freeMemory(url);
    url = nullptr;
  }
  return url;
}

// ---------------------------------------------------------------- port clients

std::int32_t ScriptEngine::portClientIndex(std::int32_t port) const {
  for (std::int32_t i = 0; i < endpointCount; ++i)
    if (endpoints[i].port == port) return i;
  return -1;
}

// Lends the client: the array keeps owning it and closePortClient deletes it, so the pointer must
// not be kept beyond that.
BlockingSocketClient* ScriptEngine::portClient(std::int32_t port) const {
  std::int32_t i = portClientIndex(port);
  return i < 0 ? nullptr : endpoints[i].client;
}

bool ScriptEngine::openPortClient(std::int32_t port) {
  // A port that already has a client is refused, so portClientIndex can find at most one entry for
  // it.
  if (port < kFirstClientPort || port > kLastClientPort || portClientIndex(port) >= 0) return false;
  // Only code of a local movie may talk to ports of this machine.
  if (!host->isLocalContext(currentContext)) return false;
  PortClientConnector connect = portClientConnector();
  if (!connect) return false;
  // Obtained before connecting, so a failed allocation leaves no open client to get rid of.
  auto* grown = static_cast<PortEndpoint*>(allocateMemory(sizeof(PortEndpoint) * static_cast<std::size_t>(endpointCount + 1)));
  if (!grown) return false;
  BlockingSocketClient* client = connect(port, portLimits);
  if (!client) {
    freeMemory(grown);
    return false;
  }
  // The first client has no old array to copy from.
  if (endpointCount) std::memcpy(grown, endpoints, sizeof(PortEndpoint) * static_cast<std::size_t>(endpointCount));
  grown[endpointCount] = {port, client};
  freeMemory(endpoints);
  endpoints = grown;
  ++endpointCount;
  return true;
}

bool ScriptEngine::closePortClient(std::int32_t port) {
  std::int32_t i = portClientIndex(port);
  if (i < 0) return false;
  // The client goes and its entry with it, even when the smaller array cannot be had: the
  // entry is then closed up in place, so no entry points at a deleted client.
  delete endpoints[i].client;
  // Closing entry 1 of 4 moves entries 2 and 3 down to 1 and 2, keeping their order.
  for (std::int32_t k = i; k + 1 < endpointCount; ++k) endpoints[k] = endpoints[k + 1];
  --endpointCount;
  if (endpointCount == 0) {
    freeMemory(endpoints);
    endpoints = nullptr;
    return true;
  }
  auto* smaller = static_cast<PortEndpoint*>(allocateMemory(sizeof(PortEndpoint) * static_cast<std::size_t>(endpointCount)));
  if (smaller) {
    std::memcpy(smaller, endpoints, sizeof(PortEndpoint) * static_cast<std::size_t>(endpointCount));
    freeMemory(endpoints);
    endpoints = smaller;
  }
  return true;
}

// Closes from the end, so no entry has to move. Each close lowers endpointCount, which ends the
// loop.
void ScriptEngine::closeAllPortClients() {
  while (endpointCount > 0) closePortClient(endpoints[endpointCount - 1].port);
}
