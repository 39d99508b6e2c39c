/*
 * Exercises the display's dirty-rectangle list, view placement, background rules and painting. An
 * invalidated rectangle is widened by two pixels, clipped to the stage area and kept in one of
 * three slots, with merging when slots overlap cheaply or run out; renderDirty later paints those
 * slots and empties the list. setView sets the anti-alias factor, which scales both the stage area
 * and the widening, so expected rectangles are in sub-pixels and depend on the view set before
 * them. Most tests run without a target bitmap and read the display's fields directly, while the
 * render tests paint into a small canvas and read pixels back.
 */
#include "core/render/display/stage_display.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/render/raster_test_helpers.h"

namespace {

Rect box(int x0, int y0, int x1, int y1) {
  Rect r;
  r.setFromCorners(x0, y0, x1, y1);
  return r;
}

// The step grows with the rectangle, keeping the test to about 23 samples a side: a width of 804
// gives 1 + 804 / 23 = 35. Gaps narrower than the step can pass unnoticed, and an empty rectangle
// counts as covered because the loops never run.
bool covers(const StageDisplay& d, const Rect& r) {
  // Every point of r lies in some slot: test on a grid of the rectangle's cells.
  for (int y = r.ymin; y < r.ymax; y += 1 + (r.ymax - r.ymin) / 23) {
    for (int x = r.xmin; x < r.xmax; x += 1 + (r.xmax - r.xmin) / 23) {
      bool in = false;
      for (int i = 0; i < d.dirtyCount && !in; ++i) {
        const Rect& s = d.dirtyRects[i];
        in = x >= s.xmin && x < s.xmax && y >= s.ymin && y < s.ymax;
      }
      if (!in) return false;
    }
  }
  return true;
}

// The area the display must repaint for r. The margin is two whole pixels, so it is 2 units at
// factor 1 and 8 at factor 4. Clipping comes last, which is why box(0, 0, 10, 10) becomes (0, 0,
// 12, 12) without negative corners.
Rect widenedInStage(const StageDisplay& d, Rect r) {
  r.outset(2 * d.aa());
  return Rect::intersect(r, d.stageArea);
}

TEST(StageDisplayDirty, NoTargetMeansATwoThousandPixelStage) {
  StageDisplay d;
  EXPECT_EQ(d.stageArea, box(0, 0, 2000, 2000));
  // Shift 2 means factor 4, and the 2000-pixel fallback stage is measured in sub-pixels, hence
  // 2000 * 4 = 8000.
  d.setView(box(0, 0, 11000, 8000), box(0, 0, 550, 400), 2, 0);
  EXPECT_EQ(d.aa(), 4);
  EXPECT_EQ(d.stageArea, box(0, 0, 8000, 8000));
}

TEST(StageDisplayDirty, MergeRulesOnChosenCases) {
  struct Case {
    const char* what;
    std::vector<Rect> rects;
    int count;
  };
  // With a margin of 2, 100..110 becomes 98..112. A neighbour starting at 114 widens to 112 and
  // merely touches it, while one starting at 113 widens to 111 and overlaps. The cross stays apart
  // because its bars cover 804 * 24 units each, against 804 * 804 for their union.
  const Case cases[] = {
      {"identical rectangles merge at once", {box(100, 100, 200, 200), box(100, 100, 200, 200)}, 1},
      {"widened forms only share an edge", {box(100, 100, 110, 110), box(114, 100, 124, 110)}, 2},
      {"widened forms overlap", {box(100, 100, 110, 110), box(113, 100, 123, 110)}, 1},
      {"contained rectangle", {box(100, 100, 400, 400), box(150, 150, 160, 160)}, 1},
      {"a cross does not merge unforced", {box(100, 190, 900, 210), box(490, 100, 510, 900)}, 2},
      {"four far apart leave three", {box(0, 0, 10, 10), box(1000, 0, 1010, 10), box(0, 1000, 10, 1010),
                                      box(1900, 1900, 1910, 1910)}, 3},
  };
  for (const Case& c : cases) {
    StageDisplay d;
    for (const Rect& r : c.rects) d.invalidateRect(r);
    EXPECT_EQ(d.dirtyCount, c.count) << c.what;
    // Coverage is checked for every input, not just the count, since a merge that lost area could
    // still leave the right number of slots.
    for (const Rect& r : c.rects) EXPECT_TRUE(covers(d, widenedInStage(d, r))) << c.what;
  }
}

TEST(StageDisplayDirty, AForcedMergeTakesTheCheapestPair) {
  StageDisplay d;
  // Slots 1 and 2 are closest: their union adds the least area.
  d.invalidateRect(box(0, 0, 10, 10));
  d.invalidateRect(box(1000, 1000, 1010, 1010));
  d.invalidateRect(box(1030, 1000, 1040, 1010));
  // A fourth rectangle finds the three slots taken, so a pair has to merge. Joining 998..1012 with
  // 1028..1042 gives 44 * 14 = 616 units, only 224 more than the two 14 * 14 squares. The merged
  // pair stays in slot 1 and the newcomer ends up in slot 2.
  d.invalidateRect(box(1900, 0, 1910, 10));
  ASSERT_EQ(d.dirtyCount, 3);
  EXPECT_EQ(d.dirtyRects[0], box(0, 0, 12, 12));
  EXPECT_EQ(d.dirtyRects[1], box(998, 998, 1042, 1012));
  EXPECT_EQ(d.dirtyRects[2], box(1898, 0, 1912, 12));
  EXPECT_EQ(d.dirtyAreas[1], 44 * 14);
}

TEST(StageDisplayDirty, OutsideTheStageIsDropped) {
  StageDisplay d;
  EXPECT_FALSE(d.invalidateRect(box(2100, 10, 2200, 20)));
  EXPECT_FALSE(d.invalidateRect(Rect{}));
  EXPECT_EQ(d.dirtyCount, 0);
  EXPECT_TRUE(d.totalDirty.isEmpty());
  // Partly outside: the margin moves the near corner to 1988 and the stage edge cuts the far one
  // at 2000.
  d.invalidateRect(box(1990, 1990, 2500, 2500));
  ASSERT_EQ(d.dirtyCount, 1);
  EXPECT_EQ(d.dirtyRects[0], box(1988, 1988, 2000, 2000));
}

TEST(StageDisplayDirty, RandomInvalidationsStayCoveredInThreeSlots) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    StageDisplay d;
    // Odd rounds run at factor 2, with a margin of 4 and a stage side of 4000; even rounds keep
    // factor 1 and the 2000 stage, which some of the rectangles miss.
    if (round % 2) d.setView(box(0, 0, 20000, 20000), box(0, 0, 500, 500), 1, 2);
    std::vector<Rect> seen;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      int x = static_cast<int>(rng() % 2300) - 150, y = static_cast<int>(rng() % 2300) - 150;
      Rect r = box(x, y, x + 1 + static_cast<int>(rng() % 400), y + 1 + static_cast<int>(rng() % 400));
      // The overlap test does not rely on the return value, so a rectangle that reaches the stage
      // is recorded even if the call reports false.
      if (d.invalidateRect(r) || rectsOverlap(widenedInStage(d, r), d.stageArea)) seen.push_back(widenedInStage(d, r));
      ASSERT_LE(d.dirtyCount, 3);
      for (int i = 0; i < d.dirtyCount; ++i) {
        // Equality with the intersection means the slot lies inside the stage; equality with the
        // union below means totalDirty contains the slot.
        EXPECT_EQ(Rect::intersect(d.dirtyRects[i], d.stageArea), d.dirtyRects[i]);
        EXPECT_EQ(Rect::unite(d.totalDirty, d.dirtyRects[i]), d.totalDirty);
        // The stored area has to follow its slot through each merge.
        EXPECT_EQ(d.dirtyAreas[i], rectArea(d.dirtyRects[i]));
      }
    }
    // Checked after the whole sequence, because a later merge may rewrite the slot that held an
    // earlier rectangle.
    for (const Rect& r : seen) ASSERT_TRUE(covers(d, r)) << "round " << round;
    d.optimizeDirtyRects();
    for (const Rect& r : seen) ASSERT_TRUE(covers(d, r)) << "round " << round << " after optimising";
  }
}

