// The real program under Xvfb driven by xdotool: the pointer, clicks and keys reach the movie's
// buttons, and screenshots of the window show what the headless renderer draws when it is fed
// the same input script. The render-frames tool plays the same script headless.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/input_movie.h"
#include "tests/support/input_script.h"
#include "tests/support/xvfb.h"
#include "tests/support/still_frames.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

#if defined(PLAYER_PROGRAM_PATH)

std::string outputDir() { return testfiles::madeFolder(PLAYER_TEST_OUTPUT_DIR); }

// The movie with the clip dragged from its first frame, its origin on the pointer, within
// pixels 20..170, 50..120.
std::vector<std::uint8_t> twoButtonsAndADraggedClip() {
  testmovie::InputMovieSpec layout = testmovie::twoButtonsAndAClip();
  layout.firstFrameActions = "push 20, 50, 170, 120, 1, 1, \"c\"\nstart_drag";
  return testmovie::inputMovie(layout);
}

// The movie whose button "b", released, runs its action: the clip goes to x 150 pixels.
std::vector<std::uint8_t> twoButtonsOneWithAnAction() {
  testmovie::InputMovieSpec layout = testmovie::twoButtonsAndAClip();
  layout.buttons[1].conditions = {{0x0008, testmovie::assembled("push \"/c\", 0, 150\nset_property")}};
  return testmovie::inputMovie(layout);
}

// The headless frame after the script as raw red, green, blue bytes.
std::vector<std::uint8_t> headlessRgb(const std::vector<std::uint8_t>& movie, const std::string& script,
                                      std::int32_t frameCount = 1) {
  RenderFramesOptions options;
  options.frames = frameCount;
  std::string error;
  EXPECT_TRUE(parseInputScript(script, &options.input, &error)) << error;
  std::vector<RenderedFrame> frames;
  EXPECT_TRUE(renderFrames(movie, options, &frames, &error)) << error;
  std::vector<std::uint8_t> rgb;
  if (frames.empty()) return rgb;
  const RenderedFrame& f = frames.back();
  for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
    rgb.push_back(f.pixels[i + 2]);
    rgb.push_back(f.pixels[i + 1]);
    rgb.push_back(f.pixels[i]);
  }
  return rgb;
}

// Starts the program, waits until its window shows the first frame, plays the input script
// through xdotool, and waits until the window shows the expected frame. Screenshots come from
// ImageMagick's import; the last one is kept as a PNG for a person to look at.
const char kDriver[] = R"PY(
import subprocess, sys, time
program, movie, first, expected, script, shot = sys.argv[1:7]
def run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=False)
# The pointer starts away from where the window will be, so the player sees no move before the script's.
run("xdotool", "mousemove", "639", "479")
# What the program says goes next to the screenshot, for a run whose window never comes.
child = subprocess.Popen([program, movie], stdout=subprocess.DEVNULL, stderr=open(shot + ".err", "wb"))
def finish(code):
    child.terminate()
    child.wait()
    sys.exit(code)
deadline = time.time() + 120
window = None
while window is None and time.time() < deadline:
    found = run("xdotool", "search", "--onlyvisible", "--pid", str(child.pid)).stdout.split()
    window = found[0].decode() if found else None
    if window is None:
        time.sleep(0.1)
if window is None:
    with open(shot + ".err", "ab") as err:
        err.write(("program %s\n" % ("still running" if child.poll() is None else "ended with %d" % child.returncode)).encode())
    finish(3)
def screenshot():
    return run("import", "-window", window, "-depth", "8", "rgb:-").stdout
def wait_for(want):
    picture = b""
    end = time.time() + 120
    while time.time() < end:
        picture = screenshot()
        if picture == want:
            return True, picture
        time.sleep(0.1)
    return False, picture
ok, picture = wait_for(open(first, "rb").read())
if not ok:
    run("import", "-window", window, shot)
    finish(4)
