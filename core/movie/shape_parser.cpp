#include "core/movie/shape_parser.h"

#include <cstring>

#include "core/foundation/interpolation.h"
#include "core/foundation/memory.h"
#include "core/movie/movie.h"

namespace {

constexpr std::uint32_t kOpaqueRed = 0xff0000ff;  // red 255, alpha 255 (red in the lowest byte)

bool transformLowersAlpha(const ChannelTransform& t) {
  return t.flags != 0 && (t.alphaMultiplier < 256 || t.alphaAddend < 0);
}

std::int32_t shiftLeft(std::int32_t v, int s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << s);
}

std::int32_t toInt32(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

Point midpoint(Point a, Point b) {
  return {static_cast<std::int32_t>((static_cast<std::int64_t>(a.x) + b.x) >> 1),
          static_cast<std::int32_t>((static_cast<std::int64_t>(a.y) + b.y) >> 1)};
}

ColorChannels16 channelsOf(std::uint32_t rgba) {
  ColorChannels16 c;
  c.red = rgba & 0xff;
  c.green = (rgba >> 8) & 0xff;
  c.blue = (rgba >> 16) & 0xff;
  c.alpha = static_cast<std::uint16_t>(rgba >> 24);
  return c;
}

std::uint32_t packedOf(const ColorChannels16& c) {
  return (c.red & 0xffu) | (c.green & 0xffu) << 8 | (c.blue & 0xffu) << 16 | (c.alpha & 0xffu) << 24;
}

}  // namespace

ShapeParser::ShapeParser(ShapeDisplay* shapeDisplay, Movie* owner, const std::uint8_t* data, std::int32_t end,
                         std::int32_t position, const Matrix& deviceMatrix)
    : reader(data, end, owner ? owner->movieVersion() : -1),
      display(shapeDisplay),
      movie(owner),
      device(deviceMatrix),
      fills(inlineFills_),
      lines(inlineLines_) {
  reader.position = position;
  std::memset(inlineFills_, 0, sizeof inlineFills_);
  colorTransform.setIdentity();
  fillList = &ownFills;
  version = owner ? owner->movieVersion() : 7;
}

ShapeParser::~ShapeParser() {
  freeHeapTables();
  if (ownFills && display) display->freeFillList(ownFills);
}

void ShapeParser::freeHeapTables() {
  freeMemory(heapFills_);
  freeMemory(heapLines_);
  heapFills_ = nullptr;
  heapLines_ = nullptr;
  fills = inlineFills_;
  lines = inlineLines_;
}

RasterFill* ShapeParser::fillAt(std::int32_t index) const {
  // Slot 0 is none; an index past the table names no style either.
  if (index <= 0 || index > fillCount) return nullptr;
  return fills[index];
}

ShapeLine ShapeParser::lineAt(std::int32_t index) const {
  if (index <= 0 || index > lineCount) return {};
  return lines[index];
}

std::int32_t ShapeParser::readCount(bool* wide) {
  std::int32_t n = reader.readU8();
  *wide = n == 255;
  return *wide ? reader.readU16() : n;
}

bool ShapeParser::setBitmapFill(RasterFill* fill, std::uint32_t type, std::uint16_t id, const Matrix& style) {
  bool imageAlpha = false, imagePixels = false;
  RasterImage* image = display->bitmapImage(movie, id, &imageAlpha, &imagePixels);
  if (!image) return false;
  fill->image.style = static_cast<std::uint8_t>(type);
  fill->kind = FillKind::RasterImage;
  fill->image.image = image;
  fill->image.transform = colorTransform;
  fill->image.deviceToImage = style;
  paintImage(fill, imageAlpha, imagePixels);
  return true;
}

template <class ReadLine>
bool ShapeParser::readLineStyles(ReadLine readLine) {
  bool wide = false;
  const std::int32_t m = readCount(&wide);
  if (!allocateTables(-1, m + 1, false, wide)) return false;
  for (std::int32_t i = 1; i <= m; ++i) {
    if (reader.overrun) return false;
    RasterFill* fill = newFill(styleBase + fillCount + i);
    if (!fill) return false;
    const std::int32_t width = readLine(fill);
    setupFillPaint(fill);
    lines[i] = {fill, device.transformLength(width)};
    lineCount = i;
  }
  readFillBitsAndLineBits();
  return !reader.overrun;
}