TEST(StageDisplayDirty, SplittingTwoOverlappingRectanglesLeavesThemDisjoint) {
  std::mt19937 rng(11);
  for (int k = 0; k < 2000; ++k) {
    auto make = [&] {
      int x = static_cast<int>(rng() % 100), y = static_cast<int>(rng() % 100);
      return box(x, y, x + 1 + static_cast<int>(rng() % 60), y + 1 + static_cast<int>(rng() % 60));
    };
    Rect a = make(), b = make();
    // Splitting is exercised only on pairs that overlap.
    if (!rectsOverlap(a, b)) continue;
    Rect a2 = a, b2 = b;
    splitOverlappingRects(a2, b2);
    EXPECT_FALSE(rectsOverlap(a2, b2));
    // Corners reach at most 99 + 60 = 159, so a grid up to 170 spans both rectangles.
    for (int y = 0; y < 170; y += 3)
      for (int x = 0; x < 170; x += 3) {
        auto in = [&](const Rect& r) { return !r.isEmpty() && x >= r.xmin && x < r.xmax && y >= r.ymin && y < r.ymax; };
        // One-way check: no point of the original pair may be lost.
        if (in(a) || in(b)) {
          ASSERT_TRUE(in(a2) || in(b2)) << k;
        }
      }
  }
  // Through the display: a cross stays two slots and no longer overlaps.
  StageDisplay d;
  d.invalidateRect(box(100, 190, 900, 210));
  d.invalidateRect(box(490, 100, 510, 900));
  d.optimizeDirtyRects();
  ASSERT_EQ(d.dirtyCount, 2);
  EXPECT_FALSE(rectsOverlap(d.dirtyRects[0], d.dirtyRects[1]));
  EXPECT_TRUE(covers(d, box(98, 188, 902, 212)));
  EXPECT_TRUE(covers(d, box(488, 98, 512, 902)));
}

