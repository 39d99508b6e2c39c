// Clip-event blocks: event words by version, key codes, once-per-frame events, bounded record
// walks, the queue each event goes to, and handler entries from version 6.
#include <gtest/gtest.h>

#include "core/movie/clip_events.h"
#include "core/movie/movie.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "tests/support/movie_builder.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_core_context.h"

using namespace testmovie;

namespace {

constexpr std::uint32_t ev(ClipEvent e) { return static_cast<std::uint32_t>(e); }

class ClipEventsTest : public testing::Test {
 protected:
  void use(int version, const Bytes& block) {
    movie.version = version;
    timeline.movie = &movie;
    timeline.stageOverride = &stage;
    delete timeline.clipEvents;
    timeline.clipEvents = new ClipEventHandlers(&timeline);
    handlers().addBlock(block.data(), static_cast<std::int32_t>(block.size()), version, nullptr);
  }
  ClipEventHandlers& handlers() { return *timeline.clipEvents; }
  int fire(ClipEvent e, int key = 0) { return handlers().fire(e, key, false, false, nullptr); }

  TestCoreContext core;
  Movie movie{&core};
  Timeline timeline;
  RecordingSink sink;
  SinkStage stage{&sink};
};

// The same records read from blocks with 16-bit and 32-bit event words; a version 5 block read as
// 32-bit words (or the reverse) would find other records.
TEST_F(ClipEventsTest, EventWordsFollowTheMovieVersion) {
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    sink.entries.clear();
    Bytes block = clipEventBlock(version, {{ev(ClipEvent::PointerPressed), 0, {0x11, 0x00}},
                                           {ev(ClipEvent::PointerReleased) | ev(ClipEvent::PointerMoved), 0, {0x22}}});
    use(version, block);
    EXPECT_EQ(handlers().allEvents(), 0x38u);
    EXPECT_EQ(fire(ClipEvent::PointerReleased), 1);
    EXPECT_EQ(fire(ClipEvent::PointerPressed), 1);
    EXPECT_EQ(fire(ClipEvent::AnyKeyPressed), 0);
    ASSERT_EQ(sink.entries.size(), 2u);
    EXPECT_EQ(sink.entries[0].code, (std::vector<std::uint8_t>{0x22}));
    EXPECT_EQ(sink.entries[1].code, (std::vector<std::uint8_t>{0x11, 0x00}));
    EXPECT_EQ(sink.entries[1].timeline, &timeline);
    EXPECT_EQ(sink.entries[1].eventIndex, -1);
  }
}

TEST_F(ClipEventsTest, KeyCodeRecordsMatchTheirKeyOnly) {
  use(6, clipEventBlock(6, {{ev(ClipEvent::KeyCodePressed), 65, {0x41}},
                            {ev(ClipEvent::KeyCodePressed) | ev(ClipEvent::PointerPressed), 13, {0x0d}}}));
  struct Case {
    ClipEvent event;
    int key;
    std::vector<int> queued;
  };
  const Case cases[] = {
      {ClipEvent::KeyCodePressed, 65, {0x41}},
      {ClipEvent::KeyCodePressed, 66, {}},
      {ClipEvent::KeyCodePressed, 13, {0x0d}},
      // Another event of a key-code record runs whatever the key; the key byte is not code.
      {ClipEvent::PointerPressed, 0, {0x0d}},
      {ClipEvent::AnyKeyPressed, 65, {}},
  };
  for (const Case& c : cases) {
    sink.entries.clear();
    fire(c.event, c.key);
    EXPECT_EQ(sink.firstBytes(), c.queued) << ev(c.event) << " key " << c.key;
  }
}

TEST_F(ClipEventsTest, FrameEventsFireOncePerFrameOthersAlways) {
  std::vector<ClipEventRecordSpec> records;
  for (int bit = 0; bit <= 18; ++bit) records.push_back({1u << bit, 0, {static_cast<std::uint8_t>(bit)}});
  use(6, clipEventBlock(6, records));
  // Loaded's handler entry is not counted: only code entries are.
  for (int bit = 0; bit <= 18; ++bit) {
    if (bit == 1 || bit == 17) continue;  // the frame tick clears the mask; key codes need a key
    const auto e = static_cast<ClipEvent>(1u << bit);
    const bool once = (kOncePerFrameEvents >> bit) & 1;
    sink.entries.clear();
    fire(e);
    fire(e);
    const std::vector<int> want = once ? std::vector<int>{bit} : std::vector<int>{bit, bit};
    EXPECT_EQ(sink.codeBytes(), want) << "bit " << bit;
    fire(ClipEvent::FrameTick);
    sink.entries.clear();
    fire(e);
    EXPECT_EQ(sink.codeBytes(), std::vector<int>(1, bit)) << "bit " << bit << " after the frame tick";
  }
  // The frame tick itself fires every time, and a value with no known bit never does.
  sink.entries.clear();
  fire(ClipEvent::FrameTick);
  fire(ClipEvent::FrameTick);
  EXPECT_EQ(sink.firstBytes(), (std::vector<int>{1, 1}));
  EXPECT_EQ(fire(static_cast<ClipEvent>(0x80000)), 0);
  EXPECT_EQ(fire(static_cast<ClipEvent>(0)), 0);
}

