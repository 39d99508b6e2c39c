// Movies made to take the player down: clips that place themselves or nest without end, damaged
// data after the first frame. Each plays what it can or is refused, and the player goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

Bytes square(std::uint16_t id) {
  return filledSquareBody(id, 0, 0, 400, 0xff2020e0, true);
}

Bytes placeTag(std::uint16_t depth, std::uint16_t id) {
  return tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(depth).u16(id).matrix(MatrixSpec{}).out());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kFrameEnd = tag(tagValue(TagCode::FrameEnd), {});
const Bytes kStreamEnd = tag(tagValue(TagCode::StreamEnd), {});

// A one-frame clip definition whose only frame places the given character at depth 1.
Bytes clipPlacing(std::uint16_t id, std::uint16_t placed) {
  return nestedTimelineBody(id, 1, concat({placeTag(1, placed), kFrameEnd, kStreamEnd}));
}

MovieBuilder twoFrameMovie() {
  HeaderSpec h;
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameCount = 2;
  return MovieBuilder(h);
}

// The nodes from the stage root down the first children, the level's own node included.
int chainLength(HeadlessHost& host) {
  int n = 0;
  for (DisplayNode* node = host.display.root.firstChild; node; node = node->firstChild) ++n;
  return n;
}

class BadMovies : public testing::Test {
 protected:
  BadMovies() : clock(1000), host(&context) { host.setView(100, 100); }
  // Each load resets the player first, as opening a new main movie does.
  void loadAndPlay(const Bytes& movie) {
    ASSERT_TRUE(host.loadMovie(movie));
    ASSERT_TRUE(host.runOneFrame(clock));
    host.drawNow();
    EXPECT_EQ(host.corruptDataFlag, 0);
  }
  ScopedFakeClock clock;
  CoreContext context;
  HeadlessHost host;
};

// A chain of clips, each placing the next in its first frame, ending in a square: placed to the
// nesting limit and no deeper, however long the chain.
TEST_F(BadMovies, ChainsOfNestedClipsArePlacedDownToTheNestingLimit) {
  const int limit = kMaxNodeNesting;
  struct Case {
    int clips;
    int nodes;  // the level's node, the clips placed, and the square when it fits
  };
  const Case cases[] = {
      {limit - 3, limit - 1},
      {limit - 2, limit},  // the square lands at the limit
      {limit - 1, limit},  // the square would be one too deep
      {limit, limit},      // and so would the last clip
      {20000, limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clips);
    MovieBuilder b = twoFrameMovie();
    b.add(tagValue(TagCode::ShapeRGBA), square(1));
    // Clip k (id 100 + k) places clip k + 1; the last one places the square.
    for (int k = c.clips; k >= 1; --k) {
      auto id = static_cast<std::uint16_t>(100 + k);
      b.add(tagValue(TagCode::NestedTimeline), clipPlacing(id, k == c.clips ? 1 : static_cast<std::uint16_t>(id + 1)));
    }
    b.add(placeTag(1, 101)).frame().frame().end();
    loadAndPlay(b.build());
    EXPECT_EQ(chainLength(host), c.nodes);
  }
}

// A clip whose first frame places itself, two clips placing each other, and a clip that defines
// a character under its own id (ignored: the id is taken) and places it: each clip is placed once.
TEST_F(BadMovies, ClipsThatPlaceThemselvesOrAnAncestorArePlacedOnce) {
  struct Case {
    const char* name;
    std::vector<Bytes> definitions;
    int nodes;
  };
  const Case cases[] = {
      {"itself", {clipPlacing(10, 10)}, 2},
      {"each other", {clipPlacing(10, 11), clipPlacing(11, 10)}, 3},
      {"own id redefined",
       {nestedTimelineBody(10, 1,
                           concat({tag(tagValue(TagCode::NestedTimeline), clipPlacing(10, 1)), placeTag(1, 10),
                                   kFrameEnd, kStreamEnd}))},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieBuilder b = twoFrameMovie();
    for (const Bytes& d : c.definitions) b.add(tagValue(TagCode::NestedTimeline), d);
    b.add(placeTag(1, 10)).frame().frame().end();
    loadAndPlay(b.build());
    EXPECT_EQ(chainLength(host), c.nodes);
  }
}

// A movie whose second frame holds a tag whose length has its top bit set.
Bytes damagedAfterFirstFrame() {
  MovieBuilder b = twoFrameMovie();
  b.header().frameCount = 3;
  b.add(tagValue(TagCode::ShapeRGBA), square(1));
  b.add(placeTag(1, 1)).frame();
  b.add(tag(tagValue(TagCode::FrameActions), Bytes(8, 0), true, 0x80000010ll));
  b.frame().frame().end();
  return b.build();
}

// Damage is reported once, at the next tick or input event, and the player resets; the next main
// movie then plays, also when it is opened before the report.
TEST_F(BadMovies, AfterDamagedDataTheNextMainMovieResetsThePlayerAndPlays) {
  struct ReportingHost : HeadlessHost {
    using HeadlessHost::HeadlessHost;
    void hostReportCorruptData() override { ++reports; }
    int reports = 0;
  };
  MovieBuilder good = twoFrameMovie();
  good.add(tagValue(TagCode::ShapeRGBA), square(1));
  good.add(placeTag(1, 1)).frame().frame().end();
  const Bytes goodMovie = good.build();

  for (bool openBeforeTheReport : {false, true}) {
    SCOPED_TRACE(openBeforeTheReport ? "opened before the report" : "opened after the report");
    ReportingHost player(&context);
    player.setView(100, 100);
    ASSERT_TRUE(player.loadMovie(damagedAfterFirstFrame()));
    for (int i = 0; i < 40 && !player.corruptDataFlag && player.reports == 0; ++i) player.tickAfter(clock, 10);
    ASSERT_TRUE(player.corruptDataFlag || player.reports == 1);
    if (!openBeforeTheReport) {
      // The damaged movie plays no further: the report comes and the player empties.
      player.runOneFrame(clock);
      EXPECT_EQ(player.reports, 1);
      EXPECT_EQ(player.corruptDataFlag, 0);
      EXPECT_EQ(player.display.root.firstChild, nullptr);
    }
    ASSERT_TRUE(player.loadMovie(goodMovie));
    EXPECT_EQ(player.corruptDataFlag, 0);
    EXPECT_EQ(player.rootMovie.currentFrame, 0);
    EXPECT_TRUE(player.runOneFrame(clock));
    EXPECT_EQ(player.rootMovie.currentFrame, 1);
    EXPECT_EQ(player.reports, openBeforeTheReport ? 0 : 1);
  }
}

// The headless renderer hands on the frames before the damage and then stops, naming the frame.
TEST(BadMovieFrames, RenderingStopsAtTheFrameWhoseDataIsDamaged) {
  RenderFramesOptions options;
  options.frames = 3;
  std::vector<RenderedFrame> frames;
  std::string error;
  EXPECT_FALSE(renderFrames(damagedAfterFirstFrame(), options, &frames, &error));
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_NE(error.find("damaged at frame 1"), std::string::npos) << error;
}

}  // namespace
