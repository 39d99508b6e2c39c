/*
 * Pushes the interpreter to its limits and checks that it stops cleanly: scripts that never end,
 * recursion, full scope chains, damaged action lists and runs started from inside a run. Most
 * tests queue assembled source, run it, and read what it left in the clip host's variables, where
 * "missing" shows that an action never ran. The queue tests need no interpreter and compare the
 * order of entries directly. An abort closes the queues and outlasts the run, so more scripts can
 * run only after a main movie has been opened. Tests that swap in their own clip host must put the
 * fixture's back before they end.
 */
#include <cstdlib>
#include <string>

#include "core/foundation/clock.h"
#include "core/movie/movie.h"
#include "core/player/player.h"
#include "core/script/native_call.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/script/interpreter_fixture.h"
#include "tests/support/movie_builder.h"

namespace {

using testmovie::assembled;

// ---- time-out, abort and reopening

class AskTwice : public RecordingClips {
 public:
  // The count goes up before the comparison: the first question makes it 1 and answers no, the
  // second makes it 2 and answers yes.
  bool askAbortScript() override { return ++abortQuestions >= 2; }
};

// The jump goes back to itself, so only the time-out can end this run.
TEST_F(InterpreterTest, EndlessScriptIsStoppedByTheTimeOutAndTheQueuesClose) {
  ScopedFakeClock clock(1000);
  clock.setStepPerRead(20000);  // every check finds the limit passed
  AskTwice asking;
  interpreter->clips = &asking;
  run(7, "push \"r\", 1\nset_variable\ntop: jump top");
  // The first answer (go on) restarts the clock; the second stops every script.
  EXPECT_EQ(asking.abortQuestions, 2);
  EXPECT_TRUE(engine.aborted());
  // The abort must also unwind what was running; a depth above zero would look like a script still
  // in progress.
  EXPECT_EQ(engine.depth(), 0);
  EXPECT_TRUE(interpreter->mainQueue.closed && interpreter->initQueue.closed &&
              interpreter->constructionQueue.closed && interpreter->deferredQueue.closed);
  // A closed queue refuses new work by returning null instead of an entry.
  EXPECT_EQ(interpreter->mainQueue.enqueue(&engine, nullptr, nullptr, nullptr, -1, nullptr), nullptr);
  // asking ends with this function, but TearDown still works with the interpreter.
  interpreter->clips = &clips;
}

TEST_F(InterpreterTest, QueuesOpenAgainForTheNextMainMovie) {
  ScopedFakeClock clock(1000);
  clock.setStepPerRead(20000);
  run(7, "top: jump top");
  ASSERT_TRUE(engine.aborted());
  // The fixture's own clip host agrees to stop at the first question, so one is enough here.
  EXPECT_EQ(clips.abortQuestions, 1);
  // Both effects are needed for the next run: the abort flag is cleared and the queues accept
  // entries again.
  interpreter->mainMovieOpened();
  EXPECT_FALSE(engine.aborted());
  run(7, "push \"r\", \"again\"\nset_variable");
  EXPECT_EQ(variable("r"), "string again");
}

TEST_F(InterpreterTest, EndlessRecursionAbortsWithoutDeepening) {
  run(7, R"(function "f" () {
  push 0, "f"
  call_function
}
push 0, "f"
call_function
push "r", "after"
set_variable)");
  EXPECT_TRUE(engine.aborted());
  // The abort ends the outermost code too, not just the calls to f, so the assignment after the
  // first call never happens.
  EXPECT_EQ(variable("r"), "missing");
  // Each context entered on the way down has to be popped again by the abort.
  EXPECT_EQ(interpreter->contextCount, 0);
}

// A with block is entered only while the scope chain has room: queued code starts with its
// activation object, so 15 nested blocks fill the chain and a 16th is skipped.
std::string nestedWith(int depth) {
  std::string source;
  for (int i = 0; i < depth; ++i) source += "push 0\ninit_object\nwith {\n";
  // The assignment sits in the innermost body, so skipping just the last block is enough to leave
  // r unset.
  source += "push \"r\", \"ran\"\nset_variable\n";
  for (int i = 0; i < depth; ++i) source += "}\n";
  return source;
}

