/*
 * Tests how a Movie finishes a load. Bytes go in through onDataArrived, onDataEnd closes the
 * transfer, and completeLoad passes the outcome on to the host, which records what it was told for
 * the checks. What the load is for, such as a script target or a policy, is set on the movie
 * before its bytes arrive. A hold puts the completion off until releaseCompletion. Movies that
 * share a fake host add to the same counters, so several cases take a fresh one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/foundation/memory.h"
#include "core/movie/movie.h"
#include "tests/support/test_core_context.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/feeder.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

class MovieCompletionTest : public testing::Test {
 protected:
  // A loader movie for a script target holding the given bytes.
  void loadText(Movie& m, LoadTargetKind target, const std::string& bytes) {
    m.loadTarget = target;
    // The random pieces may split a byte order mark or a two-byte character, so decoding has to
    // work on the collected text and not on single pieces.
    feed(Bytes(bytes.begin(), bytes.end()), {FeedPattern::Random},
         [&](const std::uint8_t* p, std::int32_t n) { m.onDataArrived(p, n); });
    m.onDataEnd();
  }
  std::string decoded(const std::string& bytes, bool urlEncoded) {
    Movie m(&context, &host);
    loadText(m, LoadTargetKind::Text, bytes);
    // The returned text belongs to the caller and goes back through freeMemory. A null is written
    // as "<null>" so that it cannot pass for empty text.
    char* text = m.decodeLoadedText(urlEncoded);
    std::string out = text ? text : "<null>";
    freeMemory(text);
    return out;
  }
  TestCoreContext context;
  FakeMovieHost host;
};

// A byte order mark decides the encoding ahead of the code page flag and is itself dropped. After
// FE FF the high byte comes first, so 00 E9 is U+00E9 and becomes C3 A9 in UTF-8. Without a mark
// the flag chooses between keeping the bytes and converting them.
TEST_F(MovieCompletionTest, LoadedTextEncodings) {
  struct Case {
    std::string bytes;
    bool codePage, urlEncoded;
    std::string utf8;
  } cases[] = {
      {"\xEF\xBB\xBF" "abc", false, false, "abc"},
      {"\xEF\xBB\xBF" "abc", true, true, "abc"},
      {std::string("\xFF\xFE" "h\0i\0", 6), false, false, "hi"},
      {std::string("\xFE\xFF\0h\0\xE9", 6), false, false, "h\xC3\xA9"},
      {std::string("\xFF\xFE" "h\0i", 5), false, false, "hi"},  // odd length: the last unit is cut
      {"caf\xE9", false, false, "caf\xE9"},                       // kept byte for byte
      {"caf\xE9", true, false, "caf\xC3\xA9"},                    // system code page 1252
      {"a=caf%E9", true, true, "a=caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    host.systemCodePage = c.codePage;
    EXPECT_EQ(decoded(c.bytes, c.urlEncoded), c.utf8) << c.bytes;
  }
  EXPECT_EQ(host.loadedDataSeen, 1);
  // A movie that received no data answers null, not an empty string.
  Movie empty(&context, &host);
  EXPECT_EQ(empty.decodeLoadedText(false), nullptr);
}

TEST_F(MovieCompletionTest, HeldCompletionRunsOnceReleased) {
  Movie level(&context, &host);
  Bytes file = MovieBuilder().frame().end().build();
  level.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  // Loading the file raised events of its own, Loaded among them; clearing them here makes the
  // counts below cover the completion alone.
  host.events.clear();
  level.holdCompletion();
  // Under a hold, completeLoad does no more than leave a pending mark: loadComplete stays 0 and no
  // listener hears of it until the release.
  level.completeLoad(true, 8);
  EXPECT_EQ(level.loadComplete, 0);
  EXPECT_EQ(level.completionPending, 1);
  EXPECT_TRUE(host.listenerCalls.empty());
  level.releaseCompletion(true);
  EXPECT_EQ(level.loadComplete, 1);
  EXPECT_EQ(host.listenerCalls, (std::vector<bool>{true}));
  EXPECT_EQ(host.count(ClipEvent::DataArrived), 1);
  EXPECT_EQ(host.count(ClipEvent::Loaded), 0);  // the first frame already said so
  level.releaseCompletion(true);                // complete: nothing more
  EXPECT_EQ(host.listenerCalls.size(), 1u);

  // Released without a pending completion: nothing; released refusing: a failed load.
  Movie other(&context, &host);
  other.holdCompletion();
  other.releaseCompletion(true);
  EXPECT_EQ(host.listenerCalls.size(), 1u);
  other.holdCompletion();
  // No completeLoad came before this. The refusal alone reports a failed load, and loadComplete
  // stays 0.
  other.releaseCompletion(false);
  EXPECT_EQ(host.listenerCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(other.loadComplete, 0);
}

TEST_F(MovieCompletionTest, LevelCompletionFiresLoadedWhenNoFrameDid) {
  Movie level(&context, &host);
  // No bytes arrived, so no first frame could raise Loaded, and the completion does it instead.
  level.completeLoad(true, 8);
  EXPECT_EQ(host.count(ClipEvent::Loaded), 1);
  EXPECT_EQ(level.loadComplete, 1);
  EXPECT_EQ(host.loaderDone, 0);  // a level stays

  FakeMovieHost h;
  Movie failed(&context, &h);
  failed.completeLoad(false, 8);
  EXPECT_EQ(h.count(ClipEvent::Loaded), 0);
  EXPECT_EQ(h.listenerCalls, (std::vector<bool>{false}));
  EXPECT_EQ(failed.loadComplete, 0);
}

TEST_F(MovieCompletionTest, ScriptTargetsGetTheirText) {
  struct Case {
    LoadTargetKind target;
    std::uint8_t version;
    bool success;
  } cases[] = {
      {LoadTargetKind::Object, 5, true}, {LoadTargetKind::Object, 8, true}, {LoadTargetKind::Object, 8, false},
      {LoadTargetKind::Text, 5, true},   {LoadTargetKind::Number, 8, true}, {LoadTargetKind::Text, 8, false},
  };
  for (const Case& c : cases) {
    FakeMovieHost h;
    Movie m(&context, &h);
    // The running version passed in decides, not the loader movie's own.
    m.version = c.version >= 6 ? 5 : 8;
    loadText(m, c.target, "\xEF\xBB\xBFx=1");
    m.completeLoad(c.success, c.version);
    EXPECT_EQ(h.loaderDone, 1);
    bool v6 = c.version >= 6;
    // From version 6 the UTF-8 mark is removed before the text is handed over; below that the
    // bytes arrive with the mark still in front.
    std::string expect = v6 ? "x=1" : "\xEF\xBB\xBFx=1";
    // An object target is called even when the load failed, with undefined in place of text. For
    // the other targets a failure delivers nothing.
    if (c.target == LoadTargetKind::Object) {
      ASSERT_EQ(h.objectTexts.size(), 1u);
      EXPECT_EQ(h.objectTexts[0], c.success ? expect : "<undefined>");
    } else if (c.success) {
      ASSERT_EQ(h.variables.size(), 1u);
      EXPECT_EQ(h.variables[0].first, expect);
      EXPECT_EQ(h.variables[0].second, v6);
    } else {
      EXPECT_TRUE(h.variables.empty());
    }
  }
}

TEST_F(MovieCompletionTest, PolicyAndStreamingSoundLoads) {
  Movie policy(&context, &host);
  policy.policyLoad = 1;
  feed(Bytes{'<', 'p', '/', '>'}, {FeedPattern::OneByte},
       [&](const std::uint8_t* p, std::int32_t n) { policy.onDataArrived(p, n); });
  policy.completeLoad(true, 8);
  ASSERT_EQ(host.policies.size(), 1u);
  EXPECT_EQ(host.policies[0], (std::pair<std::string, bool>{"<p/>", true}));
  EXPECT_EQ(policy.streamData(), nullptr);
  EXPECT_EQ(host.loaderDone, 1);

  // A streaming sound load ends its stream with an end tag.
  Movie sound(&context, &host);
  sound.loadKind = MovieLoadKind::StreamingMP3;
  sound.loaderFlags = kLoadFlagStreamingSound;
  Bytes header = MovieBuilder().build();
  // The header goes straight to parseStream, past the recognition step, because the load kind was
  // set by hand above.
  sound.parseStream(header.data(), static_cast<std::int32_t>(header.size()));
  std::int32_t before = sound.bytesAvailable;
  sound.completeLoad(true, 8);
  // The end tag is two zero bytes, code 0 with length 0, placed right behind the bytes already
  // there.
  ASSERT_EQ(sound.bytesAvailable, before + 2);
  EXPECT_EQ(sound.streamData()[before], 0);
  EXPECT_EQ(sound.streamData()[before + 1], 0);

  Movie companion(&context, &host);
  companion.companionDownload = 1;
  companion.completeLoad(false, 8);
  // A companion download that fails is reported through a counter of its own.
  EXPECT_EQ(host.companionFailures, 1);
}

}  // namespace
