// Input reaching scripts: the listener objects' notices, the focus methods of clips and buttons,
// and the members that tab order reads from their own objects.
#include <cmath>

#include "core/foundation/clock.h"

#include "core/movie/timeline.h"
#include "core/render/display/display_node.h"
#include "core/script/interned_name.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"
#include "core/script/script_value.h"

namespace {

// A node as a script argument: its clip, or Null for no node or one without a timeline.
void setNodeValue(ScriptValue& value, DisplayNode* node) {
  if (!node || !node->ownsTimeline || !node->timeline || !value.setClip(node->timeline)) value.setNull();
}

// The clip holding a drawn node: the nearest node up the parents with its own timeline.
DisplayNode* holdingClip(DisplayNode* node) {
  while (node && !(node->ownsTimeline && node->timeline)) node = node->parent;
  return node;
}

const char* listenerObjectName(ListenerEvent event) {
  switch (event) {
    case ListenerEvent::PointerMove:
    case ListenerEvent::PointerDown:
    case ListenerEvent::PointerUp:
    case ListenerEvent::PointerWheel: return kPointerObjectName;
    case ListenerEvent::KeyDown:
    case ListenerEvent::KeyUp: return kKeyboardObjectName;
    case ListenerEvent::FocusChanged: return kFocusObjectName;
    case ListenerEvent::StageResize: return kStageObjectName;
  }
  return nullptr;
}

}  // namespace

bool ScriptEngine::broadcastInputEvent(ListenerEvent event, const ListenerArguments& arguments) {
  const auto index = static_cast<std::int32_t>(event);
  if (index < 0 || index >= static_cast<std::int32_t>(sizeof kListenerEventNames / sizeof kListenerEventNames[0]))
    return false;
  const char* list = listenerObjectName(event);
  if (!list) return false;
  ScriptValue values[2];
  std::int32_t count = arguments.count < 0 ? 0 : arguments.count > 2 ? 2 : arguments.count;
  // The wheel's delta comes first, then its clip; every other notice passes nodes only.
  if (event == ListenerEvent::PointerWheel) {
    values[0].setNumber(arguments.number);
    if (count > 1) setNodeValue(values[1], holdingClip(arguments.nodes[0]));
  } else {
    for (std::int32_t i = 0; i < count; ++i) setNodeValue(values[i], arguments.nodes[i]);
  }
  const bool input = event != ListenerEvent::StageResize && event != ListenerEvent::FocusChanged;
  return broadcastToListeners(list, kListenerEventNames[index], values, count, input);
}

void ScriptEngine::callFocusMethod(DisplayNode* node, bool gained, DisplayNode* other) {
  if (!node || !node->ownsTimeline || !node->timeline || !host) return;
  ScriptObject* object = node->timeline->scriptObject;
  if (!object) return;
  NameReference method(intern(gained ? kGainFocusMethodName : kLoseFocusMethodName));
  if (!method) return;
  // Outside a run the time limit counts from here.
  if (auto* interpreter = dynamic_cast<Interpreter*>(host); interpreter && interpreter->scriptDepth == 0)
    interpreter->scriptStartTime = currentTime();
  object->hold();
  SecurityContext* saved = currentContext;
  setCurrentSecurityContext(object->securityContext());
  std::int32_t depth = this->depth();
  ScriptValue argument;
  setNodeValue(argument, other);
  pushGuardedValue(argument);
  if (host->callFunction(object, method.get(), 1, nullptr)) host->runPendingActions(1);
  cutStackTo(depth);
  setCurrentSecurityContext(saved);
  object->releaseHold();
}

int ScriptEngine::clipMember(Timeline* timeline, ClipMember member) {
  const char* text = member == ClipMember::TabEnabled    ? kTabEnabledMemberName
                     : member == ClipMember::TabChildren ? kTabChildrenMemberName
                                                         : kEnabledMemberName;
  ScriptValue value;
  if (!readClipMember(timeline, text, value)) return -1;
  return static_cast<Interpreter*>(host)->toBoolean(value) ? 1 : 0;
}

std::int32_t ScriptEngine::tabIndex(Timeline* timeline) {
  ScriptValue value;
  if (!readClipMember(timeline, kTabIndexMemberName, value)) return -1;
  double n = static_cast<Interpreter*>(host)->toNumber(value);
  // Only whole numbers from 0 order the tab walk; anything else leaves the node unindexed.
  if (!std::isfinite(n) || n < 0 || n > 2147483647.0 || n != std::floor(n)) return -1;
  return static_cast<std::int32_t>(n);
}
