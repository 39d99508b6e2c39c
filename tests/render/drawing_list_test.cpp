// Drawing lists: commands and their clamps, bounds, growth, invalidation, copies, automatic
// closing, the mask flag, and pixels against the same shapes defined by tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/render/display/drawing_list.h"
#include "core/render/display/stage_display.h"
#include "tests/render/display_test_helpers.h"
#include "tests/render/raster_test_helpers.h"
#include "tests/support/png_dump.h"

using namespace displaytest;

namespace {

using Kind = DrawingCommandKind;

// Arguments left out stay zero and are compared too, so a short entry in a table also asserts that
// its other arguments are 0.
struct Cmd {
  Kind kind;
  std::int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
};

// Reads up to count, not capacity, and leaves out the matrix and stops pointers; the gradient
// tests check those on the command itself.
std::vector<Cmd> commandsOf(const DrawingList& l) {
  std::vector<Cmd> out;
  for (std::int32_t i = 0; i < l.count; ++i) {
    const DrawingCommand& c = l.commands[i];
    out.push_back({c.kind, c.args[0], c.args[1], c.args[2], c.args[3]});
  }
  return out;
}

void expectCommands(const DrawingList& l, const std::vector<Cmd>& want, const std::string& what) {
  std::vector<Cmd> got = commandsOf(l);
  // A failed ASSERT returns from this helper only. That keeps the indexing below in range, but the
  // calling test carries on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << what << " #" << i;
    EXPECT_EQ(got[i].a0, want[i].a0) << what << " #" << i;
    EXPECT_EQ(got[i].a1, want[i].a1) << what << " #" << i;
    EXPECT_EQ(got[i].a2, want[i].a2) << what << " #" << i;
    EXPECT_EQ(got[i].a3, want[i].a3) << what << " #" << i;
  }
}

// A display with one empty clip that owns the list under test.
struct ListFixture {
  ListFixture() {
    movie.addRecord(20, CharacterKind::NestedTimeline);
    clip = display.placeNode(&display.root, placement(movie.record(20), 1));
    list = DrawingList::create(clip);
    clip->drawingList = list;
  }
  ShapeMovie movie{8};
  StageDisplay display{movie.core()};
  DisplayNode* clip = nullptr;
  DrawingList* list = nullptr;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DrawingList, CommandsClampAndPlaceClosingPlaceholders) {
  struct Case {
    const char* what;
    std::function<void(DrawingList&)> issue;
    std::vector<Cmd> want;
  };
  // Widths are held to 0..255 and stored in twips, so 300 becomes 255 * 20 = 5100. Colours keep
  // their low 24 bits, so 0x12345678 becomes 0x345678. Alphas stay percentages within 0..100.
  // Fills, moves and finishes put a CloseFill placeholder in front of themselves, which a later
  // build may turn into a closing segment; strokes and segments do not.
  const Case cases[] = {
      {"stroke clamps width and alpha", [](DrawingList& l) { l.setStroke(300, 0x123456, -5, false); },
       {{Kind::SetStroke, 255 * 20, 0x123456, 0, 0}}},
      {"stroke below zero, no line", [](DrawingList& l) { l.setStroke(-3, 0x12345678, 150, true); },
       {{Kind::SetStroke, 0, 0x345678, 100, 1}}},
      {"solid fill", [](DrawingList& l) { l.addSolidFill(0xff8000, 101, false); },
       {{Kind::CloseFill}, {Kind::SolidFill, 0, 0xff8000, 100}}},
      {"no fill", [](DrawingList& l) { l.addSolidFill(0x10, -1, true); },
       {{Kind::CloseFill}, {Kind::SolidFill, 1, 0x10, 0}}},
      {"move", [](DrawingList& l) { l.movePen(20, -40); }, {{Kind::CloseFill}, {Kind::MovePen, 20, -40}}},
      {"straight, rounded", [](DrawingList& l) { l.addStraightSegment(1.6, -2.4, false); },
       {{Kind::StraightSegment, 2, -2, 0}}},
      {"curve", [](DrawingList& l) { l.addCurveSegment(1, 2, 3, 4); }, {{Kind::CurveSegment, 1, 2, 3, 4}}},
      {"finish", [](DrawingList& l) { l.finishFill(); }, {{Kind::CloseFill}, {Kind::FinishFill}}},
      {"coordinates that are not finite are dropped",
       [](DrawingList& l) {
         // Each call has one bad value in a different place. The expected list is empty, so a
         // refused move must not leave its CloseFill behind either.
         l.movePen(kNaN, 1);
         l.movePen(1, kInf);
         l.addStraightSegment(-kInf, 0, true);
         l.addCurveSegment(0, 0, 0, kNaN);
         l.addCurveSegment(kInf, 0, 0, 0);
       },
       {}},
      {"huge coordinates are held", [](DrawingList& l) { l.addStraightSegment(1e300, -1e300, true); },
       {{Kind::StraightSegment, 1 << 30, -(1 << 30), 1}}},
  };
  for (const Case& c : cases) {
    ListFixture f;
    c.issue(*f.list);
    expectCommands(*f.list, c.want, c.what);
  }
}

