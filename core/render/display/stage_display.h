#pragma once
// The renderer and display-list root of one player: camera, background, dirty rectangles, the
// rasteriser bound to the host's off-screen bitmap, and the pools of nodes, edges and fills.
#include <cstdint>

#include "core/foundation/block_pool.h"
#include "core/foundation/geometry.h"
#include "core/movie/shape_parser.h"
#include "core/render/display/display_node.h"
#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_edge.h"

class Movie;

inline constexpr int kMaxDirtyRects = 4;

enum class ViewScaling : std::int32_t { FitWhole = 0, FillCrop = 1, Stretch = 2, Unscaled = 3 };
enum class ViewAlignment : std::int32_t { Left = 0x10, Right = 0x20, Top = 0x40, Bottom = 0x80 };

// What the display list needs of the player, its timelines and its script engine, which live
// outside the renderer. Every call has a harmless default so a display runs without a player.
class DisplayListHost {
 public:
  virtual ~DisplayListHost() = default;
  virtual void setCorruptDataFlag() {}
  // The run-time timeline of a nested timeline, clip copy (withStream) or the script timeline of
  // a button, editable text or video; binds it to the node and sets up its clip events from the
  // record. Null when none can be made.
  virtual Timeline* createNodeTimeline(DisplayNode*, const PlacementRecord&, bool /*withStream*/) { return nullptr; }
  // Deletes a timeline made by createNodeTimeline (the display has forgotten it already).
  virtual void destroyNodeTimeline(DisplayNode*, Timeline*) {}
  // ClipEvent 0x4 (removed) on the node's timeline; true when it queued actions.
  virtual bool fireRemovedEvent(DisplayNode*) { return false; }
  // Cancels the timeline's entries in the main queue, and the deferred one too when asked.
  virtual void cancelQueuedActions(Timeline*, bool /*spareEvents*/, bool /*deferredToo*/) {}
  // A dying timeline: cancels its entries in the main, deferred, initialisation and construction
  // queues (event entries too) and clears the references of the script contexts to it.
  virtual void forgetQueuedActions(Timeline*) {}
  virtual void refreshTransform(Timeline*) {}
  virtual void gotoFrame(Timeline*, std::int32_t /*frame*/) {}
  virtual std::int32_t scriptDepth() const { return 0; }
  // Player::constructClipClass on the node's timeline, and the construction queue.
  virtual void constructClipClass(DisplayNode*) {}
  virtual void queueConstruction(Timeline*) {}
  // Clears every reference the player keeps to the node (focus, drag target, tab focus, ...).
  virtual void clearNodeReferences(DisplayNode*) {}
  // EditField::pullVariable of an editable text node.
  virtual void pullEditFieldVariable(DisplayNode*) {}
  // Pointer events: whether a clip has button-like handlers, the clip its hit-area member names,
  // and whether a button's hit-test records contain the point.
  virtual bool hasPointerHandlers(DisplayNode*) { return false; }
  virtual DisplayNode* hitAreaOf(DisplayNode*) { return nullptr; }
  virtual bool buttonContains(DisplayNode*, const Matrix& /*device*/, Point) { return false; }
  // The decoded image of a bitmap character, null when none.
  virtual RasterImage* bitmapImage(Movie*, std::uint16_t, bool*, bool*) { return nullptr; }
};

class StageDisplay : public ShapeDisplay, public EdgeDisplay {
 public:
  explicit StageDisplay(RasterShared* shared = nullptr);
  ~StageDisplay() override;
  StageDisplay(const StageDisplay&) = delete;
  StageDisplay& operator=(const StageDisplay&) = delete;

  // Dirty rectangles (sub-pixels).
  bool invalidateRect(const Rect& subPixels);
  bool mergeDirtyRects(bool forced);
  void optimizeDirtyRects();

  // Target and camera.
  void setTargetBitmap(RasterTarget* bitmap);
  void updateStageArea();
  void viewChanged();
  void setView(const Rect& stageTwips, const Rect& windowPixels, int aaShift, int viewFlags);
  void setViewOnNodeArea(DisplayNode* node, const Rect& areaTwips, const Rect& pagePixels, int aaShift);
  void pixelMatrix(Matrix& out) const;
  void rectToPixels(const Rect& in, Rect& out) const;
  int aa() const { return raster.antiAlias(); }

