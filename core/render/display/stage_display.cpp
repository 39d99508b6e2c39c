/*
 * Gathers changed areas of the stage and repaints just those into the target bitmap.
 * invalidateRect clips each area to stageArea and stores it; renderDirty updates bounds, optimises
 * the list, converts it from sub-pixels to pixels and calls renderRect, which stacks background,
 * node tree and focus bars before rasterising. setView and setViewOnNodeArea compute the camera
 * and end in viewChanged, which dirties the whole stage. Stage sizes depend on the anti-alias
 * factor held by raster, so that factor has to be set first.
 */
#include "core/render/display/stage_display.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/foundation/fixed.h"
#include "core/foundation/memory.h"
#include "core/movie/timeline.h"

namespace {

Rect unionOf(const Rect& a, const Rect& b) { return Rect::unite(a, b); }

int clampedArea(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Edges hold 16-bit coordinates; a clip past the edge range is cut to it.
std::int16_t edgeCoordinate(std::int32_t v) {
  if (v > kEdgeCoordinateLimit) v = kEdgeCoordinateLimit;
  if (v < -kEdgeCoordinateLimit) v = -kEdgeCoordinateLimit;
  return static_cast<std::int16_t>(v);
}

}  // namespace

// The product is formed in 64 bits and saturates: 60000 by 60000 gives INT_MAX, not a wrapped
// negative area.
int rectArea(const Rect& r) {
  if (r.isEmpty()) return 0;
  return clampedArea(static_cast<std::int64_t>(r.xmax - r.xmin) * (r.ymax - r.ymin));
}

// The comparisons are strict, so rectangles that merely share an edge do not overlap.
bool rectsOverlap(const Rect& a, const Rect& b) {
  return a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax;
}

// Rewrites two overlapping rectangles as strips that meet without overlapping. Squares 0..10 and
// 5..15 on both axes give a top band x 0..10, y 0..5, a middle x 0..15, y 5..10, and a bottom x
// 5..15, y 10..15; the middle then joins one neighbour. The caller must have checked the overlap,
// since the middle needs a shared y range. One result may be empty, which renderDirty skips.
void splitOverlappingRects(Rect& a, Rect& b) {
  // These refer to a and b themselves, so the bands must be complete before either argument is
  // overwritten.
  const Rect& higher = a.ymin < b.ymin ? a : b;
  const Rect& lower = a.ymax < b.ymax ? b : a;
  Rect top, bottom, middle;
  top.setFromCorners(higher.xmin, a.ymin < b.ymin ? a.ymin : b.ymin, higher.xmax, a.ymin < b.ymin ? b.ymin : a.ymin);
  bottom.setFromCorners(lower.xmin, a.ymax < b.ymax ? a.ymax : b.ymax, lower.xmax, a.ymax < b.ymax ? b.ymax : a.ymax);
  std::int32_t midTop = a.ymin > b.ymin ? a.ymin : b.ymin;
  std::int32_t midBottom = a.ymax < b.ymax ? a.ymax : b.ymax;
  middle.setFromCorners(a.xmin < b.xmin ? a.xmin : b.xmin, midTop, a.xmax > b.xmax ? a.xmax : b.xmax, midBottom);
  // A band of no height is no band.
  if (top.ymin == top.ymax) top.setEmpty();
  if (bottom.ymin == bottom.ymax) bottom.setEmpty();
  Rect topMiddle = unionOf(top, middle);
  Rect middleBottom = unionOf(middle, bottom);
  std::int64_t costOne = std::int64_t(rectArea(middle)) + rectArea(top) - rectArea(topMiddle);
  std::int64_t costTwo = std::int64_t(rectArea(middle)) + rectArea(bottom) - rectArea(middleBottom);
  if (costTwo < costOne) {
    a = top;
    b = middleBottom;
  } else {
    a = topMiddle;
    b = bottom;
  }
}

StageDisplay::StageDisplay(RasterShared* shared) : raster(shared) {
  edgePool.init(static_cast<int>(sizeof(RasterEdge)), 600, false, 0x22222222);
  fillPool.init(static_cast<int>(sizeof(RasterFill)), 64, false, 0x44444444);
  nodePool.init(static_cast<int>(sizeof(DisplayNode)), 32, false, 0x55555555);
  root.display = this;
  updateStageArea();
}

StageDisplay::~StageDisplay() {
  removeWithoutParking = 1;
  // Children are removed while the pools and the timeline list still exist; the chunks go last.
  root.removeAllChildren();
  // Timelines that outlive the display must not reach back into it.
  while (timelines) {
    TimelineEntry* next = timelines->next;
    Timeline* t = timelines->timeline;
    if (t && t->display == this) t->display = nullptr;
    freeMemory(timelines);
    timelines = next;
  }
  nodePool.releaseAllChunks();
  fillPool.releaseAllChunks();
  edgePool.releaseAllChunks();
  freeMemory(root.name);
  root.name = nullptr;
}

// Returns true when the new area led to a merge, not when it was accepted. Empty areas and areas
// off the stage are dropped.
bool StageDisplay::invalidateRect(const Rect& subPixels) {
  if (subPixels.isEmpty()) return false;
  Rect r = subPixels;
  // A margin of two whole pixels, 8 sub-pixels at a factor of 4, also covers the fractions that
  // rectToPixels cuts off.
  r.outset(2 * aa());
  if (!rectsOverlap(r, stageArea)) return false;
  Rect clipped = Rect::intersect(r, stageArea);
  dirtyRects[dirtyCount] = clipped;
  totalDirty = Rect::unite(totalDirty, clipped);
  dirtyAreas[dirtyCount] = rectArea(clipped);
  ++dirtyCount;
  // Filling the last of the four slots forces a merge, so the next call finds a free slot.
  return mergeDirtyRects(dirtyCount == kMaxDirtyRects);
}

// Joins the one pair whose union adds the least area. Unforced, the union must be smaller than the
// sum: x 0..10 with y 0..10 and y 5..15 costs 150 - 200 = -50 and merges, while squares 0..10 and
// 5..15 on both axes cost 225 - 200 = 25 and stay apart. Forced, that second pair merges too.
bool StageDisplay::mergeDirtyRects(bool forced) {
  if (dirtyCount < 2) return false;
  std::int64_t threshold = forced ? INT_MAX : 0;
  int keptI = -1, keptJ = -1;
  for (int i = 0; i < dirtyCount; ++i) {
    for (int j = i + 1; j < dirtyCount; ++j) {
      std::int64_t cost = std::int64_t(rectArea(unionOf(dirtyRects[i], dirtyRects[j]))) - dirtyAreas[i] - dirtyAreas[j];
      if (cost < threshold) {
        threshold = cost;
        keptI = i;
        keptJ = j;
      }
    }
  }
  if (keptI < 0) return false;
  dirtyRects[keptI] = unionOf(dirtyRects[keptI], dirtyRects[keptJ]);
  dirtyAreas[keptI] = rectArea(dirtyRects[keptI]);
  // keptJ is above keptI, so closing the gap does not move the merged entry.
  for (int k = keptJ; k + 1 < dirtyCount; ++k) {
    dirtyRects[k] = dirtyRects[k + 1];
    dirtyAreas[k] = dirtyAreas[k + 1];
  }
  --dirtyCount;
  return true;
}

void StageDisplay::optimizeDirtyRects() {
  while (mergeDirtyRects(false)) {
  }
  for (int i = 0; i < dirtyCount; ++i) {
    for (int j = i + 1; j < dirtyCount; ++j) {
      if (rectsOverlap(dirtyRects[i], dirtyRects[j])) {
        splitOverlappingRects(dirtyRects[i], dirtyRects[j]);
        dirtyAreas[i] = rectArea(dirtyRects[i]);
        dirtyAreas[j] = rectArea(dirtyRects[j]);
      }
    }
  }
}

void StageDisplay::setTargetBitmap(RasterTarget* bitmap) {
  target = bitmap;
  // Fills are bound to the target they were prepared for.
  releaseRenderDataTree(&root);
  // invalidateRect clips to stageArea, so the new size has to be in place first.
  updateStageArea();
  invalidateRect(stageArea);
}

// Measured in sub-pixels: a 550 by 400 target at a factor of 4 gives 2200 by 1600. Without pixels,
// a fixed size stands in.
void StageDisplay::updateStageArea() {
  const int f = aa();
  if (target && target->pixels) {
    stageArea.setFromCorners(0, 0, target->width * f, target->height * f);
  } else {
    stageArea.setFromCorners(0, 0, 2000 * f, 2000 * f);
  }
}

void StageDisplay::viewChanged() {
  updateStageArea();
  invalidateRect(stageArea);
  root.invalidate();
}

namespace {

bool emptyWindow(const Rect& r) {
  return r.xmin == kEmptyRectCoordinate || r.xmax == r.xmin || r.ymax == r.ymin;
}

std::int32_t atLeast16(std::int32_t v) { return v < 16 ? 16 : v; }

// Clearing low bits rounds towards minus infinity and needs aa to be a power of two: -5 at 4
// becomes -8.
std::int32_t roundDownTo(std::int32_t v, int aa) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & static_cast<std::uint32_t>(-aa));
}

}  // namespace

