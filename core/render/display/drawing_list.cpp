// Drawing lists: appending commands, and building a node's render data from them.
#include "core/render/display/drawing_list.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/render/display/stage_display.h"
#include "core/render/raster/curve.h"
#include "core/render/raster/edge_builder.h"

namespace {

// Coordinates beyond this many twips are held here, so that transforms stay within 32 bits.
constexpr double kCoordinateLimit = 1 << 30;

std::int32_t clampInt(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Rounds to the nearest twip, so 2.5 gives 3. Holding the value at the limit first keeps lround's
// result within 32 bits: 2e9 becomes 1073741824. A NaN or an infinity returns false and leaves
// *out unset, so callers must drop the command.
bool toTwips(double v, std::int32_t* out) {
  if (!std::isfinite(v)) return false;
  if (v > kCoordinateLimit) v = kCoordinateLimit;
  if (v < -kCoordinateLimit) v = -kCoordinateLimit;
  *out = static_cast<std::int32_t>(std::lround(v));
  return true;
}

// Commands before which an open outline has to be closed. CloseFill is left out because it is the
// placeholder standing before them, and SetStroke because a line style may change in the middle of
// a filled outline.
bool isFillBoundary(DrawingCommandKind k) {
  return k == DrawingCommandKind::SolidFill || k == DrawingCommandKind::GradientFill ||
         k == DrawingCommandKind::MovePen || k == DrawingCommandKind::FinishFill;
}

// Red in the lowest byte, as the colour transforms take it.
std::uint32_t packedColor(std::uint32_t rgb, std::int32_t alpha255) {
  // For example, 0x112233 with alpha 255 becomes 0xff332211.
  return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16) | (static_cast<std::uint32_t>(alpha255) << 24);
}

}  // namespace

// Adding 50 before the division rounds to nearest: 50 gives 12800 / 100 = 128, and 100 gives 255.
// Input outside 0..100 is clamped first.
std::int32_t drawingAlphaTo255(std::int32_t alpha) { return (clampInt(alpha, 0, 100) * 255 + 50) / 100; }

// removeAll runs with invalidateOwner still at 1, so attaching a new list already invalidates the
// owner.
DrawingList::DrawingList(DisplayNode* node) : owner(node) { removeAll(); }

DrawingList::~DrawingList() {
  // Cleared first so that removeAll frees the commands without calling back into the owner.
  invalidateOwner = 0;
  removeAll();
}

// Releasing the owner's render data forces the next build to walk the changed commands; without it
// the edges and fills already built would be reused.
void DrawingList::invalidate() {
  if (!invalidateOwner || !owner) return;
  owner->invalidate();
  if (owner->display) owner->releaseRenderData();
}

// Each command owns its matrix and stops, so they go before the array that holds the pointers. The
// list is left empty and can be appended to again.
void DrawingList::freeCommands() {
  for (std::int32_t i = 0; i < count; ++i) {
    freeMemory(commands[i].matrix);
    freeMemory(commands[i].stops);
  }
  freeMemory(commands);
  commands = nullptr;
  count = capacity = 0;
}

void DrawingList::removeAll() {
  freeCommands();
  bounds.setEmpty();
  invalidate();
  pen = Point{};
  lineWidth = 0;
}

