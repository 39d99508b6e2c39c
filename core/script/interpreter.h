#pragma once
// The interpreter of action code, and the conversions and comparisons every operator uses.
// It is the engine's host for conversions and calls, and reaches the clips through a
// ScriptClipHost.
//
// Script calls never recurse in C++: a call pushes an ActionContext and the loop goes on
// with the top of the context stack. Only natives, accessors, watches, conversion methods
// and event dispatch enter a nested run, at most kMaxNestedRuns deep.
#include <cstdint>

#include "core/movie/action_sink.h"
#include "core/script/action_queue.h"
#include "core/script/clip_host.h"
#include "core/script/script_host.h"
#include "core/script/script_value.h"

class ScriptEngine;
class ScriptObject;
class Timeline;
struct Utf16String;

// Nested interpreter runs stop (and abort the scripts) at this depth.
inline constexpr int32_t kMaxNestedRuns = 256;
// The time-out is checked each time the action counter wraps.
inline constexpr uint32_t kActionsPerTimeoutCheck = 65536;

// Hints of toPrimitive.
enum class PrimitiveHint : int32_t { None = 0, Number = 1, Text = 2 };

// Why a code loop stopped.
enum class CodeStop : int32_t { Ended, CallPushed, Aborted, Returned, Vanished };

class Interpreter : public ScriptHost, public ActionSink {
 public:
  // Installs itself as the engine's host (until it goes; it must go before the engine).
  // clips null takes the neutral clip host.
  Interpreter(ScriptEngine* engine, ScriptClipHost* clips = nullptr);
  ~Interpreter() override;
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // ---- queues and contexts
  void pushActionContext(ActionContext* context);
  void popActionContext();
  // Pushes contexts for the construction and initialisation queues when they have work and
  // the top runs the main (or construction) queue; answers whether one was pushed.
  bool scheduleQueuedActions();
  // The version of the top context, else the root movie's.
  int runningVersion() const;
  // Queues the action tags of the frame on the main queue, then runs them.
  bool runFrameActions(Timeline* timeline, int32_t frame);
  // Runs everything waiting on the queues and the context stack (see interpreter.cpp).
  void runPendingActions(int32_t nested) override;
  // Opens the four queues again (a new main movie after an abort).
  void reopenQueues();
  // A new main movie: the abort flag is cleared and the queues open again, so an abort in
  // one movie does not silence every later one.
  void mainMovieOpened() override;
  // Asks the host whether to stop once the run took longer than the time limit.
  void checkScriptTimeout();

  // ---- the queues as clip events and buttons reach them (interpreter_queues.cpp)
  ActionSink* actionSink() override { return this; }
  bool queueActions(ActionQueue* given, ActionQueueKind kind, Timeline* timeline, const uint8_t* code,
                    int32_t length, int32_t eventIndex, SecurityContext* context) override;
  uint32_t handledEvents(Timeline* timeline) override;
  void cancelTimeline(Timeline* timeline, bool spareEvents, bool deferredToo) override;
  void forgetTimeline(Timeline* timeline) override;

  // ---- conversions and comparisons (conversions.cpp)
  double toNumber(const ScriptValue& value) override { return toNumber(value, false); }
  double toNumber(const ScriptValue& value, bool nanDefault);
  static int32_t numberToInt32(double x);
  int32_t toInt32(const ScriptValue& value) override { return numberToInt32(toNumber(value)); }
  bool toBoolean(const ScriptValue& value);
  char* toText(const ScriptValue& value) override;
  // A string of the running version's kind in out (shared when it already is one).
  void toUtf16String(const ScriptValue& value, Utf16String& out);
  bool toPrimitive(const ScriptValue& value, ScriptValue& out, PrimitiveHint hint);
  bool boxPrimitive(const ScriptValue& value, ScriptValue& out);
  // Replaces a primitive by its box; the object, or null.
  ScriptObject* toObjectInPlace(ScriptValue& value);
  ScriptObject* toObject(const ScriptValue& value) override;
  // A new reference of the member name of a value, or null.
  InternedName* toMemberName(const ScriptValue& value);
  const char* typeName(const ScriptValue& value);
  bool valuesEqual(const ScriptValue& a, const ScriptValue& b);
  // 1 less, 0 not less, -1 undefined.
  int lessThan(const ScriptValue& a, const ScriptValue& b);
  // The running code is queued code of a movie below version 5.
  bool legacy() const;

