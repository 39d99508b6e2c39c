// Render data per node kind, drawing with masks and clip layers, device bounds.
#include <utility>

#include "core/movie/movie.h"
#include "core/movie/shape_parser.h"
#include "core/render/display/drawing_list.h"
#include "core/render/display/stage_display.h"

namespace {

ChannelTransform identityTransform() { return ChannelTransform{0, 256, 0, 256, 0, 256, 0, 256, 0}; }

// The node's own transform applies first, then the parent's.
ChannelTransform combined(const ChannelTransform& own, const ChannelTransform& parent) {
  ChannelTransform t = parent;
  t.concat(own);
  return t;
}

// Edges store 16-bit coordinates. Clamping before the cast keeps a distant point on its own side:
// a bare cast would wrap 70000 to 4464.
std::int16_t edgeCoordinate(std::int32_t v) {
  if (v < -kEdgeCoordinateLimit) v = -kEdgeCoordinateLimit;
  if (v > kEdgeCoordinateLimit) v = kEdgeCoordinateLimit;
  return static_cast<std::int16_t>(v);
}

void prepareFills(RasterFill* list) {
  for (RasterFill* f = list; f; f = f->listLink) f->prepare();
}

}  // namespace

// The node's matrix applies first, then the parent's.
Matrix nodeDeviceMatrix(const DisplayNode* node, const Matrix& parentMatrix) {
  return Matrix::concat(node->matrix, parentMatrix);
}

void DisplayNode::buildRenderData(const Matrix& device, const ChannelTransform& transform, bool maskFlag) {
  // Between a move and the next bounds update the old edges still lie where the node was drawn.
  if ((edges || fills) && !hasRenderDataFor(device)) releaseRenderData();
  // Data still valid for this matrix is kept whatever transform and maskFlag were passed; new
  // colours take effect only after a release. That is why hit tests build with the colours a draw
  // would use.
  if (edges || fills || !character) return;
  renderMatrix = device;
  switch (character->kind) {
    case CharacterKind::NestedTimeline:
    case CharacterKind::ClipCopy:
    case CharacterKind::LevelRootPlaceholder:
      // Only the timeline's own script drawing is built here; its children build their data when
      // they are visited.
      if (drawingList) drawingList->buildRenderData(device, transform, maskFlag);
      return;
    default:
      break;
  }
  Movie* movie = character->movie;
  if (!movie || !movie->definitionData(character)) return;
  // The definition must have arrived whole.
  if (character->dataEnd < character->dataOffset || character->dataEnd > movie->bytesAvailable) return;
  switch (character->kind) {
    case CharacterKind::Shape: {
      ShapeParser parser(display, movie, movie->streamData(), character->dataEnd, character->dataOffset, device);
      parser.colorTransform = transform;
      parser.hasAlpha = character->tagCode == 32 ? 1 : 0;
      parser.edgeOutput = &edges;
      parser.nodeFills = &fills;
      // drawClipLayer expects a childless clip layer to have a Mask fill at the head of its list,
      // so the parser is told when it builds one.
      parser.maskLayer = clipDepth != 0;
      parser.buildEdges(true, &deviceBounds, maskFlag);
      break;
    }
    case CharacterKind::MorphShape: {
      ShapeParser parser(display, movie, movie->streamData(), character->dataEnd, character->dataOffset, device);
      parser.colorTransform = transform;
      parser.hasAlpha = character->tagCode == 46 ? 1 : 0;
      parser.edgeOutput = &edges;
      parser.nodeFills = &fills;
      parser.maskLayer = clipDepth != 0;
      // The ratio is read at build time, so a changed one shows only once the old data has been
      // released.
      parser.ratio = ratio;
      parser.buildMorphEdges(&deviceBounds);
      break;
    }
    default:
      // Static text, editable text and video frames build their data in their own subsystems.
      break;
  }
}

// Only marks the node; the next updateBoundsTree releases its render data and invalidates the
// screen areas.
bool DisplayNode::invalidate() {
  changed = 1;
  if (display) display->boundsDirty = 1;
  return false;
}

