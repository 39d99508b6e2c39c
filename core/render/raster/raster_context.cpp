// The scan. The clip and all edges are in sub-pixel units: at AA 2 and 4 every pixel row is aa_
// sub-rows and every pixel aa_ sub-columns; at AA 1 a sub-row is a pixel row.
//
// Active edges. addLayer files edges into buckets_ by their first sub-row in the clip. rasterize
// walks the clip's sub-rows; on each, the edges starting there join the active list (insertRowEdges)
// at the places a walking insertion by x gives them, and sortActiveEdges repairs the order the
// last step left. Straight edges step by a 16.16 slope, quadratics by forward differences in
// 8.24; an edge leaves the list on its last sub-row.
//
// Covering list. Walking the active list left to right, each crossing (even-odd, non-zero or
// two-sided) changes the winding of its fills; a fill whose winding becomes non-zero joins the
// covering list (covering_, linked through RasterFill::coveringLink), topmost index word first,
// and leaves it at zero. Windings past a byte spill into a side table. From kHeapFromFills fills
// on, those below an opaque unclipped last fill wait in a heap until it leaves, so crossings
// under it walk nothing. Masks are never painted: they decide whether the fills they clip show.
//
// Spans. At each crossing that changes what shows, paintRowDirect takes the span since the one
// before: at AA 1 the visible stack is painted at once (an opaque top fill through its span
// procedure, else composited bottom up); at AA 2 and 4 it is recorded into coverage runs.
//
// Coverage runs (AA 2, 4). firstRun_ lists half-open sub-column runs of the pixel row; each
// holds, per sub-row, the stack of visible fills, and is split where a stack changes. A stack
// is recorded once per change of the covering list, into a store kept for the pixel row, and
// the runs point into it. When no edge starts in a pixel row and every edge is upright
// through it, its first sub-row is crossed and copied to the others.
//
// Emission. After the last sub-row, emitCoverageRow averages each run's sub-rows: whole pixels
// inside a run are written in chunks (a run equal on all sub-rows through the span procedures);
// the partial pixels at run ends add their share to the pending pixel (pendingX_, pendingW0_,
// pendingW1_), blended into the target once a run starts on another pixel.
//
// Lean rows (AA 2, 4). When every fill the edges cross is opaque, unclipped and no mask, a sample
// shows the top of the covering list and nothing else. Each sub-row then records only the columns
// where its top changes, in x order, and the pixel row is emitted from those records merged
// (lean_runs.h): between two neighbouring changes of any sub-row lies what would have been a
// coverage run, emitted with the same arithmetic. Rows whose sub-rows repeat, and rows without
// room for their records, take the coverage runs.
//
// Running dry. Active edges and coverage runs come from block pools. Without an edge the row
// goes on with the edges it has and the rest of that bucket is dropped; without a run, or room
// for its stack, a span is not recorded. The render finishes and those pixels are lost; there
// is no retry in smaller bands. Every 32 rows the mixer tick runs, so sound keeps flowing
// during long renders.

#include "core/render/raster/raster_context.h"
#include "core/render/raster/lean_runs.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/foundation/memory.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/simd_emit.h"
#include "core/render/raster/simd_pixels.h"
#include "core/render/raster/span_formats.h"
#include "core/render/raster/span_procs.h"

namespace {

RasterMixerTick gMixerTick = nullptr;

// A fill's covering byte holds winding counts within this range; beyond it the
// byte holds kSpilledWinding and the count lives in the context's side table.
constexpr int8_t kSpilledWinding = -128;
constexpr int32_t kMaxByteWinding = 127;

constexpr int kNoPendingPixel = -32000;

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// fixedDivide for operands that may exceed 32 bits; identical to it whenever
// both fit.
int64_t fixedDivideWide(int64_t a, int64_t b) {
  if (fitsInt32(a) && fitsInt32(b)) return fixedDivide(int32_t(a), int32_t(b));
  if (b == 0) return (a < 0) ? INT32_MIN : INT32_MAX;
  const bool negative = (a < 0) != (b < 0);
  const unsigned __int128 ua = a < 0 ? (unsigned __int128)(-(__int128)a) : (unsigned __int128)a;
  const unsigned __int128 ub = b < 0 ? (unsigned __int128)(-(__int128)b) : (unsigned __int128)b;
  const unsigned __int128 q = ((ua << 16) + (ub >> 1)) / ub;
  const int64_t magnitude = q > (unsigned __int128)INT64_MAX ? INT64_MAX : int64_t(q);
  return negative ? -magnitude : magnitude;
}

// The 32.32 product rounded to 16.16 by its highest dropped bit.
int64_t round16Product(int64_t a, int64_t b) {
  const __int128 p = (__int128)a * b;
  const __int128 r = (p >> 16) + ((p >> 15) & 1);
  if (r > INT64_MAX) return INT64_MAX;
  if (r < INT64_MIN) return INT64_MIN;
  return int64_t(r);
}

int roundToColumn(int64_t x16) { return static_cast<int>((x16 + 0x8000) >> 16); }

void (*const kPixelProcs[4])(RasterFill*, int, RasterPixel*) = {
    RasterFill::solidPixel, RasterFill::imagePixel, RasterFill::gradientPixel, RasterFill::solidPixel};

// Links the edge into the active list after at, or at the head when at is null.
inline void linkActiveEdge(ActiveEdge*& head, ActiveEdge* edge, ActiveEdge* at) {
  edge->previous = at;
  if (at) {
    edge->next = at->next;
    if (at->next) at->next->previous = edge;
    at->next = edge;
  } else {
    edge->next = head;
    head->previous = edge;
    head = edge;
  }
}

}  // namespace

void setRasterMixerTick(RasterMixerTick tick) { gMixerTick = tick; }

// ---------------------------------------------------------------------------
// Active edges

void ActiveEdge::init(const RasterEdge* edge, int row, bool fine) {
  const int x0 = edge->x0, y0 = edge->y0, x1 = edge->x1, y1 = edge->y1;
  next = previous = nullptr;
  endRow = y1;
  firstFill = edge->firstFill;
  secondFill = edge->secondFill;
  direction = edge->direction;
  rule = edge->rule;
  slope = dx = dy = ddx = ddy = 0;
  y = 0;
  stepsLeft = 0;
  straight = edge->straight ? 1 : 0;
  if (edge->straight) {
    slope = (int64_t(x1 - x0) * 65536) / (y1 - y0);
    x = int64_t(x0) * 65536;
    if (row > y0) x += int64_t(row - y0) * slope;
    step = stepStraight;  // the sub-row loop steps it inline
    currentX = roundToColumn(x);
    return;
  }
  const int cx = edge->cx, cy = edge->cy;
  const int64_t n = 2 * int64_t(y1 - y0);
  const int64_t h = 0x1000000 / n;
  dx = h * 2 * (cx - x0);
  dy = h * 2 * (cy - y0);
  const int64_t hh = (h * h + 0x800000) >> 24;
  ddx = 2 * int64_t(x0 + x1 - 2 * cx) * hh;
  ddy = 2 * int64_t(y0 + y1 - 2 * cy) * hh;
  // The first step of a quadratic also carries half the second difference;
  // without it the walk lags the bend and never reaches the curve's end.
  dx += ddx / 2;
  dy += ddy / 2;
  x = int64_t(x0) * 65536;
  y = int64_t(y0) * 65536;
  stepsLeft = static_cast<int>(n);
  currentX = x0;
  step = fine ? stepCurveFine : stepCurve;
  if (y0 < row) step(this, row);
}

void ActiveEdge::stepStraight(ActiveEdge* e, int) {
  e->x += e->slope;
  e->currentX = roundToColumn(e->x);
}

void ActiveEdge::stepCurve(ActiveEdge* e, int row) {
  const int64_t target = int64_t(row) * 65536;
  while (e->y < target && e->stepsLeft >= 0) {
    e->y += e->dy >> 8;
    e->dy += e->ddy;
    e->x += e->dx >> 8;
    e->dx += e->ddx;
    e->stepsLeft -= 1;
  }
  e->currentX = roundToColumn(e->x);
}

void ActiveEdge::stepCurveFine(ActiveEdge* e, int row) {
  const int64_t target = int64_t(row) * 65536;
  int64_t xBefore = e->x, yBefore = e->y;
  while (e->y < target && e->stepsLeft >= 0) {
    xBefore = e->x;
    yBefore = e->y;
    e->y += e->dy >> 8;
    e->dy += e->ddy;
    e->x += e->dx >> 8;
    e->dx += e->ddx;
    e->stepsLeft -= 1;
  }
  if (e->y == yBefore) {
    e->currentX = roundToColumn(e->x);
    return;
  }
  // The x at exactly y = row on the last step.
  const int64_t back = fixedDivideWide(round16Product(e->x - xBefore, target - e->y), e->y - yBefore);
  e->currentX = roundToColumn(e->x + back);
}

// ---------------------------------------------------------------------------
// Construction and set-up

// Coverage runs are taken in chunks from the run pool, kept through the render
// and given back at its end.
struct RasterContext::RunChunk {
  static constexpr int kRuns = 255;
  RunChunk* next;
  CoverageRun runs[kRuns];
};

// Active edges are taken in chunks from the edge pool, kept through the render
// and given back at its end. Pool blocks are aligned to a pointer only, so the
// edges start at the chunk's first cache-line boundary.
struct RasterContext::EdgeChunk {
  static constexpr int kEdges = 63;
  EdgeChunk* next;
  alignas(8) unsigned char memory[sizeof(ActiveEdge) * kEdges + alignof(ActiveEdge) - 8];

  ActiveEdge* edges() {
    const uintptr_t at = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t mask = alignof(ActiveEdge) - 1;
    return reinterpret_cast<ActiveEdge*>((at + mask) & ~mask);
  }
};

RasterContext::RasterContext(RasterShared* core) : core_(core) {
  // Empty chunks stay for the next render until trimPools releases them.
  edgePool_.init(sizeof(EdgeChunk), 4, true, 0x33333333);
  runPool_.init(sizeof(RunChunk), 4, true, 0x55555555);
  rampPool_.init(sizeof(GradientRamp), 16, true, 0xeeeeeeee);
  tablePool_.init(sizeof(ChannelTables), 8, false, 0);
  procs_ = (core && core->rasterProcs) ? core->rasterProcs : chooseRasterProcs();
  if (core && !core->rasterProcs) core->rasterProcs = procs_;
}

RasterContext::~RasterContext() {
  freeMemory(buckets_);
  freeMemory(spilled_);
  freeMemory(newEdgeKeys_);
  freeMemory(sortScratch_);
  freeMemory(indexSeen_);
  freeMemory(hidden_);
  freeMemory(liveOrders_);
  freeMemory(changes_);
  releaseStackStore();
  edgePool_.releaseAllChunks();
  runPool_.releaseAllChunks();
  rampPool_.releaseAllChunks();
  tablePool_.releaseAllChunks();
}

