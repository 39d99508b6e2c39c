#include <gtest/gtest.h>

#include <iterator>

#include "core/render/display/stage_display.h"
#include "tests/render/display_test_helpers.h"

using namespace displaytest;

namespace {

// Points in pixels on the small tree; the camera maps them at AA 1 (sub-pixels = pixels).
struct HitFixture {
  HitFixture() {
    display.setView(rectOf(0, 0, 2000, 2000), rectOf(0, 0, 100, 100), 0, 2 | 0x10 | 0x40);
    tree.place(display);
    display.updateBounds();
  }
  DisplayNode* at(int x, int y) { return display.topShapeNodeAt({x, y}); }
  SmallTree tree;
  StageDisplay display{tree.movie.core()};
};

TEST(HitTest, TopmostNodeThroughClipLayersMasksHolesAndHiddenParents) {
  HitFixture f;
  SmallTree& t = f.tree;
  struct Case {
    int x, y;
    DisplayNode* expected;
    const char* what;
  };
  const Case cases[] = {
      {20, 20, t.red, "a plain shape"},
      {45, 45, t.blue, "a clipped shape inside its clip layer"},
      {35, 35, t.red, "a clipped shape outside its clip layer: the shape under it"},
      {65, 65, t.blue, "inside both"},
      {35, 60, nullptr, "blue outside the clip layer, nothing under it"},
      {75, 50, nullptr, "the clip layer alone is not hit"},
      {30, 85, t.green, "a masked shape inside its mask"},
      {10, 85, nullptr, "a masked shape outside its mask"},
      {30, 55, nullptr, "a mask is not hit itself"},
      {5, 5, nullptr, "an invisible parent hides its child"},
      {62, 10, t.ring, "the ring"},
      {80, 10, nullptr, "the ring's hole"},
      {95, 18, t.ring, "the ring"},
      {150, 150, nullptr, "outside everything"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.at(c.x, c.y), c.expected) << c.what << " at " << c.x << "," << c.y;
  // The invisible subtree is hit when asked to include it.
  EXPECT_EQ(f.display.topShapeNodeAt({5, 5}, true), t.orange);
  // Making the parent visible again shows the child everywhere it lies (under the later nodes).
  t.container->visible = 1;
  EXPECT_EQ(f.at(5, 5), t.orange);
  EXPECT_EQ(f.at(20, 20), t.orange);
  EXPECT_EQ(f.at(80, 10), t.orange);  // through the ring's hole
}

TEST(HitTest, ShapeContainsByFillRule) {
  ShapeMovie movie;
  // Two squares side by side in one shape: the shared side bounds both fills (two-sided).
  testmovie::StyleTables styles;
  styles.fills = {testmovie::FillStyleSpec::solid(0xff0000ff), testmovie::FillStyleSpec::solid(0xff00ff00)};
  testmovie::ShapeRecords s(true);
  s.styles(styles);
  testmovie::ShapeRecords::Change left;
  left.move = true;
  left.x = 0;
  left.y = 0;
  left.fill0 = 0;
  left.fill1 = 1;
  s.change(left).lineTo(200, 0);
  testmovie::ShapeRecords::Change shared;
  shared.fill0 = 2;
  s.change(shared).lineTo(0, 200);
  testmovie::ShapeRecords::Change bottom;
  bottom.fill0 = 0;
  s.change(bottom).lineTo(-200, 0).lineTo(0, -200);
  testmovie::ShapeRecords::Change right;
  right.move = true;
  right.x = 200;
  right.y = 0;
  right.fill0 = 0;
  right.fill1 = 2;
  s.change(right).lineTo(200, 0).lineTo(0, 200).lineTo(-200, 0);
  s.end();
  movie.addShape(1, {0, 400, 0, 200}, s.take());
  movie.load();
  StageDisplay d(movie.core());
  d.setView(rectOf(0, 0, 2000, 2000), rectOf(0, 0, 100, 100), 0, 2 | 0x10 | 0x40);
  DisplayNode* n = d.placeNode(&d.root, placement(movie.record(1), 1));
  d.updateBounds();
  bool sawTwoSided = false;
  EXPECT_EQ(d.topShapeNodeAt({5, 5}), n);
  EXPECT_EQ(d.topShapeNodeAt({15, 5}), n);
  for (RasterEdge* e = n->edges; e; e = e->next) sawTwoSided |= e->rule == FillRule::TwoSided;
  EXPECT_TRUE(sawTwoSided);
  EXPECT_EQ(d.topShapeNodeAt({25, 5}), nullptr);
  EXPECT_EQ(d.topShapeNodeAt({5, 12}), nullptr);
}

TEST(HitTest, ClipLayerCountsCrossingsOfItsSubtree) {
  HitFixture f;
  Matrix camera = f.display.camera;
  // As a clip layer: inside answers the next sibling, outside the first sibling past the clip depth.
  EXPECT_EQ(hitTestClipLayer(f.tree.clip, camera, {50, 50}, false, nullptr), f.tree.blue);
  EXPECT_EQ(hitTestClipLayer(f.tree.clip, camera, {20, 50}, false, nullptr), f.tree.green);
  // In mask mode the node itself or nothing.
  EXPECT_EQ(hitTestClipLayer(f.tree.mask, camera, {30, 50}, true, nullptr), f.tree.mask);
  EXPECT_EQ(hitTestClipLayer(f.tree.mask, camera, {50, 50}, true, nullptr), nullptr);
}

class PointerHost : public RecordingHost {
 public:
  bool hasPointerHandlers(DisplayNode* n) override { return n == withHandlers; }
  DisplayNode* hitAreaOf(DisplayNode* n) override { return n == withHandlers ? area : nullptr; }
  DisplayNode* withHandlers = nullptr;
  DisplayNode* area = nullptr;
  DisplayNode* button = nullptr;
};

TEST(HitTest, PointerTargets) {
  PointerHost host;  // outlives the display, which hands its timelines back
  HitFixture f;
  f.display.host = &host;
  SmallTree& t = f.tree;
  t.container->visible = 1;
  // Shapes alone never take pointer events.
  EXPECT_EQ(f.display.pointerTargetAt({20, 20}), nullptr);
  host.withHandlers = t.container;
  EXPECT_EQ(f.display.pointerTargetAt({20, 20}), t.container);
  // A hit area replaces the clip's own geometry, also when it is invisible.
  t.ring->visible = 0;
  host.area = t.ring;
  EXPECT_EQ(f.display.pointerTargetAt({62, 10}), t.container);
  EXPECT_EQ(f.display.pointerTargetAt({80, 10}), nullptr);  // the hole of the hit area
  EXPECT_EQ(f.display.pointerTargetAt({20, 20}), nullptr);  // the clip's own square no longer counts
  // Into timelines: the clip is the target where its shapes are hit.
  host.area = nullptr;
  host.withHandlers = nullptr;
  EXPECT_EQ(f.display.pointerTargetAt({20, 20}, true), t.container);
  // A hidden parent hides its handlers too.
  host.withHandlers = t.container;
  t.container->visible = 0;
  EXPECT_EQ(f.display.pointerTargetAt({20, 20}), nullptr);
  // Buttons answer through their hit-test records only: the hit area is the red square (10..50),
  // the shown record the orange one that covers the stage.
  host.button = f.display.placeNode(&f.display.root, placement(f.tree.movie.record(SmallTree::kButton), 9));
  ASSERT_NE(host.button, nullptr);
  ASSERT_NE(host.button->firstChild, nullptr);
  EXPECT_EQ(f.display.pointerTargetAt({20, 20}), host.button);
  EXPECT_EQ(f.display.pointerTargetAt({60, 20}), nullptr);
}

// A clip moved since its shapes were last hit-tested (or drawn) is hit where it now is, also
// before the next bounds update: its children's edges were built for the old place.
TEST(HitTest, AMovedClipIsHitWhereItNowIsBeforeTheNextBoundsUpdate) {
  PointerHost host;
  SmallTree tree;
  StageDisplay d{tree.movie.core()};
  d.setView(rectOf(0, 0, 4000, 4000), rectOf(0, 0, 200, 200), 0, 2 | 0x10 | 0x40);
  d.host = &host;
  DisplayNode* clip = d.placeNode(&d.root, placement(tree.movie.record(SmallTree::kContainer), 1));
  DisplayNode* red = d.placeNode(clip, placement(tree.movie.record(SmallTree::kRed), 1));
  PlacementRecord layer = placement(tree.movie.record(SmallTree::kClip), 2);
  layer.flags |= PlacementFlag::WithClipDepth;
  layer.clipDepth = 3;
  ASSERT_NE(d.placeNode(clip, layer), nullptr);
  DisplayNode* blue = d.placeNode(clip, placement(tree.movie.record(SmallTree::kBlue), 3));
  d.updateBounds();
  host.withHandlers = clip;
  struct Case {
    int x, y;
    DisplayNode* shape;
    const char* what;
  };
  auto check = [&](const Case* cases, std::size_t count, const char* when) {
    for (std::size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(d.topShapeNodeAt({c.x, c.y}), c.shape) << when << ": " << c.what << " at " << c.x << "," << c.y;
      EXPECT_EQ(d.pointerTargetAt({c.x, c.y}), c.shape ? clip : nullptr)
          << when << ": " << c.what << " at " << c.x << "," << c.y;
    }
  };
  const Case placed[] = {
      {20, 20, red, "the square"},
      {60, 60, blue, "the clipped shape inside its clip layer"},
      {35, 35, red, "the clipped shape outside its clip layer"},
      {120, 120, nullptr, "where the clip goes"},
  };
  check(placed, std::size(placed), "as placed");
  clip->invalidate();
  clip->matrix.tx = SmallTree::tw(100);
  clip->matrix.ty = SmallTree::tw(100);
  const Case moved[] = {
      {20, 20, nullptr, "where the square was"},
      {60, 60, nullptr, "where the clipped shape was"},
      {120, 120, red, "the square"},
      {160, 160, blue, "the clipped shape inside its clip layer"},
      {135, 135, red, "the clipped shape outside its clip layer"},
  };
  check(moved, std::size(moved), "moved");
  d.updateBounds();
  check(moved, std::size(moved), "after the bounds update");
}

}  // namespace
