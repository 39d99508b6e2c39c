// The run loop: contexts, entries and the code loop.
//
// runPendingActions takes the top context of the stack and runs the entries of its queue.
// A call action does not recurse: the callee's context is pushed, the caller's entry is
// moved on to the next action, and the loop picks up the new top; when the callee's
// context is popped the caller's entry resumes where it stopped. Only natives, accessors,
// watches, conversion methods and event dispatch nest a run, bounded by kMaxNestedRuns.
//
// Every entry carries the bounds of its list. An action whose header, operands, body or
// jump target would leave the list ends the entry as code 0 does, so no byte outside the
// list is ever read.
#include "core/script/interpreter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_encoding.h"
#include "core/foundation/text_functions.h"
#include "core/foundation/utf16_string.h"
#include "core/movie/movie.h"
#include "core/movie/stream_reader.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_stage.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/script/clip_reference.h"
#include "core/script/constant_pool.h"
#include "core/script/opcodes.h"
#include "core/script/script_engine.h"
#include "core/script/script_object.h"
#include "core/script/script_records.h"
#include "core/script/script_text.h"

namespace {

// The text legacy code gets for a division by zero or NaN.
constexpr char kDivisionErrorText[] = "#DIV/0";
// Clips made or moved by script live at these depths; only they can be removed by script.
constexpr int32_t kFirstScriptDepth = 0x4000;
constexpr int32_t kLastScriptDepth = 0x103fff;


// Operands are little-endian and need no alignment: the bytes 34 12 give 0x1234.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The same two bytes as a signed distance: FB FF is 65531 unsigned and -5 here, which is how a
// branch goes backward.
int16_t readS16(const uint8_t* p) { return static_cast<int16_t>(readU16(p)); }
// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not shift
// into the sign of an int.
uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A NUL-terminated text inside [p, limit), or null when it is not terminated there.
const char* boundedText(const uint8_t* p, const uint8_t* limit) {
  if (p >= limit) return nullptr;
  // The search stops at the limit, so a later strlen on the answer stays inside the operands as
  // well. Callers treat null as the end of the entry or of the operand.
  const void* nul = std::memchr(p, 0, static_cast<size_t>(limit - p));
  return nul ? reinterpret_cast<const char*>(p) : nullptr;
}

// Toward zero to 64 bits, the low 32 bits as a signed integer; NaN, infinities and
// magnitudes of 2^63 or more give 0.
int32_t truncateToInt32(double x) {
  // Written as a negated "less than" so that NaN, which fails every comparison, also ends up here.
  // Without this test the conversion to 64 bits would be undefined for such values.
  if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
  // For example, 4294967298.7 becomes 4294967298, whose low 32 bits are 2, and 3000000000 becomes
  // -1294967296.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
}

// Zero stands for "no movie or no version known". The run loop then keeps the version the context
// has, or takes the root's.
int movieVersionOf(Timeline* timeline) {
  return timeline && timeline->movie ? timeline->movie->version : 0;
}

}  // namespace

// ---- the player's entries

void ScriptEngine::runPendingActions(int32_t nested) { host->runPendingActions(nested); }
void ScriptEngine::mainMovieOpened() { host->mainMovieOpened(); }

// ---- construction

Interpreter::Interpreter(ScriptEngine* scriptEngine, ScriptClipHost* clipHost)
    : clips(clipHost ? clipHost : &neutralClips_), previousHost_(scriptEngine->host) {
  // The initializer list has already kept the former host, so the destructor can put it back.
  // Replacing the engine's host before that would lose it.
  engine = scriptEngine;
  engine->host = this;
}

// Contexts go first, while the queues they point at and the engine still exist, because each pop
// also resets the running version. The former host comes back only if this interpreter is still
// the engine's host, so one installed later is not displaced.
Interpreter::~Interpreter() {
  while (contexts) popActionContext();
  initQueue.freeEntries();
  constructionQueue.freeEntries();
  mainQueue.freeEntries();
  deferredQueue.freeEntries();
  if (globalObject) globalObject->release();
  engine->cutStackTo(0);
  while (engine->unwindValues) engine->popUnwindValue(nullptr);
  if (engine->host == this) engine->host = previousHost_;
}

// ---- contexts

void Interpreter::pushActionContext(ActionContext* context) {
  // The contexts form a linked stack whose head is the running one. The count has to move with it,
  // since a called frame compares it with the recursion limit.
  context->next = contexts;
  contexts = context;
  ++contextCount;
}

// Does nothing on an empty stack. The version is set after the unlink, so the engine takes on the
// version of the context that resumes, or the root's when none is left.
void Interpreter::popActionContext() {
  ActionContext* context = contexts;
  if (!context) return;
  contexts = context->next;
  --contextCount;
  freeScriptRecord(context);
  engine->setRunningVersion(runningVersion());
}

// Puts waiting work above the current context: init actions before construction, construction
// before the main queue. Construction is pushed first and init second, so init ends on top and
// runs first. While a called function or a called frame is on top, nothing is pushed and the work
// waits until that context is popped. True tells the run loop that its top has changed.
bool Interpreter::scheduleQueuedActions() {
  if (engine->aborted()) return false;
  bool pushed = false;
  if ((!contexts || contexts->queue == &mainQueue) && !constructionQueue.empty()) {
    if (ActionContext* c = makeScriptRecord<ActionContext>(engine)) {
      c->queue = &constructionQueue;
      // The queue is a member of the interpreter, so freeing the context must not free it too.
      c->ownsQueue = 0;
      pushActionContext(c);
      pushed = true;
    }
  }
  if ((!contexts || contexts->queue == &mainQueue || contexts->queue == &constructionQueue) && !initQueue.empty()) {
    if (ActionContext* c = makeScriptRecord<ActionContext>(engine)) {
      c->queue = &initQueue;
      c->ownsQueue = 0;
      pushActionContext(c);
      pushed = true;
    }
  }
  return pushed;
}

// A context that has not run an entry yet may have no version of its own; the root movie's version
// stands in for it.
int Interpreter::runningVersion() const {
  if (contexts && contexts->version > 0) return contexts->version;
  return rootVersion;
}

// Undoes the closing that finishRun does after an abort.
void Interpreter::reopenQueues() {
  initQueue.closed = 0;
  constructionQueue.closed = 0;
  mainQueue.closed = 0;
  deferredQueue.closed = 0;
}

// A new main movie starts without the abort of the one before it. Both steps are needed, since an
// abort also leaves the queues closed.
void Interpreter::mainMovieOpened() {
  engine->clearAbort();
  reopenQueues();
}

void Interpreter::checkScriptTimeout() {
  if (engine->aborted()) return;  // already ending: no second question
  uint32_t now = currentTime();
  // Up to and including the limit the script goes on. A refusal to stop restarts the measurement,
  // so the question comes again after another full limit and not at the next check.
  if (timeDifference(now, scriptStartTime) <= scriptTimeLimit) return;
  // A clip host given to the constructor is asked itself. With the built-in neutral one, the
  // question goes to the player's host if there is a player.
  bool stop = clips != &neutralClips_ || !engine->player ? clips->askAbortScript() : engine->player->hostAskAbortScript();
  if (stop) engine->abortScripts();
  else scriptStartTime = currentTime();
}

// ---- frames

bool Interpreter::queueFrameTags(ActionQueue& queue, Timeline* timeline, int32_t frame) {
  // The stream is brought up to date before its length is read. The reader is then copied, so this
  // walk from the first tag leaves the timeline's own position where it was.
  timeline->syncStream();
  StreamReader r = timeline->reader;
  r.position = timeline->firstTagPosition;
  int32_t available = timeline->bytesAvailable;
  if (available > r.dataLength) available = r.dataLength;
  int32_t current = 0;
  for (;;) {
    int32_t code = r.readTagHeader(available);
    if (code == kReadBadData) {
      if (TimelineStage* stage = timeline->stage()) stage->setCorruptDataFlag();
      return false;
    }
    // Running out of tags before the wanted frame's end tag gives false, yet the actions queued so
    // far stay queued. While a movie is still loading, a frame can therefore run in part.
    if (code < 0 || code == tagValue(TagCode::StreamEnd)) return current > frame;
    // A tag that has arrived only in part is cut at the loaded bytes, so the entry's bounds never
    // go past them.
    int32_t bodyEnd = r.tagEnd < available ? r.tagEnd : available;
    if (code == tagValue(TagCode::FrameEnd)) {
      if (current == frame) return true;
      // Frames count from 0: the first end tag closes frame 0 and moves on to frame 1. For frame
      // 2, two end tags are passed before any actions are queued.
      ++current;
    } else if (current == frame && code == tagValue(TagCode::FrameActions) && r.position < bodyEnd) {
      queue.enqueue(engine, r.data + r.position, r.data + bodyEnd, timeline, -1, nullptr);
    }
    r.position = r.tagEnd;
  }
}

// Asks for a run that may not nest. Called from inside a running script, it only queues the
// actions, and the run already under way gets to them.
bool Interpreter::runFrameActions(Timeline* timeline, int32_t frame) {
  if (!timeline || frame < 0) return false;
  bool found = queueFrameTags(mainQueue, timeline, frame);
  runPendingActions(0);
  return found;
}

// ---- the run