void RasterContext::trimPools() {
  releaseStackStore();
  freeMemory(changes_);
  changes_ = nullptr;
  changeCapacity_ = 0;
  edgePool_.releaseEmptyChunks();
  runPool_.releaseEmptyChunks();
  rampPool_.releaseEmptyChunks();
}

void RasterContext::setTarget(RasterTarget* target, const Rect* pixelClip, int aa) {
  if (aa == 1 || aa == 2 || aa == 4) {
    aa_ = aa;
    aaShift_ = aa == 4 ? 2 : aa == 2 ? 1 : 0;
  }
  target_ = target;
  Rect clip{0, 0, 0, 0};
  if (target) {
    palette_ = target->palette;
    format_ = target->format;
    pixels_ = target->pixels;
    rowBytes_ = target->rowBytes;
    height_ = target->height;
    bottomUp_ = target->bottomUp;
    const int f = static_cast<int>(format_);
    const bool known = f < kSurfaceFormatCount;
    targetReader_ = known ? procs_->readers[f] : nullptr;
    writer_ = known ? (processorHasSse ? procs_->simdSpanWriters[f] : procs_->spanWriters[f]) : nullptr;
    const int dither = (ditherMode >= 0 && ditherMode < kDitherModeCount) ? ditherMode : 1;
    matcher_ = procs_->paletteMatchers[dither];
    Rect whole{0, target->width, 0, target->height};
    clip = pixelClip ? Rect::intersect(whole, *pixelClip) : whole;
    if (clip.isEmpty() || target->width <= 0 || target->height <= 0) clip = Rect{0, 0, 0, 0};
  } else {
    palette_ = nullptr;
    pixels_ = nullptr;
    writer_ = nullptr;
    targetReader_ = nullptr;
  }
  pixelClip_ = clip;
  clip_ = Rect{clip.xmin * aa_, clip.xmax * aa_, clip.ymin * aa_, clip.ymax * aa_};
  const int height = clip_.ymax - clip_.ymin;
  rowCount_ = (target && height >= 0) ? height + 1 : 0;
}

void RasterContext::resetEdges() {
  if (bucketCapacity_ < rowCount_) {
    freeMemory(buckets_);
    buckets_ = static_cast<RasterEdge**>(allocateMemory(sizeof(RasterEdge*) * size_t(rowCount_)));
    bucketCapacity_ = buckets_ ? rowCount_ : 0;
    if (buckets_) std::memset(buckets_, 0, sizeof(RasterEdge*) * size_t(bucketCapacity_));
  } else if (buckets_ && firstBucketUsed_ <= lastBucketUsed_) {
    // Only the buckets filed since the last reset hold edges.
    std::memset(buckets_ + firstBucketUsed_, 0, sizeof(RasterEdge*) * size_t(lastBucketUsed_ - firstBucketUsed_ + 1));
  }
  firstBucketUsed_ = INT_MAX;
  lastBucketUsed_ = -1;
  releaseActiveEdges();
  clearCovering();
  firstEdgeRow_ = INT_MAX;
  lastEdgeRow_ = 0;
  hasEdges_ = 0;
  nextLayerId_ = 0;
  orderSensitive_ = false;
  edgeRules_ = 0;
  lastUnclippedLayer_ = -1;
  hiddenUsable_ = true;
}

int RasterContext::addEdges(RasterEdge* edges) {
  if (!edges || !buckets_) return 0;
  int stored = 0;
  const int rows = rowCount_ < bucketCapacity_ ? rowCount_ : bucketCapacity_;
  for (RasterEdge* e = edges; e; e = e->next) {
    if (e->y0 > clip_.ymax || e->y1 <= clip_.ymin) continue;
    // Edges that are not ordered by y, or carry an unknown rule, cannot be walked.
    if (e->y1 <= e->y0 || static_cast<int>(e->rule) >= kFillRuleCount) continue;
    int bucket = e->y0 - clip_.ymin;
    if (bucket < 0) bucket = 0;
    if (bucket >= rows) continue;
    edgeRules_ |= e->rule == FillRule::NonZero ? kNonZeroEdges : kToggleEdges;
    e->nextInBucket = buckets_[bucket];
    buckets_[bucket] = e;
    if (bucket < firstBucketUsed_) firstBucketUsed_ = bucket;
    if (bucket > lastBucketUsed_) lastBucketUsed_ = bucket;
    if (e->y0 < firstEdgeRow_) firstEdgeRow_ = e->y0;
    if (e->y1 > lastEdgeRow_) lastEdgeRow_ = e->y1;
    ++stored;
  }
  hasEdges_ = 1;
  return stored;
}

int RasterContext::addLayer(RasterEdge* edges, RasterFill* fills, RasterFill* clipFill) {
  addEdges(edges);
  const uint32_t layer = static_cast<uint32_t>(nextLayerId_);
  for (RasterFill* f = fills; f; f = f->listLink) {
    f->clipFill = clipFill;
    f->indexWord = layer | (f->indexWord & 0xffff);
  }
  noteLayerOrder(layer, fills, clipFill);
  nextLayerId_ = static_cast<int>(layer + 0x10000u);
  return nextLayerId_;
}

// The order of crossings at one column shows in the pixels only when two
// covering fills share an index word (their covering-list order is the order
// they came in), or when a mask is toggled under an unclipped opaque fill that
// lies below some fill the mask clips. Such renders keep the walking insertion
// of new edges on rows whose list is out of order.
void RasterContext::noteLayerOrder(uint32_t layer, RasterFill* fills, RasterFill* clipFill) {
  if (layer == 0xffff0000u) orderSensitive_ = true;  // the next layer id wraps
  if (!orderSensitive_ && fills && fills->listLink) {
    if (!indexSeen_) {
      indexSeen_ = static_cast<uint64_t*>(allocateMemory(sizeof(uint64_t) * 1024));
      if (indexSeen_) std::memset(indexSeen_, 0, sizeof(uint64_t) * 1024);
    }
    if (!indexSeen_) {
      orderSensitive_ = true;
    } else {
      for (RasterFill* f = fills; f; f = f->listLink) {
        const uint32_t i = f->indexWord & 0xffff;
        if (indexSeen_[i >> 6] & (uint64_t{1} << (i & 63))) orderSensitive_ = true;
        indexSeen_[i >> 6] |= uint64_t{1} << (i & 63);
      }
      for (RasterFill* f = fills; f; f = f->listLink) indexSeen_[(f->indexWord & 0xffff) >> 6] = 0;
    }
  }
  if (!clipFill) {
    lastUnclippedLayer_ = int64_t(layer >> 16);
    return;
  }
  for (const RasterFill* m = clipFill; m && m != RasterFill::clipChainEnd(); m = m->clipFill) {
    if (int64_t(m->indexWord >> 16) < lastUnclippedLayer_) orderSensitive_ = true;
  }
}

void RasterContext::flush() {
  if (!hasEdges_) return;
  rasterize();
  resetEdges();
  destinationHasContent = 1;
}

// ---------------------------------------------------------------------------
// Rasterising

void RasterContext::rasterize() {
  if (!target_ || !pixels_ || !writer_ || !targetReader_ || !buckets_ || rowCount_ == 0) {
    releaseActiveEdges();
    return;
  }
  target_->flushPendingDrawing();
  if (++renderSerial_ == 0) renderSerial_ = 1;
  reader_ = destinationHasContent ? targetReader_ : readBlankTarget;
  const int m = aa_ - 1;
  int first = firstEdgeRow_ & ~m;
  if (first < clip_.ymin) first = clip_.ymin;
  int end = (lastEdgeRow_ + m) & ~m;
  if (end > clip_.ymax) end = clip_.ymax;
  allSolid_ = false;
  allHide_ = aa_ > 1 && fillsAllHide(&allSolid_);
  leanRow_ = false;
  for (int r = first; r < end; ++r) {
    currentRow_ = r;
    // Most sub-rows start no edge and keep the list in order: no calls for them.
    if (bucketHasEdges(r)) insertRowEdges(r);
    if (!activeSorted_) sortActiveEdges();
    // Long lists are laid out again once many edges have moved.
    if ((r & m) == 0 && activeCount_ > kEdgesInCache && 4 * edgesScattered_ > activeCount_) layOutActiveEdges();
    const bool repeats = aa_ > 1 && (r & m) == 0 && r + m < end && subRowsRepeat(r);
    // Rows whose sub-rows repeat keep their runs' copies and steady rows.
    if (allHide_ && (r & m) == 0) leanRow_ = !repeats && beginLeanRow(r);
    if (leanRow_) {
      stepActiveEdges(r);
      endLeanSubRow();
      if ((r & m) == m) {
        emitLeanRow(r);
        leanRow_ = false;
      }
      if ((r & 31) == 0 && gMixerTick) gMixerTick(core_);
      continue;
    }
    runShortage_ = false;
    stepActiveEdges(r);
    bool same = false;  // whether the next pixel row gets the same runs
    if (repeats && !runShortage_) {
      // The other sub-rows of this pixel row would cross the same edges at the
      // same columns: record their stacks as copies of this one.
      const bool kept = repeatSubRow(r + m);
      // The ticks of the rows before the last (that one's comes below).
      for (int k = 0; k < m; ++k) {
        if (((r + k) & 31) == 0 && gMixerTick) gMixerTick(core_);
      }
      r += m;
      currentRow_ = r;
      same = kept && r + 1 + m < end && !bucketHasEdges(r + 1) && subRowsRepeat(r + 1);
    }
    if (aa_ > 1 && (r & m) == m) {
      keepRuns_ = same;
      emitRow(r);
      // The following pixel rows whose sub-rows would all cross the same
      // upright edges emit the same runs again.
      if (keepRuns_) r = emitSteadyRows(r, end);
      while (keepRuns_) {
        for (int k = 0; k < aa_; ++k) {
          if (((r + k) & 31) == 0 && gMixerTick) gMixerTick(core_);
        }
        r += aa_;
        currentRow_ = r;
        const bool kept = dropEndingEdges(r);
        keepRuns_ = kept && r + 1 + m < end && !bucketHasEdges(r + 1) && subRowsRepeat(r + 1);
        emitRow(r);
      }
    }
    // Keep sound flowing during long renders.
    if ((r & 31) == 0 && gMixerTick) gMixerTick(core_);
  }
  releaseActiveEdges();
  releaseDiffusionRows();
  // Fills belong to the callers and may be gone before the next render.
  clearCovering();
  firstRun_ = cursor_ = nullptr;
  releaseSpareRuns();
}

