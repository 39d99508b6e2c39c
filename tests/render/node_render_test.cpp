/*
 * Draws small display trees into in-memory canvases and checks exact pixels, node flags, dirty
 * counts and pool counts. The usual path is to load a movie, attach a canvas, set the view, place
 * nodes and call renderDirty, then read the pixels back. The dirty areas are the state that links
 * these calls: placing, moving, removing or invalidating adds to them, and renderDirty uses them
 * up. A movie or tree that backs a display is declared before it and so is destroyed after it. The
 * pool counts show whether edges, fills and nodes are given back.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/render/display/stage_display.h"
#include "tests/render/display_test_helpers.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

using namespace displaytest;

namespace {

// Canvas pixels are 0xAARRGGBB words. The shape helpers take red in the lowest colour byte
// instead, so a shape made with 0xff0000ff reads back as kRed.
constexpr std::uint32_t kWhite = 0xffffffff, kRed = 0xffff0000, kBlue = 0xff0000ff, kGreen = 0xff00ff00,
                        kGrey = 0xff404040;

// Stage 2000 x 2000 twips shown in a 100 x 100 window, top-left anchored.
void viewOnto(StageDisplay& d, int aaShift) {
  // 2000 twips over 100 pixels is 20 twips a pixel. With aaShift 2 each pixel is 4 sub-pixels
  // wide, but the canvas and the probes stay in whole pixels.
  d.setView(rectOf(0, 0, 2000, 2000), rectOf(0, 0, 100, 100), aaShift, 2 | 0x10 | 0x40);
}

// The parameter is the anti-aliasing shift, not the sample count: 0, 1 and 2 stand for 1, 2 and 4
// sub-pixels a side.
class TreeRender : public testing::TestWithParam<int> {};

// The same probes must hold at each anti-aliasing level. They are compared for exact equality, so
// a new probe has to lie inside a flat area, not on an edge where colours blend.
TEST_P(TreeRender, MaskAndClipLayerGiveTheExpectedPixels) {
  const int aaShift = GetParam();
  SmallTree tree;
  StageDisplay d(tree.movie.core());
  TestCanvas canvas(100, 100, 0);
  d.setTargetBitmap(&canvas);
  viewOnto(d, aaShift);
  tree.place(d);
  d.renderDirty();
#ifdef PLAYER_TEST_OUTPUT_DIR
  std::string name = "display_tree_aa" + std::to_string(1 << aaShift) + ".png";
  // The last argument is the row length in bytes: 100 pixels of 4 bytes.
  dumpTestPng32(name.c_str(), reinterpret_cast<const uint8_t*>(canvas.memory.data()), 100, 100, 400);
#endif
  struct Probe {
    int x, y;
    std::uint32_t colour;
    const char* what;
  };
  const Probe probes[] = {
      {20, 20, kRed, "red square"},
      {35, 35, kRed, "blue is clipped left of the clip layer"},
      {45, 45, kBlue, "blue inside the clip layer"},
      {65, 65, kBlue, "blue inside the clip layer"},
      {75, 50, kWhite, "the clip layer itself is not painted"},
      {35, 60, kWhite, "blue clipped away, nothing under it"},
      {30, 85, kGreen, "green inside its mask"},
      {10, 85, kWhite, "green outside its mask"},
      {60, 85, kWhite, "green outside its mask"},
      {30, 55, kWhite, "the mask itself is not painted"},
      {5, 5, kWhite, "the hidden container's square"},
      {62, 10, kGrey, "ring"},
      {80, 10, kWhite, "the ring's hole"},
      {95, 18, kGrey, "ring"},
  };
  for (const Probe& p : probes) EXPECT_EQ(canvas.at(p.x, p.y), p.colour) << p.what << " at " << p.x << "," << p.y;
  // The flag tells whether a node took part in the render. Orange sits under the hidden container
  // and so stays undrawn, although its own square covers the stage.
  EXPECT_TRUE(tree.red->drawn);
  EXPECT_FALSE(tree.orange->drawn);
  EXPECT_TRUE(tree.mask->drawn);  // drawn into the mask, which is what leaving invalidates
}

INSTANTIATE_TEST_SUITE_P(AntiAliasing, TreeRender, testing::Values(0, 1, 2),
                         [](const auto& info) { return "AAShift" + std::to_string(info.param); });

// Moving one small node repaints only around its old and new places.
TEST(TreeRenderDirty, OnlyTheDirtyAreaIsRepainted) {
  for (int aaShift : {0, 2}) {
    ShapeMovie movie;
    movie.addShape(1, {0, 200, 0, 200}, rectangleShape(0, 0, 200, 200, 0xff0000ff));
    // Placed at 1000 twips, this square covers pixels 50 to 150, well away from both places of the
    // small one, so a repaint of the small one has no reason to touch it.
    movie.addShape(2, {0, 2000, 0, 2000}, rectangleShape(0, 0, 2000, 2000, 0xffff0000));
    movie.load();
    StageDisplay d(movie.core());
    TestCanvas canvas(200, 200, 0);
    d.setTargetBitmap(&canvas);
    d.setView(rectOf(0, 0, 4000, 4000), rectOf(0, 0, 200, 200), aaShift, 2 | 0x10 | 0x40);
    d.placeNode(&d.root, placement(movie.record(2), 1, 1000, 1000));  // a large still square under it
    // 200 twips is pixel 10, so the small square covers pixels 10 to 20 in both directions.
    d.placeNode(&d.root, placement(movie.record(1), 2, 200, 200));
    d.renderDirty();
    EXPECT_EQ(canvas.at(15, 15), kRed);
    EXPECT_EQ(canvas.at(100, 100), kBlue);

    // A marker value that no colour in the scene equals. A pixel painted with exactly this value
    // would be missed by the count.
    const std::uint32_t untouched = 0x12345678;
    auto written = [&] {
      int n = 0;
      for (std::uint32_t v : canvas.memory) n += v != untouched;
      return n;
    };
    // A full repaint writes every pixel.
    canvas.clear(untouched);
    // Marking the whole stage dirty gives the baseline of 40000 written pixels that the partial
    // repaint is measured against.
    d.invalidateRect(d.stageArea);
    d.renderDirty();
    const int full = written();
    EXPECT_EQ(full, 200 * 200);

    canvas.clear(untouched);
    // The record names no character; it finds the node by its depth, 2. The new x of 600 twips
    // takes the square to pixels 30 to 40, while y stays at 10 to 20.
    PlacementRecord move = placement(nullptr, 2, 600, 200);
    // Assigned, not or-ed, so that flags set by the helper are dropped and the record changes the
    // node already at that depth.
    move.flags = PlacementFlag::Modify | PlacementFlag::WithMatrix;
    ASSERT_NE(d.moveNode(&d.root, move), nullptr);
    d.renderDirty();
    const int moved = written();
    // The 10-pixel square's old and new places, each widened by two pixels.
    EXPECT_GE(moved, 2 * 14 * 14 - 14 * 2);
    // The accepted range is 364 to 768 pixels. The slack leaves room for rounding of the dirty
    // areas at either anti-aliasing level.
    EXPECT_LE(moved, 2 * 16 * 16 + 16 * 16);
    EXPECT_LT(moved * 40, full);
    EXPECT_EQ(canvas.at(35, 15), kRed);
    EXPECT_EQ(canvas.at(15, 15), kWhite);
    // Still holds the marker: the large square was not drawn again, not even with its own colour.
    EXPECT_EQ(canvas.at(100, 100), untouched);
    EXPECT_TRUE(Rect::overlaps(d.paintedArea, rectOf(10, 10, 20, 20)));

    // Nothing changed: nothing is painted.
    canvas.clear(untouched);
    d.renderDirty();
    EXPECT_EQ(written(), 0);
  }
}

// The node has to be drawn before it is removed, so that there are old pixels to repaint and
// render data to give back.
TEST(TreeRenderDirty, RemovingADrawnNodeRepaintsItsPlace) {
  ShapeMovie movie;
  movie.addShape(1, {0, 200, 0, 200}, rectangleShape(0, 0, 200, 200, 0xff0000ff));
  movie.load();
  StageDisplay d(movie.core());
  TestCanvas canvas(50, 50, 0);
  d.setTargetBitmap(&canvas);
  d.setView(rectOf(0, 0, 1000, 1000), rectOf(0, 0, 50, 50), 0, 2 | 0x10 | 0x40);
  d.placeNode(&d.root, placement(movie.record(1), 1, 100, 100));
  d.renderDirty();
  EXPECT_EQ(canvas.at(10, 10), kRed);
  EXPECT_TRUE(d.removeAtDepth(&d.root, 1));
  d.renderDirty();
  EXPECT_EQ(canvas.at(10, 10), kWhite);
  // The removed shape was the only one drawn, so a block still in use here would be a leak from
  // its removal.
  EXPECT_EQ(d.edgePool.blocksInUse(), 0);
  EXPECT_EQ(d.fillPool.blocksInUse(), 0);
}

TEST(NodeRender, BoundsTreeAndHelpers) {
  SmallTree tree;
  StageDisplay d(tree.movie.core());
  viewOnto(d, 0);
  tree.place(d);
  d.updateBounds();
  EXPECT_FALSE(d.boundsDirty);
  // Device bounds in sub-pixels: the red square is 10..50 pixels (within the camera's rounding).
  EXPECT_TRUE(Rect::nearlyEquals(tree.red->deviceBounds, rectOf(10, 10, 50, 50), 1));
  // With false the bounds come in the container's own twips; with true, further down, they come in
  // device units. The container is hidden here, yet its content is still measured.
  Rect all;
  tree.container->treeBounds(&all, false);
  EXPECT_EQ(all, rectOf(0, 0, 2000, 2000));
  tree.orange->matrix.tx = 400;
  tree.container->matrix.ty = 200;
  // No bounds update runs after the matrices change, so treeBounds must read them at the call. The
  // offsets of both levels add up: 400 twips on the child gives 20 pixels in x, 200 on the parent
  // gives 10 in y.
  tree.orange->treeBounds(&all, true);
  EXPECT_TRUE(Rect::nearlyEquals(all, rectOf(20, 10, 120, 110), 1));
  EXPECT_TRUE(tree.orange->isWithin(tree.container));
  EXPECT_FALSE(tree.container->isWithin(tree.orange));
  EXPECT_EQ(tree.red->movieVersion(), 7);  // no timeline of its own
  EXPECT_EQ(tree.container->movieVersion(), 7);

  RasterEdge* edges = nullptr;
  appendRectangleEdges(rectOf(0, 0, 10, 20), Matrix{}, nullptr, &d, &edges, nullptr);
  int count = 0;
  for (RasterEdge* e = edges; e; e = e->next) {
    ++count;
    // Edges run downwards whichever way the side was traced, so y0 is strictly less than y1.
    EXPECT_LT(e->y0, e->y1);
    EXPECT_EQ(e->rule, FillRule::NonZero);
  }
  EXPECT_EQ(count, 2);  // the horizontal sides make no edges
  // This list hangs on a local pointer and not on a node, so no node release would return it.
  d.returnEdges(edges);
}

TEST(NodeRender, TrimCachesDropsRenderData) {
  SmallTree tree;
  StageDisplay d(tree.movie.core());
  TestCanvas canvas(100, 100, 0);
  d.setTargetBitmap(&canvas);
  viewOnto(d, 0);
  tree.place(d);
  d.renderDirty();
  EXPECT_GT(d.edgePool.blocksInUse(), 0);
  d.trimCaches();
  EXPECT_EQ(d.edgePool.blocksInUse(), 0);
  EXPECT_EQ(d.fillPool.blocksInUse(), 0);
  // The canvas still shows red from the first draw, and a render with nothing dirty paints
  // nothing. Marking the stage dirty gives the second draw work to do.
  d.invalidateRect(d.stageArea);
  d.renderDirty();  // built again on the next draw
  EXPECT_EQ(canvas.at(20, 20), kRed);
}

}  // namespace

namespace {

TEST(NodeRender, TextColourFills) {
  StageDisplay d;
  TestCanvas canvas(4, 4, 0);
  d.setTargetBitmap(&canvas);
  d.renderDirty();  // binds the rasteriser to the target
  DisplayNode& node = d.root;
  int counter = 3;
  // The byte order is red, green, blue, alpha, as the red value of 200 checked below shows.
  const std::uint8_t opaque[4] = {200, 100, 50, 255};
  const std::uint8_t half[4] = {200, 100, 50, 127};
  RasterFill* a = node.addTextColorFill(opaque, nullptr, &counter);
  ChannelTransform redOff{0, 256, 0, 0, 0, 256, 0, 256, 0};
  redOff.updateFlags();
  RasterFill* b = node.addTextColorFill(half, &redOff, &counter);
  ASSERT_TRUE(a && b);
  // Each call takes the counter's value as its index and then raises it: the fills get 3 and 4,
  // and 5 is left for the next one.
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(a->indexWord, 3u);
  EXPECT_EQ(b->indexWord, 4u);
  // New fills go to the head of the node's list, so the walk order is the reverse of the order
  // they were added in.
  EXPECT_EQ(node.fills, b);
  EXPECT_EQ(b->listLink, a);
  EXPECT_EQ(a->transparent, 0);
  EXPECT_EQ(a->color.red, 200);
  EXPECT_EQ(a->prepared, 1);
  EXPECT_EQ(b->transparent, 1);
  EXPECT_EQ(b->color.red, 0);
  // Translucent colours are stored multiplied by alpha. Alpha 127 counts as 128 of 256, so green
  // 100 becomes 50 and blue 50 becomes 25; red is 0 through the transform.
  EXPECT_EQ(b->color.green, (100 * 128) >> 8);
  EXPECT_EQ(b->color.blue, (50 * 128) >> 8);
  node.releaseRenderData();
  EXPECT_EQ(d.fillPool.blocksInUse(), 0);
}

TEST(NodeRender, CameraOnANodeAreaForPrinting) {
  ShapeMovie movie;
  movie.load();
  StageDisplay d(movie.core());
  DisplayNode* outer = d.placeNode(&d.root, placement(movie.addRecord(1, CharacterKind::NestedTimeline), 1, 1000, 0));
  DisplayNode* inner = d.placeNode(outer, placement(movie.addRecord(2, CharacterKind::Shape), 1));
  // Empties the dirty list, so that the count checked after the view change comes from that change
  // alone.
  d.renderDirty();
  d.setViewOnNodeArea(inner, rectOf(0, 0, 2000, 4000), rectOf(0, 0, 100, 100), 0);
  // The area's corner in the node's parent space lands on the page origin, one scale for both axes.
  EXPECT_EQ(d.camera.transformPoint({1000, 0}), (Point{0, 0}));
  // The width would allow 100 / 2000 and the height only 100 / 4000. The smaller scale is used, so
  // the whole area fits on the page.
  EXPECT_EQ(d.camera.a, fixedDivide(100, 4000));
  EXPECT_EQ(d.camera.d, d.camera.a);
  EXPECT_GT(d.dirtyCount, 0);
  // Clears the dirty areas again; without this the zero below could not tell a repeated camera
  // from leftover ones.
  d.renderDirty();
  d.setViewOnNodeArea(inner, rectOf(0, 0, 2000, 4000), rectOf(0, 0, 100, 100), 0);
  EXPECT_EQ(d.dirtyCount, 0);  // the same camera again changes nothing
  Rect focus;
  outer->focusBounds(&focus);
  EXPECT_TRUE(focus.isEmpty());  // nothing with bounds inside yet
}

}  // namespace

namespace {

// Random changes of a small tree, each followed by a render and hit tests; every pool block comes
// back once the tree is gone.
TEST(NodeRender, RandomTreeChangesKeepPoolsBalanced) {
  for (int aaShift : {0, 2}) {
    SmallTree tree;
    // Declared before the display so that it outlives it, since the display still reports to its
    // host while being torn down.
    RecordingHost host;
    StageDisplay d(tree.movie.core());
    d.host = &host;
    TestCanvas canvas(100, 100, 0);
    d.setTargetBitmap(&canvas);
    viewOnto(d, aaShift);
    const std::uint16_t shapes[] = {SmallTree::kRed, SmallTree::kBlue, SmallTree::kMask, SmallTree::kClip,
                                    SmallTree::kGreen, SmallTree::kRing};
    // The fixed seed makes a failing step repeatable, and each anti-aliasing level gets its own
    // sequence.
    std::mt19937 rng(3 + aaShift);
    // Depth 20 lies outside the 1 to 10 used by the random steps, so no removal or exchange
    // reaches the container and this pointer stays valid for the whole loop.
    DisplayNode* container = d.placeNode(&d.root, placement(tree.movie.record(SmallTree::kContainer), 20));
    auto pickParent = [&]() -> DisplayNode* { return rng() % 3 == 0 ? container : &d.root; };
    // Counts the children first and then walks to a random one. An empty parent answers null,
    // which also keeps the modulo from dividing by zero.
    auto pickChild = [&](DisplayNode* parent) -> DisplayNode* {
      int n = 0;
      for (DisplayNode* c = parent->firstChild; c; c = c->nextSibling) ++n;
      if (n == 0) return nullptr;
      int k = static_cast<int>(rng() % n);
      DisplayNode* c = parent->firstChild;
      while (k--) c = c->nextSibling;
      return c;
    };
    for (int step = 0; step < 400; ++step) {
      DisplayNode* parent = pickParent();
      std::int32_t depth = 1 + static_cast<std::int32_t>(rng() % 10);
      // Placing has two of the seven cases and removing one, so the tree tends to fill up. The
      // depth may be empty or taken, which is why the results of these calls are not checked.
      switch (rng() % 7) {
        case 0:
        case 1: {
          PlacementRecord rec = placement(tree.movie.record(shapes[rng() % 6]), depth,
                                          static_cast<std::int32_t>(rng() % 600) - 300,
                                          static_cast<std::int32_t>(rng() % 600) - 300);
          if (rng() % 4 == 0) {
            rec.flags |= PlacementFlag::WithClipDepth;
            // The clip depth runs from the node's own depth to three past it: a layer at 5 gets 5
            // to 8, where 5 covers no deeper sibling.
            rec.clipDepth = static_cast<std::uint16_t>(depth + rng() % 4);
          }
          d.placeNode(parent, rec);
          break;
        }
        case 2:
          d.removeAtDepth(parent, depth);
          break;
        case 3: {
          PlacementRecord rec = placement(nullptr, depth, static_cast<std::int32_t>(rng() % 400),
                                          static_cast<std::int32_t>(rng() % 400));
          rec.flags = PlacementFlag::Modify | PlacementFlag::WithMatrix;
          d.moveNode(parent, rec);
          break;
        }
        case 4: {
          DisplayNode* a = pickChild(&d.root);
          DisplayNode* b = pickChild(pickParent());
          // Both nodes must be without a partner, or an older partner would be left pointing at a
          // node that no longer points back. The container is kept out, so a node is never paired
          // with its own ancestor.
          if (a && b && a != b && !a->mask && !b->mask && b != container && a != container) {
            a->mask = b;
            b->mask = a;
            b->usedAsMask = 1;
            a->invalidate();
            b->invalidate();
          }
          break;
        }
        case 5:
          if (DisplayNode* n = pickChild(parent)) {
            n->visible = n->visible ? 0 : 1;
            // Writing the field directly marks nothing dirty, so the change has to be announced by
            // hand.
            n->invalidate();
          }
          break;
        default:
          // The two depths may be equal or have no node, so these cases are exercised as well.
          d.exchangeDepths(parent, depth, parent, 1 + static_cast<std::int32_t>(rng() % 10));
          break;
      }
      d.renderDirty();
      for (int k = 0; k < 3; ++k) {
        // Hit points are in sub-pixels: 0 to 99 at shift 0 and 0 to 399 at shift 2, which spans
        // the window both times.
        Point p{static_cast<std::int32_t>(rng() % (100u << aaShift)), static_cast<std::int32_t>(rng() % (100u << aaShift))};
        DisplayNode* hit = d.topShapeNodeAt(p);
        if (hit) {
          ASSERT_TRUE(hit->isWithin(&d.root));
        }
        // The answer depends on the random tree and is ignored; the call is there to run the walk
        // into timelines on odd trees.
        d.pointerTargetAt(p, true);
      }
      // Checked after the hit tests, so it also shows that they leave nothing dirty behind.
      ASSERT_EQ(d.dirtyCount, 0);
    }
    // Emptied by hand while the display and host still exist, so the counts can be read. The root
    // is a member of the display and does not count as a pool block.
    d.root.removeAllChildren();
    EXPECT_EQ(d.nodePool.blocksInUse(), 0);
    EXPECT_EQ(d.edgePool.blocksInUse(), 0);
    EXPECT_EQ(d.fillPool.blocksInUse(), 0);
    EXPECT_EQ(host.owners.size(), 0u);
  }
}

}  // namespace

namespace {

TEST(NodeRender, AClipLayerUsedAsAMaskIsAddedOnce) {
  SmallTree tree;
  StageDisplay d(tree.movie.core());
  TestCanvas canvas(100, 100, 0);
  d.setTargetBitmap(&canvas);
  viewOnto(d, 0);
  tree.place(d);
  // A mask pair is linked in both directions, and only the node that serves as the mask gets
  // usedAsMask.
  tree.red->mask = tree.clip;
  tree.clip->mask = tree.red;
  tree.clip->usedAsMask = 1;
  d.renderDirty();
  EXPECT_EQ(canvas.at(20, 20), kWhite);  // red only inside its mask
  EXPECT_EQ(canvas.at(45, 20), kRed);
  EXPECT_EQ(canvas.at(35, 35), kBlue);  // the mask no longer clips its siblings
}

}  // namespace

namespace {

// A mask inside another mask's subtree serves its own masked node only; its edges go into the
// render once.
TEST(NodeRender, AMaskInsideAnotherMaskIsAddedOnce) {
  SmallTree tree;
  StageDisplay d(tree.movie.core());
  TestCanvas canvas(100, 100, 0);
  d.setTargetBitmap(&canvas);
  viewOnto(d, 0);
  tree.place(d);
  tree.container->visible = 1;
  // The orange square inside the container masks the red square; the container masks the ring.
  tree.red->mask = tree.orange;
  // Orange covers the stage and lies inside the container. If it also counted towards the
  // container's mask, the ring would show at (62, 10).
  tree.orange->mask = tree.red;
  tree.orange->usedAsMask = 1;
  tree.ring->mask = tree.container;
  tree.container->mask = tree.ring;
  tree.container->usedAsMask = 1;
  d.renderDirty();
  EXPECT_EQ(canvas.at(20, 20), kRed);  // red inside its mask, which covers the stage
  EXPECT_EQ(canvas.at(62, 10), kWhite);  // the ring's mask has nothing drawable of its own
  EXPECT_EQ(d.dirtyCount, 0);
}

}  // namespace

namespace {

// Render data that a hit test builds before the node's first draw is the node's real render data:
// it carries the colour transforms of the node and its parents.
TEST(NodeRender, AHitTestBeforeTheFirstDrawKeepsTheColourTransform) {
  ShapeMovie movie;
  movie.addShape(1, {0, 200, 0, 200}, rectangleShape(0, 0, 200, 200, 0xff0000ff));
  movie.addRecord(2, CharacterKind::NestedTimeline);
  movie.load();
  StageDisplay d(movie.core());
  TestCanvas canvas(50, 50, 0);
  d.setTargetBitmap(&canvas);
  d.setView(rectOf(0, 0, 1000, 1000), rectOf(0, 0, 50, 50), 0, 2 | 0x10 | 0x40);
  // Draws the empty stage before anything is placed, so the nodes below have no render data when
  // the hit test reaches them.
  d.renderDirty();
  ChannelTransform redOff{0, 256, 0, 0, 0, 256, 0, 256, 0};
  redOff.updateFlags();
  PlacementRecord outerRec = placement(movie.record(2), 1);
  // Only the parent carries the transform. The square has none of its own, so black pixels prove
  // that the parent's was applied when the data was built.
  outerRec.colorTransform = redOff;
  DisplayNode* outer = d.placeNode(&d.root, outerRec);
  DisplayNode* square = d.placeNode(outer, placement(movie.record(1), 1, 100, 100));
  d.updateBounds();
  EXPECT_EQ(d.topShapeNodeAt({10, 10}), square);
  d.renderDirty();
  EXPECT_EQ(canvas.at(10, 10), 0xff000000u);  // red turned off by the parent
  EXPECT_EQ(canvas.at(30, 30), kWhite);
}

}  // namespace
