#pragma once
// Edges and fills shared by the edge builders (outlines, strokes, text, drawing
// lists) and the scanline rasteriser. Builders fill RasterEdges in device
// sub-pixels; the rasteriser walks them and paints through the RasterFills.
#include <cstddef>
#include <cstdint>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"

class RasterContext;
struct RasterImage;
struct ChannelTables;
struct GradientRamp;
struct ExternalImage;
struct RasterFill;

// How the crossings of an edge change the coverage of its fills.
enum class FillRule : uint8_t {
  TwoSided = 0,  // bounds the first fill on one side, the second on the other
  EvenOdd = 1,   // each crossing toggles the first fill
  NonZero = 2,   // each crossing adds the edge direction to a winding count
};

enum class FillKind : uint8_t {
  Solid = 0,
  RasterImage = 1,
  Gradient = 2,
  Mask = 3,  // coverage only, never painted
};

// The bounds of an edge coordinate: edges keep their coordinates in 16 bits.
constexpr int kEdgeCoordinateLimit = 32000;

// One edge of an outline. Always y0 < y1: builders order the ends by y (direction
// -1 when they swapped them) and never emit horizontal edges.
struct RasterEdge {
  RasterEdge* next;          // next edge of the same object
  RasterEdge* nextInBucket;  // only while the edge waits in a row bucket
  RasterFill* firstFill;
  RasterFill* secondFill;  // FillRule::TwoSided only, then never null
  int16_t x0, y0;
  int16_t cx, cy;  // control point, ignored when straight
  int16_t x1, y1;
  uint8_t straight;
  FillRule rule;
  int8_t direction;   // +1, or -1 when the ends were swapped
  int16_t lineWidth;  // kept only for vector output
};

// The compositing pixel: channels 0..255, colour premultiplied by alpha. Handled
// as two 32-bit words, blue | green << 16 and red | alpha << 16 (little-endian
// lanes), masked with 0x00ff00ff, so 8 spare bits above each channel hold sums.
struct RasterPixel {
  uint16_t blue;
  uint16_t green;
  uint16_t red;
  uint16_t alpha;
};
static_assert(sizeof(RasterPixel) == 8);

// Gradient definition: up to 8 stops of ratio 0..255 and colour (red, green,
// blue, alpha bytes).
struct GradientStops {
  uint8_t count;
  uint8_t ratios[8];
  uint8_t reserved[3];
  uint8_t colors[8][4];
};

// Per-channel colour transform: multipliers 8.8 fixed point (256 = 1.0), addends
// added to 0..255 channel values.
struct ChannelTransform {
  static constexpr uint32_t kHasMultiply = 1;  // some multiplier differs from 256
  static constexpr uint32_t kHasAdd = 2;       // some addend differs from 0

  uint32_t flags;
  int16_t alphaMultiplier, alphaAddend;
  int16_t redMultiplier, redAddend;
  int16_t greenMultiplier, greenAddend;
  int16_t blueMultiplier, blueAddend;

  void setIdentity();
  void applyToPixels(RasterPixel* pixels, int count) const;
  uint32_t applyToColor(uint32_t rgba) const;  // packed, red in the lowest byte
  void applyToGradient(GradientStops* stops) const;
  void updateFlags();
  void concat(const ChannelTransform& other);  // this applied after other
  bool equals(const ChannelTransform& other) const;
};

