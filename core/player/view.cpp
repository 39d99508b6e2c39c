// Zooming the view: into a rectangle of the stage, by a factor, back to the whole stage, and the
// stage at its own pixel size.
#include "core/player/player.h"

namespace {

// Turns zoom requests into a zoomRect in twips and applies it through updateView. zoomBy works out
// the stage area now visible and hands a scaled size and a centre to zoomToRect, which keeps the
// result inside the frame or falls back to resetZoom. Both of those leave unscaled mode by
// clearing the low four bits of viewMode.
bool isUnscaled(std::int32_t viewMode) {
  return (viewMode & 0xf) == static_cast<std::int32_t>(ViewScaling::Unscaled);
}

}  // namespace

void Player::zoomToRect(std::int32_t width, std::int32_t height, std::int32_t cx, std::int32_t cy) {
  if (isUnscaled(viewMode)) viewMode &= ~0xf;
  Rect view;
  hostViewRect(&view);
  // The deepest zoom shows one twip per pixel.
  if (!view.isEmpty()) {
    if (width < view.xmax - view.xmin) width = view.xmax - view.xmin;
    if (height < view.ymax - view.ymin) height = view.ymax - view.ymin;
  }
  std::int32_t hw = width / 2, hh = height / 2;
  Rect z;
  z.xmin = wrapSub(cx, hw);
  z.xmax = wrapAdd(cx, hw);
  z.ymin = wrapSub(cy, hh);
  z.ymax = wrapAdd(cy, hh);
  const Rect& frame = rootMovie.frameRect;
  // Slides the window back inside the frame at its full size: with a frame of 0 to 11000 and a
  // width of 4000, a centre of 1000 gives -1000 to 3000, moved to 0 to 4000. The intersection
  // below trims a window larger than the frame.
  if (z.xmin < frame.xmin) {
    z.xmin = frame.xmin;
    z.xmax = wrapAdd(frame.xmin, 2 * hw);
  }
  if (z.xmax > frame.xmax) {
    z.xmin = wrapSub(z.xmin, wrapSub(z.xmax, frame.xmax));
    z.xmax = frame.xmax;
  }
  if (z.ymin < frame.ymin) {
    z.ymin = frame.ymin;
    z.ymax = wrapAdd(frame.ymin, 2 * hh);
  }
  if (z.ymax > frame.ymax) {
    z.ymin = wrapSub(z.ymin, wrapSub(z.ymax, frame.ymax));
    z.ymax = frame.ymax;
  }
  zoomRect = Rect::intersect(frame, z);
  if (zoomRect.isEmpty() || (zoomRect.xmax - zoomRect.xmin >= frame.xmax - frame.xmin &&
                             zoomRect.ymax - zoomRect.ymin >= frame.ymax - frame.ymin)) {
    resetZoom();
    return;
  }
  updateView(2);
}

// The factor scales the visible extent, so a value below one zooms in. The point is in view
// pixels; null keeps the current centre.
void Player::zoomBy(Fixed factor, const Point* at) {
  Rect view;
  hostViewRect(&view);
  Matrix camera;
  display.pixelMatrix(camera);
  Matrix back = Matrix::invert(camera);
  Rect visible = back.transformRect(view);
  if (visible.isEmpty()) return;
  std::int32_t width = fixedMultiply(visible.xmax - visible.xmin, factor);
  std::int32_t height = fixedMultiply(visible.ymax - visible.ymin, factor);
  Point centre;
  if (at) {
    centre = back.transformPoint(*at);
  } else {
    centre = Point{visible.xmin + (visible.xmax - visible.xmin) / 2, visible.ymin + (visible.ymax - visible.ymin) / 2};
  }
  zoomToRect(width, height, centre.x, centre.y);
}

void Player::resetZoom() {
  if (isUnscaled(viewMode)) viewMode &= ~0xf;
  zoomRect.setEmpty();
  updateView(2);
}

// With bit 0x1000 set, each view pixel gets 20 twips, so 550 pixels show 11000. Otherwise the low
// four bits of viewMode become 3.
void Player::showActualSize() {
  if (viewMode & 0x1000) {
    Rect view;
    hostViewRect(&view);
    zoomRect.setFromCorners(0, 0, (view.xmax - view.xmin) * 20, (view.ymax - view.ymin) * 20);
  } else {
    zoomRect.setEmpty();
    viewMode = (viewMode & ~0xc) | 0x3;
  }
  updateView(2);
}