// setView over every scale mode, alignment and anti-alias factor: the placement of the stage
// in the window follows the mode and the anchor.
TEST(StageDisplayView, ScaleModesAlignmentsAndAntiAliasing) {
  const Rect stage = box(0, 0, 11000, 8000);  // 550 x 400 pixels
  const Rect window = box(0, 0, 1100, 600);
  // 0x10 anchors left, 0x20 right, 0x40 top and 0x80 bottom; an axis with neither bit is centred.
  // The low bits of the same argument carry the scale mode.
  const int alignments[] = {0, 0x10, 0x20, 0x40, 0x80, 0x50, 0xa0, 0x90, 0x60};
  for (int aaShift = 0; aaShift <= 2; ++aaShift) {
    const int aa = 1 << aaShift;
    for (int mode = 0; mode < 5; ++mode) {
      for (int align : alignments) {
        StageDisplay d;
        d.setView(stage, window, aaShift, mode | align);
        const Matrix& m = d.camera;
        SCOPED_TRACE(testing::Message() << "aa " << aa << " mode " << mode << " align " << align);
        EXPECT_EQ(d.aa(), aa);
        EXPECT_EQ(m.b, 0);
        EXPECT_EQ(m.c, 0);
        // The translation is a whole number of pixels, so the stage origin never falls between
        // sub-pixels of one pixel.
        EXPECT_EQ(m.tx % aa, 0);
        EXPECT_EQ(m.ty % aa, 0);
        EXPECT_EQ(d.raster.smoothing, aa > 1 ? 1 : 0);
        EXPECT_EQ(d.raster.ditherMode, aa == 1 ? 1 : 2);
        const Fixed fitX = fixedDivide(1100 * aa, 11000), fitY = fixedDivide(600 * aa, 8000);
        // The window allows 0.1 across and 0.075 down per unit at factor 1. Mode 0 takes the
        // smaller so the whole stage fits, mode 1 the larger so the window is filled, mode 3
        // ignores the window and uses one pixel per 20 units, and modes 2 and 4 stretch each axis
        // separately.
        switch (mode) {
          case 0: EXPECT_EQ(m.a, fitY); EXPECT_EQ(m.d, fitY); break;
          case 1: EXPECT_EQ(m.a, fitX); EXPECT_EQ(m.d, fitX); break;
          case 3: EXPECT_EQ(m.a, aa * 65536 / 20); EXPECT_EQ(m.d, m.a); break;
          default: EXPECT_EQ(m.a, fitX); EXPECT_EQ(m.d, fitY); break;
        }
        Point topLeft = m.transformPoint({0, 0}), bottomRight = m.transformPoint({11000, 8000});
        const int w = 1100 * aa, h = 600 * aa;
        if (align & 0x10) {
          EXPECT_EQ(topLeft.x, 0);
        } else if (align & 0x20) {
          // Rounding the translation to whole pixels can move the edge by up to aa sub-pixels, and
          // the transform may round by one more.
          EXPECT_NEAR(bottomRight.x, w, aa + 1);
        } else {
          // Centred means equal margins, so the two edges add up to the window width. A shift
          // moves both edges, which doubles the tolerance for aa.
          EXPECT_NEAR(topLeft.x + bottomRight.x, w, 2 * aa + 1);
        }
        if (align & 0x40) {
          EXPECT_EQ(topLeft.y, 0);
        } else if (align & 0x80) {
          EXPECT_NEAR(bottomRight.y, h, aa + 1);
        } else {
          EXPECT_NEAR(topLeft.y + bottomRight.y, h, 2 * aa + 1);
        }
      }
    }
  }
}

