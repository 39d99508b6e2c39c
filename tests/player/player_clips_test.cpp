// Clip duplication and removal on a playing movie.
#include <gtest/gtest.h>

#include <cstring>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Builds a one-frame movie: shape 1 is placed at depth 1 inside nested timeline 10, which the main
// timeline places at depth 3 as "bar", offset by (300, 400) twips.
Bytes movieWithClip() {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameRate = 0x0A00;
  h.frameCount = 1;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ShapeBasic), filledSquareBody(1, 0, 0, 200, 0xff0000ff));
  // The flag byte must agree with the fields written after it: 0x06 goes with a character id and a
  // matrix, and 0x26 below adds a name. The depth comes before the id.
  Bytes nested = tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(1).u16(1).matrix({}).out());
  Bytes rest = tag(tagValue(TagCode::FrameEnd), {});
  nested.insert(nested.end(), rest.begin(), rest.end());
  // The nested timeline is a tag stream of its own and needs its own end tag, apart from the one
  // that closes the movie.
  rest = tag(tagValue(TagCode::StreamEnd), {});
  nested.insert(nested.end(), rest.begin(), rest.end());
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(10, 1, nested));
  MatrixSpec m;
  m.tx = 300;
  m.ty = 400;
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x26).u16(3).u16(10).matrix(m).string("bar").out());
  b.frame().end();
  return b.build();
}

// Looks at direct children alone and gives null for a free depth.
DisplayNode* childAt(DisplayNode* parent, std::int32_t depth) {
  for (DisplayNode* c = parent->firstChild; c; c = c->nextSibling)
    if (c->depth == depth) return c;
  return nullptr;
}

TEST(PlayerClipsTest, DuplicateAndRemoveClips) {
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(100, 100);
  ASSERT_TRUE(host.loadMovie(movieWithClip()));
  DisplayNode* level = host.rootMovie.node;
  ASSERT_NE(level, nullptr);
  DisplayNode* bar = childAt(level, 3);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->timeline, nullptr);
  ASSERT_NE(bar->timeline, &host.rootMovie);
  EXPECT_STREQ(bar->name, "bar");
  EXPECT_EQ(bar->timeline->currentFrame, 0);
  ASSERT_NE(childAt(bar, 1), nullptr);  // the nested clip ran its first frame

  // Width and height in pixels scale the clip; the other axis keeps its size.
  Timeline* clip = bar->timeline;
  // The cached scales are brought in line with the matrix before the first property is set, since
  // setting one axis relies on the other's cached value.
  clip->refreshTransformCache(bar->matrix);
  // The square is 200 twips wide, or 10 pixels, so a width of 20 means 200 percent and a matrix
  // entry of 0x20000.
  clip->setTransformProperty(kPropertyWidth, 20);
  EXPECT_NEAR(clip->xScale, 200.0, 0.01);
  EXPECT_NEAR(clip->yScale, 100.0, 0.01);
  EXPECT_NEAR(bar->matrix.a, 0x20000, 2);
  EXPECT_NEAR(bar->matrix.d, 0x10000, 2);
  EXPECT_EQ(bar->matrix.tx, 300);
  // 5 pixels is half the height, 0x8000, and the doubled width must stay.
  clip->setTransformProperty(kPropertyHeight, 5);
  EXPECT_NEAR(bar->matrix.d, 0x8000, 2);
  EXPECT_NEAR(bar->matrix.a, 0x20000, 2);
  // A quarter turn moves the scales off the diagonal: b becomes 2 and c becomes -0.5 in 16.16.
  clip->setTransformProperty(kPropertyRotation, 90);
  EXPECT_NEAR(bar->matrix.b, 0x20000, 4);
  EXPECT_NEAR(bar->matrix.c, -0x8000, 4);
  // Turning back and setting both scales to 100 undoes the changes before the clip is copied.
  clip->setTransformProperty(kPropertyRotation, 0);
  clip->setTransformProperty(kPropertyXScale, 100);
  clip->setTransformProperty(kPropertyYScale, 100);
  EXPECT_NEAR(bar->matrix.a, 0x10000, 2);
  EXPECT_NEAR(bar->matrix.d, 0x10000, 2);

  DisplayNode* copy = host.rootMovie.duplicateClip(bar->timeline, "copy", 0x4001, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->depth, 0x4001);
  EXPECT_EQ(copy->ratio, 0xffff);
  EXPECT_EQ(copy->character, bar->character);
  EXPECT_STREQ(copy->name, "copy");
  EXPECT_EQ(copy->matrix.tx, 300);
  ASSERT_NE(copy->timeline, nullptr);
  // The copy shares the character but plays on its own timeline, which the display must know.
  EXPECT_NE(copy->timeline, bar->timeline);
  EXPECT_TRUE(host.displayHasTimeline(copy->timeline));
  // A second duplicate at the same depth replaces the first.
  DisplayNode* again = host.rootMovie.duplicateClip(bar->timeline, "again", 0x4001, nullptr);
  // The node behind copy has been replaced by this call, so the pointer is not used from here on.
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(childAt(level, 0x4001)->name, "again");
  // A leftover first copy would still hang behind the new node, which childAt alone would not
  // show.
  EXPECT_EQ(childAt(level, 0x4001)->nextSibling, nullptr);

  // A duplicate at the source's own depth replaces the source, which goes with the removal.
  DisplayNode* self = host.rootMovie.duplicateClip(again->timeline, "self", 0x4001, nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(childAt(level, 0x4001), self);
  EXPECT_STREQ(self->name, "self");
  EXPECT_EQ(self->nextSibling, nullptr);
  // The old node went with the replacement, so again is moved to the new one before its timeline
  // is used for the removal.
  again = self;

  host.rootMovie.removeClip(again->timeline, false);
  EXPECT_EQ(childAt(level, 0x4001), nullptr);

  // Keeping the place leaves an empty clip with the old placement and name.
  host.rootMovie.removeClip(bar->timeline, true);
  // The place is looked up again by depth, because bar belonged to the clip just removed.
  DisplayNode* empty = childAt(level, 3);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->character, nullptr);
  EXPECT_EQ(empty->character->id, kEmptiedClipId);
  EXPECT_STREQ(empty->name, "bar");
  EXPECT_EQ(empty->matrix.tx, 300);
  EXPECT_EQ(empty->matrix.ty, 400);
  EXPECT_EQ(empty->firstChild, nullptr);
  // The movie plays on around it.
  for (int i = 0; i < 5; ++i) host.tickAfter(clock, 100);
  // Playing on must neither bring the old clip back at depth 3 nor exchange the empty one.
  EXPECT_EQ(childAt(level, 3), empty);
}

}  // namespace