TEST(DrawingList, GradientStopsClampAlphasAndRefuseRatiosPast255) {
  ListFixture f;
  const std::uint32_t colors[3] = {0x112233, 0x445566, 0x778899};
  std::int32_t alphas[3] = {150, -5, 500};
  // 256 is one past the limit and sits in the middle, so stops before, at and after the failure
  // can be told apart. An alpha is clamped before its ratio is checked, which is why the -5 at the
  // bad stop still becomes 0.
  const std::int32_t badRatios[3] = {0, 256, 255};
  f.list->addGradientFill(true, 3, colors, alphas, badRatios, 0x10000, 0, 0, 0x10000, 0, 0, false);
  // The fill is refused as a whole: not even the CloseFill placeholder goes in.
  EXPECT_EQ(f.list->count, 0);
  // Stops up to the bad one are clamped in the caller's array; later ones are untouched.
  EXPECT_EQ(alphas[0], 100);
  EXPECT_EQ(alphas[1], 0);
  EXPECT_EQ(alphas[2], 500);

  std::int32_t good[2] = {100, 50};
  const std::int32_t ratios[2] = {0, 255};
  f.list->addGradientFill(false, 2, colors, good, ratios, 1, 2, 3, 4, 5, 6, false);
  expectCommands(*f.list, {{Kind::CloseFill}, {Kind::GradientFill, 0, 0}}, "radial gradient");
  const DrawingCommand& g = f.list->commands[1];
  ASSERT_NE(g.matrix, nullptr);
  ASSERT_NE(g.stops, nullptr);
  EXPECT_EQ(*g.matrix, (Matrix{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g.stops->count, 2);
  EXPECT_EQ(g.stops->ratios[1], 255);
  const std::uint8_t first[4] = {0x11, 0x22, 0x33, 255};
  // Alpha 50 gives 50 * 255 / 100 = 127.5, rounded up to 128.
  const std::uint8_t second[4] = {0x44, 0x55, 0x66, 128};
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(g.stops->colors[0][ch], first[ch]) << ch;
    EXPECT_EQ(g.stops->colors[1][ch], second[ch]) << ch;
  }
  EXPECT_EQ(drawingAlphaTo255(0), 0);
  EXPECT_EQ(drawingAlphaTo255(100), 255);
}

TEST(DrawingList, BoundsPenAndGrowth) {
  ListFixture f;
  DrawingList& l = *f.list;
  l.setStroke(1, 0, 100, false);  // 20 twips
  l.movePen(0, 0);
  l.addStraightSegment(100, 0, true);
  // Rect lists xmin, xmax, ymin, ymax. The line runs from x 0 to 100 at y 0, and the box grows by
  // the full 20 twips of the stroke on each side, not by half of it.
  EXPECT_EQ(l.bounds, (Rect{-20, 120, -20, 20}));
  l.addCurveSegment(200, 100, 200, 0);  // the control point widens the box
  // The control point at (200, 100) plus 20 gives 220 and 120, although the curve itself only
  // climbs to y 50.
  EXPECT_EQ(l.bounds, (Rect{-20, 220, -20, 120}));
  EXPECT_EQ(l.pen, (Point{200, 0}));
  EXPECT_EQ(f.clip->localBounds(), l.bounds);
  // Five commands are in already: the stroke, the move with its placeholder, the line and the
  // curve. Another 115 make 120.
  for (int i = 0; i < 115; ++i) l.addStraightSegment(i, i, true);
  EXPECT_EQ(l.count, 120);
  EXPECT_EQ(l.capacity, 150);
  l.removeAll();
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.capacity, 0);
  EXPECT_TRUE(l.bounds.isEmpty());
  EXPECT_EQ(l.pen, Point{});
  EXPECT_EQ(l.lineWidth, 0);
}

