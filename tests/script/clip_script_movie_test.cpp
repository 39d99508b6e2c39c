// Button and clip-event actions through the whole player and the interpreter: a button whose press
// and release change a clip's colour, driven through the display's tracking call, and a clip whose
// enter-frame handler moves it each frame. Clip properties come with their own subsystem; here a
// small clip side sets the position and the alpha of the node a path names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/player/core_context.h"
#include "core/script/clip_host.h"
#include "core/script/interpreter.h"
#include "core/script/script_engine.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"
#include "core/script/script_value.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr std::int32_t kPropertyX = 0;
constexpr std::int32_t kPropertyAlpha = 6;
constexpr std::uint32_t kRed = 0xff0000ff;  // rgba, red lowest

// The clip side: a path is the name of a child or of a sibling; x in pixels and alpha in percent
// of the node.
class NodeClips : public ScriptClipHost {
 public:
  Timeline* findTarget(Timeline* from, const char* path, int) override {
    DisplayNode* at = from ? from->node : nullptr;
    for (DisplayNode* scope : {at, at ? at->parent : nullptr})
      for (DisplayNode* c = scope ? scope->firstChild : nullptr; c; c = c->nextSibling)
        if (c->name && std::strcmp(c->name, path) == 0 && c->ownsTimeline) return c->timeline;
    return nullptr;
  }
  bool getClipProperty(Timeline* clip, std::int32_t index, ScriptValue& out) override {
    if (!clip || !clip->node || index != kPropertyX) return false;
    out.setNumber(clip->node->matrix.tx / 20.0);
    return true;
  }
  void setClipProperty(Timeline* clip, std::int32_t index, const ScriptValue& value) override {
    if (!clip || !clip->node || value.type != ValueType::Number) return;
    DisplayNode* n = clip->node;
    if (index == kPropertyX) n->matrix.tx = static_cast<std::int32_t>(value.number * 20);
    if (index == kPropertyAlpha) n->colorTransform.alphaMultiplier = static_cast<std::int16_t>(value.number * 256 / 100);
    n->colorTransform.updateFlags();
    n->invalidate();
  }
};

Bytes square(std::uint16_t id, int x, int y, int side, std::uint32_t rgba) {
  return filledSquareBody(id, x * 20, y * 20, side * 20, rgba, true);
}

// A nested clip showing shape 1 at depth 1.
Bytes clipOfShape(std::uint16_t id) {
  Bytes nested = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(1).matrix({}).out());
  for (int code : {tagValue(TagCode::FrameEnd), tagValue(TagCode::StreamEnd)}) {
    Bytes t = tag(code, {});
    nested.insert(nested.end(), t.begin(), t.end());
  }
  return nestedTimelineBody(id, 1, nested);
}

HeaderSpec header() {
  HeaderSpec h;
  h.version = 6;
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameRate = 0x0A00;
  return h;
}

class ClipScriptMovie : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScriptEngine::registerSubsystem();
    CoreContext process;
    process.initAllocators();
  }
  void load(const Bytes& movie) {
    host = std::make_unique<HeadlessHost>(&context);
    engine = std::make_unique<ScriptEngine>(host.get(), &context);
    interpreter = std::make_unique<Interpreter>(engine.get(), &clips);
    host->setView(100, 100);
    ASSERT_TRUE(host->loadMovie(movie));
    host->drawNow();
  }
  void TearDown() override {
    interpreter.reset();
    engine.reset();
    host.reset();
  }
  std::uint32_t pixel(int x, int y) {
    host->drawNow();
    const std::uint8_t* p = host->framePixels() + y * host->frameRowBytes() + x * 4;
    return 0xff000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  DisplayNode* under(int x, int y) {
    return host->display.pointerTargetAt(host->display.camera.transformPoint(Point{x * 20, y * 20}));
  }

  ScopedFakeClock clock{1000};
  CoreContext context;
  NodeClips clips;
  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<ScriptEngine> engine;
  std::unique_ptr<Interpreter> interpreter;
};

