// A movie whose clip follows the pointer only while a key is held, played by the render-frames
// tool from an input script: each frame the tool writes must be the movie drawn with the clip
// standing still where the pointer and the key should have left it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/input_movie.h"
#include "tests/support/input_script.h"
#include "tests/support/still_frames.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

#if defined(PLAYER_RENDER_FRAMES_PATH)

std::string outputDir(const std::string& name) {
  return testfiles::madeFolder(std::string(PLAYER_TEST_OUTPUT_DIR) + "/" + name);
}

TEST(HeldKeyMovie, TheClipFollowsThePointerOnlyWhileTheKeyIsHeld) {
  std::string dir = outputDir("held_key_follow");
  writeFile(dir + "/movie.qvm", testmovie::inputMovie(testmovie::clipFollowingThePointerWhileAIsHeld()));
  // A move before the key, moves while it is held, and a move after it is let go.
  const char* script =
      "1 move 150 20\n"
      "2 hold a\n"
      "3 move 120 50\n"
      "4 release a\n"
      "4 move 20 120\n";
  // The clip's corner in pixels after each frame: placed at 40, 80, it waits for the key.
  const std::vector<testframes::ClipCorner> clipAt = {{40, 80}, {40, 80}, {150, 20}, {120, 50}, {120, 50}, {120, 50}};
  testframes::renderWithInput(PLAYER_RENDER_FRAMES_PATH, dir, script, int(clipAt.size()));
  if (HasFatalFailure()) return;
  testframes::expectTheClipStillAt(dir, script, clipAt);
}

#endif

}  // namespace
