#pragma once
// The scanline rasteriser: layers of edges and fills become pixels of a target
// bitmap, directly at anti-alias factor 1, through per-pixel-row coverage runs
// at factors 2 and 4.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/foundation/block_pool.h"
#include "core/foundation/geometry.h"
#include "core/render/raster/raster_edge.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/raster_procs.h"
#include "core/render/raster/raster_shared.h"

struct SharedPalette;

// What the rasteriser needs of a target bitmap. The host's off-screen bitmap
// fills it in; tests use plain memory.
struct RasterTarget {
  virtual ~RasterTarget() = default;
  // Finishes the platform's pending drawing before the rasteriser touches the pixels.
  virtual void flushPendingDrawing() {}

  SurfaceFormat format = SurfaceFormat::Argb32;
  uint8_t* pixels = nullptr;
  int rowBytes = 0;
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  SharedPalette* palette = nullptr;
};

// One edge crossing the current row, in the active list sorted by x. Aligned
// so that its first 64 bytes are one cache line.
struct alignas(64) ActiveEdge {
  using StepProc = void (*)(ActiveEdge* edge, int row);

  // What every sub-row's crossing and straight step read fills the first 64
  // bytes, so a straight edge costs one cache line per sub-row.
  ActiveEdge* next;
  ActiveEdge* previous;
  int64_t x;      // 16.16
  int64_t slope;  // straight edges: 16.16, 64 bits so that wide edges cannot overflow
  RasterFill* firstFill;
  RasterFill* secondFill;  // FillRule::TwoSided only
  int currentX;  // sub-pixel column of the crossing on the current sub-row
  int endRow;    // the edge's y1
  int8_t direction;
  uint8_t straight;  // stepped by slope, without the step procedure
  FillRule rule;
  // Curves only (and set-up): forward differences in 8.24, 64 bits so that
  // flat curves cannot overflow.
  int stepsLeft;
  StepProc step;
  int64_t dx, dy, ddx, ddy;
  int64_t y;  // 16.16

  void init(const RasterEdge* edge, int row, bool fine);
  static void stepStraight(ActiveEdge* edge, int row);
  static void stepCurve(ActiveEdge* edge, int row);
  static void stepCurveFine(ActiveEdge* edge, int row);
};
static_assert(offsetof(ActiveEdge, rule) < 64 && sizeof(ActiveEdge) == 128);

inline constexpr int kMaxFillStack = 12;

// A half-open run of sub-pixel columns of the current pixel row over which
// every sub-row saw the same fills (AA 2 and 4). The stacks live in the
// context's stack store for the pixel row, shared by every run recorded from
// the same covering list; a run holds their places in the store, which keeps
// it at 40 bytes, as every sub-row walks all the runs of the row.
struct CoverageRun {
  int startX;
  int endX;
  CoverageRun* next;
  uint8_t subRowCount;  // sub-rows that had at least one visible fill here
  uint8_t kinds;        // OR of the FillKinds recorded (0: solid fills only)
  uint8_t allEqual;
  uint8_t anyTransparent;
  uint8_t fillCounts[4];
  uint32_t stacks[4];  // first slots in the store; topmost first, an opaque fill ends a stack
};

// A run of a pixel row of a render whose fills are all opaque, unclipped
// solid, image or gradient fills: each sub-row shows just its topmost fill.
// Emitted as a CoverageRun of one-fill stacks would be.
struct LeanRun {
  static constexpr uint8_t anyTransparent = 0;
  int startX;
  int endX;
  uint8_t subRowCount;
  uint8_t kinds;
  uint8_t allEqual;
  RasterFill* fills[4];  // the sub-rows that had a fill, in order
};

// Runs one tick of the sound mixer so sound keeps flowing during long renders;
// installed by the sound side, null until then.
using RasterMixerTick = void (*)(RasterShared* shared);
void setRasterMixerTick(RasterMixerTick tick);

class RasterContext {
 public:
  static constexpr int kSpanChunk = 256;

  explicit RasterContext(RasterShared* shared = nullptr);
  ~RasterContext();
  RasterContext(const RasterContext&) = delete;
  RasterContext& operator=(const RasterContext&) = delete;

  void trimPools();
  // A nonzero aa replaces the factor; a null target unbinds.
  void setTarget(RasterTarget* target, const Rect* pixelClip, int aa);
  void resetEdges();
  int addEdges(RasterEdge* edges);
  int addLayer(RasterEdge* edges, RasterFill* fills, RasterFill* clipFill);
  void rasterize();
  void flush();

