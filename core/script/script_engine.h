#pragma once
// The per-player state of the script engine: the value stack, the unwind list, the name and
// integer tables, the well-known names, the running security context and the abort flag. One
// engine per Player; the player reaches it through PlayerScripting.
#include <cstdint>

#include "core/player/player_scripting.h"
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

 private:
  bool growStack();
  std::int32_t* abortFlag_;
  std::int32_t ownAbortFlag_ = 0;
  int runningVersion_ = 7;
  bool caseSensitiveNames_ = true;
};
