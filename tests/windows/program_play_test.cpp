// The real program playing movies end to end: under SDL's dummy drivers, under Xvfb when
// it is installed, and as a self-playing copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/movie/tag_code.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"
#include "windows/host/embedded_movie.h"

extern char** environ;

namespace {

#if defined(PLAYER_PROGRAM_PATH) && defined(PLAYER_DEMO_PATH)

// The output folder, made when missing: a test run on its own finds no folder that
// other tests made before it.
std::string outputDir() {
  static const bool made = [] {
    std::string path = PLAYER_TEST_OUTPUT_DIR;
    for (std::size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
    return true;
  }();
  (void)made;
  return PLAYER_TEST_OUTPUT_DIR;
}

struct ProgramResult {
  int status = -1;  // -1 when it ended on a signal
  std::string out, err;
  bool runningWhenItSaidIt = false;  // with a text to wait for: still running when it came
};

std::string readAll(int fd) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Runs argv with extra environment entries; stdout to a file so that both pipes cannot
// block each other. With stopOnceSaid, the program is ended (SIGTERM) as soon as its
// standard error holds that text, or after a deadline no busy machine reaches.
ProgramResult run(std::vector<std::string> args, const std::vector<std::string>& env,
                  const char* stopOnceSaid = nullptr) {
  ProgramResult result;
  // An entry NAME=value replaces the one of the same name; a bare NAME removes it.
  std::vector<std::string> environment;
  for (const std::string& mine : env) {
    if (mine.find('=') != std::string::npos) environment.push_back(mine);
  }
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& mine : env) {
      std::string prefix = mine.substr(0, mine.find('=')) + "=";
      replaced = replaced || entry.compare(0, prefix.size(), prefix) == 0;
    }
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Tests run in parallel processes: each run its own file.
  static int runs = 0;
  std::string outPath = outputDir() + "/program_play_stdout_" + std::to_string(getpid()) +
                        "_" + std::to_string(++runs) + ".txt";
  int err[2];
  if (pipe(err) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t child;
  int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (failed != 0) {
    close(err[0]);
    return result;
  }
  if (stopOnceSaid != nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool signalled = false;
    char buffer[1024];
    for (;;) {
      if (!signalled && result.err.find(stopOnceSaid) != std::string::npos) {
        result.runningWhenItSaidIt = waitpid(child, nullptr, WNOHANG) == 0;
        kill(child, SIGTERM);
        signalled = true;
      } else if (!signalled && std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        signalled = true;
      }
      pollfd waiting{err[0], POLLIN, 0};
      if (poll(&waiting, 1, 200) < 0 && errno != EINTR) break;
      if ((waiting.revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
  } else {
    result.err = readAll(err[0]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  {
    std::ifstream out(outPath);
    result.out.assign((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  }
  std::remove(outPath.c_str());
  return result;
}

const std::vector<std::string> kDummy{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string outputPath(const char* name) { return outputDir() + "/" + name; }

// The frames played, from the program's last line.
int framesStopped(const std::string& out) {
  std::size_t at = out.find("stopped after ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 14);
}

// Compares a dumped PPM with the headless renderer's frame of the same index.
void expectFrameMatches(const std::string& ppmPath, int frame) {
  std::vector<std::uint8_t> ppm = readFile(ppmPath);
  const char header[] = "P6\n400 300\n255\n";
  ASSERT_GE(ppm.size(), sizeof header - 1);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + sizeof header - 1), header);
  RenderFramesOptions options;
  options.frames = frame + 1;
  std::vector<RenderedFrame> frames;
  std::string error;
  ASSERT_TRUE(renderFrames(readFile(PLAYER_DEMO_PATH), options, &frames, &error)) << error;
  const RenderedFrame& f = frames.back();
  ASSERT_EQ(f.width, 400);
  ASSERT_EQ(ppm.size(), sizeof header - 1 + 400u * 300u * 3u);
  int differing = 0;
  for (int i = 0; i < 400 * 300; ++i) {
    const std::uint8_t* p = &ppm[sizeof header - 1 + i * 3];
    const std::uint8_t* q = &f.pixels[i * 4];
    differing += p[0] != q[2] || p[1] != q[1] || p[2] != q[0];
  }
  EXPECT_EQ(differing, 0) << "frame " << frame;
}

// Under Xvfb: runs the program held on its stop frame, then reads the window's pixels
// back from the X server (Python's ctypes over the X11 client library) until they show
// the frame the program dumped, and writes them as a PPM.
const char kScreenshotScript[] = R"PY(
import ctypes, subprocess, sys, time
program, movie, frame, dump, shot = sys.argv[1:6]
child = subprocess.Popen([program, movie, "--stop-at-frame", frame, "--dump-frame", dump, "--hold"],
                         stdout=subprocess.PIPE, text=True)
line = child.stdout.readline()
print(line, end="", flush=True)
x = ctypes.cdll.LoadLibrary("libX11.so.6")
V, U, I = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
x.XOpenDisplay.restype = V
x.XDefaultRootWindow.restype = U; x.XDefaultRootWindow.argtypes = [V]
x.XQueryTree.argtypes = [V, U, ctypes.POINTER(U), ctypes.POINTER(U), ctypes.POINTER(ctypes.POINTER(U)), ctypes.POINTER(ctypes.c_uint)]
x.XGetGeometry.argtypes = [V, U, ctypes.POINTER(U)] + [ctypes.POINTER(I)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
x.XTranslateCoordinates.argtypes = [V, U, U, I, I, ctypes.POINTER(I), ctypes.POINTER(I), ctypes.POINTER(U)]
x.XGetImage.restype = V; x.XGetImage.argtypes = [V, U, I, I, ctypes.c_uint, ctypes.c_uint, U, I]
x.XGetPixel.restype = U; x.XGetPixel.argtypes = [V, I, I]
display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
def window_at():
    r, p, kids, n = U(), U(), ctypes.POINTER(U)(), ctypes.c_uint()
    x.XQueryTree(display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n))
    for i in range(n.value):
        gr, gx, gy, w, h, b, d = U(), I(), I(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        x.XGetGeometry(display, kids[i], ctypes.byref(gr), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(d))
        if (w.value, h.value) == (400, 300):
            tx, ty, c = I(), I(), U()
            x.XTranslateCoordinates(display, kids[i], root, 0, 0, ctypes.byref(tx), ctypes.byref(ty), ctypes.byref(c))
            return tx.value, ty.value
    return None
want = open(dump, "rb").read() if line.startswith("stopped") else b""
picture = b""
deadline = time.time() + 120
while display and time.time() < deadline:
    at = window_at()
    if at:
        image = x.XGetImage(display, root, at[0], at[1], 400, 300, 0xFFFFFFFF, 2)
        rows = bytearray()
        for yy in range(300):
            for xx in range(400):
                p = x.XGetPixel(image, xx, yy)
                rows += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
        picture = b"P6\n400 300\n255\n" + bytes(rows)
        if picture == want:
            break
    time.sleep(0.1)
open(shot, "wb").write(picture)
child.terminate()
child.wait()
sys.exit(0 if picture else 3)
)PY";

TEST(ProgramPlay, UnderTheDummyDriversTheDemoStopsAtTheAskedFrameShowingWhatTheHeadlessRendererDraws) {
  std::string dump = outputPath("program_dummy_frame.ppm");
  ProgramResult r = run({PLAYER_PROGRAM_PATH, PLAYER_DEMO_PATH, "--stop-at-frame", "6", "--dump-frame", dump}, kDummy);
  ASSERT_EQ(r.status, 0) << r.err;
  int frames = framesStopped(r.out);
  ASSERT_GE(frames, 6) << r.out;
  expectFrameMatches(dump, frames);
}

TEST(ProgramPlay, WithNoDisplayItSaysSoAndEndsUnlessADriverIsAskedFor) {
  struct Case {
    std::vector<std::string> env;
    int status;
    const char* says;  // on standard error, or null
  };
  const Case cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy"}, 1, "there is no display"},
      {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=dummy"}, 1, "there is no display"},
      {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // A stop frame ends the run even where the program would play on unseen.
    ProgramResult r = run({PLAYER_PROGRAM_PATH, PLAYER_DEMO_PATH, "--stop-at-frame", "2"}, c.env);
    EXPECT_EQ(r.status, c.status) << c.env[2] << ": " << r.err;
    if (c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.env[2] << ": " << r.err;
      EXPECT_EQ(framesStopped(r.out), -1) << r.out;
    } else {
      EXPECT_GE(framesStopped(r.out), 2) << r.out;
    }
  }
}

TEST(ProgramPlay, WithNoSoundDeviceItSaysOnceThatItPlaysWithoutSound) {
  // Twelve frames, each starting a short event sound.
  using namespace testmovie;
  HeaderSpec h;
  h.frameRate = 24 << 8;
  h.frameCount = 12;
  MovieBuilder b(h);
  Writer samples;
  for (int i = 0; i < 2205; ++i) samples.u16(static_cast<std::uint16_t>(i % 64 < 32 ? 8000 : -8000));
  b.add(tagValue(TagCode::SoundSample), Writer().u16(1).u8(0x0E).u32(2205).bytes(samples.out()).out(), true);
  for (int f = 0; f < 12; ++f) {
    b.add(tagValue(TagCode::SoundTrigger), Writer().u16(1).soundInfo(SoundInfoSpec{}).out());
    b.frame();
  }
  b.end();
  Bytes movie = b.build();
  std::string path = outputPath("program_sound_movie.qvm");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  }
  struct Case {
    const char* audioDriver;
    int told;  // times the message is given
  };
  const Case cases[] = {{"SDL_AUDIODRIVER=no-such-sound-driver", 1}, {"SDL_AUDIODRIVER=dummy", 0}};
  for (const Case& c : cases) {
    ProgramResult r = run({PLAYER_PROGRAM_PATH, path, "--stop-at-frame", "10"}, {"SDL_VIDEODRIVER=dummy", c.audioDriver});
    ASSERT_EQ(r.status, 0) << c.audioDriver << ": " << r.err;
    EXPECT_GE(framesStopped(r.out), 10) << r.out;
    int told = 0;
    for (std::size_t at = r.err.find("playing without sound"); at != std::string::npos;
         at = r.err.find("playing without sound", at + 1))
      ++told;
    EXPECT_EQ(told, c.told) << c.audioDriver << ": " << r.err;
  }
}

TEST(ProgramPlay, MoviesThatAreNoMoviesFailWithAMessage) {
  std::string junk = outputPath("program_junk.qvm");
  {
    std::ofstream out(junk, std::ios::binary);
    out << "QVM\x08" << std::string(300, '\x7f');
  }
  ProgramResult r = run({PLAYER_PROGRAM_PATH, junk}, kDummy);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a movie this player can read"), std::string::npos) << r.err;
}

TEST(ProgramPlay, ASelfPlayingCopyPlaysItsMovieAndADamagedOneStartsEmptyAndSaysSo) {
  std::vector<std::uint8_t> movie = readFile(PLAYER_DEMO_PATH);
  ASSERT_FALSE(movie.empty());
  std::string copy = outputPath("program_self_playing");
  ASSERT_TRUE(writeProgramWithMovie(PLAYER_PROGRAM_PATH, copy.c_str(), movie.data(),
                                    static_cast<uint32_t>(movie.size())));
  std::string dump = outputPath("program_self_playing_frame.ppm");
  ProgramResult r = run({copy, "--stop-at-frame", "3", "--dump-frame", dump}, kDummy);
  ASSERT_EQ(r.status, 0) << r.err;
  int frames = framesStopped(r.out);
  ASSERT_GE(frames, 3) << r.out;
  expectFrameMatches(dump, frames);

  // Damaged copies: the trailer's length past the file's start, and a movie whose bytes are
  // no movie. Each starts with no movie (it plays no frame) and says so.
  std::vector<std::uint8_t> program = readFile(copy);
  for (int damage = 0; damage < 2; ++damage) {
    std::vector<std::uint8_t> bytes = program;
    if (damage == 0) {
      bytes[bytes.size() - 1] = 0x7f;
    } else {
      std::size_t start = bytes.size() - 8 - movie.size();
      for (std::size_t i = 0; i < 64; ++i) bytes[start + i] = 0xee;
    }
    std::string damaged = outputPath("program_damaged");
    std::remove(damaged.c_str());
    {
      std::ofstream out(damaged, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(chmod(damaged.c_str(), 0755), 0);
    // With no movie no frame is played, so the stop frame never comes: the program
    // is still running when it says so, and is then ended here.
    ProgramResult d = run({damaged, "--stop-at-frame", "1"}, kDummy, "damaged");
    EXPECT_NE(d.err.find("damaged"), std::string::npos) << damage << " " << d.err;
    EXPECT_TRUE(d.runningWhenItSaidIt) << damage << " " << d.err;
    EXPECT_EQ(framesStopped(d.out), -1) << d.out;
  }
}

TEST(ProgramPlay, UnderXvfbTheWindowShowsTheFrameTheHeadlessRendererDraws) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  std::string dump = outputPath("program_xvfb_frame.ppm");
  ProgramResult r = run({"xvfb-run", "-a", "env", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", PLAYER_PROGRAM_PATH,
               PLAYER_DEMO_PATH, "--stop-at-frame", "4", "--dump-frame", dump},
              // The X11 and D-Bus client libraries keep blocks to the end of the process.
              {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  int frames = framesStopped(r.out);
  ASSERT_GE(frames, 4) << r.out;
  expectFrameMatches(dump, frames);
}

TEST(ProgramPlay, UnderXvfbAScreenshotOfTheWindowIsTheFrameTheHeadlessRendererDraws) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  std::string script = outputPath("program_screenshot.py");
  {
    std::ofstream out(script);
    out << kScreenshotScript;
  }
  std::string dump = outputPath("program_held_frame.ppm");
  std::string shot = outputPath("program_window_screenshot.ppm");
  std::remove(shot.c_str());
  ProgramResult r = run({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "env", "SDL_VIDEODRIVER=x11",
                         "SDL_AUDIODRIVER=dummy", "python3", script, PLAYER_PROGRAM_PATH, PLAYER_DEMO_PATH, "5",
                         dump, shot},
                        {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  int frames = framesStopped(r.out);
  ASSERT_GE(frames, 5) << r.out;
  expectFrameMatches(shot, frames);
}

#endif

}  // namespace