  // Conversions between device sub-pixels and pixels by the anti-alias factor.
  void toPixelMatrix(const Matrix& subPixels, Matrix* out) const;
  void matrixToPixels(Matrix* matrix) const;
  Rect rectToSubPixels(const Rect& r) const;
  Rect rectToPixels(const Rect& r) const;
  Point pointToSubPixels(Point p) const;
  Point pointToPixels(Point p) const;

  // Span helpers shared by the rasteriser and the fill procedures.
  void compositeSpan(int x0, int x1, RasterFill* const* stack, int count);
  void blendSpanIntoTarget(int x0, int x1, const RasterPixel* colors);
  void blendPartialPixel(int x, const RasterPixel& color);

  // Settings.
  int antiAlias() const { return aa_; }
  int destinationHasContent = 0;
  int smoothing = 0;
  int ditherMode = 1;

  // Read by the span procedures.
  const RasterProcTable* procs() const { return procs_; }
  RasterTarget* target() const { return target_; }
  SurfaceFormat surfaceFormat() const { return format_; }
  uint8_t* rowPointer() const { return row_; }
  int pixelRow() const { return pixelRow_; }
  const Rect& pixelClip() const { return pixelClip_; }
  const Rect& subPixelClip() const { return clip_; }
  bool hasPixels() const { return target_ && pixels_; }
  RasterWriteProc spanWriter() const { return writer_; }
  RasterReadProc destinationReader() const { return reader_; }
  RasterMatchProc paletteMatcher() const { return matcher_; }
  bool hasEdges() const { return hasEdges_ != 0; }
  // Changes with every rasterize call (never 0): spans painted under another
  // serial may have been drawn over since.
  uint32_t renderSerial() const { return renderSerial_; }
  int nextLayerId() const { return nextLayerId_; }

  BlockPool& rampPool() { return rampPool_; }
  BlockPool& tablePool() { return tablePool_; }
  BlockPool& activeEdgePool() { return edgePool_; }
  BlockPool& runPool() { return runPool_; }

  // Prepares the current target row (pixel row index, flipped for bottom-up targets).
  void beginRowDirect(int row);

 private:
  void noteLayerOrder(uint32_t layer, RasterFill* fills, RasterFill* clipFill);
  void insertRowEdges(int row);
  // The walking insertion, used when the merge buffers cannot be had.
  void insertRowEdgesWalking(RasterEdge* first, int row);
  void sortActiveEdges();
  bool mergeSortActiveEdges();
  bool reserveEdgeScratch(int count);
  void stepActiveEdges(int row);
  // kRules: which of kNonZeroEdges and kToggleEdges (even-odd, two-sided) may cross.
  // kLean: the row is a lean one (see TopChange).
  // kFetch: whether the loop fetches the next edge and fill ahead.
  static constexpr int kNoFetch = 0, kFetchAhead = 1, kFetchWhenLong = 2;
  template <int kRules, bool kLean, int kFetch = kFetchWhenLong>
  __attribute__((flatten)) void stepActiveEdgesOf(int row);
  // The loop for this render's rules.
  template <bool kLean, int kFetch>
  void stepByRules(int row);
  void emitCoverageRow(int row);
  // Emits one run of the row being emitted (CoverageRun or LeanRun).
  template <class Run>
  void emitRun(const Run* run, RasterPixel* buffer);
  // The SSE2 forms of emitCoverageRow, blendPartialPixel and blendSpanIntoTarget
  // (same pixels), chosen by processorHasSse2.
  void emitCoverageRowSSE2(int row);
  template <class Runs>
  void emitRowSSE2(int row, const Runs& runs);
  void emitLeanRowSSE2(int row);
  template <int kAa>
  void emitSolidLeanRowSSE2(int row);
  void writeOpaquePixelSSE2(int x, const RasterPixel& color);
  // Lanes: the SSE2 pixel type, kept out of this header.
  template <bool kBlendOpaque, class Lanes>
  void writePendingSSE2(int x, Lanes c, int direct, bool blank, bool is565, const uint8_t* thresholds);
  void blendRunSSE2(int x0, int x1, const RasterPixel* colors);
  // Whether single pixels can be blended and packed in place (the SIMD 32- or
  // 16-bit writer with the target's own reader): 0 no, 1 32-bit, 2 16-bit.
  int directTarget() const;
  void paintRowDirect(int x);
  __attribute__((noinline)) void paintSpanDirect(int x0, int x);
  void releaseActiveEdges();
  struct EdgeChunk;
  void returnEdgeChunks(EdgeChunk* chunks);
  void layOutActiveEdges();
  ActiveEdge* takeEdge();
  ActiveEdge* takeEdgeChunk();
  void returnEdge(ActiveEdge* edge);

