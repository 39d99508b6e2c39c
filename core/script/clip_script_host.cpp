// Own objects of the timelines, variables behind paths, timeline control, duplication,
// removal and dragging.
#include "core/script/clip_script_host.h"

#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/timeline.h"
#include "core/player/player.h"
#include "core/render/display/display_node.h"
#include "core/script/clip_reference.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"

namespace {

// Sizes the array on the stack in visitScope. lookupScope fills it from the innermost entry
// outwards and stops when it is full.
constexpr int32_t kMaxScopeEntries = 128;

// Whether a prototype of the object has an accessor pair for the name, so a set there goes
// to its setter. Past the longest chain scripts are aborted.
bool inheritsAccessor(ScriptEngine* engine, ScriptObject* object, InternedName* name) {
  // The walk begins at the prototype, because setVariable has already looked at the object's own
  // members. The count ends a chain that loops back on itself.
  int32_t walked = 0;
  for (ScriptObject* p = object->prototype(); p; p = p->prototype()) {
    if (++walked > kMaxPrototypeLinks) {
      engine->abortScripts();
      return false;
    }
    // The flag spares a search through prototypes without accessors.
    if (!(p->flags & ObjectFlags::HasAccessors)) continue;
    ScriptProperty* member = p->findProperty(name);
    if (member && member->accessors) return true;
  }
  return false;
}

}  // namespace

ClipScriptHost::ClipScriptHost(ScriptEngine* scriptEngine, Player* owner) : engine(scriptEngine), player(owner) {}

ClipScriptHost::~ClipScriptHost() {
  interpreter = nullptr;  // gone before its host; nothing runs any more
  // With the interpreter gone, dropClipObject destroys each object at once and queues nothing. The
  // list is freed last because this loop still reads it.
  dropAllClipObjects();
  freeMemory(owned_);
}

bool ClipScriptHost::legacy() const { return interpreter && interpreter->legacy(); }

int ClipScriptHost::runningVersion() const {
  return interpreter ? interpreter->runningVersion() : engine->runningVersion();
}

bool ClipScriptHost::caseSensitive() const { return engine->namesCaseSensitive(); }

// ---- own objects

ScriptObject* ClipScriptHost::clipObject(Timeline* timeline) {
  if (!timeline) return nullptr;
  // The object is made on first demand and stays with the timeline until dropClipObject.
  if (timeline->scriptObject) return timeline->scriptObject;
  // Room in the list is made before the object, so a failed allocation never leaves an object that
  // the list does not know. The capacity goes 32, 64, 128 and so on.
  if (ownedCount_ == ownedCapacity_) {
    int32_t capacity = ownedCapacity_ ? ownedCapacity_ * 2 : 32;
    auto* grown = static_cast<Timeline**>(allocateMemory(sizeof(Timeline*) * static_cast<size_t>(capacity)));
    if (!grown) return nullptr;
    if (owned_) std::memcpy(grown, owned_, sizeof(Timeline*) * static_cast<size_t>(ownedCount_));
    freeMemory(owned_);
    owned_ = grown;
    ownedCapacity_ = capacity;
  }
  void* memory = allocateMemory(sizeof(ScriptObject));
  if (!memory) return nullptr;
  auto* object = new (memory) ScriptObject(engine->core);
  object->setTimeline(timeline);
  object->engine_ = engine;
  timeline->scriptObject = object;
  owned_[ownedCount_++] = timeline;
  return object;
}

void ClipScriptHost::dropClipObject(Timeline* timeline) {
  if (!timeline || !timeline->scriptObject) return;
  for (int32_t i = 0; i < ownedCount_; ++i) {
    if (owned_[i] != timeline) continue;
    // The last entry fills the gap, so the order is not kept: dropping A from A, B, C leaves C, B.
    owned_[i] = owned_[--ownedCount_];
    ScriptObject* object = timeline->scriptObject;
    // The timeline lets go first, so nothing reaches the object through it while the object is
    // taken apart.
    timeline->scriptObject = nullptr;
    if (!interpreter) {
      object->~ScriptObject();
      freeMemory(object);
      return;
    }
    // A running script may still hold the object (a getter or setter of the clip that removed
    // it): emptied now and cut from the timeline, its block is freed after the outermost run.
    object->dispose();
    object->timeline = nullptr;
    interpreter->deferredFrees.add(object);
    return;
  }
}

void ClipScriptHost::dropAllClipObjects() {
  // Each pass shortens the list by one, either through the drop or through the line below, so the
  // loop always ends.
  while (ownedCount_ > 0) {
    const int32_t before = ownedCount_;
    dropClipObject(owned_[ownedCount_ - 1]);
    // A timeline whose object was taken from it elsewhere leaves nothing of ours to free.
    if (ownedCount_ == before) --ownedCount_;
  }
}

// ---- variables

