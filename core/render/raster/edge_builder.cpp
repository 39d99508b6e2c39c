#include "core/render/raster/edge_builder.h"

#include <algorithm>
#include <utility>

namespace {

// Outside this band in y a piece cannot reach the visible rows; outside it in x
// a piece is replaced by a vertical line at the edge of the coordinate range.
constexpr std::int32_t kRangeBand = 16000;
// A control point this close beyond an anchor in y is moved onto it instead of
// splitting the curve.
constexpr std::int64_t kControlSnap = 3;

// The split parameter of a y extremum, num / den in 16.16. Both are brought into
// 32 bits by the same shift when the coordinates are too far apart for them.
Fixed extremumParameter(std::int64_t num, std::int64_t den) {
  while (num > INT32_MAX || num < INT32_MIN || den > INT32_MAX || den < INT32_MIN) {
    num >>= 1;
    den >>= 1;
  }
  return fixedDivide(static_cast<std::int32_t>(num), static_cast<std::int32_t>(den));
}

std::int16_t edgeCoordinate(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp(v, -kEdgeCoordinateLimit, kEdgeCoordinateLimit));
}

bool outsideEdgeRange(const Rect& b) {
  return b.xmin < -kEdgeCoordinateLimit || b.xmax > kEdgeCoordinateLimit ||
         b.ymin < -kEdgeCoordinateLimit || b.ymax > kEdgeCoordinateLimit;
}

}  // namespace

EdgeBuilder::EdgeBuilder(EdgeDisplay* display, RasterEdge** output)
    : display(display), output(output) {
  antiAlias = display != nullptr ? display->antiAliasFactor() : 1;
}

void EdgeBuilder::emitStraight(Point from, Point to) {
  QuadCurve line;
  QuadCurve::makeLine(from, to, &line);
  addFillCurve(line);
}

void EdgeBuilder::addSplitPieces(const QuadCurve& first, const QuadCurve& second) {
  // Past the depth limit the piece is dropped and the depth left as it is.
  if (depth >= kMaxFillDepth) return;
  ++depth;
  addFillCurve(first);
  addFillCurve(second);
  --depth;
}

void EdgeBuilder::addFillCurve(const QuadCurve& curve) {
  if (vectorOutput()) {
    storeEdge(curve, 1);
    return;
  }

  QuadCurve piece = curve;
  int direction = 1;
  if (piece.anchor1.y < piece.anchor0.y) {
    std::swap(piece.anchor0, piece.anchor1);
    direction = -1;
  }
  // Splits work on the segment in its own order, so each piece finds its own direction.
  auto inOwnOrder = [&]() {
    QuadCurve own = piece;
    if (direction < 0) own.reverse(&own);
    return own;
  };

  if (!piece.isLine) {
    const std::int64_t y0 = piece.anchor0.y;
    const std::int64_t y1 = piece.anchor1.y;
    const std::int64_t cy = piece.control.y;
    bool splitAtExtremum = false;
    if (cy < y0) {
      if (y0 - cy < kControlSnap) {
        piece.control.y = piece.anchor0.y;
      } else {
        splitAtExtremum = true;
      }
    } else if (cy > y1) {
      if (cy - y1 < kControlSnap) {
        piece.control.y = piece.anchor1.y;
      } else {
        splitAtExtremum = true;
      }
    }
    if (splitAtExtremum) {
      const std::int64_t oy0 = curve.anchor0.y;
      const std::int64_t oy1 = curve.anchor1.y;
      const Fixed t = extremumParameter(oy0 - cy, oy0 + oy1 - 2 * cy);
      QuadCurve first, second;
      curve.splitAt(t, &first, &second);
      addSplitPieces(first, second);
      return;
    }
    if (y1 - y0 > kMaxCurveHeight) {
      QuadCurve first, second;
      inOwnOrder().splitHalf(&first, &second);
      addSplitPieces(first, second);
      return;
    }
  }

  if (piece.anchor0.y == piece.anchor1.y) return;

  if (rangeCheck) {
    Rect b;
    piece.bounds(&b);
    if (b.ymax < -kRangeBand || b.ymin > kRangeBand) return;
    if (outsideEdgeRange(b)) {
      if (b.xmax < -kRangeBand) {
        piece.flattenToVertical(-kEdgeCoordinateLimit);
      } else if (b.xmin > kRangeBand) {
        piece.flattenToVertical(kEdgeCoordinateLimit);
      } else if (depth < kMaxFillDepth) {
        QuadCurve first, second;
        inOwnOrder().splitHalf(&first, &second);
        ++depth;
        addFillCurve(first);
        addFillCurve(second);
        --depth;
        return;
      }
      // At the depth limit the piece goes in as it is; storing clamps it.
    }
  }

  storeEdge(piece, direction);
}

void EdgeBuilder::storeEdge(const QuadCurve& piece, int direction) {
  if (display == nullptr || output == nullptr) return;
  // Coordinates that do not fit an edge are clamped to the edge range (only
  // pieces left at the depth limit, or vector output, can carry them).
  const std::int16_t y0 = edgeCoordinate(piece.anchor0.y);
  const std::int16_t y1 = edgeCoordinate(piece.anchor1.y);
  if (y0 == y1 && !vectorOutput()) return;
  RasterEdge* edge = display->takeEdge();
  if (edge == nullptr) return;
  edge->nextInBucket = nullptr;
  edge->firstFill = firstFill;
  edge->secondFill = secondFill;
  edge->x0 = edgeCoordinate(piece.anchor0.x);
  edge->y0 = y0;
  edge->cx = edgeCoordinate(piece.control.x);
  edge->cy = edgeCoordinate(piece.control.y);
  edge->x1 = edgeCoordinate(piece.anchor1.x);
  edge->y1 = y1;
  edge->straight = piece.flatness() <= 1 ? 1 : 0;
  edge->rule = rule;
  edge->direction = static_cast<std::int8_t>(direction);
  edge->lineWidth = edgeLineWidth;
  edge->next = *output;
  *output = edge;
}