// Paints [x0, x1) of the current target row directly.
using RasterSpanProc = void (*)(RasterFill* fill, int x0, int x1);
// Blends (opaque kinds: writes) the fill's colours for [x0, x1) into a buffer.
using RasterColorProc = void (*)(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
// The colour of one pixel of the current row.
using RasterPixelProc = void (*)(RasterFill* fill, int x, RasterPixel* out);

// A pair of 16.16 image coordinates that fetchers advance once per pixel.
struct RasterSourcePosition {
  int32_t x;
  int32_t y;
};

// What the fetch and copy procedures of an image fill read.
struct RasterImageSampling {
  RasterFill* fill;
  Fixed xStep;  // the device-to-image matrix's a
  Fixed yStep;  // and b
  const uint8_t* pixelRows;
  int rowBytes;
  const uint8_t* firstPaletteEntry;  // indexed images: entries of blue, green, red, alpha
  int width;
  int height;
  const uint8_t* inverseCube;  // the target palette's (8-bit targets)
  ExternalImage* externalImage;
};

using RasterFetchProc = void (*)(const RasterImageSampling* sampling,
                                 RasterSourcePosition* position, int count,
                                 RasterPixel* out);
using RasterCopyProc = void (*)(const RasterImageSampling* sampling,
                                RasterSourcePosition* position, int count,
                                uint8_t* target);

// One paint source of a drawn object.
struct RasterFill {
  // The end of a chain of mask clips (a mask added at the top level clips with it).
  static RasterFill* clipChainEnd() { return reinterpret_cast<RasterFill*>(uintptr_t{1}); }

  RasterContext* context;
  RasterFill* coveringLink;  // the rasteriser's covering list
  RasterFill* listLink;      // the owning object's fill list
  uint32_t indexWord;        // layer id << 16 | fill index within the object
  // Owned by the rasteriser while the fill covers: when it came into the
  // covering list, and whether it waits among the fills hidden below the list.
  // Kept beside the other covering fields, which every crossing reads.
  uint32_t coveringOrder;
  RasterFill* clipFill;      // null, a FillKind::Mask fill, or clipChainEnd()
  uint8_t transparent;
  int8_t coveringState;  // flag or winding count, owned by the rasteriser
  FillKind kind;
  uint8_t prepared;
  uint8_t coveringHidden;
  RasterSpanProc spanProc;
  RasterColorProc colorProc;
  RasterPixel color;        // solid colour; cache of the last computed pixel otherwise
  uint32_t cachedPixelKey;  // pixel row << 16 | column; 0x80008000 for none

  // Kind-specific parts.
  struct SolidPart {
    uint8_t pattern[4][16];  // 4 rows of 4 target pixels in the target's encoding
  };
  struct ImagePart {
    uint8_t style;  // bit 1 never smooth; bit 0 clipped (set) or repeating
    uint8_t bilinear;
    RasterImage* image;
    Matrix deviceToImage;
    ChannelTransform transform;
    ChannelTables* tables;
    RasterFetchProc fetch;
    RasterCopyProc directCopy;
    RasterImageSampling sampling;
  };
  struct GradientPart {
    uint8_t style;  // 0x12 radial, else linear
    Matrix deviceToGradient;
    GradientStops stops;
    GradientRamp* ramp;
    // The last span painted, for linear gradients whose colour does not change
    // down the column: its row and render (RasterContext::renderSerial).
    const uint8_t* paintedRow;
    int paintedX0, paintedX1;
    uint32_t paintedSerial;
  };
  // Kept side by side (not overlaid) so every part stays a plain value whatever
  // the geometry types look like.
  SolidPart solid;
  ImagePart image;
  GradientPart gradient;

  void init(RasterContext* owner);
  // A solid fill of the colour (red in the lowest byte), premultiplied when not opaque.
  void setSolidColor(uint32_t rgba);
  void prepare();
  void release();

  static void paintSolidSpan(RasterFill* fill, int x0, int x1);
  static void paintImageSpan(RasterFill* fill, int x0, int x1);
  static void paintGradientSpan(RasterFill* fill, int x0, int x1);
  static void blendSolid(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
  static void blendImage(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
  static void imageColors(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
  static void blendGradient(RasterFill* fill, int x0, int x1, RasterPixel* pixels);
  static void solidPixel(RasterFill* fill, int x, RasterPixel* out);
  static void imagePixel(RasterFill* fill, int x, RasterPixel* out);
  static void gradientPixel(RasterFill* fill, int x, RasterPixel* out);
};
