#pragma once
// The clips as scripts see them: target paths and their resolver, variables behind paths,
// the built-in clip properties by index, timeline control, duplication and removal, and the
// own script object of every timeline on the stage.
#include <cstdint>
#include <string>

#include "core/script/clip_host.h"

class DisplayNode;
class Interpreter;
class Movie;
class Player;
class ScriptEngine;
struct Point;
struct Rect;

// The level number of a level name ("_level3"; the alias prefix too), or -1. The prefix is
// compared by the case rule given; the rest must be an optional '-', digits and at most one
// '.' with digits after it, ending the text (or, unless loose, at a '/' that ends it).
// Negative numbers and anything trailing name no level.
int32_t levelNumberFromName(const char* text, bool loose, bool caseSensitive);
// Appends the name of the level (the global name for the class-library level).
void appendLevelName(std::string& out, int32_t level);

// How resolveTargetPath reads a path.
struct TargetPathFlags {
  static constexpr int ColonIsText = 1;  // ':' is an ordinary character
  static constexpr int ClipsOnly = 2;    // a member lookup on the way fails the walk
};

class ClipScriptHost : public ScriptClipHost {
 public:
  // player may be null (then there are no levels and no stage).
  ClipScriptHost(ScriptEngine* engine, Player* player);
  ~ClipScriptHost() override;
  ClipScriptHost(const ClipScriptHost&) = delete;
  ClipScriptHost& operator=(const ClipScriptHost&) = delete;

  // ---- own objects
  // The timeline's own script object, made on first need; null without a timeline or memory.
  ScriptObject* clipObject(Timeline* timeline);
  // The timeline leaves: its object is emptied and freed; references to it then resolve by
  // path (to whatever clip stands there now, or to nothing).
  void dropClipObject(Timeline* timeline);
  // Frees every object made (the engine goes).
  void dropAllClipObjects();

  // ---- paths (target_paths.cpp)
  ScriptObject* resolveTargetPath(ScriptObject* start, const char* path, int flags);
  ScriptObject* resolveTargetPath(const char* path) override;
  Timeline* findTarget(Timeline* from, const char* path, int mode) override;
  // The clip's path in slash ('/') or dot ('.') form; false when empty.
  bool targetPath(std::string& out, Timeline* clip, char separator);
  char* targetPath(Timeline* clip, char separator) override;
  // Drops the cached path texts of the node and its whole subtree.
  static void clearCachedPaths(DisplayNode* node);
  bool resolveFrameTarget(const char* text, Timeline* target, Timeline** timeline, int32_t* frame) override;
  // The timeline a variable text names (the path before its separator) and where its name
  // begins; null when the path names no clip.
  Timeline* splitTargetPath(const char* text, Timeline* from, const char** name);
  // The last path separator of a variable text (see the rules of old code), or null.
  const char* findPathSeparator(const char* text);
  Movie* levelMovie(int32_t level);

  // ---- variables
  bool resolvesScopes() const override { return true; }
  bool getVariable(Timeline* target, InternedName* name, ScriptValue& out) override {
    return findVariable(target, name, out, nullptr);
  }
  bool findVariable(Timeline* target, InternedName* name, ScriptValue& out, ScriptObject** on) override;
  void pushChildNames(Timeline* clip) override;
  void setVariable(Timeline* target, InternedName* name, const ScriptValue& value) override;
  bool deleteVariable(Timeline* target, InternedName* name) override;
  bool getClipMember(Timeline* clip, InternedName* name, ScriptValue& out) override;
  bool setClipMember(Timeline* clip, InternedName* name, const ScriptValue& value) override;

  // ---- timeline control
  void gotoFrameAndStop(Timeline* target, int32_t frame) override;
  void nextFrame(Timeline* target) override;
  void previousFrame(Timeline* target) override;
  void play(Timeline* target) override;
  void stop(Timeline* target) override;
  bool gotoLabel(Timeline* target, const char* label) override;
  int32_t framesLoaded(Timeline* target) override;
  Timeline* rootClip(Timeline* target) override;
  Timeline* parentClip(Timeline* target) override;

  // ---- properties (clip_properties.cpp)
  bool getClipProperty(Timeline* clip, int32_t index, ScriptValue& out) override;
  // The value form (names, quality names, the focus rectangle) and the number form.
  void setClipProperty(Timeline* clip, int32_t index, const ScriptValue& value) override;
  void setClipPropertyNumber(Timeline* clip, int32_t index, double value);
  const char* qualityName() const;
  bool setQualityByName(const char* text);
  // A point in twips mapped between the node and the stage (or the window's pixels).
  void nodeToStagePoint(DisplayNode* node, Point& point, bool toWindow);
  void stageToNodePoint(DisplayNode* node, Point& point, bool fromWindow);
  // The node's tree bounds with its own and every ancestor's matrix applied (and the
  // window's pixel matrix too when asked).
  void boundsInRootSpace(DisplayNode* node, Rect& out, bool toWindow);

  // ---- clips
  void duplicateClip(Timeline* source, const char* name, int32_t depth) override;
  void removeClip(Timeline* clip) override;
  void beginDrag(Timeline* clip, int32_t lockCentre, int32_t constrain, const int32_t edges[4]) override;
  void endDrag() override;

  // ---- player services
  void toggleQuality() override;
  void stopSounds() override;
  bool askAbortScript() override;

  ScriptEngine* engine;
  Player* player;
  Interpreter* interpreter = nullptr;

 private:
  bool legacy() const;
  int runningVersion() const;
  bool caseSensitive() const;
  DisplayNode* stageRoot() const;
  DisplayNode* climbToRoot(DisplayNode* node) const;
  DisplayNode* findChildClip(DisplayNode* node, const char* name) const;
  bool getMemberByText(ScriptObject* object, const char* text, ScriptValue& out);
  // The lookup scope of variable code run for the target, innermost first.
  int32_t lookupScope(Timeline* target, ScriptObject** out, int32_t capacity);
  // Calls visit(holder, member, index, count, pathed) for each scope entry, or the object its
  // path names for "path.name" and "path:name", until visit answers true; false for a name
  // that names nothing.
  template <class Visit>
  bool visitScope(Timeline* target, InternedName* name, Visit&& visit);
  void renameClip(Timeline* clip, const ScriptValue& value);

  // Timelines whose own objects this host made.
  Timeline** owned_ = nullptr;
  int32_t ownedCount_ = 0;
  int32_t ownedCapacity_ = 0;
};
