// Strokes as filled outlines: thick lines become offset outlines with round
// joins and caps, thin ones (1 to 3 sub-pixels) strips of displaced copies.
#include <algorithm>
#include <cstdlib>

#include "core/render/raster/edge_builder.h"

namespace {

constexpr FixedAngle kDegree = 0x10000;
constexpr FixedAngle kHalfTurn = 180 * kDegree;
constexpr FixedAngle kFullTurn = 360 * kDegree;
// A round join is split into pieces of at most 45 degrees.
constexpr FixedAngle kJoinPieceRoundUp = 0x2c0000;  // 44 degrees
constexpr FixedAngle kJoinPiece = 0x2d0000;         // 45 degrees
// The halvings of a hairline curve stop here; far more than any 32-bit curve needs.
constexpr int kMaxThinSplits = 64;

// The sums are formed in 64 bits, so coordinates near the 32-bit limit cannot overflow; the shift
// rounds down, so 1 and 2 give 1.
Point halfwayPoint(Point p, Point q) {
  return {static_cast<std::int32_t>((std::int64_t(p.x) + q.x) >> 1),
          static_cast<std::int32_t>((std::int64_t(p.y) + q.y) >> 1)};
}

void shiftCopy(QuadCurve* c, std::int32_t dx, std::int32_t dy) {
  c->anchor0 = c->anchor0 + Point{dx, dy};
  c->control = c->control + Point{dx, dy};
  c->anchor1 = c->anchor1 + Point{dx, dy};
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

void EdgeBuilder::setLineStyle(int width, RasterFill* lineFill) {
  // A line is at least one pixel wide: with antiAlias 4 a width of 1 becomes 4, which also makes
  // it thick below.
  width = std::max(width, antiAlias);
  lineWidth = width;
  firstFill = lineFill;
  if (vectorOutput()) {
    // The vector width field has 16 bits, hence the cap; the path state below is only needed for
    // outlines.
    edgeLineWidth = static_cast<std::int16_t>(std::min(width, 0x7fff));
    return;
  }
  pathStarted = 0;
  thick = width > 3 ? 1 : 0;
}

// Shifts a long enough horizontal or vertical line onto the pixel grid, across its direction only,
// so its length is kept. Widths other than one, two or three whole pixels stay unsnapped.
void EdgeBuilder::snapAxisParallel(QuadCurve* s) const {
  if (!s->isLine) return;
  const bool vertical = s->anchor0.x == s->anchor1.x;
  const bool horizontal = s->anchor0.y == s->anchor1.y;
  const std::int64_t height = magnitude(std::int64_t(s->anchor1.y) - s->anchor0.y);
  const std::int64_t length = magnitude(std::int64_t(s->anchor1.x) - s->anchor0.x);
  auto snapX = [&](auto f) {
    s->anchor0.x = f(s->anchor0.x);
    s->control.x = f(s->control.x);
    s->anchor1.x = f(s->anchor1.x);
  };
  auto snapY = [&](auto f) {
    s->anchor0.y = f(s->anchor0.y);
    s->control.y = f(s->control.y);
    s->anchor1.y = f(s->anchor1.y);
  };
  // Odd pixel widths go onto pixel centres, even ones onto pixel edges.
  int minLength = 0;
  std::int32_t (*snap)(std::int32_t) = nullptr;
  if (antiAlias == 4) {
    minLength = 12;
    if (lineWidth == 4 || lineWidth == 12) {
      // Four sub-pixels make a pixel with its centre at 2, so 4 to 7 all become 6. The edge
      // version below rounds to the nearest multiple of 4: 5 gives 4, 6 gives 8.
      snap = [](std::int32_t v) { return (v & ~3) | 2; };
    } else if (lineWidth == 8) {
      snap = [](std::int32_t v) { return wrapAdd(v, 2) & ~3; };
    }
  } else if (antiAlias == 2) {
    minLength = 6;
    if (lineWidth == 2 || lineWidth == 6) {
      snap = [](std::int32_t v) { return v | 1; };
    } else if (lineWidth == 4) {
      snap = [](std::int32_t v) { return wrapAdd(v, 1) & ~1; };
    }
  }
  if (snap == nullptr) return;
  if (vertical) {
    if (height > minLength) snapX(snap);
  } else if (horizontal) {
    if (length > minLength) snapY(snap);
  }
}

void EdgeBuilder::strokeSegment(const QuadCurve& segment) {
  if (vectorOutput()) {
    addFillCurve(segment);
    return;
  }
  // Three coinciding points give no direction to offset along, so nothing is drawn and the path
  // state stays as it was.
  if (segment.anchor0 == segment.control && segment.control == segment.anchor1) return;
  if (thick) {
    QuadCurve snapped = segment;
    snapAxisParallel(&snapped);
    strokeThick(snapped);
  } else if (segment.isLine) {
    strokeThinLine(segment);
  } else {
    strokeThinCurve(segment, 0);
  }
}

void EdgeBuilder::strokeThick(const QuadCurve& s) {
  // Each half passes through the join code below like a segment of its own. depth is shared by the
  // recursion and restored afterwards; at kMaxStrokeDepth the curve is offset unsplit.
  if (s.needsSplit() && depth < kMaxStrokeDepth) {
    QuadCurve first, second;
    s.splitHalf(&first, &second);
    ++depth;
    strokeThick(first);
    strokeThick(second);
    --depth;
    return;
  }
  const Point start = s.anchor0;
  const Point control = s.control;
  const Point end = s.anchor1;
  const Point chordNormal{wrapSub(end.y, start.y), wrapSub(start.x, end.x)};
  // A normal is the end tangent (dx, dy) turned to (dy, -dx); with the control point on the anchor
  // that tangent is zero, so the chord is used. From (0, 0) to (10, 0) with width 8, n0 is (0,
  // -10), then (0, -4), putting the sides at y -4 and 4.
  Point n0 = control == start ? chordNormal
                              : Point{wrapSub(control.y, start.y), wrapSub(start.x, control.x)};
  Point n1;
  if (s.isLine) {
    n1 = n0;
  } else {
    n1 = control == end ? chordNormal
                        : Point{wrapSub(end.y, control.y), wrapSub(control.x, end.x)};
  }
  const std::int32_t half = lineWidth / 2;
  setVectorLength(n0, half);
  setVectorLength(n1, half);

  const Point sPlus = start + n0;
  const Point ePlus = end + n1;
  const Point sMinus = start - n0;
  const Point eMinus = end - n1;

  // The plus side is emitted from end to start and the minus side from start to end, so that
  // sides, joins and caps run round the outline in one direction.
  if (s.isLine) {
    emitStraight(ePlus, sPlus);
    emitStraight(sMinus, eMinus);
  } else {
    QuadCurve side;
    s.offsetTo(sPlus, ePlus, &side);
    side.reverse(&side);
    addFillCurve(side);
    s.offsetTo(sMinus, eMinus, &side);
    addFillCurve(side);
  }

  // Joins continue the direction of the sides: plus start back to the previous plus end, previous
  // minus end on to the minus start. The first segment only records its start points, for endPath.
  if (pathStarted) {
    emitRoundJoin(sPlus, endPlus, lastEnd);
    emitRoundJoin(endMinus, sMinus, lastEnd);
  } else {
    startPlus = sPlus;
    pathStart = start;
    startMinus = sMinus;
    pathStarted = 1;
  }
  endPlus = ePlus;
  lastEnd = end;
  endMinus = eMinus;
}

// Draws an arc round centre from start to end through falling angles, or a straight edge where the
// points nearly meet.
void EdgeBuilder::emitRoundJoin(Point start, Point end, Point centre) {
  if (fastPointDistance(start, end) <= 4) {
    emitStraight(start, end);
    return;
  }
  std::int64_t a = pointAngle(start, centre);
  const std::int64_t b = pointAngle(end, centre);
  while (a < b) a += kFullTurn;
  const std::int64_t sweep = a - b;
  // More than half a turn means the inner side of a bend, where a straight edge is enough. Exactly
  // half a turn still gets an arc, as a cap needs.
  if (sweep <= kDegree || sweep > kHalfTurn) {
    emitStraight(start, end);
    return;
  }
  // Angles stay within a turn and a half here, so they fit a FixedAngle.
  const FixedAngle from = static_cast<FixedAngle>(a);
  const FixedAngle arc = static_cast<FixedAngle>(sweep);
  // 90 degrees gives 134 / 45 = 2 pieces and 180 gives 224 / 45 = 4. The sweep is above one degree
  // here, so count is at least 1 and can be divided by.
  const int count = (arc + kJoinPieceRoundUp) / kJoinPiece;
  const FixedAngle step = arc / count;
  // Control points lie where the tangents at a piece's two ends meet, outside the circle: half a
  // width of 20 and a 45 degree step give 20 / cos(22.5), about 21.6.
  const std::int32_t radius = fixedDivide(lineWidth / 2, fixedCos(step / 2));

  Point pieceStart = start;
  Point control = pointFromPolar(radius, from - step / 2, centre);
  for (int k = 0; k < count; ++k) {
    // The last piece ends exactly on end, so rounded angles cannot leave a gap in the outline.
    Point pieceEnd = end;
    Point nextControl;
    if (k + 1 < count) {
      nextControl = pointFromPolar(radius, from - step / 2 - (k + 1) * step, centre);
      // The middle of two neighbouring control points is back on the circle, and both pieces share
      // their tangent there.
      pieceEnd = halfwayPoint(control, nextControl);
    }
    QuadCurve piece;
    QuadCurve::makeCurve(pieceStart, control, pieceEnd, &piece);
    addFillCurve(piece);
    pieceStart = pieceEnd;
    control = nextControl;
  }
}

void EdgeBuilder::strokeThinLine(const QuadCurve& segment) { addThinCopies(segment); }

void EdgeBuilder::strokeThinCurve(const QuadCurve& s, int splits) {
  // addThinCopies moves a whole curve along one axis, so a curve that is not flat is halved when
  // it changes between mostly horizontal and mostly vertical, or turns back in x or y. Otherwise
  // it stays whole, however bent.
  if (s.flatness() > 2 && splits < kMaxThinSplits) {
    const std::int64_t dx0 = std::int64_t(s.anchor0.x) - s.control.x;
    const std::int64_t dy0 = std::int64_t(s.control.y) - s.anchor0.y;
    const std::int64_t dx1 = std::int64_t(s.control.x) - s.anchor1.x;
    const std::int64_t dy1 = std::int64_t(s.anchor1.y) - s.control.y;
    const bool turns = (magnitude(dx0) < magnitude(dy0)) != (magnitude(dx1) < magnitude(dy1));
    const bool yReverses = s.control.y != s.anchor0.y &&
                           ((dy0 < 1 && dy1 > 0) || (dy0 >= 1 && dy1 < 0));
    const bool xReverses = s.control.x != s.anchor0.x &&
                           ((dx0 < 1 && dx1 > 0) || (dx0 >= 1 && dx1 < 0));
    if (turns || yReverses || xReverses) {
      QuadCurve first, second;
      s.splitHalf(&first, &second);
      strokeThinCurve(first, splits + 1);
      strokeThinCurve(second, splits + 1);
      return;
    }
  }
  addThinCopies(s);
}

// Emits two copies displaced across the main direction, which bound the strip, and ties them to
// the path with straight edges.
void EdgeBuilder::addThinCopies(const QuadCurve& s) {
  const std::int64_t spanX = magnitude(std::int64_t(s.anchor0.x) - s.anchor1.x);
  const std::int64_t spanY = magnitude(std::int64_t(s.anchor1.y) - s.anchor0.y);
  QuadCurve plus = s;
  QuadCurve minus = s;
  if (spanX >= spanY) {
    // Mostly horizontal: the copies move in y.
    const int h = s.anchor0.x < s.anchor1.x ? -1 : (s.anchor0.x > s.anchor1.x ? 1 : 0);
    // At width 1 just one copy moves, picked by direction, so that the strip covers y to y + 1
    // whether the segment runs left or right.
    if (lineWidth <= 1) {
      if (s.anchor0.x < s.anchor1.x) {
        shiftCopy(&minus, 0, 1);
      } else if (s.anchor0.x > s.anchor1.x) {
        shiftCopy(&plus, 0, 1);
      }
    } else if (lineWidth == 2) {
      shiftCopy(&plus, 0, h);
      shiftCopy(&minus, 0, -h);
    } else {
      // Width 3 cannot be centred: running right, plus moves by -1 in y and minus by 2.
      shiftCopy(&plus, 0, h);
      shiftCopy(&minus, 0, -2 * h);
    }
  } else {
    // Mostly vertical: the copies move in x.
    const int g = s.anchor1.y < s.anchor0.y ? -1 : (s.anchor1.y == s.anchor0.y ? 0 : 1);
    if (lineWidth <= 1) {
      if (s.anchor1.y < s.anchor0.y) {
        shiftCopy(&minus, 1, 0);
      } else if (s.anchor1.y > s.anchor0.y) {
        shiftCopy(&plus, 1, 0);
      }
    } else if (lineWidth == 2) {
      shiftCopy(&plus, g, 0);
      shiftCopy(&minus, -g, 0);
    } else {
      shiftCopy(&plus, g, 0);
      shiftCopy(&minus, -2 * g, 0);
    }
  }

  if (s.isLine) {
    emitStraight(plus.anchor1, plus.anchor0);
    emitStraight(minus.anchor0, minus.anchor1);
  } else {
    QuadCurve reversed;
    plus.reverse(&reversed);
    addFillCurve(reversed);
    addFillCurve(minus);
  }

  if (pathStarted) {
    emitStraight(plus.anchor0, endPlus);
    emitStraight(endMinus, minus.anchor0);
  } else {
    startPlus = plus.anchor0;
    pathStart = s.anchor0;
    startMinus = minus.anchor0;
    pathStarted = 1;
  }
  endPlus = plus.anchor1;
  lastEnd = s.anchor1;
  endMinus = minus.anchor1;
}

void EdgeBuilder::endPath() {
  if (vectorOutput()) return;
  if (!pathStarted) return;
  // A path back at its first point is joined there like two neighbouring segments, leaving the
  // plus and minus sides as separate contours. An open path gets a cap at each end, linking both
  // sides into one.
  if (pathStart == lastEnd) {
    if (thick) {
      emitRoundJoin(startPlus, endPlus, pathStart);
      emitRoundJoin(endMinus, startMinus, pathStart);
    } else {
      emitStraight(startPlus, endPlus);
      emitStraight(endMinus, startMinus);
    }
  } else if (thick) {
    emitRoundJoin(startPlus, startMinus, pathStart);
    emitRoundJoin(endMinus, endPlus, lastEnd);
  } else {
    emitStraight(startPlus, startMinus);
    emitStraight(endMinus, endPlus);
  }
  // The next segment begins a new path.
  pathStarted = 0;
}
