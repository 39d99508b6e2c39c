// The actions that act on clips reach the clip side through the host with the operands
// popped in the right order. The host double logs each call; the timeline is a stand-in
// the interpreter never reads.
#include <string>

#include "core/movie/timeline.h"
#include "tests/script/interpreter_fixture.h"

namespace {

// Every lookup answers with the same timeline, found, and who() puts in front of an entry which
// timeline the interpreter passed on. A row can therefore tell a call on the looked-up clip from
// one on another timeline or on none.
class LoggingClips : public RecordingClips {
 public:
  // The mode is logged because callers differ in it: set_target looks up with 1, the property,
  // duplicate, remove and drag actions with 0.
  Timeline* findTarget(Timeline*, const char* path, int mode) override {
    log.push_back("find " + std::string(path) + " " + std::to_string(mode));
    return &found;
  }
  // The frame is 4 whatever the text says, so "2" with a bias of 3 must log "goto 7".
  bool resolveFrameTarget(const char* text, Timeline*, Timeline** timeline, int32_t* frame) override {
    log.push_back("resolve " + std::string(text));
    *timeline = &found;
    *frame = 4;
    return true;
  }
  void gotoFrameAndStop(Timeline* t, int32_t frame) override { log.push_back(who(t) + "goto " + std::to_string(frame)); }
  void nextFrame(Timeline* t) override { log.push_back(who(t) + "next"); }
  void previousFrame(Timeline* t) override { log.push_back(who(t) + "previous"); }
  void play(Timeline* t) override { log.push_back(who(t) + "play"); }
  void stop(Timeline* t) override { log.push_back(who(t) + "stop"); }
  bool gotoLabel(Timeline* t, const char* label) override {
    log.push_back(who(t) + "label " + label);
    return true;
  }
  // Three loaded frames decide the wait_for_frame rows: waiting for 5 skips one action, play, and
  // waiting for 2 skips nothing. The text "9" resolves to frame 4, which is also beyond 3.
  int32_t framesLoaded(Timeline*) override { return 3; }
  bool getClipProperty(Timeline* t, int32_t index, ScriptValue& out) override {
    log.push_back(who(t) + "get property " + std::to_string(index));
    out.setNumber(index * 10);
    return true;
  }
  void setClipProperty(Timeline* t, int32_t index, const ScriptValue& value) override {
    log.push_back(who(t) + "set property " + std::to_string(index) + " " + InterpreterTest::describe(value));
  }
  void duplicateClip(Timeline* t, const char* name, int32_t depth) override {
    log.push_back(who(t) + "duplicate " + name + " " + std::to_string(depth));
  }
  void removeClip(Timeline* t) override { log.push_back(who(t) + "remove"); }
  // The edges are joined without spaces, so pushing 1, 2, 3, 4 reads back as 1234 when they arrive
  // in push order.
  void beginDrag(Timeline* t, int32_t lock, int32_t constrain, const int32_t edges[4]) override {
    log.push_back(who(t) + "drag " + std::to_string(lock) + " " + std::to_string(constrain) + " " +
                  std::to_string(edges[0]) + std::to_string(edges[1]) + std::to_string(edges[2]) +
                  std::to_string(edges[3]));
  }
  void requestUrl(Timeline*, const char* url, const char* window, int32_t method) override {
    log.push_back(std::string("url ") + url + " " + window + " " + std::to_string(method));
  }
  std::string who(Timeline* t) { return t == &found ? "found: " : t ? "other: " : "none: "; }
  Timeline found;
};

// An empty log means that the source must not reach any logged call, not even a lookup, as with
// the duplicate at depth -1.
struct ClipCase {
  const char* source;
  const char* log;  // the calls, joined by "; "
};

// Operands are popped from the end of the push: in the first drag row "c" is the target, 0 the
// lock, 1 the constrain flag, and the edges come last. Without that flag no edges are read, and
// the second row logs 0000. An empty set_target drops the target without a lookup, so the play
// after it logs nothing.
const ClipCase kClipCases[] = {
    // Without a target, timeline actions do nothing.
    {"next_frame\nprevious_frame\nplay\nstop\ngoto_frame 3\ngoto_label \"x\"", ""},
    {"toggle_quality\nstop_sounds\nend_drag", "quality; sounds; end drag"},
    {"set_target \"a/b\"\nnext_frame\nprevious_frame\nplay\nstop\ngoto_frame 3\ngoto_label \"x\"",
     "find a/b 1; found: next; found: previous; found: play; found: stop; found: goto 3; found: label x"},
    {"set_target \"a\"\nset_target \"\"\nplay", "find a 1"},
    {"push \"a\"\nset_target_value\nstop", "find a 1; found: stop"},
    {"push \"2\"\ngoto_frame_value play bias 3", "resolve 2; found: goto 7; found: play"},
    {"push \"c\", 5\nget_property\npush \"r\"\nswap\nset_variable", "find c 0; found: get property 5"},
    {"push \"c\", 7, \"v\"\nset_property", "find c 0; found: set property 7 string v"},
    {"push \"src\", \"copy\", 3\nduplicate_clip", "find src 0; found: duplicate copy 3"},
    {"push \"src\", \"copy\", -1\nduplicate_clip", ""},
    // Only clips in the depth range of script-made clips are removed (this one has no node).
    {"push \"c\"\nremove_clip", "find c 0"},
    {"push 1, 2, 3, 4, 1, 0, \"c\"\nstart_drag", "find c 0; found: drag 0 1 1234"},
    {"push 0, 1, \"c\"\nstart_drag", "find c 0; found: drag 1 0 0000"},
    {"get_url \"http://x/\", \"_top\"", "url http://x/ _top 0"},
    {"push \"u\", \"w\"\nget_url_value post|target_clip", "url u w 66"},
    // Waiting for a frame beyond the loaded ones skips the next actions.
    {"set_target \"t\"\nwait_for_frame 5, 1\nplay\nstop", "find t 1; found: stop"},
    {"set_target \"t\"\nwait_for_frame 2, 1\nplay\nstop", "find t 1; found: play; found: stop"},
    {"set_target \"t\"\npush \"9\"\nwait_for_frame_value 1\nplay\nstop", "find t 1; resolve 9; found: stop"},
};

// GoogleTest prints the parameter of a failing row through this operator.
std::ostream& operator<<(std::ostream& os, const ClipCase& c) { return os << c.source; }

class ClipActions : public InterpreterTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipActions, ReachTheClipSide) {
  LoggingClips logging;
  interpreter->clips = &logging;
  run(7, GetParam().source);
  std::string joined;
  for (const std::string& entry : logging.log) joined += (joined.empty() ? "" : "; ") + entry;
  EXPECT_EQ(joined, GetParam().log) << GetParam().source;
  // TearDown clears only the fixture's own clips, so the values kept here are dropped by hand.
  logging.variables.clear();
  // TearDown still uses the interpreter after logging is gone, so the pointer has to go back
  // first.
  interpreter->clips = &clips;
}

INSTANTIATE_TEST_SUITE_P(Table, ClipActions, ::testing::ValuesIn(kClipCases));

}  // namespace
