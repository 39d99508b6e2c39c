// Movies whose frames are made by their scripts, played headless: each scripted movie's frames
// must match, pixel for pixel, the frames of a movie that places the same display list by tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "core/movie/tag_code.h"
#include "core/player/core_context.h"
#include "core/script/player_script_engine.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

constexpr std::uint16_t kRed = 1, kGreen = 2, kBlue = 3;
constexpr std::uint16_t kBox = 10;       // a clip showing red, then (frame 2) blue
constexpr std::uint16_t kStillBox = 11;  // a clip showing only blue

Bytes square(std::uint16_t id, std::uint32_t rgba) {
  return tag(tagValue(TagCode::ShapeBasic), filledSquareBody(id, 0, 0, 400, rgba));
}

Bytes place(std::uint16_t depth, std::uint16_t id, std::int32_t x, std::int32_t y, const char* name = nullptr) {
  MatrixSpec m;
  m.tx = x;
  m.ty = y;
  Writer w;
  w.u8(name ? 0x26 : 0x06).u16(depth).u16(id).matrix(m);
  if (name) w.string(name);
  return tag(tagValue(TagCode::PlaceFlagged), w.out());
}

Bytes removeAt(std::uint16_t depth) { return tag(tagValue(TagCode::RemoveAtDepth), Writer().u16(depth).out()); }

Bytes frameEnd() { return tag(tagValue(TagCode::FrameEnd), {}); }

Bytes label(const char* name) { return tag(tagValue(TagCode::FrameName), Writer().string(name).out()); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes clipTags(std::uint16_t id, std::uint16_t frames, const Bytes& stream) {
  return tag(tagValue(TagCode::NestedTimeline), nestedTimelineBody(id, frames, join({stream, tag(0, {})})));
}

// A movie of 100 x 100 pixels with the three squares, both clips and the given frames (each
// the tags of one frame, its frame end added here).
Bytes movie(const std::vector<Bytes>& frames, int version = 6) {
  HeaderSpec h;
  h.version = static_cast<std::uint8_t>(version);
  h.frame = RectSpec{0, 2000, 0, 2000};
  h.frameRate = 0x0C00;
  h.frameCount = static_cast<std::uint16_t>(frames.size());
  MovieBuilder b(h);
  b.add(square(kRed, 0xff0000ff)).add(square(kGreen, 0xff00ff00)).add(square(kBlue, 0xffff0000));
  b.add(clipTags(kBox, 2, join({place(1, kRed, 0, 0), frameEnd(), removeAt(1), place(1, kBlue, 0, 0), frameEnd()})));
  b.add(clipTags(kStillBox, 1, join({place(1, kBlue, 0, 0), frameEnd()})));
  for (const Bytes& f : frames) b.add(f).frame();
  b.end();
  return b.build();
}

Bytes actions(const std::string& text) {
  return join({tag(tagValue(TagCode::FrameActions), actionBytes(assembled(text)))});
}

std::vector<RenderedFrame> render(const Bytes& bytes, int frames) {
  RenderFramesOptions options;
  options.frames = frames;
  std::vector<RenderedFrame> out;
  std::string error;
  EXPECT_TRUE(renderFrames(bytes, options, &out, &error)) << error;
  EXPECT_EQ(out.size(), static_cast<size_t>(frames));
  return out;
}

// Frame i of the scripted movie against frame expected[i] of the static one.
void expectFrames(const Bytes& scripted, const Bytes& still, const std::vector<int>& expected) {
  int stillFrames = 0;
  for (int e : expected) stillFrames = e + 1 > stillFrames ? e + 1 : stillFrames;
  std::vector<RenderedFrame> a = render(scripted, static_cast<int>(expected.size()));
  std::vector<RenderedFrame> b = render(still, stillFrames);
  ASSERT_EQ(a.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const RenderedFrame& want = b[static_cast<size_t>(expected[i])];
    EXPECT_EQ(a[i].width, want.width);
    EXPECT_TRUE(a[i].pixels == want.pixels) << "frame " << i << " differs from still frame " << expected[i];
  }
}

// The static movie holding each state as one still frame (frame k shows state k).
Bytes stills(const std::vector<Bytes>& states) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i < states.size(); ++i) {
    Bytes f;
    for (int d : {1, 2, 3, 4}) {
      Bytes r = removeAt(static_cast<std::uint16_t>(d));
      if (i > 0) f.insert(f.end(), r.begin(), r.end());
    }
    f.insert(f.end(), states[i].begin(), states[i].end());
    frames.push_back(f);
  }
  return movie(frames);
}

// Four frames: frame k shows one square at depth 1 (red, green, blue, green at the right);
// frame 0 also places a green square at depth 2 that frame 1 removes.
std::vector<Bytes> fourFrames(const std::vector<std::string>& scripts) {
  std::vector<Bytes> frames = {
      join({label("first"), place(1, kRed, 0, 0), place(2, kGreen, 1000, 1000)}),
      join({removeAt(1), removeAt(2), place(1, kGreen, 0, 0)}),
      join({label("third"), removeAt(1), place(1, kBlue, 0, 0)}),
      join({removeAt(1), place(1, kGreen, 1200, 0)}),
  };
  for (size_t i = 0; i < scripts.size() && i < frames.size(); ++i)
    if (!scripts[i].empty()) frames[i] = join({frames[i], actions(scripts[i])});
  return frames;
}