// On success the list takes ownership of matrix and stops; on false they still belong to the
// caller. Besides storing the command, this tracks pen and lineWidth so that bounds can grow with
// each segment.
bool DrawingList::append(DrawingCommandKind kind, std::int32_t a0, std::int32_t a1, std::int32_t a2, std::int32_t a3,
                         Matrix* matrix, GradientStops* stops) {
  if (count == capacity) {
    std::size_t bytes = sizeof(DrawingCommand) * static_cast<std::size_t>(capacity + kGrowth);
    auto* grown = static_cast<DrawingCommand*>(allocateMemory(bytes));
    if (!grown) {
      freeCommands();
      return false;
    }
    // The copy carries the matrix and stops pointers over to the new array, so only the old block
    // is freed here, not what its entries point to.
    if (count) std::memcpy(grown, commands, sizeof(DrawingCommand) * static_cast<std::size_t>(count));
    freeMemory(commands);
    commands = grown;
    capacity += kGrowth;
  }
  // Bounds are kept in the list's own twips, before any transform, and are widened by the line
  // width in force when the segment is added. A later SetStroke does not widen segments already
  // stored.
  auto grow = [&](const QuadCurve& c) {
    Rect r;
    c.bounds(&r);
    r.outset(lineWidth);
    bounds = Rect::unite(bounds, r);
  };
  QuadCurve c;
  switch (kind) {
    case DrawingCommandKind::MovePen:
      pen = Point{a0, a1};
      break;
    case DrawingCommandKind::StraightSegment:
      QuadCurve::makeLine(pen, Point{a0, a1}, &c);
      grow(c);
      pen = Point{a0, a1};
      break;
    case DrawingCommandKind::CurveSegment:
      QuadCurve::makeCurve(pen, Point{a0, a1}, Point{a2, a3}, &c);
      grow(c);
      pen = Point{a2, a3};
      break;
    case DrawingCommandKind::SetStroke:
      lineWidth = a0;
      break;
    default:
      break;
  }
  commands[count++] = DrawingCommand{kind, {a0, a1, a2, a3}, matrix, stops};
  invalidate();
  return true;
}

void DrawingList::addSolidFill(std::uint32_t rgb, std::int32_t alpha, bool noFill) {
  alpha = clampInt(alpha, 0, 100);
  // The placeholder has to stand directly before the boundary command, since buildRenderData looks
  // for it at the index just below when an outline needs closing.
  append(DrawingCommandKind::CloseFill, 0, 0, 0, 0);
  append(DrawingCommandKind::SolidFill, noFill ? 1 : 0, static_cast<std::int32_t>(rgb & 0xffffff), alpha, 0);
}

void DrawingList::addGradientFill(bool linear, std::int32_t n, const std::uint32_t* colors, std::int32_t* alphas,
                                  const std::int32_t* ratios, Fixed a, Fixed b, Fixed c, Fixed d, std::int32_t tx,
                                  std::int32_t ty, bool noFill) {
  if (n < 0 || !colors || !alphas || !ratios) return;
  // Cut before the checks below, so a bad ratio in the ninth entry or later does not reject the
  // gradient.
  if (n > 8) n = 8;
  for (std::int32_t i = 0; i < n; ++i) {
    alphas[i] = clampInt(alphas[i], 0, 100);
    if (ratios[i] < 0 || ratios[i] > 255) return;
  }
  auto* matrix = static_cast<Matrix*>(allocateMemory(sizeof(Matrix)));
  auto* stops = static_cast<GradientStops*>(allocateMemory(sizeof(GradientStops)));
  // Either allocation may have failed alone, so both are released. Nothing has been appended yet
  // and the list is unchanged.
  if (!matrix || !stops) {
    freeMemory(matrix);
    freeMemory(stops);
    return;
  }
  *matrix = Matrix{a, b, c, d, tx, ty};
  std::memset(stops, 0, sizeof *stops);
  stops->count = static_cast<std::uint8_t>(n);
  for (std::int32_t i = 0; i < n; ++i) {
    stops->ratios[i] = static_cast<std::uint8_t>(ratios[i]);
    stops->colors[i][0] = static_cast<std::uint8_t>(colors[i] >> 16);
    stops->colors[i][1] = static_cast<std::uint8_t>(colors[i] >> 8);
    stops->colors[i][2] = static_cast<std::uint8_t>(colors[i]);
    stops->colors[i][3] = static_cast<std::uint8_t>(drawingAlphaTo255(alphas[i]));
  }
  append(DrawingCommandKind::CloseFill, 0, 0, 0, 0);
  // A failed append has not taken the two blocks, so they are freed here.
  if (!append(DrawingCommandKind::GradientFill, noFill ? 1 : 0, linear ? 1 : 0, 0, 0, matrix, stops)) {
    freeMemory(matrix);
    freeMemory(stops);
  }
}

