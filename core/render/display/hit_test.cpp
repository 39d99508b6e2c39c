// Ray-crossing hit tests of shapes, masks and clip layers; the topmost node under a point.
#include "core/movie/movie.h"
#include "core/render/raster/curve.h"
#include "core/render/display/stage_display.h"

namespace {

ChannelTransform identityTransform() { return ChannelTransform{0, 256, 0, 256, 0, 256, 0, 256, 0}; }

// The colour transform a draw would build the node's render data with: a hit test that builds it
// first leaves it on the node for the next draw.
ChannelTransform drawnTransform(const DisplayNode* node) {
  ChannelTransform t = node->parent                 ? drawnTransform(node->parent)
                       : node->display ? node->display->stageTransform
                                       : identityTransform();
  t.concat(node->colorTransform);
  return t;
}

// For a straight edge the stored control point is not read; the line is rebuilt from its two ends.
QuadCurve curveOf(const RasterEdge* e) {
  QuadCurve c;
  if (e->straight) {
    QuadCurve::makeLine({e->x0, e->y0}, {e->x1, e->y1}, &c);
  } else {
    QuadCurve::makeCurve({e->x0, e->y0}, {e->cx, e->cy}, {e->x1, e->y1}, &c);
  }
  return c;
}

// The lower end is excluded, so a row where two stacked edges meet counts once: with edges over
// 0..10 and 10..20, y = 10 belongs to the second alone. This relies on edges being stored with y0
// above y1.
bool rowContains(const RasterEdge* e, Point p) { return p.y >= e->y0 && p.y < e->y1; }

// Covering state per fill while one point is tested.
struct FillStates {
  static constexpr int kCapacity = 256;
  RasterFill* fill[kCapacity];
  int state[kCapacity];
  int count = 0;

  // Finds the fill's counter, adding one at zero on first sight. Returns null when the table is
  // full, and callers then skip the fill, so a 257th fill cannot make a point count as covered.
  int* of(RasterFill* f) {
    for (int i = 0; i < count; ++i)
      if (fill[i] == f) return &state[i];
    if (count == kCapacity) return nullptr;
    fill[count] = f;
    state[count] = 0;
    return &state[count++];
  }
  void toggle(RasterFill* f) {
    if (int* s = f ? of(f) : nullptr) *s = *s ? 0 : 1;
  }
  bool anyCovered() const {
    for (int i = 0; i < count; ++i)
      if (state[i] != 0) return true;
    return false;
  }
};

}  // namespace

// Casts a ray from the point across the node's own edges and keeps a covering state per fill. The
// bounds check comes first, so deviceBounds must match the device matrix; findTopmostHit sets it
// just before calling. In mask mode the answer comes from hitTestClipLayer, and only for nodes
// with pointer handlers.
bool DisplayNode::shapeContains(const Matrix& device, Point point, bool maskMode) {
  if (character && character->kind == CharacterKind::EditableText) {
    // The field's bounds answer once edit fields exist.
    return false;
  }
  if (maskMode) {
    if (!hasPointerHandlers()) return false;
    Matrix parentMatrix;
    parentToDeviceTransform(&parentMatrix);
    return hitTestClipLayer(this, parentMatrix, point, true, nullptr) != nullptr;
  }
  if (!deviceBounds.containsPoint(point)) return false;
  if (!hasRenderDataFor(device)) buildRenderData(device, drawnTransform(this), false);
  FillStates states;
  bool crossed = false;
  for (RasterEdge* e = edges; e; e = e->next) {
    if (!rowContains(e, point) || curveOf(e).rayCrossings(point, 0) == 0) continue;
    crossed = true;
    switch (e->rule) {
      // Such an edge separates two fills, so crossing it leaves one and enters the other; both
      // states flip.
      case FillRule::TwoSided:
        states.toggle(e->firstFill);
        states.toggle(e->secondFill);
        break;
      case FillRule::EvenOdd:
        states.toggle(e->firstFill);
        break;
      case FillRule::NonZero:
        // Directions are summed, so crossings of 1 and -1 cancel to 0 and the point lies outside,
        // while 1 and 1 give 2 and it lies inside.
        if (int* s = e->firstFill ? states.of(e->firstFill) : nullptr) *s += e->direction;
        break;
    }
  }
  return crossed && states.anyCovered();
}

// The result depends on the mode. In mask mode it is the node when the point is inside, otherwise
// null. For a clip layer it is the sibling to go on with: the next one when inside, or the first
// beyond clipDepth when outside. With clipDepth 5 and siblings at depths 3, 5 and 8, a miss
// resumes at 8. A non-null counter means a recursive call adding to its ancestor's winding sum.
DisplayNode* hitTestClipLayer(DisplayNode* node, const Matrix& parentMatrix, Point point, bool maskMode, int* counter) {
  Matrix device = nodeDeviceMatrix(node, parentMatrix);
  if (!node->hasRenderDataFor(device)) {
    // The build's range check wants the bounds under this Matrix, not those of the last draw.
    Rect saved = node->deviceBounds;
    node->updateDeviceBounds(device);
    node->buildRenderData(device, maskMode ? identityTransform() : drawnTransform(node), maskMode);
    // Put back because updateBoundsTree invalidates deviceBounds as the area where the node was
    // last drawn.
    node->deviceBounds = saved;
  }
  bool inside;
  // From version 6 on, the windings of the whole subtree are summed; below that, only the node's
  // own shape counts. Descendants receive a counter and so take this branch whatever their own
  // version.
  if (counter || node->movieVersion() >= 6) {
    int local = 0;
    int* count = counter ? counter : &local;
    for (RasterEdge* e = node->edges; e; e = e->next) {
      // Edges with fills on both sides lie inside the shape and do not change whether the point is
      // covered.
      if (!rowContains(e, point) || !e->firstFill || e->secondFill) continue;
      // An even number of crossings brings the ray back to the side it came from, so it adds
      // nothing.
      if (curveOf(e).rayCrossings(point, 0) & 1) *count += e->direction;
    }
    for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) hitTestClipLayer(c, device, point, maskMode, count);
    inside = *count != 0;
  } else {
    inside = node->shapeContains(device, point, false);
  }
  if (maskMode) return inside ? node : nullptr;
  if (inside) return node->nextSibling;
  DisplayNode* s = node->nextSibling;
  while (s && s->depth <= node->clipDepth) s = s->nextSibling;
  return s;
}

