// Calls, function definitions, variables and members as the interpreter needs them.
// A script function call pushes a context and answers true; the interpreter's loop runs
// it. Only natives run at once.
#include <cmath>
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/script/clip_reference.h"
#include "core/script/constant_pool.h"
#include "core/script/interpreter.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"
#include "core/script/script_records.h"

namespace {


// Low byte first: the bytes 34 12 (hex) read as 0x1234. There is no limit check here, so a caller
// must know that two bytes are left.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Answers p itself once a terminating zero is found before limit, so a later strlen on the result
// stays inside the list. An empty text is valid and answers a pointer to its zero byte; null means
// unterminated or already at the limit.
const char* boundedText(const uint8_t* p, const uint8_t* limit) {
  if (p >= limit) return nullptr;
  const void* nul = std::memchr(p, 0, static_cast<size_t>(limit - p));
  return nul ? reinterpret_cast<const char*>(p) : nullptr;
}

// Register-form flags of a function header.
constexpr uint16_t kPreloadThis = 0x1;
// For this, arguments and super a pair of bits picks the place: the preload bit a register, the no
// bit nowhere, neither bit a named property of the activation object. A plain-form header leaves
// flags at 0, so there the activation object gets them.
constexpr uint16_t kNoThis = 0x2;
constexpr uint16_t kPreloadArguments = 0x4;
constexpr uint16_t kNoArguments = 0x8;
constexpr uint16_t kPreloadSuper = 0x10;
constexpr uint16_t kNoSuper = 0x20;
// Root, parent and global have a preload bit alone; without it the call gives them no register.
constexpr uint16_t kPreloadRoot = 0x40;
constexpr uint16_t kPreloadParent = 0x80;
constexpr uint16_t kPreloadGlobal = 0x100;

// Names that the clip side resolves as paths.
bool isPathName(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p == '/' || *p == ':' || *p == '.') return true;
  return false;
}

// The parsed header of a function's code: parameter count, registers, flags, body.
struct FunctionHeader {
  int32_t parameterCount = 0;
  int32_t registerCount = 0;
  uint16_t flags = 0;
  const uint8_t* parameters = nullptr;
  const uint8_t* body = nullptr;
  // Null when the stated body size runs past the limit given to parseFunctionHeader, even though
  // the parse succeeded.
  const uint8_t* bodyEnd = nullptr;
};

// Reads a header from [p, limit); false when anything lies outside.
bool parseFunctionHeader(const uint8_t* p, const uint8_t* limit, bool registerForm, FunctionHeader& h) {
  // The layout is a 16-bit parameter count, in register form a register count byte and 16-bit
  // flags, then the parameters and a 16-bit body size. In plain form 02 00 'a' 00 'b' 00 05 00
  // gives two parameters, a body at offset 8 and an end at offset 13.
  if (limit - p < 2) return false;
  h.parameterCount = readU16(p);
  p += 2;
  if (registerForm) {
    if (limit - p < 3) return false;
    h.registerCount = p[0];
    h.flags = readU16(p + 1);
    p += 3;
  }
  h.parameters = p;
  for (int32_t i = 0; i < h.parameterCount; ++i) {
    if (registerForm) {
      // In register form a register number stands before the name; 0 means the parameter goes on
      // the activation object under its name.
      if (p >= limit) return false;
      ++p;
    }
    const char* name = boundedText(p, limit);
    if (!name) return false;
    p += std::strlen(name) + 1;
  }
  if (limit - p < 2) return false;
  uint16_t bodySize = readU16(p);
  p += 2;
  h.body = p;
  // defineFunction passes the end of the operands as limit, so a body that is not empty lands here
  // and is checked against the list instead. callScriptFunction parses the stored block, which
  // includes the body, and refuses a null bodyEnd.
  if (limit - p < bodySize) {
    h.bodyEnd = nullptr;
    return true;  // the caller decides what a body past the limit means
  }
  h.bodyEnd = p + bodySize;
  return true;
}

}  // namespace

// The count is cut to what the stack holds, so asking for more than is there empties the stack and
// stops.
void Interpreter::dropValues(int32_t count) {
  if (count > engine->stack.count) count = engine->stack.count;
  for (int32_t i = 0; i < count; ++i) engine->dropTop();
}

// ---- members and variables

