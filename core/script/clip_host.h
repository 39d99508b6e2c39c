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

  // Player services.
  virtual void toggleQuality();
  virtual void stopSounds();
  virtual void requestUrl(Timeline* target, const char* url, const char* window, int32_t method);
  // A script ran past the time limit: true ends every script.
  virtual bool askAbortScript();
};