struct Interpreter::RunState {
  // Four registers shared by the contexts of this run that bring none of their own. They last as
  // long as the run, so a nested run does not disturb those of the outer one.
  ScriptValue registers[4];
  // Actions still to be passed over after a wait for a frame that has not loaded. It counts whole
  // actions, not bytes.
  int32_t skipCount = 0;
};

// Runs the context on top, and all that gets pushed above it, until that context is popped. With
// nested set to 0 the call is refused while another run is active. Anything else allows a run
// inside a run, as needed by callers that must have the result at once.
void Interpreter::runPendingActions(int32_t nested) {
  if (!contexts && mainQueue.empty() && initQueue.empty() && constructionQueue.empty()) return;
  Player* player = engine->player;
  if (player && !player->movieReady) return;
  if (engine->aborted()) return;
  if (scriptDepth > 0 && !nested) return;
  // The first run of a player's code builds the global object of its domain.
  if (!globalObject && player) engine->globalObject(true);
  if (player) {
    recursionLimit = player->recursionLimit;
    scriptTimeLimit = player->scriptTimeLimit;
    startTime = static_cast<uint32_t>(player->startTime);
    rootVersion = player->rootMovie.version > 0 ? player->rootMovie.version : rootVersion;
  }
  // Nested runs share the start time of the outermost one, so a script cannot win more time by
  // calling back into the interpreter.
  if (scriptDepth == 0) scriptStartTime = currentTime() & kClockMask;
  // At the limit the scripts are aborted but the function goes on. The loop below is then not
  // entered, and the cleanup still brings depth and registers back.
  if (++scriptDepth >= kMaxNestedRuns) engine->abortScripts();
  if (player) player->scriptDepth = scriptDepth;
  // With no context at all, the main queue gets one. A caller that has just pushed a function's
  // context finds it on top and runs that instead.
  if (!contexts) {
    if (ActionContext* base = makeScriptRecord<ActionContext>(engine)) {
      base->queue = &mainQueue;
      base->ownsQueue = 0;
      pushActionContext(base);
    }
  }
  RunState run;
  ScriptValue* outerRegisters = runRegisters;
  runRegisters = run.registers;
  // The context below the present top marks the end. If A was running and a native pushed B, the
  // stop point is A: B and whatever it calls run here, and A is left to the outer loop. With one
  // context in all, the stop point is null and the stack is emptied.
  ActionContext* stopPoint = contexts ? contexts->next : nullptr;

  while (contexts && contexts != stopPoint && !engine->aborted()) {
    scheduleQueuedActions();
    ActionContext* s = contexts;
    bool restart = false;
    bool finished = false;
    // The head is read anew on each pass, because the entry before it may have removed, added or
    // cleared entries.
    while (ActionQueueEntry* entry = s->queue->head) {
      if (engine->aborted()) break;
      // Code that has just run may have queued init or construction work. It has to run before the
      // next entry of this queue, so the outer loop starts again with the new top.
      if (scheduleQueuedActions()) {
        restart = true;
        break;
      }
      Timeline* timeline = entry->target;
      CurrentMovieScope movieScope;
      if (Player* player = engine->player) movieScope.enterOnce(player, timeline && timeline->movie ? timeline->movie : &player->rootMovie);
      // An entry runs under the version of its clip's movie, so one queue can mix movies of
      // different versions. The root's version is the last resort.
      if (timeline && movieVersionOf(timeline) > 0) s->version = movieVersionOf(timeline);
      else if (s->version <= 0) s->version = rootVersion;
      // Called functions are not legacy, whatever their version; here the flag decides what a
      // division by zero pushes.
      s->legacy = s->version < 5 && s->callKind == CallKind::Queued;
      engine->setRunningVersion(s->version);
      if (entry->event != -1 && timeline && timeline->scriptObject) {
        // An event entry calls the handler method of that name on the clip's own object.
        const char* handler = eventHandlerName(entry->event);
        int32_t depth = engine->stack.count;
        NameReference name(handler && !isTextFieldNotificationIndex(entry->event) ? engine->intern(handler) : nullptr);
        if (name && callFunction(timeline->scriptObject, timeline, name.get(), 0, false, nullptr)) runPendingActions(1);
        // The handler's result is of no use here. Without this drop, each event would leave a
        // value on the stack.
        if (engine->stack.count > depth) engine->dropTop();
      }
      if (!entry->code) {
        // A construction marker gives the clip its class before its first frame's actions;
        // any other entry without code is finished.
        bool construct = s->queue == &constructionQueue && entry->event == -1 && timeline;
        // The marker leaves the queue before the class is built, so a look at the queue in the
        // meantime finds the next entry, not this one again.
        s->queue->popFront();
        if (construct) engine->constructClipClass(timeline);
        continue;
      }
      if (!s->activation && !s->lazyActivation) {
        // Made on the first entry and kept for later ones. "this" is the clip and is hidden from
        // enumeration, so a loop over the locals does not list it.
        s->ensureActivationObject();
        if (timeline && s->activation) {
          ScriptValue self;
          if (self.setClip(timeline))
            s->activation->setProperty(engine->wellKnown(WellKnownName::This), self, false, PropertyFlags::DontEnumerate);
          s->ownTimeline = timeline;
        }
      }
      // Names are searched from the last scope to the first: locals, then the clip, then the
      // global object. A resumed entry keeps its chain, since it may have stopped inside a with
      // block whose scope is still in use.
      if (s->callKind == CallKind::Queued && !entry->resumed) {
        s->scope.clear();
        s->scope.engine = engine;
        if (globalObject) s->scope.pushObject(globalObject, false);
        if (timeline && timeline->scriptObject) s->scope.pushObject(timeline->scriptObject, false);
        if (s->activation) s->scope.pushObject(s->activation, true);
      }
      // A target set by one entry does not carry over to the next, but it must survive a call made
      // in the middle of an entry.
      if (!entry->resumed) {
        s->currentTarget = nullptr;
        s->targetSet = 0;
      }
      // Cleared before the code runs, because a call inside it sets the mark again and that
      // setting has to last.
      entry->resumed = false;
      CodeStop stop = runCode(s, entry, run);
      // A return outside a function ends just this entry. Its value is dropped, and turning the
      // stop into Ended lets the rest of the queue run.
      if (stop == CodeStop::Returned && s->callKind == CallKind::Queued) {
        engine->dropTop();
        stop = CodeStop::Ended;
      }
      // For a pushed call the entry stays at the head with its position saved. Removing it here
      // would lose the caller's remaining actions.
      if (stop != CodeStop::Ended) {
        if (stop == CodeStop::Returned) finished = true;
        break;
      }
      // With scopes and try blocks hold positions inside this entry's list, so they must not be
      // left for the next entry.
      if (s->callKind == CallKind::Queued) {
        s->scope.clear();
        while (s->tryBlocks) s->popTryBlock();
      }
      s->queue->popFront();
      // Nobody in this context caught the throw. A called function ends and leaves the state at 1,
      // so the caller's loop finds it at its next action. Queued code has no caller: the value is
      // discarded and the next entry runs as usual.
      if (exceptionState == 1) {
        if (s->callKind != CallKind::Queued) {
          finished = true;
          break;
        }
        exceptionState = 0;
        engine->popUnwindValue(nullptr);
      }
      if (s->callKind == CallKind::Queued) s->releaseLocals();
    }
    if (engine->aborted()) break;
    if (restart) continue;
    // The new top has to run first. Popping here would remove the callee instead of the context
    // that has just stopped.
    if (contexts != s) continue;  // a call or a called frame pushed a context
    if (!finished && s->queue->head) continue;
    // The top context has finished.
    if (s->callKind == CallKind::Function && !s->returned && exceptionState != 1) engine->pushSlot();
    // A function that ends without a return is given Undefined by the line above, so the caller
    // finds a result. A constructor's returned value is dropped, since it is not the result of the
    // construction. With a throw pending neither applies, because the thrown value travels on the
    // unwind stack.
    if (s->callKind == CallKind::Constructor && s->returned && exceptionState != 1) engine->dropTop();
    popActionContext();
  }

  for (ScriptValue& r : run.registers) r.clear();
  runRegisters = outerRegisters;
  // The depth still counts this run, so below 2 means the outermost one. Lowering it first would
  // make the run around this one look finished.
  finishRun(scriptDepth < 2, nested != 0);
  --scriptDepth;
  if (player) player->scriptDepth = scriptDepth;
  engine->setRunningVersion(runningVersion());
}

// Work for the moment when no other run is active. Freeing waits until then because an outer loop
// may still hold pointers to contexts and entries.
void Interpreter::finishRun(bool outermost, bool nested) {
  if (!outermost) return;
  deferredFrees.freeAll();
  script_records::drainFreeLists();
  // An abort throws away everything waiting, including what other code queued. The queues then
  // stay closed until a new main movie opens them.
  if (engine->aborted()) {
    while (contexts) popActionContext();
    mainQueue.freeEntries();
    deferredQueue.freeEntries();
    initQueue.freeEntries();
    constructionQueue.freeEntries();
    mainQueue.closed = deferredQueue.closed = initQueue.closed = constructionQueue.closed = 1;
    engine->cutStackTo(0);
    while (engine->unwindValues) engine->popUnwindValue(nullptr);
    exceptionState = 0;
    return;
  }
  // A nested run can be the outermost one, as when a focus method is called from outside. Its
  // caller still has values on the stack and cuts it back itself, so the stack is cleared for
  // plain runs only.
  if (!nested) {
    engine->cutStackTo(0);
    while (engine->unwindValues) engine->popUnwindValue(nullptr);
    exceptionState = 0;
    engine->collectGarbage();
  }
}