// Covers the node alone, in its own coordinates. For timelines that is the script drawing, without
// the children, which treeBounds adds.
Rect DisplayNode::localBounds() const {
  if (!character) return Rect{};
  switch (character->kind) {
    case CharacterKind::NestedTimeline:
    case CharacterKind::ClipCopy:
    case CharacterKind::LevelRootPlaceholder:
      return drawingList ? drawingList->bounds : Rect{};
    case CharacterKind::EditableText:
      return Rect{};  // edit fields answer their own bounds
    default:
      return character->bounds;
  }
}

void DisplayNode::updateDeviceBounds(const Matrix& deviceMatrix) {
  Rect local = localBounds();
  deviceBounds = local.isEmpty() ? Rect{} : deviceMatrix.transformRect(local);
}

// A changed node forces its whole subtree, since its matrix is part of each descendant's device
// matrix.
void DisplayNode::updateBoundsTree(const Matrix& parentMatrix, bool forced) {
  Matrix device = nodeDeviceMatrix(this, parentMatrix);
  bool now = forced || changed;
  if (now) {
    releaseRenderData();
    if (drawn) {
      // The old area must be invalidated before updateDeviceBounds overwrites it, or the place the
      // node left would not be redrawn.
      display->invalidateRect(deviceBounds);
      drawn = 0;
    }
    updateDeviceBounds(device);
    display->invalidateRect(deviceBounds);
    changed = 0;
  }
  for (DisplayNode* c = firstChild; c; c = c->nextSibling) c->updateBoundsTree(device, now);
}

void DisplayNode::parentToDeviceTransform(Matrix* out) const {
  Matrix m;
  // Goes from the parent outwards and stops before the root, whose matrix is not applied. The
  // node's own matrix is left out as well, so callers combine it themselves.
  for (const DisplayNode* n = parent; n && n->parent; n = n->parent) m = Matrix::concat(m, n->matrix);
  *out = Matrix::concat(m, display->camera);
}

void DisplayNode::treeBoundsUnder(const Matrix& parentMatrix, Rect* out) const {
  Matrix m = nodeDeviceMatrix(this, parentMatrix);
  Rect local = localBounds();
  if (!local.isEmpty()) *out = Rect::unite(*out, m.transformRect(local));
  for (const DisplayNode* c = firstChild; c; c = c->nextSibling) c->treeBoundsUnder(m, out);
}

// Without device the result is in the parent's coordinates, because the walk still applies the
// node's own matrix.
void DisplayNode::treeBounds(Rect* out, bool device) const {
  out->setEmpty();
  Matrix start;
  if (device) parentToDeviceTransform(&start);
  treeBoundsUnder(start, out);
}

// Draws the node's own layer first and then its children in sibling order, so that later siblings
// come out on top. The clip pointer is a local copy: a mask applied here reaches this node and its
// subtree but not its siblings.
void DisplayNode::drawTree(RasterContext* context, const Matrix& parentMatrix, const ChannelTransform& parentTransform,
                           RasterFill* clip) {
  if (!visible || usedAsMask) return;
  if (mask) applyMask(this, context, mask, &clip, nullptr);
  Matrix device = nodeDeviceMatrix(this, parentMatrix);
  ChannelTransform transform = combined(colorTransform, parentTransform);
  // Only the node's own layer is skipped when it lies outside the clip; the children have bounds
  // of their own and are still visited.
  if (Rect::overlaps(deviceBounds, context->subPixelClip()) &&
      (!display->printSubtree || isWithin(display->printSubtree))) {
    buildRenderData(device, transform, false);
    if (edges || fills) {
      prepareFills(fills);
      context->addLayer(edges, fills, clip);
    }
    drawn = 1;
  }
  for (DisplayNode* c = firstChild; c;) {
    if (c->clipDepth) {
      c = drawClipLayer(c, context, device, transform, clip);
    } else {
      c->drawTree(context, device, transform, clip);
      c = c->nextSibling;
    }
  }
}

namespace {

// Binds the edges to one shared fill. With non-zero winding, overlapping shapes of the same
// direction merge into one covered area instead of cutting holes in each other.
void rebindEdges(RasterEdge* edges, RasterFill* maskFill) {
  for (RasterEdge* e = edges; e; e = e->next) {
    e->firstFill = maskFill;
    if (e->secondFill) e->secondFill = maskFill;
    e->rule = FillRule::NonZero;
  }
}

}  // namespace

