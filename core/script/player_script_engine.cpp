/*
 * Connects a player's timeline events to the interpreter's queues and to the script objects of
 * clips. Frame and initialisation code is queued here, not run, after the global object and the
 * clip's own object have been requested. When a timeline goes away, its queue entries, the
 * pointers in active contexts and its clip object are dropped together.
 */
#include "core/script/player_script_engine.h"

#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/script/script_object.h"

void PlayerScriptEngine::prepareProcess() {
  ScriptEngine::registerSubsystem();
  // A stride below the record size means the pool cannot hold script objects yet. The size has to
  // be registered first, which the line above does.
  if (CoreContext::scriptObjectPool().pool().stride() < static_cast<int>(sizeof(ScriptObject)))
    CoreContext().initAllocators();
}

namespace {

// Called inside the base class initializer, so the process setup is done before the ScriptEngine
// constructor interns its first names.
Player* preparedPlayer(Player* player) {
  PlayerScriptEngine::prepareProcess();
  return player;
}

}  // namespace

PlayerScriptEngine::PlayerScriptEngine(Player* owner)
    : ScriptEngine(preparedPlayer(owner), owner->core), clips(this, owner), interpreter(this, &clips) {
  // The two members need each other: clips is constructed first, so it can learn the interpreter's
  // address only here.
  clips.interpreter = &interpreter;
  clips.clipObject(&owner->rootMovie);
}

void PlayerScriptEngine::ensureGlobalObject() {
  if (interpreter.globalObject) return;
  // The outermost scope of all code, made when the first actions are queued: the domain's
  // global object, which the class library fills in and the listener broadcasts reach.
  if (globalObject(true) && interpreter.globalObject) return;
  // Fallback when the domain gave no global object. The added reference belongs to the
  // interpreter's pointer, which outlives this local value. If creation fails the pointer stays
  // null and the next queued code tries again.
  ScriptValue global;
  if (!global.setNewObject(this)) return;
  global.object->addReference();
  interpreter.globalObject = global.object;
}

// Contexts, queues and clip objects are let go here because the members are destroyed before the
// base destructor runs.
PlayerScriptEngine::~PlayerScriptEngine() {
  while (interpreter.contexts) interpreter.popActionContext();
  interpreter.mainQueue.freeEntries();
  interpreter.deferredQueue.freeEntries();
  interpreter.initQueue.freeEntries();
  interpreter.constructionQueue.freeEntries();
  clips.dropAllClipObjects();
}

void PlayerScriptEngine::queueFrameActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) {
  if (!code || length <= 0) return;
  ensureGlobalObject();
  ScriptObject* own = clips.clipObject(&timeline);
  // A level's root clip is placed by no timeline: it gets the clip class before its first code.
  if (own && &timeline == timeline.movie && !own->prototype()) queueConstruction(&timeline);
  interpreter.mainQueue.enqueue(this, code, code + length, &timeline, -1, nullptr);
}

void PlayerScriptEngine::queueInitActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) {
  if (!code || length <= 0) return;
  ensureGlobalObject();
  clips.clipObject(&timeline);
  interpreter.initQueue.enqueue(this, code, code + length, &timeline, -1, nullptr);
}

void PlayerScriptEngine::timelineMade(Timeline* timeline) { clips.clipObject(timeline); }

void PlayerScriptEngine::queueConstruction(Timeline* timeline) {
  // The null code range marks an entry that carries only a timeline and no actions.
  if (timeline) interpreter.constructionQueue.enqueue(this, nullptr, nullptr, timeline, -1, nullptr);
}

void PlayerScriptEngine::constructClipClass(DisplayNode* node) {
  if (!node || !node->timeline) return;
  ensureGlobalObject();
  clips.clipObject(node->timeline);
  ScriptEngine::constructClipClass(node->timeline);
}

void PlayerScriptEngine::forgetTimeline(Timeline* timeline) {
  if (!timeline) return;
  interpreter.mainQueue.cancelTimelineEntries(timeline, false);
  interpreter.deferredQueue.cancelTimelineEntries(timeline, false);
  interpreter.initQueue.cancelTimelineEntries(timeline, false);
  interpreter.constructionQueue.cancelTimelineEntries(timeline, false);
  // Active contexts may still point at the timeline, so their pointers are nulled. A queue owned
  // by a context is not among the four above and needs its own cancelling.
  for (ActionContext* s = interpreter.contexts; s; s = s->next) {
    if (s->currentTarget == timeline) s->currentTarget = nullptr;
    if (s->ownTimeline == timeline) s->ownTimeline = nullptr;
    if (s->ownsQueue && s->queue) s->queue->cancelTimelineEntries(timeline, false);
  }
  clips.dropClipObject(timeline);
}

// Sparing keeps the load and removal actions a removed clip still runs.
void PlayerScriptEngine::cancelQueuedActions(Timeline* timeline, bool spareEvents, bool deferredToo) {
  interpreter.cancelTimeline(timeline, spareEvents, deferredToo);
}

char* PlayerScriptEngine::targetPath(Timeline* clip, char separator) { return clips.targetPath(clip, separator); }

void PlayerScriptEngine::mainMovieOpened() {
  ScriptEngine::mainMovieOpened();
  // The same root movie address serves the next main movie, so its old object must go before a new
  // one is requested.
  clips.dropClipObject(&player->rootMovie);
  clips.clipObject(&player->rootMovie);
}