// After pixel row r (r its last sub-row) kept its runs: the rows that follow before any edge
// ends or starts, and before end, emit the same runs without the checks of the row loop.
// Answers the last sub-row emitted; the runs stay kept for the row after it.
int RasterContext::emitSteadyRows(int r, int end) {
  int limit = end;
  for (const ActiveEdge* e = active_; e; e = e->next) {
    if (e->endRow < limit) limit = e->endRow;
  }
  // The first row after r whose bucket holds edges.
  const int stop = std::min({limit - clip_.ymin, rowCount_, bucketCapacity_});
  int bucket = std::max(r + 1 - clip_.ymin, 0);
  while (bucket < stop && !buckets_[bucket]) ++bucket;
  if (bucket < stop) limit = bucket + clip_.ymin;
  // Row r + k x aa repeats while its sub-rows and the first of the next row come before the limit.
  const int rows = (limit - r - 1) / aa_ - 1;
  if (rows <= 0) return r;
  const int s = aaShift_;
  const int m = aa_ - 1;
  // Runs of whole pixels with the same fills on every sub-row paint as spans.
  bool spans = true;
  int covered = 0;
  CoverageRun* only = nullptr;
  for (CoverageRun* run = firstRun_; run; run = run->next) {
    if (run->subRowCount == 0) continue;
    if (((run->startX | run->endX) & m) || !run->allEqual || run->subRowCount != aa_) {
      spans = false;
      break;
    }
    ++covered;
    only = run;
  }
  const int firstPixelRow = (r >> s) + 1;
  if (spans && covered == 1 &&
      (paintSolidRows(only, firstPixelRow, rows) || copyRowsDown(only, firstPixelRow, rows))) {
    // The ticks the row loop would have given sub-rows r .. last - 1.
    const int last = r + rows * aa_;
    if (gMixerTick) {
      for (int t = (r + 31) & ~31; t < last; t += 32) gMixerTick(core_);
    }
    r = last;
    currentRow_ = r;
    beginRowDirect(r >> s);
    return r;
  }
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < aa_; ++k) {
      if (((r + k) & 31) == 0 && gMixerTick) gMixerTick(core_);
    }
    r += aa_;
    currentRow_ = r;
    if (!spans) {
      emitRow(r);
      continue;
    }
    beginRowDirect(r >> s);
    for (CoverageRun* run = firstRun_; run; run = run->next) {
      if (run->subRowCount > 0) paintUniformRun(run, run->startX >> s, run->endX >> s);
    }
  }
  return r;
}

// Paints pixel rows first .. first + rows - 1 of a run of one opaque 32-bit colour, in one
// store when the rows lie end to end in the target; false (nothing painted) for other runs.
bool RasterContext::paintSolidRows(CoverageRun* run, int first, int rows) {
  RasterFill* top = stackStore_[run->stacks[0]];
  if (run->anyTransparent || top->spanProc != fillSolid32Bit) return false;
  uint32_t v;
  std::memcpy(&v, top->solid.pattern[0], 4);
  for (int k = 1; k < 4; ++k) {
    if (std::memcmp(top->solid.pattern[k], &v, 4) != 0) return false;
  }
  const int x0 = run->startX >> aaShift_, x1 = run->endX >> aaShift_;
  const size_t count = size_t(x1 - x0);
  if (x0 == 0 && x1 == target_->width && size_t(rowBytes_) == 4 * count) {
    const int lowest = bottomUp_ ? height_ - first - rows : first;
    storeRepeated32(pixels_ + ptrdiff_t(lowest) * rowBytes_, v, count * size_t(rows));
    return true;
  }
  for (int row = first; row < first + rows; ++row) {
    beginRowDirect(row);
    storeRepeated32(row_ + 4 * size_t(x0), v, count);
  }
  return true;
}

// Pixel rows first .. first + rows - 1 of a run of one opaque fill that paints the same bytes
// on every row: copies of row first - 1, which the run has just painted; false (nothing
// painted) for other runs.
bool RasterContext::copyRowsDown(CoverageRun* run, int first, int rows) {
  RasterFill* top = stackStore_[run->stacks[0]];
  if (run->anyTransparent || !paintsRowsAlike(top)) return false;
  const size_t bytes = size_t(surfaceFormatBitsPerPixel(format_) / 8);
  const int x0 = run->startX >> aaShift_, x1 = run->endX >> aaShift_;
  const size_t span = bytes * size_t(x1 - x0);
  beginRowDirect(first - 1);
  const uint8_t* source = row_ + bytes * size_t(x0);
  if (!bottomUp_ && x0 == 0 && x1 == target_->width && size_t(rowBytes_) == span) {
    uint8_t* start = row_;
    const size_t total = span * size_t(rows + 1);
    // Rows end to end in a small target: copies of the first rows, doubling up to a block
    // that stays in cache, then that block again and again. Long copies that do not overlap
    // took about half the time of a move from the row above once the target was out of cache.
    constexpr size_t kSmallTarget = size_t(2) << 20, kBlock = size_t(64) << 10;
    if (total <= kSmallTarget) {
      const size_t block = std::max(span, kBlock / span * span);
      for (size_t done = span; done < total;) {
        const size_t n = std::min({done, block, total - done});
        std::memcpy(start + done, start, n);
        done += n;
      }
      return true;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // Larger targets stream to memory whichever way; there the string move does best.
    // It copies forwards byte by byte as far as the result goes, so a move of all the rows
    // from one row behind repeats that row down them, in one instruction.
    uint8_t* to = start + span;
    size_t count = span * size_t(rows);
    asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return true;
#endif
  }
  for (int row = first; row < first + rows; ++row) {
    beginRowDirect(row);
    std::memcpy(row_ + bytes * size_t(x0), source, span);
  }
  return true;
}

void RasterContext::returnEdgeChunks(EdgeChunk* chunks) {
  while (chunks) {
    EdgeChunk* next = chunks->next;
    edgePool_.returnBlock(chunks);
    chunks = next;
  }
}

void RasterContext::releaseActiveEdges() {
  returnEdgeChunks(edgeChunks_);
  edgeChunks_ = nullptr;
  freeEdges_ = edgesLeft_ = edgesEnd_ = nullptr;
  active_ = nullptr;
  activeCount_ = 0;
  activeSorted_ = true;
  edgesScattered_ = 0;
}

// Copies the active edges, in list order, into chunks of their own, so that
// the walks of the coming sub-rows go through memory in order and the
// hardware fetches ahead of them. Without the chunks nothing moves.
void RasterContext::layOutActiveEdges() {
  edgesScattered_ = 0;
  if (!active_) return;
  EdgeChunk* chunks = nullptr;
  ActiveEdge* to = nullptr;
  ActiveEdge* end = nullptr;
  ActiveEdge* head = nullptr;
  ActiveEdge* previous = nullptr;
  for (const ActiveEdge* e = active_; e; e = e->next) {
    if (to == end) {
      auto* chunk = static_cast<EdgeChunk*>(edgePool_.takeBlock());
      if (!chunk) {
        returnEdgeChunks(chunks);
        return;
      }
      chunk->next = chunks;
      chunks = chunk;
      to = chunk->edges();
      end = to + EdgeChunk::kEdges;
    }
    std::memcpy(static_cast<void*>(to), e, sizeof(ActiveEdge));
    to->previous = previous;
    if (previous) previous->next = to; else head = to;
    previous = to++;
  }
  previous->next = nullptr;
  returnEdgeChunks(edgeChunks_);
  edgeChunks_ = chunks;
  freeEdges_ = nullptr;
  edgesLeft_ = to;
  edgesEnd_ = end;
  active_ = head;
}

__attribute__((always_inline)) inline ActiveEdge* RasterContext::takeEdge() {
  if (ActiveEdge* e = freeEdges_) {
    freeEdges_ = e->next;
    return e;
  }
  if (edgesLeft_ != edgesEnd_) return edgesLeft_++;
  return takeEdgeChunk();
}

ActiveEdge* RasterContext::takeEdgeChunk() {
  auto* chunk = static_cast<EdgeChunk*>(edgePool_.takeBlock());
  if (!chunk) return nullptr;
  chunk->next = edgeChunks_;
  edgeChunks_ = chunk;
  ActiveEdge* first = chunk->edges();
  edgesLeft_ = first + 1;
  edgesEnd_ = first + EdgeChunk::kEdges;
  return first;
}

__attribute__((always_inline)) inline void RasterContext::returnEdge(ActiveEdge* edge) {
  edge->next = freeEdges_;
  freeEdges_ = edge;
}

// A new edge of the row with the place the walking insertion would give it
// among edges of equal x (see insertRowEdges).
struct RasterContext::NewEdgeKey {
  int x;
  int place;  // 0 before the old edges of equal x, 1 after the first of them, 2 after all
  int block;  // order of the runs of equal x within one place
  int seq;    // bucket order
  ActiveEdge* edge;
};

bool RasterContext::reserveEdgeScratch(int count) {
  if (count <= edgeScratchCapacity_) return true;
  int capacity = edgeScratchCapacity_ ? edgeScratchCapacity_ : 256;
  while (capacity < count) capacity *= 2;
  auto* keys = static_cast<NewEdgeKey*>(allocateMemory(sizeof(NewEdgeKey) * size_t(capacity)));
  auto* scratch = static_cast<ActiveEdge**>(allocateMemory(sizeof(ActiveEdge*) * 2 * size_t(capacity)));
  if (!keys || !scratch) {
    freeMemory(keys);
    freeMemory(scratch);
    return false;
  }
  // Keys of the row being inserted carry over.
  if (edgeScratchCapacity_) std::memcpy(keys, newEdgeKeys_, sizeof(NewEdgeKey) * size_t(edgeScratchCapacity_));
  freeMemory(newEdgeKeys_);
  freeMemory(sortScratch_);
  newEdgeKeys_ = keys;
  sortScratch_ = scratch;
  edgeScratchCapacity_ = capacity;
  return true;
}

// Each new edge goes where walking from the edge inserted before it would put it
// in the list in x order: among old edges of equal x in front of them when the
// edge before had a smaller x, behind them when it had a larger one, right
// behind the edge before when their x are equal, and behind the head when the
// first new edge meets the head's x. Equal runs stay in bucket order. The new
// edges are sorted by that place and merged into the list in one pass.
void RasterContext::insertRowEdges(int row) {
  RasterEdge* e = bucketAt(row);
  if (!e) return;
  if (!activeSorted_) {
    if (orderSensitive_) {
      insertRowEdgesWalking(e, row);
      return;
    }
    sortActiveEdges();
  }
  ActiveEdge* const oldHead = active_;
  int count = 0;
  int block = 0;
  for (; e; e = e->nextInBucket) {
    if (count == edgeScratchCapacity_ && !reserveEdgeScratch(count + 1)) break;
    auto* a = takeEdge();
    if (!a) {
      e = nullptr;  // pool exhausted: the row is drawn with what was taken
      break;
    }
    a->init(e, row, aa_ == 1);
    NewEdgeKey& k = newEdgeKeys_[count];
    k.x = a->currentX;
    k.seq = count;
    k.edge = a;
    if (count == 0) {
      k.place = oldHead && oldHead->currentX == k.x ? 1 : 0;
      k.block = 0;
    } else {
      const NewEdgeKey& before = newEdgeKeys_[count - 1];
      if (before.x == k.x) {
        k.place = before.place;
        k.block = before.block;
      } else {
        ++block;
        k.place = before.x < k.x ? 0 : 2;
        k.block = before.x < k.x ? -block : block;
      }
    }
    ++count;
  }
  if (count > 1) {
    std::sort(newEdgeKeys_, newEdgeKeys_ + count, [](const NewEdgeKey& a, const NewEdgeKey& b) {
      if (a.x != b.x) return a.x < b.x;
      if (a.place != b.place) return a.place < b.place;
      if (a.block != b.block) return a.block < b.block;
      return a.seq < b.seq;
    });
  }
  ActiveEdge* at = oldHead;  // the first old edge not yet passed
  ActiveEdge* previous = nullptr;
  for (int i = 0; i < count; ++i) {
    const NewEdgeKey& k = newEdgeKeys_[i];
    if (k.place == 2) {
      while (at && at->currentX <= k.x) previous = at, at = at->next;
    } else {
      while (at && at->currentX < k.x) previous = at, at = at->next;
      if (k.place == 1 && at == oldHead) previous = at, at = at->next;
    }
    ActiveEdge* a = k.edge;
    a->previous = previous;
    a->next = at;
    if (previous) previous->next = a; else active_ = a;
    if (at) at->previous = a;
    previous = a;
  }
  activeCount_ += count;
  edgesScattered_ += count;
  // Edges left over when the merge buffers could not grow.
  if (e) insertRowEdgesWalking(e, row);
}

void RasterContext::insertRowEdgesWalking(RasterEdge* first, int row) {
  ActiveEdge* last = nullptr;
  for (RasterEdge* e = first; e; e = e->nextInBucket) {
    auto* a = takeEdge();
    if (!a) break;  // pool exhausted: the row is drawn with what was taken
    a->init(e, row, aa_ == 1);
    ++activeCount_;
    if (!active_) {
      active_ = a;
    } else {
      ActiveEdge* at = last ? last : active_;
      if (at->currentX > a->currentX) {
        while (at && at->currentX > a->currentX) at = at->previous;
      } else {
        while (at->next && at->next->currentX < a->currentX) at = at->next;
      }
      linkActiveEdge(active_, a, at);
    }
    ++edgesScattered_;
    last = a;
  }
  activeSorted_ = false;
}

// A stable insertion sort: cheap for the few exchanges between neighbouring
// rows. When the moves pass a budget it hands over to a stable merge sort,
// which gives the same order.
void RasterContext::sortActiveEdges() {
  if (activeSorted_ || !active_) {
    activeSorted_ = true;
    return;
  }
  int64_t budget = 8 * int64_t(activeCount_) + 64;
  for (ActiveEdge* e = active_->next; e;) {
    ActiveEdge* next = e->next;
    ActiveEdge* p = e->previous;
    if (p->currentX > e->currentX) {
      if (budget < 0) {
        if (mergeSortActiveEdges()) return;
        budget = INT64_MAX;  // no memory for the merge: finish by insertion
      }
      // Unlink, then move back past every edge with a larger x (equal x keep their order).
      p->next = e->next;
      if (e->next) e->next->previous = p;
      while (p && p->currentX > e->currentX) p = p->previous, --budget;
      linkActiveEdge(active_, e, p);
      ++edgesScattered_;
    }
    e = next;
  }
  activeSorted_ = true;
}

bool RasterContext::mergeSortActiveEdges() {
  int n = 0;
  for (ActiveEdge* e = active_; e; e = e->next) ++n;
  if (!reserveEdgeScratch(n)) return false;
  ActiveEdge** a = sortScratch_;
  ActiveEdge** b = sortScratch_ + edgeScratchCapacity_;
  n = 0;
  for (ActiveEdge* e = active_; e; e = e->next) a[n++] = e;
  for (int width = 1; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      const int mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      int i = lo, j = mid, o = lo;
      while (i < mid && j < hi) b[o++] = (a[j]->currentX < a[i]->currentX) ? a[j++] : a[i++];
      while (i < mid) b[o++] = a[i++];
      while (j < hi) b[o++] = a[j++];
    }
    std::swap(a, b);
  }
  for (int i = 0; i < n; ++i) {
    a[i]->previous = i > 0 ? a[i - 1] : nullptr;
    a[i]->next = i + 1 < n ? a[i + 1] : nullptr;
  }
  active_ = n ? a[0] : nullptr;
  activeSorted_ = true;
  edgesScattered_ = n;
  return true;
}