namespace {

// The object a chain of link values ends at, and the number of links (0: no link).
ScriptObject* lastLinked(ScriptObject* object, int* links) {
  *links = 0;
  // The object must not be null. A chain longer than kMaxPrototypeLinks, such as a ring, answers
  // null; an object without a link answers itself with links at 0.
  ScriptObject* o = object;
  while (ScriptObject* next = o->linkedObject()) {
    if (++*links > kMaxPrototypeLinks) return nullptr;
    o = next;
  }
  return o;
}

}  // namespace

// True means the name was answered, by a member, a clip member or the resolution handler, and the
// value may still be undefined. The pointer put in holderOut is not counted.
bool Interpreter::getMember(ScriptObject* object, InternedName* name, ScriptValue& out, ScriptObject** holderOut,
                            bool withResolver) {
  if (holderOut) *holderOut = nullptr;
  out.clear();
  if (!object) return false;
  // A super proxy: the search starts one prototype above the object its links end at for
  // each link, plus one; getters see that object as this.
  int links = 0;
  ScriptObject* self = lastLinked(object, &links);
  if (!self) {
    engine->abortScripts();
    return false;
  }
  // The object one step under holder. Take o -> B.prototype -> A.prototype and a proxy with one
  // link to o: the loop takes two steps, so the search starts at A.prototype with below at
  // B.prototype.
  ScriptObject* below = nullptr;
  ScriptObject* holder = links ? self : object;
  for (int i = 0; links && i <= links; ++i) {
    below = holder;
    holder = holder->prototype();
    if (!holder) return false;
  }
  int version = runningVersion();
  ScriptProperty* resolver = nullptr;
  for (int steps = 0; holder; ++steps) {
    if (steps > kMaxPrototypeLinks) {
      engine->abortScripts();
      break;
    }
    ScriptProperty* member = holder->findProperty(name);
    // Members of one range of versions are not there for code of the others.
    if (member && ((version < 7 && (member->flags & PropertyFlags::FromVersion7)) ||
                   (version < 6 && (member->flags & PropertyFlags::FromVersion6)) ||
                   (version >= 6 && (member->flags & PropertyFlags::BelowVersion6))))
      member = nullptr;
    if (member) {
      // Reports the object under the one that has the member, which callScriptFunction uses to
      // place super. It stays null when the member sits on the starting object of a plain search,
      // and for code of version 6 or lower.
      if (holderOut && below && version > 6) *holderOut = below;
      // A getter runs unless it runs already (below version 7) or runs 64 deep; then the
      // member's own value answers.
      bool running = version < 7 ? (member->flags & PropertyFlags::AccessorRunning) != 0
                                 : member->nesting >= kMaxMemberNesting;
      if (member->accessors && member->accessors->getter.isObject() && !running) {
        ScriptObject* getter = member->accessors->getter.object;
        // The getter is script code and may delete the member or let go of its holder. References
        // on the name and the holder keep both usable for unmarkRunning after the call.
        NameReference held(member->name);
        member->name->addReference();
        ScriptObject* owner = holder;
        owner->addReference();
        ScriptObject::markRunning(member, version);
        int32_t depth = engine->depth();
        // True from callFunction means that a context was pushed but has not run. The value is
        // needed now, so it is run here instead of being left to the interpreter's loop.
        if (callFunction(self, self->timeline, nullptr, 0, false, getter))
          runPendingActions(1);
        ScriptObject::unmarkRunning(owner, member, held.get(), version);
        // An aborted call may leave nothing on the stack. Comparing depths keeps a value that
        // belongs to the caller from being popped; out then stays undefined.
        if (engine->depth() > depth) engine->popValue(out);
        owner->release();
        return true;
      }
      out.assign(member->value);
      return true;
    }
    if (holder->timeline && clips->getClipMember(holder->timeline, name, out)) return true;
    // The first handler met on the way up is kept, so one on the object itself wins over one on
    // its prototype. It is called after the whole chain has failed.
    if (withResolver && !resolver) resolver = holder->resolveProperty;
    below = holder;
    holder = holder->prototype();
  }
  out.clear();
  // The resolution handler answers for the missing name (never for its own name).
  if (!resolver || engine->aborted() || textsEqual(name->text, kResolveHandlerName, engine->namesCaseSensitive()))
    return false;
  // The copy keeps the handler's value apart from the property, which the handler's own code may
  // change or delete while it runs.
  ScriptValue handlerValue(resolver->value);
  ScriptObject* handler = toObject(handlerValue);
  if (!handler || !engine->pushSlot()) return false;
  // The missing name is the handler's single argument; callFunction takes it off the stack and the
  // popValue below takes the result.
  engine->top().setString(name->text, version);
  if (callFunction(self, self->timeline, nullptr, 1, false, handler)) runPendingActions(1);
  engine->popValue(out);
  return true;
}

