// The real program playing movies end to end: under SDL's dummy drivers, under Xvfb when
// it is installed, and as a self-playing copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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
#include "tests/support/xvfb.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

using testfiles::readFile;
using testfiles::writeFile;

#if defined(PLAYER_PROGRAM_PATH) && defined(PLAYER_DEMO_PATH)

std::string outputDir() {
  static const std::string made = testfiles::madeFolder(PLAYER_TEST_OUTPUT_DIR);
  return made;
}

struct ProgramResult {
  int status = -1;  // -1 when it ended on a signal
  std::string out, err;
  bool runningWhenItSaidIt = false;  // with a text to wait for: still running when it came
  long maxRssKb = 0;  // the largest resident size of the program and what it waited for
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
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  result.maxRssKb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  {
    std::ifstream out(outPath);
    result.out.assign((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  }
  std::remove(outPath.c_str());
  return result;
}

const std::vector<std::string> kDummy{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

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

#ifdef PLAYER_RENDER_FRAMES_PATH

using testmovie::Bytes;

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Both programs on one movie: the player to its third frame under the dummy drivers, the headless
// renderer for four frames. A run that has not ended after two minutes is killed (status 137).
struct BothPrograms {
  ProgramResult play, render;
};

BothPrograms runBoth(const std::string& movie) {
  BothPrograms r;
  r.play = run({"timeout", "-s", "KILL", "120", PLAYER_PROGRAM_PATH, movie, "--stop-at-frame", "3"}, kDummy);
  r.render = run({"timeout", "-s", "KILL", "120", PLAYER_RENDER_FRAMES_PATH, movie, "--frames", "4", "--out",
                  outputPath("bad_movie_frames")},
                 {});
  return r;
}

// What a run may take at most; the sanitizers' own bookkeeping would not fit in it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kMemoryLimitKb = 64L * 1024 * 1024;
#else
constexpr long kMemoryLimitKb = 1536L * 1024;
#endif

struct Expected {
  int status;          // 0 played, 1 refused or stopped
  const char* phrase;  // in the message of a status 1
};

void expectBothEnd(const std::string& movie, const Expected& e) {
  BothPrograms r = runBoth(movie);
  for (const ProgramResult* p : {&r.play, &r.render}) {
    const char* which = p == &r.play ? "qvplay" : "render-frames";
    EXPECT_EQ(p->status, e.status) << which << "\n" << p->err;
    if (e.status == 1) {
      EXPECT_NE(p->err.find(e.phrase), std::string::npos) << which << "\n" << p->err;
    }
    EXPECT_LT(p->maxRssKb, kMemoryLimitKb) << which;
  }
  if (e.status == 0) {
    EXPECT_EQ(framesStopped(r.play.out), 3) << r.play.out;
  }
}

// The movies that took both programs down when they were found.
TEST(ProgramPlay, TheCollectedBadMoviesEndInBothProgramsWithAStatusAndAMessage) {
  std::string dir = PLAYER_TEST_SOURCE_DIR "/windows/bad_movies/";
  const struct {
    const char* file;
    Expected expected;
  } cases[] = {
      {"clip_places_itself.qvm", {0, ""}},
      {"two_clips_place_each_other.qvm", {0, ""}},
      {"clip_redefines_own_id.qvm", {0, ""}},
      {"stage_65535px.qvm", {1, "stage is larger than 8000 pixels"}},
      {"stage_rect_2pow31.zvm", {1, "stage is larger than 8000 pixels"}},
      {"demo_bad_tag_after_frame0.qvm", {1, "data is damaged at frame 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    expectBothEnd(dir + c.file, c.expected);
  }
}

Bytes placeAt(std::uint16_t depth, std::uint16_t id, std::int32_t x = 0, std::int32_t y = 0) {
  testmovie::MatrixSpec m;
  m.tx = x;
  m.ty = y;
  return testmovie::tag(tagValue(TagCode::PlaceFlagged),
                        testmovie::Writer().u8(0x06).u16(depth).u16(id).matrix(m).out());
}

Bytes squareShape(std::uint16_t id, std::int32_t side, const testmovie::FillStyleSpec& fill) {
  testmovie::StyleTables t;
  t.fills.push_back(fill);
  testmovie::ShapeRecords r(true);
  r.styles(t);
  testmovie::ShapeRecords::Change c;
  c.move = true;
  c.fill1 = 1;
  r.change(c).lineTo(side, 0).lineTo(0, side).lineTo(-side, 0).lineTo(0, -side).end();
  return testmovie::shapeBody(id, testmovie::RectSpec{0, side, 0, side}, r.take());
}

testmovie::MovieBuilder movieOf(std::int32_t widthPixels, std::int32_t heightPixels, std::uint16_t frames) {
  testmovie::HeaderSpec h;
  h.frame = testmovie::RectSpec{0, widthPixels * 20, 0, heightPixels * 20};
  h.frameCount = frames;
  return testmovie::MovieBuilder(h);
}

// Movies of the shapes that took the programs down, at the sizes that did, and movies each
// refusal names.
TEST(ProgramPlay, GeneratedBadMoviesEndInBothProgramsAndRefusalsSayWhy) {
  const testmovie::FillStyleSpec red = testmovie::FillStyleSpec::solid(0xff2020e0);
  std::vector<std::pair<std::string, Expected>> cases;
  auto add = [&](const char* name, const Bytes& bytes, Expected e) {
    std::string path = outputPath(name);
    writeBytes(path, bytes);
    cases.push_back({path, e});
  };
  {
    // A chain of 20000 clips, each placing the next in its first frame.
    testmovie::MovieBuilder b = movieOf(100, 100, 4);
    for (int k = 20000; k >= 1; --k) {
      auto id = static_cast<std::uint16_t>(100 + k);
      Bytes inner = placeAt(1, static_cast<std::uint16_t>(id + 1));
      for (const Bytes& t : {testmovie::tag(tagValue(TagCode::FrameEnd), {}), testmovie::tag(tagValue(TagCode::StreamEnd), {})})
        inner.insert(inner.end(), t.begin(), t.end());
      b.add(tagValue(TagCode::NestedTimeline), testmovie::nestedTimelineBody(id, 1, inner));
    }
    b.add(placeAt(1, 101)).frame().frame().frame().frame().end();
    add("bad_chain_20000.qvm", b.build(), {0, ""});
  }
  {
    // 65535 one-pixel squares placed in one frame, side by side.
    testmovie::MovieBuilder b = movieOf(512, 512, 4);
    b.add(tagValue(TagCode::ShapeRGBA), squareShape(1, 20, red));
    for (std::int32_t d = 1; d <= 65535; ++d)
      b.add(placeAt(static_cast<std::uint16_t>(d), 1, (d % 256) * 40, (d / 256) * 40));
    b.frame().frame().frame().frame().end();
    add("bad_placements_65535.qvm", b.build(), {0, ""});
  }
  {
    // Ten 8192 x 8192 bitmaps, each filling a square on the stage.
    testmovie::MovieBuilder b = movieOf(200, 200, 4);
    const Bytes pixels = testmovie::deflateBytes(Bytes(std::size_t(8192) * 8192 * 4, 0x80), 1);
    for (std::uint16_t k = 0; k < 10; ++k) {
      b.add(tagValue(TagCode::BitmapZlibRGBA),
            testmovie::Writer().u16(10 + k).u8(5).u16(8192).u16(8192).bytes(pixels).out(), true);
      b.add(tagValue(TagCode::ShapeRGBA),
            squareShape(static_cast<std::uint16_t>(50 + k), 2000, testmovie::FillStyleSpec::bitmap(0x41, 10 + k)));
      b.add(placeAt(static_cast<std::uint16_t>(k + 1), static_cast<std::uint16_t>(50 + k), k * 200, k * 200));
    }
    b.frame().frame().frame().frame().end();
    add("bad_bitmaps_10x8192.qvm", b.build(), {0, ""});
  }
  {
    testmovie::MovieBuilder b = movieOf(16384, 16384, 4);
    b.add(tagValue(TagCode::ShapeRGBA), squareShape(1, 400, red));
    b.add(placeAt(1, 1)).frame().frame().frame().frame().end();
    add("bad_stage_16384.qvm", b.build(), {1, "stage is larger than 8000 pixels"});
  }
  {
    // The second frame holds a tag whose length has its top bit set.
    testmovie::MovieBuilder b = movieOf(100, 100, 4);
    b.add(tagValue(TagCode::ShapeRGBA), squareShape(1, 400, red));
    b.add(placeAt(1, 1)).frame();
    b.add(testmovie::tag(tagValue(TagCode::FrameActions), Bytes(8, 0), true, 0x80000010ll));
    b.frame().frame().frame().end();
    add("bad_damaged_frame_1.qvm", b.build(), {1, "data is damaged at frame 1"});
  }
  std::vector<std::uint8_t> demo = readFile(PLAYER_DEMO_PATH);
  ASSERT_GT(demo.size(), 100u);
  Bytes notAMovie(demo);
  notAMovie[0] = 'G';
  add("bad_not_a_movie.qvm", notAMovie, {1, "not a movie this player can read"});
  add("bad_cut_off.qvm", Bytes(demo.begin(), demo.begin() + 40), {1, "cut off before its first frame"});
  Bytes claimsMore = {'Q', 'V', 'M', 8, 0x7f, 0x7f, 0x7f, 0x7f};
  claimsMore.resize(300, 0x7f);
  add("bad_claims_more.qvm", claimsMore, {1, "cut off before its first frame"});
  Bytes versionZero(demo);
  versionZero[3] = 0;
  add("bad_version_0.qvm", versionZero, {1, "version is not one this player can play"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    expectBothEnd(c.first, c.second);
  }
}

#endif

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
  ProgramResult r = run({"xvfb-run", "-a", "-n", testxvfb::serverNumber(), "env", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", PLAYER_PROGRAM_PATH,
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
  ProgramResult r = run({"xvfb-run", "-a", "-n", testxvfb::serverNumber(), "-s", "-screen 0 640x480x24", "env", "SDL_VIDEODRIVER=x11",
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