// Runs come one after another out of the run chunks; each pixel row starts
// again at the first chunk.
__attribute__((always_inline)) inline CoverageRun* RasterContext::takeRun() {
  if (!firstRun_) {
    // A new pixel row: no run, and so no recorded stack, is in use any more.
    runChunk_ = runChunks_;
    runsUsed_ = 0;
    stackUsed_ = 0;
    stackValid_ = false;
  }
  if (runChunk_ && runsUsed_ < RunChunk::kRuns) return &runChunk_->runs[runsUsed_++];
  return takeRunChunk();
}

CoverageRun* RasterContext::takeRunChunk() {
  RunChunk* next = runChunk_ ? runChunk_->next : runChunks_;
  if (!next) {
    next = static_cast<RunChunk*>(runPool_.takeBlock());
    if (!next) {
      runShortage_ = true;
      return nullptr;
    }
    next->next = nullptr;
    if (runChunk_) runChunk_->next = next; else runChunks_ = next;
  }
  runChunk_ = next;
  runsUsed_ = 1;
  return &next->runs[0];
}

// Whether sub-rows row + 1 .. row + AA - 1 would repeat sub-row row exactly:
// no edge starts on them, and every active edge is upright and lasts through them.
bool RasterContext::subRowsRepeat(int row) const {
  const int last = row + aa_ - 1;
  for (int r = row + 1; r <= last; ++r) {
    if (bucketHasEdges(r)) return false;
  }
  for (const ActiveEdge* e = active_; e; e = e->next) {
    if (!e->straight || e->slope != 0 || e->endRow <= last) return false;
  }
  return true;
}

// Completes the pixel row as if its remaining sub-rows up to last had been
// crossed: each covered run counts its first stack again, and edges ending
// after last leave the list. A run of one recorded sub-row is all-equal, and
// the emitters read only the first stack of an all-equal run, so the other
// stacks are not copied (a short copy per run cost more than the row's stores).
bool RasterContext::repeatSubRow(int last) {
  for (CoverageRun* run = firstRun_; run; run = run->next) {
    if (run->subRowCount != 1) continue;
    for (int k = 1; k < aa_; ++k) run->fillCounts[k] = run->fillCounts[0];
    run->subRowCount = aa_;
  }
  return dropEndingEdges(last);
}

// Edges that do not reach the sub-row after last leave the list; answers
// whether all stayed.
bool RasterContext::dropEndingEdges(int last) {
  bool all = true;
  for (ActiveEdge* e = active_; e;) {
    ActiveEdge* next = e->next;
    if (last + 1 >= e->endRow) {
      if (e->previous) e->previous->next = e->next; else active_ = e->next;
      if (e->next) e->next->previous = e->previous;
      returnEdge(e);
      --activeCount_;
      all = false;
    }
    e = next;
  }
  return all;
}

RasterEdge* RasterContext::bucketAt(int row) const {
  const int bucket = row - clip_.ymin;
  return bucket >= 0 && bucket < rowCount_ && bucket < bucketCapacity_ ? buckets_[bucket] : nullptr;
}

bool RasterContext::bucketHasEdges(int row) const { return bucketAt(row) != nullptr; }

void RasterContext::emitRow(int row) {
#ifdef PLAYER_SIMD_EMIT
  if (processorHasSse2) {
    emitCoverageRowSSE2(row);
    return;
  }
#endif
  emitCoverageRow(row);
}

// The run chunks go back to the pool.
void RasterContext::releaseSpareRuns() {
  for (RunChunk* c = runChunks_; c;) {
    RunChunk* next = c->next;
    runPool_.returnBlock(c);
    c = next;
  }
  runChunks_ = runChunk_ = nullptr;
  runsUsed_ = 0;
}

void RasterContext::stepActiveEdges(int row) {
  if (!leanRow_) {
    stepByRules<false, kFetchWhenLong>(row);
  } else if (activeCount_ > kEdgesInCache) {
    // Lean loops are built with and without fetching ahead, which keeps that
    // test out of each crossing.
    stepByRules<true, kFetchAhead>(row);
  } else {
    stepByRules<true, kNoFetch>(row);
  }
}

template <bool kLean, int kFetch>
inline void RasterContext::stepByRules(int row) {
  if (edgeRules_ == kToggleEdges) {
    stepActiveEdgesOf<kToggleEdges, kLean, kFetch>(row);
  } else if (edgeRules_ & kToggleEdges) {
    stepActiveEdgesOf<kNonZeroEdges | kToggleEdges, kLean, kFetch>(row);
  } else {
    stepActiveEdgesOf<kNonZeroEdges, kLean, kFetch>(row);
  }
}

