// Checks of the frames the render-frames tool writes for a movie played from an input script,
// against the same movie drawn with its clip standing still.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/input_movie.h"
#include "tests/support/input_script.h"
#include "tests/support/test_files.h"

namespace testframes {

struct ClipCorner {
  std::int32_t x, y;  // pixels
};

// The frames the headless renderer draws for the movie played from the input script.
inline std::vector<RenderedFrame> playWithInput(const std::vector<std::uint8_t>& movie, const char* input,
                                                std::int32_t frames) {
  RenderFramesOptions options;
  options.frames = frames;
  std::string error;
  EXPECT_TRUE(parseInputScript(input, &options.input, &error)) << error;
  std::vector<RenderedFrame> out;
  EXPECT_TRUE(renderFrames(movie, options, &out, &error)) << error;
  return out;
}

// Runs the tool on dir/movie.qvm with the script as dir/input.txt; frames go to dir.
inline void renderWithInput(const char* tool, const std::string& dir, const char* script, int frames) {
  std::ofstream(dir + "/input.txt") << script;
  std::string command = std::string("'") + tool + "' '" + dir + "/movie.qvm' --frames " + std::to_string(frames) +
                        " --out '" + dir + "' --input '" + dir + "/input.txt'";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Frame i the tool wrote (dir/f<i>.png) must be byte for byte the two-buttons-and-a-clip movie
// with its clip placed at corners[i], after the same input up to that frame.
inline void expectTheClipStillAt(const std::string& dir, const char* script, const std::vector<ClipCorner>& corners) {
  std::string reference = dir + "/reference";
  mkdir(reference.c_str(), 0755);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    testmovie::InputMovieSpec still = testmovie::twoButtonsAndAClip();
    still.clips[0].x = corners[i].x * 20;
    still.clips[0].y = corners[i].y * 20;
    RenderFramesOptions options;
    options.frames = std::int32_t(i) + 1;
    ASSERT_TRUE(parseInputScript(script, &options.input, nullptr));
    std::vector<RenderedFrame> frames;
    ASSERT_TRUE(renderFrames(testmovie::inputMovie(still), options, &frames, nullptr));
    std::string name = "f" + std::to_string(i) + ".png";
    ASSERT_TRUE(writeFramePng(frames.back(), reference.c_str(), name.c_str()));
    std::vector<std::uint8_t> drawn = testfiles::readFile(dir + "/" + name);
    ASSERT_FALSE(drawn.empty()) << name;
    EXPECT_EQ(drawn, testfiles::readFile(reference + "/" + name))
        << name << ": the clip is not at " << corners[i].x << ", " << corners[i].y;
  }
}

}  // namespace testframes
