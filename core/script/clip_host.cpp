/*
 * Answers the interpreter's requests when no clips are attached: lookups and questions about clips
 * fail or give null or zero, and commands do nothing. Where a ScriptValue carries the result, it
 * is cleared before false is returned, so a caller that ignores the answer reads Undefined instead
 * of a leftover value.
 */
#include "core/script/clip_host.h"

#include "core/script/script_value.h"

bool ScriptClipHost::getVariable(Timeline*, InternedName*, ScriptValue& out) {
  out.clear();
  return false;
}
void ScriptClipHost::setVariable(Timeline*, InternedName*, const ScriptValue&) {}
bool ScriptClipHost::deleteVariable(Timeline*, InternedName*) { return false; }
Timeline* ScriptClipHost::findTarget(Timeline*, const char*, int) { return nullptr; }
// Neither output is written, so a caller may read the timeline and the frame only after a true
// answer.
bool ScriptClipHost::resolveFrameTarget(const char*, Timeline*, Timeline**, int32_t*) { return false; }
char* ScriptClipHost::targetPath(Timeline*, char) { return nullptr; }
void ScriptClipHost::gotoFrameAndStop(Timeline*, int32_t) {}
void ScriptClipHost::nextFrame(Timeline*) {}
void ScriptClipHost::previousFrame(Timeline*) {}
void ScriptClipHost::play(Timeline*) {}
void ScriptClipHost::stop(Timeline*) {}
bool ScriptClipHost::gotoLabel(Timeline*, const char*) { return false; }
int32_t ScriptClipHost::framesLoaded(Timeline*) { return 0; }
Timeline* ScriptClipHost::rootClip(Timeline*) { return nullptr; }
Timeline* ScriptClipHost::parentClip(Timeline*) { return nullptr; }
bool ScriptClipHost::getClipProperty(Timeline*, int32_t, ScriptValue& out) {
  out.clear();
  return false;
}
void ScriptClipHost::setClipProperty(Timeline*, int32_t, const ScriptValue&) {}
void ScriptClipHost::duplicateClip(Timeline*, const char*, int32_t) {}
void ScriptClipHost::removeClip(Timeline*) {}
void ScriptClipHost::beginDrag(Timeline*, int32_t, int32_t, const int32_t*) {}
void ScriptClipHost::endDrag() {}
void ScriptClipHost::toggleQuality() {}
void ScriptClipHost::stopSounds() {}
void ScriptClipHost::requestUrl(Timeline*, const char*, const char*, int32_t) {}
// With nobody to ask, the script is ended; false would let an endless loop go on.
bool ScriptClipHost::askAbortScript() { return true; }
