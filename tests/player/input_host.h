#pragma once
// A headless player that records what input hands to scripts and the host: clip events,
// listener notices, focus methods, queued button actions, capture and the corrupt-data report.
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"

inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.xmin << ".." << r.xmax << ", " << r.ymin << ".." << r.ymax << ")";
}

class InputHost : public HeadlessHost {
 public:
  explicit InputHost(CoreContext* core) : HeadlessHost(core) {}

  // "lose A B" (A told it loses the focus to B), "gain B A", "listeners A B"; "-" for none.
  std::vector<std::string> focusNotices;
  std::vector<ListenerEvent> listenerEvents;
  std::vector<ListenerArguments> listenerArguments;
  std::vector<ClipEvent> clipEvents;
  std::vector<std::pair<Timeline*, std::vector<std::uint8_t>>> queuedActions;
  std::vector<std::pair<DisplayNode*, std::int32_t>> keyCodeEvents;
  int corruptReports = 0;
  int captures = 0;
  int releases = 0;
  // Members by node name: tab-enabled and tab-children; unset members take the fallback.
  std::map<std::pair<std::string, ClipMember>, bool> members;
  // Nodes whose key-press handlers answer to this key code.
  std::map<std::string, std::int32_t> keyHandlers;

  static std::string nameOf(const DisplayNode* node) { return node ? (node->name ? node->name : "?") : "-"; }

  void broadcastClipEvent(ClipEvent event) override {
    clipEvents.push_back(event);
    HeadlessHost::broadcastClipEvent(event);
  }
  bool broadcastToListeners(ListenerEvent event, const ListenerArguments& arguments) override {
    listenerEvents.push_back(event);
    listenerArguments.push_back(arguments);
    if (event == ListenerEvent::FocusChanged)
      focusNotices.push_back("listeners " + nameOf(arguments.nodes[0]) + " " + nameOf(arguments.nodes[1]));
    return false;
  }
  void callFocusMethod(DisplayNode* node, bool gained, DisplayNode* other) override {
    focusNotices.push_back(std::string(gained ? "gain " : "lose ") + nameOf(node) + " " + nameOf(other));
  }
  bool fireKeyCodeEvent(DisplayNode* node, std::int32_t keyCode) override {
    auto it = keyHandlers.find(nameOf(node));
    if (it == keyHandlers.end() || it->second != keyCode) return false;
    keyCodeEvents.emplace_back(node, keyCode);
    return true;
  }
  void queueButtonActions(Timeline* timeline, const std::uint8_t* code, std::int32_t length) override {
    queuedActions.emplace_back(timeline, std::vector<std::uint8_t>(code, code + length));
  }
  bool clipMember(DisplayNode* node, ClipMember member, bool fallback) override {
    auto it = members.find({nameOf(node), member});
    return it == members.end() ? fallback : it->second;
  }
  void hostReportCorruptData() override { ++corruptReports; }
  // "name down|up changed|same" for each call of the button tracker.
  std::vector<std::string> tracked;
  bool trackPointer(DisplayNode* node, bool pressed) override {
    bool changed = HeadlessHost::trackPointer(node, pressed);
    tracked.push_back(nameOf(node) + (pressed ? " down " : " up ") + (changed ? "changed" : "same"));
    return changed;
  }
  void hostCapturePointer() override { ++captures; }
  void hostReleasePointer() override { ++releases; }

  int countListener(ListenerEvent event) const {
    int n = 0;
    for (ListenerEvent e : listenerEvents) n += e == event;
    return n;
  }
  // The named node anywhere under the stage.
  DisplayNode* find(const char* name) { return findUnder(&display.root, name); }

 private:
  static DisplayNode* findUnder(DisplayNode* node, const char* name) {
    for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) {
      if (c->name && std::string(c->name) == name) return c;
      if (DisplayNode* inner = findUnder(c, name)) return inner;
    }
    return nullptr;
  }
};