RasterFill* ShapeParser::newFill(std::int32_t index) {
  if (!display) return nullptr;
  RasterFill* fill = display->takeFill();
  if (!fill) return nullptr;
  display->initFill(fill, rasterContext);
  fill->listLink = *fillList;
  *fillList = fill;
  fill->indexWord = static_cast<std::uint32_t>(index);
  return fill;
}

void ShapeParser::readFillBitsAndLineBits() {
  reader.alignToByte();
  fillBits = static_cast<std::int32_t>(reader.readBits(4));
  lineBits = static_cast<std::int32_t>(reader.readBits(4));
}

bool ShapeParser::allocateTables(std::int32_t fillSlots, std::int32_t lineSlots, bool heapFill, bool heapLine) {
  if (fillSlots >= 0) {
    if (heapFill) {
      freeMemory(heapFills_);
      heapFills_ = nullptr;
      fills = inlineFills_;
      auto* table = static_cast<RasterFill**>(allocateMemory(sizeof(RasterFill*) * static_cast<std::size_t>(fillSlots)));
      if (!table) return false;
      heapFills_ = table;
      fills = table;
    } else {
      fills = inlineFills_;
    }
    std::memset(fills, 0, sizeof(RasterFill*) * static_cast<std::size_t>(fillSlots));
  }
  if (lineSlots >= 0) {
    if (heapLine) {
      freeMemory(heapLines_);
      heapLines_ = nullptr;
      lines = inlineLines_;
      auto* table = static_cast<ShapeLine*>(allocateMemory(sizeof(ShapeLine) * static_cast<std::size_t>(lineSlots)));
      if (!table) return false;
      heapLines_ = table;
      lines = table;
    } else {
      lines = inlineLines_;
    }
    for (std::int32_t i = 0; i < lineSlots; ++i) lines[i] = ShapeLine{};
  }
  return true;
}

bool ShapeParser::readStyles() {
  fillCount = lineCount = 0;
  bool wide = false;
  const std::int32_t n = readCount(&wide);
  if (!allocateTables(n + 1, -1, wide, false)) return false;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (reader.overrun) return false;
    RasterFill* fill = newFill(styleBase + i);
    if (!fill) return false;
    std::uint32_t type = reader.readU8();
    Matrix style;
    if (type & 0x10) {
      fill->kind = FillKind::Gradient;
      fill->gradient.style = static_cast<std::uint8_t>(type);
      fill->setSolidColor(kOpaqueRed);
      fill->kind = FillKind::Gradient;
      reader.readMatrix(style);
      std::int32_t stops = reader.readU8();
      GradientStops& g = fill->gradient.stops;
      std::memset(&g, 0, sizeof g);
      for (std::int32_t k = 0; k < stops && !reader.overrun; ++k) {
        std::uint8_t stopRatio = reader.readU8();
        std::uint32_t rgba = reader.readPackedColor(hasAlpha != 0);
        if (k >= 8) continue;  // read past the ninth and later stops to stay aligned
        g.ratios[k] = stopRatio;
        for (int c = 0; c < 4; ++c) g.colors[k][c] = static_cast<std::uint8_t>(rgba >> (8 * c));
        if ((rgba >> 24) != 255) fill->transparent = 1;
        g.count = static_cast<std::uint8_t>(k + 1);
      }
      colorTransform.applyToGradient(&g);
      if (transformLowersAlpha(colorTransform)) fill->transparent = 1;
      fill->gradient.deviceToGradient = style;
    } else if (type & 0x40) {
      std::uint16_t id = reader.readU16();
      fill->setSolidColor(kOpaqueRed);
      reader.readMatrix(style);
      if (setBitmapFill(fill, type, id, style)) {
        fills[i] = fill;
        fillCount = i;
        continue;
      }
    } else {
      fill->setSolidColor(colorTransform.applyToColor(reader.readPackedColor(hasAlpha != 0)));
    }
    setupFillPaint(fill);
    fills[i] = fill;
    fillCount = i;
  }
  return readLineStyles([this](RasterFill* fill) {
    const std::int32_t width = reader.readU16();
    fill->setSolidColor(colorTransform.applyToColor(reader.readPackedColor(hasAlpha != 0)));
    return width;
  });
}