TEST_F(ClipEventsTest, RecordsThatRunPastTheBlockStopTheWalk) {
  struct Case {
    const char* what;
    std::int64_t secondLength;  // of the second of three records
    std::vector<int> queued;
  };
  const Case cases[] = {
      {"sound", -1, {1, 2, 3}},
      {"past the end", 1000, {1}},
      {"top bit set", 0x80000001, {1}},
      {"to the last byte of the block", -2, {1, 2}},
  };
  for (const Case& c : cases) {
    Bytes block = clipEventBlock(6, {{0x10, 0, {1}}, {0x10, 0, {2}}, {0x10, 0, {3}}});
    std::int64_t length = c.secondLength;
    // The second record's length sits after the header (2 + 4), the first record (4 + 4 + 1) and its word.
    const std::size_t at = 6 + 9 + 4;
    if (length == -2) length = static_cast<std::int64_t>(block.size() - (at + 4));
    if (length >= 0)
      for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    use(6, block);
    sink.entries.clear();
    fire(ClipEvent::PointerPressed);
    EXPECT_EQ(sink.firstBytes(), c.queued) << c.what;
  }
  // A block cut inside its header has no records at all.
  Bytes cut = {0, 0, 0x10};
  use(6, cut);
  EXPECT_EQ(handlers().allEvents(), 0u);
  EXPECT_EQ(fire(ClipEvent::PointerPressed), 0);
}

TEST_F(ClipEventsTest, EachEventGoesToItsQueue) {
  use(6, clipEventBlock(6, {{ev(ClipEvent::Setup) | ev(ClipEvent::PointerMoved), 0, {7}}}));
  ActionQueue* given = reinterpret_cast<ActionQueue*>(&sink);
  handlers().fire(ClipEvent::Setup, 0, false, false, nullptr);
  handlers().fire(ClipEvent::PointerMoved, 0, false, true, nullptr);
  handlers().fire(ClipEvent::PointerMoved, 0, false, false, nullptr);
  handlers().fire(ClipEvent::PointerMoved, 0, false, true, given);
  ASSERT_EQ(sink.entries.size(), 4u);
  EXPECT_EQ(sink.entries[0].kind, ActionQueueKind::Initialisation);
  EXPECT_EQ(sink.entries[1].kind, ActionQueueKind::Deferred);
  EXPECT_EQ(sink.entries[2].kind, ActionQueueKind::Main);
  EXPECT_EQ(sink.entries[2].given, nullptr);
  EXPECT_EQ(sink.entries[3].given, given);
}

TEST_F(ClipEventsTest, HandlerEntriesFromVersionSix) {
  struct Case {
    int version;
    ClipEvent event;
    std::uint32_t handled;
    bool focused;
    bool entry;
  };
  const Case cases[] = {
      {6, ClipEvent::PointerMoved, 0x8, false, true},
      {6, ClipEvent::PointerMoved, 0x10, false, false},
      {6, ClipEvent::Loaded, 0, false, true},  // loaded always goes to the handler
      {5, ClipEvent::Loaded, 0x1, false, false},
      {5, ClipEvent::PointerMoved, 0x8, false, false},
      {6, ClipEvent::AnyKeyPressed, 0x40, false, false},  // key events only for the focused clip
      {6, ClipEvent::AnyKeyPressed, 0x40, true, true},
      {6, ClipEvent::AnyKeyReleased, 0x80, true, true},
  };
  for (const Case& c : cases) {
    movie.version = c.version;
    timeline.movie = &movie;
    timeline.stageOverride = &stage;
    timeline.firedEvents = 0;
    sink.entries.clear();
    sink.handled[&timeline] = c.handled;
    sink.focused.clear();
    if (c.focused) sink.focused.insert(&timeline);
    int answer = fireClipEvent(&timeline, c.event);
    ASSERT_EQ(sink.entries.size(), c.entry ? 1u : 0u) << c.version << " " << ev(c.event);
    EXPECT_EQ(answer, c.entry ? 1 : 0);
    if (c.entry) {
      EXPECT_EQ(sink.entries[0].eventIndex, clipEventIndex(c.event));
    }
  }
}

