// The commands a movie sends to the program: which texts are commands, what each changes, and
// the programs a movie may start from the folder beside the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "tests/support/input_movie.h"
#include "windows/app/player_application.h"
#include "windows/host/embedded_movie.h"
#include "windows/host/program_launch.h"
#include "windows/platform/headless.h"
#include "windows/platform/virtual_keys.h"

namespace {

// A program on the headless back end, its view unscaled and aligned to the left so that either
// scaling answer changes it.
struct Program {
  Program() : app(&core, &platform) {
    created = app.createWindows(nullptr);
    // The starting value is 0x13. Scaling "false" turns it into 3 and "true" into 0, so neither
    // answer can pass by leaving the value alone.
    app.viewMode = static_cast<std::int32_t>(ViewScaling::Unscaled) | static_cast<std::int32_t>(ViewAlignment::Left);
  }
  ~Program() {
    if (created) app.frameWindow->destroy();
    // Handles what destroying the window has queued while the platform and the application still
    // exist.
    pump();
  }
  void pump() {
    WindowMessage m;
    while (platform.peekMessage(m)) platform.dispatchMessage(m);
  }
  struct State {
    bool fullScreen, menuShown, skipAccelerators, closed;
    std::int32_t viewMode, fullMenu;
    // Lets one EXPECT_EQ compare the whole state, so a command that also changes something
    // unrelated is caught.
    bool operator==(const State&) const = default;
  };
  State state() {
    // Messages are handled first, so an effect that a command only queues is part of the snapshot.
    pump();
    return State{app.frameWindow->isFullScreen(), app.sizing.menuBarShown(), app.skipAccelerators,
                 app.frameWindow->isDestroyed(), app.viewMode, app.fullMenu};
  }

  // The order of these members matters: app is given pointers to core and platform, so it has to
  // be constructed after them and destroyed before them.
  HeadlessPlatform platform;
  CoreContext core;
  PlayerApplication app;
  bool created = false;
};

// gtest finds this by the type's namespace and prints readable states when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Program::State& s) {
  return os << "fullScreen " << s.fullScreen << " menuShown " << s.menuShown << " skip " << s.skipAccelerators
            << " closed " << s.closed << " viewMode " << s.viewMode << " fullMenu " << s.fullMenu;
}

class HostCommandTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, which would otherwise use a missing
  // window.
  void SetUp() override { ASSERT_TRUE(program.created); }
  void pump() { program.pump(); }

  // Declared before the program so that the fake time is in force from its construction to its
  // destruction.
  ScopedFakeClock clock{1000u};
  Program program;
  PlayerApplication& app = program.app;
};

TEST(HostCommand, EachCommandChangesItsOwnStateAndOtherTextsNothing) {
  ScopedFakeClock clock(1000);
  using State = Program::State;
  // The fields are positional, as in the rows below: full screen, menu shown, accelerators
  // skipped, closed, view mode, full menu. Full screen clears only the second and leaves the last
  // at 1, whereas "host:menu" with "false" clears both.
  const State start{false, true, false, false, 0x13, 1};
  struct Case {
    const char* command;
    const char* argument;
    // Tells whether the text was recognised as a command, not whether it achieved anything: a
    // refused program name still answers true.
    bool answer;
    State after;
  } cases[] = {
      // Full screen hides the menu bar while it lasts.
      {"host:fullscreen", "true", true, {true, false, false, false, 0x13, 1}},
      {"HOST:FullScreen", "YES", true, {true, false, false, false, 0x13, 1}},
      {"Host:fullScreen", "2", true, {true, false, false, false, 0x13, 1}},
      {"host:fullscreen", "0.0", true, start},
      {"host:fullscreen", "no", true, start},
      {"host:scaling", "false", true, {false, true, false, false, 3, 1}},
      {"host:SCALING", "1", true, {false, true, false, false, 0, 1}},
      {"host:menu", "false", true, {false, false, false, false, 0x13, 0}},
      {"host:Menu", "true", true, start},
      {"host:keys", "true", true, {false, true, true, false, 0x13, 1}},
      {"host:close", "", true, {false, true, false, true, 0x13, 1}},
      // A program name with a path in it starts nothing.
      {"host:run", "..\\x.sh", true, start},
      {"host:run", "c:x.sh", true, start},
      {"host:run", "../x.sh", true, start},
      // Texts that are no command.
      {"host:zoom", "true", false, start},
      {"host:fullscreenx", "true", false, start},
      {"host:", "true", false, start},
      {"hostfullscreen", "true", false, start},
      {"fullscreen", "true", false, start},
      {"", "true", false, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.argument);
    // A new program for each row, so that no row starts from the changes of the one before.
    Program program;
    ASSERT_TRUE(program.created);
    ASSERT_EQ(program.state(), start);
    EXPECT_EQ(program.app.hostCommand(c.command, c.argument), c.answer);
    EXPECT_EQ(program.state(), c.after);
  }
}

