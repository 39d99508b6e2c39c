#pragma once
// Reads shape, morph-shape and glyph definitions into raster edges and fills.
#include <cstdint>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"
#include "core/movie/stream_reader.h"
#include "core/render/raster/curve.h"
#include "core/render/raster/edge_builder.h"
#include "core/render/raster/raster_edge.h"

class Movie;

// What the parser needs of the stage display, its rasteriser and the dictionary.
class ShapeDisplay {
 public:
  virtual ~ShapeDisplay() = default;
  // The display the edge builder takes edges from (null: nothing is built).
  virtual EdgeDisplay* edgeDisplay() = 0;
  // A fill from the display's fill pool; null when the pool is exhausted.
  virtual RasterFill* takeFill() = 0;
  // StageDisplay::freeFillList: gives a list (linked by listLink) back to the pool.
  virtual void freeFillList(RasterFill* list) = 0;
  // The display's RasterContext while it has a target; null otherwise.
  virtual RasterContext* rasterContext() = 0;
  // RasterFill::init on the context, and RasterFill::prepare.
  virtual void initFill(RasterFill* fill, RasterContext* context) = 0;
  virtual void prepareFill(RasterFill* fill) = 0;
  // RasterContext::toPixelMatrix.
  virtual Matrix toPixelMatrix(const Matrix& m) = 0;
  // The decoded image of a Bitmap record of the movie (decoding it on first use), or null when
  // the id names no bitmap; hasPixels false when it could not be decoded.
  virtual RasterImage* bitmapImage(Movie* movie, std::uint16_t id, bool* hasAlpha, bool* hasPixels) = 0;
};

// One line-table entry: the stroke's fill and its width in device units.
struct ShapeLine {
  RasterFill* fill = nullptr;
  std::int32_t width = 0;
};

// readShapeRecord answers this at the end of the records.
inline constexpr std::int32_t kShapeRecordEnd = 128;

class ShapeParser {
 public:
  // data holds the definition up to end (the defining tag's end); reading starts at position.
  ShapeParser(ShapeDisplay* display, Movie* movie, const std::uint8_t* data, std::int32_t end,
              std::int32_t position, const Matrix& device);
  ~ShapeParser();
  ShapeParser(const ShapeParser&) = delete;
  ShapeParser& operator=(const ShapeParser&) = delete;

  bool readStyles();
  bool readMorphStyles();
  // 0 for an edge (written to edge), kShapeRecordEnd at the end (also when the data ran out), else
  // the style-change flags.
  std::int32_t readShapeRecord(QuadCurve* edge);
  // The node's edges and fills: edges to *edgeOutput, fills to *nodeFills (null: the parser keeps
  // them and gives them back when it goes). maskLayer: the node has a clip depth.
  void buildEdges(bool withStyles, const Rect* bounds, bool maskMode);
  // A morph definition (the u32 offset first) at ratio.
  void buildMorphEdges(const Rect* bounds);
  void setupFillPaint(RasterFill* fill);
  void resetStyles(bool maskMode);

  StreamReader reader;
  ShapeDisplay* display;
  std::int32_t rangeCheck = 0;
  RasterFill* fill0 = nullptr;
  RasterFill* fill1 = nullptr;
  FillRule fillRule = FillRule::EvenOdd;
  RasterEdge** edgeOutput = nullptr;
  Movie* movie;
  RasterFill* ownFills = nullptr;
  RasterFill** fillList = nullptr;
  RasterFill** nodeFills = nullptr;
  bool maskLayer = false;
  Matrix device;
  ChannelTransform colorTransform;
  Fixed ratio = 0;
  RasterContext* rasterContext = nullptr;
  std::int32_t styleBase = 0;
  std::int32_t lineCount = 0;
  std::int32_t fillCount = 0;
  RasterFill** fills;
  ShapeLine* lines;
  std::int32_t fillBits = 0;
  std::int32_t lineBits = 0;
  std::int32_t hasAlpha = 0;
  std::int32_t lineIndex = 0;
  std::int32_t fill0Index = 0;
  std::int32_t fill1Index = 0;
  Point point;
  Point devicePoint;
  std::int32_t glyphMode = 0;
  std::int32_t version = 0;

  // The fill of a slot, or null for slot 0 and for an index past the table (no style).
  RasterFill* fillAt(std::int32_t index) const;
  ShapeLine lineAt(std::int32_t index) const;

 private:
  bool allocateTables(std::int32_t fillSlots, std::int32_t lineSlots, bool heapFills, bool heapLines);
  void freeHeapTables();
  RasterFill* newFill(std::int32_t index);
  // The image part of setupFillPaint; the style matrix waits in deviceToImage until then.
  void paintImage(RasterFill* fill, bool imageAlpha, bool imagePixels);
  void readFillBitsAndLineBits();
  // A style count: a u8, or after 255 a u16, which sets *wide (the table goes on the heap).
  std::int32_t readCount(bool* wide);
  // Makes fill a bitmap fill when the display has the image; false leaves it as it was.
  bool setBitmapFill(RasterFill* fill, std::uint32_t type, std::uint16_t id, const Matrix& style);
  // The line style table and the index bit counts after it; readLine reads one style into its
  // fill's colour and returns the style's width.
  template <class ReadLine>
  bool readLineStyles(ReadLine readLine);

  RasterFill* inlineFills_[256];
  ShapeLine inlineLines_[256];
  RasterFill** heapFills_ = nullptr;
  ShapeLine* heapLines_ = nullptr;
  RasterFill* maskFill_ = nullptr;
};

// A mask fill from the display's pool bound to its RasterContext, pushed on the list.
RasterFill* createMaskFill(ShapeDisplay* display, RasterFill** list);