TEST_F(ClipEventsTest, LoadAndRemovalActionsAreKnown) {
  Bytes block = clipEventBlock(6, {{ev(ClipEvent::PointerPressed), 0, {1}},
                                   {ev(ClipEvent::Loaded) | ev(ClipEvent::PointerMoved), 0, {2}},
                                   {ev(ClipEvent::Removed), 0, {3}}});
  use(6, block);
  fire(ClipEvent::PointerPressed);
  fire(ClipEvent::Loaded);
  fire(ClipEvent::Removed);
  ASSERT_EQ(sink.entries.size(), 4u);  // the loaded handler entry comes after its code
  const ClipEventHandlers& h = handlers();
  // Queued code points into the handlers' own copy of the block: 9 bytes a record, code last.
  ASSERT_NE(h.listHead, nullptr);
  const std::uint8_t* records = h.listHead->records;
  ASSERT_EQ(records[8], 1);
  ASSERT_EQ(records[17], 2);
  ASSERT_EQ(records[26], 3);
  EXPECT_FALSE(h.isLoadOrRemovalAction(records + 8, -1));
  EXPECT_TRUE(h.isLoadOrRemovalAction(records + 17, -1));
  EXPECT_TRUE(h.isLoadOrRemovalAction(records + 26, -1));
  EXPECT_FALSE(h.isLoadOrRemovalAction(records + 9, -1));
  EXPECT_TRUE(h.isLoadOrRemovalAction(nullptr, 0));
  EXPECT_TRUE(h.isLoadOrRemovalAction(nullptr, 2));
  EXPECT_FALSE(h.isLoadOrRemovalAction(nullptr, 1));
}

TEST(ClipEventNames, IndexesAndStateFrames) {
  EXPECT_EQ(clipEventIndex(0x1u), 0);
  EXPECT_EQ(clipEventIndex(0x40000u), 18);
  EXPECT_EQ(clipEventIndex(0x80000u), -1);
  EXPECT_EQ(clipEventIndex(0x3u), -1);
  EXPECT_EQ(clipEventIndex(0u), -1);
  // Press and re-entry show the pressed frame, release and entry the hover frame, leaving the idle
  // one; a pressed pointer leaving shows idle only for menus.
  EXPECT_STREQ(buttonStateFrameName(10, false), buttonStateFrameName(15, false));
  EXPECT_STREQ(buttonStateFrameName(11, false), buttonStateFrameName(13, false));
  EXPECT_STREQ(buttonStateFrameName(12, false), buttonStateFrameName(14, false));
  EXPECT_STREQ(buttonStateFrameName(16, true), buttonStateFrameName(14, false));
  EXPECT_STREQ(buttonStateFrameName(16, false), buttonStateFrameName(13, false));
  EXPECT_STRNE(buttonStateFrameName(10, false), buttonStateFrameName(11, false));
  EXPECT_STRNE(buttonStateFrameName(11, false), buttonStateFrameName(12, false));
  EXPECT_EQ(buttonStateFrameName(9, false), nullptr);
  EXPECT_EQ(buttonStateFrameName(17, true), nullptr);
}

// A version 6 clip with script handlers goes to the frame of a button state when it has one.
TEST(ClipEventStateFrames, ButtonLikeEventsStopAtTheStateFrame) {
  TestCoreContext core;
  RecordingSink sink;
  SinkStage stage(&sink);
  HeaderSpec h;
  h.version = 6;
  h.frameCount = 3;
  MovieBuilder b(h);
  b.frame();
  b.add(tagValue(TagCode::FrameName), Writer().string(buttonStateFrameName(10, false)).out());
  b.frame().frame().end();
  Bytes file = b.build();
  Movie movie(&core);
  movie.stageOverride = &stage;
  movie.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  movie.playing = 1;
  ASSERT_EQ(movie.findFrameByName(buttonStateFrameName(10, false), 0), 1);
  fireClipEvent(&movie, ClipEvent::PointerEntered);  // no hover frame: nothing moves
  EXPECT_EQ(movie.playing, 1);
  fireClipEvent(&movie, ClipEvent::ButtonPressed);
  EXPECT_EQ(movie.currentFrame, 1);
  EXPECT_EQ(movie.playing, 0);
}

}  // namespace