TEST_F(InterpreterTest, WithOnAFullScopeChainSkipsItsBody) {
  run(7, nestedWith(15));
  EXPECT_EQ(variable("r"), "string ran");
  // Without this the r of the first run would still be there and hide a skipped body.
  clips.variables.clear();
  run(7, nestedWith(16));
  EXPECT_EQ(variable("r"), "missing");
}

// ---- natives that run scripts

InterpreterTest* gTest = nullptr;

// Queues "log += 'queued'" and asks for a run at once; the outer run must do it later.
void nestedRunNative(NativeCall* call) {
  gTest->queueSource("push \"log\", \"log\"\nget_variable\npush \" queued\"\nadd\nset_variable");
  // Returns without running anything, since a run is already in progress; the entry just queued
  // waits for that run.
  gTest->interpreter->runPendingActions(0);
  call->result.setString("native", 7);
}

// Queues an init action while the main queue runs.
void queueInitNative(NativeCall*) {
  gTest->queueSource("push \"log\", \"log\"\nget_variable\npush \" init\"\nadd\nset_variable",
                     &gTest->interpreter->initQueue);
}

// A native receives only its NativeCall, so it reaches the running test through gTest, which SetUp
// points at the current fixture before any script can call one.
class NativeTest : public InterpreterTest {
 protected:
  void SetUp() override {
    // Goes first because it records the pool counts that TearDown compares, and those must not
    // include objects made by this test.
    InterpreterTest::SetUp();
    gTest = this;
  }
  void defineNative(const char* name, NativeFunction native) {
    ScriptValue f;
    f.setNewObject(&engine);
    f.object->native = native;
    // The variable is what lets a script call the native by name. TearDown clears it before the
    // objects are counted.
    clips.variables[name].assign(f);
  }
};

// A nested run that did the work at once would give "start queued end". The expected order shows
// that the calling entry finishes first.
TEST_F(NativeTest, NestedRunWithoutTheNestedFlagLeavesTheWorkToTheOuterRun) {
  defineNative("nat", nestedRunNative);
  // Unlike run(), queueSource() does not set the version, so it is set before anything is queued.
  setVersion(7);
  queueSource("push \"log\", \"start\"\nset_variable\npush 0, \"nat\"\ncall_function\npop\n"
              "push \"log\", \"log\"\nget_variable\npush \" end\"\nadd\nset_variable");
  interpreter->runPendingActions(0);
  EXPECT_EQ(variable("log"), "string start end queued");
}

// The init entry is queued last but overtakes the second main entry, which was already waiting;
// plain arrival order would give "first second init".
TEST_F(NativeTest, InitActionQueuedWhileTheMainQueueRunsRunsBeforeTheNextEntry) {
  defineNative("nat", queueInitNative);
  setVersion(7);
  queueSource("push \"log\", \"first\"\nset_variable\npush 0, \"nat\"\ncall_function\npop");
  queueSource("push \"log\", \"log\"\nget_variable\npush \" second\"\nadd\nset_variable");
  interpreter->runPendingActions(0);
  EXPECT_EQ(variable("log"), "string first init second");
}

// ---- lists that end badly: nothing outside the list is read, and what follows a bad
// action does not run. Each list is its own allocation, so a read past it is caught by
// the address sanitizer.

struct BadListCase {
  const char* what;
  const char* source;
  const char* expected;  // r after the run
};