// Scope entries are tried from the last pushed to the first, so the activation object, pushed last
// by callScriptFunction, hides outer variables of the same name. Path names skip the scope chain
// and go straight to the clip side.
bool Interpreter::getVariable(Timeline* target, InternedName* name, ScriptValue& out) {
  if (clips->resolvesScopes()) return clips->findVariable(target, name, out, nullptr);
  if (isPathName(name->text)) return clips->getVariable(target, name, out);
  if (ActionContext* s = contexts) {
    for (int32_t i = s->scope.count - 1; i >= 0; --i) {
      ScriptObject* object = s->scope.entries[i]->resolve(false);
      if (object && getMember(object, name, out)) return true;
    }
  }
  return clips->getVariable(target, name, out);
}

// Writes to the innermost scope object that already has the name. With a chain of global, clip and
// activation, an x that exists on the clip is changed there; an x found nowhere is made on the
// target's object, not on the activation object.
void Interpreter::setVariable(Timeline* target, InternedName* name, const ScriptValue& value) {
  if (clips->resolvesScopes()) {
    clips->setVariable(target, name, value);
    return;
  }
  if (isPathName(name->text)) {
    clips->setVariable(target, name, value);
    return;
  }
  if (ActionContext* s = contexts) {
    for (int32_t i = s->scope.count - 1; i >= 0; --i) {
      ScriptObject* object = s->scope.entries[i]->resolve(false);
      if (object && object->timeline && clips->setClipMember(object->timeline, name, value)) return;
      if (object && object->findProperty(name)) {
        object->setProperty(name, value, false, 0);
        return;
      }
    }
  }
  if (target && target->scriptObject && clips->setClipMember(target, name, value)) return;
  if (target && target->scriptObject) target->scriptObject->setProperty(name, value, false, 0);
  else clips->setVariable(target, name, value);
}

// The innermost scope object that has the name decides the answer. If its deleteProperty refuses,
// outer objects with the same name are left alone.
bool Interpreter::deleteVariable(Timeline* target, InternedName* name) {
  if (clips->resolvesScopes()) return clips->deleteVariable(target, name);
  if (!isPathName(name->text)) {
    if (ActionContext* s = contexts) {
      for (int32_t i = s->scope.count - 1; i >= 0; --i) {
        ScriptObject* object = s->scope.entries[i]->resolve(false);
        if (object && object->findProperty(name)) return object->deleteProperty(name);
      }
    }
  }
  return clips->deleteVariable(target, name);
}

bool Interpreter::isInstanceOf(const ScriptValue& object, const ScriptValue& constructor) {
  if (!object.isObject() && !object.isClip()) return false;
  // toObjectInPlace converts the value it is given, so it works on copies and the caller's
  // constant values stay as they were.
  ScriptValue objectCopy(object), constructorCopy(constructor);
  ScriptObject* o = toObjectInPlace(objectCopy);
  ScriptObject* c = toObjectInPlace(constructorCopy);
  if (!o || !c) return false;
  ScriptValue prototypeValue;
  if (!getMember(c, engine->wellKnown(WellKnownName::Prototype), prototypeValue)) return false;
  ScriptObject* wanted = toObjectInPlace(prototypeValue);
  if (!wanted) return false;
  int links = 0;
  // The walk begins at the prototype, so an object is not compared with itself. An overlong
  // prototype chain aborts the scripts, while an overlong interface chain just ends that inner
  // search.
  for (ScriptObject* p = o->prototype(); p; p = p->prototype()) {
    if (++links > kMaxPrototypeLinks) {
      engine->abortScripts();
      return false;
    }
    if (p == wanted) return true;
    for (int32_t i = 0; i < p->interfaceCount; ++i) {
      int steps = 0;
      for (ScriptObject* x = p->interfacePrototype(i); x; x = x->interfacePrototype(0)) {
        if (x == wanted) return true;
        if (++steps > kMaxPrototypeLinks) break;
      }
    }
  }
  return false;
}

