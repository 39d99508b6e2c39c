#pragma once
// Everything a timeline asks of the stage display, the action queues, the player and the
// subsystems that handle single tags (bitmaps, sound, text, script). All of it goes through this
// one interface so a timeline can be driven by a recording double in tests, and so the wiring to
// the display list lives in one place.
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/movie/clip_event.h"
#include "core/movie/placement.h"
#include "core/movie/stream_reader.h"
#include "core/render/raster/raster_edge.h"

class DisplayNode;
class Timeline;
struct CharacterRecord;

class TimelineStage {
 public:
  virtual ~TimelineStage() = default;

  // Display list (StageDisplay::placeNode, moveNode, removeAtDepth under `parent`).
  virtual DisplayNode* placeNode(DisplayNode* parent, const PlacementRecord& fields) = 0;
  virtual DisplayNode* moveNode(DisplayNode* parent, const PlacementRecord& fields) = 0;
  virtual bool removeAtDepth(DisplayNode* parent, std::int32_t depth) = 0;
  // A timeline without a node gets the level placeholder at its depth under the stage root; the
  // node's timeline link is the timeline. Null when the placement failed.
  virtual DisplayNode* placeLevelPlaceholder(Timeline& timeline, CharacterRecord* placeholder) = 0;
  virtual void setBackground(std::uint32_t packedColor, std::int32_t priority) = 0;
  virtual void beginRebuild(DisplayNode* container) = 0;
  virtual void endRebuild() = 0;
  // DisplayNode::setFocusOrder of the child of parent at depth.
  virtual void setTabOrder(DisplayNode* parent, std::int32_t depth, std::int32_t index) = 0;
  // An editable text field without embedded outlines was defined.
  virtual void noteDeviceFontText() {}
  // The nodes are the display list's; what a timeline reads or changes of one comes through
  // here. The placement that puts the node back as it stands, and its parent (null at the top);
  // false for no node.
  virtual bool nodePlacement(const DisplayNode* node, PlacementRecord* out, DisplayNode** parent) {
    (void)node;
    (void)out;
    (void)parent;
    return false;
  }
  // The bounds of the node and its descendants in its parent's space.
  virtual Rect nodeBounds(const DisplayNode* node) {
    (void)node;
    return Rect{};
  }
  // A new matrix for the node, drawn with the next frame.
  virtual void setNodeMatrix(DisplayNode* node, const Matrix& matrix) {
    (void)node;
    (void)matrix;
  }

  // Action queues (ActionQueue::enqueue on the stage's main and the player's initialisation queue).
  virtual void queueFrameActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) = 0;
  virtual void queueInitActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) = 0;
  // ClipEvent fired on the timeline's handlers (FrameTick, not deferred).
  virtual void fireClipEvent(Timeline& timeline, ClipEvent event) = 0;
  // Player::findLibraryMovieByUrl / loadLibraryMovie for an import; answers the level id of the
  // library movie that supplies the names (-1: none).
  virtual std::int32_t importLibrary(Timeline& timeline, const char* url) {
    (void)timeline;
    (void)url;
    return -1;
  }

  // Player.recursionLimit and Player.scriptTimeLimit.
  virtual void setScriptLimits(std::int32_t recursionLimit, std::int32_t timeLimitMs) = 0;
  virtual void setCorruptDataFlag() = 0;
  // The player's focused-field memo around a jump.
  virtual void captureFocusedField() {}
  virtual void clearFocusedField() {}

  // Tags of other subsystems: the reader is a copy positioned at the tag body.
  // Bitmaps and JPEG tables (filing happens in the timeline; decoding is the bitmap code's).
  virtual void jpegSharedTables(Timeline& timeline, const StreamReader& body) {
    (void)timeline;
    (void)body;
  }
  // Sound tags: definitions, triggers, stream format and stream blocks.
  virtual void soundTag(Timeline& timeline, std::int32_t tagCode, const StreamReader& body) {
    (void)timeline;
    (void)tagCode;
    (void)body;
  }
  virtual void stopStreamSound(Timeline& timeline) { (void)timeline; }
  // Whether the timeline owns a live streamed-sound channel (triggers and blocks are skipped).
  virtual bool hasStreamChannel(const Timeline& timeline) {
    (void)timeline;
    return false;
  }
};