run("xdotool", "windowfocus", "--sync", window)
for line in open(script):
    words = line.split()
    if not words or words[0].startswith("#"):
        continue
    kind = words[1]
    if kind == "move":
        run("xdotool", "mousemove", "--window", window, "--sync", words[2], words[3])
    elif kind == "down":
        run("xdotool", "mousedown", "1")
    elif kind == "up":
        run("xdotool", "mouseup", "1")
    elif kind == "wheel":
        for _ in range(abs(int(words[2]))):
            run("xdotool", "click", "4" if int(words[2]) > 0 else "5")
    elif kind == "key":
        run("xdotool", "key", "--clearmodifiers", words[2])
    elif kind == "hold":
        run("xdotool", "keydown", "--clearmodifiers", words[2])
    elif kind == "release":
        run("xdotool", "keyup", words[2])
    elif kind == "text":
        run("xdotool", "type", line.split(" text ", 1)[1].rstrip("\n"))
ok, picture = wait_for(open(expected, "rb").read())
run("import", "-window", window, shot)
finish(0 if ok else 5)
)PY";

bool haveTools() {
  return std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 && "
                     "command -v import >/dev/null 2>&1") == 0;
}

struct ScriptCase {
  const char* name;
  const char* script;
  // The movie whose clip is dragged from its first frame. The program's first tick takes the clip
  // to the pointer the player has not seen yet (0, 0), so the headless frames compared come after
  // one tick too.
  bool dragged = false;
  // The movie whose button "b" moves the clip when released.
  bool buttonAction = false;
  // The movie whose clip follows the pointer while A is held.
  bool followsWhileHeld = false;
};

class ProgramInputTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ProgramInputTest, UnderXvfbTheWindowShowsWhatTheHeadlessRendererDrawsForTheSameInput) {
  if (!haveTools()) GTEST_SKIP() << "xvfb-run, xdotool or ImageMagick's import is not installed";
  const ScriptCase& c = GetParam();
  std::string dir = outputDir();
  std::string base = dir + "/program_input_" + c.name;
  std::vector<std::uint8_t> movie = c.dragged            ? twoButtonsAndADraggedClip()
                                    : c.buttonAction     ? twoButtonsOneWithAnAction()
                                    : c.followsWhileHeld ? testmovie::inputMovie(testmovie::clipFollowingThePointerWhileAIsHeld())
                                                         : testmovie::inputMovie(testmovie::twoButtonsAndAClip());
  writeFile(base + ".qvm", movie);
  // The clip that follows moves with the tick after the events.
  const std::int32_t frames = c.dragged || c.followsWhileHeld ? 2 : 1;
  std::vector<std::uint8_t> first = headlessRgb(movie, "", frames);
  writeFile(base + "_first.rgb", first);
  std::vector<std::uint8_t> expected = headlessRgb(movie, c.script, frames);
  ASSERT_EQ(expected.size(), 200u * 150u * 3u);
  // Every script changes what the window shows.
  ASSERT_NE(expected, first);
  writeFile(base + "_expected.rgb", expected);
  {
    std::ofstream(base + ".input") << c.script;
    std::ofstream(base + ".py") << kDriver;
  }
  std::string shot = base + "_window.png";
  std::remove(shot.c_str());
  std::string command = "xvfb-run -a -n " + testxvfb::serverNumber() +
                        " -s '-screen 0 640x480x24' env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "
                        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 python3 '" +
                        base + ".py' '" PLAYER_PROGRAM_PATH "' '" + base + ".qvm' '" + base + "_first.rgb' '" + base +
                        "_expected.rgb' '" + base + ".input' '" + shot + "'";
  // A window that never comes is the display server's start on a loaded machine, not the
  // player's drawing: such a run is tried once more, and its messages stay in the .err file.
  int code = 3;
  for (int attempt = 0; attempt < 2 && code == 3; ++attempt) {
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    code = WEXITSTATUS(status);
  }
  EXPECT_NE(code, 3) << "the window never appeared; the program's messages are in " << shot << ".err";
  EXPECT_NE(code, 4) << "the window never showed the first frame; see " << shot;
  EXPECT_EQ(code, 0) << "the window did not come to the headless frame; see " << shot;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ProgramInputTest,
    testing::Values(ScriptCase{"hoverMovesOn", "0 move 30 30\n0 move 90 30\n"},
                    ScriptCase{"pressHeld", "0 move 90 30\n0 down\n"},
                    ScriptCase{"pressedOutside", "0 move 30 30\n0 down\n0 move 150 120\n"},
                    ScriptCase{"clickReleasedInside", "0 move 90 30\n0 down\n0 up\n"},
                    ScriptCase{"tabShowsTheFocus", "0 move 150 120\n0 text x\n0 key Tab\n"},
                    ScriptCase{"tabTabShiftTab", "0 move 150 120\n0 key Tab\n0 key Tab\n0 key shift+Tab\n0 key Right\n"},
                    ScriptCase{"enterOnTheFocusedButton", "0 move 150 120\n0 key Tab\n0 key Return\n"},
                    ScriptCase{"dragFollowsThePointer", "0 move 150 100\n", true},
                    ScriptCase{"clickRunsTheButtonAction", "0 move 90 30\n0 down\n0 up\n0 move 150 120\n", false, true},
                    ScriptCase{"dragClampedUnderAPressedButton", "0 move 90 30\n0 down\n", true},
                    // The window's keyboard state: the clip follows only once A is down.
                    ScriptCase{"heldKeyLetsTheClipFollow", "0 move 150 100\n0 hold a\n0 move 120 50\n", false, false, true}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

#if defined(PLAYER_RENDER_FRAMES_PATH)
TEST(RenderFramesInput, TheToolPlaysAnInputScriptAsTheHeadlessRendererDoesAndRefusesABadOne) {
  std::string dir = outputDir() + "/render_frames_input";
  mkdir(dir.c_str(), 0755);
  std::vector<std::uint8_t> movie = testmovie::inputMovie(testmovie::twoButtonsAndAClip());
  writeFile(dir + "/movie.qvm", movie);
  const char* script = "0 move 90 30\n1 down\n2 up\n2 move 150 120\n3 key Tab\n";
  std::ofstream(dir + "/input.txt") << script;
  std::string tool = std::string("'") + PLAYER_RENDER_FRAMES_PATH + "' '" + dir + "/movie.qvm' --frames 4 --out '" + dir;
  int status = std::system((tool + "' --input '" + dir + "/input.txt'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  RenderFramesOptions options;
  options.frames = 4;
  ASSERT_TRUE(parseInputScript(script, &options.input, nullptr));
  std::vector<RenderedFrame> frames;
  ASSERT_TRUE(renderFrames(movie, options, &frames, nullptr));
  ASSERT_EQ(frames.size(), 4u);
  std::string reference = dir + "/reference";
  mkdir(reference.c_str(), 0755);
  for (int i = 0; i < 4; ++i) {
    std::string name = "f" + std::to_string(i) + ".png";
    ASSERT_TRUE(writeFramePng(frames[static_cast<std::size_t>(i)], reference.c_str(), name.c_str()));
    EXPECT_EQ(readFile(dir + "/" + name), readFile(reference + "/" + name)) << name;
  }
  // Hover, pressed, hover again, and the focus on a: four different frames.
  for (int i = 1; i < 4; ++i) EXPECT_NE(frames[static_cast<std::size_t>(i)].pixels, frames[static_cast<std::size_t>(i) - 1].pixels) << i;
  std::ofstream(dir + "/bad.txt") << "0 move 1 2\n1 press\n";
  status = std::system((tool + "' --input '" + dir + "/bad.txt' 2>'" + dir + "/error.txt'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::vector<std::uint8_t> error = readFile(dir + "/error.txt");
  EXPECT_NE(std::string(error.begin(), error.end()).find("line 2: unknown event"), std::string::npos);
}

// Each frame of the tool equals the movie without the drag whose clip stands where the pointer,
// within the drag's rectangle, took it.
TEST(RenderFramesInput, TheToolDrawsTheDraggedClipWhereThePointerTookIt) {
  std::string dir = outputDir() + "/render_frames_drag";
  mkdir(dir.c_str(), 0755);
  writeFile(dir + "/movie.qvm", twoButtonsAndADraggedClip());
  const char* script = "0 move 150 10\n1 move 60 80\n";
  testframes::renderWithInput(PLAYER_RENDER_FRAMES_PATH, dir, script, 2);
  if (HasFatalFailure()) return;
  testframes::expectTheClipStillAt(dir, script, {{150, 50}, {60, 80}});
}
#endif

#endif

}  // namespace