void DrawingList::movePen(double x, double y) {
  std::int32_t ix, iy;
  if (!toTwips(x, &ix) || !toTwips(y, &iy)) return;
  append(DrawingCommandKind::CloseFill, 0, 0, 0, 0);
  append(DrawingCommandKind::MovePen, ix, iy, 0, 0);
}

// With advance false the segment is built, but buildRenderData leaves its pen where it was, and
// the next segment starts from the same point as this one.
void DrawingList::addStraightSegment(double x, double y, bool advance) {
  std::int32_t ix, iy;
  if (!toTwips(x, &ix) || !toTwips(y, &iy)) return;
  append(DrawingCommandKind::StraightSegment, ix, iy, advance ? 1 : 0, 0);
}

void DrawingList::addCurveSegment(double controlX, double controlY, double anchorX, double anchorY) {
  std::int32_t cx, cy, ax, ay;
  if (!toTwips(controlX, &cx) || !toTwips(controlY, &cy) || !toTwips(anchorX, &ax) || !toTwips(anchorY, &ay)) return;
  append(DrawingCommandKind::CurveSegment, cx, cy, ax, ay);
}

void DrawingList::setStroke(std::int32_t width, std::uint32_t rgb, std::int32_t alpha, bool noLine) {
  // A pixel is 20 twips: a width of 3 is stored as 60, and 300 is held at 255 and stored as 5100.
  width = clampInt(width, 0, 255) * 20;
  alpha = clampInt(alpha, 0, 100);
  append(DrawingCommandKind::SetStroke, width, static_cast<std::int32_t>(rgb & 0xffffff), alpha, noLine ? 1 : 0);
}

void DrawingList::finishFill() {
  append(DrawingCommandKind::CloseFill, 0, 0, 0, 0);
  append(DrawingCommandKind::FinishFill, 0, 0, 0, 0);
}

DrawingList* DrawingList::create(DisplayNode* owner) {
  void* memory = allocateMemory(sizeof(DrawingList));
  return memory ? new (memory) DrawingList(owner) : nullptr;
}

// The memory came from allocateMemory with placement new, so the destructor is run by hand before
// the block is returned; plain delete would not match.
void DrawingList::destroy(DrawingList* list) {
  if (!list) return;
  list->~DrawingList();
  freeMemory(list);
}

// Replays the commands through append, which rebuilds bounds, pen and lineWidth along the way.
// Matrices and stops are duplicated, because each list frees its own.
DrawingList* DrawingList::clone(DisplayNode* newOwner) const {
  DrawingList* copy = create(newOwner);
  if (!copy) return nullptr;
  // Switched off during the replay so that the new owner is not invalidated once per command; the
  // constructor has already done it once.
  copy->invalidateOwner = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const DrawingCommand& c = commands[i];
    Matrix* matrix = nullptr;
    GradientStops* stops = nullptr;
    if (c.kind == DrawingCommandKind::GradientFill) {
      matrix = static_cast<Matrix*>(allocateMemory(sizeof(Matrix)));
      stops = static_cast<GradientStops*>(allocateMemory(sizeof(GradientStops)));
      // A gradient that cannot be duplicated is left out and the replay goes on with the next
      // command.
      if (!matrix || !stops || !c.matrix || !c.stops) {
        freeMemory(matrix);
        freeMemory(stops);
        continue;
      }
      *matrix = *c.matrix;
      *stops = *c.stops;
    }
    if (!copy->append(c.kind, c.args[0], c.args[1], c.args[2], c.args[3], matrix, stops)) {
      freeMemory(matrix);
      freeMemory(stops);
      break;
    }
  }
  copy->invalidateOwner = 1;
  return copy;
}

