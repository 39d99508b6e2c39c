#pragma once
// The script engine of a real player: the engine, its interpreter and the clips, and the
// player's hooks (frame and initialisation actions, the construction queue, the pending run
// of each tick, timelines leaving the stage) wired to them.
#include <cstdint>

#include "core/script/clip_script_host.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"

class DisplayNode;

class PlayerScriptEngine : public ScriptEngine {
 public:
  // Registers the engine's record sizes and makes the script object pool when the process
  // has none yet; the constructor calls it, so one engine per player is all a host needs.
  static void prepareProcess();

  explicit PlayerScriptEngine(Player* player);
  ~PlayerScriptEngine() override;

  // PlayerScripting.
  void queueFrameActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) override;
  void queueInitActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) override;
  void timelineMade(Timeline* timeline) override;
  void queueConstruction(Timeline* timeline) override;
  // A placed clip gets its class: the constructor bound to its symbol, or the clip class.
  void constructClipClass(DisplayNode* node) override;
  using ScriptEngine::constructClipClass;
  void forgetTimeline(Timeline* timeline) override;
  void cancelQueuedActions(Timeline* timeline, bool spareEvents, bool deferredToo) override;
  char* targetPath(Timeline* clip, char separator) override;
  // The next main movie starts with a root clip without the last one's variables.
  void mainMovieOpened() override;

  // Makes the global object when there is none yet.
  void ensureGlobalObject();

  ClipScriptHost clips;
  Interpreter interpreter;
};