Bytes fourStates() {
  return stills({join({place(1, kRed, 0, 0), place(2, kGreen, 1000, 1000)}), place(1, kGreen, 0, 0),
                 place(1, kBlue, 0, 0), place(1, kGreen, 1200, 0)});
}

struct GotoCase {
  const char* name;
  std::vector<std::string> scripts;  // per frame
  std::vector<int> shown;            // the state each played frame shows
};

class ScriptedGotoTest : public ::testing::TestWithParam<GotoCase> {};

TEST(ScriptedGotoStates, EveryStateLooksDifferent) {
  // Else any comparison with them would hold.
  std::vector<RenderedFrame> f = render(fourStates(), 4);
  for (size_t i = 0; i < f.size(); ++i)
    for (size_t j = i + 1; j < f.size(); ++j) EXPECT_FALSE(f[i].pixels == f[j].pixels) << i << " and " << j;
}

TEST_P(ScriptedGotoTest, FramesMatchTheStates) {
  const GotoCase& c = GetParam();
  expectFrames(movie(fourFrames(c.scripts)), fourStates(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ScriptedGotoTest,
    ::testing::Values(
        GotoCase{"unscripted", {}, {0, 1, 2, 3, 0, 1}},
        GotoCase{"stopOnFirst", {"stop"}, {0, 0, 0}},
        GotoCase{"stopOnSecond", {"", "stop"}, {0, 1, 1, 1}},
        GotoCase{"forwardByNumber", {"goto_frame 2"}, {2, 2, 2}},
        GotoCase{"forwardByLabel", {"goto_label \"third\""}, {2, 2, 2}},
        GotoCase{"forwardByExpression", {"push 3\ngoto_frame_value"}, {2, 2}},
        GotoCase{"forwardByLabelExpression", {"push \"third\"\ngoto_frame_value play"}, {2, 3, 2}},
        // Going back rebuilds the first frame: the square its successor removed is there again.
        GotoCase{"backByNumber", {"", "", "", "goto_frame 0"}, {0, 1, 2, 0, 0}},
        GotoCase{"backByLabel", {"", "", "", "goto_label \"first\""}, {0, 1, 2, 0, 0}},
        GotoCase{"backAndPlay", {"", "", "", "push \"first\"\ngoto_frame_value play"}, {0, 1, 2, 0, 1}},
        GotoCase{"nextAndPrevious", {"next_frame", "", "previous_frame"}, {1, 1, 1}},
        GotoCase{"unknownLabelIsIgnored", {"goto_label \"nowhere\""}, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<GotoCase>& info) { return std::string(info.param.name); });

TEST(ScriptedMovieTest, LoopComputesAClipPosition) {
  // x = 0; for (i = 0; i < 10; i++) x += 5; box._x = x (pixels)
  const char* script = R"(
        push "x", 0
        set_variable
        push "i", 0
        set_variable
loop:   push "i"
        get_variable
        push 10
        less
        not
        if done
        push "x", "x"
        get_variable
        push 5
        add
        set_variable
        push "i", "i"
        get_variable
        increment
        set_variable
        jump loop
done:   push "box", 0, "x"
        get_variable
        set_property
        stop)";
  Bytes scripted = movie({join({place(1, kStillBox, 0, 0, "box"), actions(script)})});
  Bytes still = stills({place(1, kStillBox, 1000, 0, "box")});
  expectFrames(scripted, still, {0, 0});
}

TEST(ScriptedMovieTest, TellTargetTurnsANestedClip) {
  const char* script = R"(
        set_target "box"
        goto_frame 1
        set_target ""
        stop)";
  Bytes scripted = movie({join({place(1, kBox, 200, 200, "box"), actions(script)})});
  Bytes still = stills({place(1, kStillBox, 200, 200, "box")});
  expectFrames(scripted, still, {0, 0, 0});
}

TEST(ScriptedMovieTest, DotPathsSetPropertiesOfNestedClips) {
  // _root.box._x = 30; box._y = 40 through members of the clips' own objects.
  const char* script = R"(
        push "_root"
        get_variable
        push "box"
        get_member
        push "_x", 30
        set_member
        push "box"
        get_variable
        push "_y", 40
        set_member
        stop)";
  Bytes scripted = movie({join({place(1, kStillBox, 0, 0, "box"), actions(script)})}, 7);
  Bytes still = stills({place(1, kStillBox, 600, 800, "box")});
  expectFrames(scripted, still, {0, 0});
}