// Walks the commands once, feeding two builders that share the owner's edge list: one for strokes,
// one for fills. The owner's edges and fills should be empty on entry, which
// DisplayNode::buildRenderData ensures, since new data is added to the lists. The pen is tracked
// in device space, while fillStart stays in list twips. The walk may also rewrite placeholders in
// the stored commands.
void DrawingList::buildRenderData(const Matrix& transform, const ChannelTransform& colors, bool maskFlag) {
  StageDisplay* display = owner ? owner->display : nullptr;
  if (!display) return;
  RasterContext* context = display->rasterContext();
  EdgeBuilder lines(display, &owner->edges);
  EdgeBuilder fills(display, &owner->edges);
  // Script coordinates are not bounded the way tag data is.
  lines.rangeCheck = fills.rangeCheck = 1;
  lines.rule = FillRule::NonZero;

  Point devicePen = transform.transformPoint(Point{});
  Point fillStart;
  bool fillOpen = false, closed = true, lineActive = false, lineStarted = false;
  std::int32_t nextFill = 0, strokeWidth = 0;
  std::uint32_t strokeColor = 0;

  // Takes a fill from the display, or null when it has none to give, and puts it at the head of
  // the owner's list, so later fills stand before earlier ones. The index counts up across line
  // fills and area fills alike.
  auto newFill = [&]() -> RasterFill* {
    RasterFill* f = display->takeFill();
    if (!f) return nullptr;
    f->init(context);
    f->listLink = owner->fills;
    owner->fills = f;
    f->indexWord = static_cast<std::uint32_t>(nextFill++) & 0xffff;
    return f;
  };
  auto prepare = [&](RasterFill* f) {
    if (context) f->prepare();
  };
  // Sends one device-space curve to the stroke, the open fill, or both. The line fill is taken at
  // the first segment after a pen move or style change, so a style that draws nothing uses no
  // fill. With maskFlag the style is still set up, but no stroke edges are added.
  auto segment = [&](const QuadCurve& curve) {
    if (lineActive) {
      if (!lineStarted) {
        RasterFill* lineFill = newFill();
        if (lineFill) {
          lineFill->setSolidColor(colors.applyToColor(strokeColor));
          prepare(lineFill);
        }
        lines.setLineStyle(strokeWidth, lineFill);
        lineStarted = true;
      }
      if (!maskFlag && lines.firstFill) lines.strokeSegment(curve);
    }
    if (fillOpen && fills.firstFill) fills.addFillCurve(curve);
  };
  // Ends the current path but leaves the style active: the next segment starts a new path with the
  // same width and colour and a fill of its own.
  auto endStroke = [&] {
    if (lineActive && lineStarted) lines.endPath();
    lineStarted = false;
  };

  for (std::int32_t i = 0; i < count; ++i) {
    DrawingCommand& c = commands[i];
    if (isFillBoundary(c.kind) && fillOpen && !closed) {
      if (i > 0 && commands[i - 1].kind == DrawingCommandKind::CloseFill) {
        // The placeholder before this command becomes the closing segment, and the walk goes
        // back to it.
        commands[i - 1] = DrawingCommand{DrawingCommandKind::StraightSegment, {fillStart.x, fillStart.y, 0, 0},
                                         nullptr, nullptr};
        // Together with the loop's ++i this lands on the rewritten command. With the boundary at 7
        // and the placeholder at 6, i becomes 5 and then 6; the segment sets closed, and 7 is met
        // again and passes. The change stays in the list, so later renders find the outline
        // closed. The new segment goes through the normal path and is stroked too.
        i -= 2;
        continue;
      }
      // No placeholder to rewrite: close the outline for this render only.
      QuadCurve closing;
      QuadCurve::makeLine(devicePen, transform.transformPoint(fillStart), &closing);
      segment(closing);
      closed = true;
    }
    switch (c.kind) {
      case DrawingCommandKind::MovePen:
        endStroke();
        // Kept untransformed so that segment ends can be compared with it exactly, without the
        // rounding of the device transform.
        fillStart = Point{c.args[0], c.args[1]};
        devicePen = transform.transformPoint(fillStart);
        break;
      case DrawingCommandKind::SolidFill:
      case DrawingCommandKind::GradientFill: {
        // A new fill command ends the one before it even when it opens nothing itself, as with the
        // no-fill flag or a gradient lacking its matrix or stops.
        fills.firstFill = nullptr;
        fillOpen = false;
        if (c.args[0]) break;
        if (c.kind == DrawingCommandKind::GradientFill && (!c.matrix || !c.stops)) break;
        RasterFill* f = newFill();
        if (!f) break;
        if (c.kind == DrawingCommandKind::SolidFill) {
          f->setSolidColor(colors.applyToColor(packedColor(static_cast<std::uint32_t>(c.args[1]),
                                                           drawingAlphaTo255(c.args[2]))));
        } else {
          f->setSolidColor(0xff0000ffu);  // opaque red, shown when no ramp can be made
          f->kind = FillKind::Gradient;
          f->gradient.style = c.args[1] ? 0x10 : 0x12;
          // The stops are copied before the colour transform is applied, so the command keeps its
          // own colours and a later build with another transform starts from them again.
          f->gradient.stops = *c.stops;
          GradientStops& g = f->gradient.stops;
          for (int k = 0; k < g.count && k < 8; ++k) {
            std::uint32_t rgba = 0;
            for (int ch = 0; ch < 4; ++ch) rgba |= static_cast<std::uint32_t>(g.colors[k][ch]) << (8 * ch);
            rgba = colors.applyToColor(rgba);
            for (int ch = 0; ch < 4; ++ch) g.colors[k][ch] = static_cast<std::uint8_t>(rgba >> (8 * ch));
            if ((rgba >> 24) < 255) f->transparent = 1;
          }
          Matrix m = *c.matrix;
          Matrix d = transform;
          // Both translations are scaled by 256 before they are combined, which keeps eight
          // fractional bits through the concatenation and inversion; scaling only one would add
          // unlike units. The shift is done unsigned because a negative value may not be portably
          // shifted left: -3 becomes -768.
          m.tx = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.tx) << 8);
          m.ty = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.ty) << 8);
          d.tx = static_cast<std::int32_t>(static_cast<std::uint32_t>(d.tx) << 8);
          d.ty = static_cast<std::int32_t>(static_cast<std::uint32_t>(d.ty) << 8);
          f->gradient.deviceToGradient = Matrix::invert(display->toPixelMatrix(Matrix::concat(m, d)));
        }
        prepare(f);
        fills.firstFill = f;
        fills.secondFill = nullptr;
        fills.rule = FillRule::EvenOdd;
        fillOpen = true;
        break;
      }
      case DrawingCommandKind::StraightSegment:
      case DrawingCommandKind::CurveSegment: {
        const bool straight = c.kind == DrawingCommandKind::StraightSegment;
        Point end = straight ? Point{c.args[0], c.args[1]} : Point{c.args[2], c.args[3]};
        // Set afresh by each segment, so only the last one before a boundary decides whether the
        // outline still has to be closed.
        closed = end == fillStart;
        Point deviceEnd = transform.transformPoint(end);
        QuadCurve curve;
        if (straight) {
          QuadCurve::makeLine(devicePen, deviceEnd, &curve);
        } else {
          QuadCurve::makeCurve(devicePen, transform.transformPoint(Point{c.args[0], c.args[1]}), deviceEnd, &curve);
        }
        segment(curve);
        if (!straight || c.args[2]) devicePen = deviceEnd;
        break;
      }
      case DrawingCommandKind::SetStroke:
        // The path in progress must end with its old width and colour before they are replaced.
        endStroke();
        lineActive = false;
        if (!c.args[3]) {
          lineActive = true;
          strokeWidth = transform.transformLength(c.args[0]);
          strokeColor = packedColor(static_cast<std::uint32_t>(c.args[1]), drawingAlphaTo255(c.args[2]));
        }
        break;
      case DrawingCommandKind::FinishFill:
        fillOpen = false;
        fills.firstFill = nullptr;
        fills.rule = FillRule::NonZero;
        break;
      case DrawingCommandKind::CloseFill:
        break;
    }
  }
  if (fillOpen && !closed && fills.firstFill) {
    // A sound region needs a closed outline; the closing edge is not stroked.
    QuadCurve closing;
    QuadCurve::makeLine(devicePen, transform.transformPoint(fillStart), &closing);
    fills.addFillCurve(closing);
  }
  if (lineActive && lineStarted) lines.endPath();
}
