#pragma once
// Test doubles for where actions go: a sink that records every queued entry, and a timeline stage
// that hands it out and otherwise does nothing.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/movie/action_sink.h"
#include "core/movie/timeline_stage.h"

class RecordingSink : public ActionSink {
 public:
  struct Entry {
    ActionQueue* given;
    ActionQueueKind kind;
    Timeline* timeline;
    std::vector<std::uint8_t> code;
    std::int32_t eventIndex;
  };
  bool queueActions(ActionQueue* given, ActionQueueKind kind, Timeline* timeline, const std::uint8_t* code,
                    std::int32_t length, std::int32_t eventIndex, SecurityContext*) override {
    Entry e{given, kind, timeline, {}, eventIndex};
    if (code && length > 0) e.code.assign(code, code + length);
    entries.push_back(e);
    return true;
  }
  std::uint32_t handledEvents(Timeline* t) override {
    auto it = handled.find(t);
    return it == handled.end() ? 0 : it->second;
  }
  bool hasTabFocus(Timeline* t) override { return focused.count(t) != 0; }

  // The first code byte of each code entry, in order (-1 for an event entry).
  std::vector<int> firstBytes() const {
    std::vector<int> out;
    for (const Entry& e : entries) out.push_back(e.code.empty() ? -1 : e.code[0]);
    return out;
  }

  // The first code byte of each code entry, event entries left out.
  std::vector<int> codeBytes() const {
    std::vector<int> out;
    for (const Entry& e : entries)
      if (!e.code.empty()) out.push_back(e.code[0]);
    return out;
  }

  std::vector<Entry> entries;
  std::map<Timeline*, std::uint32_t> handled;
  std::set<Timeline*> focused;
};

class SinkStage : public TimelineStage {
 public:
  explicit SinkStage(ActionSink* sink) : sink_(sink) {}
  ActionSink* actionSink() override { return sink_; }
  DisplayNode* placeNode(DisplayNode*, const PlacementRecord&) override { return nullptr; }
  DisplayNode* moveNode(DisplayNode*, const PlacementRecord&) override { return nullptr; }
  bool removeAtDepth(DisplayNode*, std::int32_t) override { return false; }
  // The timeline needs a node to stand on; nothing reads it.
  DisplayNode* placeLevelPlaceholder(Timeline&, CharacterRecord*) override {
    return reinterpret_cast<DisplayNode*>(&standIn_);
  }
  void setBackground(std::uint32_t, std::int32_t) override {}
  void beginRebuild(DisplayNode*) override {}
  void endRebuild() override {}
  void setTabOrder(DisplayNode*, std::int32_t, std::int32_t) override {}
  void queueFrameActions(Timeline&, const std::uint8_t*, std::int32_t) override {}
  void queueInitActions(Timeline&, const std::uint8_t*, std::int32_t) override {}
  void fireClipEvent(Timeline&, ClipEvent) override {}
  void setScriptLimits(std::int32_t, std::int32_t) override {}
  void setCorruptDataFlag() override {}

 private:
  ActionSink* sink_;
  std::uint64_t standIn_ = 0;
};
