#pragma once
// The per-player state of the script engine: the value stack, the unwind list, the name and
// integer tables, the well-known names, the running security context and the abort flag. One
// engine per Player; the player reaches it through PlayerScripting.
#include <cstddef>
#include <cstdint>

#include "core/player/player_scripting.h"
#include "core/foundation/string_buffer.h"
#include "core/script/collector.h"
#include "core/script/events.h"
#include "core/script/interval_timers.h"
#include "core/script/interned_name.h"
#include "core/script/script_names.h"
#include "core/script/script_value.h"

class CoreContext;
class Movie;
class Player;
class ScriptHost;
class ScriptObject;
class SecurityContext;
class Timeline;
class ClassRegistry;
class ClipReference;
struct NativeCall;
struct ScriptProperty;
struct SecurityDomain;
using NativeFunction = void (*)(NativeCall* call);

// The values all script work pushes and pops. Slots are addressed by index: the array moves
// when it grows.
struct ValueStack {
  static constexpr std::int32_t kFirstCapacity = 128;
  ScriptValue* slots = nullptr;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
};

class ScriptEngine : public PlayerScripting {
 public:
  // player may be null (tests and tools); host null takes the neutral host.
  ScriptEngine(Player* player, CoreContext* core, ScriptHost* host = nullptr);
  ~ScriptEngine() override;
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // The engine of a player, or of the player a timeline's movie belongs to; null without one.
  static ScriptEngine* ofPlayer(Player* player);
  static ScriptEngine* ofTimeline(Timeline* timeline);
  // Sets the script object record size before the process allocators are made, and installs
  // the interned-name service of strings. Call once at start-up.
  static void registerSubsystem();

  // ---- the player's entries, answered by the host (the interpreter; interpreter.cpp)
  void runPendingActions(std::int32_t nested) override;
  void mainMovieOpened() override;
  void runIntervalTimers(bool betweenFrames) override;
  void collectWhenDue() override { collectGarbage(); }
  ActionSink* actionSink() override;
  // A removed timeline's queued entries (sparing its load and removal actions when asked), and
  // every entry of a timeline that is gone.
  void cancelQueuedActions(Timeline* timeline, bool spareEvents, bool deferredToo) override;
  void forgetTimeline(Timeline* timeline) override;
  int nodeMember(Timeline* timeline, NodeMember member) override;
  Timeline* hitAreaOf(Timeline* timeline) override;
  // Input reaching scripts (input_scripting.cpp).
  bool broadcastInputEvent(ListenerEvent event, const ListenerArguments& arguments) override;
  void callFocusMethod(DisplayNode* node, bool gained, DisplayNode* other) override;
  int clipMember(Timeline* timeline, ClipMember member) override;
  std::int32_t tabIndex(Timeline* timeline) override;
  // A clip object's member through the prototypes (getters run); false when the object or the
  // member is missing or Undefined (node_members.cpp).
  bool readClipMember(Timeline* timeline, const char* text, ScriptValue& out);

  // ---- the value stack
  // One more slot, Undefined; false while scripts are aborted or when memory runs out.
  bool pushSlot() {
    if (aborted()) return false;
    if (stack.count == stack.capacity && !growStack()) return false;
    ++stack.count;
    return true;
  }
  ScriptValue& top() { return stack.slots[stack.count - 1]; }
  // Slot i from the bottom.
  ScriptValue& slot(std::int32_t i) { return stack.slots[i]; }
  std::int32_t depth() const { return stack.count; }
  bool dropTop();
  bool peekTop(ScriptValue& out);
  bool popValue(ScriptValue& out);
  // Pops and converts; the caller frees the text.
  char* popText();
  // A Number on top is taken in place; anything else is converted. Empty: Undefined's number.
  double popNumber();
  // Clears the slots above the depth.
  void cutStackTo(std::int32_t depth);
  // A push of a copy or a move; false (the value dropped) when refused.
  bool pushCopy(const ScriptValue& value);
  bool pushMove(ScriptValue& value);
  bool pushNumber(double x);

  // ---- the unwind list
  void pushUnwindValue(const ScriptValue& value);
  // Takes the newest value into out (when given) and drops its record.
  void popUnwindValue(ScriptValue* out);

  // ---- names
  InternedName* intern(const char* text) { return internName(text, this); }
  InternedName* wellKnown(WellKnownName n) const { return wellKnownNames[static_cast<int>(n)]; }
  // Releases the well-known names and interns them again, in order (player reset).
  void reinternWellKnownNames();

  // ---- the running code
  bool aborted() const { return *abortFlag_ != 0; }
  // Fixed for the engine's life, so a hot loop can keep it.
  const std::int32_t* abortFlagAddress() const { return abortFlag_; }
  // Sets the abort flag that stops all script work.
  void abortScripts() { *abortFlag_ = 1; }
  void clearAbort() { *abortFlag_ = 0; }
  // The version and case rule of the running code. The interpreter sets the version with
  // the context it runs; the case rule follows the player's current movie (or, without a
  // player, the rule set here).
  int runningVersion() const { return runningVersion_; }
  bool namesCaseSensitive() const;
  void setRunningVersion(int version) { runningVersion_ = version; }
  void setCaseSensitiveNames(bool on) { caseSensitiveNames_ = on; }
  // Allowed when there is no running context or the host allows (see ScriptHost::mayAccess).
  bool mayAccess(ScriptObject* object, int mode);