// Fits the stage, in twips, into a window in pixels; an empty window means 20 twips to the pixel.
// The low four bits of viewFlags choose the scaling, the higher ones the alignment. Left wins over
// Right and Top over Bottom, and an axis with neither is centred.
void StageDisplay::setView(const Rect& stage, const Rect& windowPixels, int aaShift, int viewFlags) {
  const int f = 1 << aaShift;
  Rect window = windowPixels;
  if (emptyWindow(window)) {
    window.xmin = stage.xmin / 20;
    window.xmax = stage.xmax / 20;
    window.ymin = stage.ymin / 20;
    window.ymax = stage.ymax / 20;
  }
  window.xmin = wrapInt32(std::int64_t(window.xmin) * f);
  window.xmax = wrapInt32(std::int64_t(window.xmax) * f);
  window.ymin = wrapInt32(std::int64_t(window.ymin) * f);
  window.ymax = wrapInt32(std::int64_t(window.ymax) * f);
  Fixed sx = fixedDivide(atLeast16(wrapSub(window.xmax, window.xmin)), atLeast16(wrapSub(stage.xmax, stage.xmin)));
  Fixed sy = fixedDivide(atLeast16(wrapSub(window.ymax, window.ymin)), atLeast16(wrapSub(stage.ymax, stage.ymin)));
  // A stage of 11000 by 8000 twips in 1100 by 400 pixels at a factor of 4 gives 4400 / 11000 = 0.4
  // and 1600 / 8000 = 0.2. Mode 0 takes 0.2 and shows everything, mode 1 takes 0.4 and fills the
  // window, and mode 3 ignores the window size.
  switch (viewFlags & 0xf) {
    case 0: sx = sy = (sx < sy ? sx : sy); break;
    case 1: sx = sy = (sx > sy ? sx : sy); break;
    case 3: sx = sy = f * 65536 / 20; break;
    default: break;
  }
  std::int32_t wx, sxAnchor, wy, syAnchor;
  if (viewFlags & static_cast<int>(ViewAlignment::Left)) {
    wx = window.xmin;
    sxAnchor = stage.xmin;
  } else if (viewFlags & static_cast<int>(ViewAlignment::Right)) {
    wx = window.xmax;
    sxAnchor = stage.xmax;
  } else {
    wx = static_cast<std::int32_t>((std::int64_t(window.xmin) + window.xmax) >> 1);
    sxAnchor = static_cast<std::int32_t>((std::int64_t(stage.xmin) + stage.xmax) >> 1);
  }
  if (viewFlags & static_cast<int>(ViewAlignment::Top)) {
    wy = window.ymin;
    syAnchor = stage.ymin;
  } else if (viewFlags & static_cast<int>(ViewAlignment::Bottom)) {
    wy = window.ymax;
    syAnchor = stage.ymax;
  } else {
    wy = static_cast<std::int32_t>((std::int64_t(window.ymin) + window.ymax) >> 1);
    syAnchor = static_cast<std::int32_t>((std::int64_t(stage.ymin) + stage.ymax) >> 1);
  }
  // The offset carries the scaled stage anchor onto the window anchor, rounded down to a whole
  // pixel.
  std::int32_t tx = roundDownTo(wrapSub(wx, fixedMultiply(sxAnchor, sx)), f);
  std::int32_t ty = roundDownTo(wrapSub(wy, fixedMultiply(syAnchor, sy)), f);
  int smoothing = (f > 1 && movingContent == 0) ? 1 : 0;
  if (camera.a == sx && camera.d == sy && camera.b == 0 && camera.c == 0 && camera.tx == tx && camera.ty == ty &&
      aa() == f && raster.smoothing == smoothing)
    return;
  // Sets the factor that viewChanged reads through aa(), so it comes first. renderRect binds the
  // bitmap again.
  raster.setTarget(nullptr, nullptr, f);
  camera = Matrix{sx, 0, 0, sy, tx, ty};
  raster.smoothing = smoothing;
  raster.ditherMode = f == 1 ? 1 : 2;
  viewChanged();
}