namespace {

// A node that itself serves as a mask is not tested against a mask of its own.
bool outsideMask(DisplayNode* node, Point point) {
  if (!node->mask || node->usedAsMask) return false;
  Matrix m;
  node->mask->parentToDeviceTransform(&m);
  return hitTestClipLayer(node->mask, m, point, true, nullptr) == nullptr;
}

}  // namespace

// Each hit overwrites *out, so the last one in sibling order wins, and a child's hit replaces its
// parent's. An invisible node hides its whole subtree unless includeInvisible is set.
void findTopmostHit(DisplayNode* node, DisplayNode** out, const Matrix& parentMatrix, Point point,
                    bool includeInvisible, bool maskMode) {
  if (!node->visible && !includeInvisible) return;
  if (outsideMask(node, point)) return;
  const bool mode = maskMode || node->usedAsMask;
  Matrix device = nodeDeviceMatrix(node, parentMatrix);
  if (node->character) {
    Rect saved = node->deviceBounds;
    node->updateDeviceBounds(device);
    if (node->shapeContains(device, point, mode)) *out = node;
    node->deviceBounds = saved;
  }
  for (DisplayNode* c = node->firstChild; c;) {
    if (c->clipDepth) {
      // Returns the sibling to continue from, which skips the layers this clip layer hides at the
      // point.
      c = hitTestClipLayer(c, device, point, false, nullptr);
    } else {
      findTopmostHit(c, out, device, point, includeInvisible, maskMode);
      c = c->nextSibling;
    }
  }
  // Clip layers are tried as targets themselves after the ordinary children, so a hit here
  // replaces an earlier one. In mask mode shapeContains accepts only nodes with pointer handlers.
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling)
    if (c->clipDepth) findTopmostHit(c, out, device, point, includeInvisible, true);
}

DisplayNode* StageDisplay::topShapeNodeAt(Point point, bool includeInvisible) {
  DisplayNode* hit = nullptr;
  findTopmostHit(&root, &hit, camera, point, includeInvisible, false);
  return hit;
}

namespace {

void searchChildren(DisplayNode* node, DisplayNode** result, const Matrix& device, Point point, bool maskMode,
                    bool intoTimelines) {
  for (DisplayNode* c = node->firstChild; c;) {
    if (c->clipDepth) {
      c = hitTestClipLayer(c, device, point, false, nullptr);
    } else {
      findPointerTarget(c, result, device, point, maskMode, intoTimelines);
      c = c->nextSibling;
    }
  }
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling)
    if (c->clipDepth) findPointerTarget(c, result, device, point, true, intoTimelines);
}

}  // namespace

// Buttons settle the matter for their branch, hit or not. A timeline with pointer handlers becomes
// the target when anything in it is hit; otherwise the search goes down into its children. As in
// findTopmostHit, later siblings overwrite earlier results.
void findPointerTarget(DisplayNode* node, DisplayNode** result, const Matrix& parentMatrix, Point point, bool maskMode,
                       bool intoTimelines) {
  if (!node->visible || outsideMask(node, point)) return;
  DisplayListHost* host = node->display ? node->display->host : nullptr;
  Matrix device = nodeDeviceMatrix(node, parentMatrix);
  if (node->character) {
    switch (node->character->kind) {
      case CharacterKind::EditableText:
        return;  // edit fields take pointer events once they exist
      case CharacterKind::Button:
        if (node->buttonContains(device, point)) *result = node;
        return;
      default:
        break;
    }
    if (node->isTimelineKind()) {
      if (intoTimelines) {
        DisplayNode* inner = nullptr;
        searchChildren(node, &inner, device, point, maskMode, intoTimelines);
        // A target that is not a timeline is preferred; failing that, any shape hit inside makes
        // the timeline itself the target.
        if (inner && !inner->isTimelineKind()) {
          *result = inner;
          return;
        }
        DisplayNode* hit = nullptr;
        findTopmostHit(node, &hit, parentMatrix, point, false, maskMode);
        if (hit) *result = node;
        return;
      }
      if (node->hasPointerHandlers()) {
        DisplayNode* area = host ? host->hitAreaOf(node) : nullptr;
        DisplayNode* hit = nullptr;
        if (area) {
          Matrix areaParent;
          area->parentToDeviceTransform(&areaParent);
          // Invisible nodes are included, so a hidden hit area still receives the pointer.
          findTopmostHit(area, &hit, areaParent, point, true, false);
        } else {
          findTopmostHit(node, &hit, parentMatrix, point, false, false);
        }
        if (hit) {
          *result = node;
          return;
        }
      }
    }
  }
  searchChildren(node, result, device, point, maskMode, intoTimelines);
}

DisplayNode* StageDisplay::pointerTargetAt(Point point, bool intoTimelines) {
  DisplayNode* target = nullptr;
  findPointerTarget(&root, &target, camera, point, false, intoTimelines);
  return target;
}
