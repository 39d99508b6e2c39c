// render-frames MOVIE --frames N --out DIR [--size WxH] [--scale fit|fill|stretch|unscaled]
//               [--quality low|medium|high]
// Plays a movie headless, one tick per frame, and writes DIR/f0.png ... DIR/f<N-1>.png; frame 0 is
// the image after the first frame's tags. The view is the movie's stage size unless --size says
// otherwise. A movie the player refuses (a stage wider or taller than kLargestStageSide among them),
// or one whose data turns out damaged, ends the program with status 1 and the reason.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: render-frames MOVIE --frames N --out DIR [--size WxH] "
               "[--scale fit|fill|stretch|unscaled] [--quality low|medium|high]\n");
  return 2;
}

bool parseCount(const char* text, std::int32_t* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 1000000) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* moviePath = nullptr;
  const char* outDir = nullptr;
  RenderFramesOptions options;
  bool haveFrames = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--frames" && hasValue) {
      if (!parseCount(argv[++i], &options.frames)) return usage();
      haveFrames = true;
    } else if (arg == "--out" && hasValue) {
      outDir = argv[++i];
    } else if (arg == "--size" && hasValue) {
      int w = 0, h = 0;
      char extra = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &extra) != 2 || w <= 0 || h <= 0 || w > kLargestStageSide ||
          h > kLargestStageSide)
        return usage();
      options.width = w;
      options.height = h;
    } else if (arg == "--scale" && hasValue) {
      std::string v = argv[++i];
      if (v == "fit") options.scaling = ViewScaling::FitWhole;
      else if (v == "fill") options.scaling = ViewScaling::FillCrop;
      else if (v == "stretch") options.scaling = ViewScaling::Stretch;
      else if (v == "unscaled") options.scaling = ViewScaling::Unscaled;
      else return usage();
    } else if (arg == "--quality" && hasValue) {
      std::string v = argv[++i];
      if (v == "low") options.quality = QualityMode::Low;
      else if (v == "medium") options.quality = QualityMode::Medium;
      else if (v == "high") options.quality = QualityMode::High;
      else return usage();
    } else if (!arg.empty() && arg[0] != '-' && !moviePath) {
      moviePath = argv[i];
    } else {
      return usage();
    }
  }
  if (!moviePath || !outDir || !haveFrames) return usage();
  std::ifstream in(moviePath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "render-frames: cannot open %s\n", moviePath);
    return 1;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!renderFramesToPng(bytes, options, outDir, &error)) {
    std::fprintf(stderr, "render-frames: %s: %s\n", moviePath, error.c_str());
    return 1;
  }
  return 0;
}