TEST(StageDisplayView, ChosenValues) {
  StageDisplay d;
  // Fit the whole stage, centred: 550 x 400 into 1100 x 600 at scale 0.075.
  d.setView(box(0, 0, 11000, 8000), box(0, 0, 1100, 600), 0, 0);
  // 0.075 * 65536 = 4915.2 is stored as 4915. The stage is then about 825 pixels wide, and half of
  // the remaining 275 is 137.5, rounded to 138. The height fills the window, leaving no vertical
  // offset.
  EXPECT_EQ(d.camera, (Matrix{4915, 0, 0, 4915, 138, 0}));
  d.setView(box(0, 0, 11000, 8000), box(0, 0, 1100, 600), 2, 3);
  // Mode 3 at factor 4: 4 * 65536 / 20 = 13107, whatever the window size.
  EXPECT_EQ(d.camera.a, 13107);
  // An empty window takes the stage's size in pixels: scale 1/20 per sub-pixel at AA 1.
  StageDisplay e;
  e.setView(box(0, 0, 2000, 1000), Rect{}, 0, 2);
  EXPECT_EQ(e.camera.a, fixedDivide(100, 2000));
  EXPECT_EQ(e.camera.d, fixedDivide(50, 1000));
  // Narrow stages and windows count as 16 units.
  StageDisplay f;
  f.setView(box(0, 0, 4, 4000), box(0, 0, 8, 200), 0, 2);
  EXPECT_EQ(f.camera.a, fixedDivide(16, 16));
  // A stage wider than 32 bits can hold wraps its width (no overflow) and counts as narrow.
  StageDisplay g;
  // The width of 4000000000 wraps to 4000000000 - 2^32 = -294967296, which is below 16 and so is
  // raised to 16.
  g.setView(box(-2000000000, 0, 2000000000, 4000), box(0, 0, 100, 200), 0, 2);
  EXPECT_EQ(g.camera.a, fixedDivide(100, 16));
  DisplayNode node;
  node.display = &g;
  g.setViewOnNodeArea(&node, box(-2000000000, 0, 2000000000, 4000), box(0, 0, 100, 200), 0);
  EXPECT_EQ(g.camera.a, fixedDivide(200, 4000));  // one scale: the height's, the wrapped width allows more
}

TEST(StageDisplayView, TheSameViewInvalidatesOnce) {
  StageDisplay d;
  d.setView(box(0, 0, 11000, 8000), box(0, 0, 550, 400), 0, 0);
  EXPECT_GT(d.dirtyCount, 0);
  d.renderDirty();  // no target: only empties the list
  EXPECT_EQ(d.dirtyCount, 0);
  EXPECT_TRUE(d.totalDirty.isEmpty());
  // Repeating an unchanged view must not mark the stage dirty again.
  d.setView(box(0, 0, 11000, 8000), box(0, 0, 550, 400), 0, 0);
  EXPECT_EQ(d.dirtyCount, 0);
  // While movingContent is set, asking for shift 1 leaves smoothing off, yet the call still
  // invalidates.
  d.movingContent = 1;
  d.setView(box(0, 0, 11000, 8000), box(0, 0, 550, 400), 1, 0);
  EXPECT_EQ(d.raster.smoothing, 0);
  EXPECT_GT(d.dirtyCount, 0);
}