bool ShapeParser::readMorphStyles() {
  fillCount = lineCount = 0;
  bool wide = false;
  const std::int32_t n = readCount(&wide);
  if (!allocateTables(n + 1, -1, wide, false)) return false;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (reader.overrun) return false;
    RasterFill* fill = newFill(styleBase + i);
    if (!fill) return false;
    std::uint32_t type = reader.readU8();
    Matrix start, end;
    if (type & 0x10) {
      fill->setSolidColor(kOpaqueRed);
      fill->kind = FillKind::Gradient;
      fill->gradient.style = static_cast<std::uint8_t>(type);
      reader.readMatrix(start);
      reader.readMatrix(end);
      std::int32_t stops = reader.readU8();
      GradientStops& g = fill->gradient.stops;
      std::memset(&g, 0, sizeof g);
      for (std::int32_t k = 0; k < stops && !reader.overrun; ++k) {
        std::int32_t startRatio = reader.readU8();
        std::uint32_t startColor = reader.readPackedColor(hasAlpha != 0);
        std::int32_t endRatio = reader.readU8();
        std::uint32_t endColor = reader.readPackedColor(hasAlpha != 0);
        if (k >= 8) continue;
        if ((startColor >> 24) < 255 || (endColor >> 24) != 255) fill->transparent = 1;
        g.ratios[k] = static_cast<std::uint8_t>(startRatio + fixedMultiply(endRatio - startRatio, ratio));
        std::uint32_t rgba = interpolateColor32(startColor, endColor, ratio);
        rgba = colorTransform.applyToColor(rgba);
        for (int c = 0; c < 4; ++c) g.colors[k][c] = static_cast<std::uint8_t>(rgba >> (8 * c));
        g.count = static_cast<std::uint8_t>(k + 1);
      }
      if (transformLowersAlpha(colorTransform)) fill->transparent = 1;
      fill->gradient.deviceToGradient = interpolateMatrix(start, end, ratio);
    } else if (type & 0x40) {
      std::uint16_t id = reader.readU16();
      fill->setSolidColor(kOpaqueRed);
      reader.readMatrix(start);
      reader.readMatrix(end);  // bitmap fills keep the start matrix at every ratio
      if (setBitmapFill(fill, type, id, start)) {
        fills[i] = fill;
        fillCount = i;
        continue;
      }
    } else {
      std::uint32_t startColor = reader.readPackedColor(hasAlpha != 0);
      std::uint32_t endColor = reader.readPackedColor(hasAlpha != 0);
      std::uint32_t rgba = packedOf(interpolateColor16(channelsOf(startColor), channelsOf(endColor), ratio));
      fill->setSolidColor(colorTransform.applyToColor(rgba));
    }
    setupFillPaint(fill);
    fills[i] = fill;
    fillCount = i;
  }
  return readLineStyles([this](RasterFill* fill) {
    const std::int32_t startWidth = reader.readU16();
    const std::int32_t endWidth = reader.readU16();
    const std::uint32_t startColor = reader.readPackedColor(hasAlpha != 0);
    const std::uint32_t endColor = reader.readPackedColor(hasAlpha != 0);
    const std::uint32_t rgba = packedOf(interpolateColor16(channelsOf(startColor), channelsOf(endColor), ratio));
    fill->setSolidColor(colorTransform.applyToColor(rgba));
    return startWidth + fixedMultiply(endWidth - startWidth, ratio);
  });
}