  // The covering list, topmost (highest index word) first. Below its last
  // fill, when that is opaque and unclipped, further fills may wait in a heap
  // in covering order: no walk reaches past that fill, and they join the list
  // when it goes.
  // above: the fills of the list above the place found.
  bool insertionVisible(RasterFill* fill, RasterFill** after, bool* intoHeap, int* above) const;
  void insertCovering(RasterFill* fill, RasterFill* after, bool intoHeap, int above);
  bool removalVisible(RasterFill* fill, RasterFill** before) const;
  void removeCovering(RasterFill* fill, RasterFill* before);
  bool pushHidden(RasterFill* fill);
  RasterFill* popHidden();
  void moveBelowIntoHidden(RasterFill* fill, int count);
  void raiseHidden();
  void releaseHidden();
  void uncover(RasterFill* fill, int x);
  void cover(RasterFill* fill, int x);
  void coverAlone(RasterFill* fill, int x);
  // kLean: through the lean forms of cover and uncover.
  template <bool kLean>
  void coverAs(RasterFill* fill, int x);
  template <bool kLean>
  void uncoverAs(RasterFill* fill, int x);
  template <bool kLean>
  void toggleFill(RasterFill* fill, int x);
  template <bool kLean>
  void crossNonZero(ActiveEdge* edge);
  // Winding counts beyond the range of a fill's covering byte live in a side table.
  int32_t windingOf(const RasterFill* fill) const;
  void setWinding(RasterFill* fill, int32_t count);
  void clearCovering();

  bool fillVisible(const RasterFill* fill) const;
  int buildStack(RasterFill** stack, int capacity) const;
  CoverageRun* takeRun();
  CoverageRun* takeRunChunk();
  // The visible stack of the covering list, recorded once for all the runs a
  // span covers; null when the store cannot grow.
  struct RecordedStack {
    uint32_t first;  // slot in the store
    uint8_t count;
    uint8_t kinds;        // OR of the kinds walked
    uint8_t transparent;  // a transparent fill was walked
    uint8_t overflowed;   // more visible fills than a stack holds
  };
  const RecordedStack* currentStack();
  const RecordedStack* recordStack();
  RasterFill** reserveStack(int count);
  RasterFill** growStackStore(int count);
  void releaseStackStore();
  bool subRowsRepeat(int row) const;
  bool repeatSubRow(int last);
  bool dropEndingEdges(int last);
  // The edges starting on row (null: none, or outside the buckets).
  RasterEdge* bucketAt(int row) const;
  bool bucketHasEdges(int row) const;
  int emitSteadyRows(int r, int end);
  bool paintSolidRows(CoverageRun* run, int first, int rows);
  bool copyRowsDown(CoverageRun* run, int first, int rows);
  void emitRow(int row);
  void releaseSpareRuns();
  CoverageRun* copyRunInto(CoverageRun* run, int x);
  void addSubRow(CoverageRun* run);
  PixelWords resolvePixel(const CoverageRun* run, int x);
  PixelWords resolvePixel(const LeanRun* run, int x);
  PixelWords opaqueWords(RasterFill* fill, int x);
  void paintUniformRun(const CoverageRun* run, int x0, int x1);
  void paintUniformRun(const LeanRun* run, int x0, int x1);
  void colorOf(RasterFill* fill, int x, RasterPixel* out);

  // Lean rows: in renders whose every fill hides what lies below it (opaque,
  // unclipped, no mask), each sub-row records where its topmost fill changes,
  // and the pixel row is emitted from those records without coverage runs.
  struct TopChange {
    int x;
    RasterFill* fill;  // from x on; null: none
  };
  bool fillsAllHide(bool* allSolid) const;
  bool beginLeanRow(int row);
  void recordTop(int x0, int x);
  void leanCover(RasterFill* fill, int x);
  void leanUncover(RasterFill* fill, int x);
  void endLeanSubRow();
  // Hands emit the runs of the lean pixel row, left to right.
  template <int kAa, class Emit>
  void forEachLeanRun(Emit& emit);
  void emitLeanRow(int row);
  void flushPending();
  void pendPixel(int x);

  struct SpilledWinding {
    const RasterFill* fill;
    int32_t count;
  };