int32_t ClipScriptHost::lookupScope(Timeline* target, ScriptObject** out, int32_t capacity) {
  // Fills out with the objects to search, innermost first, and returns their number. Without a
  // target the main movie stands in. Old code sees no chain, just the target's own object.
  int32_t n = 0;
  ScriptObject* own = clipObject(target ? target : (player ? &player->rootMovie : nullptr));
  if (legacy()) {
    if (own) out[n++] = own;
    return n;
  }
  ActionContext* s = interpreter ? interpreter->contexts : nullptr;
  if (s && s->scope.count > 0) {
    // The chain is stored outermost first and read backwards: global, clip, locals comes out as
    // locals, clip, global.
    for (int32_t i = s->scope.count - 1; i >= 0 && n < capacity; --i) {
      ScriptObject* o = s->scope.entries[i]->resolve(false);
      // A null keeps its slot, because the replacement below and setVariable find the clip by
      // counting back from the end.
      out[n++] = o;  // null stands for an entry whose clip is gone
    }
    // A changed target takes the place of the clip the code belongs to.
    if (n >= 3 && own && out[n - 2] != own && !(target && target->depth == kClassLibraryLevel)) out[n - 2] = own;
    return n;
  }
  // With no scope chain to read, the clip comes first and then the global object.
  if (own) out[n++] = own;
  if (interpreter && interpreter->globalObject && n < capacity) out[n++] = interpreter->globalObject;
  return n;
}

// Finds where the path ends and the variable name begins. Newer code takes the last dot or colon,
// so "a:b.c" is c on "a:b". Old code splits at the last colon, and at a dot only before one of the
// two scroll names, so there "a.b" is a single name.
const char* ClipScriptHost::findPathSeparator(const char* text) {
  if (!text || !*text) return nullptr;
  if (legacy()) {
    const char* dot = std::strrchr(text, '.');
    if (dot && (textsEqual(dot + 1, kScrollName, caseSensitive()) || textsEqual(dot + 1, kMaxScrollName, caseSensitive())))
      return dot;
    return std::strrchr(text, ':');
  }
  const char* colon = std::strrchr(text, ':');
  const char* dot = std::strrchr(text, '.');
  return colon > dot ? colon : dot;
}

namespace {

// Such a text names a clip and not a variable on it: "/a/b" passes, while "/a:b" is left to the
// scope search.
bool isSlashPath(const char* text) {
  return std::strchr(text, '/') && !std::strchr(text, '.') && !std::strchr(text, ':');
}

}  // namespace

// Splits the name once, then offers the objects in scope to visit, in order, until one answers
// true; the result tells whether one did. With a path, each scope object is a starting point and
// visit gets the object the path leads to: "a.b.x" looks for a.b from each and passes x as the
// member.
template <class Visit>
bool ClipScriptHost::visitScope(Timeline* target, InternedName* name, Visit&& visit) {
  const char* text = name->text;
  const char* separator = findPathSeparator(text);
  // With the separator in front there is no path before it, so the name is refused.
  if (separator == text) return false;
  // Holds the interned member name until the walk ends, as the visits use its pointer.
  NameReference variable(separator ? engine->intern(separator + 1) : nullptr);
  if (separator && !variable) return false;
  InternedName* member = separator ? variable.get() : name;
  std::string path = separator ? std::string(text, static_cast<size_t>(separator - text)) : std::string();
  ScriptObject* scope[kMaxScopeEntries];
  int32_t n = lookupScope(target, scope, kMaxScopeEntries);
  for (int32_t i = 0; i < n; ++i) {
    ScriptObject* o = scope[i];
    if (!o) continue;
    if (separator) o = resolveTargetPath(o, path.c_str(), 0);
    if (o && visit(o, member, i, n, separator != nullptr)) return true;
  }
  return false;
}

bool ClipScriptHost::findVariable(Timeline* target, InternedName* name, ScriptValue& out, ScriptObject** on) {
  out.clear();
  if (on) *on = nullptr;
  if (!name || engine->aborted()) return false;
  const char* text = name->text;
  if (!legacy() && isSlashPath(text)) {
    Timeline* clip = findTarget(target, text, 0);
    if (!clip) return false;
    // The clip gets its own object before a value refers to it.
    clipObject(clip);
    return out.setClip(clip);
  }
  bool found = visitScope(target, name, [&](ScriptObject* o, InternedName* member, int32_t, int32_t, bool) {
    if (!interpreter || !interpreter->getMember(o, member, out, nullptr, true)) return false;
    if (on) *on = o;
    return true;
  });
  // Cleared again, so a miss gives Undefined whatever the members tried on the way left in out.
  if (!found) out.clear();
  return found;
}

