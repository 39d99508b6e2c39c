// The real program under Xvfb: a movie whose script hides the pointer and drags a clip while the
// button is held shows the clip where the render-frames tool draws it for the same input, and
// the pointer over the window is hidden (asked of the X server's cursor through XFixes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/input_movie.h"
#include "tests/support/xvfb.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

#if defined(PLAYER_PROGRAM_PATH) && defined(PLAYER_RENDER_FRAMES_PATH)

std::string outputDir() { return testfiles::madeFolder(PLAYER_TEST_OUTPUT_DIR); }

// The layout of two buttons and the clip "c" (pixels 40..70, 80..110); the first frame hides the
// pointer and gives the clip press and release handlers that begin and end a drag that keeps the
// clip's offset from the pointer. A release right after a drag move, before the next tick, must
// find the clip where it now is and end the drag.
std::vector<std::uint8_t> pointerHiddenDragMovie() {
  testmovie::InputMovieSpec layout = testmovie::twoButtonsAndAClip();
  layout.firstFrameActions =
      "push 0, \"Pointer\"\nget_variable\npush \"hide\"\ncall_method\npop\n"
      "push \"c\"\nget_variable\npush \"onPress\"\n"
      "function () {\n  push false, 1, \"this\"\n  get_variable\n  push \"beginDrag\"\n  call_method\n  pop\n}\n"
      "set_member\n"
      "push \"c\"\nget_variable\npush \"onRelease\"\n"
      "function () {\n  push 0, \"this\"\n  get_variable\n  push \"endDrag\"\n  call_method\n  pop\n}\n"
      "set_member";
  return testmovie::inputMovie(layout);
}

// Pixel box (left, top, right, bottom, exclusive) of the colour in a red, green, blue image.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << b.left << ".." << b.right << ", " << b.top << ".." << b.bottom;
}

// Runs the render-frames tool; each frame as red, green, blue bytes through ImageMagick (none
// when the tool or the conversion fails).
std::vector<std::vector<std::uint8_t>> toolFrames(const std::string& dir, const std::string& movie, int frames,
                                                  const std::string& input) {
  mkdir(dir.c_str(), 0755);
  std::string command = std::string("'") + PLAYER_RENDER_FRAMES_PATH + "' '" + movie + "' --frames " +
                        std::to_string(frames) + " --out '" + dir + "' --input '" + input + "'";
  int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::vector<std::uint8_t>> out;
  for (int i = 0; i < frames; ++i) {
    std::string name = dir + "/f" + std::to_string(i);
    status = std::system(("convert '" + name + ".png' -depth 8 'rgb:" + name + ".rgb'").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::ifstream in(name + ".rgb", std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

Box boxOf(const std::vector<std::uint8_t>& rgb, int width, const std::uint8_t colour[3]) {
  Box b;
  int height = static_cast<int>(rgb.size() / 3) / width;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (p[0] != colour[0] || p[1] != colour[1] || p[2] != colour[2]) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (b.top < 0) b.top = y;
      if (x + 1 > b.right) b.right = x + 1;
      b.bottom = y + 1;
    }
  return b;
}

// Starts the program, waits for its first frame, asks the X server for the cursor over the root
// window and then over the player's window, and plays the input script with xdotool a frame's
// events at a time. After each frame's events it waits until the box of the clip's colour in the
// window is the one in the tool's frame of that number, and then for the whole frame: a drag
// move is seen drawn before the release comes, as in the tool, however busy the machine. Exit
// codes: 0 good, 3 no window, 4 no first frame, 5 the clip never came to its box, 6 the frame
// differs though the boxes agree, 7 the pointer is shown over the window, 8 the cursor cannot be
// read (no XFixes, or no cursor shown over the root window to tell a hidden one from).
const char kDriver[] = R"PY(
import ctypes, ctypes.util, subprocess, sys, time
program, movie, frames, script, shot, colour, inside = sys.argv[1:8]
colour = bytes.fromhex(colour)
inside_x, inside_y = inside.split(",")
def run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
log = open(shot + ".log", "w")

class CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]
def open_cursor_reader():
    try:
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
    except OSError:
        return None
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return None
    a, b = ctypes.c_int(), ctypes.c_int()
    if not xfixes.XFixesQueryExtension(display, ctypes.byref(a), ctypes.byref(b)):
        return None
    major, minor = ctypes.c_int(5), ctypes.c_int(0)
    xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor))
    if major.value < 1:
        return None
    def shown():
        # Whether any pixel of the cursor now on the screen is not fully transparent.
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            return None
        c = image.contents
        visible = any((c.pixels[i] >> 24) & 0xff for i in range(c.width * c.height))
        x11.XFree(image)
        return visible
    return shown
cursor_shown = open_cursor_reader()

run("xdotool", "mousemove", "639", "479")
child = subprocess.Popen([program, movie], stdout=subprocess.DEVNULL, stderr=open(shot + ".err", "wb"))
def finish(code):
    log.write("exit %d\n" % code)
    log.close()
    child.terminate()
    child.wait()
    sys.exit(code)
def wait_until(test, seconds=120):
    end = time.time() + seconds
    while time.time() < end:
        if test():
            return True
        time.sleep(0.1)
    return False
window = None
def find_window():
    global window
    found = run("xdotool", "search", "--onlyvisible", "--pid", str(child.pid)).stdout.split()
    window = found[0].decode() if found else None
    return window is not None
if not wait_until(find_window):
    finish(3)
def screenshot():
    return run("import", "-window", window, "-depth", "8", "rgb:-").stdout