  // Background.
  void setBackground(std::uint32_t colour, int priority);
  void resetBackground();

  // Rendering.
  void updateBounds();
  void renderDirty();
  void renderRect(const Rect& pixels);
  void trimCaches();

  // Timelines of the display's nodes.
  void addTimeline(Timeline* timeline, DisplayNode* owner);
  void forgetTimeline(Timeline* timeline);

  // Display list operations.
  DisplayNode* placeNode(DisplayNode* parent, const PlacementRecord& rec);
  DisplayNode* moveNode(DisplayNode* parent, const PlacementRecord& rec);
  bool removeAtDepth(DisplayNode* parent, std::int32_t depth);
  void removeNode(DisplayNode** link);
  void parkNode(DisplayNode* parent, DisplayNode* node);
  void finishParkedRemovals();
  DisplayNode* exchangeDepths(DisplayNode* parent, std::int32_t from, DisplayNode* toParent, std::int32_t to);
  void beginRebuild(DisplayNode* container);
  void endRebuild();
  void activateNode(DisplayNode* node);
  void refreshEditFields(DisplayNode* node);

  // Hit tests (device sub-pixels).
  DisplayNode* topShapeNodeAt(Point point, bool includeInvisible = false);
  DisplayNode* pointerTargetAt(Point point, bool intoTimelines = false);

  // Pools.
  void returnEdges(RasterEdge* list);
  void returnNode(DisplayNode* node);
  void clearTrackedButton(DisplayNode* node);

  // ShapeDisplay and EdgeDisplay.
  EdgeDisplay* edgeDisplay() override { return this; }
  RasterFill* takeFill() override;
  void freeFillList(RasterFill* list) override;
  RasterContext* rasterContext() override { return target ? &raster : nullptr; }
  void initFill(RasterFill* fill, RasterContext* context) override { fill->init(context); }
  void prepareFill(RasterFill* fill) override { fill->prepare(); }
  Matrix toPixelMatrix(const Matrix& m) override;
  RasterImage* bitmapImage(Movie* movie, std::uint16_t id, bool* hasAlpha, bool* hasPixels) override;
  RasterEdge* takeEdge() override;
  bool isVectorOutput() const override { return vectorOutput != 0; }
  int antiAliasFactor() const override { return raster.antiAlias(); }

  // Fields, in the order the rest of the player knows them.
  Matrix camera;
  ChannelTransform stageTransform{0, 256, 0, 256, 0, 256, 0, 256, 0};
  DisplayNode root;
  std::uint32_t backgroundColor = 0xFFFFFFFFu;
  int backgroundPriority = 0;
  RasterTarget* target = nullptr;
  int movingContent = 0;
  int deviceText = 0;
  int vectorOutput = 0;
  DisplayNode* printSubtree = nullptr;
  int printJob = 0;
  int boundsDirty = 0;
  Rect stageArea;
  Rect paintedArea;
  Rect totalDirty;
  int dirtyCount = 0;
  int dirtyAreas[kMaxDirtyRects] = {};
  Rect dirtyRects[kMaxDirtyRects];
  RasterContext raster;
  DisplayNode* rebuildOld = nullptr;
  DisplayNode* rebuildContainer = nullptr;
  int rebuildTextField = 0;
  struct TimelineEntry {
    Timeline* timeline;
    DisplayNode* owner;
    TimelineEntry* next;
  };
  TimelineEntry* timelines = nullptr;
  DisplayNode* trackedButton = nullptr;
  ButtonTrackState trackState = ButtonTrackState::None;
  Rect focusRect;
  int focusRectDefault = 1;
  DisplayNode* trackedParent = nullptr;
  CharacterRecord* trackedCharacter = nullptr;
  std::uint16_t trackedDepth = 0;
  std::uint16_t trackedRatio = 0;
  int nameCounter = 0;
  int parkedRemovals = 0;
  int removeWithoutParking = 0;
  int cursorHint = 0;
  DisplayListHost* host = nullptr;
  BlockPool edgePool;
  BlockPool fillPool;
  BlockPool nodePool;

 private:
  void fillBackground(RasterFill* fill);
  DisplayNode* newNode();
};

int rectArea(const Rect& r);
bool rectsOverlap(const Rect& a, const Rect& b);
void splitOverlappingRects(Rect& a, Rect& b);