// Flattened: the crossing, covering and span-recording calls of every edge
// inline into the loop, which saves their calls and register spills. Each set
// of rules gets its own loop: inlined beside another rule's crossing, a rule
// costs the loop registers and code.
template <int kRules, bool kLean, int kFetch>
void RasterContext::stepActiveEdgesOf(int row) {
  if (kLean) {
    changeAt_ = subRowChanges_[row & (aa_ - 1)];
    leanEnd_ = clip_.xmin;
  } else if (aa_ == 1) {
    beginRowDirect(row);
  } else {
    if (!firstRun_) {
      CoverageRun* run = takeRun();
      if (run) {
        run->startX = clip_.xmin;
        run->endX = clip_.xmax;
        run->next = nullptr;
        run->subRowCount = 0;
        run->kinds = 0;
        run->allEqual = 1;
        run->anyTransparent = 0;
        firstRun_ = run;
      }
      // Without a run nothing is recorded for this sub-row, but the edges still step.
    }
    cursor_ = firstRun_;
  }
  clearCovering();
  // Stepped edges are sorted into the stepped part behind them as they go (an
  // insertion sort, as sortActiveEdges would do), unless the walking insertion
  // of the next row must see the list as it stepped.
  const bool sortAsStepped = !orderSensitive_;
  bool sorted = true;
  int lastX = INT_MIN;
  // The list is in x order, not memory order. A short list stays in the caches
  // next to the core, where fetching ahead only costs; a long one is fetched an
  // edge and a fill ahead.
  const bool fetchAhead = kFetch == kFetchAhead || (kFetch == kFetchWhenLong && activeCount_ > kEdgesInCache);
  for (ActiveEdge* e = active_; e;) {
    ActiveEdge* next = e->next;
    if (fetchAhead && next) {
      __builtin_prefetch(next);
      __builtin_prefetch(reinterpret_cast<const char*>(next) + 64);
      __builtin_prefetch(next->firstFill);
    }
    // Every rule and the straight step inline. Even-odd and two-sided crossings
    // share one toggle, so that the loop holds a single copy of it.
    if (kRules == kNonZeroEdges || (kRules != kToggleEdges && e->rule == FillRule::NonZero)) {
      crossNonZero<kLean>(e);
    } else {
      RasterFill* toggled = e->firstFill;
      RasterFill* second = e->rule == FillRule::TwoSided ? e->secondFill : nullptr;
      if (!toggled) toggled = second, second = nullptr;
      while (toggled) {
        toggleFill<kLean>(toggled, e->currentX);
        toggled = second;
        second = nullptr;
      }
    }
    if (row + 1 < e->endRow) {
      if (e->straight) {
        e->x += e->slope;
        e->currentX = roundToColumn(e->x);
      } else if (e->step == ActiveEdge::stepCurve) {
        ActiveEdge::stepCurve(e, row + 1);
      } else {
        e->step(e, row + 1);
      }
      if (e->currentX < lastX) {
        ++edgesScattered_;
        if (sortAsStepped) {
          ActiveEdge* p = e->previous;
          p->next = e->next;
          if (e->next) e->next->previous = p;
          while (p && p->currentX > e->currentX) p = p->previous;
          if (p) {
            e->previous = p;
            e->next = p->next;
            p->next->previous = e;
            p->next = e;
          } else {
            e->previous = nullptr;
            e->next = active_;
            active_->previous = e;
            active_ = e;
          }
          e = next;
          continue;
        }
        sorted = false;
      }
      lastX = e->currentX;
    } else {
      if (e->previous) e->previous->next = e->next; else active_ = e->next;
      if (e->next) e->next->previous = e->previous;
      returnEdge(e);
      --activeCount_;
    }
    e = next;
  }
  activeSorted_ = sorted;
}

void RasterContext::beginRowDirect(int row) {
  const int index = bottomUp_ ? height_ - 1 - row : row;
  row_ = pixels_ + ptrdiff_t(index) * rowBytes_;
  pixelRow_ = row;
}

// ---------------------------------------------------------------------------
// Coverage

void RasterContext::clearCovering() {
  for (RasterFill* f = covering_; f;) {
    RasterFill* next = f->coveringLink;
    f->coveringState = 0;
    f->coveringLink = nullptr;
    f = next;
  }
  covering_ = coveringTail_ = nullptr;
  listCount_ = 0;
  stackValid_ = false;
  releaseHidden();
  coveringOrder_ = 0;
  spilledCount_ = 0;
}

namespace {

// Opaque and unclipped: nothing below it shows.
bool hides(const RasterFill* f) { return !f->transparent && !f->clipFill; }
// Hides and ends every walk down the list (a mask is never painted, so walks pass it).
bool endsWalks(const RasterFill* f) { return hides(f) && f->kind != FillKind::Mask; }

}  // namespace

// Walks the list from the top down to the first fill with a lower index word.
// The change is hidden when a fill passed is opaque and not clipped.
__attribute__((always_inline)) inline bool RasterContext::insertionVisible(RasterFill* fill, RasterFill** after,
                                                                         bool* intoHeap, int* above) const {
  *intoHeap = false;
  // Short lists are walked: the heap pays from a few fills on.
  if ((hiddenCount_ || listCount_ >= kHeapFromFills) && hiddenUsable_ && coveringTail_ && endsWalks(coveringTail_) &&
      fill->indexWord <= coveringTail_->indexWord) {
    *after = coveringTail_;  // below the walk-ending last fill: into the heap
    *intoHeap = true;
    return false;
  }
  bool visible = true;
  RasterFill* previous = nullptr;
  int passed = 0;
  for (RasterFill* c = covering_; c; c = c->coveringLink) {
    if (c->indexWord < fill->indexWord) break;
    if (hides(c)) visible = false;
    previous = c;
    ++passed;
  }
  *after = previous;
  *above = passed;
  return visible;
}

__attribute__((always_inline)) inline void RasterContext::insertCovering(RasterFill* fill, RasterFill* after,
                                                                       bool intoHeap, int above) {
  fill->coveringOrder = coveringOrder_++;
  fill->coveringHidden = 0;
  if (intoHeap && pushHidden(fill)) return;
  if (intoHeap) {
    // The heap cannot grow: its fills rejoin the list, which is walked from now on.
    while (RasterFill* f = popHidden()) {
      coveringTail_->coveringLink = f;
      coveringTail_ = f;
      ++listCount_;
    }
    coveringTail_->coveringLink = nullptr;
    releaseHidden();
    insertionVisible(fill, &after, &intoHeap, &above);
  }
  if (after) {
    fill->coveringLink = after->coveringLink;
    after->coveringLink = fill;
  } else {
    fill->coveringLink = covering_;
    covering_ = fill;
  }
  if (!fill->coveringLink) coveringTail_ = fill;
  ++listCount_;
  if (endsWalks(fill) && fill->coveringLink && hiddenUsable_) {
    const int below = listCount_ - above - 1;
    if (below >= kHeapFromFills || hiddenCount_) moveBelowIntoHidden(fill, below);
  }
}

// The count fills below fill wait in the heap; fill becomes the last of the list.
void RasterContext::moveBelowIntoHidden(RasterFill* fill, int count) {
  if (count < kHeapFromFills && !hiddenCount_) return;  // a short list stays
  if (hiddenCount_ + count > hiddenCapacity_) {
    int capacity = hiddenCapacity_ ? hiddenCapacity_ : 64;
    while (capacity < hiddenCount_ + count) capacity *= 2;
    auto* grown = static_cast<HiddenFill*>(allocateMemory(sizeof(HiddenFill) * size_t(capacity)));
    if (!grown) return;  // they stay in the list
    if (hiddenCount_) std::memcpy(grown, hidden_, sizeof(HiddenFill) * size_t(hiddenCount_));
    freeMemory(hidden_);
    hidden_ = grown;
    hiddenCapacity_ = capacity;
  }
  for (RasterFill* c = fill->coveringLink; c;) {
    RasterFill* next = c->coveringLink;
    c->coveringLink = nullptr;
    pushHidden(c);
    c = next;
  }
  fill->coveringLink = nullptr;
  coveringTail_ = fill;
  listCount_ -= count;
}

namespace {

// Heap order: the higher index word first, then the earlier arrival.
template <typename Entry>
bool comesFirst(const Entry& a, const Entry& b) {
  return a.indexWord != b.indexWord ? a.indexWord > b.indexWord : a.order < b.order;
}

}  // namespace

bool RasterContext::pushHidden(RasterFill* fill) {
  if (!hiddenUsable_) return false;
  if (hiddenCount_ == hiddenCapacity_) {
    const int capacity = hiddenCapacity_ ? hiddenCapacity_ * 2 : 64;
    auto* grown = static_cast<HiddenFill*>(allocateMemory(sizeof(HiddenFill) * size_t(capacity)));
    if (!grown) {
      hiddenUsable_ = false;
      return false;
    }
    if (hiddenCount_) std::memcpy(grown, hidden_, sizeof(HiddenFill) * size_t(hiddenCount_));
    freeMemory(hidden_);
    hidden_ = grown;
    hiddenCapacity_ = capacity;
  }
  if (fill->coveringOrder >= liveCapacity_) {
    uint32_t capacity = liveCapacity_ ? liveCapacity_ : 1024;
    while (capacity <= fill->coveringOrder) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(allocateMemory(capacity));
    if (!grown) {
      hiddenUsable_ = false;
      return false;
    }
    if (liveCapacity_) std::memcpy(grown, liveOrders_, liveCapacity_);
    std::memset(grown + liveCapacity_, 0, capacity - liveCapacity_);
    freeMemory(liveOrders_);
    liveOrders_ = grown;
    liveCapacity_ = capacity;
  }
  liveOrders_[fill->coveringOrder] = 1;
  fill->coveringHidden = 1;
  int i = hiddenCount_++;
  const HiddenFill entry{fill->indexWord, fill->coveringOrder, fill};
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (!comesFirst(entry, hidden_[parent])) break;
    hidden_[i] = hidden_[parent];
    i = parent;
  }
  hidden_[i] = entry;
  return true;
}

// The next fill of the heap still covering (entries of fills that left or came
// back since are skipped), or null.
RasterFill* RasterContext::popHidden() {
  while (hiddenCount_) {
    const HiddenFill top = hidden_[0];
    const HiddenFill last = hidden_[--hiddenCount_];
    int i = 0;
    for (;;) {
      int child = 2 * i + 1;
      if (child >= hiddenCount_) break;
      if (child + 1 < hiddenCount_ && comesFirst(hidden_[child + 1], hidden_[child])) ++child;
      if (!comesFirst(hidden_[child], last)) break;
      hidden_[i] = hidden_[child];
      i = child;
    }
    if (hiddenCount_) hidden_[i] = last;
    // Whether the entry is still the fill's is kept by arrival, so that the
    // entries of fills gone since are skipped without reading the fills.
    if (liveOrders_[top.order]) {
      liveOrders_[top.order] = 0;
      top.fill->coveringHidden = 0;
      return top.fill;
    }
  }
  return nullptr;
}

void RasterContext::releaseHidden() {
  for (int i = 0; i < hiddenCount_; ++i) {
    if (!liveOrders_[hidden_[i].order]) continue;
    liveOrders_[hidden_[i].order] = 0;
    RasterFill* f = hidden_[i].fill;
    f->coveringHidden = 0;
    f->coveringState = 0;
  }
  hiddenCount_ = 0;
}

// Walks the list from the top down to the fill's own entry; a fill in the heap
// lies below the opaque last fill.
bool RasterContext::removalVisible(RasterFill* fill, RasterFill** before) const {
  if (fill->coveringHidden) {
    *before = nullptr;
    return false;
  }
  bool visible = true;
  RasterFill* previous = nullptr;
  for (RasterFill* c = covering_; c && c != fill; c = c->coveringLink) {
    if (hides(c)) visible = false;
    previous = c;
  }
  *before = previous;
  return visible;
}

void RasterContext::removeCovering(RasterFill* fill, RasterFill* before) {
  if (fill->coveringHidden) {
    fill->coveringHidden = 0;  // its heap entry is skipped when it comes up
    liveOrders_[fill->coveringOrder] = 0;
    return;
  }
  if (before) before->coveringLink = fill->coveringLink; else covering_ = fill->coveringLink;
  --listCount_;
  if (coveringTail_ == fill) {
    coveringTail_ = before;
    raiseHidden();
  }
  fill->coveringLink = nullptr;
}