  // ---- calls, variables and members (calls.cpp)
  // Calls a function (given, or the member name of thisObject, or the variable name of the
  // timeline) with argumentCount values from the stack. Leaves exactly one value for the
  // caller unless a script context was pushed (true; its result comes when it ends).
  bool callFunction(ScriptObject* thisObject, Timeline* timeline, InternedName* name, int32_t argumentCount,
                    bool constructor, ScriptObject* function);
  bool callFunction(ScriptObject* thisObject, InternedName* name, int32_t argumentCount,
                    ScriptObject* function) override {
    return callFunction(thisObject, nullptr, name, argumentCount, false, function);
  }
  // Calls a method by text with no arguments and runs it at once; the result in out.
  bool callMethodNow(ScriptObject* thisObject, const char* name, ScriptValue& out);
  bool getVariable(Timeline* target, InternedName* name, ScriptValue& out);
  void setVariable(Timeline* target, InternedName* name, const ScriptValue& value);
  bool deleteVariable(Timeline* target, InternedName* name);
  // The member through the prototype chain (getters run); false when missing.
  bool getMember(ScriptObject* object, InternedName* name, ScriptValue& out) {
    return getMember(object, name, out, nullptr);
  }
  // The same; holder (when given) receives the object whose prototype link led to the one
  // that had the member (code of version 7 and later), else null. A super proxy (an object
  // linked to others) starts the search above the object its links end at.
  // With withResolver, a name no object of the chain has is asked of the first resolution
  // handler member met on it.
  bool getMember(ScriptObject* object, InternedName* name, ScriptValue& out, ScriptObject** holder,
                 bool withResolver = false);
  bool isInstanceOf(const ScriptValue& object, const ScriptValue& constructor);
  char* targetPath(Timeline* clip) override;
  ScriptObject* resolveTargetPath(const char* path) override { return clips->resolveTargetPath(path); }
  // The global object's class of that name gives the object its constructor and prototype.
  bool attachClassByText(ScriptObject* object, const char* className, bool fromVersion6) override;
  // Null, then the enumerable member names of the object and its prototypes, each once.
  void pushMemberNames(ScriptObject* object);
  // Drops count values (at most the stack's depth).
  void dropValues(int32_t count);
  // The global object and what running contexts keep (collector.cpp).
  void markRoots(ObjectMarker& marker) override;
  // The running domain's global object becomes the outermost scope (global_setup.cpp).
  void useGlobalObject(ScriptObject* global);

  // ---- fields (the engine is ScriptHost::engine)
  ScriptClipHost* clips;
  ActionQueue initQueue;
  ActionQueue constructionQueue;
  ActionQueue mainQueue;
  ActionQueue deferredQueue;
  ActionContext* contexts = nullptr;  // the top
  int32_t contextCount = 0;
  ScriptObject* globalObject = nullptr;  // counted; the outermost scope of queued code
  // 0 none; 1 a thrown value propagates (the newest unwind value); 2 a return is pending
  // while finally parts run (its value is on the stack).
  int32_t exceptionState = 0;
  // With a player these follow its fields (limits, start time, depth) at each run.
  int32_t scriptDepth = 0;
  uint32_t scriptStartTime = 0;
  uint32_t startTime = 0;  // GetTime answers the clock minus this
  uint16_t actionCounter = 0;
  int32_t recursionLimit = 256;
  int32_t scriptTimeLimit = 15000;
  int32_t rootVersion = 7;  // the root movie's version without a player
  DeferredFreeList deferredFrees;
  // The run registers of the innermost run (code outside register-form functions).
  ScriptValue* runRegisters = nullptr;

 private:
  struct RunState;
  CodeStop runCode(ActionContext* s, ActionQueueEntry* entry, RunState& run);
  bool dispatchException(ActionContext* s, const uint8_t*& pc, RunState& run, CodeStop& stop);
  bool appendToRegisterText(ScriptValue* registers, int32_t registerCount, const uint8_t* next, const uint8_t* end);
  void finishRun(bool outermost, bool nested);
  // Makes the function of a definition action; the position after its body, or null when
  // the operands or the body do not lie inside the list.
  const uint8_t* defineFunction(ActionContext* s, ActionQueueEntry* entry, const uint8_t* op, const uint8_t* opEnd,
                                bool registerForm);
  // Makes a deferred activation object and puts it innermost on the scope chain; false
  // when there is none.
  bool ensureFunctionActivation(ActionContext* s);
  bool callScriptFunction(ScriptObject* function, ScriptValue& thisValue, Timeline* timeline, int32_t argumentCount,
                          bool constructor, ScriptObject* holder = nullptr);
  bool queueFrameTags(ActionQueue& queue, Timeline* timeline, int32_t frame);
  ScriptClipHost neutralClips_;
  ScriptHost* previousHost_;
};