// ---- exceptions and try blocks

// Compares the try blocks with the position and dispatches a pending throw or return.
// Answers false when the code loop must stop (stop says why).
bool Interpreter::dispatchException(ActionContext* s, const uint8_t*& pc, RunState& run, CodeStop& stop) {
  // State 0 means nothing is pending, 1 a throw and 2 a return; a block with its phase set is
  // running its finally part. Each pass either settles the state or drops the innermost block and
  // looks at the next, so the loop ends when the blocks run out. On true, the position may have
  // moved into a catch or finally part.
  for (;;) {
    TryBlock* t = s->tryBlocks;
    if (t && t->phase && t->owner == s && !(pc >= t->finallyStart && pc < t->finallyEnd)) {
      // The finally part is done: what was pending before it goes on. A pending return
      // keeps the value given before the finally part, which sits just above the depth.
      exceptionState = t->savedState;
      // The kept return value lies in slot stackDepth, so cutting to one more than the depth
      // removes what the finally part left and spares the value.
      if (exceptionState == 2) engine->cutStackTo(t->stackDepth + 1);
      s->popTryBlock();
      continue;
    }
    if (exceptionState == 0) {
      // The body was left with nothing pending, by running off its end or by a jump. The block is
      // over, and a finally part reached from there runs as ordinary code.
      if (t && !t->phase && !(pc >= t->tryStart && pc < t->tryEnd)) {
        s->popTryBlock();
        continue;
      }
      return true;
    }
    // A return has no business with a catch part, so it passes blocks that have nothing else.
    if (exceptionState == 2 && t && !t->finallyStart) {
      s->popTryBlock();
      continue;
    }
    // No block is left. A pending return is carried out now, its value still on the stack. A throw
    // ends this list with the state kept at 1, which tells the run loop to pass it to the caller.
    if (!t) {
      if (exceptionState == 2) {
        exceptionState = 0;
        s->returned = 1;
        stop = CodeStop::Returned;
      } else {
        stop = CodeStop::Ended;
      }
      return false;
    }
    if (exceptionState == 1 && t->catchStart) {
      pc = t->catchStart;
      ensureFunctionActivation(s);  // below the catch scope
      ScriptValue scopeObject;
      scopeObject.setNewObject(engine);
      ScriptValue thrown;
      engine->popUnwindValue(&thrown);
      if (t->catchRegister >= 0) {
        // The catch register belongs to the function's own set if it has one, otherwise to the
        // run's four. A number outside the set loses the thrown value but the catch part still
        // runs.
        ScriptValue* registers = s->registers ? s->registers : run.registers;
        int32_t count = s->registers ? s->registerCount : 4;
        if (t->catchRegister < count) registers[t->catchRegister].assign(thrown);
      } else if (scopeObject.isObject() && t->catchName) {
        // The caught value is a property of a fresh object placed on the scope chain, so its name
        // hides an outer variable of the same name without overwriting it.
        scopeObject.object->setPropertyByText(t->catchName, thrown, false, 0);
      }
      if (scopeObject.isObject() && !s->scope.full()) {
        if (ClipReference* reference = ClipReference::create(engine, scopeObject.object, true)) {
          // The bounds let the code loop take this scope off again as soon as the position leaves
          // the catch part, just as for a with block.
          reference->withStart = t->catchStart;
          reference->withEnd = t->catchEnd;
          s->scope.pushReference(reference);
        }
      }
      // The block must outlive its catch part, or a throw or return from there would miss the
      // finally part. The catch range therefore becomes the guarded range, and the catch start is
      // cleared so that the block does not catch its own second throw.
      if (t->finallyStart) {
        t->tryStart = t->catchStart;
        t->tryEnd = t->catchEnd;
        t->catchStart = t->catchEnd = nullptr;
      } else {
        engine->cutStackTo(t->stackDepth);
        s->popTryBlock();
      }
      exceptionState = 0;
      return true;
    }
    if (!t->phase && t->finallyStart) {
      ScriptValue returned;
      // The return value is lifted off, the leftovers of the body are cut away, and the value goes
      // back on. With a depth of 3 and six values on the stack, four remain, the value in slot 3,
      // where the end of the finally part expects it.
      if (exceptionState == 2) engine->popValue(returned);
      engine->cutStackTo(t->stackDepth);
      if (exceptionState == 2) engine->pushMove(returned);
      pc = t->finallyStart;
      t->phase = 1;
      t->owner = s;
      // What was pending is put aside in the block while the finally part runs with a clear state.
      // Otherwise the very next action would be taken for another throw or return.
      t->savedState = exceptionState;
      exceptionState = 0;
      return true;
    }
    // A block whose finally part runs in another context: it cannot take this one.
    s->popTryBlock();
  }
}

// ---- the code loop

// r = r + text, as "push reg r, text; add; store_register r": two strings of the running
// kind, the left one the very record of register r, which the store overwrites next.
// The register lets go of it first, so an unshared record grows in place instead of
// being copied on every append. Nothing runs between the add and the store.
bool Interpreter::appendToRegisterText(ScriptValue* registers, int32_t registerCount, const uint8_t* next,
                                       const uint8_t* end) {
  // Needs two values and a whole store action after the add: its code, two length bytes and the
  // register number, 4 bytes in all. Every test comes before the first change, so on false the
  // ordinary add finds the stack and the register untouched.
  ValueStack& st = engine->stack;
  if (st.count < 2 || end - next < 4 || next[0] != static_cast<uint8_t>(ActionCode::StoreRegister) ||
      readU16(next + 1) != 1 || next[3] >= registerCount)
    return false;
  ScriptValue& a = st.slots[st.count - 2];
  ScriptValue& b = st.slots[st.count - 1];
  ScriptValue& r = registers[next[3]];
  const uint8_t legacy = engine->runningVersion() < 6 ? 1 : 0;
  if (!a.isString() || !b.isString() || !a.string || !b.string || a.sourcePath || b.sourcePath ||
      a.string->legacy != legacy || b.string->legacy != legacy || !r.isString() || r.string != a.string ||
      r.sourcePath)
    return false;
  r.clear();
  Utf16String text;
  text.data = a.string;  // takes the slot's reference
  text.append(b.borrowString());
  // Growing may have moved the text to another record, so the slot takes whatever record came out.
  // The store that follows then copies it to the register.
  a.string = text.data;
  engine->dropTop();
  return true;
}