// Scales an area, given in the coordinates of the node's parent, to fit the page with its top left
// corner at 0,0. The position of the page is not used.
void StageDisplay::setViewOnNodeArea(DisplayNode* node, const Rect& area, const Rect& pagePixels, int aaShift) {
  const int f = 1 << aaShift;
  Rect page = pagePixels;
  if (emptyWindow(page)) {
    page.xmin = area.xmin / 20;
    page.xmax = area.xmax / 20;
    page.ymin = area.ymin / 20;
    page.ymax = area.ymax / 20;
  }
  Fixed s1 = fixedDivide(atLeast16(wrapInt32((std::int64_t(page.xmax) - page.xmin) * f)),
                         atLeast16(wrapSub(area.xmax, area.xmin)));
  Fixed s2 = fixedDivide(atLeast16(wrapInt32((std::int64_t(page.ymax) - page.ymin) * f)),
                         atLeast16(wrapSub(area.ymax, area.ymin)));
  Fixed s = s1 < s2 ? s1 : s2;
  Matrix m;
  m.tx = area.xmin;
  m.ty = area.ymin;
  // Collects the matrices from the area up to the root, leaving out the root's own. The inverse
  // then leads from root coordinates back to the area.
  for (DisplayNode* n = node ? node->parent : nullptr; n && n->parent; n = n->parent) m = Matrix::concat(m, n->matrix);
  m = Matrix::invert(m);
  Matrix scale;
  scale.setScale(s, s);
  m = Matrix::concat(m, scale);
  int smoothing = (f > 1 && movingContent == 0) ? 1 : 0;
  if (camera == m && aa() == f && raster.smoothing == smoothing) return;
  raster.setTarget(nullptr, nullptr, f);
  camera = m;
  raster.smoothing = smoothing;
  raster.ditherMode = f == 1 ? 1 : 2;
  viewChanged();
}

