/*
 * Drives a headless player through its levels, the extra movies linked from the built-in root
 * movie by nextLevel. Levels are made, found again, fed a tiny movie and unloaded, and the checks
 * read the nextLevel list, the children of the display root, or both. Level 0 is the root movie
 * itself, so loading into it or unloading it resets the whole player. The last test stands outside
 * the fixture, because it has to end the player's life before it checks anything.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/async_job.h"
#include "core/player/core_context.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

// Two empty frames on a 20 x 20 pixel stage (400 / 20), the size the fixture gives the view. At 10
// frames per second, one 100 ms tick is enough for a frame to come due.
Bytes twoFrames() {
  HeaderSpec h;
  h.frame = RectSpec{0, 400, 0, 400};
  h.frameRate = 0x0A00;
  h.frameCount = 2;
  MovieBuilder b(h);
  b.frame().frame().end();
  return b.build();
}

// Counts direct children only, so a playing level adds one however much it shows.
int rootChildren(Player& p) {
  int n = 0;
  for (DisplayNode* c = p.display.root.firstChild; c; c = c->nextSibling) ++n;
  return n;
}

class LevelTest : public testing::Test {
 protected:
  // Declaration order matters: the host is built on the context and, as members die in reverse,
  // goes before it.
  ScopedFakeClock clock{1000};
  CoreContext context;
  HeadlessHost host{&context};
  void SetUp() override { host.setView(20, 20); }
};

// The third argument lets the reserved numbers through, but it does not help a negative one.
TEST_F(LevelTest, LevelNumbersOutsideTheRangeAreRefused) {
  EXPECT_EQ(host.getOrCreateLevel(kFirstReservedLevel, false, false), nullptr);
  EXPECT_EQ(host.getOrCreateLevel(-1, false, false), nullptr);
  EXPECT_EQ(host.getOrCreateLevel(INT_MIN, false, true), nullptr);
  // A refused number must leave no half-made level in the list.
  EXPECT_EQ(host.rootMovie.nextLevel, nullptr);
  Movie* high = host.getOrCreateLevel(kFirstReservedLevel, false, true);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->depth, kFirstReservedLevel);
  EXPECT_EQ(host.rootMovie.nextLevel, high);
}

TEST_F(LevelTest, LevelsAreFoundAgainAndListedNewestFirst) {
  Movie* three = host.getOrCreateLevel(3, false, false);
  Movie* five = host.getOrCreateLevel(5, false, false);
  ASSERT_NE(three, nullptr);
  ASSERT_NE(five, nullptr);
  // A new level goes in right behind the root: 3, then 5, reads root, 5, 3.
  EXPECT_EQ(host.rootMovie.nextLevel, five);
  EXPECT_EQ(five->nextLevel, three);
  EXPECT_EQ(host.getOrCreateLevel(3, true, false), three);
  EXPECT_EQ(host.getOrCreateLevel(0, true, false), &host.rootMovie);
  EXPECT_TRUE(host.displayHasTimeline(three));
  EXPECT_EQ(three->display, &host.display);
  host.unloadLevel(42);  // names no level
  EXPECT_EQ(host.rootMovie.nextLevel, five);
  host.unloadLevel(5);
  EXPECT_EQ(host.rootMovie.nextLevel, three);
  EXPECT_FALSE(host.displayHasTimeline(five));
}

// The root movie is a member of the player, so a reset empties it in place and its address stays
// the same.
TEST_F(LevelTest, LoadingIntoLevelZeroResetsThePlayer) {
  ASSERT_TRUE(host.loadMovie(twoFrames()));
  ASSERT_EQ(host.movieReady, 1);
  Movie* two = host.getOrCreateLevel(2, false, false);
  ASSERT_NE(two, nullptr);
  // Keeping level 0 changes nothing.
  EXPECT_EQ(host.getOrCreateLevel(0, true, false), &host.rootMovie);
  EXPECT_EQ(host.movieReady, 1);
  // Drops the calls made while loading, so that the first one left below belongs to the reset.
  host.calls.clear();
  EXPECT_EQ(host.getOrCreateLevel(0, false, false), &host.rootMovie);
  EXPECT_EQ(host.movieReady, 0);
  EXPECT_EQ(host.rootMovie.bytesAvailable, 0);
  EXPECT_EQ(host.rootMovie.nextLevel, nullptr);  // the other levels went with the reset
  EXPECT_EQ(host.rootMovie.node, nullptr);
  EXPECT_EQ(rootChildren(host), 0);
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.front(), "stopTimer");
  // unloadLevel (0) resets as well.
  ASSERT_TRUE(host.loadMovie(twoFrames()));
  host.unloadLevel(0);
  EXPECT_EQ(host.movieReady, 0);
}

TEST_F(LevelTest, ALevelPlaysUnderTheRootAndLeavesWithItsNode) {
  ASSERT_TRUE(host.loadMovie(twoFrames()));
  Movie* level = host.getOrCreateLevel(4, false, false);
  ASSERT_NE(level, nullptr);
  Bytes file = twoFrames();
  level->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  host.tickAfter(clock, 100);
  ASSERT_NE(level->node, nullptr);
  EXPECT_EQ(level->node->depth, 4);
  EXPECT_EQ(level->node->timeline, level);
  EXPECT_EQ(level->currentFrame, 0);
  // Level 0 and level 4, one node each.
  EXPECT_EQ(rootChildren(host), 2);
  // Asking for the level again without keep unloads what it held.
  EXPECT_EQ(host.getOrCreateLevel(4, false, false), level);
  // The same Movie object is emptied and can be fed again, as happens next.
  EXPECT_EQ(level->bytesAvailable, 0);
  EXPECT_EQ(level->node, nullptr);
  EXPECT_EQ(rootChildren(host), 1);
  level->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  host.tickAfter(clock, 100);
  EXPECT_EQ(rootChildren(host), 2);
  host.unloadLevel(4);
  EXPECT_EQ(rootChildren(host), 1);
  EXPECT_EQ(host.rootMovie.nextLevel, nullptr);
}

TEST_F(LevelTest, OpenMainMovieSetsTheBaseAndResets) {
  EXPECT_FALSE(host.openMainMovie("", false, nullptr));
  EXPECT_FALSE(host.openMainMovie(nullptr, false, nullptr));
  ASSERT_TRUE(host.loadMovie(twoFrames(), "first.qvm"));
  // Set by hand so that the 0 below shows that opening a movie clears it.
  host.abortScripts = 1;
  EXPECT_TRUE(host.openMainMovie("second.qvm", false, nullptr));
  EXPECT_STREQ(host.baseUrl, "second.qvm");
  EXPECT_EQ(host.abortScripts, 0);
  EXPECT_EQ(host.movieReady, 0);
  EXPECT_EQ(host.rootMovie.headerScanned, 0);
}

// A download that reports what it saw of its player when it is stopped.
class WatchingJob : public AsyncJob {
 public:
  WatchingJob(Player* owner, bool* aborted, bool* movieHadDataThen)
      : AsyncJob(owner), aborted_(aborted), movieHadData_(movieHadDataThen) {}
  // Runs while the player is being destroyed, so both flags must outlive the player.
  void abort() override {
    *aborted_ = true;
    *movieHadData_ = owner->rootMovie.bytesAvailable > 0;
    idle = 1;
  }

 private:
  bool* aborted_;
  bool* movieHadData_;
};

// The inner scope destroys the player while the flags and the context live on to be checked. Data
// still present at the abort shows that the root movie had not been emptied yet.
TEST(PlayerLifetimeTest, DeletingAPlayerAbortsItsJobsBeforeItsMoviesGo) {
  CoreContext context;
  bool aborted = false, hadData = false;
  {
    HeadlessHost host(&context);
    host.setView(20, 20);
    ASSERT_TRUE(host.loadMovie(twoFrames()));
    auto* job = new WatchingJob(&host, &aborted, &hadData);
    job->idle = 0;  // a worker is running
  }
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(hadData);
  EXPECT_EQ(context.playerCount, 0);
}

}  // namespace
