#pragma once
// Vector drawing issued by script on a clip: pen moves, segments, fills and line styles kept in
// twips, turned into the owner's edges and fills for each device transform.
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/render/raster/raster_edge.h"

class DisplayNode;

enum class DrawingCommandKind : std::uint32_t {
  SolidFill = 0,        // no-fill flag, RGB, alpha 0..100
  GradientFill = 1,     // no-fill flag, linear flag; matrix and stops
  MovePen = 2,          // x, y
  StraightSegment = 3,  // x, y, advance-pen flag
  CurveSegment = 4,     // control x, control y, anchor x, anchor y
  SetStroke = 5,        // width (twips), RGB, alpha 0..100, no-line flag
  FinishFill = 6,
  CloseFill = 7,  // a placeholder the renderer may turn into a closing segment
};

struct DrawingCommand {
  DrawingCommandKind kind;
  std::int32_t args[4];
  Matrix* matrix;  // GradientFill only (heap, twips)
  GradientStops* stops;
};

class DrawingList {
 public:
  static constexpr std::int32_t kGrowth = 50;

  // Lists live in the player's memory: made by create, freed by destroy.
  static DrawingList* create(DisplayNode* owner);
  static void destroy(DrawingList* list);
  explicit DrawingList(DisplayNode* owner);
  ~DrawingList();
  DrawingList(const DrawingList&) = delete;
  DrawingList& operator=(const DrawingList&) = delete;

  void addSolidFill(std::uint32_t rgb, std::int32_t alpha, bool noFill);
  // alphas are clamped to 0..100 in place, up to the first ratio outside 0..255, which appends
  // nothing.
  void addGradientFill(bool linear, std::int32_t count, const std::uint32_t* colors, std::int32_t* alphas,
                       const std::int32_t* ratios, Fixed a, Fixed b, Fixed c, Fixed d, std::int32_t tx,
                       std::int32_t ty, bool noFill);
  // Coordinates in twips; a command with a coordinate that is not finite is dropped.
  void movePen(double x, double y);
  void addStraightSegment(double x, double y, bool advance);
  void addCurveSegment(double controlX, double controlY, double anchorX, double anchorY);
  // Width in whole pixels.
  void setStroke(std::int32_t width, std::uint32_t rgb, std::int32_t alpha, bool noLine);
  void finishFill();
  void removeAll();
  // A copy for a duplicated clip; null when memory ran out.
  DrawingList* clone(DisplayNode* newOwner) const;
  // False when the command could not be stored (the list has then lost all its commands).
  bool append(DrawingCommandKind kind, std::int32_t a0, std::int32_t a1, std::int32_t a2, std::int32_t a3,
              Matrix* matrix = nullptr, GradientStops* stops = nullptr);
  // The owner's edges and fills for the transform; with maskFlag, fills are built but lines are
  // not stroked.
  void buildRenderData(const Matrix& transform, const ChannelTransform& colors, bool maskFlag);

  DrawingCommand* commands = nullptr;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
  Rect bounds;
  DisplayNode* owner = nullptr;
  Point pen;
  std::int32_t lineWidth = 0;
  std::uint8_t invalidateOwner = 1;

 private:
  void freeCommands();
  void invalidate();
};

// 0..100 to 0..255.
std::int32_t drawingAlphaTo255(std::int32_t alpha);
