#pragma once
// What the interpreter asks of the clips, their variables and the player around them. The
// clip side implements it; until then tests give a recording double. Every call has a
// harmless default so an engine runs without clips.
#include <cstdint>

class InternedName;
class ObjectMarker;
class ScriptObject;
class Timeline;
class ScriptValue;

class ScriptClipHost {
 public:
  virtual ~ScriptClipHost() = default;

  // Variables of the target (a name may carry a path). getVariable answers false and
  // leaves out Undefined when the variable does not exist.
  virtual bool getVariable(Timeline* target, InternedName* name, ScriptValue& out);
  virtual void setVariable(Timeline* target, InternedName* name, const ScriptValue& value);
  virtual bool deleteVariable(Timeline* target, InternedName* name);
  // A clip side that walks the lookup scope itself (paths, the target's place in the scope,
  // the rules of old code) answers true; the interpreter then hands every variable to it.
  virtual bool resolvesScopes() const { return false; }
  // getVariable that also tells the object of the lookup scope the value was found on.
  virtual bool findVariable(Timeline* target, InternedName* name, ScriptValue& out, ScriptObject** on);
  // Marks, for the collector, the objects of variables kept outside the clips' own objects.
  virtual void markVariables(ObjectMarker&) {}

  // The clip named by path from the timeline (mode as the resolver's), or null.
  virtual Timeline* findTarget(Timeline* from, const char* path, int mode);
  // A frame reference (number, label or "path:frame") from the target: the timeline and
  // its 0-based frame.
  virtual bool resolveFrameTarget(const char* text, Timeline* target, Timeline** timeline, int32_t* frame);
  // The clip's dot ('.') or slash ('/') path as new text, or null when it has none.
  virtual char* targetPath(Timeline* clip, char separator);

  // Timeline control.
  virtual void gotoFrameAndStop(Timeline* target, int32_t frame);
  virtual void nextFrame(Timeline* target);
  virtual void previousFrame(Timeline* target);
  virtual void play(Timeline* target);
  virtual void stop(Timeline* target);
  virtual bool gotoLabel(Timeline* target, const char* label);
  virtual int32_t framesLoaded(Timeline* target);
  // The root clip of the target (climbing parents as the root name does) and its parent.
  virtual Timeline* rootClip(Timeline* target);
  virtual Timeline* parentClip(Timeline* target);

  // Clip properties by index, clips and dragging.
  virtual bool getClipProperty(Timeline* clip, int32_t index, ScriptValue& out);
  virtual void setClipProperty(Timeline* clip, int32_t index, const ScriptValue& value);
  virtual void duplicateClip(Timeline* source, const char* name, int32_t depth);
  virtual void removeClip(Timeline* clip);
  virtual void beginDrag(Timeline* clip, int32_t lockCentre, int32_t constrain, const int32_t edges[4]);
  virtual void endDrag();

  // Members of a clip's own object that no member record holds: the parent, root, global
  // and level names, child clips by instance name and the built-in properties. setClipMember
  // answers true when the name was a built-in property (the set is then done).
  virtual bool getClipMember(Timeline* clip, InternedName* name, ScriptValue& out);
  virtual bool setClipMember(Timeline* clip, InternedName* name, const ScriptValue& value);
  // Pushes the instance names of the clip's children (enumeration lists them first).
  virtual void pushChildNames(Timeline*) {}
  // The object at a dot path from the root clip (a clip reference that lost its clip), or null.
  virtual ScriptObject* resolveTargetPath(const char* path);

  // Set while a path is resolved for a set-target action from the stack or a load target:
  // root locks of clips are passed then.
  int32_t targetMode = 0;

  // Player services.
  virtual void toggleQuality();
  virtual void stopSounds();
  virtual void requestUrl(Timeline* target, const char* url, const char* window, int32_t method);
  // A script ran past the time limit: true ends every script.
  virtual bool askAbortScript();
};