void ClipScriptHost::pushChildNames(Timeline* clip) {
  // Nothing is pushed for a clip without its own object or one the running code may not access.
  // The names go straight on the engine's stack with no count returned, so a caller has to compare
  // the stack height.
  if (!clip || !clip->node || !clip->scriptObject || !engine->mayAccess(clip->scriptObject, 1)) return;
  int version = clip->movie ? clip->movie->movieVersion() : runningVersion();
  for (DisplayNode* c = clip->node->firstChild; c; c = c->nextSibling)
    if (c->name && engine->pushSlot()) engine->top().setString(c->name, version);
}

void ClipScriptHost::setVariable(Timeline* target, InternedName* name, const ScriptValue& value) {
  if (!name || engine->aborted()) return;
  // With locals, clip and global object, n is 3. Entry 0 takes the value only if it has the member
  // or inherits an accessor for it; entry 1, the clip, takes whatever reaches it. The global
  // object is reached only when the clip's slot was null or refused. Behind a path, the first
  // object found that allows access takes the value.
  visitScope(target, name, [&](ScriptObject* o, InternedName* member, int32_t i, int32_t n, bool pathed) {
    // A refusal passes the search on to the next object. Built-in clip properties are tried next,
    // ahead of ordinary members.
    if (!engine->mayAccess(o, 1)) return false;
    if (o->timeline && setClipMember(o->timeline, member, value)) return true;
    // A new variable lands on the clip (the entry before the global object).
    if (i >= n - 2 || o->findProperty(member) || pathed || inheritsAccessor(engine, o, member)) {
      o->setProperty(member, value, true, 0);
      return true;
    }
    return false;
  });
}

bool ClipScriptHost::deleteVariable(Timeline* target, InternedName* name) {
  if (!name) return false;
  bool deleted = false;
  visitScope(target, name, [&](ScriptObject* o, InternedName* member, int32_t, int32_t, bool) {
    if (!o->findProperty(member)) return false;
    // The first object that has the member ends the search, even if it refuses to delete it; the
    // result then is false.
    deleted = o->deleteProperty(member);
    return true;
  });
  return deleted;
}

bool ClipScriptHost::getClipMember(Timeline* clip, InternedName* name, ScriptValue& out) {
  // The order decides between equal names: the reserved underscore names come first, then child
  // clips, then built-in properties, so a child can hide a property of the same name.
  if (!clip || !name || legacy()) return false;
  const char* text = name->text;
  bool cs = caseSensitive();
  if (text[0] == '_') {
    if (runningVersion() >= 6 && textsEqual(text, kGlobalName, cs)) {
      if (!interpreter || !interpreter->globalObject) return false;
      out.setObject(interpreter->globalObject);
      return true;
    }
    if (textsEqual(text, kParentName, cs)) {
      // A clip without a parent clip gives Undefined and still counts as found, while a missing
      // root or level below answers false.
      out.clear();
      if (Timeline* parent = parentClip(clip)) out.setClip(parent);
      return true;
    }
    if (textsEqual(text, kRootName, cs)) {
      Timeline* root = rootClip(clip);
      if (!root) return false;
      return out.setClip(root);
    }
    int32_t level = levelNumberFromName(text, true, cs);
    if (level >= 0) {
      Movie* movie = levelMovie(level);
      if (!movie) return false;
      clipObject(movie);
      return out.setClip(movie);
    }
  }
  // The child's timeline must point back to this very node. If it does not, or no object can be
  // made for it, the name is still tried as a property.
  if (DisplayNode* child = findChildClip(clip->node, text)) {
    if (child->timeline && child->timeline->node == child && clipObject(child->timeline)) return out.setClip(child->timeline);
  }
  int32_t index = clipPropertyIndex(text, cs);
  if (index >= 0) return getClipProperty(clip, index, out);
  return false;
}

bool ClipScriptHost::setClipMember(Timeline* clip, InternedName* name, const ScriptValue& value) {
  if (!clip || !name || legacy()) return false;
  int32_t index = clipPropertyIndex(name->text, caseSensitive());
  if (index < 0) return false;
  // True means the name is a built-in property, even when setClipProperty ignores the value. The
  // caller therefore makes no ordinary variable of that name.
  setClipProperty(clip, index, value);
  return true;
}

// ---- timeline control

void ClipScriptHost::gotoFrameAndStop(Timeline* target, int32_t frame) {
  if (target && frame >= 0) target->stopAt(frame);
}

void ClipScriptHost::nextFrame(Timeline* target) {
  if (!target) return;
  // Frames count from 0: in a clip of 10, frame 9 is the last, and from there the clip just stops
  // where it is.
  if (target->currentFrame + 1 < target->frameCount) target->stopAt(target->currentFrame + 1);
  else target->stop();
}

void ClipScriptHost::previousFrame(Timeline* target) {
  if (!target) return;
  // On the first frame there is nothing before it, so the clip stays there and stops.
  if (target->currentFrame > 0) target->stopAt(target->currentFrame - 1);
  else target->stop();
}