  // ---- the collector (collector.cpp)
  // Collects when the period has passed since the last collection or the table has grown past
  // the threshold; answers whether a collection ran.
  bool collectGarbage();
  // A full collection now; false when none could run (one is running, or marking ran out of
  // memory and nothing was swept).
  bool collectNow();

  // ---- security domains (global_setup.cpp)
  // The domain of a context (each context is its own domain for now), made on demand.
  SecurityDomain* domainOf(SecurityContext* context, bool make);
  // The global object of the running context's domain, set up on first need when asked.
  ScriptObject* globalObject(bool makeIfMissing);
  ScriptObject* globalObjectOf(SecurityContext* context) const;
  ClassRegistry* classRegistry(bool make);
  // The global object's member of that name, or null.
  ScriptProperty* globalMember(const char* text);
  // A new function object of the native and selector becomes the object's member.
  void defineNativeFunction(ScriptObject* object, const char* name, NativeFunction native, std::uintptr_t selector);
  // Builds the global object of the running context's domain (once); false when it cannot be
  // made. A class library that cannot be read leaves a global object without the classes.
  bool setUpGlobals();
  // Inflates a compressed class-library movie and runs its first frame's actions.
  bool runEmbeddedClassLibrary(const std::uint8_t* compressed, std::size_t compressedSize, std::size_t inflatedSize);
  bool runClassLibraryActions(const std::uint8_t* movie, std::size_t size);
  // Binds (or with null unbinds) the constructor of clips exported under the name, in the
  // running domain; false without a registry or when memory runs out.
  bool bindSymbolClass(const char* symbolName, ScriptObject* constructor);
  // Runs the constructor a placed clip's character calls for, with the clip as this.
  void constructClipClass(Timeline* timeline);
  // Releases every domain's global object and registry (engine teardown).
  void releaseDomains();

  // ---- events, contexts, settings and port clients (events.cpp)
  // Replace the counted context; the arguments accessor's functions take it too, and the
  // interpreter's outermost scope becomes the context's global object.
  void setCurrentSecurityContext(SecurityContext* context);
  void setSecondarySecurityContext(SecurityContext* context);
  // Called by the mixer's thread: a full list drops the completion.
  void queueSoundCompletion(ClipReference* reference);
  void runSoundCompletions() override;
  // A copy, or Null for an object the running code may not reach and a clip that is gone.
  void pushGuardedValue(const ScriptValue& value);
  // Calls the broadcast method of the object with the event name and the arguments; answers
  // a Boolean result, else false.
  bool callBroadcaster(ScriptObject* broadcaster, const char* eventName, const ScriptValue* arguments,
                       std::int32_t count, bool inputEvent);
  // The listener object under listName on each domain's global object, in its own context.
  bool broadcastToListeners(const char* listName, const char* eventName, const ScriptValue* arguments,
                            std::int32_t count, bool inputEvent);
  bool useSystemCodePage();
  // New text of the exit URL scripts set, or null; only a web address the root movie's
  // context may load.
  char* exitNotificationURL();
  bool openPortClient(std::int32_t port);
  bool closePortClient(std::int32_t port);
  void closeAllPortClients();
  BlockingSocketClient* portClient(std::int32_t port) const;
  std::int32_t portClientIndex(std::int32_t port) const;

  // ---- fields
  Player* player;
  CoreContext* core;
  ScriptHost* host;
  ValueStack stack;
  UnwindValue* unwindValues = nullptr;
  NameTable names;
  InternedName* wellKnownNames[kWellKnownNameCount] = {};
  // The context of the running code (the one access checks compare with), and the
  // secondary context; new objects get both. Counted; set through security scopes.
  SecurityContext* currentContext = nullptr;
  SecurityContext* secondaryContext = nullptr;
  // Getter and setter function values of the arguments member.
  ScriptValue contextValues[2];
  ObjectTable objectTable;
  CollectorClock collectorClock;
  std::int32_t collecting = 0;
  IntervalTable intervals;
  SecurityDomain* domains = nullptr;
  std::int32_t globalSetupRunning = 0;
  StringBuffer capabilityText;
  // The class-library movie each new global object runs (the embedded one unless replaced).
  const std::uint8_t* classLibraryMovie;
  std::size_t classLibraryMovieSize;
  std::size_t classLibraryInflatedSize;
  SoundCompletionList soundCompletions;
  PortEndpoint* endpoints = nullptr;
  std::int32_t endpointCount = 0;
  PortClientLimits portLimits;

 private:
  bool growStack();
  std::int32_t* abortFlag_;
  std::int32_t ownAbortFlag_ = 0;
  int runningVersion_ = 7;
  bool caseSensitiveNames_ = true;
};