void ShapeParser::setupFillPaint(RasterFill* fill) {
  if (fill->kind == FillKind::RasterImage) {
    paintImage(fill, false, true);
    return;
  }
  if (!rasterContext || !display) return;
  if (fill->kind == FillKind::Gradient) {
    Matrix d = version >= 7 ? device : display->toPixelMatrix(device);
    Matrix g = fill->gradient.deviceToGradient;
    g.tx = shiftLeft(g.tx, 8);
    g.ty = shiftLeft(g.ty, 8);
    d.tx = shiftLeft(d.tx, 8);
    d.ty = shiftLeft(d.ty, 8);
    Matrix p = Matrix::concat(g, d);
    if (version >= 7) p = display->toPixelMatrix(p);
    fill->gradient.deviceToGradient = Matrix::invert(p);
  }
  display->prepareFill(fill);
}

void ShapeParser::paintImage(RasterFill* fill, bool imageAlpha, bool imagePixels) {
  if (!rasterContext || !display) return;
  Matrix d = version >= 7 ? device : display->toPixelMatrix(device);
  Matrix b = fill->image.deviceToImage;
  Matrix p;
  // Translations shifted by 16 must fit, negative ones as much as positive ones.
  auto fits = [](std::int32_t t) { return t >= -0x8000 && t <= 0x7fff; };
  if (fits(b.tx) && fits(b.ty)) {
    b.tx = shiftLeft(b.tx, 16);
    b.ty = shiftLeft(b.ty, 16);
    d.tx = shiftLeft(d.tx, 16);
    d.ty = shiftLeft(d.ty, 16);
    p = Matrix::concat(b, d);
  } else {
    // Large translations: the same product in floating point, translations scaled by 2^16.
    const double in = 1.0 / 65536.0;
    double da = d.a * in, db = d.b * in, dc = d.c * in, dd = d.d * in;
    p.a = toInt32(da * b.a + dc * b.b);
    p.b = toInt32(db * b.a + dd * b.b);
    p.c = toInt32(da * b.c + dc * b.d);
    p.d = toInt32(db * b.c + dd * b.d);
    p.tx = toInt32((da * b.tx + dc * b.ty + d.tx) * 65536.0);
    p.ty = toInt32((db * b.tx + dd * b.ty + d.ty) * 65536.0);
  }
  if (version >= 7) p = display->toPixelMatrix(p);
  fill->image.deviceToImage = Matrix::invert(p);
  if (transformLowersAlpha(colorTransform) || imageAlpha) fill->transparent = 1;
  if (!imagePixels) {
    fill->kind = FillKind::Solid;
    fill->setSolidColor(kOpaqueRed);
  }
  display->prepareFill(fill);
}

std::int32_t ShapeParser::readShapeRecord(QuadCurve* edge) {
  if (reader.overrun) return kShapeRecordEnd;
  if (reader.readBits(1)) {
    bool straight = reader.readBits(1) != 0;
    std::int32_t n = static_cast<std::int32_t>(reader.readBits(4)) + 2;
    if (straight) {
      Point delta;
      if (reader.readBits(1)) {
        delta.x = reader.readSignedBits(n);
        delta.y = reader.readSignedBits(n);
      } else if (reader.readBits(1)) {
        delta.y = reader.readSignedBits(n);
      } else {
        delta.x = reader.readSignedBits(n);
      }
      point = point + delta;
      Point end = device.transformPoint(point);
      edge->anchor0 = devicePoint;
      edge->anchor1 = end;
      edge->control = midpoint(devicePoint, end);
      edge->isLine = 1;
      devicePoint = end;
    } else {
      Point c{reader.readSignedBits(n), reader.readSignedBits(n)};
      Point a{reader.readSignedBits(n), reader.readSignedBits(n)};
      Point control = point + c;
      point = control + a;
      edge->anchor0 = devicePoint;
      edge->control = device.transformPoint(control);
      edge->anchor1 = device.transformPoint(point);
      edge->isLine = 0;
      devicePoint = edge->anchor1;
    }
    // An edge cut off by the definition's end is not drawn.
    return reader.overrun ? kShapeRecordEnd : 0;
  }
  std::int32_t flags = static_cast<std::int32_t>(reader.readBits(5));
  if (flags == 0 || reader.overrun) return kShapeRecordEnd;
  if (flags & 0x01) {
    std::int32_t n = static_cast<std::int32_t>(reader.readBits(5));
    point.x = reader.readSignedBits(n);
    point.y = reader.readSignedBits(n);
    devicePoint = device.transformPoint(point);
  }
  if (flags & 0x02) fill0Index = static_cast<std::int32_t>(reader.readBits(fillBits));
  if (flags & 0x04) fill1Index = static_cast<std::int32_t>(reader.readBits(fillBits));
  if (flags & 0x08) lineIndex = static_cast<std::int32_t>(reader.readBits(lineBits));
  if (flags & 0x10) {
    styleBase += fillCount + lineCount;
    if (!readStyles()) return kShapeRecordEnd;
  }
  return reader.overrun ? kShapeRecordEnd : flags;
}