void buildMaskTree(DisplayNode* node, RasterContext* context, const Matrix& parentMatrix, RasterFill* maskFill) {
  node->drawn = 1;
  Matrix device = nodeDeviceMatrix(node, parentMatrix);
  // A mask contributes only its area, so the colours are left at identity and script lines are not
  // stroked.
  node->buildRenderData(device, identityTransform(), true);
  rebindEdges(node->edges, maskFill);
  context->addEdges(node->edges);
  // A descendant that masks another node serves that node only: its edges are bound to its own
  // mask fill, and linking them into the row buckets a second time would loop the rasteriser.
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling)
    if (!c->usedAsMask) buildMaskTree(c, context, device, maskFill);
}

void applyMask(DisplayNode* node, RasterContext* context, DisplayNode* mask, RasterFill** clip, const Matrix* maskMatrix) {
  (void)node;
  Matrix m;
  if (maskMatrix) {
    m = *maskMatrix;
  } else {
    mask->parentToDeviceTransform(&m);
  }
  StageDisplay* display = mask->display;
  RasterFill* list = nullptr;
  RasterFill* maskFill = createMaskFill(display, &list);
  // With no mask fill the clip stays as it was, and the node is drawn without this mask.
  if (!maskFill) return;
  buildMaskTree(mask, context, m, maskFill);
  // Must follow buildMaskTree: until the mask's edges are bound to maskFill they still point at
  // these fills. The mask node then holds the new list in their place.
  display->freeFillList(mask->fills);
  mask->fills = list;
  // The edges are already in the context, so only the fill is passed. It is chained to the
  // previous clip, or to the end marker when there is none, so nested masks intersect.
  context->addLayer(nullptr, maskFill, *clip ? *clip : RasterFill::clipChainEnd());
  *clip = maskFill;
}

// Draws the siblings up to the layer's clipDepth through its mask and returns the first one
// beyond, where the caller goes on.
DisplayNode* drawClipLayer(DisplayNode* node, RasterContext* context, const Matrix& parentMatrix,
                           const ChannelTransform& transform, RasterFill* clip) {
  RasterFill* layerClip = clip;
  // A clip layer serving as another node's mask has its edges in that mask already; adding
  // them twice would link them into the row buckets twice.
  if (node->usedAsMask) return node->nextSibling;
  // A node with children masks with its whole subtree; a childless one uses the mask fill built
  // from its own shape.
  if (node->firstChild) {
    applyMask(node, context, node, &layerClip, &parentMatrix);
  } else {
    Matrix device = nodeDeviceMatrix(node, parentMatrix);
    node->buildRenderData(device, combined(node->colorTransform, transform), false);
    // Without a mask fill there is nothing to clip with, and the following siblings are drawn by
    // the caller under its own clip.
    if (!node->fills || node->fills->kind != FillKind::Mask) return node->nextSibling;
    context->addLayer(node->edges, node->fills, clip ? clip : RasterFill::clipChainEnd());
    layerClip = node->fills;
    node->drawn = 1;
  }
  DisplayNode* s = node->nextSibling;
  // A nested clip layer draws its own range and hands back the next sibling, whose depth is then
  // checked against this layer's range again.
  while (s && s->depth <= node->clipDepth) {
    if (s->clipDepth) {
      s = drawClipLayer(s, context, parentMatrix, transform, layerClip);
    } else {
      s->drawTree(context, parentMatrix, transform, layerClip);
      s = s->nextSibling;
    }
  }
  return s;
}

void addEdgesTree(DisplayNode* node, RasterContext* context) {
  context->addEdges(node->edges);
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) addEdgesTree(c, context);
}

// Adds to *out without emptying it, and reads the edges as last built. A quadratic curve lies
// within the triangle of its ends and control point, so the box may be too large but not too
// small.
void edgeBoundsTree(DisplayNode* node, Rect* out) {
  for (RasterEdge* e = node->edges; e; e = e->next) {
    out->includePoint({e->x0, e->y0});
    out->includePoint({e->x1, e->y1});
    if (!e->straight) out->includePoint({e->cx, e->cy});
  }
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) edgeBoundsTree(c, out);
}