TEST(DrawingList, AppendsAndRemovalInvalidateTheOwner) {
  ListFixture f;
  f.display.updateBounds();
  // The flag must be down first, or the 1 expected after removeAll() could be left over from
  // placing the clip.
  ASSERT_EQ(f.clip->changed, 0);
  f.list->removeAll();  // even an empty list
  EXPECT_EQ(f.clip->changed, 1);
  f.display.updateBounds();
  f.list->addSolidFill(0xff0000, 100, false);
  f.list->movePen(0, 0);
  f.list->addStraightSegment(400, 0, true);
  f.list->addStraightSegment(0, 400, true);
  f.clip->buildRenderData(Matrix{}, ChannelTransform{0, 256, 0, 256, 0, 256, 0, 256, 0}, false);
  ASSERT_NE(f.clip->edges, nullptr);
  // Clears the flag that the appends raised. The build after it makes sure render data is there
  // for the last append to drop.
  f.display.updateBounds();
  f.clip->buildRenderData(Matrix{}, ChannelTransform{0, 256, 0, 256, 0, 256, 0, 256, 0}, false);
  ASSERT_NE(f.clip->fills, nullptr);
  f.list->addStraightSegment(0, 0, true);
  EXPECT_EQ(f.clip->changed, 1);
  EXPECT_EQ(f.clip->edges, nullptr);  // the render data went with the change
  EXPECT_EQ(f.clip->fills, nullptr);
}

TEST(DrawingList, CloneCopiesGradients) {
  ListFixture f;
  const std::uint32_t colors[2] = {0xff0000, 0x0000ff};
  std::int32_t alphas[2] = {100, 100};
  const std::int32_t ratios[2] = {0, 255};
  f.list->movePen(5, 6);
  f.list->addGradientFill(true, 2, colors, alphas, ratios, 7, 0, 0, 7, 1, 1, false);
  f.list->addStraightSegment(9, 9, false);
  DrawingList* copy = f.list->clone(f.clip);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->owner, f.clip);
  expectCommands(*copy, commandsOf(*f.list), "clone");
  // The move takes places 0 and 1 and the gradient's placeholder takes 2, so the gradient itself
  // is command 3.
  const DrawingCommand& mine = f.list->commands[3];
  const DrawingCommand& theirs = copy->commands[3];
  ASSERT_EQ(theirs.kind, Kind::GradientFill);
  // Each list must hold its own matrix and stops, so that destroying one cannot take the data from
  // the other.
  EXPECT_NE(theirs.matrix, mine.matrix);
  EXPECT_NE(theirs.stops, mine.stops);
  EXPECT_EQ(*theirs.matrix, *mine.matrix);
  EXPECT_EQ(0, std::memcmp(theirs.stops, mine.stops, sizeof(GradientStops)));
  EXPECT_EQ(copy->bounds, f.list->bounds);
  // The copy names the clip as its owner but was never stored in clip->drawingList, so the test
  // destroys it itself.
  DrawingList::destroy(copy);
}