TEST_F(ClipScriptMovie, ButtonPressAndReleaseChangeAClipsColour) {
  MovieBuilder b(header());
  b.add(tagValue(TagCode::ShapeRGBA), square(1, 60, 60, 30, kRed));
  b.add(tagValue(TagCode::ShapeRGBA), square(2, 10, 10, 30, 0xff808080));
  b.add(tagValue(TagCode::NestedTimeline), clipOfShape(5));
  const Bytes press = actionBytes(assembled("push \"box\", 6, 50\nset_property"));
  const Bytes release = actionBytes(assembled("push \"box\", 6, 100\nset_property"));
  b.add(tagValue(TagCode::ButtonWithConditions),
        buttonBody(7, false, {{0x0f, 2, 1, {}, {}}}, {{1u << 2, press}, {1u << 3, release}}));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(1).u16(5).matrix({}).string("box").out());
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(2).u16(7).matrix({}).out());
  b.frame().end();
  load(b.build());
  EXPECT_EQ(pixel(75, 75), kRed);
  DisplayNode* button = under(25, 25);
  ASSERT_NE(button, nullptr);

  struct Step {
    const char* what;
    bool pressed;
    std::uint32_t box;
  };
  // Half alpha over the white stage: red 255, green and blue near 127.
  const Step steps[] = {{"hover", false, kRed}, {"press", true, 0xff7f7fff}, {"release", false, kRed}};
  for (const Step& s : steps) {
    host->display.trackPointer(button, s.pressed);
    host->runPendingActions(0);
    std::uint32_t got = pixel(75, 75);
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xff), static_cast<int>((s.box >> shift) & 0xff), 2)
          << s.what << std::hex << " got " << got;
  }
}

TEST_F(ClipScriptMovie, EnterFrameHandlerMovesTheClipEachFrame) {
  MovieBuilder b(header());
  b.add(tagValue(TagCode::ShapeRGBA), square(1, 0, 40, 10, kRed));
  b.add(tagValue(TagCode::NestedTimeline), clipOfShape(5));
  const Bytes step = actionBytes(assembled("push \"\", 0, \"\", 0\nget_property\npush 5\nadd_numbers\nset_property"));
  Bytes events = clipEventBlock(6, {{0x2, 0, step}});
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x86).u16(1).u16(5).matrix({}).bytes(events).out());
  b.frame().end();
  load(b.build());
  DisplayNode* mover = host->rootMovie.node ? host->rootMovie.node->firstChild : nullptr;
  ASSERT_NE(mover, nullptr);
  const std::int32_t start = mover->matrix.tx;
  for (int frame = 1; frame <= 4; ++frame) {
    host->tickAfter(clock, static_cast<std::uint32_t>(host->frameDelay()));
    EXPECT_EQ(mover->matrix.tx, start + frame * 100) << "frame " << frame;
    // The square is drawn where the clip now is: 5 pixels a frame to the right.
    EXPECT_EQ(pixel(frame * 5 + 2, 45), kRed) << "frame " << frame;
    EXPECT_EQ(pixel(frame * 5 - 2, 45), 0xffffffffu) << "frame " << frame;
  }
}

TEST_F(ClipScriptMovie, ARemovedClipRunsItsUnloadActionsAndThenGoes) {
  MovieBuilder b(header());
  b.add(tagValue(TagCode::ShapeRGBA), square(1, 60, 60, 30, kRed));
  b.add(tagValue(TagCode::NestedTimeline), clipOfShape(5));
  const Bytes unload = actionBytes(assembled("push \"box\", 6, 50\nset_property"));
  const Bytes press = actionBytes(assembled("push \"box\", 0, 33\nset_property"));
  Bytes events = clipEventBlock(6, {{0x4, 0, unload}, {0x10, 0, press}});
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x86).u16(1).u16(5).matrix({}).bytes(events).out());
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(2).u16(5).matrix({}).string("box").out());
  b.frame().end();
  load(b.build());
  DisplayNode* level = host->rootMovie.node;
  ASSERT_NE(level, nullptr);
  ASSERT_NE(level->firstChild, nullptr);
  ASSERT_EQ(level->firstChild->depth, 1);
  // A press queued before the removal is dropped with it; the unload actions stay, the clip waits
  // for them parked, and goes once they ran.
  broadcastClipEvent(*host, ClipEvent::PointerPressed, false);
  EXPECT_TRUE(host->display.removeAtDepth(level, 1));
  ASSERT_NE(level->firstChild, nullptr);
  EXPECT_LT(level->firstChild->depth, 0);
  host->runPendingActions(0);
  ASSERT_NE(level->firstChild, nullptr);
  EXPECT_EQ(level->firstChild->depth, 2);
  EXPECT_EQ(level->firstChild->nextSibling, nullptr);
  EXPECT_EQ(level->firstChild->colorTransform.alphaMultiplier, 128);
  EXPECT_EQ(level->firstChild->matrix.tx, 0);
}