TEST(StageDisplayBackground, Priorities) {
  struct Step {
    enum { Set, Reset } op;
    std::uint32_t colour;
    int priority;
    std::uint32_t expectColour;
    int expectPriority;
    bool invalidates;
  };
  // The steps run in order on one display, so each expectation builds on the state left by the one
  // before. A colour is accepted only with a priority above the current one.
  const Step steps[] = {
      {Step::Set, 0x0000ff, 1, 0x0000ff, 1, true},
      {Step::Set, 0x00ff00, 1, 0x0000ff, 1, false},  // same priority: unchanged
      {Step::Set, 0x00ff00, 2, 0x00ff00, 2, true},
      {Step::Set, 0xff0000, 0, 0x00ff00, 2, false},
      {Step::Reset, 0, 0, 0x00ff00, 2, false},  // a priority-2 colour survives a reset
      {Step::Set, 0x00ff00, 3, 0x00ff00, 3, false},  // same colour: only the priority
  };
  StageDisplay d;
  EXPECT_EQ(d.backgroundColor, 0xFFFFFFFFu);
  for (const Step& s : steps) {
    // Empties the list first, so that dirtyCount afterwards reflects this step alone.
    d.renderDirty();
    if (s.op == Step::Set) {
      d.setBackground(s.colour, s.priority);
    } else {
      d.resetBackground();
    }
    EXPECT_EQ(d.backgroundColor, s.expectColour);
    EXPECT_EQ(d.backgroundPriority, s.expectPriority);
    EXPECT_EQ(d.dirtyCount > 0, s.invalidates);
  }
  // A priority-1 colour, unlike the priority-2 one above, gives way to a reset: white and priority
  // 0 return, and the stage needs repainting.
  StageDisplay e;
  e.setBackground(0x123456, 1);
  e.renderDirty();
  e.resetBackground();
  EXPECT_EQ(e.backgroundColor, 0xFFFFFFFFu);
  EXPECT_EQ(e.backgroundPriority, 0);
  EXPECT_GT(e.dirtyCount, 0);
}

TEST(StageDisplayRender, BackgroundAndFocusRectangle) {
  TestCanvas canvas(40, 30, 0xff112233);
  StageDisplay d;
  d.setTargetBitmap(&canvas);
  EXPECT_EQ(d.stageArea, box(0, 0, 40, 30));
  d.backgroundColor = 0;  // no background: the old pixels stay
  d.renderDirty();
  EXPECT_EQ(canvas.at(5, 5), 0xff112233u);
  EXPECT_EQ(canvas.at(39, 29), 0xff112233u);
  // The colour argument holds red in its low byte, while canvas pixels hold it above green and
  // blue, so 0x0000ff is read back as 0xffff0000.
  d.setBackground(0x0000ff, 1);  // red
  d.renderDirty();
  for (int y : {0, 15, 29})
    for (int x : {0, 20, 39}) EXPECT_EQ(canvas.at(x, y), 0xffff0000u) << x << "," << y;
  EXPECT_EQ(d.paintedArea, box(0, 0, 40, 30));

  d.focusRect = box(10, 10, 30, 25);
  // Assigning focusRect marks nothing dirty; the area has to be invalidated for the next render to
  // draw the frame.
  d.invalidateRect(d.focusRect);
  d.renderDirty();
  const std::uint32_t yellow = 0xffffff00u;
  // The bars lie inside the half-open rectangle: columns 10 to 12 on the left and 27 to 29 on the
  // right are yellow, while 13 and 26 already show the background.
  EXPECT_EQ(canvas.at(10, 17), yellow);
  EXPECT_EQ(canvas.at(12, 17), yellow);
  EXPECT_EQ(canvas.at(13, 17), 0xffff0000u);  // inside the 3-pixel bar
  EXPECT_EQ(canvas.at(29, 17), yellow);
  EXPECT_EQ(canvas.at(26, 17), 0xffff0000u);
  EXPECT_EQ(canvas.at(20, 10), yellow);
  EXPECT_EQ(canvas.at(20, 24), yellow);
  EXPECT_EQ(canvas.at(20, 17), 0xffff0000u);
  EXPECT_EQ(canvas.at(9, 17), 0xffff0000u);
  // Rendering must hand every edge and fill block back to its pool, or repeated frames would keep
  // using more.
  EXPECT_EQ(d.edgePool.blocksInUse(), 0);
  EXPECT_EQ(d.fillPool.blocksInUse(), 0);
}

TEST(StageDisplayRender, NoPixelsNothingDrawnListStillEmptied) {
  TestCanvas canvas(10, 10, 0xff000000);
  // Only the pixel pointer is cleared; the canvas keeps its storage in memory, which lets the last
  // check show that nothing was written. A bitmap without pixels gives the same 2000 stage as no
  // target.
  canvas.pixels = nullptr;
  StageDisplay d;
  d.setTargetBitmap(&canvas);
  EXPECT_EQ(d.stageArea, box(0, 0, 2000, 2000));
  d.renderDirty();
  EXPECT_EQ(d.dirtyCount, 0);
  EXPECT_EQ(canvas.memory[0], 0xff000000u);
}

}  // namespace
