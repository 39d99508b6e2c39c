#pragma once
// Action queues and the execution contexts that run them. Action code never runs where it
// is found: timelines, buttons, keys, clip events and calls put action lists on queues, and
// the interpreter takes them off, each inside a context on the engine's context stack. A
// script call does not recurse: it pushes a context with a queue of its own.
//
// Every entry carries the bounds of its list (begin and end), so no action, jump, body or
// operand read reaches outside the list it came from.
#include <cstdint>

#include "core/script/scope_chain.h"
#include "core/script/script_value.h"

class ConstantPool;
class Movie;
class Player;
class ScriptEngine;
class ScriptObject;
class SecurityContext;
class Timeline;

struct ActionQueueEntry {
  ActionQueueEntry(const uint8_t* begin, const uint8_t* end, Timeline* timeline, int32_t event,
                   SecurityContext* context);
  // No code, no target, event -1 (the entry then runs as nothing).
  void clear();
  // Moves a non-null code position n bytes on (a call resumes the entry there).
  void advance(int32_t n) {
    if (code) code += n;
  }

  const uint8_t* code;   // next action, or null for an event entry or a construction marker
  const uint8_t* begin;  // the list's first action (jumps may not go before it)
  const uint8_t* end;    // one past the list's last byte
  Timeline* target;
  int32_t event;         // event handler index, or -1 for plain action code
  SecurityContext* context;
  bool resumed = false;  // set when a call made from this entry returns
  ActionQueueEntry* next = nullptr;
};

class ActionQueue {
 public:
  ActionQueue() = default;
  ~ActionQueue() { freeEntries(); }
  ActionQueue(const ActionQueue&) = delete;
  ActionQueue& operator=(const ActionQueue&) = delete;

  // Appends an entry for the code in [begin, end); null (nothing queued) when the queue is
  // closed, for an event entry of a movie below version 6, or when memory runs out.
  ActionQueueEntry* enqueue(ScriptEngine* engine, const uint8_t* begin, const uint8_t* end, Timeline* timeline,
                            int32_t event, SecurityContext* context);
  void popFront();
  void freeEntries();
  void clear() { freeEntries(); }
  // Moves every entry of other, in order, in front of this queue's; other is left empty.
  void prependFrom(ActionQueue& other);
  // Appends to other every entry whose target is the timeline; with keepHead the head stays.
  void moveTimelineEntries(Timeline* timeline, ActionQueue& other, bool keepHead);
  // Clears in place every entry of the timeline (cleared entries stay and run as nothing);
  // with spareWanted the load and removal handler entries are kept.
  void cancelTimelineEntries(Timeline* timeline, bool spareWanted);
  bool empty() const { return head == nullptr; }
  int32_t size() const;

  ActionQueueEntry* head = nullptr;
  ActionQueueEntry* tail = nullptr;
  int32_t closed = 0;
};

// One try action in force, innermost first. Positions are absolute code addresses so they
// survive the entry's position moving on.
struct TryBlock {
  TryBlock() = default;
  ~TryBlock();
  TryBlock(const TryBlock&) = delete;
  TryBlock& operator=(const TryBlock&) = delete;

  const uint8_t* tryStart = nullptr;
  const uint8_t* tryEnd = nullptr;
  const uint8_t* catchStart = nullptr;  // null without a catch part
  const uint8_t* catchEnd = nullptr;
  const uint8_t* finallyStart = nullptr;  // null without a finally part
  const uint8_t* finallyEnd = nullptr;
  int32_t stackDepth = 0;
  int32_t catchRegister = -1;  // -1: the caught value goes to catchName
  int32_t phase = 0;           // set once the finally part has begun
  int32_t savedState = 0;      // the exception state the finally part restores
  class ActionContext* owner = nullptr;
  char* catchName = nullptr;   // own text
  TryBlock* next = nullptr;
};

// Sets the player's current movie (which decides the case rule of names) for a scope and
// puts the saved one back when it ends.
class CurrentMovieScope {
 public:
  CurrentMovieScope() = default;
  ~CurrentMovieScope();
  CurrentMovieScope(const CurrentMovieScope&) = delete;
  CurrentMovieScope& operator=(const CurrentMovieScope&) = delete;
  void enter(Player* player, Movie* movie);
  // Nothing when already active.
  void enterOnce(Player* player, Movie* movie);
  void leave();

 private:
  Player* player_ = nullptr;
  Movie* saved_ = nullptr;
  bool active_ = false;
};

// Blocks released while scripts may still point into them (an unloaded movie's data): they
// are freed after the outermost run.
class DeferredFreeList {
 public:
  DeferredFreeList() = default;
  ~DeferredFreeList() { freeAll(); }
  DeferredFreeList(const DeferredFreeList&) = delete;
  DeferredFreeList& operator=(const DeferredFreeList&) = delete;
  // A block of allocateMemory; freed at once when no node can be made.
  void add(void* block);
  void freeAll();
  bool empty() const { return head_ == nullptr; }

 private:
  struct Node {
    void* block;
    Node* next;
  };
  Node* head_ = nullptr;
};

enum class CallKind : int32_t { Queued = 0, Function = 1, Constructor = 2 };

class ActionContext {
 public:
  explicit ActionContext(ScriptEngine* engine);
  ~ActionContext();
  ActionContext(const ActionContext&) = delete;
  ActionContext& operator=(const ActionContext&) = delete;

  // A new plain object when there is none (false when memory runs out).
  bool ensureActivationObject();
  // From version 6: whether a function runs; below 6: whether another context lies below.
  bool isInFunction() const;
  // After each queued entry: activation object and function go, ownTimeline is cleared.
  void releaseLocals();
  void setPool(ConstantPool* newPool);
  void setFunction(ScriptObject* object);
  // registerCount Undefined registers (false when memory runs out).
  bool makeRegisters(int32_t count);
  void popTryBlock();

  ActionContext* next = nullptr;
  ActionQueue* queue = nullptr;
  int32_t ownsQueue = 1;
  Timeline* currentTarget = nullptr;
  Timeline* ownTimeline = nullptr;
  int32_t targetSet = 0;
  CallKind callKind = CallKind::Queued;
  ScriptObject* activation = nullptr;  // counted
  ConstantPool* pool = nullptr;        // counted
  ScriptObject* function = nullptr;    // counted
  ScriptEngine* engine;
  ScopeChain scope;
  int32_t legacy = 0;
  int32_t version = 0;
  TryBlock* tryBlocks = nullptr;
  ScriptValue* arguments = nullptr;
  int32_t argumentCount = 0;
  ScriptValue argumentsObject;
  int32_t registerCount = 0;
  ScriptValue* registers = nullptr;
  // A return action ended the function (its value is on the stack).
  int32_t returned = 0;
  // A register-form call that keeps nothing on its activation object makes it only when
  // the code needs it (Interpreter::ensureFunctionActivation); until then it is empty and
  // missing from the scope chain alike.
  int32_t lazyActivation = 0;
};

// count Undefined values for a context's arguments or registers, or null (none asked, or
// no memory); given back with the same count.
ScriptValue* makeValueArray(int32_t count);
void freeValueArray(ScriptValue* values, int32_t count);