namespace {

TEST(PlayerClipsTest, NestedFrameNameFollowsTheMovingStreamBuffer) {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameRate = 0x0A00;
  h.frameCount = 2;
  MovieBuilder b(h);
  Bytes nested = tag(tagValue(TagCode::FrameName), Writer().string("inner").out());
  Bytes rest = tag(tagValue(TagCode::FrameEnd), {});
  nested.insert(nested.end(), rest.begin(), rest.end());
  rest = tag(tagValue(TagCode::StreamEnd), {});
  nested.insert(nested.end(), rest.begin(), rest.end());
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(10, 1, nested));
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(3).u16(10).matrix({}).out());
  b.frame();
  // A large tag of no meaning makes the buffer grow while the movie plays.
  b.add(tag(200, Bytes(300000, 0x55), true));
  b.frame().end();
  Bytes file = b.build();

  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(100, 100);
  ASSERT_TRUE(host.openMainMovie("grow", false, nullptr));
  // The first 200 bytes must hold the whole first frame, so that the clip exists, and stop short
  // of the 300000 byte filler, so that the buffer still has to grow.
  std::size_t first = 200;
  host.feedMainMovie(file.data(), static_cast<std::int32_t>(first));
  ASSERT_EQ(host.movieReady, 1);
  DisplayNode* clip = childAt(host.rootMovie.node, 3);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->timeline, nullptr);
  ASSERT_NE(clip->timeline->frameName(), nullptr);
  EXPECT_STREQ(clip->timeline->frameName(), "inner");
  // Kept for comparing addresses alone; once the buffer has moved it must not be read through.
  const std::uint8_t* before = host.rootMovie.streamData();
  // The rest arrives in pieces of 4096 bytes, the last one shorter.
  for (std::size_t at = first; at < file.size(); at += 4096) {
    std::size_t n = file.size() - at < 4096 ? file.size() - at : 4096;
    host.feedMainMovie(file.data() + at, static_cast<std::int32_t>(n));
  }
  // If the buffer had stayed in place, the name check below would pass without testing anything.
  ASSERT_NE(host.rootMovie.streamData(), before);  // the buffer moved
  ASSERT_NE(clip->timeline->frameName(), nullptr);
  // The name is asked for again rather than kept from before, since a pointer into the old buffer
  // would no longer hold.
  EXPECT_STREQ(clip->timeline->frameName(), "inner");
}

}  // namespace