void StageDisplay::pixelMatrix(Matrix& out) const { raster.toPixelMatrix(camera, &out); }

void StageDisplay::rectToPixels(const Rect& in, Rect& out) const {
  out = in;
  const int f = aa();
  // An empty rectangle may hold a marker coordinate, which division would turn into an ordinary
  // number.
  if (f == 1 || in.isEmpty()) return;
  out.xmin /= f;
  out.xmax /= f;
  out.ymin /= f;
  out.ymax /= f;
}

// Only a higher priority than the current one gets through, so among equals the first request
// stays.
void StageDisplay::setBackground(std::uint32_t colour, int priority) {
  if (backgroundPriority >= priority) return;
  if (colour != backgroundColor) {
    invalidateRect(stageArea);
    backgroundColor = colour;
  }
  backgroundPriority = priority;
}

void StageDisplay::resetBackground() {
  if (backgroundPriority > 1) return;
  backgroundColor = 0xFFFFFFFFu;
  backgroundPriority = 0;
  invalidateRect(stageArea);
}

void StageDisplay::updateBounds() {
  if (!boundsDirty) return;
  // Invalidation during the walk may set the flag again; that belongs to the next frame.
  boundsDirty = 0;
  root.updateBoundsTree(camera, false);
  boundsDirty = 0;
}