void ShapeParser::resetStyles(bool maskMode) {
  if (maskMode) {
    if (!maskFill_) maskFill_ = createMaskFill(display, fillList);
    for (std::int32_t i = 1; i <= fillCount; ++i) fills[i] = maskFill_;
  }
  for (std::int32_t i = 1; i <= lineCount; ++i) lines[i] = ShapeLine{};
}

namespace {

bool beyondEdgeRange(const Rect* bounds) {
  return bounds && (bounds->xmin < -kEdgeCoordinateLimit || bounds->xmax > kEdgeCoordinateLimit ||
                    bounds->ymin < -kEdgeCoordinateLimit || bounds->ymax > kEdgeCoordinateLimit);
}

// The fills an outline's edges get. The builder has one set of fill slots, shared by fills and strokes,
// so the fill sides are kept here and handed back to it before each filled edge.
struct FillSides {
  RasterFill* first = nullptr;
  RasterFill* second = nullptr;
  FillRule rule = FillRule::EvenOdd;
};

// Fill sides from the current slots: a lone fill goes first; two fills bound one side each.
FillSides chooseFills(RasterFill* first, RasterFill* second, bool glyphMode) {
  if (!first && second) {
    first = second;
    second = nullptr;
  }
  return {first, second, second ? FillRule::TwoSided : (glyphMode ? FillRule::NonZero : FillRule::EvenOdd)};
}

void useFills(EdgeBuilder& builder, const FillSides& sides) {
  builder.firstFill = sides.first;
  builder.secondFill = sides.second;
  builder.rule = sides.rule;
}

// A stroke's outline is filled with the line alone, non-zero.
void useLine(EdgeBuilder& builder, RasterFill* lineFill) {
  builder.firstFill = lineFill;
  builder.secondFill = nullptr;
  builder.rule = FillRule::NonZero;
}

}  // namespace

void ShapeParser::buildEdges(bool withStyles, const Rect* bounds, bool maskMode) {
  if (!display) return;
  RasterEdge* scratch = nullptr;
  EdgeBuilder builder(display->edgeDisplay(), edgeOutput ? edgeOutput : &scratch);
  builder.rangeCheck = beyondEdgeRange(bounds) ? 1 : 0;
  rangeCheck = builder.rangeCheck;
  rasterContext = display->rasterContext();
  fillList = nodeFills ? nodeFills : &ownFills;
  if (withStyles) {
    if (!readStyles()) return;
    if (maskMode) resetStyles(false);
    if (maskLayer) resetStyles(true);
  } else {
    readFillBitsAndLineBits();
  }
  bool stroking = false;
  FillSides sides;
  RasterFill* lineFill = nullptr;
  for (;;) {
    QuadCurve edge;
    std::int32_t r = readShapeRecord(&edge);
    if (r == kShapeRecordEnd) break;
    if (r == 0) {
      if (sides.first) {
        useFills(builder, sides);
        builder.addFillCurve(edge);
      }
      if (stroking) {
        useLine(builder, lineFill);
        builder.strokeSegment(edge);
      }
      continue;
    }
    if ((r & 0x10) && withStyles) {
      // New tables bring new fills: a mask stays a mask.
      if (maskMode) resetStyles(false);
      if (maskLayer) resetStyles(true);
    }
    if (r & 0x06) {
      fill0 = fillAt(fill0Index);
      fill1 = fillAt(fill1Index);
      sides = chooseFills(fill0, fill1, glyphMode != 0);
      fillRule = sides.rule;
    }
    if (r & 0x09) {
      if (stroking) {
        useLine(builder, lineFill);
        builder.endPath();
      }
      ShapeLine line = lineAt(lineIndex);
      stroking = line.fill && !maskMode;
      lineFill = line.fill;
      if (stroking) builder.setLineStyle(line.width, line.fill);
    }
  }
  if (stroking) {
    useLine(builder, lineFill);
    builder.endPath();
  }
}