// The members of a button's or clip's own object that tracking reads.
TEST_F(ClipScriptMovie, EnabledMenuTrackingAndHitAreaMembers) {
  MovieBuilder b(header());
  b.add(tagValue(TagCode::ShapeRGBA), square(1, 60, 60, 30, kRed));
  b.add(tagValue(TagCode::ShapeRGBA), square(2, 10, 10, 30, 0xff808080));
  b.add(tagValue(TagCode::NestedTimeline), clipOfShape(5));
  std::vector<ButtonConditionSpec> conditions;
  for (int t = 0; t <= 8; ++t)
    conditions.push_back({static_cast<std::uint16_t>(1u << t),
                          actionBytes(assembled("push \"box\", 0, " + std::to_string(t + 1) + "\nset_property"))});
  b.add(tagValue(TagCode::ButtonWithConditions), buttonBody(7, false, {{0x0f, 2, 1, {}, {}}}, conditions));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(1).u16(5).matrix({}).string("box").out());
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(2).u16(7).matrix({}).out());
  // A clip with a press handler whose own shape lies at 0..30 pixels.
  MatrixSpec left;
  left.tx = -1200;
  left.ty = -1200;
  Bytes press = clipEventBlock(6, {{0x400, 0, actionBytes({})}});
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x86).u16(3).u16(5).matrix(left).bytes(press).out());
  b.frame().end();
  load(b.build());
  DisplayNode* level = host->rootMovie.node;
  DisplayNode* box = level->firstChild;
  DisplayNode* button = box->nextSibling;
  DisplayNode* handlerClip = button->nextSibling;
  ASSERT_NE(handlerClip, nullptr);
  ASSERT_EQ(button->character->kind, CharacterKind::Button);
  ASSERT_TRUE(button->ownsTimeline);
  ScriptObject own(&context);
  own.setTimeline(button->timeline);
  own.engine_ = engine.get();
  button->timeline->scriptObject = &own;
  auto transitionRun = [&] {
    host->runPendingActions(0);
    return box->matrix.tx / 20 - 1;  // the last transition whose actions ran
  };

  // Disabled: the pointer entering runs nothing and nothing is tracked.
  own.setBooleanProperty(kEnabledMemberName, 0, 0);
  EXPECT_TRUE(host->display.trackPointer(button, false));
  EXPECT_EQ(transitionRun(), -1);
  EXPECT_EQ(host->display.trackedButton, nullptr);
  own.setBooleanProperty(kEnabledMemberName, 1, 0);
  EXPECT_TRUE(host->display.trackPointer(button, false));
  EXPECT_EQ(transitionRun(), static_cast<int>(ButtonTransition::IdleToHover));
  host->display.trackPointer(nullptr, false);

  // Tracking as a menu: a pressed pointer dragged onto the button presses it.
  EXPECT_FALSE(host->display.trackPointer(button, true));
  own.setBooleanProperty(kMenuTrackingMemberName, 1, 0);
  EXPECT_TRUE(host->display.trackPointer(button, true));
  EXPECT_EQ(transitionRun(), static_cast<int>(ButtonTransition::IdleToPressed));
  button->timeline->scriptObject = nullptr;

  // A hit area: the clip takes the pointer where the box is, no longer over its own shape (which
  // lies over the button).
  auto under = [&](int x, int y) { return this->under(x, y); };
  EXPECT_EQ(under(20, 20), handlerClip);
  EXPECT_NE(under(75, 75), handlerClip);
  ScriptObject clipObject(&context);
  clipObject.setTimeline(handlerClip->timeline);
  clipObject.engine_ = engine.get();
  handlerClip->timeline->scriptObject = &clipObject;
  ScriptObject boxObject(&context);
  boxObject.setTimeline(box->timeline);
  boxObject.engine_ = engine.get();
  box->timeline->scriptObject = &boxObject;
  ScriptValue area;
  ASSERT_TRUE(area.setClip(box->timeline));
  clipObject.setPropertyByText(kHitAreaMemberName, area, false, 0);
  EXPECT_EQ(under(75, 75), handlerClip);
  EXPECT_EQ(under(20, 20), button);  // the button below it there
  clipObject.clear();
  area.clear();
  handlerClip->timeline->scriptObject = nullptr;
  box->timeline->scriptObject = nullptr;
}

}  // namespace