void appendLineEdge(Point from, Point to, RasterFill* fill, StageDisplay* display, RasterEdge** list,
                    EdgeBuilder* builder) {
  if (builder) {
    QuadCurve segment;
    QuadCurve::makeLine(from, to, &segment);
    builder->strokeSegment(segment);
    return;
  }
  // A horizontal edge spans no rows and so cannot change the winding.
  if (from.y == to.y || !display) return;
  RasterEdge* e = display->takeEdge();
  if (!e) return;
  std::int8_t direction = 1;
  // Edges are stored from top to bottom, and direction remembers the way the line ran. A line from
  // (0, 100) to (50, 20) is kept as (50, 20) to (0, 100) with -1.
  if (to.y < from.y) {
    std::swap(from, to);
    direction = -1;
  }
  e->nextInBucket = nullptr;
  e->firstFill = fill;
  e->secondFill = nullptr;
  e->x0 = edgeCoordinate(from.x);
  e->y0 = edgeCoordinate(from.y);
  e->x1 = edgeCoordinate(to.x);
  e->y1 = edgeCoordinate(to.y);
  e->cx = static_cast<std::int16_t>((e->x0 + e->x1) >> 1);
  e->cy = static_cast<std::int16_t>((e->y0 + e->y1) >> 1);
  e->straight = 1;
  e->rule = FillRule::NonZero;
  e->direction = direction;
  e->lineWidth = 0;
  // The edge is not linked into the list yet, so it can go straight back to the pool.
  if (e->y0 == e->y1) {  // both ends clamped onto one row
    display->edgePool.returnBlock(e);
    return;
  }
  e->next = *list;
  *list = e;
}

void appendRectangleEdges(const Rect& r, const Matrix& matrix, RasterFill* fill, StageDisplay* display,
                          RasterEdge** list, EdgeBuilder* builder) {
  if (r.isEmpty()) return;
  Point p[4];
  for (int i = 0; i < 4; ++i) p[i] = matrix.transformPoint(r.anchorPoint(static_cast<RectAnchor>(i)));
  if (builder) builder->setLineStyle(1, fill);
  // The corners are joined 0, 3, 2, 1 and back to 0, a closed loop in one direction, so the
  // windings of opposite sides cancel outside the rectangle.
  appendLineEdge(p[0], p[3], fill, display, list, builder);
  appendLineEdge(p[3], p[2], fill, display, list, builder);
  appendLineEdge(p[2], p[1], fill, display, list, builder);
  appendLineEdge(p[1], p[0], fill, display, list, builder);
  if (builder) builder->endPath();
}

// Puts a solid fill at the head of the node's list and returns it, or null when none is available.
// The caller's fillIndex advances once for each fill made, so it should be carried from call to
// call to keep the indexes distinct.
RasterFill* DisplayNode::addTextColorFill(const std::uint8_t rgba[4], const ChannelTransform* transform, int* fillIndex) {
  RasterFill* fill = display->takeFill();
  if (!fill) return nullptr;
  fill->init(display->rasterContext());
  fill->listLink = fills;
  fills = fill;
  fill->indexWord = static_cast<std::uint32_t>((*fillIndex)++) & 0xffff;
  std::uint32_t packed = std::uint32_t(rgba[0]) | std::uint32_t(rgba[1]) << 8 | std::uint32_t(rgba[2]) << 16 |
                         std::uint32_t(rgba[3]) << 24;
  if (transform) packed = transform->applyToColor(packed);
  fill->setSolidColor(packed);
  if (display->target) fill->prepare();
  return fill;
}

// The result is in device space, and stays empty for a node that is neither a timeline nor a
// button.
void DisplayNode::focusBounds(Rect* out) const {
  out->setEmpty();
  // Edit fields answer once they exist.
  if (isTimelineKind()) treeBounds(out, true);
  if (isButton()) {
    Matrix parentDevice;
    parentToDeviceTransform(&parentDevice);
    *out = buttonHitBounds(parentDevice);
  }
}
