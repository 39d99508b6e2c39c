// Clip events through the player: the handlers a placement brings, and a broadcast that reaches
// every timeline of the stage.
#include <gtest/gtest.h>

#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/clip_events.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Version 6: two clips of a two-frame timeline whose second frame is the pressed-state frame; the
// clip at depth 1 has clip events for a press and for loading.
Bytes twoClips() {
  HeaderSpec h;
  h.version = 6;
  h.frame = RectSpec{0, 2000, 0, 2000};
  MovieBuilder b(h);
  Bytes nested = tag(tagValue(TagCode::FrameEnd), {});
  Bytes more = tag(tagValue(TagCode::FrameName), Writer().string(buttonStateFrameName(10, false)).out());
  nested.insert(nested.end(), more.begin(), more.end());
  for (int code : {tagValue(TagCode::FrameEnd), tagValue(TagCode::StreamEnd)}) {
    Bytes t = tag(code, {});
    nested.insert(nested.end(), t.begin(), t.end());
  }
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(5, 2, nested));
  Bytes events = clipEventBlock(6, {{0x400, 0, actionBytes({0x07})}, {0x1, 0, actionBytes({0x06})}});
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x86).u16(1).u16(5).matrix({}).bytes(events).out());
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(2).u16(5).matrix({}).out());
  b.frame().end();
  return b.build();
}

DisplayNode* childAt(DisplayNode* parent, std::int32_t depth) {
  for (DisplayNode* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling)
    if (c->depth == depth) return c;
  return nullptr;
}

TEST(ClipEventsMovie, PlacementsBringHandlersAndBroadcastsReachEveryClip) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(100, 100);
  ASSERT_TRUE(host.loadMovie(twoClips()));
  DisplayNode* withEvents = childAt(host.rootMovie.node, 1);
  DisplayNode* without = childAt(host.rootMovie.node, 2);
  ASSERT_NE(withEvents, nullptr);
  ASSERT_NE(without, nullptr);
  Timeline* a = withEvents->timeline;
  Timeline* b = without->timeline;
  ASSERT_NE(a->clipEvents, nullptr);
  EXPECT_EQ(a->clipEvents->allEvents(), 0x401u);
  // Set up and loaded fired when the clip was placed.
  EXPECT_EQ(a->firedEvents & 0x201u, 0x201u);
  // A press sends every version 6 clip to its pressed frame, handlers or not.
  EXPECT_EQ(a->currentFrame, 0);
  broadcastClipEvent(host, ClipEvent::ButtonPressed, false);
  EXPECT_EQ(a->currentFrame, 1);
  EXPECT_EQ(b->currentFrame, 1);
  EXPECT_EQ(a->playing, 0);
  EXPECT_EQ(b->playing, 0);
}

}  // namespace
