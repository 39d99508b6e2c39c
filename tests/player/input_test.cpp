// The pointer, dragging, zoom and panning, the resize notice, reset and the corrupt-data report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/player/input_host.h"
#include "tests/support/input_movie.h"

using namespace testmovie;

namespace {

// A 100 x 100 pixel view of a 2000 x 2000 twip stage: 20 twips a pixel.
class InputTest : public testing::Test {
 protected:
  // The order of these members matters: the host holds on to the context, so the context is built
  // before it and destroyed after it. The fake clock comes first and is there for the whole life
  // of both.
  ScopedFakeClock clock{1000};
  CoreContext context;
  InputHost host{&context};

  // The view size is set before the movie loads, and one draw follows, so the tests start from a
  // movie that is on display.
  void load(const InputMovieSpec& layout) {
    host.setView(100, 100);
    ASSERT_TRUE(host.loadMovie(inputMovie(layout)));
    host.drawNow();
  }
  // At 20 twips a pixel, a's corner (300, 400) lies at pixel (15, 20) and b's corner (1200, 1200)
  // at pixel (60, 60). The pointer positions in the tests are chosen from these numbers. The clips
  // take depths from 1 in list order, so removing depth 1 removes a.
  static InputMovieSpec twoClips(std::uint8_t version = 8) {
    InputMovieSpec layout;
    layout.version = version;
    InputClipSpec a, b;
    a.name = "a";
    a.x = 300;
    a.y = 400;
    b.name = "b";
    b.x = b.y = 1200;
    layout.clips = {a, b};
    return layout;
  }
  // Gives the clip's own matrix offset in twips. A missing clip gives (-1, -1), which matches no
  // expected position, so a lost clip fails the comparison instead of crashing the test.
  Point translation(const char* name) {
    DisplayNode* n = host.find(name);
    return n ? Point{n->matrix.tx, n->matrix.ty} : Point{-1, -1};
  }
};

TEST_F(InputTest, ASecondMoveToTheSamePositionDoesNothingUnlessForced) {
  load(twoClips());
  host.mouseMove(10, 10, false);
  host.mouseMove(10, 10, false);
  EXPECT_EQ(host.countListener(ListenerEvent::PointerMove), 1);
  host.mouseMove(10, 10, true);
  EXPECT_EQ(host.countListener(ListenerEvent::PointerMove), 2);
  // The dropped move reaches the clips no more than the listeners: three calls, two clip events.
  EXPECT_EQ(host.clipEvents.size(), 2u);
  EXPECT_EQ(host.clipEvents[0], ClipEvent::PointerMoved);
}

TEST_F(InputTest, BeforeVersion6APointerOutsideTheStageKeepsTheLastInsidePosition) {
  for (std::uint8_t version : {5, 6}) {
    SCOPED_TRACE(version);
    // Each version gets its own player on the fixture's shared context, so no pointer state
    // carries over from version 5 to version 6.
    InputHost player(&context);
    player.setView(100, 100);
    ASSERT_TRUE(player.loadMovie(inputMovie(twoClips(version))));
    player.drawNow();
    player.mouseMove(20, 30, false);
    EXPECT_EQ(player.mouseFocusState, 0);
    // Pixel 150 lies beyond the 100 pixel view. Version 5 answers with focus state -1 and keeps
    // (20, 30); version 6 takes the outside position as it is.
    player.mouseMove(150, 30, false);
    if (version < 6) {
      EXPECT_EQ(player.mouseFocusState, -1);
      EXPECT_EQ(player.mousePosition, (Point{20, 30}));
    } else {
      EXPECT_EQ(player.mouseFocusState, 0);
      EXPECT_EQ(player.mousePosition, (Point{150, 30}));
    }
  }
}

TEST_F(InputTest, PressAndReleaseMarkTheButtonStateOfEveryPlayerAndReachTheListeners) {
  load(twoClips());
  host.mouseDown(5, 5);
  // The button state sits in the context, which players share, while mouseButtonDown belongs to
  // this host. A press has to set both.
  EXPECT_EQ(context.pointerButtonState, 1);
  EXPECT_EQ(host.mouseButtonDown, 1);
  host.mouseUp(5, 5);
  EXPECT_EQ(context.pointerButtonState, 0);
  EXPECT_EQ(host.countListener(ListenerEvent::PointerDown), 1);
  EXPECT_EQ(host.countListener(ListenerEvent::PointerUp), 1);
  // Exactly two clip events: pressing at a new position does not add a PointerMoved of its own.
  ASSERT_EQ(host.clipEvents.size(), 2u);
  EXPECT_EQ(host.clipEvents[0], ClipEvent::PointerPressed);
  EXPECT_EQ(host.clipEvents[1], ClipEvent::PointerReleased);
}

TEST_F(InputTest, TheWheelTellsTheListenersTheDeltaAndTheShapeUnderThePointer) {
  load(twoClips());
  EXPECT_FALSE(host.mouseWheel(3, 20, 30));  // over clip a (300..700, 400..800 twips)
  ASSERT_EQ(host.countListener(ListenerEvent::PointerWheel), 1);
  // This reference points into a growing vector. The next wheel call appends to it and may move
  // its storage, so the later check calls back() again instead of using a.
  const ListenerArguments& a = host.listenerArguments.back();
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.number, 3);
  ASSERT_NE(a.nodes[0], nullptr);
  // The node handed over is the shape inside the clip, so it is the parent that is compared with
  // a.
  EXPECT_EQ(a.nodes[0]->parent, host.find("a"));
  // Pixel (90, 5) is (1800, 100) in twips, over neither clip, so the node slot is null.
  host.mouseWheel(-3, 90, 5);
  EXPECT_EQ(host.listenerArguments.back().nodes[0], nullptr);
}