TEST(ScriptedMovieTest, DuplicateAndRemoveByScript) {
  // Frame 1 copies the box to depth 0x4001 and moves the copy; frame 2 removes it again.
  const char* copy = R"(
        push "box", "copy", 16385
        duplicate_clip
        push "copy", 0, 60
        set_property)";
  const char* drop = R"(
        push "copy"
        remove_clip
        stop)";
  Bytes scripted = movie({join({place(1, kStillBox, 0, 0, "box"), actions(copy)}), actions(drop)});
  Bytes still = stills({join({place(1, kStillBox, 0, 0, "box"), place(2, kStillBox, 1200, 0, "copy")}),
                        place(1, kStillBox, 0, 0, "box")});
  expectFrames(scripted, still, {0, 1, 1});
}

TEST(ScriptedMovieTest, ACopyPlaysItsOwnTimeline) {
  // The box turns blue on its second frame; its copy, made in the first, does the same.
  const char* copy = R"(
        push "box", "copy", 16385
        duplicate_clip
        push "copy", 0, 60
        set_property)";
  Bytes scripted = movie({join({place(1, kBox, 0, 0, "box"), actions(copy)})});
  Bytes still = movie({join({place(1, kBox, 0, 0, "box"), place(2, kBox, 1200, 0, "copy")})});
  expectFrames(scripted, still, {0, 1, 0, 1});
}

TEST(ScriptedMovieTest, RemovingATimelineClipDoesNothing) {
  // Only clips made or moved by script can be removed.
  Bytes scripted = movie({join({place(1, kStillBox, 0, 0, "box"), actions("push \"box\"\nremove_clip\nstop")})});
  Bytes still = stills({place(1, kStillBox, 0, 0, "box")});
  expectFrames(scripted, still, {0, 0});
}

TEST(ScriptedMovieTest, InitActionsOfAnExportedClipRunOnceBeforeFrameActions) {
  // The init actions count their runs; the frame script places the box by the count, then
  // the movie loops back to the frame that holds the init actions.
  Bytes exportBox = tag(tagValue(TagCode::ExportNames), Writer().u16(1).u16(kStillBox).string("Box").out());
  Bytes init = tag(tagValue(TagCode::CharacterInitActions),
                   join({Writer().u16(kStillBox).out(), actionBytes(assembled("push \"runs\", \"runs\"\n"
                                                                                 "get_variable\nincrement\n"
                                                                                 "set_variable"))}));
  const char* placeByCount = R"(
        push "box", 0, "runs"
        get_variable
        push 40
        multiply
        set_property)";
  Bytes scripted = movie({join({exportBox, init, place(1, kStillBox, 0, 0, "box"), actions(placeByCount)}),
                          actions("goto_frame 0\nplay")});
  Bytes still = stills({place(1, kStillBox, 800, 0, "box")});
  expectFrames(scripted, still, {0, 0, 0, 0});
}

TEST(ScriptedMovieTest, ScriptErrorsLeaveTheMoviePlaying) {
  // An uncaught throw, a call of nothing and a list cut inside an action end their scripts
  // only; the next frame's script still runs.
  Bytes cut = tag(tagValue(TagCode::FrameActions), Bytes{0x96, 0x09, 0x00, 0x00, 'x'});
  Bytes scripted = movie({join({place(1, kStillBox, 0, 0, "box"), actions("push \"oops\"\nthrow"),
                                actions("push 0, \"nothing\"\ncall_function\npop"), cut}),
                          actions("push \"box\", 0, 50\nset_property\nstop")});
  Bytes still = stills({place(1, kStillBox, 0, 0, "box"), place(1, kStillBox, 1000, 0, "box")});
  expectFrames(scripted, still, {0, 1, 1});
}

TEST(ScriptedMovieTest, RenderedFramesGoOnAfterAnEndlessLoop) {
  // No guard tag: the default limit ends the loop; the scripts stay stopped for the movie.
  Bytes scripted = movie({join({place(1, kRed, 0, 0), actions("loop: jump loop")}),
                          join({removeAt(1), place(1, kBlue, 0, 0), actions("push \"_x\", 50\nset_variable")})});
  Bytes still = stills({place(1, kRed, 0, 0), place(1, kBlue, 0, 0)});
  expectFrames(scripted, still, {0, 1, 0, 1});
}

TEST(ScriptedMovieTest, AnEndlessLoopIsEndedByTheTimeLimitAndTheMoviePlaysOn) {
  // A one-second limit; every clock read moves the fake clock on, so the loop runs out of
  // time after a few checks.
  Bytes guard = tag(tagValue(TagCode::ScriptGuardSettings), Writer().u16(256).u16(1).out());
  Bytes scripted = movie({join({guard, place(1, kRed, 0, 0), actions("loop: jump loop")}),
                          join({removeAt(1), place(1, kBlue, 0, 0)})});
  ScopedFakeClock clock(1000);
  CoreContext context;
  HeadlessHost host(&context);
  host.setView(100, 100);
  clock.setStepPerRead(200);
  ASSERT_TRUE(host.loadMovie(scripted));
  EXPECT_GE(host.abortQuestions, 1);
  // The player goes on to the next frame.
  bool advanced = false;
  for (int i = 0; i < 50 && !advanced; ++i) {
    host.tickAfter(clock, 100);
    advanced = host.rootMovie.currentFrame == 1;
  }
  EXPECT_TRUE(advanced);
}

}  // namespace