// Looks the class up on the global object and gives object its constructor and prototype. Both
// lookups come before the first change, so a missing class leaves the object untouched.
// fromVersion6 puts the FromVersion6 flag on the prototype link.
bool Interpreter::attachClassByText(ScriptObject* object, const char* className, bool fromVersion6) {
  if (!object || !globalObject) return false;
  NameReference name(engine->intern(className));
  if (!name) return false;
  ScriptValue classValue;
  if (!getMember(globalObject, name.get(), classValue) || !classValue.isObject()) return false;
  ScriptValue prototype;
  if (!getMember(classValue.object, engine->wellKnown(WellKnownName::Prototype), prototype)) return false;
  object->setProperty(engine->wellKnown(WellKnownName::Constructor), classValue, false,
                      PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
  object->setPrototype(prototype, fromVersion6 ? PropertyFlags::FromVersion6 : 0);
  return true;
}

void Interpreter::pushMemberNames(ScriptObject* object) {
  // Names already pushed, compared as the running movie's case rule says.
  int32_t seenCount = 0, seenCapacity = 0;
  InternedName** seen = nullptr;
  bool caseSensitive = engine->namesCaseSensitive();
  int objects = 0;
  for (ScriptObject* o = object; o; o = o->prototype()) {
    if (++objects > kMaxPrototypeLinks + 1) {
      engine->abortScripts();
      break;
    }
    for (ScriptProperty* m = o->oldest; m; m = m->newer) {
      // Skipped before the name is recorded, so a hidden member does not keep an enumerable one of
      // the same name further up from being listed.
      if (m->flags & PropertyFlags::DontEnumerate) continue;
      // Folded names make the pointer comparison below ignore case. When case does not count, Foo
      // on the object and foo on its prototype give one entry, spelled Foo because the nearer
      // object comes first.
      InternedName* key = caseSensitive ? m->name : m->name->folded();
      bool known = false;
      for (int32_t i = 0; i < seenCount && !known; ++i) known = seen[i] == key;
      if (known) continue;
      if (seenCount == seenCapacity) {
        int32_t capacity = seenCapacity ? seenCapacity * 2 : 16;
        auto* grown = static_cast<InternedName**>(allocateMemory(sizeof(InternedName*) * static_cast<size_t>(capacity)));
        if (!grown) break;
        if (seen) std::memcpy(grown, seen, sizeof(InternedName*) * static_cast<size_t>(seenCount));
        freeMemory(seen);
        seen = grown;
        seenCapacity = capacity;
      }
      seen[seenCount++] = key;
      if (engine->pushSlot()) engine->top().setString(m->name->text, engine->runningVersion());
    }
  }
  freeMemory(seen);
}

// ---- functions

const uint8_t* Interpreter::defineFunction(ActionContext* s, ActionQueueEntry* entry, const uint8_t* op,
                                           const uint8_t* opEnd, bool registerForm) {
  // Answers the position after the body, where the defining code goes on, or null when the header
  // or body does not fit. Once the bounds have been checked, running out of memory still answers
  // bodyEnd, so the body is not run as part of the surrounding code.
  const char* name = boundedText(op, opEnd);
  if (!name) return nullptr;
  const uint8_t* header = op + std::strlen(name) + 1;
  ensureFunctionActivation(s);  // the new function keeps the scope chain as it stands
  FunctionHeader h;
  // The header lies in the operands; the body follows the action inside the list.
  if (!parseFunctionHeader(header, opEnd, registerForm, h) || h.body != opEnd) return nullptr;
  // The test above proved that the header ends exactly at opEnd, so its last two bytes are the
  // body size. With a size of 40 and 39 bytes left in the list, the definition is refused.
  uint16_t bodySize = readU16(opEnd - 2);
  if (entry->end - opEnd < bodySize) return nullptr;
  const uint8_t* bodyEnd = opEnd + bodySize;

  ScriptValue prototype, function;
  prototype.setNewObject(engine);
  function.setNewObject(engine);
  if (!function.isObject() || !prototype.isObject()) return bodyEnd;
  ScriptObject* f = function.object;
  attachClassByText(f, kWellKnownNameTexts[static_cast<int>(WellKnownName::FunctionClass)], true);
  attachClassByText(prototype.object, kWellKnownNameTexts[static_cast<int>(WellKnownName::ObjectClass)], false);
  const uint16_t fixed = PropertyFlags::DontEnumerate | PropertyFlags::DontDelete;
  prototype.object->setProperty(engine->wellKnown(WellKnownName::Constructor), function, false, fixed);
  f->setProperty(engine->wellKnown(WellKnownName::Prototype), prototype, false, fixed);
  // The stored block starts at the parameter count, not at the name, because callScriptFunction
  // parses the header again on each call. The pool and scope chain of the defining context go with
  // it.
  f->setFunctionBody(header, static_cast<int32_t>(bodyEnd - header), s->pool, &s->scope, registerForm ? 1 : 0);
  if (*name) {
    f->setFunctionName(name);
    NameReference functionName(engine->intern(name));
    if (!functionName) return bodyEnd;
    // Inside a running function from version 6 a named function becomes a local of that call.
    // Otherwise it is set as a variable, with the context's changed target taking precedence over
    // the entry's own.
    if (s->callKind != CallKind::Queued && s->ownsQueue && s->version >= 6 && s->activation)
      s->activation->setProperty(functionName.get(), function, false, PropertyFlags::DontDelete);
    else
      setVariable(s->targetSet ? s->currentTarget : entry->target, functionName.get(), function);
  } else {
    engine->pushCopy(function);
  }
  return bodyEnd;
}

// True means that a script context was pushed and still has to run. False means that no run is
// pending: a native's result or an undefined slot is on the stack, unless the call was refused
// because of an abort or the depth limit, where nothing is pushed and the arguments stay.
bool Interpreter::callFunction(ScriptObject* thisObject, Timeline* timeline, InternedName* name, int32_t argumentCount,
                               bool constructor, ScriptObject* function) {
  if (engine->aborted()) return false;
  if (argumentCount < 0) argumentCount = 0;
  // A count from the code may be larger than the stack: 5 arguments asked with 3 values present
  // become 3, so the pops below stay matched to real values.
  if (argumentCount > engine->stack.count) argumentCount = engine->stack.count;
  ScriptValue functionValue, thisValue;
  ScriptObject* holder = nullptr;
  if (function) {
    functionValue.setObject(function);
    if (thisObject) thisValue.setObject(thisObject);
  } else if (!name || !*name->text) {
    // Without a name the object itself is the function to call, and this stays undefined.
    if (thisObject) functionValue.setObject(thisObject);
  } else if (thisObject) {
    // A constructor call asks for no holder, so its super starts from the new object itself. The
    // resolution handler may supply a missing method.
    getMember(thisObject, name, functionValue, constructor ? nullptr : &holder, true);
    thisValue.setObject(thisObject);
  } else if (clips->resolvesScopes() && !isPathName(name->text)) {
    // The function and, as this, the object of the lookup scope it was found on.
    ScriptObject* on = nullptr;
    clips->findVariable(timeline, name, functionValue, &on);
    if (on && !(contexts && on == contexts->activation)) thisValue.setObject(on);
  } else {
    // A function found on a scope object runs with that object as this.
    bool found = false;
    if (!isPathName(name->text))
      if (ActionContext* s = contexts)
        for (int32_t i = s->scope.count - 1; i >= 0 && !found; --i) {
          ScriptObject* object = s->scope.entries[i]->resolve(false);
          if (object && getMember(object, name, functionValue)) {
            found = true;
            // A function that is a local of the running call gets an undefined this, so the
            // activation object is not handed to it.
            if (object != contexts->activation) thisValue.setObject(object);
          }
        }
    if (!found) clips->getVariable(timeline, name, functionValue);
  }
  // Both counters are tested because script calls add contexts while natives add to scriptDepth; a
  // native that calls back into scripts can grow either one.
  if (contextCount >= recursionLimit || scriptDepth >= recursionLimit) {
    engine->abortScripts();
    return false;
  }
  bool called = false;
  bool pushed = false;
  bool superCall = false;
  if (functionValue.isObject() && functionValue.object->linkedObject()) {
    // A super proxy called: the constructor of the class above the proxy's level runs on
    // the proxy's object, and the call answers that object.
    int links = 0;
    ScriptObject* self = lastLinked(functionValue.object, &links);
    ScriptObject* level = self;
    // One step up for each link. For o -> B.prototype -> A.prototype and one link, level is
    // B.prototype, whose own SecondConstructor member names the superclass. A chain that is too
    // long gives a null level and no call.
    for (int i = 0; level && i < links; ++i) level = level->prototype();
    ScriptValue superclass;
    if (ScriptProperty* m = level ? level->findProperty(engine->wellKnown(WellKnownName::SecondConstructor)) : nullptr)
      superclass.assign(m->value);
    // Takes the proxy before functionValue is overwritten with the superclass.
    thisValue.assign(functionValue);
    if (superclass.isObject()) {
      functionValue.assign(superclass);
      superCall = true;
      constructor = true;
      function = functionValue.object;
    } else {
      functionValue.clear();
    }
  }
  if (functionValue.isObject()) {
    ScriptObject* f = functionValue.object;
    // A super call skips this setup: its object already has the prototype and constructor of its
    // own class, and setting them again would turn it into an instance of the superclass.
    if (constructor && !superCall && (f->native || f->code)) {
      // A given this (a placed clip's own object) joins the class just as a new object does.
      if (!function) thisValue.setNewObject(engine);
      ScriptObject* made = thisValue.isObject() ? thisValue.object
                           : thisValue.isClip() ? thisValue.clip->resolve(false)
                                                : nullptr;
      if (made) {
        ScriptValue prototype;
        getMember(f, engine->wellKnown(WellKnownName::Prototype), prototype);
        made->setPrototype(prototype, 0);
        // The two constructor members carry opposite version flags, so getMember shows one to code
        // below version 6 and the other to code from version 6 on.
        if (!engine->namesCaseSensitive())
          made->setProperty(engine->wellKnown(WellKnownName::Constructor), functionValue, false,
                            PropertyFlags::DontEnumerate | PropertyFlags::BelowVersion6);
        made->setProperty(engine->wellKnown(WellKnownName::SecondConstructor), functionValue, false,
                          PropertyFlags::DontEnumerate | PropertyFlags::FromVersion6);
      }
    }
    if (f->native) {
      NativeCall call{engine->player, engine, timeline, argumentCount, nullptr, constructor ? 1 : 0, {}, {}, f->nativeData};
      int links = 0;
      ScriptObject* self = thisValue.isObject() ? lastLinked(thisValue.object, &links) : nullptr;
      if (self && links) call.thisValue.setObject(self);
      else call.thisValue.assign(thisValue);
      ScriptValue* arguments = nullptr;
      if (argumentCount > 0) {
        // allocateMemory gives raw memory, so the values are built in place and destroyed by hand
        // after the call. The first value popped is argument 0. If there is no memory, the
        // arguments are still dropped to keep the stack balanced.
        arguments = static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue) * static_cast<size_t>(argumentCount)));
        if (arguments)
          for (int32_t i = 0; i < argumentCount; ++i) {
            new (&arguments[i]) ScriptValue();
            engine->popValue(arguments[i]);
          }
        else
          dropValues(argumentCount);
      }
      call.arguments = arguments;
      if (!arguments) call.argumentCount = 0;
      // Counts native calls in progress, which push no context, so that recursion through them
      // also meets the limit above.
      ++scriptDepth;
      f->native(&call);
      --scriptDepth;
      if (call.resultIsThis) engine->pushCopy(call.thisValue);
      else engine->pushMove(call.result);
      if (arguments) {
        for (int32_t i = 0; i < argumentCount; ++i) arguments[i].~ScriptValue();
        freeMemory(arguments);
      }
      return false;
    }
    if (f->code) {
      pushed = callScriptFunction(f, thisValue, timeline, argumentCount, constructor, holder);
      called = pushed;
      if (pushed) {
        // The arguments are off the stack by now and the body has not run yet, so the new object
        // lies beneath whatever the body pushes.
        if (constructor) engine->pushCopy(thisValue);
        return true;
      }
    }
  }
  // Nothing callable was found, or the context could not be made. The caller still finds the
  // arguments gone and one undefined result in their place.
  if (!called) {
    dropValues(argumentCount);
    engine->pushSlot();
  }
  return false;
}