// Bounds are updated first because that walk can add dirty rectangles. The list is emptied even
// without a target.
void StageDisplay::renderDirty() {
  updateBounds();
  if (dirtyCount > 0 && target) {
    optimizeDirtyRects();
    for (int i = 0; i < dirtyCount; ++i) {
      if (dirtyRects[i].isEmpty()) continue;
      Rect pixels;
      rectToPixels(dirtyRects[i], pixels);
      paintedArea = Rect::unite(paintedArea, pixels);
      renderRect(pixels);
    }
  }
  totalDirty.setEmpty();
  dirtyCount = 0;
}

void StageDisplay::fillBackground(RasterFill* fill) {
  fill->init(&raster);
  fill->indexWord = 0;
  fill->kind = FillKind::Solid;
  fill->color.red = static_cast<std::uint16_t>(backgroundColor & 0xff);
  fill->color.green = static_cast<std::uint16_t>((backgroundColor >> 8) & 0xff);
  fill->color.blue = static_cast<std::uint16_t>((backgroundColor >> 16) & 0xff);
  fill->color.alpha = 255;
  fill->prepare();
}

// The background and focus fills and the side edges live on the stack while the layers point to
// them, so nothing may be released before rasterize has run.
void StageDisplay::renderRect(const Rect& pixels) {
  if (!target || !target->pixels) return;
  raster.setTarget(target, &pixels, aa());
  raster.resetEdges();
  const Rect& clip = raster.subPixelClip();
  if (clip.xmin >= clip.xmax || clip.ymin >= clip.ymax) return;  // nothing of the target inside
  RasterFill background;
  RasterEdge sides[2];
  // A colour word of 0 means no background; the rasteriser is then told that the bitmap already
  // has content.
  bool withBackground = backgroundColor != 0;
  if (withBackground) {
    fillBackground(&background);
    // Two vertical edges, at the left and right of the clip, enclose it under the even-odd rule.
    for (int i = 0; i < 2; ++i) {
      RasterEdge& e = sides[i];
      std::memset(&e, 0, sizeof e);
      std::int32_t x = i == 0 ? clip.xmin : clip.xmax;
      e.x0 = e.x1 = e.cx = edgeCoordinate(x);
      e.y0 = edgeCoordinate(clip.ymin);
      e.y1 = edgeCoordinate(clip.ymax);
      e.cy = static_cast<std::int16_t>((e.y0 + e.y1) >> 1);
      e.firstFill = &background;
      e.rule = FillRule::EvenOdd;
      e.straight = 1;
      e.direction = 0;
      e.next = i == 0 ? &sides[1] : nullptr;
    }
    raster.addLayer(&sides[0], &background, nullptr);
  } else {
    raster.destinationHasContent = 1;
  }
  // The platform's device-text layer draws the tree once it exists; until then the tree is
  // drawn by the rasteriser also when device text was asked for.
  root.drawTree(&raster, camera, stageTransform, nullptr);

  RasterFill focusFill;
  RasterEdge* focusEdges = nullptr;
  bool withFocus = !focusRect.isEmpty();
  if (withFocus) {
    focusFill.init(&raster);
    focusFill.indexWord = 0;
    focusFill.kind = FillKind::Solid;
    focusFill.color = RasterPixel{0, 255, 255, 255};
    focusFill.prepare();
    const Rect& f = focusRect;
    const std::int32_t bar = 3 * aa();
    Rect bars[4];
    bars[0].setFromCorners(f.xmin, f.ymin, f.xmin + bar, f.ymax);
    bars[1].setFromCorners(f.xmax - bar, f.ymin, f.xmax, f.ymax);
    bars[2].setFromCorners(f.xmin, f.ymin, f.xmax, f.ymin + bar);
    bars[3].setFromCorners(f.xmin, f.ymax - bar, f.xmax, f.ymax);
    for (const Rect& b : bars) appendRectangleEdges(b, Matrix{}, &focusFill, this, &focusEdges, nullptr);
    raster.addLayer(focusEdges, &focusFill, nullptr);
  }
  raster.rasterize();
  if (withFocus) {
    returnEdges(focusEdges);
    focusFill.release();
  }
  if (withBackground) background.release();
}