// Most rows set r to 1 first, so "number 1" means that the good actions ran and a later push of 2
// did not. The huge counts are cut to what the stack holds: 7, 8 and a count of 1000000000 make an
// array of length 2. In the last row the throw on the empty stack ends the entry before r is set.
const BadListCase kBadLists[] = {
    {"push whose length runs past the end", "push \"r\", 1\nset_variable\nbytes 0x96 0xff 0x7f 0", "number 1"},
    {"action header cut by the end", "push \"r\", 1\nset_variable\nbytes 0x96 0x05", "number 1"},
    {"jump before the list", "push \"r\", 1\nset_variable\njump -100\npush \"r\", 2\nset_variable", "number 1"},
    {"jump past the list", "push \"r\", 1\nset_variable\njump 100\npush \"r\", 2\nset_variable", "number 1"},
    {"if past the list", "push \"r\", 1\nset_variable\npush true\nif 1000\npush \"r\", 2\nset_variable", "number 1"},
    {"fused if cut by the end", "push \"r\", 1, 1\nnumbers_equal\nbytes 0x9d 0x02 0x00 0x05", "missing"},
    {"fused if branching past the end", "push \"r\", 7, 1, 1\nnumbers_equal\nif 300\nset_variable", "missing"},
    {"text without terminator", "push \"r\", 1\nset_variable\nbytes 0x96 0x03 0x00 0x00 0x41 0x42", "number 1"},
    {"label text without terminator", "push \"r\", 1\nset_variable\nbytes 0x8c 0x02 0x00 0x41 0x42\npush \"r\", 2\nset_variable", "number 1"},
    {"function body past the end", "push \"r\", 1\nset_variable\nbytes 0x9b 0x05 0x00 0x00 0x00 0x00 0xff 0x00", "number 1"},
    {"function with more parameters than bytes", "push \"r\", 1\nset_variable\nbytes 0x9b 0x03 0x00 0x00 0xff 0xff", "number 1"},
    {"register function header cut", "push \"r\", 1\nset_variable\nbytes 0x8e 0x04 0x00 0x00 0x01 0x00 0x05", "number 1"},
    {"try parts past the end", "push \"r\", 1\nset_variable\nbytes 0x8f 0x08 0x00 0x03 0x10 0x00 0x10 0x00 0x10 0x00 0x00", "number 1"},
    {"with body past the end", "push \"r\", 1\nset_variable\npush 0\ninit_object\nbytes 0x94 0x02 0x00 0xff 0x00", "number 1"},
    {"store register at the end of the list", "push \"r\", 4\nstore_register 0\nset_variable", "number 4"},
    {"huge array count", "push 7, 8, 1000000000\ninit_array\nstore_register 0\npop\npush \"r\", reg 0, \"length\"\nget_member\nset_variable", "number 2"},
    {"huge object count", "push \"k\", 8, 1000000000\ninit_object\nstore_register 0\npop\npush \"r\", reg 0, \"k\"\nget_member\nset_variable", "number 8"},
    {"huge argument count", "function \"f\" (\"a\") {\npush \"a\"\nget_variable\nreturn\n}\npush 5, 1000000000, \"f\"\ncall_function\nstore_register 0\npop\npush \"r\", reg 0\nset_variable", "number 5"},
    {"huge interface count", "function \"C\" () { }\npush 1000000000, \"C\"\nget_variable\nimplements\npush \"r\", 1\nset_variable", "number 1"},
    {"if on a stack never used", "if 0\npush \"r\", 1\nset_variable", "number 1"},
    {"empty stack everywhere", "pop\nadd\nswap\nduplicate\ninit_array\ncall_method\nset_member\nthrow\npush \"r\", 1\nset_variable", "missing"},
};

class BadLists : public InterpreterTest, public ::testing::WithParamInterface<BadListCase> {};

TEST_P(BadLists, EndTheEntryAtTheBadAction) {
  run(7, GetParam().source);
  EXPECT_EQ(variable("r"), GetParam().expected) << GetParam().what;
  // A bad list ends its own entry only; it must not raise the abort flag, which would stop other
  // scripts as well.
  EXPECT_FALSE(engine.aborted());
}

INSTANTIATE_TEST_SUITE_P(Table, BadLists, ::testing::ValuesIn(kBadLists));

// ---- queues

