#pragma once
// MP3 files made for the sound tests: a tone synthesised by sox, encoded by lame and decoded by
// mpg123 as the reference.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace mp3_test {

inline std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Whether sox, lame and mpg123 are installed.
inline bool haveMp3Tools() {
  return std::system("command -v sox >/dev/null 2>&1 && command -v lame >/dev/null 2>&1 && "
                     "command -v mpg123 >/dev/null 2>&1") == 0;
}

// A file of 16-bit samples at rate, synthesised by `sox ... synth <synth>`, encoded by
// `lame --quiet <lameOptions>`, with mpg123's raw 16-bit decoding of it (every frame, no gapless
// trimming) in *reference. Made in a temporary folder that is removed after; false when a tool
// failed, and then nothing is written.
inline bool makeMp3(int rate, int channels, const std::string& synth, const std::string& lameOptions,
                    std::vector<std::uint8_t>* mp3, std::vector<std::uint8_t>* reference) {
  char dir[] = "/tmp/mp3test-XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string base = std::string(dir) + "/t";
  const std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                          base + ".wav synth " + synth + " && lame --quiet " + lameOptions + " " + base + ".wav " +
                          base + ".mp3 && mpg123 -q -s --no-gapless --no-infoframe " + base + ".mp3 > " + base +
                          ".raw";
  const bool made = std::system(cmd.c_str()) == 0;
  if (made) {
    *mp3 = readFileBytes(base + ".mp3");
    *reference = readFileBytes(base + ".raw");
  }
  std::system(("rm -rf " + std::string(dir)).c_str());
  return made;
}

}  // namespace mp3_test