def box_of(picture):
    width = 200
    left = top = right = bottom = -1
    at = picture.find(colour)
    while at >= 0:
        if at % 3 == 0:
            x, y = (at // 3) % width, (at // 3) // width
            left = x if left < 0 or x < left else left
            top = y if top < 0 else top
            right = max(right, x + 1)
            bottom = y + 1
        at = picture.find(colour, at + 1)
    return (left, top, right, bottom)
def frame(number):
    return open("%s/f%d.rgb" % (frames, number), "rb").read()
if not wait_until(lambda: screenshot() == frame(0)):
    run("import", "-window", window, shot)
    finish(4)
# The cursor: shown over the root window (so that a hidden one can be told from it), hidden over
# the player's window once the pointer is in it.
root_shown = cursor_shown() if cursor_shown else None
log.write("cursor over the root window shown: %s\n" % root_shown)
if root_shown is not True:
    finish(8)
run("xdotool", "windowfocus", "--sync", window)
run("xdotool", "mousemove", "--window", window, "--sync", inside_x, inside_y)
if not wait_until(lambda: cursor_shown() is False, 60):
    finish(7)
log.write("cursor over the window hidden\n")
events = {}
for line in open(script):
    words = line.split()
    if words and not words[0].startswith("#"):
        events.setdefault(int(words[0]), []).append(words[1:])
for number in sorted(events):
    for words in events[number]:
        if words[0] == "move":
            run("xdotool", "mousemove", "--window", window, "--sync", words[1], words[2])
        elif words[0] == "down":
            run("xdotool", "mousedown", "1")
        elif words[0] == "up":
            run("xdotool", "mouseup", "1")
    want = frame(number)
    ok = wait_until(lambda: box_of(screenshot()) == box_of(want))
    log.write("frame %d: tool's box %s, window's box %s\n" % (number, box_of(want), box_of(screenshot())))
    if not ok:
        run("import", "-window", window, shot)
        finish(5)
    # The box came; the rest of the frame may still be on its way.
    if not wait_until(lambda: screenshot() == want, 60):
        run("import", "-window", window, shot)
        finish(6)
run("import", "-window", window, shot)
finish(0)
)PY";

bool haveTools() {
  return std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 && "
                     "command -v import >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") == 0;
}

TEST(ProgramPointerDrag, UnderXvfbTheHiddenPointerDragsTheClipWhereTheToolDrawsIt) {
  if (!haveTools()) GTEST_SKIP() << "xvfb-run, xdotool or ImageMagick is not installed";
  std::string base = outputDir() + "/program_pointer_drag";
  mkdir(base.c_str(), 0755);
  std::vector<std::uint8_t> movie = pointerHiddenDragMovie();
  writeFile(base + "/movie.qvm", movie);
  // Pressed on the clip, moved by (65, -35) while held, released, and moved on without it.
  const char* script = "1 move 55 95\n1 down\n2 move 120 60\n3 up\n3 move 160 30\n";
  std::ofstream(base + "/input.txt") << script;
  std::ofstream(base + "/driver.py") << kDriver;

  std::vector<std::vector<std::uint8_t>> frames = toolFrames(base + "/tool", base + "/movie.qvm", 4, base + "/input.txt");
  ASSERT_EQ(frames.size(), 4u) << "render-frames or ImageMagick's convert failed";
  for (const std::vector<std::uint8_t>& f : frames) ASSERT_EQ(f.size(), 200u * 150u * 3u);
  // The clip's colour, and where the tool draws it: still when pressed, moved with the pointer
  // while held, and left there once released.
  const std::uint8_t* colour = &frames[0][(95u * 200u + 55u) * 3u];
  const Box atStart{40, 80, 70, 110}, moved{105, 45, 135, 75};
  EXPECT_EQ(boxOf(frames[0], 200, colour), atStart);
  EXPECT_EQ(boxOf(frames[1], 200, colour), atStart);
  EXPECT_EQ(boxOf(frames[2], 200, colour), moved);
  EXPECT_EQ(boxOf(frames[3], 200, colour), moved);
  char hex[7];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", colour[0], colour[1], colour[2]);

  std::string shot = base + "/window.png";
  std::remove(shot.c_str());
  std::string command = "xvfb-run -a -n " + testxvfb::serverNumber() +
                        " -s '-screen 0 640x480x24' env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "
                        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 python3 '" +
                        base + "/driver.py' '" PLAYER_PROGRAM_PATH "' '" + base + "/movie.qvm' '" + base +
                        "/tool' '" + base + "/input.txt' '" + shot + "' " + hex + " 150,120";
  // A window that never comes is the display server's start on a loaded machine: tried once more.
  int code = 3;
  for (int attempt = 0; attempt < 2 && code == 3; ++attempt) {
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    code = WEXITSTATUS(status);
  }
  ASSERT_NE(code, 3) << "the window never appeared; the program's messages are in " << shot << ".err";
  ASSERT_NE(code, 8) << "the X server's cursor cannot be read; see " << shot << ".log";
  EXPECT_NE(code, 4) << "the window never showed the first frame; see " << shot;
  EXPECT_NE(code, 7) << "the pointer stayed visible over the window";
  EXPECT_NE(code, 5) << "the clip never came to where the tool draws it; see " << shot << " and " << shot << ".log";
  EXPECT_NE(code, 6) << "the clip is in place but the window differs from the tool's frame; see " << shot;
  EXPECT_EQ(code, 0) << "the driver's log is " << shot << ".log";
}

#endif

}  // namespace