struct QueueProbe {
  ActionQueue queue;
  // Entries whose code is a one-byte marker list; the marker tells entries apart.
  uint8_t markers[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // An entry keeps a pointer into the markers of the probe that added it. After a move between
  // queues, both probes must stay alive as long as order() is called.
  void add(int marker, Timeline* t) { queue.enqueue(nullptr, &markers[marker], &markers[marker] + 1, t, -1, nullptr); }
  std::string order() const {
    std::string s;
    // A cancelled entry has no code and shows as '-'. The markers stop at 8, so each one prints as
    // a single digit.
    for (ActionQueueEntry* e = queue.head; e; e = e->next) s += e->code ? char('0' + *e->code) : '-';
    return s;
  }
};

TEST(ActionQueueTest, PrependMovesEveryEntryInFrontInOrder) {
  QueueProbe a, b;
  a.add(1, nullptr);
  a.add(2, nullptr);
  b.add(5, nullptr);
  b.add(6, nullptr);
  a.queue.prependFrom(b.queue);
  EXPECT_EQ(a.order(), "5612");
  EXPECT_TRUE(b.queue.empty());
  a.add(3, nullptr);  // the tail still points at the last entry
  EXPECT_EQ(a.order(), "56123");
  QueueProbe empty;
  // Prepending an empty queue must change nothing.
  a.queue.prependFrom(empty.queue);
  EXPECT_EQ(a.order(), "56123");
  // The target is empty here, so the move has to set its tail as well as its head; the add below
  // would go wrong if the tail were left unset.
  empty.queue.prependFrom(a.queue);
  EXPECT_EQ(empty.order(), "56123");
  empty.add(4, nullptr);
  EXPECT_EQ(empty.order(), "561234");
}

TEST(ActionQueueTest, CancelLeavesEmptyEntriesAndMoveKeepsTheRestInOrder) {
  Timeline one, two;
  QueueProbe q;
  q.add(1, &one);
  q.add(2, &two);
  q.add(3, &one);
  q.add(4, &two);
  q.queue.cancelTimelineEntries(&one, false);
  // Entries 1 and 3 lose their code but keep their places, so the size stays 4 and the links
  // remain intact.
  EXPECT_EQ(q.order(), "-2-4");
  EXPECT_EQ(q.queue.size(), 4);

  QueueProbe m, other;
  m.add(1, &one);
  m.add(2, &two);
  m.add(3, &one);
  // With true the entry at the head stays even though it belongs to the timeline, so only 3 moves.
  m.queue.moveTimelineEntries(&one, other.queue, true);
  EXPECT_EQ(m.order(), "12");
  EXPECT_EQ(other.order(), "3");
  // Entry 3 was the tail of m. This add checks that the tail went back to entry 2 when 3 left.
  m.add(4, &two);
  EXPECT_EQ(m.order(), "124");
  // With false the head moves too, and it lands behind what other already holds: "31".
  m.queue.moveTimelineEntries(&one, other.queue, false);
  EXPECT_EQ(m.order(), "24");
  EXPECT_EQ(other.order(), "31");
}

TEST_F(InterpreterTest, EventEntriesNeedAVersion6Movie) {
  TestCoreContext context;
  FakeMovieHost host;
  for (int version : {5, 6}) {
    Movie movie(&context, &host);
    movie.version = version;
    uint8_t code[1] = {0};
    ActionQueue queue;
    // Compares two truth values: the event entry, which has no code, must be refused for version 5
    // and accepted for version 6. The entry with code below is accepted for both.
    EXPECT_EQ(queue.enqueue(&engine, nullptr, nullptr, &movie, 3, nullptr) != nullptr, version >= 6) << version;
    EXPECT_NE(queue.enqueue(&engine, code, code + 1, &movie, -1, nullptr), nullptr) << version;
  }
}

// ---- frames

// Frame references resolve to the frame number of the text in one movie.
class FrameClips : public RecordingClips {
 public:
  bool resolveFrameTarget(const char* text, Timeline*, Timeline** timeline, int32_t* frame) override {
    *timeline = movie;
    *frame = std::atoi(text);
    // Resolving fails until the test has set a movie.
    return movie != nullptr;
  }
  Timeline* movie = nullptr;
};

TEST_F(InterpreterTest, CalledFramesRunFirstAndStopAtTheRecursionLimit) {
  TestCoreContext context;
  FakeMovieHost host;
  testmovie::HeaderSpec header;
  header.version = 7;
  header.frameCount = 3;
  testmovie::MovieBuilder b(header);
  b.doAction(assembled("push \"r\", \"frame 0\"\nset_variable")).frame();
  b.doAction(assembled("push \"log\", \"log\"\nget_variable\npush \" called\"\nadd\nset_variable")).frame();
  // The frame calls itself before it reaches the push of "never", so that variable could appear
  // only if a nested call returned normally.
  b.doAction(assembled("push \"2\"\ncall_frame\npush \"never\", 1\nset_variable")).frame().end();
  testmovie::Bytes file = b.build();
  Movie movie(&context, &host);
  movie.onDataArrived(file.data(), static_cast<int32_t>(file.size()));
  FrameClips frames;
  frames.movie = &movie;
  interpreter->clips = &frames;
  // The called frame runs inside call_frame. If it were merely queued, the log would read "start
  // after called".
  run(7, "push \"log\", \"start\"\nset_variable\npush \"1\"\ncall_frame\n"
         "push \"log\", \"log\"\nget_variable\npush \" after\"\nadd\nset_variable");
  EXPECT_EQ(describe(frames.variables["log"]), "string start called after");
  EXPECT_FALSE(engine.aborted());
  // Frame 2 calls itself: at the limit every script stops and nothing after runs.
  interpreter->recursionLimit = 20;
  run(7, "push \"2\"\ncall_frame\npush \"after\", 1\nset_variable");
  EXPECT_TRUE(engine.aborted());
  // count() looks without adding, whereas operator[] would create the missing variable.
  EXPECT_EQ(frames.variables.count("never"), 0u);
  EXPECT_EQ(frames.variables.count("after"), 0u);
  EXPECT_EQ(interpreter->contextCount, 0);
  frames.variables.clear();
  // frames is local, so the interpreter must let go of it before TearDown runs.
  interpreter->clips = &clips;
}

TEST_F(InterpreterTest, RunFrameActionsQueuesTheActionTagsOfTheFrame) {
  TestCoreContext context;
  FakeMovieHost host;
  testmovie::HeaderSpec header;
  header.version = 7;
  header.frameCount = 2;
  testmovie::MovieBuilder b(header);
  b.doAction(assembled("push \"r\", \"frame 0\"\nset_variable")).frame();
  b.doAction(assembled("push \"r\", \"frame 1\"\nset_variable"));
  b.doAction(assembled("push \"s\", \"also 1\"\nset_variable")).frame().end();
  testmovie::Bytes file = b.build();
  Movie movie(&context, &host);
  movie.onDataArrived(file.data(), static_cast<int32_t>(file.size()));
  // Frames count from 0, so 1 is the second frame. Both of its action tags must run, which r and s
  // show separately, and the call runs them itself without a further runPendingActions.
  EXPECT_TRUE(interpreter->runFrameActions(&movie, 1));
  EXPECT_EQ(variable("r"), "string frame 1");
  EXPECT_EQ(variable("s"), "string also 1");
  clips.variables.clear();
  // The movie has two frames, so 5 and -1 are both out of range. Each call returns false, and r
  // stays missing because nothing was run.
  EXPECT_FALSE(interpreter->runFrameActions(&movie, 5));
  EXPECT_FALSE(interpreter->runFrameActions(&movie, -1));
  EXPECT_EQ(variable("r"), "missing");
}

}  // namespace