TEST_F(HostCommandTest, WithAcceleratorsSkippedTheKeysNoLongerWorkTheFrame) {
  app.frameWindow->sendMessage(kMessageKeyDown, kVirtualKeyF11, 0);
  EXPECT_TRUE(app.frameWindow->isFullScreen());
  EXPECT_TRUE(app.hostCommand("host:keys", "yes"));
  app.frameWindow->sendMessage(kMessageKeyDown, kVirtualKeyEscape, 0);
  app.frameWindow->sendMessage(kMessageKeyDown, 'Q', kModifierControl);
  // Messages are handled before the checks, so a close that was only queued would show up as well.
  pump();
  EXPECT_TRUE(app.frameWindow->isFullScreen());
  EXPECT_FALSE(app.frameWindow->isDestroyed());
  // Giving the keys back is part of the test: the same Escape that did nothing before now leaves
  // full screen.
  EXPECT_TRUE(app.hostCommand("host:keys", "0"));
  app.frameWindow->sendMessage(kMessageKeyDown, kVirtualKeyEscape, 0);
  EXPECT_FALSE(app.frameWindow->isFullScreen());
}

TEST_F(HostCommandTest, MenuHiddenInFullScreenStaysHiddenAfterIt) {
  app.setFullScreen(true);
  // The bar is already hidden by full screen, so the command can only change what happens on
  // return. If that were not recorded, leaving would bring the bar back.
  EXPECT_TRUE(app.hostCommand("host:menu", "false"));
  app.setFullScreen(false);
  EXPECT_FALSE(app.sizing.menuBarShown());
  EXPECT_EQ(app.fullMenu, 0);
}

// The movie's script sets the stage's menu flag; the real window hears of it.
TEST_F(HostCommandTest, AScriptThatHidesTheMenuReachesTheFrame) {
  testmovie::InputMovieSpec layout = testmovie::twoButtonsAndAClip();
  // Sets the stage's showMenu to false in the first frame, so the frame has to be played before
  // anything can be checked.
  layout.firstFrameActions = "push \"Stage\"\nget_variable\npush \"showMenu\", false\nset_member";
  testmovie::Bytes movie = testmovie::inputMovie(layout);
  ASSERT_TRUE(app.openMovieBytes("menu.qvm", movie.data(), movie.size()));
  // The fake clock moves only when told to. Up to 100 steps of 10 are allowed for the first frame,
  // and a movie that never plays ends the loop instead of hanging the test.
  for (int i = 0; i < 100 && app.framesPlayed < 1; ++i) {
    clock.advance(10);
    pump();
  }
  ASSERT_GE(app.framesPlayed, 1);
  EXPECT_EQ(app.fullMenu, 0);
  EXPECT_FALSE(app.sizing.menuBarShown());
}

// "0.0" is false and ".5" is true, so the whole number counts and not just its integer part.
// Spaces around a number are ignored and case does not matter for the two words, but they must
// match in full: "truex" is false.
TEST(ParseBooleanArgument, NumbersAreTrueWhenNotZeroAndTwoWordsAreTrue) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {{"0.0", false}, {"2", true}, {"0", false}, {"-1", true}, {" 3 ", true}, {".5", true},
               {"true", true}, {"TRUE", true}, {"Yes", true},  {"false", false}, {"no", false}, {"", false},
               {"on", false},  {"truex", false}};
  for (const auto& c : cases) EXPECT_EQ(parseBooleanArgument(c.text), c.value) << c.text;
  EXPECT_FALSE(parseBooleanArgument(nullptr));
}