bool Interpreter::callScriptFunction(ScriptObject* f, ScriptValue& givenThis, Timeline* timeline,
                                     int32_t argumentCount, bool constructor, ScriptObject* holder) {
  // Called on a super proxy, the function sees the object the proxy's links end at.
  ScriptValue thisValue;
  int thisLinks = 0;
  ScriptObject* linkedThis = givenThis.isObject() ? lastLinked(givenThis.object, &thisLinks) : nullptr;
  if (linkedThis && thisLinks) thisValue.setObject(linkedThis);
  else thisValue.assign(givenThis);
  bool registerForm = f->definitionForm == 1;
  FunctionHeader h;
  const uint8_t* codeEnd = f->code + f->codeLength;
  if (!parseFunctionHeader(f->code, codeEnd, registerForm, h) || !h.bodyEnd) return false;
  int version = runningVersion();
  Timeline* functionTarget = nullptr;
  // Below version 6 the function works on the caller's timeline, falling back to a clip given as
  // this and then to the defining scope. From version 6 the defining scope comes first and the
  // caller's timeline is the fallback.
  if (version < 6) {
    functionTarget = timeline;
    if (!functionTarget && thisValue.isClip()) functionTarget = thisValue.timeline();
    if (!functionTarget && f->scope) functionTarget = f->scope->innermostTimeline();
  } else {
    if (f->scope) functionTarget = f->scope->innermostTimeline();
    if (!functionTarget) functionTarget = timeline;
  }

  // Nothing goes on the activation object when this and the arguments are not kept and
  // every parameter has a register: it is made only if the code asks for it.
  bool lazy = registerForm && (h.flags & (kNoThis | kPreloadThis)) && (h.flags & (kNoArguments | kPreloadArguments)) &&
              (version < 6 || (h.flags & (kNoSuper | kPreloadSuper)));
  // The parameters end two bytes before the body, where the body size stands. An entry such as 03
  // 'a' 00 takes 1 + 1 + 1 = 3 bytes; register 0 needs a named property and so rules out a lazy
  // call.
  for (const uint8_t* p = h.parameters; lazy && p < h.body - 2;) {
    if (*p == 0) lazy = false;
    p += 1 + std::strlen(reinterpret_cast<const char*>(p + 1)) + 1;
  }
  // The context, queue, activation object and registers are made before an argument is popped. On
  // failure the stack is therefore unchanged, and callFunction can drop the full argument count.
  ActionContext* c = makeScriptRecord<ActionContext>(engine);
  ActionQueue* queue = c ? makeScriptRecord<ActionQueue>() : nullptr;
  if (!queue || (!lazy && !c->ensureActivationObject()) || (registerForm && !c->makeRegisters(h.registerCount))) {
    freeScriptRecord(queue);
    freeScriptRecord(c);
    return false;
  }
  c->queue = queue;
  c->version = version;
  c->callKind = constructor ? CallKind::Constructor : CallKind::Function;
  ScriptObject* activation = c->activation;
  // Old code gets a fresh chain of global object and target clip; from version 6 the chain saved
  // at the definition is copied, which is what makes closures work. The activation object goes on
  // last, so it is searched first.
  if (version < 6) {
    if (globalObject) c->scope.pushObject(globalObject, false);
    if (functionTarget && functionTarget->scriptObject) c->scope.pushObject(functionTarget->scriptObject, false);
  } else {
    c->scope.copyFrom(f->scope);
    c->scope.engine = engine;
  }
  if (lazy) c->lazyActivation = 1;
  else c->scope.pushObject(activation, true);
  c->setPool(f->pool);
  c->setFunction(f);

  // activation is null in a lazy call, but such a call has one of these two flags set. The same
  // holds for the arguments accessor, and for the parameters because none has register 0.
  if (!(h.flags & kNoThis) && !(h.flags & kPreloadThis))
    activation->setProperty(engine->wellKnown(WellKnownName::This), thisValue, false,
                            PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);

  // Arguments: the first popped is argument 0.
  ScriptValue* arguments = nullptr;
  if (argumentCount > 0) {
    arguments = makeValueArray(argumentCount);
    if (!arguments) {
      dropValues(argumentCount);
      argumentCount = 0;
    }
    for (int32_t i = 0; i < argumentCount; ++i) engine->popValue(arguments[i]);
  }
  c->arguments = arguments;
  c->argumentCount = argumentCount;
  if (!(h.flags & kNoArguments) && !(h.flags & kPreloadArguments)) activation->addArgumentsAccessor();
  ScriptValue undefined;

  // super: a proxy linked to this, one more for each prototype step from this to the
  // object below the one that held the method.
  ScriptValue superValue;
  ScriptObject* superThis = thisValue.isObject() ? thisValue.object : (thisValue.isClip() ? toObject(thisValue) : nullptr);
  if (!(h.flags & kNoSuper) && version >= 6 && superThis) {
    // Take o -> B.prototype -> A.prototype. A method found on B.prototype has holder o, so extra
    // is 0 and one proxy makes super start at A.prototype. A method found on A.prototype has
    // holder B.prototype, so extra is 1 and two proxies start it one level above A.prototype.
    int extra = 0;
    if (holder)
      for (ScriptObject* o = superThis; o && o != holder && extra <= kMaxPrototypeLinks; o = o->prototype()) ++extra;
    if (extra > kMaxPrototypeLinks) extra = 0;
    ScriptObject* linkTo = superThis;
    for (int i = 0; i <= extra; ++i) {
      ScriptValue proxy;
      if (!proxy.setNewObject(engine)) break;
      proxy.object->setLinkedObject(linkTo);
      linkTo = proxy.object;
      superValue.assign(proxy);
    }
    if (!(h.flags & kPreloadSuper) && activation && superValue.isObject())
      activation->setProperty(engine->wellKnown(WellKnownName::Super), superValue, false,
                              PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
  }

  const uint8_t* p = h.parameters;
  for (int32_t i = 0; i < h.parameterCount; ++i) {
    uint8_t reg = registerForm ? *p++ : 0;
    const char* name = reinterpret_cast<const char*>(p);
    p += std::strlen(name) + 1;
    if (registerForm && reg != 0) {
      // A missing argument leaves the register undefined, and a register number beyond the count
      // is ignored.
      if (i < argumentCount && reg < c->registerCount) c->registers[reg].assign(arguments[i]);
      continue;
    }
    NameReference parameter(engine->intern(name));
    // A missing argument still makes an undefined property, so the parameter hides an outer
    // variable of the same name.
    if (parameter) activation->setProperty(parameter.get(), i < argumentCount ? arguments[i] : undefined, false, 0);
  }

  if (registerForm) {
    // Preloaded values take registers from 1 on in a fixed order: this, arguments, super, root,
    // parent, global. One not asked for takes no number, so this, root and global alone land in 1,
    // 2 and 3. They are written after the parameters and replace a parameter in the same register.
    int32_t r = 1;
    auto preload = [&](const ScriptValue& v) {
      if (r < c->registerCount) c->registers[r].assign(v);
      ++r;
    };
    ScriptValue v;
    if (h.flags & kPreloadThis) preload(thisValue);
    if (h.flags & kPreloadArguments) {
      ScriptValue array;
      array.setNewArray(engine);
      if (array.isObject()) {
        for (int32_t i = 0; i < argumentCount; ++i) array.object->setElement(i, arguments[i]);
        ScriptValue callee, caller;
        callee.setObject(f);
        // contexts is still the calling context here, because the new one is pushed at the very
        // end; pushing earlier would make the function its own caller.
        if (contexts && contexts->function) caller.setObject(contexts->function);
        else caller.setNull();
        const uint16_t fixed = PropertyFlags::DontEnumerate | PropertyFlags::DontDelete;
        array.object->setProperty(engine->wellKnown(WellKnownName::Callee), callee, false, fixed);
        array.object->setProperty(engine->wellKnown(WellKnownName::Caller), caller, false, fixed);
      }
      c->argumentsObject.assign(array);
      preload(array);
    }
    // An undefined super still uses up its register, which keeps the later ones at the numbers the
    // code expects.
    if (h.flags & kPreloadSuper) preload(superValue);
    if (h.flags & kPreloadRoot) {
      v.clear();
      if (Timeline* root = functionTarget ? clips->rootClip(functionTarget) : nullptr) v.setClip(root);
      preload(v);
    }
    if (h.flags & kPreloadParent) {
      v.clear();
      if (Timeline* parent = functionTarget ? clips->parentClip(functionTarget) : nullptr) v.setClip(parent);
      preload(v);
    }
    if (h.flags & kPreloadGlobal) {
      v.clear();
      if (globalObject) v.setObject(globalObject);
      preload(v);
    }
  }

  queue->enqueue(engine, h.body, h.bodyEnd, functionTarget, -1, f->securityContext());
  // The values were copied to registers and properties above, so the array can go now; freeing it
  // earlier would lose the parameters.
  if (h.flags & kNoArguments) {
    freeValueArray(arguments, argumentCount);
    c->arguments = nullptr;
    c->argumentCount = 0;
  }
  pushActionContext(c);
  return true;
}

// Answers whether the activation object exists. It joins the chain in the innermost place, just as
// in a call that is not lazy. The flag is cleared first, so after a failure later calls answer
// false without trying again.
bool Interpreter::ensureFunctionActivation(ActionContext* s) {
  if (!s->lazyActivation) return s->activation != nullptr;
  s->lazyActivation = 0;
  if (!s->ensureActivationObject()) return false;
  s->scope.pushObject(s->activation, true);
  return true;
}

// thisObject must not be null. True says that the call was attempted, not that the method exists:
// a missing method leaves out undefined. The depth test covers an aborted call that pushed
// nothing.
bool Interpreter::callMethodNow(ScriptObject* thisObject, const char* name, ScriptValue& out) {
  out.clear();
  NameReference methodName(engine->intern(name));
  if (!methodName || engine->aborted()) return false;
  int32_t depth = engine->stack.count;
  if (callFunction(thisObject, thisObject->timeline, methodName.get(), 0, false, nullptr)) runPendingActions(1);
  if (engine->stack.count > depth) engine->popValue(out);
  return true;
}
