/*
 * Feeds hand-built movie byte streams to a Movie and checks what its timeline asks of the stage. A
 * test builds tags with MovieBuilder, hands the bytes over through load(), then drives playback
 * with gotoFrame, advance, play or runToFrame. RecordingStage sits on the other side of the
 * interface and logs the resulting calls in order, so most checks compare that log with the
 * expected one. Loading and playing are separate steps: the tests expect stage work only after a
 * playback call. In these checks gotoFrame returns 0 when the request is done, 1 when it must wait
 * for data, and a negative value on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/movie/movie.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_layout.h"
#include "core/movie/timeline_stage.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/test_core_context.h"

using namespace testmovie;

namespace {

// Records what a timeline does to its stage.
class RecordingStage : public FakeMovieHost, public TimelineStage {
 public:
  // One logged stage call of whichever kind. Fields are shared between kinds to keep the log in a
  // single ordered list: "background" puts the colour in flags and the priority in depth, and
  // "tab" puts the tab index in flags. Fields a kind doesn't use keep their defaults.
  struct Call {
    std::string what;  // place, move, remove, begin, end, background, tab
    std::int32_t depth = 0;
    std::uint32_t flags = 0;
    std::uint16_t id = 0;
    Matrix matrix;
    ChannelTransform transform;
    std::uint16_t ratio = 0;
    std::string name;
  };
  std::vector<Call> calls;
  std::vector<int> actions;      // first byte of each queued frame-action block
  std::vector<int> initActions;  // first byte of each init block
  std::vector<int> sounds;       // sound ids of triggers
  int frameTicks = 0;
  int corrupt = 0;
  int deviceText = 0;
  // -1 means setScriptLimits has not been called yet.
  std::int32_t recursion = -1, timeLimit = -1;
  // Only the address of this byte matters. It gives root() a non-null pointer to hand out as a
  // node, and the stage never reads through it.
  std::uint8_t rootNode = 0;
  bool placeholderFails = false;
  // What importLibrary answers. A test sets it before playback to choose the level on which the
  // imported library will appear.
  std::int32_t importLevel = -1;
  std::vector<std::string> importUrls;

  DisplayNode* root() { return reinterpret_cast<DisplayNode*>(&rootNode); }
  // Empties the logs that tests compare after a jump. The counters, the script limits and
  // importUrls keep their values, which is why tests that count ticks again set frameTicks to 0
  // themselves.
  void clear() {
    calls.clear();
    actions.clear();
    sounds.clear();
    initActions.clear();
  }
  int count(const std::string& what) const {
    int n = 0;
    for (auto& c : calls) n += c.what == what;
    return n;
  }

  Call record(const char* what, const PlacementRecord& f) {
    Call c;
    c.what = what;
    c.depth = f.depth;
    c.flags = f.flags;
    // A record without a character is logged as id 0, which is what a move that carries no id is
    // expected to show.
    c.id = f.character ? f.character->id : 0;
    c.matrix = f.matrix;
    c.transform = f.colorTransform;
    c.ratio = f.ratio;
    // The null check is needed because building a std::string from a null pointer is undefined. An
    // unnamed placement logs an empty name.
    if (f.name) c.name = f.name;
    return c;
  }
  DisplayNode* placeNode(DisplayNode*, const PlacementRecord& f) override {
    calls.push_back(record("place", f));
    return root();
  }
  DisplayNode* moveNode(DisplayNode*, const PlacementRecord& f) override {
    calls.push_back(record("move", f));
    return root();
  }
  bool removeAtDepth(DisplayNode*, std::int32_t depth) override {
    Call c;
    c.what = "remove";
    c.depth = depth;
    calls.push_back(c);
    return true;
  }
  // These checks run in each test that gets as far as creating the root node, not just in the one
  // that makes it fail. Returning null here is how a test simulates that failure.
  DisplayNode* placeLevelPlaceholder(Timeline&, CharacterRecord* r) override {
    EXPECT_EQ(r->id, kLevelRootPlaceholderId);
    EXPECT_EQ(r->kind, CharacterKind::LevelRootPlaceholder);
    return placeholderFails ? nullptr : root();
  }
  void setBackground(std::uint32_t color, std::int32_t priority) override {
    Call c;
    c.what = "background";
    c.flags = color;
    c.depth = priority;
    calls.push_back(c);
  }
  void beginRebuild(DisplayNode*) override { calls.push_back(named("begin")); }
  void endRebuild() override { calls.push_back(named("end")); }
  static Call named(const char* what) {
    Call c;
    c.what = what;
    return c;
  }
  void setTabOrder(DisplayNode*, std::int32_t depth, std::int32_t index) override {
    Call c;
    c.what = "tab";
    c.depth = depth;
    c.flags = static_cast<std::uint32_t>(index);
    calls.push_back(c);
  }
  void noteDeviceFontText() override { ++deviceText; }
  void queueFrameActions(Timeline&, const std::uint8_t* code, std::int32_t n) override {
    // Logs a marker byte instead of the whole block. The test streams give each block a distinct
    // first byte, so the list shows which blocks ran and in what order; -1 stands for an empty
    // block and avoids reading code[0].
    actions.push_back(n > 0 ? code[0] : -1);
  }
  void queueInitActions(Timeline&, const std::uint8_t* code, std::int32_t n) override {
    initActions.push_back(n > 0 ? code[0] : -1);
  }
  // Adds 1 for a frame tick and 0 for other clip events.
  void fireClipEvent(Timeline&, ClipEvent e) override { frameTicks += e == ClipEvent::FrameTick; }
  void setScriptLimits(std::int32_t r, std::int32_t t) override {
    recursion = r;
    timeLimit = t;
  }
  void setCorruptDataFlag() override { ++corrupt; }
  std::int32_t importLibrary(Timeline&, const char* url) override {
    importUrls.push_back(url);
    return importLevel;
  }
  void soundTag(Timeline&, std::int32_t code, const StreamReader& body) override {
    // Reads the byte at the current position without moving the reader. That is the low byte of
    // the 16-bit sound id, which is enough because the ids used here are 0 to 7.
    if (code == tagValue(TagCode::SoundTrigger)) sounds.push_back(body.data[body.position]);
  }
};

Bytes squareShape(std::uint16_t id, std::uint32_t rgba) { return filledSquareBody(id, 0, 0, 400, rgba); }

// Writes a flagged placement body in stream order: flags, depth, then the optional id (0x02),
// matrix (0x04) and name (0x20). 0x01 has no field of its own and marks a change to an occupied
// depth. Other bits are copied into the flags byte but get no data, so a test that needs them has
// to write the body by hand.
Bytes placeFlagged(std::uint8_t flags, std::uint16_t depth, std::uint16_t id, MatrixSpec m = {},
                   const char* name = nullptr) {
  Writer w;
  w.u8(flags).u16(depth);
  if (flags & 0x02) w.u16(id);
  if (flags & 0x04) w.matrix(m);
  if (flags & 0x20) w.string(name);
  return w.out();
}

MatrixSpec translate(std::int32_t x, std::int32_t y) {
  MatrixSpec m;
  m.tx = x;
  m.ty = y;
  return m;
}

// Eight frames: frame f queues actions [f], triggers sound f and moves the shape at depth 1 to
// x = 20 f; frame 3 is named "Middle".
Bytes eightFrames(HeaderSpec h = {}) {
  // Overrides the frame count in the caller's header, so the header always agrees with the eight
  // frames written below.
  h.frameCount = 8;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ShapeBasic), squareShape(1, 0xff0000ff));
  // Frame 0 uses flags 0x06 (id and matrix) to create the shape; later frames use 0x05 (change and
  // matrix) to move it. A full run to frame f therefore gives one "place" and f "move" calls, and
  // the last move has tx = 20 f.
  for (int f = 0; f < 8; ++f) {
    if (f == 0)
      b.add(tagValue(TagCode::PlaceFlagged), placeFlagged(0x06, 1, 1, translate(0, 0)));
    else
      b.add(tagValue(TagCode::PlaceFlagged), placeFlagged(0x05, 1, 0, translate(20 * f, 0)));
    // The name tag comes before the frame end, so it belongs to frame 3 and not to frame 4.
    if (f == 3) b.add(tagValue(TagCode::FrameName), Writer().string("Middle").out());
    b.add(tagValue(TagCode::FrameActions), actionBytes({static_cast<std::uint8_t>(f)}));
    b.add(tagValue(TagCode::SoundTrigger), Writer().u16(static_cast<std::uint8_t>(f)).u8(0).out());
    b.frame();
  }
  b.end();
  return b.build();
}

// GoogleTest builds a new fixture for each test, so logs and counters start fresh. Movies keep
// pointers to context and stage; since they are locals of the test body, they are destroyed before
// these members.
class TimelineTest : public testing::Test {
 protected:
  TestCoreContext context;
  RecordingStage stage;

  // Delivers the whole file in one piece and plays nothing. Callers often pass a temporary, so
  // later playback can't depend on file still existing. completeLoad is not called, so a test that
  // needs the loaded state sets it up itself.
  std::unique_ptr<Movie> load(const Bytes& file) {
    auto movie = std::make_unique<Movie>(&context, &stage);
    movie->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
    return movie;
  }
};

TEST_F(TimelineTest, ForwardPlayRunsEveryFrameLive) {
  auto movie = load(eightFrames());
  EXPECT_EQ(movie->gotoFrame(0, false), 0);
  EXPECT_EQ(movie->currentFrame, 0);
  EXPECT_EQ(stage.count("place"), 1);
  for (int f = 1; f <= 5; ++f) {
    movie->advance(1, false);
    EXPECT_EQ(movie->currentFrame, f);
  }
  EXPECT_EQ(stage.actions, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(stage.sounds, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Only the five advance calls tick; the initial gotoFrame does not.
  EXPECT_EQ(stage.frameTicks, 5);
  EXPECT_EQ(stage.count("begin"), 0);
  // Frame 5 moved the shape to 20 * 5 = 100.
  EXPECT_EQ(stage.calls.back().matrix.tx, 100);
}

TEST_F(TimelineTest, BackwardJumpRebuildsAndRunsOnlyTheTargetFramesLiveWork) {
  auto movie = load(eightFrames());
  movie->gotoFrame(5, false);
  // Drops the log of the run up to frame 5, so the checks below see the jump alone.
  stage.clear();
  EXPECT_EQ(movie->gotoFrame(2, true), 0);
  EXPECT_EQ(movie->currentFrame, 2);
  EXPECT_EQ(stage.actions, std::vector<int>{2});
  EXPECT_EQ(stage.sounds, std::vector<int>{2});
  // The placements of frames 0..2 replay between the rebuild calls.
  ASSERT_GE(stage.calls.size(), 5u);
  EXPECT_EQ(stage.calls.front().what, "begin");
  EXPECT_EQ(stage.calls.back().what, "end");
  // Going back can't undo moves, so the display list is replayed from the start: one place from
  // frame 0 and moves from frames 1 and 2. With begin and end that makes five calls.
  EXPECT_EQ(stage.count("place"), 1);
  EXPECT_EQ(stage.count("move"), 2);
  // The entry just before "end" is the last replayed move, frame 2, at 20 * 2 = 40.
  EXPECT_EQ(stage.calls[stage.calls.size() - 2].matrix.tx, 40);
  EXPECT_EQ(movie->streamRestart, 1);
  // The seek mutes the frames on the way, and that state has to be cleared again afterwards, or
  // later normal play would stay silent.
  EXPECT_EQ(movie->silentSeek, 0);
}

// A forward seek carries on from the current display list, so no rebuild is needed. Frames 3 to 5
// still apply their moves, because the target's picture depends on them, but their actions and
// sounds are skipped.
TEST_F(TimelineTest, ForwardJumpRunsOnlyTheTargetFramesLiveWork) {
  auto movie = load(eightFrames());
  movie->gotoFrame(2, false);
  stage.clear();
  EXPECT_EQ(movie->gotoFrame(6, true), 0);
  EXPECT_EQ(movie->currentFrame, 6);
  EXPECT_EQ(stage.actions, std::vector<int>{6});
  EXPECT_EQ(stage.sounds, std::vector<int>{6});
  EXPECT_EQ(stage.count("begin"), 0);
  EXPECT_EQ(stage.count("move"), 4);  // frames 3..6
  // Without seek every frame on the way is live.
  movie->gotoFrame(7, false);
  // The log was not cleared after the seek, so 6 is still in front.
  EXPECT_EQ(stage.actions, (std::vector<int>{6, 7}));
}

TEST_F(TimelineTest, LoopingGoesBackToFrameZeroAndStopsWithoutLooping) {
  auto movie = load(eightFrames());
  movie->gotoFrame(0, false);
  // Marks the stream as completely loaded by hand, because load() doesn't signal the end of the
  // data. Only then do the seven steps and the one past the last frame depend on the stream
  // itself.
  movie->framesLoaded = kAllFramesLoaded;
  for (int i = 0; i < 7; ++i) movie->advance(1, false);
  EXPECT_EQ(movie->currentFrame, 7);
  stage.clear();
  movie->advance(1, false);  // reads the end: back to frame 0 by a rebuild
  EXPECT_EQ(movie->currentFrame, 0);
  EXPECT_EQ(stage.count("begin"), 1);
  EXPECT_EQ(stage.actions, std::vector<int>{0});
  EXPECT_EQ(movie->playing, 1);

  movie->looping = 0;
  // Seven advances go from frame 0 to 7. The eighth reads the end and, with looping off, clears
  // playing and leaves the frame where it is.
  for (int i = 0; i < 8; ++i) movie->advance(1, false);
  EXPECT_EQ(movie->currentFrame, 7);
  EXPECT_EQ(movie->playing, 0);
  // play with wrap from the last frame starts over at 0.
  movie->play(true);
  EXPECT_EQ(movie->currentFrame, 0);
  EXPECT_EQ(movie->playing, 1);
  movie->stop();
  EXPECT_EQ(movie->playing, 0);
  EXPECT_EQ(movie->playRequested, 0);
  stage.frameTicks = 0;
  movie->advance(1, false);  // stopped: the frame tick fires, nothing moves
  EXPECT_EQ(stage.frameTicks, 1);
  EXPECT_EQ(movie->currentFrame, 0);
}

// Jumping back from the end of a one-frame timeline would rebuild the same picture on each
// advance. The log must therefore hold the single original placement and no rebuild, even though
// looping was left at its default.
TEST_F(TimelineTest, OneFrameLoopingTimelineDoesNotJumpBack) {
  MovieBuilder b;
  b.add(tagValue(TagCode::ShapeBasic), squareShape(1, 0xff0000ff));
  b.add(tagValue(TagCode::PlaceFlagged), placeFlagged(0x06, 1, 1));
  b.frame().end();
  auto movie = load(b.build());
  movie->gotoFrame(0, false);
  movie->framesLoaded = kAllFramesLoaded;
  for (int i = 0; i < 3; ++i) movie->advance(1, false);
  EXPECT_EQ(stage.count("begin"), 0);
  EXPECT_EQ(stage.count("place"), 1);
  EXPECT_EQ(movie->playing, 0);  // the end at frame 0 stops instead of jumping
  EXPECT_EQ(movie->currentFrame, 0);
}

TEST_F(TimelineTest, AdvanceWaitsForFramesToLoadAndRebuildReplaysTheCurrentFrame) {
  auto movie = load(eightFrames());
  movie->gotoFrame(0, false);
  // Limits how far advance may go. The limit is an index that can still be reached: two of the
  // five advances move to frames 1 and 2, and the other three wait there.
  movie->framesLoaded = 2;
  for (int i = 0; i < 5; ++i) movie->advance(1, false);
  EXPECT_EQ(movie->currentFrame, 2);
  stage.clear();
  // The second argument asks for a rebuild. Frame 3 is still out of reach, so the current frame is
  // replayed from the start and its live work runs again, giving action 2 once.
  movie->advance(1, true);
  EXPECT_EQ(movie->currentFrame, 2);
  EXPECT_EQ(stage.count("begin"), 1);
  EXPECT_EQ(stage.actions, std::vector<int>{2});
  // skipNextAdvance swallows one advance.
  movie->skipNextAdvance = 1;
  stage.frameTicks = 0;
  movie->advance(1, false);
  EXPECT_EQ(stage.frameTicks, 0);
  EXPECT_EQ(movie->skipNextAdvance, 0);
}

TEST_F(TimelineTest, FindFrameByName) {
  auto movie = load(eightFrames());
  movie->gotoFrame(5, false);
  std::int32_t position = movie->reader.position;
  // Matching ignores case but needs the whole name, so both a prefix and a longer string fail. The
  // second argument is the first frame to consider and is inclusive: starting at 3 finds frame 3,
  // starting at 4 gives -1.
  EXPECT_EQ(movie->findFrameByName("middle", 0), 3);
  EXPECT_EQ(movie->findFrameByName("MIDDLE", 3), 3);
  EXPECT_EQ(movie->findFrameByName("Middle", 4), -1);
  EXPECT_EQ(movie->findFrameByName("Midd", 0), -1);
  EXPECT_EQ(movie->findFrameByName("Middlex", 0), -1);
  // The search has to read through the stream, so it must put the reader back, or playback would
  // go on from the wrong tag.
  EXPECT_EQ(movie->reader.position, position);
  movie->gotoFrame(3, true);
  ASSERT_NE(movie->frameName(), nullptr);
  EXPECT_STREQ(movie->frameName(), "Middle");
}

TEST_F(TimelineTest, LibraryMovieFilesDefinitionsButSkipsControlTags) {
  auto movie = std::make_unique<Movie>(&context, &stage);
  // Set before any data arrives, so that no tag is handled in normal mode.
  movie->definitionsOnly = 1;
  Bytes file = eightFrames();
  movie->onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  // On a definitions-only movie gotoFrame reports success but does nothing, so currentFrame stays
  // at -1. runToFrame is the call that reads the tags; its result 2 means the end of the stream
  // was reached.
  EXPECT_EQ(movie->gotoFrame(3, false), 0);
  EXPECT_EQ(movie->currentFrame, -1);
  EXPECT_EQ(movie->runToFrame(8), 2);
  EXPECT_NE(movie->findCharacter(1), nullptr);
  EXPECT_TRUE(stage.calls.empty());
  EXPECT_TRUE(stage.actions.empty());
  EXPECT_TRUE(stage.sounds.empty());
}

// A tag header needs at least two bytes, and only one of them is there. The movie must answer 1
// and leave the reader in front of the tag, so that the same call works once the rest arrives;
// consuming the lone byte would shift everything after it.
TEST_F(TimelineTest, TagHeaderInPiecesWaitsWithoutConsuming) {
  Bytes file = eightFrames();
  auto movie = std::make_unique<Movie>(&context, &stage);
  // The header, the frame header and one byte of the first tag header.
  movie->onDataArrived(file.data(), 22);
  ASSERT_EQ(movie->headerScanned, 1);
  ASSERT_EQ(movie->bytesAvailable, 22);
  std::int32_t position = movie->reader.position;
  EXPECT_EQ(movie->gotoFrame(0, false), 1);
  EXPECT_EQ(movie->reader.position, position);
  movie->onDataArrived(file.data() + 22, static_cast<std::int32_t>(file.size()) - 22);
  EXPECT_EQ(movie->gotoFrame(0, false), 0);
  EXPECT_EQ(stage.count("place"), 1);
}

TEST_F(TimelineTest, CorruptTagAndFailedPlaceholder) {
  MovieBuilder b;
  // Read as a signed 32-bit value this length would be negative, so it has to be rejected before
  // it is used to move the reader.
  b.add(tag(tagValue(TagCode::ShapeBasic), {1, 0}, true, 0x80000000LL));  // length with the top bit
  auto movie = load(b.build());
  EXPECT_EQ(movie->gotoFrame(0, false), -1);
  EXPECT_GE(stage.corrupt, 1);

  stage.placeholderFails = true;
  auto other = load(eightFrames());
  EXPECT_EQ(other->gotoFrame(0, false), -2);
  // -2 reports that the root node could not be created, as opposed to -1 for corrupt data, and
  // node stays null.
  EXPECT_EQ(other->node, nullptr);
  // The placeholder still fails here, so a result of 0 shows that removed is checked before a root
  // node is requested.
  other->removed = 1;
  EXPECT_EQ(other->gotoFrame(0, false), 0);  // removed: nothing happens
  Movie empty(&context, &stage);
  EXPECT_EQ(empty.gotoFrame(0, false), 1);  // header not scanned
}

TEST_F(TimelineTest, PlacementTags) {
  MovieBuilder b;
  b.add(tagValue(TagCode::ShapeBasic), squareShape(1, 0xff0000ff));
  // Simple placement without a colour transform, then with one.
  b.add(tagValue(TagCode::PlaceSimple), Writer().u16(1).u16(3).matrix(translate(40, 60)).out());
  ColorTransformSpec ct;
  ct.hasAdd = true;
  ct.add[0] = 100;
  b.add(tagValue(TagCode::PlaceSimple), Writer().u16(1).u16(4).matrix({}).colorTransform(ct, false).out());
  // Unknown ids are dropped.
  b.add(tagValue(TagCode::PlaceSimple), Writer().u16(9).u16(5).matrix({}).out());
  b.add(tagValue(TagCode::PlaceFlagged), placeFlagged(0x06, 6, 9));
  // Every flag of the flagged placement.
  Writer all;
  // 0xfe sets every bit except 0x01, so this is a new placement. The optional fields must follow
  // in this fixed order, because the stream has no markers between them: id 1, matrix, colour
  // transform, ratio 33, name, a 16-bit value and then the raw bytes.
  all.u8(0xfe).u16(7).u16(1).matrix(translate(1, 2)).colorTransform(ct, true).u16(33).string("clip").u16(9);
  all.bytes(Bytes{1, 2, 3, 4});
  b.add(tagValue(TagCode::PlaceFlagged), all.out());
  // A modify that changes only the ratio.
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x11).u16(7).u16(44).out());
  b.add(tagValue(TagCode::RemoveWithId), Writer().u16(1).u16(3).out());
  b.add(tagValue(TagCode::RemoveAtDepth), Writer().u16(4).out());
  b.add(tagValue(TagCode::StageColor), Writer().u8(0x10).u8(0x20).u8(0x30).out());
  b.add(tagValue(TagCode::TabOrder), Writer().u16(7).u16(12).out());
  // Flags that promise more than the tag holds: dropped.
  b.add(tagValue(TagCode::PlaceFlagged), Writer().u8(0x46).u16(8).u16(1).out());
  b.frame().end();
  auto movie = load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);
  auto& c = stage.calls;
  // Eleven tags follow the shape. The two with unknown id 9 and the truncated one leave no trace,
  // which leaves eight calls in stream order.
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0].what, "place");
  EXPECT_EQ(c[0].depth, 3);
  // The simple tag has no flags field, so the timeline fills in flags to match: 0x06 for id and
  // matrix, and 0x0e below, where a colour transform (0x08) is also present.
  EXPECT_EQ(c[0].flags, 0x06u);
  EXPECT_EQ(c[0].matrix.tx, 40);
  EXPECT_EQ(c[0].matrix.ty, 60);
  EXPECT_EQ(c[0].transform.flags, 0u);
  // 256 is the neutral multiplier, the fixed-point form of 1.0, so a placement without a colour
  // transform doesn't darken anything.
  EXPECT_EQ(c[0].transform.redMultiplier, 256);
  EXPECT_EQ(c[1].flags, 0x0eu);
  EXPECT_EQ(c[1].transform.redAddend, 100);
  EXPECT_EQ(c[2].what, "place");
  EXPECT_EQ(c[2].depth, 7);
  EXPECT_EQ(c[2].flags, 0xfeu);
  EXPECT_EQ(c[2].id, 1);
  EXPECT_EQ(c[2].ratio, 33);
  EXPECT_EQ(c[2].name, "clip");
  EXPECT_EQ(c[2].matrix.ty, 2);
  EXPECT_EQ(c[3].what, "move");
  EXPECT_EQ(c[3].flags, 0x11u);
  EXPECT_EQ(c[3].id, 0);
  EXPECT_EQ(c[3].ratio, 44);
  // The tag carried no matrix, so the record holds the identity as a default. Flags 0x11 lack
  // 0x04, which tells the stage that this matrix is not a new position.
  EXPECT_TRUE(c[3].matrix == Matrix::identity());
  EXPECT_EQ(c[4].what, "remove");
  EXPECT_EQ(c[4].depth, 3);
  EXPECT_EQ(c[5].depth, 4);
  EXPECT_EQ(c[6].what, "background");
  // The bytes 0x10, 0x20, 0x30 are red, green and blue. Red ends up in the lowest byte and full
  // alpha is added at the top.
  EXPECT_EQ(c[6].flags, 0xff302010u);
  EXPECT_EQ(c[6].depth, 1);
  EXPECT_EQ(c[7].what, "tab");
  EXPECT_EQ(c[7].flags, 12u);
}

TEST_F(TimelineTest, DefinitionTagsFileRecords) {
  HeaderSpec h;
  h.version = 5;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ShapeBasic), squareShape(1, 0xff0000ff));
  b.add(tagValue(TagCode::ShapeBasic), squareShape(1, 0xff00ff00));  // second definition ignored
  b.add(tagValue(TagCode::ButtonWithConditions), Writer().u16(2).u8(1).u8(0).out());
  b.add(tagValue(TagCode::ButtonTransitionSounds), Writer().u16(2).u8(0xaa).out());
  // A button keeps its first sound block, so the check below expects 0xaa and not 0xbb.
  b.add(tagValue(TagCode::ButtonTransitionSounds), Writer().u16(2).u8(0xbb).out());
  b.add(tagValue(TagCode::ButtonChannelTransform), Writer().u16(2).u8(0xcc).out());
  // The nested timeline is a small tag stream of its own with its own end tag. Its exact size is
  // compared later with the stored length.
  Bytes nested = tag(tagValue(TagCode::FrameEnd), {});
  Bytes endTag = tag(tagValue(TagCode::StreamEnd), {});
  nested.insert(nested.end(), endTag.begin(), endTag.end());
  b.add(tagValue(TagCode::NestedTimeline), nestedTimelineBody(3, 1, nested));
  // Complete font, version 5 and flags 0x40: language 2.
  b.add(tagValue(TagCode::FontComplete), Writer().u16(4).u8(0x41).u8(0).u8(4).bytes("Sans", 4).u16(0).out());
  b.add(tagValue(TagCode::EditableText), Writer().u16(5).rect({0, 100, 0, 100}).u16(0).out());
  // Two exports: id 3 is defined above, while id 77 never is, so looking up "Gone" must give null.
  b.add(tagValue(TagCode::ExportNames), Writer().u16(2).u16(3).string("Clip").u16(77).string("Gone").out());
  b.add(tagValue(TagCode::ScriptGuardSettings), Writer().u16(100).u16(4).out());
  // The same bitmap tag is written with a long header and then with a short one, because the
  // record must point at the header itself and the id sits at a different offset in each.
  b.add(tag(tagValue(TagCode::BitmapZlib), Writer().u16(6).u8(3).u16(1).u16(1).out(), true));
  b.add(tag(tagValue(TagCode::BitmapZlib), Writer().u16(7).u8(3).u16(1).u16(1).out(), false));
  b.add(tagValue(TagCode::CharacterInitActions), Writer().u16(3).u8(0x42).u8(0).out());
  b.frame();
  b.add(tagValue(TagCode::CharacterRelease), Writer().u16(1).out());
  b.frame().end();
  h.frameCount = 2;
  auto movie = load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);

  CharacterRecord* shape = movie->findCharacter(1);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, CharacterKind::Shape);
  EXPECT_EQ(shape->bounds.xmax, 400);
  // For a shape, the definition data starts at the fill styles, after the id and bounds, which
  // have already been parsed into the record.
  const std::uint8_t* styles = movie->definitionData(shape);
  ASSERT_NE(styles, nullptr);
  EXPECT_EQ(styles[0], 1);  // one fill style
  EXPECT_EQ(styles[2], 0xff);  // red of the first definition

  CharacterRecord* button = movie->findCharacter(2);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->kindWords[kButtonMenuFlagWord], 1u);
  // The word holds an encoded stream offset, not a pointer. It has to go through offsetFromWord
  // before it can index streamData.
  EXPECT_EQ(movie->streamData()[offsetFromWord(button->kindWords[kButtonSoundsWord])], 0xaa);
  EXPECT_EQ(movie->streamData()[offsetFromWord(button->kindWords[kButtonTransformWord])], 0xcc);

  CharacterRecord* clip = movie->findCharacter(3);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->kind, CharacterKind::NestedTimeline);
  EXPECT_EQ(clip->kindWords[kNestedFrameCountWord], 1u);
  EXPECT_EQ(clip->kindWords[kNestedLengthWord], nested.size());
  EXPECT_EQ(movie->nestedStreamLength(movie->definitionData(clip), static_cast<std::int32_t>(nested.size())),
            static_cast<std::int32_t>(nested.size()));
  EXPECT_EQ(movie->findExport("Clip"), clip);
  EXPECT_EQ(movie->findExport("Gone"), nullptr);

  CharacterRecord* font = movie->findCharacter(4);
  ASSERT_NE(font, nullptr);
  // One word packs several font facts: the language in the top byte and the style flags in the
  // byte below it.
  EXPECT_EQ(font->kindWords[kFontInfoWord] >> 24, 2u);
  EXPECT_EQ((font->kindWords[kFontInfoWord] >> 16) & 0xff, 0x41u);
  EXPECT_EQ(movie->findFontByName("Sans", 0x41), font);
  EXPECT_EQ(stage.deviceText, 1);
  EXPECT_EQ(stage.recursion, 100);
  // The tag gives 4 seconds and the stage receives milliseconds.
  EXPECT_EQ(stage.timeLimit, 4000);

  CharacterRecord* bitmap = movie->findCharacter(6);
  ASSERT_NE(bitmap, nullptr);
  const std::uint8_t* header = movie->definitionData(bitmap);
  // A tag header starts with a little-endian 16-bit word: the code in the upper ten bits and the
  // length in the lower six. In the long form a 32-bit length follows, so the id begins at 2 + 4 =
  // 6; in the short form it begins at 2.
  EXPECT_EQ((header[0] | header[1] << 8) >> 6, tagValue(TagCode::BitmapZlib));
  EXPECT_EQ(header[6], 6);  // the id after the long header
  // A short header is kept too: the decoder reads the tag from its own header.
  CharacterRecord* shortBitmap = movie->findCharacter(7);
  ASSERT_NE(shortBitmap, nullptr);
  const std::uint8_t* shortHeader = movie->definitionData(shortBitmap);
  EXPECT_EQ((shortHeader[0] | shortHeader[1] << 8) >> 6, tagValue(TagCode::BitmapZlib));
  EXPECT_EQ(shortHeader[2], 7);  // the id after the short header

  // Init actions run once, also after a rewind replays their tag.
  EXPECT_EQ(stage.initActions, std::vector<int>{0x42});
  movie->gotoFrame(1, false);
  // The release tag in frame 1 removes the character from the lookup.
  EXPECT_EQ(movie->findCharacter(1), nullptr);
  movie->gotoFrame(0, true);
  EXPECT_EQ(stage.initActions, std::vector<int>{0x42});
}

TEST_F(TimelineTest, ImportsHoldTheTimelineUntilTheLibraryIsLoaded) {
  HeaderSpec h;
  h.version = 5;  // names are taken without asking below version 6
  h.frameCount = 2;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::ImportNames), Writer().string("lib.qvm").u16(1).u16(4).string("Box").out());
  b.add(tagValue(TagCode::PlaceFlagged), placeFlagged(0x06, 1, 4));
  b.frame().end();
  stage.importLevel = 7;
  auto movie = load(b.build());
  // The import stops the timeline at this tag, so the placement behind it doesn't run yet.
  // Otherwise id 4 would be unknown and the placement would be dropped for good.
  EXPECT_EQ(movie->gotoFrame(0, false), 1);
  EXPECT_EQ(stage.importUrls, std::vector<std::string>{"lib.qvm"});
  EXPECT_EQ(movie->pendingImportLevel, 7);
  EXPECT_EQ(movie->gotoFrame(0, false), 1);  // still waiting: no library yet
  EXPECT_EQ(stage.count("place"), 0);

  // The library arrives and exports the box.
  HeaderSpec lh;
  lh.version = 5;
  MovieBuilder lb(lh);
  lb.add(tagValue(TagCode::ShapeBasic), squareShape(9, 0xff00ff00));
  lb.add(tagValue(TagCode::ExportNames), Writer().u16(1).u16(9).string("Box").out());
  lb.frame().end();
  Bytes libraryFile = lb.build();
  Movie library(&context, &stage);
  library.definitionsOnly = 1;
  library.onDataArrived(libraryFile.data(), static_cast<std::int32_t>(libraryFile.size()));
  library.completeLoad(true, 5);
  EXPECT_EQ(library.runToFrame(library.frameCount), 2);  // what the player does for a loaded library
  ASSERT_NE(library.findExport("Box"), nullptr);
  ASSERT_TRUE(library.isFullyLoaded());
  // Publishes the library under the level that importLibrary returned. From here on the waiting
  // movie can find it, and the next gotoFrame resolves "Box" and continues.
  stage.libraries[7] = &library;
  EXPECT_EQ(movie->gotoFrame(0, false), 0);
  EXPECT_EQ(movie->pendingImportLevel, -1);
  ASSERT_EQ(stage.count("place"), 1);
  EXPECT_EQ(stage.calls.back().id, 9);  // the alias leads to the library's record
}

TEST_F(TimelineTest, TransformCache) {
  // Matrix entries are 16.16 fixed point, so 0x10000 is 1.0. The x axis (a, b) = (0, 2) has length
  // 2 and points at 90 degrees, giving 200 percent; the y axis (c, d) = (-1, 0) has length 1,
  // giving 100 percent.
  Timeline t;
  Matrix m;
  m.a = 0;
  m.b = 0x20000;  // rotated 90 degrees, scaled 2 on x
  m.c = -0x10000;
  m.d = 0;
  m.tx = 55;
  t.refreshTransformCache(m);
  EXPECT_NEAR(t.xScale, 200.0, 0.01);
  EXPECT_NEAR(t.yScale, 100.0, 0.01);
  EXPECT_NEAR(t.rotation, 90.0, 0.01);
  Matrix back = t.rebuildMatrixFromCache(m);
  // The way back goes through sines and cosines, so a few units of 1/65536 are allowed. The
  // translation is not part of the cache but comes from the matrix passed in, so it must match
  // exactly.
  EXPECT_NEAR(back.a, 0, 4);
  EXPECT_NEAR(back.b, 0x20000, 4);
  EXPECT_NEAR(back.c, -0x10000, 4);
  EXPECT_NEAR(back.d, 0, 4);
  EXPECT_EQ(back.tx, 55);
  // Setting a property changes only the cached value; the matrix follows at the next rebuild.
  // Rotation 0 with 50 percent on x gives a = 0.5 = 0x8000, and d stays 1.0.
  t.setCachedTransformProperty(kPropertyRotation, 0);
  t.setCachedTransformProperty(kPropertyXScale, 50);
  Matrix flat = t.rebuildMatrixFromCache(m);
  EXPECT_NEAR(flat.a, 0x8000, 4);
  EXPECT_NEAR(flat.d, 0x10000, 4);
  EXPECT_NEAR(flat.b, 0, 4);
}

}  // namespace

namespace {

TEST_F(TimelineTest, FontCodeTablesAndVideoHeaders) {
  HeaderSpec h;
  h.version = 6;
  MovieBuilder b(h);
  b.add(tagValue(TagCode::FontGlyphs), Writer().u16(4).u16(0).out());
  // Flags 0x66: bit 5 gives 0x40, (b >> 1) & 3 gives 3, bit 6 makes the language 2.
  b.add(tagValue(TagCode::FontCodeTable), Writer().u16(4).u8(4).bytes("Mono", 4).u8(0x66).u8(0x41).out());
  // A second table keeps the first, but its name is filed under its own style.
  b.add(tagValue(TagCode::FontCodeTableV2), Writer().u16(4).u8(4).bytes("Mono", 4).u8(0x02).u8(1).u8(0x42).out());
  // A table for an unknown font does nothing.
  b.add(tagValue(TagCode::FontCodeTable), Writer().u16(99).u8(4).bytes("Lost", 4).u8(0).out());
  b.add(tagValue(TagCode::VideoStreamHeader), Writer().u16(8).u16(30).u16(160).u16(120).u8(0x03).u8(2).out());
  b.add(tagValue(TagCode::VideoStreamHeader), Writer().u16(9).u16(30).out());  // short: not filed
  b.frame().end();
  auto movie = load(b.build());
  ASSERT_EQ(movie->gotoFrame(0, false), 0);

  CharacterRecord* font = movie->findCharacter(4);
  ASSERT_NE(font, nullptr);
  // The style key from the first table is 0x40 | 3 = 0x43. The second table's 0x02 has bit 5 clear
  // and (0x02 >> 1) & 3 = 1, so the same font is also found under 0x01. Lookup needs the exact
  // style, so 0x00 finds nothing.
  EXPECT_EQ(movie->findFontByName("Mono", 0x43), font);
  EXPECT_EQ(movie->findFontByName("mono", 0x01), font);
  EXPECT_EQ(movie->findFontByName("Mono", 0x00), nullptr);
  EXPECT_EQ(movie->findFontByName("Lost", 0x00), nullptr);
  EXPECT_EQ(font->kindWords[kFontInfoWord] >> 24, 2u);
  ASSERT_NE(font->kindWords[kFontCodeTableWord], 0u);
  const std::uint8_t* table = movie->streamData() + offsetFromWord(font->kindWords[kFontCodeTableWord]);
  EXPECT_EQ(table[0], 4);  // the body after the id: the name length
  // The layout is the length at 0, "Mono" at 1 to 4, the flags byte at 5 and the first code at 6.
  // Finding 0x41 there, and not 0x42, shows that the first table was kept.
  EXPECT_EQ(table[6], 0x41);
  EXPECT_EQ(font->kindWords[kFontNameBlockWord] >> 16, static_cast<std::uintptr_t>(tagValue(TagCode::FontCodeTable)));

  CharacterRecord* video = movie->findCharacter(8);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->kind, CharacterKind::VideoStream);
  // Sizes in the tag are in pixels and bounds are in twips, 20 to a pixel: 160 becomes 3200 and
  // 120 becomes 2400.
  EXPECT_EQ(video->bounds.xmax, 160 * 20);
  EXPECT_EQ(video->bounds.ymax, 120 * 20);
  EXPECT_EQ(video->kindWords[kVideoFrameCountWord], 30u);
  // The word is unsigned, so it is cast back to a signed type to compare it with -1, the value
  // before any video frame has been seen.
  EXPECT_EQ(static_cast<std::intptr_t>(video->kindWords[kVideoLastFrameWord]), -1);
  // Two header bytes share this word: 0x03 in the low byte and 2 in the next one, together 0x203.
  EXPECT_EQ(video->kindWords[kVideoFormatWord], 0x03u | (2u << 8));
  EXPECT_EQ(movie->findCharacter(9), nullptr);
}

}  // namespace