// Drags: pointer moves in pixels, translations in twips (20 a pixel).
struct DragCase {
  const char* name;
  std::int32_t lockCenter;
  std::int32_t hasRect;
  // Two opposite corners, read when hasRect is set; they may come in either order. The limits
  // apply to the clip's origin, not to its outline.
  std::int32_t rect[4];  // pixels
  std::vector<Point> moves;
  Point expected;
};

class DragTest : public InputTest, public testing::WithParamInterface<DragCase> {};

TEST_P(DragTest, TheDraggedClipFollowsThePointerWithinItsRectangle) {
  const DragCase& c = GetParam();
  load(twoClips());
  host.mouseMove(20, 25, false);
  // The drag starts with the pointer at (400, 500) twips and a at (300, 400). Without lockCenter
  // that distance of (100, 100) is kept for the whole drag; with it the clip's origin goes to the
  // pointer itself.
  host.beginDrag(host.find("a"), c.lockCenter, c.hasRect, c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
  EXPECT_EQ(host.dragTarget, host.find("a"));
  host.tickAfter(clock, 100);  // the pending update
  for (Point p : c.moves) host.mouseMove(p.x, p.y, false);
  EXPECT_EQ(translation("a"), c.expected);
  host.endDrag();
  EXPECT_EQ(host.dragTarget, nullptr);
  // A move after endDrag must leave the clip where the drag left it.
  host.mouseMove(60, 60, false);
  EXPECT_EQ(translation("a"), c.expected);
}

// Worked through: in followsThePointer the last move (30, 40) is (600, 800) twips, less the kept
// distance (100, 100) gives (500, 700). In stopsAtTheEdge (40, 25) gives (700, 400), cut to 600
// across. Coming back to (30, 25) gives 500 at once, because the distance is still measured from
// the start and not from the overshoot. In swappedCorners (100, 1900) is cut to (200, 800), the
// limits being 200 and 800 either way.
INSTANTIATE_TEST_SUITE_P(
    Drags, DragTest,
    testing::Values(
        // The clip moves with the pointer, not against it.
        DragCase{"followsThePointer", 0, 0, {0, 0, 0, 0}, {{30, 25}, {30, 40}}, {500, 700}},
        DragCase{"lockedCentreJumpsToThePointer", 1, 0, {0, 0, 0, 0}, {{50, 60}}, {1000, 1200}},
        // Stops at the rectangle's edge (600 twips), and the pointer coming back moves it at once.
        DragCase{"stopsAtTheEdge", 0, 1, {0, 0, 30, 30}, {{40, 25}}, {600, 400}},
        DragCase{"continuesFromTheClampedPoint", 0, 1, {0, 0, 30, 30}, {{40, 25}, {30, 25}}, {500, 400}},
        DragCase{"lockedCentreClampedBothWays", 1, 1, {10, 10, 40, 40}, {{90, 2}}, {800, 200}},
        // A rectangle given with its corners swapped spans the same area.
        DragCase{"swappedCorners", 1, 1, {40, 40, 10, 10}, {{5, 95}}, {200, 800}}),
    [](const testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

TEST_F(InputTest, RemovingTheDraggedClipEndsTheDrag) {
  load(twoClips());
  host.mouseMove(20, 25, false);
  host.beginDrag(host.find("a"), 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(host.display.removeAtDepth(host.rootMovie.node, 1));
  EXPECT_EQ(host.find("a"), nullptr);
  EXPECT_EQ(host.dragTarget, nullptr);
  // The update that beginDrag left waiting has to go too, or the next tick would work on a removed
  // node.
  EXPECT_EQ(host.dragUpdatePending, 0);
  // These calls have no expectations of their own; they run the move, timer and release paths once
  // the dragged node is gone.
  host.mouseMove(40, 40, false);
  host.tickAfter(clock, 100);
  host.mouseUp(40, 40);
}

TEST_F(InputTest, RemovingTheClipThatHoldsTheDraggedOneEndsTheDrag) {
  InputMovieSpec layout = twoClips();
  layout.clips[0].inner = "inner";
  load(layout);
  host.mouseMove(20, 25, false);
  ASSERT_NE(host.find("inner"), nullptr);
  // The dragged node is one level below the one removed, so comparing the drag target with the
  // removed node alone would miss it.
  host.beginDrag(host.find("inner"), 1, 0, 0, 0, 0, 0);
  ASSERT_TRUE(host.display.removeAtDepth(host.rootMovie.node, 1));
  EXPECT_EQ(host.dragTarget, nullptr);
  host.tickAfter(clock, 100);
  host.mouseMove(40, 40, false);
  host.mouseUp(40, 40);
}

TEST_F(InputTest, TheDropTargetIsTheClipUnderThePointerWithoutTheDraggedOne) {
  load(twoClips());
  host.mouseMove(20, 25, false);
  DisplayNode* a = host.find("a");
  host.beginDrag(a, 1, 0, 0, 0, 0, 0);
  // Pixel 65 is 1300 twips, just inside b, which starts at 1200. The locked drag puts a's origin
  // on the same point, so a hit test that included the dragged clip could answer with a instead.
  host.mouseMove(65, 65, false);  // over b, with a's corner under the pointer too
  host.endDrag();
  ASSERT_NE(a->dropTargetPath, nullptr);
  EXPECT_STREQ(a->dropTargetPath, "/b");
  // The second drag ends over no clip and must clear the path that the first one stored.
  host.beginDrag(a, 1, 0, 0, 0, 0, 0);
  host.mouseMove(95, 5, false);
  host.endDrag();
  EXPECT_EQ(a->dropTargetPath, nullptr);
}

// Zoom and panning -------------------------------------------------------------------------------------

TEST_F(InputTest, ZoomingInStopsAtOneTwipAPixelAndZoomingOutPastTheStageResets) {
  load(twoClips());
  // 0x8000 is one half in 16.16 fixed point. From 2000 twips the width goes 1000, 500, 250, 125
  // and then stops at 100, which is one twip for each of the view's 100 pixels; the remaining
  // calls change nothing.
  for (int i = 0; i < 8; ++i) host.zoomBy(0x8000, nullptr);
  EXPECT_EQ(host.zoomRect.xmax - host.zoomRect.xmin, 100);
  EXPECT_EQ(host.zoomRect.ymax - host.zoomRect.ymin, 100);
  // Doubling goes 200, 400, 800, 1600, and the fifth step would pass the stage's 2000, so the zoom
  // is dropped. An empty rectangle stands for no zoom, and the limit of 10 ends the loop if that
  // never comes.
  for (int i = 0; i < 10 && !host.zoomRect.isEmpty(); ++i) host.zoomBy(0x20000, nullptr);
  EXPECT_TRUE(host.zoomRect.isEmpty());
}

TEST_F(InputTest, ZoomRectanglesStayInsideTheStageAtTheirSize) {
  load(twoClips());
  // The last two numbers given are the wanted centre. Around (0, 0) a width of 1000 would span
  // -500 to 500; it is shifted to 0 to 1000 rather than cut, so the size holds.
  struct {
    std::int32_t w, h, cx, cy;
    Rect expected;
  } cases[] = {
      {1000, 600, 0, 0, Rect{0, 1000, 0, 600}},
      {1000, 600, 2000, 2000, Rect{1000, 2000, 1400, 2000}},
      {1000, 600, 1000, 1000, Rect{500, 1500, 700, 1300}},
      {40, 40, 1000, 1000, Rect{950, 1050, 950, 1050}},  // raised to the view's 100 pixels
  };
  for (auto& c : cases) {
    host.zoomToRect(c.w, c.h, c.cx, c.cy);
    EXPECT_EQ(host.zoomRect, c.expected) << c.cx << " " << c.w;
  }
  // A rectangle as large as the stage counts as no zoom.
  host.zoomToRect(2000, 2000, 1000, 1000);
  EXPECT_TRUE(host.zoomRect.isEmpty());
}

TEST_F(InputTest, PressingAZoomedViewPansItNoFurtherThanTheStageEdges) {
  load(twoClips());
  host.zoomToRect(1000, 1000, 500, 500);  // 10 twips a pixel
  ASSERT_EQ(host.zoomRect, (Rect{0, 1000, 0, 1000}));
  host.mouseDown(90, 90);  // over no button
  EXPECT_EQ(host.panning, 1);
  EXPECT_GE(host.captures, 1);
  host.mouseMove(80, 70, false);
  // The pointer went 10 pixels left and 20 up, so at 10 twips a pixel the visible part moves 100
  // right and 200 down: the stage follows the pointer.
  EXPECT_EQ(host.zoomRect, (Rect{100, 1100, 200, 1200}));
  host.mouseMove(-3000, -3000, false);
  EXPECT_EQ(host.zoomRect, (Rect{1000, 2000, 1000, 2000}));
  host.mouseMove(3000, 3000, false);
  EXPECT_EQ(host.zoomRect, (Rect{0, 1000, 0, 1000}));
  host.mouseUp(3000, 3000);
  EXPECT_EQ(host.panning, 0);
  // With panning still on, this move of 3000 pixels to the left would push the view to the far
  // edge, so an unchanged rectangle shows that the release ended it.
  host.mouseMove(0, 0, false);
  EXPECT_EQ(host.zoomRect, (Rect{0, 1000, 0, 1000}));
  // Without a zoom a press pans nothing.
  host.resetZoom();
  host.mouseDown(90, 90);
  EXPECT_EQ(host.panning, 0);
}

TEST_F(InputTest, ActualSizeAndResetZoomSwitchTheScaling) {
  load(twoClips());
  host.showActualSize();
  // The low four bits of viewMode hold the scaling; the mask keeps the other flags out of the
  // comparison.
  EXPECT_EQ(host.viewMode & 0xf, static_cast<std::int32_t>(ViewScaling::Unscaled));
  host.resetZoom();
  EXPECT_EQ(host.viewMode & 0xf, static_cast<std::int32_t>(ViewScaling::FitWhole));
  // With this bit set, showActualSize also leaves a zoom rectangle: 100 pixels at 20 twips span
  // the whole 2000. Here a full-stage rectangle is kept, where zoomToRect would have emptied it.
  host.viewMode |= 0x1000;
  host.showActualSize();
  EXPECT_EQ(host.zoomRect, (Rect{0, 2000, 0, 2000}));
}

TEST_F(InputTest, UnscaledViewsTellTheStageListenersOfEachNewSizeButNotDuringReset) {
  load(twoClips());
  host.setView(150, 150);  // scaled: no notice
  EXPECT_EQ(host.countListener(ListenerEvent::StageResize), 0);
  host.setScaleMode(ViewScaling::Unscaled);
  host.setView(120, 90);
  EXPECT_EQ(host.countListener(ListenerEvent::StageResize), 1);
  // Setting the same size again is no change and sends nothing.
  host.setView(120, 90);
  EXPECT_EQ(host.countListener(ListenerEvent::StageResize), 1);
  host.setView(130, 90);
  EXPECT_EQ(host.countListener(ListenerEvent::StageResize), 2);
  EXPECT_EQ(host.lastViewSize[0], 130);
  host.reset();
  EXPECT_EQ(host.countListener(ListenerEvent::StageResize), 2);
}

TEST_F(InputTest, ResetLeavesAnEmptyRootMovieWithoutLevelsTimerOrDrag) {
  load(twoClips());
  ASSERT_NE(host.getOrCreateLevel(1, false, false), nullptr);
  host.zoomToRect(1000, 1000, 500, 500);
  host.mouseMove(20, 25, false);
  host.beginDrag(host.find("a"), 0, 0, 0, 0, 0, 0);
  // The timer must be seen running first, or finding it stopped after the reset would prove
  // nothing.
  ASSERT_TRUE(host.playTimerRunning);
  host.reset();
  EXPECT_EQ(host.rootMovie.nextLevel, nullptr);
  EXPECT_EQ(host.playTimerRunning, 0);
  EXPECT_EQ(host.movieReady, 0);
  EXPECT_TRUE(host.zoomRect.isEmpty());
  EXPECT_EQ(host.dragTarget, nullptr);
  EXPECT_EQ(host.find("a"), nullptr);
  // The flag that marks a reset in progress has to be down again afterwards.
  EXPECT_EQ(host.resetting, 0);
}

// Corrupt data ------------------------------------------------------------------------------------------

TEST_F(InputTest, CorruptDataIsReportedOnceAtTheNextInputEventWhichIsDroppedAndThePlayerResets) {
  // Each entry is one way into the player. The clock is passed along because the tick entry has to
  // advance it; the others ignore it.
  struct Entry {
    const char* name;
    std::function<void(InputHost&, ScopedFakeClock&)> call;
  } entries[] = {
      {"move", [](InputHost& h, ScopedFakeClock&) { h.mouseMove(30, 30, false); }},
      {"down", [](InputHost& h, ScopedFakeClock&) { h.mouseDown(30, 30); }},
      {"up", [](InputHost& h, ScopedFakeClock&) { h.mouseUp(30, 30); }},
      {"wheel", [](InputHost& h, ScopedFakeClock&) { h.mouseWheel(3, 30, 30); }},
      {"keyDown", [](InputHost& h, ScopedFakeClock&) { h.keyDown(KeyEvent('a', false, false, false, false, 0, true)); }},
      {"keyUp", [](InputHost& h, ScopedFakeClock&) { h.keyUp(KeyEvent('a', false, false, false, false, 0, false)); }},
      {"keyPress", [](InputHost& h, ScopedFakeClock&) { h.keyPress(KeyEvent(18, true, false, false, false, 0, true), nullptr); }},
      {"tick", [](InputHost& h, ScopedFakeClock& c) { h.tickAfter(c, 200); }},
  };
  for (Entry& e : entries) {
    SCOPED_TRACE(e.name);
    // The first event resets the player, so each entry needs a newly loaded one.
    InputHost player(&context);
    player.setView(100, 100);
    ASSERT_TRUE(player.loadMovie(inputMovie(twoClips())));
    player.setCorruptDataFlag();
    e.call(player, clock);
    EXPECT_EQ(player.corruptReports, 1);
    // The event that brings the report is used up by it: neither listeners nor clips hear of it.
    EXPECT_TRUE(player.listenerEvents.empty());
    EXPECT_TRUE(player.clipEvents.empty());
    EXPECT_EQ(player.movieReady, 0);
    EXPECT_EQ(player.find("a"), nullptr);
    // The same call on the player after its reset must not report again, so the flag does not
    // survive the first report.
    e.call(player, clock);
    EXPECT_EQ(player.corruptReports, 1);
  }
}

}  // namespace