void ClipScriptHost::play(Timeline* target) {
  if (target) target->play(true);
}

void ClipScriptHost::stop(Timeline* target) {
  if (target) target->stop();
}

bool ClipScriptHost::gotoLabel(Timeline* target, const char* label) {
  if (!target || !label) return false;
  int32_t frame = target->findFrameByName(label, 0);
  // An unknown label leaves the clip at its frame, still playing if it was.
  if (frame < 0) return false;
  target->stopAt(frame);
  return true;
}

int32_t ClipScriptHost::framesLoaded(Timeline* target) {
  if (!target) return 0;
  // A movie's own timeline reports its load progress, held between 0 and its frame count, so a
  // negative counter reads as 0. A clip inside a movie reports all its frames.
  if (target->movie == target) {
    Movie* movie = target->movie;
    int32_t loaded = movie->framesLoaded < 0 ? 0 : movie->framesLoaded;
    return loaded < movie->frameCount ? loaded : movie->frameCount;
  }
  return target->frameCount;
}

Timeline* ClipScriptHost::rootClip(Timeline* target) {
  if (!target) return nullptr;
  DisplayNode* node = target->node;
  // A timeline without a node has nothing to climb and is its own root.
  Timeline* root = node ? climbToRoot(node)->timeline : target;
  if (root) clipObject(root);
  return root;
}

Timeline* ClipScriptHost::parentClip(Timeline* target) {
  if (!target || !target->node) return nullptr;
  DisplayNode* parent = target->node->parent;
  // The stage root is no clip, so the root clip of a level has no parent here.
  if (!parent || parent == stageRoot() || !parent->timeline) return nullptr;
  clipObject(parent->timeline);
  return parent->timeline;
}

// ---- clips

void ClipScriptHost::duplicateClip(Timeline* source, const char* name, int32_t depth) {
  // Depths from kFirstReservedLevel up are not open to copies made by scripts.
  if (!source || !source->node || depth < 0 || depth >= kFirstReservedLevel) return;
  DisplayNode* parent = source->node->parent;
  if (!parent || parent == stageRoot() || !parent->timeline) return;
  // The copy's own timeline comes with its placement; it runs its first frame at once while
  // a script runs.
  parent->timeline->duplicateClip(source, name, depth, nullptr);
}

void ClipScriptHost::removeClip(Timeline* clip) {
  if (!clip || !clip->node) return;
  DisplayNode* parent = clip->node->parent;
  // A clip directly under the stage root is a level, and its depth is the level number. It is
  // unloaded by the player; any other clip is removed by its parent's timeline.
  if (parent == stageRoot()) {
    if (player) player->unloadLevel(clip->node->depth);
    return;
  }
  if (parent && parent->timeline) parent->timeline->removeClip(clip, false);
}

// The player's drag: the pointer moves the clip, and the end sets its drop target.
void ClipScriptHost::beginDrag(Timeline* clip, int32_t lockCentre, int32_t constrain, const int32_t edges[4]) {
  // The player keeps the one drag there is; it also ends it when the dragged node goes.
  if (!player || !clip || !clip->node) return;
  // The player takes four plain numbers, so missing edges are passed as zeros.
  static const int32_t kNoEdges[4] = {0, 0, 0, 0};
  if (!edges) edges = kNoEdges;
  player->beginDrag(clip->node, lockCentre, constrain, edges[0], edges[1], edges[2], edges[3]);
}

void ClipScriptHost::endDrag() {
  if (player) player->endDrag();
}

// ---- player services

void ClipScriptHost::toggleQuality() {
  if (!player) return;
  // Only high turns to low; medium, like low, turns to high.
  player->quality = static_cast<int32_t>(player->quality == static_cast<int32_t>(QualityMode::High) ? QualityMode::Low
                                                                                                    : QualityMode::High);
  player->autoQuality = 0;
  player->updateView(2);
}

void ClipScriptHost::stopSounds() {
  if (!player || !player->core) return;
  // The streams of every timeline stop; triggered sounds stop with the mixer.
  Timeline* timelines[1024];
  // The array holds 1024 timelines, and the same number is passed as the limit of the collection.
  int32_t n = player->collectTimelines(timelines, 1024);
  for (int32_t i = 0; i < n; ++i)
    if (TimelineStage* s = timelines[i]->stage()) s->stopStreamSound(*timelines[i]);
}

bool ClipScriptHost::askAbortScript() {
  if (!player) return true;
  // The flag is up just while the host's question is open and comes down before the answer is
  // used. Without a player the script is ended, as in the base class.
  player->timeLimitPromptUp = 1;
  bool stop = player->hostAskAbortScript();
  player->timeLimitPromptUp = 0;
  return stop;
}
