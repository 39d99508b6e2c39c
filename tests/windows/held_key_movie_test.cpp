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
  std::ofstream(dir + "/input.txt") << script;
  const std::int32_t kFrames = 6;
  std::string command = std::string("'") + PLAYER_RENDER_FRAMES_PATH + "' '" + dir + "/movie.qvm' --frames " +
                        std::to_string(kFrames) + " --out '" + dir + "' --input '" + dir + "/input.txt'";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The clip's corner in pixels after each frame: placed at 40, 80, it waits for the key.
  const struct {
    std::int32_t x, y;
  } clipAt[kFrames] = {{40, 80}, {40, 80}, {150, 20}, {120, 50}, {120, 50}, {120, 50}};
  std::string reference = dir + "/reference";
  mkdir(reference.c_str(), 0755);
  for (std::int32_t i = 0; i < kFrames; ++i) {
    testmovie::InputMovieSpec still = testmovie::twoButtonsAndAClip();
    still.clips[0].x = clipAt[i].x * 20;
    still.clips[0].y = clipAt[i].y * 20;
    RenderFramesOptions options;
    options.frames = i + 1;
    ASSERT_TRUE(parseInputScript(script, &options.input, nullptr));
    std::vector<RenderedFrame> frames;
    ASSERT_TRUE(renderFrames(testmovie::inputMovie(still), options, &frames, nullptr));
    std::string name = "f" + std::to_string(i) + ".png";
    ASSERT_TRUE(writeFramePng(frames.back(), reference.c_str(), name.c_str()));
    std::vector<std::uint8_t> drawn = readFile(dir + "/" + name);
    ASSERT_FALSE(drawn.empty()) << name;
    EXPECT_EQ(drawn, readFile(reference + "/" + name)) << name << ": the clip is not at " << clipAt[i].x << ", "
                                                       << clipAt[i].y;
  }
}

#endif

}  // namespace
