// The engine of a real player: the player's abort flag, its current movie's case rule, and
// the way strings and timelines find the engine.
#include "core/foundation/utf16_string.h"
#include "core/movie/timeline.h"
#include "tests/script/script_fixture.h"
#include "tests/support/headless_host.h"

namespace {

class EnginePlayerTest : public ScriptTest {
 protected:
  HeadlessHost player{&core};
  ScriptEngine playerEngine{&player, &core, nullptr};
};

TEST_F(EnginePlayerTest, ThePlayerReachesItsEngine) {
  EXPECT_EQ(ScriptEngine::ofPlayer(&player), &playerEngine);
  EXPECT_EQ(ScriptEngine::ofTimeline(&player.rootMovie), &playerEngine);
  Timeline loose(&core);
  EXPECT_EQ(ScriptEngine::ofTimeline(&loose), nullptr);
  EXPECT_EQ(ScriptEngine::ofPlayer(nullptr), nullptr);
}

TEST_F(EnginePlayerTest, TheAbortFlagIsThePlayers) {
  playerEngine.abortScripts();
  EXPECT_EQ(player.abortScripts, 1);
  EXPECT_FALSE(playerEngine.pushSlot());
  player.abortScripts = 0;  // opening the next main movie clears it
  EXPECT_TRUE(playerEngine.pushSlot());
  playerEngine.dropTop();
}

TEST_F(EnginePlayerTest, NamesFollowTheCurrentMoviesCaseRule) {
  player.rootMovie.namesCaseSensitive = 0;
  EXPECT_FALSE(playerEngine.namesCaseSensitive());
  player.rootMovie.namesCaseSensitive = 1;
  EXPECT_TRUE(playerEngine.namesCaseSensitive());
}

TEST_F(EnginePlayerTest, StringsCacheTheEnginesName) {
  Utf16String s;
  s.initFromText("member", 7);
  InternedName* cached = s.internedName(&player);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->owner, &playerEngine);
  NameReference same(playerEngine.intern("member"));
  EXPECT_EQ(same.get(), cached);
  EXPECT_EQ(cached->referenceCount(), 2);  // ours and the string record's
  s.release();
  EXPECT_EQ(cached->referenceCount(), 1);
}

TEST_F(EnginePlayerTest, AClipsOwnObjectFindsItsEngineThroughTheTimeline) {
  ScriptObject own(&core);
  own.setTimeline(&player.rootMovie);
  EXPECT_EQ(own.engine(), &playerEngine);
  own.dispose();
}

}  // namespace