// The heap's fills come up in order until one ends the walks again.
void RasterContext::raiseHidden() {
  while (hiddenCount_) {
    RasterFill* f = popHidden();
    if (!f) break;
    f->coveringLink = nullptr;
    if (coveringTail_) coveringTail_->coveringLink = f; else covering_ = f;
    coveringTail_ = f;
    ++listCount_;
    if (endsWalks(f)) break;
  }
}

__attribute__((always_inline)) inline void RasterContext::uncover(RasterFill* fill, int x) {
  if (covering_ == fill && !fill->coveringHidden) {
    // The top fill: nothing above it hides the change.
    paintRowDirect(x);
    covering_ = fill->coveringLink;
    --listCount_;
    fill->coveringLink = nullptr;
    stackValid_ = false;
    if (coveringTail_ == fill) {
      coveringTail_ = nullptr;
      if (hiddenCount_) raiseHidden();
    }
    return;
  }
  RasterFill* before;
  if (removalVisible(fill, &before)) paintRowDirect(x);
  removeCovering(fill, before);
  stackValid_ = false;
}

// The first fill of an empty list: nothing was painted since the last crossing.
__attribute__((always_inline)) inline void RasterContext::coverAlone(RasterFill* fill, int x) {
  previousX_ = x;
  fill->coveringOrder = coveringOrder_++;
  fill->coveringHidden = 0;
  fill->coveringLink = nullptr;
  covering_ = coveringTail_ = fill;
  listCount_ = 1;
}

__attribute__((always_inline)) inline void RasterContext::cover(RasterFill* fill, int x) {
  if (!covering_) {
    coverAlone(fill, x);
    stackValid_ = false;
    return;
  }
  RasterFill* const top = covering_;
  if (top == coveringTail_ && !hiddenCount_) {
    // One fill covers: the new one goes above or below it.
    fill->coveringOrder = coveringOrder_++;
    fill->coveringHidden = 0;
    if (top->indexWord >= fill->indexWord) {
      if (!hides(top)) paintRowDirect(x);
      top->coveringLink = fill;
      fill->coveringLink = nullptr;
      coveringTail_ = fill;
    } else {
      paintRowDirect(x);
      fill->coveringLink = top;
      covering_ = fill;
    }
    listCount_ = 2;
    stackValid_ = false;
    return;
  }
  RasterFill* after;
  bool intoHeap;
  int above = 0;
  if (insertionVisible(fill, &after, &intoHeap, &above)) paintRowDirect(x);
  insertCovering(fill, after, intoHeap, above);
  stackValid_ = false;
}

// Lean rows cover and uncover through their own forms (see leanCover).
template <bool kLean>
__attribute__((always_inline)) inline void RasterContext::coverAs(RasterFill* fill, int x) {
  if (kLean) leanCover(fill, x); else cover(fill, x);
}

template <bool kLean>
__attribute__((always_inline)) inline void RasterContext::uncoverAs(RasterFill* fill, int x) {
  if (kLean) leanUncover(fill, x); else uncover(fill, x);
}

template <bool kLean>
__attribute__((always_inline)) inline void RasterContext::toggleFill(RasterFill* fill, int x) {
  if (fill->coveringState) {
    uncoverAs<kLean>(fill, x);
    // A fill that also takes winding crossings may hold its count in the side table.
    if (fill->coveringState == kSpilledWinding) setWinding(fill, 0);
    fill->coveringState = 0;
  } else {
    coverAs<kLean>(fill, x);
    fill->coveringState = 1;
  }
}

template <bool kLean>
__attribute__((always_inline)) inline void RasterContext::crossNonZero(ActiveEdge* edge) {
  RasterFill* fill = edge->firstFill;
  const int direction = edge->direction;
  // An edge without a direction adds no winding.
  if (!fill || direction == 0) return;
  const int state = fill->coveringState;
  if (state != kSpilledWinding) {
    const int now = state + direction;
    if (state == 0) {
      coverAs<kLean>(fill, edge->currentX);
    } else if (now == 0) {
      uncoverAs<kLean>(fill, edge->currentX);
    }
    if (now >= -kMaxByteWinding && now <= kMaxByteWinding) {
      fill->coveringState = static_cast<int8_t>(now);
    } else {
      setWinding(fill, now);
    }
    return;
  }
  const int32_t count = windingOf(fill);
  if (count != 0) {
    if (count == -direction) uncoverAs<kLean>(fill, edge->currentX);
  } else {
    coverAs<kLean>(fill, edge->currentX);
  }
  const int32_t now = count + direction;
  if (fill->coveringState != kSpilledWinding && now >= -kMaxByteWinding && now <= kMaxByteWinding) {
    fill->coveringState = static_cast<int8_t>(now);
  } else {
    setWinding(fill, now);
  }
}

int32_t RasterContext::windingOf(const RasterFill* fill) const {
  if (fill->coveringState != kSpilledWinding) return fill->coveringState;
  for (int i = 0; i < spilledCount_; ++i) {
    if (spilled_[i].fill == fill) return spilled_[i].count;
  }
  return 0;
}

void RasterContext::setWinding(RasterFill* fill, int32_t count) {
  const bool small = count >= -kMaxByteWinding && count <= kMaxByteWinding;
  if (fill->coveringState == kSpilledWinding) {
    for (int i = 0; i < spilledCount_; ++i) {
      if (spilled_[i].fill != fill) continue;
      if (small) {
        spilled_[i] = spilled_[--spilledCount_];
        fill->coveringState = static_cast<int8_t>(count);
      } else {
        spilled_[i].count = count;
      }
      return;
    }
  }
  if (small) {
    fill->coveringState = static_cast<int8_t>(count);
    return;
  }
  if (spilledCount_ == spilledCapacity_) {
    const int capacity = spilledCapacity_ ? spilledCapacity_ * 2 : 16;
    auto* grown = static_cast<SpilledWinding*>(allocateMemory(sizeof(SpilledWinding) * size_t(capacity)));
    if (!grown) {
      // No memory for the side table: the count saturates in the byte.
      fill->coveringState = static_cast<int8_t>(count < 0 ? -kMaxByteWinding : kMaxByteWinding);
      return;
    }
    if (spilledCount_) std::memcpy(grown, spilled_, sizeof(SpilledWinding) * size_t(spilledCount_));
    freeMemory(spilled_);
    spilled_ = grown;
    spilledCapacity_ = capacity;
  }
  spilled_[spilledCount_++] = {fill, count};
  fill->coveringState = kSpilledWinding;
}

// A fill shows unless it is a mask, or some mask on its clip chain does not cover.
bool RasterContext::fillVisible(const RasterFill* fill) const {
  if (fill->kind == FillKind::Mask) return false;
  for (const RasterFill* m = fill->clipFill; m && m != RasterFill::clipChainEnd(); m = m->clipFill) {
    if (!m->coveringState) return false;
  }
  return true;
}

int RasterContext::buildStack(RasterFill** stack, int capacity) const {
  int n = 0;
  for (RasterFill* c = covering_; c && n < capacity; c = c->coveringLink) {
    if (!fillVisible(c)) continue;
    stack[n++] = c;
    if (!c->transparent) break;
  }
  return n;
}

// Paints (AA 1) or records (AA 2, 4) the span from the previous crossing to x: despite the
// name, at AA 2 and 4 nothing reaches the target here, the span goes into the coverage runs.
void RasterContext::paintRowDirect(int x) {
  const int x0 = previousX_;
  previousX_ = x;
  if (!covering_) return;
  if (aa_ == 1) {
    paintSpanDirect(x0, x);
    return;
  }
  if (x0 >= x) return;
  CoverageRun* run = cursor_;
  while (run && run->endX <= x0) run = run->next;
  if (!run) {
    cursor_ = nullptr;
    return;
  }
  if (run->startX < x0) {
    CoverageRun* split = copyRunInto(run, x0);
    if (!split) {
      cursor_ = run;
      return;
    }
    run = split;
  }
  while (run && run->startX < x) {
    if (run->endX > x && !copyRunInto(run, x)) {
      cursor_ = run;
      return;
    }
    addSubRow(run);
    run = run->next;
  }
  cursor_ = run;
}

// AA 1: the span [x0, x) of the current row, through the stack of visible fills.
void RasterContext::paintSpanDirect(int x0, int x) {
  const int a = x0 > clip_.xmin ? x0 : clip_.xmin;
  const int b = x < clip_.xmax ? x : clip_.xmax;
  if (a >= b) return;
  RasterFill* stack[255];
  const int n = buildStack(stack, 255);
  if (n == 0) return;
  if (stack[0]->transparent) {
    compositeSpan(a, b, stack, n);
  } else if (stack[0]->spanProc) {
    stack[0]->spanProc(stack[0], a, b);
  }
}

__attribute__((always_inline)) inline CoverageRun* RasterContext::copyRunInto(CoverageRun* run, int x) {
  CoverageRun* split = takeRun();
  if (!split) return nullptr;
  *split = *run;
  split->startX = x;
  run->endX = x;
  run->next = split;
  return split;
}

// Room for count fill pointers in the stack store, kept until the pixel row's runs go.
__attribute__((always_inline)) inline RasterFill** RasterContext::reserveStack(int count) {
  if (stackUsed_ + uint32_t(count) <= stackCapacity_) return stackStore_ + stackUsed_;
  return growStackStore(count);
}

RasterFill** RasterContext::growStackStore(int count) {
  constexpr uint32_t kMostSlots = uint32_t(1) << 28;
  if (stackCapacity_ >= kMostSlots) return nullptr;
  uint32_t capacity = stackCapacity_ ? 2 * stackCapacity_ : 4096;
  while (capacity < stackUsed_ + uint32_t(count)) capacity *= 2;
  auto* store = static_cast<RasterFill**>(allocateMemory(sizeof(RasterFill*) * capacity));
  if (!store) return nullptr;
  if (stackUsed_) std::memcpy(store, stackStore_, sizeof(RasterFill*) * stackUsed_);
  freeMemory(stackStore_);
  stackStore_ = store;
  stackCapacity_ = capacity;
  return store + stackUsed_;
}

void RasterContext::releaseStackStore() {
  freeMemory(stackStore_);
  stackStore_ = nullptr;
  stackCapacity_ = 0;
  stackUsed_ = 0;
  stackValid_ = false;
}

// The covering list changes only at crossings, and a span mostly covers
// several runs: the stack is walked once per change, not once per run.
__attribute__((always_inline)) inline const RasterContext::RecordedStack* RasterContext::currentStack() {
  if (stackValid_) return &stack_;
  return recordStack();
}