// Polls for a file the started program writes; its content, or empty at the deadline.
std::string waitForFile(const std::string& path) {
  // Real time, because the file is written by a separate process that a fake clock cannot hurry.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string line;
    // A file that is absent or still empty is not an answer yet, so polling goes on.
    if (in && std::getline(in, line) && !line.empty()) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

void writeProgram(const std::string& path, const std::string& marker) {
  // The script writes a temporary name and then renames it, so the poller never reads a
  // half-written marker. The marker has no folder in its name, so it lands in whatever folder the
  // program was started in, and pwd -P puts that folder's resolved path inside.
  std::ofstream(path) << "#!/bin/sh\npwd -P > " << marker << ".tmp && mv " << marker << ".tmp " << marker << "\n";
  // A new file made by ofstream is not executable, so the permission has to be added.
  chmod(path.c_str(), 0755);
}

TEST(ProgramLaunch, OnlyPlainNamesFromTheFolderBesideThePlayerStartInThatFolder) {
  char pattern[] = "/tmp/launch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  // Resolves symbolic links in the temporary path, because the script reports its folder the same
  // way and the two are compared as text. With a null buffer realpath allocates the result, hence
  // the free below.
  char* real = realpath(dir.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string folder = std::string(real) + "/" + kProgramsFolderName;
  std::free(real);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // No file is made under this name: only its folder part is needed to find the programs.
  std::string own = dir + "/player";
  writeProgram(folder + "/ok_1.sh", "started");
  // Names that a missing check would let start something.
  writeProgram(folder + "/a:b", "colon");
  writeProgram(dir + "/outside.sh", "outside");

  // A drive-like colon, both kinds of path step, a space, a shell separator and bytes outside
  // ASCII. Each must be refused by the name check and by the launch itself.
  const char* refused[] = {"a:b", "../outside.sh", "..\\outside.sh", "x y", "ok_1.sh;id", "\xc3\xa9"};
  for (const char* name : refused) {
    EXPECT_FALSE(isPlainProgramName(name)) << name;
    EXPECT_FALSE(startProgramBeside(own.c_str(), name)) << name;
  }
  // The name is a plain one, but nothing stands behind it, and this is reported as a failure to
  // start.
  EXPECT_FALSE(startProgramBeside(own.c_str(), "missing.sh"));
  EXPECT_FALSE(startProgramBeside("player", "ok_1.sh")) << "a program path without a folder";
  EXPECT_TRUE(isPlainProgramName("Run_2.sh"));

  ASSERT_TRUE(startProgramBeside(own.c_str(), "ok_1.sh"));
  // Proves two things at once: the program ran, and its working folder was the programs folder.
  EXPECT_EQ(waitForFile(folder + "/started"), folder);
  for (const char* f : {"/ok_1.sh", "/a:b", "/started"}) std::remove((folder + f).c_str());
  std::remove((dir + "/outside.sh").c_str());
  // rmdir removes only empty folders, so the files have to go first and the inner folder before
  // the outer.
  rmdir(folder.c_str());
  rmdir(dir.c_str());
}

// The whole way from the command: the folder beside this test program.
TEST(ProgramLaunch, TheRunCommandStartsTheNamedProgram) {
  CoreContext core;
  HeadlessPlatform platform;
  PlayerApplication app(&core, &platform);
  ASSERT_TRUE(app.createWindows(nullptr));
  StringBuffer self;
  ASSERT_TRUE(programFilePath(self));
  std::string own = self.data();
  // Keeps the last slash: "/b/test" gives "/b/", and the folder name is appended to that.
  std::string folder = own.substr(0, own.rfind('/') + 1) + kProgramsFolderName;
  // The result is not checked because the folder may already be there.
  mkdir(folder.c_str(), 0755);
  // The process number keeps test programs that run at the same time from sharing a script or a
  // marker.
  std::string name = "run_command_" + std::to_string(getpid()) + ".sh";
  std::string marker = "run_command_" + std::to_string(getpid()) + ".started";
  writeProgram(folder + "/" + name, marker);
  // The answer alone proves little, since refused names also give true. The marker file is the
  // evidence that the program started.
  EXPECT_TRUE(app.hostCommand("host:RUN", name.c_str()));
  std::string started = waitForFile(folder + "/" + marker);
  std::remove((folder + "/" + name).c_str());
  std::remove((folder + "/" + marker).c_str());
  rmdir(folder.c_str());
  EXPECT_FALSE(started.empty()) << "the program never ran";
}

}  // namespace
