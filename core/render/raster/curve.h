#pragma once
// Quadratic Bezier segments in device sub-pixels: every outline the renderer
// draws (shape edges, glyphs, drawing lists, stroke outlines) is made of them.
#include <cstdint>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"

struct QuadCurve {
  Point anchor0;
  Point control;
  Point anchor1;
  int isLine = 0;  // a straight segment; its control is the midpoint of the anchors

  static void makeCurve(Point anchor0, Point control, Point anchor1, QuadCurve* out);
  // The control becomes the midpoint of the anchors (integer halves).
  static void makeLine(Point anchor0, Point anchor1, QuadCurve* out);

  // The anchors' box; a curve's box is widened to hold its control point.
  void bounds(Rect* out) const;
  // How far the control point strays from the chord midpoint (0 for lines).
  int flatness() const;
  // De Casteljau at 1/2 with arithmetic halving; both halves keep isLine.
  void splitHalf(QuadCurve* first, QuadCurve* second) const;
  // De Casteljau at t (16.16).
  void splitAt(Fixed t, QuadCurve* first, QuadCurve* second) const;
  // Anchors exchanged; out may be this curve.
  void reverse(QuadCurve* out) const;
  // Crossings of a ray from point towards +x.
  int rayCrossings(Point point, int depth) const;
  // The same curve as a cubic: anchor 0, two controls, anchor 1.
  void toCubic(Point out[4]) const;
  // A curve bent enough against its chord length to be halved before offsetting.
  bool needsSplit() const;
  // This curve moved onto new anchors for one side of a stroke.
  void offsetTo(Point newAnchor0, Point newAnchor1, QuadCurve* out) const;
  // In place: a vertical line at x, its ends kept within the edge range.
  void flattenToVertical(std::int32_t x);
};