namespace {

// The player reaches the interpreter through its engine: runs, the abort flag, and the
// reopening when the next main movie opens.
TEST_F(InterpreterTest, PlayerRunsScriptsAndOpensTheQueuesForItsNextMainMovie) {
  TestCoreContext context;
  Player player(&context);
  player.movieReady = 1;
  RecordingClips playerClips;
  {
    // The player gets to the interpreter through this engine. The inner block ends both before the
    // player and the clip host they point to.
    ScriptEngine playerEngine(&player, &context, nullptr);
    Interpreter playerInterpreter(&playerEngine, &playerClips);
    playerInterpreter.rootVersion = 7;
    auto queue = [&](const char* source) {
      // Queue entries point into these bytes, so they have to outlive the lambda call that
      // assembled them.
      static std::vector<testmovie::Bytes> kept;
      kept.push_back(assembled(source));
      return playerInterpreter.mainQueue.enqueue(&playerEngine, kept.back().data(),
                                                 kept.back().data() + kept.back().size(), nullptr, -1, nullptr);
    };
    ScopedFakeClock clock(1000);
    clock.setStepPerRead(20000);
    queue("top: jump top");
    player.runPendingActions(0);
    EXPECT_EQ(player.abortScripts, 1);
    EXPECT_EQ(player.scriptDepth, 0);
    // The abort reached through the player closes the queues just as one in a direct run does.
    EXPECT_EQ(queue("push \"r\", 1\nset_variable"), nullptr);
    player.openMainMovie("main.qvm", false, nullptr);
    EXPECT_EQ(player.abortScripts, 0);
    ASSERT_NE(queue("push \"r\", 1\nset_variable"), nullptr);
    // The test marks the movie as ready by hand before each run.
    player.movieReady = 1;
    player.runPendingActions(0);
    EXPECT_EQ(describe(playerClips.variables["r"]), "number 1");
    // The values are dropped while the engine that ran the script still exists.
    playerClips.variables.clear();
  }
}

}  // namespace
