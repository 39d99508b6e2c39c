#pragma once
// Turns outline segments and strokes into RasterEdges: ordered by y, monotonic,
// at most 256 sub-pixels tall per curve piece, within the 16-bit edge range.
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/render/raster/curve.h"
#include "core/render/raster/raster_edge.h"

// What the edge builder needs of the display it builds for: its edge pool, its
// vector-output flag (printing keeps segments as they are, with line widths) and
// the anti-alias factor of its rasteriser.
class EdgeDisplay {
 public:
  virtual ~EdgeDisplay() = default;
  // A block for one edge from the display's edge pool; null when none is left.
  virtual RasterEdge* takeEdge() = 0;
  virtual bool isVectorOutput() const = 0;
  // 1, 2 or 4.
  virtual int antiAliasFactor() const = 0;
};

class EdgeBuilder {
 public:
  // The deepest split of a filled piece, and of a thick stroke segment.
  static constexpr int kMaxFillDepth = 16;
  static constexpr int kMaxStrokeDepth = 5;
  // Curve pieces taller than this are halved.
  static constexpr int kMaxCurveHeight = 256;

  // display may be null (measuring): no edges can be taken then and AA is 1.
  // New edges go to the front of *output.
  EdgeBuilder(EdgeDisplay* display, RasterEdge** output);

  // Filled outlines. The maker sets the fills and the rule first.
  void addFillCurve(const QuadCurve& curve);
  void emitStraight(Point from, Point to);

  // Strokes (rule FillRule::NonZero): width in sub-pixels, at least AA.
  void setLineStyle(int width, RasterFill* lineFill);
  void strokeSegment(const QuadCurve& segment);
  // Closes or caps the path stroked since the last endPath or setLineStyle.
  void endPath();
  // An arc from start to end around centre at half the line width (straight when
  // the ends are close or the turn is not a plain arc).
  void emitRoundJoin(Point start, Point end, Point centre);

  EdgeDisplay* display;
  // Set by the maker when what it adds may reach beyond -32000..32000.
  int rangeCheck = 0;
  RasterFill* firstFill = nullptr;
  RasterFill* secondFill = nullptr;
  FillRule rule = FillRule::NonZero;
  std::int16_t edgeLineWidth = 0;  // copied into each edge, for vector output
  RasterEdge** output;
  // Shared by the splits of filled pieces and of thick stroke segments.
  int depth = 0;

  // Stroke state.
  int thick = 0;
  int lineWidth = 0;
  int pathStarted = 0;
  Point startPlus;
  Point pathStart;
  Point startMinus;
  Point endPlus;
  Point lastEnd;
  Point endMinus;

  int antiAlias = 1;

 private:
  bool vectorOutput() const { return display != nullptr && display->isVectorOutput(); }
  // Splits a piece at its y extremum or in halves, or drops it past the depth limit.
  void addSplitPieces(const QuadCurve& first, const QuadCurve& second);
  void storeEdge(const QuadCurve& piece, int direction);

  void strokeThick(const QuadCurve& segment);
  void strokeThinLine(const QuadCurve& segment);
  void strokeThinCurve(const QuadCurve& segment, int splits);
  void addThinCopies(const QuadCurve& segment);
  void snapAxisParallel(QuadCurve* segment) const;
};