// Render data goes first, so that the blocks it gives back can leave whole chunks empty for
// release.
void StageDisplay::trimCaches() {
  releaseRenderDataTree(&root);
  edgePool.releaseEmptyChunks();
  nodePool.releaseEmptyChunks();
  fillPool.releaseEmptyChunks();
  raster.trimPools();
}

void releaseRenderDataTree(DisplayNode* node) {
  node->releaseRenderData();
  for (DisplayNode* c = node->firstChild; c; c = c->nextSibling) releaseRenderDataTree(c);
}

// Add a timeline once: duplicates are not detected, and forgetTimeline unlinks a single entry per
// call.
void StageDisplay::addTimeline(Timeline* timeline, DisplayNode* owner) {
  auto* e = static_cast<TimelineEntry*>(allocateMemory(sizeof(TimelineEntry)));
  if (!e) return;
  e->timeline = timeline;
  e->owner = owner;
  e->next = timelines;
  timelines = e;
}

void StageDisplay::forgetTimeline(Timeline* timeline) {
  if (host) host->forgetQueuedActions(timeline);
  for (TimelineEntry** link = &timelines; *link; link = &(*link)->next) {
    if ((*link)->timeline == timeline) {
      TimelineEntry* dead = *link;
      *link = dead->next;
      freeMemory(dead);
      return;
    }
  }
}

RasterFill* StageDisplay::takeFill() { return static_cast<RasterFill*>(fillPool.takeBlock()); }

void StageDisplay::freeFillList(RasterFill* list) {
  while (list) {
    // The link is read before the block returns to the pool, which may reuse it.
    RasterFill* next = list->listLink;
    list->release();
    fillPool.returnBlock(list);
    list = next;
  }
}

RasterEdge* StageDisplay::takeEdge() { return static_cast<RasterEdge*>(edgePool.takeBlock()); }

void StageDisplay::returnEdges(RasterEdge* list) {
  while (list) {
    RasterEdge* next = list->next;
    edgePool.returnBlock(list);
    list = next;
  }
}

Matrix StageDisplay::toPixelMatrix(const Matrix& m) {
  Matrix out;
  raster.toPixelMatrix(m, &out);
  return out;
}

// Without a host the result is null and both flags keep the values the caller gave them.
RasterImage* StageDisplay::bitmapImage(Movie* movie, std::uint16_t id, bool* hasAlpha, bool* hasPixels) {
  return host ? host->bitmapImage(movie, id, hasAlpha, hasPixels) : nullptr;
}