void ShapeParser::buildMorphEdges(const Rect* bounds) {
  if (!display) return;
  std::uint32_t offset = reader.readU32();
  std::int64_t endStart = static_cast<std::int64_t>(reader.position) + offset;
  // The end records must lie inside the definition.
  if (reader.overrun || endStart >= reader.dataLength) return;
  ShapeParser endShape(display, movie, reader.data, reader.dataLength, static_cast<std::int32_t>(endStart), device);
  endShape.readFillBitsAndLineBits();

  RasterEdge* scratch = nullptr;
  EdgeBuilder builder(display->edgeDisplay(), edgeOutput ? edgeOutput : &scratch);
  builder.rangeCheck = beyondEdgeRange(bounds) ? 1 : 0;
  rangeCheck = builder.rangeCheck;
  rasterContext = display->rasterContext();
  fillList = nodeFills ? nodeFills : &ownFills;
  // The end parser's own records never add styles; its fills stay none.
  endShape.rasterContext = rasterContext;
  if (!readMorphStyles()) return;
  if (maskLayer) resetStyles(true);
  bool stroking = false;
  FillSides sides;
  RasterFill* lineFill = nullptr;
  for (;;) {
    QuadCurve start;
    std::int32_t r = readShapeRecord(&start);
    if (r == kShapeRecordEnd) break;
    if (r == 0) {
      QuadCurve end;
      std::int32_t e = endShape.readShapeRecord(&end);
      if (e != 0 && e != kShapeRecordEnd) e = endShape.readShapeRecord(&end);
      if (e != 0) end = start;  // the end shape ran short: this edge does not move
      QuadCurve edge;
      edge.anchor0 = interpolatePoint(end.anchor0, start.anchor0, ratio);
      edge.control = interpolatePoint(end.control, start.control, ratio);
      edge.anchor1 = interpolatePoint(end.anchor1, start.anchor1, ratio);
      edge.isLine = start.isLine && end.isLine;
      if (sides.first) {
        useFills(builder, sides);
        builder.addFillCurve(edge);
      }
      if (stroking) {
        useLine(builder, lineFill);
        builder.strokeSegment(edge);
      }
      continue;
    }
    if (r & 0x06) {
      fill0 = fillAt(fill0Index);
      fill1 = fillAt(fill1Index);
      if (fill1 == fill0) fill1 = nullptr;
      sides = chooseFills(fill0, fill1, glyphMode != 0);
      fillRule = sides.rule;
    }
    if (r & 0x09) {
      if (stroking) {
        useLine(builder, lineFill);
        builder.endPath();
      }
      ShapeLine line = lineAt(lineIndex);
      stroking = line.fill && line.width > 0;
      lineFill = line.fill;
      if (stroking) builder.setLineStyle(line.width, line.fill);
    }
  }
  if (stroking) {
    useLine(builder, lineFill);
    builder.endPath();
  }
}

RasterFill* createMaskFill(ShapeDisplay* display, RasterFill** list) {
  if (!display) return nullptr;
  RasterFill* fill = display->takeFill();
  if (!fill) return nullptr;
  RasterContext* context = display->rasterContext();
  display->initFill(fill, context);
  fill->listLink = *list;
  *list = fill;
  fill->indexWord = 0;
  fill->kind = FillKind::Mask;
  fill->transparent = 1;
  if (context) display->prepareFill(fill);
  return fill;
}
