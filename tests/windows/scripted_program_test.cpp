// The program plays a scripted movie under SDL's dummy drivers: an endless loop in the first
// frame is ended by the movie's one-second time limit, the movie plays on, and the frame the
// program stops on is the one the headless renderer draws.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/movie/tag_code.h"
#include "tests/support/assembled_actions.h"
#include "tests/support/headless_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

#if defined(PLAYER_PROGRAM_PATH)

Bytes square(std::uint16_t id, std::uint32_t rgba) {
  return tag(tagValue(TagCode::ShapeBasic), filledSquareBody(id, 0, 0, 2000, rgba));
}

// Writes 0x06, the depth, the shape's id and a matrix, in that order. Only the matrix's x offset
// is set here, so the shape is moved sideways.
Bytes place(std::uint16_t depth, std::uint16_t id, std::int32_t x) {
  MatrixSpec m;
  m.tx = x;
  return tag(tagValue(TagCode::PlaceFlagged), Writer().u8(0x06).u16(depth).u16(id).matrix(m).out());
}

// Each frame shows a different picture: the first has square 1 alone, the second adds square 2
// beside it at x 2000, the third removes depth 1 and leaves square 2. A program that stops on the
// wrong one of them therefore differs in its pixels.
Bytes scriptedMovie() {
  HeaderSpec h;
  h.version = 6;
  h.frame = RectSpec{0, 8000, 0, 6000};
  h.frameCount = 3;
  MovieBuilder b(h);
  b.add(square(1, 0xff0000ff)).add(square(2, 0xffff0000));
  b.add(tagValue(TagCode::ScriptGuardSettings), Writer().u16(256).u16(1).out());
  // The last instruction jumps to itself, so the script can end only by being interrupted.
  b.add(place(1, 1, 0)).doAction(assembled("push \"x\", 1\nset_variable\nloop: jump loop")).frame();
  b.add(place(2, 2, 2000)).frame();
  b.add(tag(tagValue(TagCode::RemoveAtDepth), Writer().u16(1).out())).frame().end();
  return b.build();
}

// Creates each leading directory in turn, as `mkdir -p` would: for "a/b" it makes "a", then "a/b".
// Starting at 1 skips the empty prefix of an absolute path. An existing directory makes mkdir fail
// harmlessly. The process id keeps simultaneous runs from sharing files.
std::string outputPath(const std::string& name) {
  std::string path = PLAYER_TEST_OUTPUT_DIR;
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  return path + "/" + name + "_" + std::to_string(getpid());
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ScriptedProgram, AnEndlessLoopIsEndedAndTheMoviePlaysToItsStopFrame) {
  Bytes movie = scriptedMovie();
  std::string moviePath = outputPath("scripted_movie") + ".qvm";
  std::string dump = outputPath("scripted_frame") + ".ppm";
  std::string out = outputPath("scripted_stdout") + ".txt";
  {
    std::ofstream f(moviePath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  }
  // If the loop is never interrupted, `timeout` kills the program after 60 seconds and the status
  // is not 0, so the test fails instead of hanging.
  std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL 60 '" +
                        std::string(PLAYER_PROGRAM_PATH) + "' '" + moviePath + "' --stop-at-frame 2 --dump-frame '" +
                        dump + "' > '" + out + "' 2>&1";
  int status = std::system(command.c_str());
  std::string said = readAll(out);
  ASSERT_EQ(status, 0) << said;
  std::size_t at = said.find("stopped after ");
  ASSERT_NE(at, std::string::npos) << said;
  // 14 is the length of "stopped after ", so atoi starts at the number.
  int frames = std::atoi(said.c_str() + at + 14);
  ASSERT_GE(frames, 2) << said;

  RenderFramesOptions options;
  // Asks for one frame more than the program reports and compares the last: for a report of 2,
  // three are requested and the third is used.
  options.frames = frames + 1;
  std::vector<RenderedFrame> rendered;
  std::string error;
  ASSERT_TRUE(renderFrames(movie, options, &rendered, &error)) << error;
  const RenderedFrame& f = rendered.back();
  std::string ppm = readAll(dump);
  std::string header = "P6\n" + std::to_string(f.width) + " " + std::to_string(f.height) + "\n255\n";
  ASSERT_EQ(ppm.compare(0, header.size(), header), 0);
  // The exact size, three bytes for each pixel after the header, keeps the indexing in the loop
  // below inside the file.
  ASSERT_EQ(ppm.size(), header.size() + static_cast<size_t>(f.width) * f.height * 3);
  int differing = 0;
  for (int i = 0; i < f.width * f.height; ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&ppm[header.size() + static_cast<size_t>(i) * 3]);
    const std::uint8_t* q = &f.pixels[static_cast<size_t>(i) * 4];
    // The file stores red, green, blue, while the renderer's four-byte pixels start with blue, so
    // the outer channels are swapped. The fourth byte is not compared. A pixel counts once however
    // many channels differ.
    differing += p[0] != q[2] || p[1] != q[1] || p[2] != q[0];
  }
  EXPECT_EQ(differing, 0) << "frame " << frames;
  // Reached only when no assertion above has failed, so those failures leave the movie, the
  // picture and the output behind for inspection.
  std::remove(moviePath.c_str());
  std::remove(dump.c_str());
  std::remove(out.c_str());
}

#endif

}  // namespace