  int aa_ = 1;
  int aaShift_ = 0;
  uint32_t renderSerial_ = 0;
  int hasEdges_ = 0;
  int nextLayerId_ = 0;
  RasterTarget* target_ = nullptr;
  SharedPalette* palette_ = nullptr;
  Rect clip_{0, 0, 0, 0};       // sub-pixels
  Rect pixelClip_{0, 0, 0, 0};  // pixels
  RasterShared* core_ = nullptr;
  const RasterProcTable* procs_ = nullptr;
  RasterFill* covering_ = nullptr;
  RasterFill* coveringTail_ = nullptr;
  int listCount_ = 0;  // fills in the list (not the heap)
  static constexpr int kHeapFromFills = 8;
  struct HiddenFill {
    uint32_t indexWord;
    uint32_t order;
    RasterFill* fill;
  };
  HiddenFill* hidden_ = nullptr;  // a heap, the next fill of the list on top
  int hiddenCount_ = 0;
  int hiddenCapacity_ = 0;
  bool hiddenUsable_ = true;  // cleared when the heap cannot grow
  uint32_t coveringOrder_ = 0;
  uint8_t* liveOrders_ = nullptr;  // by arrival: 1 while that heap entry is its fill's
  uint32_t liveCapacity_ = 0;
  int previousX_ = 0;
  ActiveEdge* active_ = nullptr;
  int activeCount_ = 0;
  // Active edges whose walk the caches next to the core hold, with their fills.
  static constexpr int kEdgesInCache = 1024;
  bool activeSorted_ = true;  // the active list is in x order
  int edgesScattered_ = 0;  // edges placed out of memory order since the last layout
  // The rules of the edges filed since resetEdges.
  static constexpr uint8_t kNonZeroEdges = 1, kToggleEdges = 2;
  uint8_t edgeRules_ = 0;
  // Whether coincident crossings may depend on their order (noteLayerOrder).
  bool orderSensitive_ = false;
  int64_t lastUnclippedLayer_ = -1;
  uint64_t* indexSeen_ = nullptr;  // one bit per fill index, clear between layers
  // Scratch for inserting a row's new edges and for merge-sorting the active list.
  struct NewEdgeKey;
  NewEdgeKey* newEdgeKeys_ = nullptr;
  ActiveEdge** sortScratch_ = nullptr;
  int edgeScratchCapacity_ = 0;
  RasterEdge** buckets_ = nullptr;
  int bucketCapacity_ = 0;
  // The range of buckets filed since the last resetEdges (empty: first > last).
  int firstBucketUsed_ = INT_MAX;
  int lastBucketUsed_ = -1;
  int rowCount_ = 0;
  int currentRow_ = 0;
  int firstEdgeRow_ = 0;
  int lastEdgeRow_ = 0;
  // Active edges come out of chunks taken from the edge pool during the
  // render; edges that leave the list wait for reuse in freeEdges_ (by next).
  EdgeChunk* edgeChunks_ = nullptr;
  ActiveEdge* freeEdges_ = nullptr;
  ActiveEdge* edgesLeft_ = nullptr;  // the untaken part of the newest chunk
  ActiveEdge* edgesEnd_ = nullptr;
  CoverageRun* firstRun_ = nullptr;
  CoverageRun* cursor_ = nullptr;
  struct RunChunk;
  RunChunk* runChunks_ = nullptr;  // taken during this render, in order
  RunChunk* runChunk_ = nullptr;   // the one runs come from
  int runsUsed_ = 0;
  // Stack store: fill pointers, reused from the start for each pixel row; grows
  // by copying, so runs hold slots, not addresses.
  RasterFill** stackStore_ = nullptr;
  uint32_t stackCapacity_ = 0;
  uint32_t stackUsed_ = 0;
  RecordedStack stack_{};
  bool stackValid_ = false;  // stack_ shows the covering list as it is
  bool runShortage_ = false;  // the run pool ran dry during this sub-row
  bool keepRuns_ = false;     // the emitted runs serve the next pixel row too
  BlockPool edgePool_;
  BlockPool runPool_;
  BlockPool rampPool_;
  BlockPool tablePool_;
  bool bottomUp_ = false;
  uint8_t* pixels_ = nullptr;
  int rowBytes_ = 0;
  SurfaceFormat format_ = SurfaceFormat::Argb32;
  int height_ = 0;
  uint8_t* row_ = nullptr;
  int pixelRow_ = 0;
  RasterWriteProc writer_ = nullptr;
  RasterMatchProc matcher_ = nullptr;
  RasterReadProc reader_ = nullptr;
  RasterReadProc targetReader_ = nullptr;
  // The pending partial pixel of the AA row being emitted.
  int pendingX_ = 0;
  uint32_t pendingW0_ = 0;
  uint32_t pendingW1_ = 0;
  // Lean rows (see TopChange).
  bool allHide_ = false;  // this render's fills all hide what lies below them
  bool allSolid_ = false;  // and are all solid colours
  bool leanRow_ = false;  // the current pixel row is a lean one
  TopChange* changes_ = nullptr;
  uint32_t changeCapacity_ = 0;
  TopChange* changeAt_ = nullptr;  // the next record of the current sub-row
  int leanEnd_ = 0;                // where the last recorded span ended
  TopChange* subRowChanges_[4] = {};
  SpilledWinding* spilled_ = nullptr;
  int spilledCount_ = 0;
  int spilledCapacity_ = 0;
};