// Runs one entry from its saved position until the list ends, a call is pushed, the function
// returns or the scripts are aborted. An action is one code byte; higher codes add a 16-bit length
// and that many operand bytes. The caller acts on the answer: only after Ended may the entry be
// taken off the queue and the next one started.
CodeStop Interpreter::runCode(ActionContext* s, ActionQueueEntry* entry, RunState& run) {
  ScriptEngine* const e = engine;
  // The flag is read through its address before each action, since a call to the host or to a
  // nested run can set it at any time.
  const std::int32_t* const abortFlag = e->abortFlagAddress();
  const uint8_t* const begin = entry->begin;
  const uint8_t* const end = entry->end;
  const uint8_t* pc = entry->code;
  const int version = s->version;
  ScriptValue* registers = s->registers ? s->registers : run.registers;
  const int32_t registerCount = s->registers ? s->registerCount : 4;
  CodeStop stop = CodeStop::Ended;

  // A set target that was not found is null and stays null: clip actions then do nothing, instead
  // of falling on the entry's own clip.
  auto target = [&]() -> Timeline* { return s->targetSet ? s->currentTarget : entry->target; };
  auto pushBoolean = [&](bool b) {
    if (e->pushSlot()) e->top().setBoolean(b ? 1 : 0);
  };
  auto pushText = [&](const char* text, int textVersion) {
    if (e->pushSlot()) e->top().setString(text, textVersion);
  };
  // Takes over the buffer and frees it after the push. A null text goes on the stack as an empty
  // one, so the action still leaves its result.
  auto pushOwnedText = [&](char* text) {
    pushText(text ? text : "", version);
    freeMemory(text);
  };
  auto popTextValue = [&]() -> char* { return e->popText(); };
  // Both operands of a binary operator, b first.
  auto popPair = [&](ScriptValue& a, ScriptValue& b) {
    e->popValue(b);
    e->popValue(a);
  };
  // Numbers on top: the operation happens in the slot of a.
  auto bothNumbersOnTop = [&]() -> bool {
    int32_t n = e->stack.count;
    if (n < 2) return false;
    const ScriptValue& a = e->stack.slots[n - 2];
    const ScriptValue& b = e->stack.slots[n - 1];
    return a.type == ValueType::Number && b.type == ValueType::Number && !a.sourcePath && !b.sourcePath;
  };
  // A number owns nothing, so lowering the count is enough. The type has to be reset because slots
  // above the count must read as Undefined: slotPush hands them out as they are. It must not be
  // used on a string or an object.
  auto dropNumberTop = [&]() {
    ScriptValue& b = e->stack.slots[e->stack.count - 1];
    b.type = ValueType::Undefined;
    --e->stack.count;
  };
  // A new Undefined top, or null when the push is refused; the common case stays inline.
  auto slotPush = [&]() -> ScriptValue* {
    // The abort flag is part of the test so that the quick path refuses in the same case in which
    // the full push would be asked to decide.
    ValueStack& st = e->stack;
    if (st.count < st.capacity && !*abortFlag) return &st.slots[st.count++];
    return e->pushSlot() ? &e->top() : nullptr;
  };

  const uint8_t* next = pc;
  // The helper below cannot leave the code loop itself, so it reports a branch target outside the
  // list here, and the end of the loop acts on it.
  bool jumpOutside = false;
  // A comparison looks at the actions after it: a not inverts the result (two cancel),
  // and an if that lies wholly inside the list takes the branch instead of a push.
  auto finishComparison = [&](bool result) __attribute__((always_inline)) {
    if (next < end && *next == static_cast<uint8_t>(ActionCode::LogicalNot)) {
      if (next + 1 < end && next[1] == static_cast<uint8_t>(ActionCode::LogicalNot)) {
        next += 2;
      } else {
        result = !result;
        next += 1;
      }
    }
    // Five bytes make up the branch: its code, the length and the 16-bit distance. The distance
    // counts from the byte after it, so next is moved past the branch before the distance is
    // added. Nothing is pushed, just as the branch would have taken the value off again.
    if (end - next >= 5 && *next == static_cast<uint8_t>(ActionCode::If) && readU16(next + 1) == 2) {
      int16_t offset = readS16(next + 3);
      next += 5;
      if (result) {
        next += offset;
        if (next < begin || next > end) jumpOutside = true;
      }
      return;
    }
    pushBoolean(result);
  };

  for (;;) {
    // This has to come before the bounds test. A position at the very end of the list may still
    // have to drop a try block, enter a finally part or hand a throw to the caller. Throw and
    // return rely on it too: inside a try they only set the state and leave the rest to this
    // point.
    if (__builtin_expect(s->tryBlocks != nullptr || exceptionState != 0 || s->scope.withCount > 0, 0)) {
      if ((s->tryBlocks || exceptionState) && !dispatchException(s, pc, run, stop)) return stop;
      if (s->scope.withCount > 0) s->scope.dropEndedWithBlocks(pc);
    }
    if (*abortFlag) return CodeStop::Aborted;
    if (pc < begin || pc >= end) return CodeStop::Ended;
    const uint8_t code = *pc;
    if (code == 0) return CodeStop::Ended;
    const uint8_t* op = pc + 1;
    next = op;
    // With a length of 5, the operands start at pc + 3 and the next action at pc + 8. Both tests
    // are made by subtraction, so no pointer past the list is formed.
    if (code >= kFirstActionWithOperands) {
      if (end - pc < 3) return CodeStop::Ended;
      uint16_t length = readU16(pc + 1);
      op = pc + 3;
      if (end - op < length) return CodeStop::Ended;
      next = op + length;
    }
    const uint8_t* const opEnd = next;
    const int32_t opLength = static_cast<int32_t>(opEnd - op);

    // Passed actions are still measured by their length, so the count cannot end in the middle of
    // one. They take no part in the time check.
    if (run.skipCount > 0) {
      --run.skipCount;
      pc = next;
      continue;
    }

    switch (static_cast<ActionCode>(code)) {
      // ---- timeline control
      case ActionCode::NextFrame:
        if (Timeline* t = target()) clips->nextFrame(t);
        break;
      case ActionCode::PreviousFrame:
        if (Timeline* t = target()) clips->previousFrame(t);
        break;
      case ActionCode::Play:
        if (Timeline* t = target()) clips->play(t);
        break;
      case ActionCode::Stop:
        if (Timeline* t = target()) clips->stop(t);
        break;
      case ActionCode::ToggleQuality:
        clips->toggleQuality();
        break;
      case ActionCode::StopSounds:
        clips->stopSounds();
        break;
      case ActionCode::GotoFrame:
        if (opLength >= 2)
          if (Timeline* t = target()) clips->gotoFrameAndStop(t, readU16(op));
        break;
      case ActionCode::GotoLabel: {
        const char* label = boundedText(op, opEnd);
        if (!label) return CodeStop::Ended;
        if (Timeline* t = target()) clips->gotoLabel(t, label);
        break;
      }
      case ActionCode::WaitForFrame:
        if (opLength >= 3)
          if (Timeline* t = target())
            if (clips->framesLoaded(t) < readU16(op)) run.skipCount = op[2];
        break;
      case ActionCode::WaitForFrameFromStack: {
        char* text = popTextValue();
        Timeline* found = nullptr;
        int32_t frame = 0;
        run.skipCount = 0;
        if (opLength >= 1 && clips->resolveFrameTarget(text, target(), &found, &frame) && found &&
            frame >= clips->framesLoaded(found))
          run.skipCount = op[0];
        freeMemory(text);
        break;
      }
      case ActionCode::GotoFrameFromStack: {
        if (opLength < 1) break;
        uint8_t flags = op[0];
        int32_t bias = (flags & 2) && opLength >= 3 ? readU16(op + 1) : 0;
        char* text = popTextValue();
        Timeline* found = nullptr;
        int32_t frame = 0;
        if (clips->resolveFrameTarget(text, target(), &found, &frame) && found) {
          // Added in 64 bits and clipped: a frame of 2147483647 with a bias of 10 stays at the
          // highest value instead of wrapping to a negative one.
          int64_t biased = static_cast<int64_t>(frame) + bias;
          clips->gotoFrameAndStop(found, biased > INT32_MAX ? INT32_MAX : static_cast<int32_t>(biased));
          if (flags & 1) clips->play(found);
        }
        freeMemory(text);
        break;
      }
      case ActionCode::SetTarget: {
        const char* path = boundedText(op, opEnd);
        if (!path) return CodeStop::Ended;
        // An empty path goes back to the entry's own clip. Other paths start from that clip and
        // not from the current target, so two settings in a row do not add up.
        if (!*path) {
          s->targetSet = 0;
          s->currentTarget = nullptr;
        } else {
          s->targetSet = 1;
          s->currentTarget = clips->findTarget(entry->target, path, 1);
        }
        break;
      }
      case ActionCode::SetTargetFromStack: {
        char* path = popTextValue();
        if (!path || !*path) {
          s->targetSet = 0;
          s->currentTarget = nullptr;
        } else {
          s->targetSet = 1;
          clips->targetMode = 1;
          s->currentTarget = clips->findTarget(entry->target, path, 1);
          clips->targetMode = 0;
        }
        freeMemory(path);
        break;
      }
      case ActionCode::CallFrame: {
        // Each called frame adds a context, so a frame that calls itself would grow the stack
        // without end. The limit turns that into an abort.
        if (contextCount >= recursionLimit) {
          e->abortScripts();
          return CodeStop::Aborted;
        }
        char* text = popTextValue();
        Timeline* found = nullptr;
        int32_t frame = 0;
        bool resolved = clips->resolveFrameTarget(text, target(), &found, &frame) && found;
        freeMemory(text);
        if (!resolved) break;
        ActionContext* called = makeScriptRecord<ActionContext>(e);
        ActionQueue* queue = called ? makeScriptRecord<ActionQueue>() : nullptr;
        if (!queue) {
          freeScriptRecord(called);
          break;
        }
        // The called frame's actions get a queue of their own and run to the end before the caller
        // goes on. In the main queue they would wait behind the caller.
        called->queue = queue;
        queueFrameTags(*queue, found, frame);
        // The position after this action is saved before the loop is left. When the called context
        // is popped, the entry goes on from there.
        entry->code = next;
        entry->resumed = true;
        pushActionContext(called);
        return CodeStop::CallPushed;
      }

      // ---- arithmetic
      case ActionCode::AddNumbers:
        if (bothNumbersOnTop()) {
          e->stack.slots[e->stack.count - 2].number += e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
        } else {
          ScriptValue a, b;
          popPair(a, b);
          // Both operands are already off the stack, because a conversion may run script code that
          // uses it. The left one is converted first, an order that scripts with conversion
          // methods can notice.
          double x = toNumber(a), y = toNumber(b);
          e->pushNumber(x + y);
        }
        break;
      case ActionCode::Subtract:
        if (bothNumbersOnTop()) {
          e->stack.slots[e->stack.count - 2].number -= e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
        } else {
          ScriptValue a, b;
          popPair(a, b);
          double x = toNumber(a), y = toNumber(b);
          e->pushNumber(x - y);
        }
        break;
      case ActionCode::Multiply:
        if (bothNumbersOnTop()) {
          e->stack.slots[e->stack.count - 2].number *= e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
        } else {
          ScriptValue a, b;
          popPair(a, b);
          double x = toNumber(a), y = toNumber(b);
          e->pushNumber(x * y);
        }
        break;
      case ActionCode::Divide: {
        // A zero divisor leaves the quick path, since legacy code gets an error text for it
        // instead of a number. The same goes for NaN, which is caught after the conversion below.
        if (bothNumbersOnTop() && e->stack.slots[e->stack.count - 1].number != 0) {
          double y = e->stack.slots[e->stack.count - 1].number;
          e->stack.slots[e->stack.count - 2].number = divideNumbers(e->stack.slots[e->stack.count - 2].number, y);
          dropNumberTop();
          break;
        }
        ScriptValue a, b;
        popPair(a, b);
        double x = toNumber(a), y = toNumber(b);
        if ((y == 0 || std::isnan(y)) && s->legacy) pushText(kDivisionErrorText, version);
        else e->pushNumber(divideNumbers(x, y));
        break;
      }
      case ActionCode::Modulo:
        if (bothNumbersOnTop()) {
          double y = e->stack.slots[e->stack.count - 1].number;
          e->stack.slots[e->stack.count - 2].number = moduloNumbers(e->stack.slots[e->stack.count - 2].number, y);
          dropNumberTop();
        } else {
          ScriptValue a, b;
          popPair(a, b);
          double x = toNumber(a), y = toNumber(b);
          e->pushNumber(moduloNumbers(x, y));
        }
        break;
      case ActionCode::Increment:
      case ActionCode::Decrement: {
        double delta = code == static_cast<uint8_t>(ActionCode::Increment) ? 1 : -1;
        if (e->stack.count > 0 && e->top().type == ValueType::Number && !e->top().sourcePath) {
          e->top().number += delta;
        } else {
          double x = e->popNumber();
          e->pushNumber(x + delta);
        }
        break;
      }
      case ActionCode::ToInteger:
        if (e->stack.count > 0 && e->top().type == ValueType::Number && !e->top().sourcePath) {
          // The fraction is cut toward zero and the rest wraps at 32 bits: -3.7 gives -3, and
          // 5000000000 gives 705032704.
          e->top().number = truncateToInt32(e->top().number);
        } else {
          double x = e->popNumber();
          e->pushNumber(truncateToInt32(x));
        }
        break;
      case ActionCode::BitAnd:
      case ActionCode::BitOr:
      case ActionCode::BitXor:
      case ActionCode::ShiftLeft:
      case ActionCode::ShiftRight:
      case ActionCode::ShiftRightUnsigned: {
        double x, y;
        if (bothNumbersOnTop()) {
          x = e->stack.slots[e->stack.count - 2].number;
          y = e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
          // The second number is taken off by hand too, so that both paths reach the push below
          // with the operands gone.
          e->top().type = ValueType::Undefined;
          --e->stack.count;
        } else {
          ScriptValue a, b;
          popPair(a, b);
          x = toNumber(a);
          y = toNumber(b);
        }
        int32_t ia = numberToInt32(x), ib = numberToInt32(y);
        double result;
        switch (static_cast<ActionCode>(code)) {
          case ActionCode::BitAnd: result = ia & ib; break;
          case ActionCode::BitOr: result = ia | ib; break;
          case ActionCode::BitXor: result = ia ^ ib; break;
          case ActionCode::ShiftLeft:
            // Shifted as unsigned, because pushing a bit into the sign of a signed value was long
            // undefined. The count uses its low five bits: a shift by 33 is a shift by 1.
            result = static_cast<int32_t>(static_cast<uint32_t>(ia) << (ib & 31));
            break;
          case ActionCode::ShiftRight: result = ia >> (ib & 31); break;
          // The result may exceed the signed range, hence the double. For -1 shifted by 28 this
          // gives 15, while the signed shift above gives -1.
          default: result = static_cast<uint32_t>(ia) >> (ib & 31); break;
        }
        e->pushNumber(result);
        break;
      }
      case ActionCode::Add: {
        if (bothNumbersOnTop()) {
          e->stack.slots[e->stack.count - 2].number += e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
          break;
        }
        if (appendToRegisterText(registers, registerCount, next, end)) break;
        ScriptValue a, b, pa, pb;
        popPair(a, b);
        // Older versions prefer the number form of an object when adding; from 6 on, the object's
        // own preference decides.
        PrimitiveHint hint = version < 6 ? PrimitiveHint::Number : PrimitiveHint::None;
        toPrimitive(a, pa, hint);
        toPrimitive(b, pb, hint);
        // One string is enough to make it a joining: 1 and "2" give "12", not 3. The test looks at
        // the primitive forms, so an object that converts to a string joins as well.
        if (pa.isString() || pb.isString()) {
          Utf16String sa, sb;
          toUtf16String(pa, sa);
          toUtf16String(pb, sb);
          sa.append(sb);
          sb.release();
          if (e->pushSlot()) e->top().adoptUtf16String(sa);
          else sa.release();
        } else {
          double x = toNumber(pa), y = toNumber(pb);
          e->pushNumber(x + y);
        }
        break;
      }

      // ---- comparisons
      case ActionCode::NumbersEqual:
      case ActionCode::NumbersLess: {
        double x, y;
        if (bothNumbersOnTop()) {
          x = e->stack.slots[e->stack.count - 2].number;
          y = e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
          dropNumberTop();
        } else {
          ScriptValue a, b;
          popPair(a, b);
          x = toNumber(a);
          y = toNumber(b);
        }
        // NaN compares as not less here and gives false, unlike the later comparison action, which
        // answers Undefined.
        finishComparison(code == static_cast<uint8_t>(ActionCode::NumbersEqual) ? numbersEqual(x, y) : x < y);
        break;
      }
      case ActionCode::LogicalAnd:
      case ActionCode::LogicalOr: {
        ScriptValue a, b;
        popPair(a, b);
        bool vb = toBoolean(b);
        // The operands were computed before this action, so there is no skipping of code. The left
        // one is merely not converted when the right one settles the result.
        bool result = code == static_cast<uint8_t>(ActionCode::LogicalAnd) ? (vb && toBoolean(a)) : (vb || toBoolean(a));
        finishComparison(result);
        break;
      }
      case ActionCode::LogicalNot: {
        ScriptValue a;
        e->popValue(a);
        pushBoolean(!toBoolean(a));
        break;
      }
      case ActionCode::TextsEqual:
      case ActionCode::TextLess:
      case ActionCode::TextGreater: {
        char* tb = popTextValue();
        char* ta = popTextValue();
        int order = compareScriptText(ta, tb, version);
        freeMemory(ta);
        freeMemory(tb);
        bool result = code == static_cast<uint8_t>(ActionCode::TextsEqual) ? order == 0
                      : code == static_cast<uint8_t>(ActionCode::TextLess) ? order < 0
                                                                            : order > 0;
        finishComparison(result);
        break;
      }
      case ActionCode::Less:
      case ActionCode::Greater: {
        if (bothNumbersOnTop()) {
          double x = e->stack.slots[e->stack.count - 2].number;
          double y = e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
          dropNumberTop();
          // Greater is less with the sides exchanged, so 5 > 3 is tested as 3 < 5 and one
          // comparison serves both actions.
          if (code == static_cast<uint8_t>(ActionCode::Greater)) std::swap(x, y);
          // Undefined is pushed without looking ahead. A following not or branch then runs as its
          // own action and treats it as false.
          if (std::isnan(x) || std::isnan(y)) {
            if (ScriptValue* v = slotPush()) v->clear();
          } else {
            finishComparison(x < y);
          }
          break;
        }
        ScriptValue a, b;
        popPair(a, b);
        int order = code == static_cast<uint8_t>(ActionCode::Less) ? lessThan(a, b) : lessThan(b, a);
        // The order is three-valued: negative for not comparable, which pushes Undefined, 1 for
        // true and 0 for false.
        if (order < 0) e->pushSlot();
        else finishComparison(order == 1);
        break;
      }
      case ActionCode::Equals: {
        if (bothNumbersOnTop()) {
          double x = e->stack.slots[e->stack.count - 2].number;
          double y = e->stack.slots[e->stack.count - 1].number;
          dropNumberTop();
          dropNumberTop();
          finishComparison(numbersEqual(x, y));
          break;
        }
        ScriptValue a, b;
        popPair(a, b);
        // Before version 6 objects are reduced to primitives first, so two objects are compared by
        // their values. Later versions leave the choice to valuesEqual.
        if (version < 6) {
          ScriptValue pa, pb;
          toPrimitive(a, pa, PrimitiveHint::Number);
          toPrimitive(b, pb, PrimitiveHint::Number);
          finishComparison(valuesEqual(pb, pa));
        } else {
          finishComparison(valuesEqual(b, a));
        }
        break;
      }
      case ActionCode::StrictEquals: {
        ScriptValue a, b;
        popPair(a, b);
        // With the types required to match first, 1 and "1" differ here though the plain
        // comparison may find them equal.
        finishComparison(a.type == b.type && valuesEqual(b, a));
        break;
      }
      case ActionCode::InstanceOf: {
        ScriptValue object, constructor;
        popPair(object, constructor);
        finishComparison(isInstanceOf(object, constructor));
        break;
      }

      // ---- texts
      case ActionCode::TextLength:
      case ActionCode::MultibyteLength: {
        char* text = popTextValue();
        bool multibyte = code == static_cast<uint8_t>(ActionCode::MultibyteLength) && version < 6;
        e->pushNumber(scriptTextLength(text, version, multibyte));
        freeMemory(text);
        break;
      }
      case ActionCode::Substring:
      case ActionCode::MultibyteSubstring: {
        // The operands come off in reverse of the order they were pushed: count, index, then the
        // text.
        int32_t count = truncateToInt32(e->popNumber());
        int32_t index = truncateToInt32(e->popNumber());
        char* text = popTextValue();
        bool multibyte = code == static_cast<uint8_t>(ActionCode::MultibyteSubstring) && version < 6;
        // The index counts from 1; the lowest index already means the start.
        int32_t start = index > INT32_MIN ? index - 1 : INT32_MIN;
        pushOwnedText(scriptSubstring(text, start, count, version, multibyte));
        freeMemory(text);
        break;
      }
      case ActionCode::ConcatTexts: {
        char* tb = popTextValue();
        char* ta = popTextValue();
        pushOwnedText(concatTexts(ta ? ta : "", tb ? tb : ""));
        freeMemory(ta);
        freeMemory(tb);
        break;
      }
      case ActionCode::CharCode:
      case ActionCode::MultibyteCharCode: {
        char* text = popTextValue();
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text ? text : "");
        double result;
        // From version 6 texts are UTF-8 and the first character is decoded. Older texts are in
        // the system's code page: with a lead byte, 82 A0 gives 0x82 * 256 + 0xA0 = 33440. An
        // empty text gives 0 in either case.
        if (version >= 6) {
          char16_t unit = 0;
          if (bytes[0]) decodeUtf8Char(reinterpret_cast<const char*>(bytes), &unit);
          result = unit;
        } else if (code == static_cast<uint8_t>(ActionCode::MultibyteCharCode) && bytes[0] &&
                   isSystemLeadByte(bytes[0]) && bytes[1]) {
          result = bytes[0] * 256 + bytes[1];
        } else {
          result = bytes[0];
        }
        freeMemory(text);
        e->pushNumber(result);
        break;
      }
      case ActionCode::CharFromCode:
      case ActionCode::MultibyteCharFromCode: {
        int32_t n = truncateToInt32(e->popNumber());
        // At most three bytes are written, so the fourth zero ends the text in each case. The code
        // 0 therefore gives an empty text.
        char buffer[4] = {0, 0, 0, 0};
        if (version >= 6) {
          encodeUtf8Char(static_cast<char16_t>(n & 0xffff), buffer, buffer + 3);
        } else if (code == static_cast<uint8_t>(ActionCode::MultibyteCharFromCode) && (n & 0xffff) >= 256) {
          buffer[0] = static_cast<char>((n >> 8) & 0xff);
          buffer[1] = static_cast<char>(n & 0xff);
        } else {
          buffer[0] = static_cast<char>(n & 0xff);
        }
        pushText(buffer, version);
        break;
      }
      case ActionCode::ToText: {
        char* text = popTextValue();
        pushOwnedText(text);
        break;
      }
      case ActionCode::Trace: {
        char* text = popTextValue();
        freeMemory(text);
        break;
      }
      case ActionCode::TypeOf: {
        ScriptValue a;
        e->popValue(a);
        pushText(typeName(a), version);
        break;
      }
      case ActionCode::TargetPath: {
        ScriptValue a;
        e->popValue(a);
        Timeline* t = a.isClip() ? a.timeline() : nullptr;
        char* path = t ? clips->targetPath(t, '.') : nullptr;
        if (path) pushText(path, movieVersionOf(t) > 0 ? movieVersionOf(t) : version);
        else e->pushSlot();
        freeMemory(path);
        break;
      }

      // ---- conversions and the stack
      case ActionCode::ToNumber:
        if (!(e->stack.count > 0 && e->top().type == ValueType::Number)) e->pushNumber(e->popNumber());
        break;
      case ActionCode::Pop:
        e->dropTop();
        break;
      case ActionCode::Duplicate: {
        ScriptValue copy;
        e->peekTop(copy);
        e->pushMove(copy);
        break;
      }
      case ActionCode::Swap: {
        ScriptValue a, b;
        popPair(a, b);
        e->pushMove(b);
        e->pushMove(a);
        break;
      }
      case ActionCode::Random: {
        int32_t n = truncateToInt32(e->popNumber());
        e->pushNumber(e->core ? e->core->random.nextBelow(n) : 0);
        break;
      }
      case ActionCode::GetTime:
        e->pushNumber(static_cast<double>(timeDifference(currentTime(), startTime & kClockMask)));
        break;
      case ActionCode::StoreRegister: {
        if (opLength < 1) break;
        uint8_t r = op[0];
        // A store followed by a pop is done as one step: the value is moved into the register
        // instead of being copied and then dropped. The pop is honoured even for a register number
        // that is out of range, so the stack keeps its balance.
        bool popNext = next < end && *next == static_cast<uint8_t>(ActionCode::Pop);
        if (r < registerCount && e->stack.count > 0) {
          if (popNext) {
            registers[r].moveFrom(e->top());
            --e->stack.count;
          } else {
            registers[r].assign(e->top());
          }
        } else if (r < registerCount) {
          registers[r].clear();
        } else if (popNext) {
          e->dropTop();
        }
        if (popNext) next += 1;
        break;
      }
      case ActionCode::Push: {
        const uint8_t* p = op;
        // One action can push many values, each with a type byte in front. A value cut off by the
        // end of the operands, or a refused push, ends the action but not the list: the code goes
        // on after the operands.
        while (p < opEnd) {
          uint8_t type = *p++;
          bool pushed = true;
          switch (type) {
            case 0: {
              const char* text = boundedText(p, opEnd);
              if (!text) {
                p = opEnd;
                pushed = false;
                break;
              }
              p += std::strlen(text) + 1;
              pushed = e->pushSlot();
              if (pushed) e->top().setString(text, version);
              break;
            }
            case 1: {
              if (opEnd - p < 4) {
                pushed = false;
                break;
              }
              uint32_t bits = readU32(p);
              float f;
              std::memcpy(&f, &bits, 4);
              p += 4;
              ScriptValue* v = slotPush();
              pushed = v != nullptr;
              if (v) v->setNumber(f);
              break;
            }
            case 2:
              pushed = e->pushSlot();
              if (pushed) e->top().setNull();
              break;
            case 4: {
              if (p >= opEnd) {
                pushed = false;
                break;
              }
              uint8_t r = *p++;
              ScriptValue* v = slotPush();
              pushed = v != nullptr;
              // A register outside the set leaves the new slot Undefined, so later actions still
              // find the number of values they count on.
              if (v && r < registerCount) v->assign(registers[r]);
              break;
            }
            case 5:
              if (p >= opEnd) {
                pushed = false;
                break;
              }
              pushed = e->pushSlot();
              if (pushed) e->top().setBoolean(*p);
              ++p;
              break;
            case 6: {
              if (opEnd - p < 8) {
                pushed = false;
                break;
              }
              // The high half comes first, though each half is little-endian: 1.0 is stored as 00
              // 00 F0 3F 00 00 00 00. Reading it as one 64-bit little-endian number would swap the
              // halves.
              uint64_t bits = static_cast<uint64_t>(readU32(p)) << 32 | readU32(p + 4);
              double x;
              std::memcpy(&x, &bits, 8);
              p += 8;
              ScriptValue* v = slotPush();
              pushed = v != nullptr;
              if (v) v->setNumber(x);
              break;
            }
            case 7: {
              if (opEnd - p < 4) {
                pushed = false;
                break;
              }
              ScriptValue* v = slotPush();
              pushed = v != nullptr;
              if (v) v->setNumber(static_cast<int32_t>(readU32(p)));
              p += 4;
              break;
            }
            case 8:
            case 9: {
              int32_t size = type == 8 ? 1 : 2;
              if (opEnd - p < size) {
                pushed = false;
                break;
              }
              // The short form reaches the entries 0 to 255 and the long form up to 65535.
              int32_t index = type == 8 ? *p : readU16(p);
              p += size;
              if (!s->pool) break;
              pushed = e->pushSlot();
              if (pushed) s->pool->value(index, e->top(), version);
              break;
            }
            default:  // 3 and unknown types: Undefined
              pushed = e->pushSlot();
              break;
          }
          if (!pushed) break;
        }
        break;
      }
      case ActionCode::ConstantPool: {
        ConstantPool* pool = ConstantPool::create(op, opLength, version);
        // The pool belongs to the context, so later pushes use the latest one, including those
        // after a call has returned.
        s->setPool(pool);
        break;
      }

      // ---- jumps
      case ActionCode::Jump:
        if (opLength < 2) break;
        // The distance counts from the byte after this action. As the action is 5 bytes long, -5
        // leads back to itself, a loop that only the time check can end. Landing exactly on the
        // end is allowed and finishes the list.
        next += readS16(op);
        if (next < begin || next > end) return CodeStop::Ended;
        break;
      case ActionCode::If: {
        if (opLength < 2) break;
        bool taken;
        ScriptValue* top = e->stack.count > 0 ? &e->top() : nullptr;
        if (top && top->type == ValueType::Boolean && !top->sourcePath) {
          taken = top->boolean != 0;
          top->type = ValueType::Undefined;
          --e->stack.count;
        } else {
          ScriptValue condition;
          e->popValue(condition);
          taken = toBoolean(condition);
        }
        if (taken) {
          next += readS16(op);
          if (next < begin || next > end) return CodeStop::Ended;
        }
        break;
      }
      case ActionCode::With: {
        if (opLength < 2) break;
        uint16_t size = readU16(op);
        if (end - next < size) return CodeStop::Ended;
        ScriptValue value;
        e->popValue(value);
        ensureFunctionActivation(s);  // below the with scope
        ScriptObject* object = toObjectInPlace(value);
        ClipReference* reference = nullptr;
        // A value that is no object, or a full scope chain, gives no scope. The body is then
        // skipped as a whole, since its names would otherwise resolve to outer variables.
        if (object && !s->scope.full()) reference = ClipReference::create(e, object, true);
        if (reference) {
          reference->withStart = next;
          reference->withEnd = next + size;
          s->scope.pushReference(reference);
        } else {
          next += size;
        }
        break;
      }

      // ---- exceptions
      case ActionCode::Try: {
        if (opLength < 7) return CodeStop::Ended;
        uint8_t flags = op[0];
        uint16_t trySize = readU16(op + 1), catchSize = readU16(op + 3), finallySize = readU16(op + 5);
        const uint8_t* tryStart = next;
        // The three parts follow the action one after another and must fit in the list together.
        // The sum is made in a wide type, so three large sizes cannot wrap to a small one.
        if (end - tryStart < static_cast<ptrdiff_t>(trySize) + catchSize + finallySize) return CodeStop::Ended;
        TryBlock* block = makeScriptRecord<TryBlock>();
        if (!block) break;
        block->tryStart = tryStart;
        block->tryEnd = tryStart + trySize;
        const uint8_t* after = block->tryEnd;
        // With sizes 10, 6 and 4 and both parts present, the try part covers bytes 0 to 9, the
        // catch part 10 to 15 and the finally part 16 to 19. Each end is exclusive.
        if (flags & 1) {
          block->catchStart = after;
          block->catchEnd = after + catchSize;
          after = block->catchEnd;
        }
        if ((flags & 2) && finallySize > 0) {
          block->finallyStart = after;
          block->finallyEnd = after + finallySize;
        }
        // The depth to which a catch or finally part cuts the stack back, so values left half used
        // by the broken-off body do not pile up.
        block->stackDepth = e->stack.count;
        if (flags & 4) {
          block->catchRegister = opLength >= 8 ? op[7] : 0;
        } else {
          const char* name = boundedText(op + 7, opEnd);
          block->catchName = duplicateText(name ? name : "");
        }
        // Nothing would react to a throw or return, so no block is kept and the body runs as plain
        // code.
        if (!block->catchStart && !block->finallyStart) {
          freeScriptRecord(block);
          break;
        }
        block->next = s->tryBlocks;
        s->tryBlocks = block;
        break;
      }
      case ActionCode::Throw: {
        ScriptValue value;
        e->popValue(value);
        int32_t pending = exceptionState;
        // A throw out of a finally part replaces whatever was pending before that part. The block
        // is dropped now, so that the new throw goes to the blocks outside it.
        if (s->tryBlocks && s->tryBlocks->phase) {
          pending = s->tryBlocks->savedState;
          s->popTryBlock();
        }
        if (pending == 2) e->dropTop();
        else if (pending == 1) e->popUnwindValue(nullptr);
        e->pushUnwindValue(value);
        exceptionState = 1;
        break;
      }
      case ActionCode::Return: {
        TryBlock* t = s->tryBlocks;
        // Inside a try the function may not be left yet: a finally part has to run first. The
        // state is set, the value stays on the stack, and the next pass of the loop walks the
        // blocks.
        if (t && !t->phase) {
          if (exceptionState == 1) e->popUnwindValue(nullptr);
          exceptionState = 2;
          break;
        }
        if (exceptionState == 1) e->popUnwindValue(nullptr);
        exceptionState = 0;
        s->returned = 1;
        return CodeStop::Returned;
      }

      // ---- clips
      case ActionCode::GetClipProperty: {
        int32_t index = truncateToInt32(e->popNumber());
        char* path = popTextValue();
        // An empty path means the current target. A path that leads nowhere gives null, and the
        // value stays Undefined but is still pushed.
        Timeline* clip = path && *path ? clips->findTarget(target(), path, 0) : target();
        freeMemory(path);
        ScriptValue value;
        if (clip) clips->getClipProperty(clip, index, value);
        e->pushMove(value);
        break;
      }
      case ActionCode::SetClipProperty: {
        ScriptValue value;
        e->popValue(value);
        int32_t index = truncateToInt32(e->popNumber());
        char* path = popTextValue();
        Timeline* clip = path && *path ? clips->findTarget(target(), path, 0) : target();
        freeMemory(path);
        clips->setClipProperty(clip, index, value);
        break;
      }
      case ActionCode::DuplicateClip: {
        int32_t depth = truncateToInt32(e->popNumber());
        char* name = popTextValue();
        char* path = popTextValue();
        // The operands are taken off before this test, so a negative depth does nothing and leaves
        // the stack in balance.
        if (depth >= 0) {
          Timeline* clip = path && *path ? clips->findTarget(target(), path, 0) : target();
          if (clip) clips->duplicateClip(clip, name, depth);
        }
        freeMemory(name);
        freeMemory(path);
        break;
      }
      case ActionCode::RemoveClip: {
        char* path = popTextValue();
        Timeline* clip = path && *path ? clips->findTarget(target(), path, 0) : target();
        freeMemory(path);
        if (clip && clip->node && clip->node->depth >= kFirstScriptDepth && clip->node->depth <= kLastScriptDepth)
          clips->removeClip(clip);
        break;
      }
      case ActionCode::StartDrag: {
        char* path = popTextValue();
        int32_t lock = truncateToInt32(e->popNumber());
        int32_t constrain = truncateToInt32(e->popNumber());
        int32_t edges[4] = {0, 0, 0, 0};
        // The four edges are on the stack only when the drag is constrained. They were pushed in
        // order, so the last one comes off first and the array is filled from its end.
        if (constrain == 1)
          for (int i = 3; i >= 0; --i) edges[i] = truncateToInt32(e->popNumber());
        Timeline* clip = path && *path ? clips->findTarget(target(), path, 0) : target();
        freeMemory(path);
        clips->beginDrag(clip, lock, constrain, edges);
        break;
      }
      case ActionCode::EndDrag:
        clips->endDrag();
        break;
      case ActionCode::GetUrl: {
        const char* url = boundedText(op, opEnd);
        // The second text starts right after the terminator of the first. If either is not
        // terminated inside the operands, the entry ends before any request is made.
        const char* window = url ? boundedText(op + std::strlen(url) + 1, opEnd) : nullptr;
        if (!window) return CodeStop::Ended;
        clips->requestUrl(target(), url, window, 0);
        break;
      }
      case ActionCode::GetUrlFromStack: {
        if (opLength < 1) break;
        char* window = popTextValue();
        char* url = popTextValue();
        clips->requestUrl(target(), url, window, op[0]);
        freeMemory(window);
        freeMemory(url);
        break;
      }

      // ---- variables and members
      case ActionCode::GetVariable: {
        ScriptValue nameValue;
        e->popValue(nameValue);
        NameReference name(toMemberName(nameValue));
        ScriptValue value;
        if (name) getVariable(target(), name.get(), value);
        // Pushed even when the variable or its name is missing, as Undefined, because the
        // following code counts on one value.
        e->pushMove(value);
        break;
      }
      case ActionCode::SetVariable: {
        ScriptValue value, nameValue;
        e->popValue(value);
        e->popValue(nameValue);
        NameReference name(toMemberName(nameValue));
        if (name) setVariable(target(), name.get(), value);
        break;
      }
      case ActionCode::DefineLocal:
      case ActionCode::DeclareLocal: {
        ScriptValue value, nameValue;
        bool withValue = code == static_cast<uint8_t>(ActionCode::DefineLocal);
        if (withValue) e->popValue(value);
        e->popValue(nameValue);
        NameReference name(toMemberName(nameValue));
        if (!name) break;
        if (s->callKind != CallKind::Queued) ensureFunctionActivation(s);
        // Inside a function the local goes into the activation object and cannot be deleted.
        // Queued code has no locals of this kind and writes an ordinary variable of the target.
        if (s->callKind != CallKind::Queued && s->ownsQueue && s->activation) {
          // A declaration without a value leaves an existing local alone: if x is 5, declaring x
          // again keeps 5, while defining it with a value overwrites it.
          if (withValue || !s->activation->findProperty(name.get()))
            s->activation->setProperty(name.get(), value, false, PropertyFlags::DontDelete);
        } else {
          ScriptValue existing;
          if (withValue || !getVariable(target(), name.get(), existing)) setVariable(target(), name.get(), value);
        }
        break;
      }
      case ActionCode::DeleteVariable: {
        ScriptValue nameValue;
        e->popValue(nameValue);
        NameReference name(toMemberName(nameValue));
        pushBoolean(name && deleteVariable(target(), name.get()));
        break;
      }
      case ActionCode::DeleteMember: {
        ScriptValue objectValue, nameValue;
        popPair(objectValue, nameValue);
        NameReference name(toMemberName(nameValue));
        Timeline* t = target();
        // Before version 7, a delete on something that is no object is tried as the deletion of a
        // variable; later versions answer false.
        int deleteVersion = t ? movieVersionOf(t) : rootVersion;
        ScriptObject* object = toObjectInPlace(objectValue);
        bool result = false;
        if (name) {
          if (object) result = object->deleteProperty(name.get());
          else if (deleteVersion < 7) result = deleteVariable(t, name.get());
        }
        pushBoolean(result);
        break;
      }
      case ActionCode::GetMember: {
        // An object and a string whose name is known: read in place (slots by index, as a
        // getter may move the stack).
        int32_t n = e->stack.count;
        if (n >= 2 && e->slot(n - 2).isObject() && e->slot(n - 1).isString() && e->slot(n - 1).string &&
            e->slot(n - 1).string->name) {
          // The result is collected in a local, because a getter may run script code that moves
          // the stack. The object and the string stay in their slots during the read and are kept
          // alive by them.
          ScriptValue value;
          getMember(e->slot(n - 2).object, e->slot(n - 1).string->name, value);
          // Cutting to n - 1 drops the name, and the result then replaces the object in slot n -
          // 2: two operands become one value.
          e->cutStackTo(n - 1);
          e->slot(n - 2).moveFrom(value);
          break;
        }
        ScriptValue objectValue, nameValue;
        popPair(objectValue, nameValue);
        NameReference name(toMemberName(nameValue));
        ScriptObject* object = toObjectInPlace(objectValue);
        ScriptValue value;
        if (object && name) getMember(object, name.get(), value, nullptr, true);
        e->pushMove(value);
        break;
      }
      case ActionCode::SetMember: {
        int32_t n = e->stack.count;
        if (n >= 3 && e->slot(n - 3).isObject() && e->slot(n - 2).isString() && e->slot(n - 2).string &&
            e->slot(n - 2).string->name) {
          e->slot(n - 3).object->setProperty(e->slot(n - 2).string->name, e->slot(n - 1), true, 0);
          e->cutStackTo(n - 3);
          break;
        }
        ScriptValue objectValue, nameValue, value;
        e->popValue(value);
        popPair(objectValue, nameValue);
        NameReference name(toMemberName(nameValue));
        ScriptObject* object = toObjectInPlace(objectValue);
        // A clip is offered the name first, so that its built-in members take effect. Only a name
        // it does not accept becomes an ordinary property of its object.
        if (object && name && !(object->timeline && clips->setClipMember(object->timeline, name.get(), value)))
          object->setProperty(name.get(), value, true, 0);
        break;
      }
      case ActionCode::EnumerateVariable:
      case ActionCode::EnumerateObject: {
        ScriptValue value;
        bool found = true;
        if (code == static_cast<uint8_t>(ActionCode::EnumerateVariable)) {
          ScriptValue nameValue;
          e->popValue(nameValue);
          NameReference name(toMemberName(nameValue));
          found = name && getVariable(target(), name.get(), value);
        } else {
          e->popValue(value);
        }
        // Null goes on before the names and lies under them, so a loop that pops names knows where
        // they end. It is pushed even when there is nothing to list.
        if (e->pushSlot()) e->top().setNull();
        if (!found) break;
        ScriptObject* object = nullptr;
        if (value.isObject()) object = value.object;
        else if (value.isClip())
          if (Timeline* t = value.timeline()) {
            object = t->scriptObject;
            clips->pushChildNames(t);
          }
        if (object) pushMemberNames(object);
        break;
      }

      // ---- functions, objects and classes
      case ActionCode::DefineFunction:
      case ActionCode::DefineRegisterFunction: {
        // The body of the function lies in this list right after the action. The answer is the
        // place behind it, so defining the function does not run it.
        const uint8_t* after = defineFunction(s, entry, op, opEnd, code == static_cast<uint8_t>(ActionCode::DefineRegisterFunction));
        if (!after) return CodeStop::Ended;
        next = after;
        break;
      }
      case ActionCode::CallFunction:
      case ActionCode::NewObject: {
        ScriptValue nameValue;
        e->popValue(nameValue);
        double n = e->popNumber();
        int32_t count = std::isnan(n) ? 0 : truncateToInt32(n);
        NameReference name(toMemberName(nameValue));
        bool constructor = code == static_cast<uint8_t>(ActionCode::NewObject);
        if (callFunction(nullptr, target(), name.get(), count, constructor, nullptr)) {
          // The callee runs only after this loop is left, so the caller's position is saved first.
          // When no context was pushed, the call is already finished and the code goes straight
          // on.
          entry->code = next;
          entry->resumed = true;
          return CodeStop::CallPushed;
        }
        // The call has cleared this entry's code, so its list may no longer be read. The run loop
        // is told to look at the queue afresh.
        if (!entry->code) return CodeStop::Vanished;
        break;
      }
      case ActionCode::CallMethod:
      case ActionCode::NewMethod: {
        ScriptValue nameValue, objectValue;
        e->popValue(nameValue);
        e->popValue(objectValue);
        double n = e->popNumber();
        int32_t count = std::isnan(n) ? 0 : truncateToInt32(n);
        ScriptObject* object = toObjectInPlace(objectValue);
        if (!object) {
          // Without an object there is no call, but the arguments must still come off and an
          // Undefined result go on, or everything below would be out of step.
          dropValues(count);
          e->pushSlot();
          break;
        }
        InternedName* name = nullptr;
        if (!(nameValue.isUndefined() && e->namesCaseSensitive())) name = toMemberName(nameValue);
        NameReference nameHold(name);
        // An empty name means calling the object itself. Only the local pointer is cleared;
        // nameHold still releases the reference.
        if (name && !*name->text) name = nullptr;
        Timeline* callTimeline = object->timeline ? object->timeline : target();
        bool constructor = code == static_cast<uint8_t>(ActionCode::NewMethod);
        if (callFunction(object, callTimeline, name, count, constructor, nullptr)) {
          entry->code = next;
          entry->resumed = true;
          return CodeStop::CallPushed;
        }
        if (!entry->code) return CodeStop::Vanished;
        break;
      }
      case ActionCode::InitArray: {
        int32_t count = truncateToInt32(e->popNumber());
        if (count < 0) {
          e->pushSlot();
          break;
        }
        // A count larger than the stack is cut to what is there, which also bounds the loop for a
        // damaged count.
        if (count > e->stack.count) count = e->stack.count;
        ScriptValue array;
        array.setNewArray(e);
        for (int32_t i = 0; i < count; ++i) {
          ScriptValue element;
          // The top of the stack becomes element 0: pushing c, b and a and then the count 3 gives
          // the array a, b, c.
          e->popValue(element);
          if (array.isObject()) array.object->setElement(i, element);
        }
        e->pushMove(array);
        break;
      }
      case ActionCode::InitObject: {
        int32_t count = truncateToInt32(e->popNumber());
        if (count < 0) {
          e->pushSlot();
          break;
        }
        // Each member takes two values, a name with its value above it, so at most half the stack
        // can be used.
        if (count > e->stack.count / 2) count = e->stack.count / 2;
        ScriptValue object;
        object.setNewObject(e);
        if (object.isObject()) attachClassByText(object.object, kWellKnownNameTexts[static_cast<int>(WellKnownName::ObjectClass)], false);
        for (int32_t i = 0; i < count; ++i) {
          ScriptValue value, nameValue;
          e->popValue(value);
          e->popValue(nameValue);
          NameReference name(toMemberName(nameValue));
          if (object.isObject() && name) object.object->setProperty(name.get(), value, false, 0);
        }
        e->pushMove(object);
        break;
      }
      case ActionCode::Implements: {
        ScriptValue constructor;
        e->popValue(constructor);
        int32_t count = truncateToInt32(e->popNumber());
        if (!constructor.isObject() || count <= 0) break;
        ScriptValue prototype;
        if (!getMember(constructor.object, e->wellKnown(WellKnownName::Prototype), prototype) || !prototype.isObject())
          break;
        if (count > e->stack.count) count = e->stack.count;
        ScriptValue* interfaces = static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue) * static_cast<size_t>(count)));
        for (int32_t i = 0; i < count; ++i) {
          ScriptValue item;
          e->popValue(item);
          // When the array could not be allocated, the values are still popped and the stack stays
          // in balance.
          if (!interfaces) continue;
          // The memory is raw, so each slot must be constructed before a value can be stored in
          // it. An item that is no object leaves its slot Undefined.
          new (&interfaces[i]) ScriptValue();
          if (ScriptObject* o = toObjectInPlace(item)) getMember(o, e->wellKnown(WellKnownName::Prototype), interfaces[i]);
        }
        if (interfaces) prototype.object->setInterfaces(interfaces, count);
        break;
      }
      case ActionCode::Cast: {
        ScriptValue constructor, object;
        popPair(constructor, object);
        toObjectInPlace(object);
        // The object is pushed as it is when it belongs to the class, and Null otherwise, so a
        // script can test the result instead of handling an error.
        if (isInstanceOf(object, constructor)) e->pushMove(object);
        else if (e->pushSlot()) e->top().setNull();
        break;
      }
      case ActionCode::Extends: {
        ScriptValue sub, super;
        popPair(sub, super);
        // The link object becomes the subclass's prototype and has the superclass's prototype as
        // its own. A lookup thus passes from an instance to the link and on to the superclass, and
        // methods added to the link do not change the superclass. The superclass constructor is
        // not run for this.
        ScriptValue link;
        link.setNewObject(e);
        if (!sub.isObject() || !super.isObject() || !link.isObject()) break;
        ScriptValue superPrototype;
        if (getMember(super.object, e->wellKnown(WellKnownName::Prototype), superPrototype))
          link.object->setPrototype(superPrototype, 0);
        link.object->setProperty(e->wellKnown(WellKnownName::SecondConstructor), super, false,
                                 PropertyFlags::DontEnumerate | PropertyFlags::FromVersion6);
        sub.object->setProperty(e->wellKnown(WellKnownName::Prototype), link, false,
                                PropertyFlags::DontEnumerate | PropertyFlags::DontDelete);
        break;
      }

      default:  // no effect; skipped by its length
        break;
    }

    if (jumpOutside) return CodeStop::Ended;
    // The clock is read only when the counter wraps to zero, which keeps the check cheap in long
    // loops. If it leads to an abort, the test at the top of the loop stops the code before the
    // next action.
    if (++actionCounter == 0) checkScriptTimeout();
    pc = next;
  }
}