const ChannelTransform kIdentityColors{0, 256, 0, 256, 0, 256, 0, 256, 0};

// Whether the point (device units, here twips) is inside the clip's built shape.
bool inside(ListFixture& f, Point p) {
  // Drops any shape built earlier, so the answer comes from the current commands. The wide device
  // bounds keep a bounds test from ruling the point out.
  f.clip->releaseRenderData();
  f.clip->deviceBounds = Rect{-100000, 100000, -100000, 100000};
  return f.clip->shapeContains(Matrix{}, p, false);
}

// Building render data edits the list itself: when a filled path is still open at a boundary, the
// CloseFill placeholder before that boundary is turned in place into a segment back to the start,
// so the count does not change. The triangle takes places 0 to 5, which puts the next placeholder
// at 6. With the path already closed, or with no boundary after it, nothing is rewritten.
TEST(DrawingList, OpenFillsCloseBeforeTheNextBoundary) {
  struct Case {
    const char* what;
    std::function<void(DrawingList&)> issue;
    int rewritten;          // the command that becomes the closing segment, -1 for none
    std::vector<Kind> kinds;  // the list after one build
  };
  auto triangle = [](DrawingList& l) {
    l.addSolidFill(0xff0000, 100, false);
    l.movePen(0, 0);
    l.addStraightSegment(400, 0, true);
    l.addStraightSegment(400, 400, true);
  };
  const Case cases[] = {
      {"two segments, then a move", [&](DrawingList& l) { triangle(l); l.movePen(1000, 1000); }, 6,
       {Kind::CloseFill, Kind::SolidFill, Kind::CloseFill, Kind::MovePen, Kind::StraightSegment,
        Kind::StraightSegment, Kind::StraightSegment, Kind::MovePen}},
      {"two segments, then finish", [&](DrawingList& l) { triangle(l); l.finishFill(); }, 6,
       {Kind::CloseFill, Kind::SolidFill, Kind::CloseFill, Kind::MovePen, Kind::StraightSegment,
        Kind::StraightSegment, Kind::StraightSegment, Kind::FinishFill}},
      {"two segments, then a new fill", [&](DrawingList& l) { triangle(l); l.addSolidFill(0xff, 100, false); }, 6,
       {Kind::CloseFill, Kind::SolidFill, Kind::CloseFill, Kind::MovePen, Kind::StraightSegment,
        Kind::StraightSegment, Kind::StraightSegment, Kind::SolidFill}},
      {"closed by its own segments",
       [&](DrawingList& l) { triangle(l); l.addStraightSegment(0, 0, true); l.finishFill(); }, -1,
       {Kind::CloseFill, Kind::SolidFill, Kind::CloseFill, Kind::MovePen, Kind::StraightSegment,
        Kind::StraightSegment, Kind::StraightSegment, Kind::CloseFill, Kind::FinishFill}},
      {"open at the end", [&](DrawingList& l) { triangle(l); }, -1,
       {Kind::CloseFill, Kind::SolidFill, Kind::CloseFill, Kind::MovePen, Kind::StraightSegment,
        Kind::StraightSegment}},
      {"no placeholder before the boundary",
       [&](DrawingList& l) {
         triangle(l);
         // Appending directly skips the placeholder that finishFill() adds, so there is no command
         // to rewrite and the list keeps its seven entries.
         l.append(Kind::FinishFill, 0, 0, 0, 0);
       },
       -1,
       {Kind::CloseFill, Kind::SolidFill, Kind::CloseFill, Kind::MovePen, Kind::StraightSegment,
        Kind::StraightSegment, Kind::FinishFill}},
  };
  for (const Case& c : cases) {
    ListFixture f;
    c.issue(*f.list);
    f.list->buildRenderData(Matrix{}, kIdentityColors, false);
    std::vector<Kind> kinds;
    for (const Cmd& k : commandsOf(*f.list)) kinds.push_back(k.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    if (c.rewritten >= 0) {
      const DrawingCommand& s = f.list->commands[c.rewritten];
      EXPECT_EQ(s.args[0], 0) << c.what;
      EXPECT_EQ(s.args[1], 0) << c.what;
      EXPECT_EQ(s.args[2], 0) << c.what << ": the closing segment leaves the pen";
    }
    // Whichever way it was closed, the triangle is a sound region.
    EXPECT_TRUE(inside(f, {300, 100})) << c.what;
    // The corners are (0, 0), (400, 0) and (400, 400), so the inside is where y is less than x;
    // (100, 300) lies across the diagonal.
    EXPECT_FALSE(inside(f, {100, 300})) << c.what;
    // A second build finds nothing more to rewrite.
    std::vector<Cmd> before = commandsOf(*f.list);
    // The calls to inside() left a built shape behind; it is released so that this build starts
    // from the commands again.
    f.clip->releaseRenderData();
    f.list->buildRenderData(Matrix{}, kIdentityColors, false);
    expectCommands(*f.list, before, std::string(c.what) + ", built again");
  }
}

TEST(DrawingList, SegmentsWithoutAdvanceLeaveThePen) {
  for (bool advance : {true, false}) {
    ListFixture f;
    f.list->addSolidFill(0xff0000, 100, false);
    f.list->movePen(0, 0);
    f.list->addStraightSegment(400, 400, advance);
    f.list->addStraightSegment(400, 0, true);  // from (400, 400), or from (0, 0): then horizontal
    f.list->buildRenderData(Matrix{}, kIdentityColors, false);
    bool vertical = false;
    // Only the side from (400, 400) to (400, 0) has both ends at x 400. The diagonal starts at x
    // 0, and a horizontal segment stores no edge.
    for (RasterEdge* e = f.clip->edges; e; e = e->next) vertical |= e->x0 == 400 && e->x1 == 400;
    EXPECT_EQ(vertical, advance);
  }
}

TEST(DrawingList, MaskFlagBuildsFillsWithoutStrokes) {
  for (bool maskFlag : {false, true}) {
    ListFixture f;
    f.list->setStroke(2, 0x00ff00, 100, false);
    f.list->addSolidFill(0xff0000, 50, false);
    f.list->movePen(0, 0);
    f.list->addStraightSegment(400, 0, true);
    f.list->addStraightSegment(400, 400, true);
    f.list->addStraightSegment(0, 0, true);
    f.list->buildRenderData(Matrix{}, kIdentityColors, maskFlag);
    int fillEdges = 0, strokeEdges = 0;
    RasterFill* solid = nullptr;
    // The stroke is pure green, so a red part that is not zero picks out the solid fill.
    for (RasterFill* fill = f.clip->fills; fill; fill = fill->listLink)
      if (fill->color.red) solid = fill;
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->color.alpha, 128);
    // The factor is alpha + 1, so 255 * 129 = 32895, and the shift leaves 128.
    EXPECT_EQ(solid->color.red, (255 * 129) >> 8);  // premultiplied
    EXPECT_EQ(solid->transparent, 1);
    for (RasterEdge* e = f.clip->edges; e; e = e->next) (e->firstFill == solid ? fillEdges : strokeEdges)++;
    EXPECT_EQ(fillEdges, 2) << maskFlag;  // the two sides that are not horizontal
    if (maskFlag) {
      // With the mask flag the area comes from the fills alone, so the stroke set above must leave
      // no edge.
      EXPECT_EQ(strokeEdges, 0);
    } else {
      EXPECT_GT(strokeEdges, 0);
    }
  }
}

}  // namespace
