#pragma once
#include <cstdint>

#include "core/foundation/fixed.h"

// Points, rectangles and matrices in twips (1/20 pixel), scales and matrix terms in Fixed.
// Coordinate sums wrap as 32-bit integers. A default Rect is empty, a default Matrix the identity.

inline constexpr std::int32_t kEmptyRectCoordinate = 0x7FFFFFF;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend constexpr bool operator==(const Point&, const Point&) = default;
  friend constexpr Point operator+(Point p, Point q) { return {wrapAdd(p.x, q.x), wrapAdd(p.y, q.y)}; }
  friend constexpr Point operator-(Point p, Point q) { return {wrapSub(p.x, q.x), wrapSub(p.y, q.y)}; }
};

// Names a point of a Rect for Rect::anchorPoint; a middle is (low + high) >> 1. Any value past
// MinXMidY names the centre.
enum class RectAnchor : std::int32_t {
  MinXMaxY = 0,
  MaxXMaxY = 1,
  MaxXMinY = 2,
  MinXMinY = 3,
  MidXMaxY = 4,
  MaxXMidY = 5,
  MidXMinY = 6,
  MinXMidY = 7,
  Center = 8,
};

struct Rect {
  std::int32_t xmin = kEmptyRectCoordinate;
  std::int32_t xmax = kEmptyRectCoordinate;
  std::int32_t ymin = kEmptyRectCoordinate;
  std::int32_t ymax = kEmptyRectCoordinate;

  friend constexpr bool operator==(const Rect&, const Rect&) = default;

  constexpr bool isEmpty() const { return xmin == kEmptyRectCoordinate; }

  void setFromCorners(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
  void setFromPoint(Point p);
  void setEmpty();
  void setHuge();
  // offset, inset and outset leave an empty Rect as it is.
  void offset(std::int32_t dx, std::int32_t dy);
  void inset(std::int32_t n);
  void outset(std::int32_t n);
  // Empties the Rect when xmax < xmin or ymax < ymin.
  void normalizeEmpty();
  Point anchorPoint(RectAnchor anchor) const;
  // An empty Rect becomes the point; otherwise each axis grows to reach it.
  void includePoint(Point p);
  // Edges count as inside; an empty Rect contains nothing.
  bool containsPoint(Point p) const;
  std::int32_t diagonalLength() const;

  // The bounding Rect; an empty operand gives the other.
  static Rect unite(const Rect& r, const Rect& s);
  // Empty when either is empty or they do not meet.
  static Rect intersect(const Rect& r, const Rect& s);
  // True when they share at least a boundary point; false when either is empty.
  static bool overlaps(const Rect& r, const Rect& s);
  // Both non-empty with every field within the tolerance, or both empty.
  static bool nearlyEquals(const Rect& r, const Rect& s, std::int32_t tolerance);
  // Length of (horizontal gap, vertical gap); a gap is 0 on an axis where the two overlap.
  static std::int32_t gapDistance(const Rect& r, const Rect& s);
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct Matrix {
  Fixed a = kFixedOne;
  Fixed b = 0;
  Fixed c = 0;
  Fixed d = kFixedOne;
  std::int32_t tx = 0;
  std::int32_t ty = 0;

  friend constexpr bool operator==(const Matrix&, const Matrix&) = default;

  static constexpr Matrix identity() { return Matrix{}; }

  void setIdentity();
  void setScale(Fixed sx, Fixed sy);
  void setRotation(FixedAngle angle);
  // Maps from onto to (a zero-sized from counts as one twip).
  void setRectMapping(const Rect& from, const Rect& to);

  Point transformPoint(Point p) const;
  Point transformVector(Point v) const;
  Rect transformRect(const Rect& r) const;
  std::int32_t transformLength(std::int32_t n) const;
  // |b| <= 16, |c| <= 16, a > 0 and d > 0.
  bool isUprightScale() const;

  // The Matrix that applies first, then second.
  static Matrix concat(const Matrix& first, const Matrix& second);
  // The inverse; a singular matrix with skew inverts to the identity, a zero scale saturates.
  static Matrix invert(const Matrix& m);
  static bool nearlyEquals(const Matrix& m, const Matrix& n, std::int32_t tolerance);
};

// Points and vectors; lengths are in the units of the coordinates.
Point scalePoint(Point p, Fixed s);
// q + (p - q) t per coordinate: t = 0 gives q, t = 1.0 gives p.
Point interpolatePoint(Point p, Point q, Fixed t);
std::int32_t fastVectorLength(Point v);
std::int32_t vectorLength(Point v);
std::int32_t pointDistance(Point p, Point q);
std::int32_t fastPointDistance(Point p, Point q);
FixedAngle pointAngle(Point p);
FixedAngle pointAngle(Point p, Point origin);
Point pointFromPolar(std::int32_t length, FixedAngle angle);
Point pointFromPolar(std::int32_t length, FixedAngle angle, Point origin);
// Scales v to the length; a zero vector stays as it is.
void setVectorLength(Point& v, std::int32_t length);
