#pragma once
#include <algorithm>

// A rectangle of window pixels, left and top inside, right and bottom outside.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool isEmpty() const { return right <= left || bottom <= top; }
  // The smallest rectangle holding both; an empty side adds nothing.
  constexpr PixelRect united(const PixelRect& o) const {
    if (o.isEmpty()) return *this;
    if (isEmpty()) return o;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
  }
  // The common part, or the empty rectangle.
  constexpr PixelRect intersected(const PixelRect& o) const {
    PixelRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    return r.isEmpty() ? PixelRect{} : r;
  }
};