const RasterContext::RecordedStack* RasterContext::recordStack() {
  RasterFill** slots = reserveStack(kMaxFillStack);
  if (!slots) return nullptr;
  RasterFill* const top = covering_;
  if (top && endsWalks(top)) {
    // The most common stack: one opaque unclipped fill.
    slots[0] = top;
    stack_.first = stackUsed_;
    stackUsed_ += 1;
    stack_.count = 1;
    stack_.kinds = static_cast<uint8_t>(top->kind);
    stack_.transparent = 0;
    stack_.overflowed = 0;
    stackValid_ = true;
    return &stack_;
  }
  int n = 0;
  uint8_t kinds = 0, transparent = 0, overflowed = 0;
  for (RasterFill* c = covering_; c; c = c->coveringLink) {
    if (!fillVisible(c)) continue;
    // When the stack is full the last slot is overwritten.
    if (n < kMaxFillStack) {
      slots[n++] = c;
    } else {
      slots[kMaxFillStack - 1] = c;
      overflowed = 1;
    }
    kinds |= static_cast<uint8_t>(c->kind);
    if (!c->transparent) break;
    transparent = 1;
  }
  stack_ = RecordedStack{stackUsed_, static_cast<uint8_t>(n), kinds, transparent, overflowed};
  stackUsed_ += n;
  stackValid_ = true;
  return &stack_;
}

__attribute__((always_inline)) inline void RasterContext::addSubRow(CoverageRun* run) {
  const int record = run->subRowCount;
  if (record >= 4) return;
  const RecordedStack* stack = currentStack();
  if (!stack) {
    runShortage_ = true;
    return;
  }
  const int n = stack->count;
  if (n == 0) return;
  if (record > 0 && run->allEqual) {
    // An overflowed stack saw several fills in its last slot, so it never equals another.
    RasterFill* const* first = stackStore_ + run->stacks[0];
    RasterFill* const* fills = stackStore_ + stack->first;
    bool equal = n == run->fillCounts[0] && first[0] == fills[0];
    if (equal && n > 1) {
      for (int i = 1; equal && i < n; ++i) equal = first[i] == fills[i];
      equal = equal && !stack->overflowed;
    }
    if (!equal) run->allEqual = 0;
  }
  run->stacks[record] = stack->first;
  run->fillCounts[record] = static_cast<uint8_t>(n);
  run->kinds |= stack->kinds;
  run->anyTransparent |= stack->transparent;
  run->subRowCount += 1;
}

// ---------------------------------------------------------------------------
// Lean rows

namespace {

// Nothing below the fill shows, and it paints (a null fill is never crossed).
bool hidesBelow(const RasterFill* f) { return !f || endsWalks(f); }

}  // namespace

// Whether every fill the filed edges cross hides what lies below it, and
// whether they all are solid colours. Read at the render, as layers set their
// fills' clips after filing their edges.
bool RasterContext::fillsAllHide(bool* allSolid) const {
  *allSolid = false;
  if (!buckets_) return false;
  bool solid = true;
  const int last = std::min({lastBucketUsed_, rowCount_ - 1, bucketCapacity_ - 1});
  for (int b = firstBucketUsed_; b <= last; ++b) {
    for (const RasterEdge* e = buckets_[b]; e; e = e->nextInBucket) {
      if (!hidesBelow(e->firstFill)) return false;
      solid = solid && (!e->firstFill || e->firstFill->kind == FillKind::Solid);
      if (e->rule == FillRule::TwoSided) {
        if (!hidesBelow(e->secondFill)) return false;
        solid = solid && (!e->secondFill || e->secondFill->kind == FillKind::Solid);
      }
    }
  }
  *allSolid = solid;
  return true;
}

// Room for the records of pixel row row's sub-rows: a sub-row records at most
// a span per crossing column, each with the gap before it, and two ends.
// False (the row takes the coverage runs) when the store cannot grow.
bool RasterContext::beginLeanRow(int row) {
  int64_t edges = activeCount_;
  for (int k = 1; k < aa_; ++k) {
    for (const RasterEdge* e = bucketAt(row + k); e; e = e->nextInBucket) ++edges;
  }
  const int64_t perSubRow = 2 * edges + 4;
  const int64_t total = perSubRow * aa_;
  if (total > int64_t(1) << 28) return false;
  if (uint32_t(total) > changeCapacity_) {
    uint32_t capacity = changeCapacity_ ? changeCapacity_ : 1024;
    while (capacity < uint32_t(total)) capacity *= 2;
    auto* changes = static_cast<TopChange*>(allocateMemory(sizeof(TopChange) * capacity));
    if (!changes) return false;
    freeMemory(changes_);
    changes_ = changes;
    changeCapacity_ = capacity;
  }
  for (int k = 0; k < aa_; ++k) subRowChanges_[k] = changes_ + perSubRow * k;
  return true;
}

// The span [x0, x) of the sub-row shows the top of the covering list.
__attribute__((always_inline)) inline void RasterContext::recordTop(int x0, int x) {
  const int a = x0 > clip_.xmin ? x0 : clip_.xmin;
  const int b = x < clip_.xmax ? x : clip_.xmax;
  if (a >= b) return;
  if (a != leanEnd_) *changeAt_++ = TopChange{leanEnd_, nullptr};
  *changeAt_++ = TopChange{a, covering_};
  leanEnd_ = b;
}

// Closes the sub-row's records: nothing after its last span, then an end mark.
void RasterContext::endLeanSubRow() {
  *changeAt_++ = TopChange{leanEnd_, nullptr};
  *changeAt_++ = TopChange{INT_MAX, nullptr};
}

// The crossings of lean rows keep the covering list and its heap as cover and
// uncover do, but no fill is looked at for what it lets show: only a change
// of the top is recorded.
__attribute__((always_inline)) inline void RasterContext::leanCover(RasterFill* fill, int x) {
  RasterFill* const top = covering_;
  if (!top) {
    coverAlone(fill, x);
    return;
  }
  if (fill->indexWord > top->indexWord) {
    recordTop(previousX_, x);
    previousX_ = x;
    insertCovering(fill, nullptr, false, 0);
    return;
  }
  if (top == coveringTail_ && !hiddenCount_) {
    fill->coveringOrder = coveringOrder_++;
    fill->coveringHidden = 0;
    top->coveringLink = fill;
    fill->coveringLink = nullptr;
    coveringTail_ = fill;
    listCount_ = 2;
    return;
  }
  // Below the last fill, which ends every walk: into the heap.
  if ((hiddenCount_ || listCount_ >= kHeapFromFills) && hiddenUsable_ && fill->indexWord <= coveringTail_->indexWord) {
    insertCovering(fill, coveringTail_, true, 0);
    return;
  }
  RasterFill* after = top;
  int above = 1;
  for (RasterFill* c = top->coveringLink; c && c->indexWord >= fill->indexWord; c = c->coveringLink) {
    after = c;
    ++above;
  }
  insertCovering(fill, after, false, above);
}

__attribute__((always_inline)) inline void RasterContext::leanUncover(RasterFill* fill, int x) {
  if (covering_ == fill && !fill->coveringHidden) {
    recordTop(previousX_, x);
    previousX_ = x;
    covering_ = fill->coveringLink;
    --listCount_;
    fill->coveringLink = nullptr;
    if (coveringTail_ == fill) {
      coveringTail_ = nullptr;
      if (hiddenCount_) raiseHidden();
    }
    return;
  }
  RasterFill* before = nullptr;
  if (!fill->coveringHidden) {
    for (RasterFill* c = covering_; c && c != fill; c = c->coveringLink) before = c;
  }
  removeCovering(fill, before);
}

// Flattened as emitCoverageRow is.
__attribute__((flatten)) void RasterContext::emitLeanRow(int row) {
#ifdef PLAYER_SIMD_EMIT
  if (processorHasSse2) {
    emitLeanRowSSE2(row);
    return;
  }
#endif
  beginRowDirect(row >> aaShift_);
  pendingX_ = kNoPendingPixel;
  pendingW0_ = pendingW1_ = 0;
  RasterPixel buffer[kSpanChunk];
  auto emit = [this, &buffer](const LeanRun* run) __attribute__((always_inline)) { emitRun(run, buffer); };
  if (aa_ == 2) forEachLeanRun<2>(emit); else forEachLeanRun<4>(emit);
  flushPending();
}

// ---------------------------------------------------------------------------
// Emitting an anti-aliased pixel row

void RasterContext::colorOf(RasterFill* fill, int x, RasterPixel* out) {
  if (fill->kind != FillKind::Solid) {
    const uint32_t key = (static_cast<uint32_t>(pixelRow_) << 16) | (static_cast<uint32_t>(x) & 0xffff);
    if (fill->cachedPixelKey != key) {
      kPixelProcs[static_cast<int>(fill->kind) & 3](fill, x, &fill->color);
      fill->cachedPixelKey = key;
    }
  }
  *out = fill->color;
}

// The colour at x of a fill marked opaque: an image's or gradient's own alpha
// is not used.
__attribute__((always_inline)) inline PixelWords RasterContext::opaqueWords(RasterFill* fill, int x) {
  RasterPixel c;
  colorOf(fill, x, &c);
  if (fill->kind != FillKind::Solid) c.alpha = 255;
  return pixelWords(c);
}

namespace {

// An all-equal run resolved its first sub-row only: that colour counts once per sub-row.
template <class Run>
__attribute__((always_inline)) inline PixelWords countEqualRows(const Run* run, PixelWords sum) {
  if (run->allEqual) {
    sum.w0 *= uint32_t(run->subRowCount);
    sum.w1 *= uint32_t(run->subRowCount);
  }
  return sum;
}

}  // namespace

PixelWords RasterContext::resolvePixel(const LeanRun* run, int x) {
  const int rows = run->allEqual ? 1 : run->subRowCount;
  PixelWords sum{0, 0};
  for (int i = 0; i < rows; ++i) {
    const PixelWords w = run->kinds == 0 ? pixelWords(run->fills[i]->color) : opaqueWords(run->fills[i], x);
    sum.w0 += w.w0;
    sum.w1 += w.w1;
  }
  return countEqualRows(run, sum);
}

PixelWords RasterContext::resolvePixel(const CoverageRun* run, int x) {
  const int rows = run->allEqual ? 1 : run->subRowCount;
  PixelWords sum{0, 0};
  if (run->kinds == 0) {
    // Solid fills only: their colours, without reading each fill's kind.
    for (int i = 0; i < rows; ++i) {
      RasterFill* const* stack = stackStore_ + run->stacks[i];
      const int count = run->anyTransparent ? run->fillCounts[i] : 1;
      PixelWords w = pixelWords(stack[count - 1]->color);
      for (int j = count - 2; j >= 0; --j) w = blendWords(pixelWords(stack[j]->color), w);
      sum.w0 += w.w0;
      sum.w1 += w.w1;
    }
    return countEqualRows(run, sum);
  }
  for (int i = 0; i < rows; ++i) {
    RasterPixel c;
    if (run->anyTransparent) {
      RasterFill* const* stack = stackStore_ + run->stacks[i];
      const int count = run->fillCounts[i];
      colorOf(stack[count - 1], x, &c);
      PixelWords w = pixelWords(c);
      for (int j = count - 2; j >= 0; --j) {
        RasterPixel above;
        colorOf(stack[j], x, &above);
        w = blendWords(pixelWords(above), w);
      }
      sum.w0 += w.w0;
      sum.w1 += w.w1;
    } else {
      const PixelWords w = opaqueWords(stackStore_[run->stacks[i]], x);
      sum.w0 += w.w0;
      sum.w1 += w.w1;
    }
  }
  return countEqualRows(run, sum);
}

