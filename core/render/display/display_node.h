#pragma once
// The display list: a tree of placed characters sorted by depth under the stage's root node.
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/movie/placement.h"
#include "core/render/raster/raster_edge.h"

class StageDisplay;
class Timeline;
class RasterContext;
class EdgeBuilder;
struct CharacterRecord;
struct RasterImage;
class EditField;
class StaticTextSelection;
class DrawingList;
class ScriptObject;
class SecurityContext;

// Nodes are nested at most this deep below the stage root: every walk of the tree recurses, and a
// chain of clips each placing the next in its first frame would otherwise run out of stack.
inline constexpr std::int32_t kMaxNodeNesting = 256;

enum class ButtonTrackState : std::uint8_t {
  None = 0,
  Idle = 1,
  Hover = 2,
  Pressed = 3,
  PressedOutside = 4,
};

// Boolean members of a node's script object that the display reads.
enum class NodeMember : std::uint8_t { Enabled, MenuTracking };

class DisplayNode {
 public:
  StageDisplay* display = nullptr;
  DisplayNode* parent = nullptr;
  DisplayNode* nextSibling = nullptr;
  DisplayNode* firstChild = nullptr;
  CharacterRecord* character = nullptr;
  std::int32_t depth = 0;
  std::uint16_t ratio = 0;
  // The instance name (heap text), standing in for the interned name of the script engine.
  char* name = nullptr;
  Timeline* timeline = nullptr;
  Matrix matrix;
  ChannelTransform colorTransform{0, 256, 0, 256, 0, 256, 0, 256, 0};
  Rect deviceBounds;
  std::uint8_t scriptMoved = 0;
  ButtonTrackState buttonState = ButtonTrackState::None;
  std::uint8_t drawn = 0;
  std::uint8_t changed = 0;
  std::uint8_t visible = 1;
  std::uint8_t activated = 0;
  std::uint8_t constructing = 0;
  std::uint16_t clipDepth = 0;
  std::uint8_t clipFlag = 0;
  DisplayNode* mask = nullptr;
  std::uint8_t usedAsMask = 0;
  RasterImage* videoImage = nullptr;
  std::uint16_t lastVideoFrame = 0xFFFF;
  void* videoDecoder = nullptr;
  char* pathTexts[2] = {nullptr, nullptr};
  // Set by the clip's root-lock method: from version 7 the root of paths inside stops here.
  std::uint8_t rootLock = 0;
  std::uint8_t dragLockCentre = 0;
  Rect dragConstraint;
  char* dropTargetPath = nullptr;
  RasterEdge* edges = nullptr;
  RasterFill* fills = nullptr;
  // The device Matrix the edges were built for: a node moved since (or under a parent that
  // moved) is built again when a hit test or a draw asks for it under its new Matrix.
  Matrix renderMatrix;
  EditField* editField = nullptr;
  std::int32_t focusOrder = -1;
  std::int32_t focusRectSetting = -1;
  StaticTextSelection* selection = nullptr;
  DrawingList* drawingList = nullptr;
  // Timeline bookkeeping that the timeline itself does not carry yet: whether this node owns
  // its timeline, the unloading mark, and the first-frame marker of an activation.
  std::uint8_t ownsTimeline = 0;
  std::uint8_t unloading = 0;
  std::uint8_t ranFirstFrame = 0;
  // The children are also held in a treap in list order, so that a depth is found in logarithmic
  // time however many siblings there are: the root of this node's children, and this node's
  // links in its parent's treap. A stale index is built again from the list when next asked.
  DisplayNode* indexRoot = nullptr;
  DisplayNode* indexLeft = nullptr;
  DisplayNode* indexRight = nullptr;
  DisplayNode* indexUp = nullptr;
  std::uint8_t indexed = 0;
  std::uint8_t indexStale = 0;

  // Render data and life.
  void releaseRenderData();
  void discard();
  void removeAllChildren();
  bool removeChildrenKeepUnloading();

  // Rendering and bounds.
  void buildRenderData(const Matrix& matrix, const ChannelTransform& transform, bool maskFlag);
  bool hasRenderDataFor(const Matrix& device) const { return (edges || fills) && renderMatrix == device; }
  void drawTree(RasterContext* context, const Matrix& matrix, const ChannelTransform& transform, RasterFill* clip);
  bool invalidate();
  void updateBoundsTree(const Matrix& parentMatrix, bool forced);
  void updateDeviceBounds(const Matrix& deviceMatrix);
  void parentToDeviceTransform(Matrix* out) const;
  Rect localBounds() const;
  void treeBounds(Rect* out, bool device) const;
  void treeBoundsUnder(const Matrix& matrix, Rect* out) const;
  bool isWithin(const DisplayNode* other) const;
  std::int32_t movieVersion() const;
  void setFocusOrder(std::int32_t order) { focusOrder = order; }
  bool isTimelineKind() const;
  Timeline* enclosingTimeline() const;
  void focusBounds(Rect* out) const;
  // The placement that puts the node back as it stands, at its depth.
  PlacementRecord placement() const;
  // A solid fill from the display's pool for a text colour (red, green, blue, alpha bytes),
  // linked into the node's fills with the next index of the counter.
  RasterFill* addTextColorFill(const std::uint8_t rgba[4], const ChannelTransform* transform, int* fillIndex);

  // Hit tests (points in device sub-pixels).
  bool shapeContains(const Matrix& matrix, Point point, bool maskMode);
  // A button whose hit-test records hold the point under the button's device matrix.
  bool buttonContains(const Matrix& device, Point point);
  // The union of the device bounds of a button's hit-test records.
  Rect buttonHitBounds(const Matrix& device) const;

  // Pointer tracking.
  bool booleanMember(NodeMember member, bool fallback);
  bool menuStyleTracking();
  bool hasPointerHandlers();
  bool isButton() const;
};

// The device Matrix of a node: its own applied first, then the parent's.
Matrix nodeDeviceMatrix(const DisplayNode* node, const Matrix& parentMatrix);

// Masks and clip layers.
void applyMask(DisplayNode* node, RasterContext* context, DisplayNode* mask, RasterFill** clip,
               const Matrix* maskMatrix);
void buildMaskTree(DisplayNode* node, RasterContext* context, const Matrix& matrix, RasterFill* maskFill);
DisplayNode* drawClipLayer(DisplayNode* node, RasterContext* context, const Matrix& matrix,
                           const ChannelTransform& transform, RasterFill* clip);
void addEdgesTree(DisplayNode* node, RasterContext* context);
void edgeBoundsTree(DisplayNode* node, Rect* out);

// Hit tests.
DisplayNode* hitTestClipLayer(DisplayNode* node, const Matrix& matrix, Point point, bool maskMode, int* counter);
void findTopmostHit(DisplayNode* node, DisplayNode** out, const Matrix& matrix, Point point, bool includeInvisible,
                    bool maskMode);
void findPointerTarget(DisplayNode* node, DisplayNode** result, const Matrix& matrix, Point point, bool maskMode,
                       bool intoTimelines);

// Edge helpers shared with the focus rectangle and text highlights.
void appendLineEdge(Point from, Point to, RasterFill* fill, StageDisplay* display, RasterEdge** list,
                    EdgeBuilder* builder);
void appendRectangleEdges(const Rect& r, const Matrix& matrix, RasterFill* fill, StageDisplay* display,
                          RasterEdge** list, EdgeBuilder* builder);
void releaseRenderDataTree(DisplayNode* node);