void RasterContext::flushPending() {
  if (pendingX_ == kNoPendingPixel || (pendingW1_ >> 16) == 0) return;
  const int shift = aa_ == 2 ? 2 : 4;
  const RasterPixel p = pixelFromWords({(pendingW0_ >> shift) & kLaneMask, (pendingW1_ >> shift) & kLaneMask});
  blendPartialPixel(pendingX_, p);
  pendingW0_ = pendingW1_ = 0;
}

void RasterContext::pendPixel(int x) {
  if (pendingX_ == x) return;
  flushPending();
  pendingX_ = x;
  pendingW0_ = pendingW1_ = 0;
}

// A run whose every sub-row has the same fills: paint it as one span.
void RasterContext::paintUniformRun(const LeanRun* run, int x0, int x1) {
  RasterFill* top = run->fills[0];
  if (top->spanProc) top->spanProc(top, x0, x1);
}

void RasterContext::paintUniformRun(const CoverageRun* run, int x0, int x1) {
  RasterFill* top = stackStore_[run->stacks[0]];
  if (run->anyTransparent) {
    compositeSpan(x0, x1, stackStore_ + run->stacks[0], run->fillCounts[0]);
  } else if (top->spanProc) {
    top->spanProc(top, x0, x1);
  }
}

// One run of the row: its partial pixels at either end add to the pending
// pixel, its whole pixels are painted.
template <class Run>
__attribute__((always_inline)) inline void RasterContext::emitRun(const Run* run, RasterPixel* buffer) {
  const int s = aaShift_;
  const int m = aa_ - 1;
  const int wholeShift = aa_ >> 1;
  int f = run->startX >> s;
  const int d = run->startX & m;
  const int e = run->endX >> s;
  const int t = run->endX & m;
  if (f == e) {
    const PixelWords c = resolvePixel(run, f);
    pendPixel(f);
    pendingW0_ += uint32_t(t - d) * c.w0;
    pendingW1_ += uint32_t(t - d) * c.w1;
    return;
  }
  bool resolved = false;
  PixelWords solid{0, 0};
  if (d > 0) {
    const PixelWords c = resolvePixel(run, f);
    pendPixel(f);
    pendingW0_ += uint32_t(aa_ - d) * c.w0;
    pendingW1_ += uint32_t(aa_ - d) * c.w1;
    if (run->kinds == 0) {
      solid = c;
      resolved = true;
    }
    f += 1;
  }
  if (f < e) {
    if (run->allEqual && run->subRowCount == aa_) {
      paintUniformRun(run, f, e);
    } else {
      const bool blend = run->subRowCount < aa_ || run->anyTransparent;
      for (int x0 = f; x0 < e; x0 += kSpanChunk) {
        const int x1 = (e - x0 > kSpanChunk) ? x0 + kSpanChunk : e;
        if (run->kinds != 0) {
          for (int x = x0; x < x1; ++x) {
            const PixelWords c = resolvePixel(run, x);
            buffer[x - x0] = pixelFromWords({(c.w0 >> wholeShift) & kLaneMask, (c.w1 >> wholeShift) & kLaneMask});
          }
        } else {
          if (!resolved) {
            solid = resolvePixel(run, x0);
            resolved = true;
          }
          const RasterPixel p = pixelFromWords({(solid.w0 >> wholeShift) & kLaneMask, (solid.w1 >> wholeShift) & kLaneMask});
          for (int i = 0; i < x1 - x0; ++i) buffer[i] = p;
        }
        if (blend) blendSpanIntoTarget(x0, x1, buffer); else writer_(this, x0, x1, buffer);
      }
    }
  }
  if (t > 0) {
    const PixelWords c = (run->kinds == 0 && resolved) ? solid : resolvePixel(run, e);
    pendPixel(e);
    pendingW0_ += uint32_t(t) * c.w0;
    pendingW1_ += uint32_t(t) * c.w1;
  }
}

// Flattened: pixel resolution and the partial-pixel flush inline into the row loop.
__attribute__((flatten)) void RasterContext::emitCoverageRow(int row) {
  beginRowDirect(row >> aaShift_);
  pendingX_ = kNoPendingPixel;
  pendingW0_ = pendingW1_ = 0;
  RasterPixel buffer[kSpanChunk];
  CoverageRun* const first = firstRun_;
  firstRun_ = cursor_ = nullptr;
  for (CoverageRun* run = first; run; run = run->next) {
    if (run->subRowCount > 0) emitRun(run, buffer);
  }
  if (keepRuns_) firstRun_ = first;
  flushPending();
}

// ---------------------------------------------------------------------------
// Span compositing

namespace {

// Every fill of the stack blends its solid colour.
bool blendsSolidColors(RasterFill* const* stack, int count) {
  for (int i = 0; i < count; ++i) {
    if (stack[i]->kind != FillKind::Solid || stack[i]->colorProc != RasterFill::blendSolid) return false;
  }
  return true;
}

}  // namespace

void RasterContext::compositeSpan(int x0, int x1, RasterFill* const* stack, int count) {
  if (count <= 0 || x0 >= x1) return;
  RasterPixel buffer[kSpanChunk];
  RasterFill* bottom = stack[count - 1];
  const bool writes32 = writer_ == writeSpan32Bit;
#ifdef PLAYER_SIMD_PIXELS
  // Translucent colours over a 32-bit row: blended in place, the target's pixels read and
  // packed as the reader and the SIMD writer do, without the span buffer.
  constexpr int kInPlace = 16;
  if (bottom->transparent && writer_ == writeSpan32BitMMX && count <= kInPlace &&
      (reader_ == readTarget32Bit || reader_ == readBlankTarget) && blendsSolidColors(stack, count)) {
    RasterPixel colors[kInPlace];
    for (int i = 0; i < count; ++i) colors[i] = stack[i]->color;
    blendColorsInto32Simd(colors, count, row_ + 4 * size_t(x0), x1 - x0, reader_ == readBlankTarget);
    return;
  }
  const bool writesPacked32 = writes32 || writer_ == writeSpan32BitMMX;
#else
  const bool writesPacked32 = writes32;
#endif
  if (writesPacked32 && !bottom->transparent && bottom->kind == FillKind::Solid && blendsSolidColors(stack, count - 1)) {
    // Solid colours over an opaque solid one fold into one colour: its first pixel as the
    // writer packs it, repeated along the span.
    PixelWords folded = pixelWords(bottom->color);
    for (int i = count - 2; i >= 0; --i) folded = blendWords(pixelWords(stack[i]->color), folded);
    const RasterPixel p = pixelFromWords(folded);
    writer_(this, x0, x0 + 1, &p);
    uint32_t v;
    std::memcpy(&v, row_ + 4 * size_t(x0), 4);
    storeRepeated32(row_ + 4 * size_t(x0 + 1), v, size_t(x1 - x0 - 1));
    return;
  }
  for (int c0 = x0; c0 < x1; c0 += kSpanChunk) {
    const int c1 = (x1 - c0 > kSpanChunk) ? c0 + kSpanChunk : x1;
    const int n = c1 - c0;
    int lowest = count - 1;  // the lowest fill still to apply
    if (bottom->transparent) {
      reader_(this, c0, c1, buffer);
    } else if (bottom->kind == FillKind::Solid) {
      // Fold the solid bottom and the solid fills directly above it into one colour.
      PixelWords folded = pixelWords(bottom->color);
      lowest = count - 2;
      while (lowest >= 0 && stack[lowest]->kind == FillKind::Solid) {
        folded = blendWords(pixelWords(stack[lowest]->color), folded);
        --lowest;
      }
      const RasterPixel p = pixelFromWords(folded);
      for (int i = 0; i < n; ++i) buffer[i] = p;
    } else {
      std::memset(buffer, 0, sizeof(RasterPixel) * size_t(n));
    }
    for (int i = lowest; i >= 0; --i) {
      if (stack[i]->colorProc) stack[i]->colorProc(stack[i], c0, c1, buffer);
    }
    writer_(this, c0, c1, buffer);
  }
}

void RasterContext::blendSpanIntoTarget(int x0, int x1, const RasterPixel* colors) {
  RasterPixel buffer[kSpanChunk];
  for (int c0 = x0; c0 < x1; c0 += kSpanChunk) {
    const int c1 = (x1 - c0 > kSpanChunk) ? c0 + kSpanChunk : x1;
    reader_(this, c0, c1, buffer);
    blendPixelsOver(colors + (c0 - x0), buffer, c1 - c0);
    writer_(this, c0, c1, buffer);
  }
}

void RasterContext::blendPartialPixel(int x, const RasterPixel& color) {
  if (color.alpha == 255) {
    writer_(this, x, x + 1, &color);
    return;
  }
  RasterPixel p;
  reader_(this, x, x + 1, &p);
  p = blendPixel(color, p);
  writer_(this, x, x + 1, &p);
}

// ---------------------------------------------------------------------------
// Anti-aliasing scale

void RasterContext::toPixelMatrix(const Matrix& subPixels, Matrix* out) const {
  if (aa_ == 1) {
    *out = subPixels;
    return;
  }
  Matrix scale;
  scale.setScale(0x10000 / aa_, 0x10000 / aa_);
  *out = Matrix::concat(subPixels, scale);
}

void RasterContext::matrixToPixels(Matrix* matrix) const { toPixelMatrix(*matrix, matrix); }

Rect RasterContext::rectToSubPixels(const Rect& r) const {
  return Rect{wrapInt32(int64_t(r.xmin) * aa_), wrapInt32(int64_t(r.xmax) * aa_),
              wrapInt32(int64_t(r.ymin) * aa_), wrapInt32(int64_t(r.ymax) * aa_)};
}

Rect RasterContext::rectToPixels(const Rect& r) const {
  return Rect{r.xmin / aa_, r.xmax / aa_, r.ymin / aa_, r.ymax / aa_};
}

Point RasterContext::pointToSubPixels(Point p) const {
  return Point{wrapInt32(int64_t(p.x) * aa_), wrapInt32(int64_t(p.y) * aa_)};
}

Point RasterContext::pointToPixels(Point p) const { return Point{p.x / aa_, p.y / aa_}; }
