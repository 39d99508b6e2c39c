// The cost of bringing a full 1920x1080 frame from the off-screen image to the window,
// against a plain memcpy of the same bytes. The window is SDL's (its dummy driver
// unless SDL_VIDEODRIVER names another) or the headless in-memory surface.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/player/core_context.h"
#include "windows/app/player_window.h"
#include "windows/host/offscreen_dib.h"
#include "windows/platform/headless.h"
#include "windows/platform/sdl_platform.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const char* videoDriver() {
  const char* name = std::getenv("SDL_VIDEODRIVER");
  return name != nullptr ? name : "default";
}

void fillFrame(const OffscreenDib& dib) {
  PixelImage image = dib.image();
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = image.row(y);
    for (std::size_t b = 0; b < image.rowBytes; ++b) row[b] = static_cast<uint8_t>(b * 31 + y);
  }
}

void BM_MemcpyFrame(benchmark::State& state) {
  std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  std::vector<uint8_t> from(bytes, 0x5a), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyFrame);

// A shown full-frame window of SDL's (its dummy driver unless SDL_VIDEODRIVER names
// another); null, with the benchmark skipped, where there is none.
PlatformWindow* openSdlWindow(benchmark::State& state, std::unique_ptr<Platform>* platform) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const char* error = nullptr;
  *platform = makeSdlPlatform(&error);
  if (!*platform) {
    state.SkipWithError(error ? error : "SDL cannot start");
    return nullptr;
  }
  WindowOptions options;
  options.clientWidth = kWidth;
  options.clientHeight = kHeight;
  PlatformWindow* window = (*platform)->createWindow(options);
  if (window == nullptr) {
    state.SkipWithError("no window");
    return nullptr;
  }
  window->show(true);
  return window;
}

// Blits the whole frame once an iteration.
void blitFrames(benchmark::State& state, OffscreenDib* dib) {
  for (auto _ : state) {
    if (!dib->blitToWindow(0, 0, kWidth, kHeight)) {
      state.SkipWithError("blit failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dib->description().rowBytes * kHeight);
}

// The screen image in the format the blit trials chose, painted whole.
void BM_PaintFrameSdl(benchmark::State& state) {
  std::unique_ptr<Platform> platform;
  PlatformWindow* window = openSdlWindow(state, &platform);
  if (window == nullptr) return;
  screenFormatChoice() = ScreenFormatChoice{};
  OffscreenDib dib(window, kWidth, kHeight);
  if (!dib.hasBits()) {
    state.SkipWithError("no off-screen image");
    return;
  }
  fillFrame(dib);
  blitFrames(state, &dib);
  state.SetLabel(std::string(videoDriver()) + " format " + std::to_string(dib.format()));
  screenFormatChoice() = ScreenFormatChoice{};
}

// Other source depths into the same window: what a format conversion costs.
void BM_PaintFrameSdlDepth(benchmark::State& state) {
  std::unique_ptr<Platform> platform;
  PlatformWindow* window = openSdlWindow(state, &platform);
  if (window == nullptr) return;
  OffscreenDib dib(kWidth, kHeight, static_cast<int>(state.range(0)), nullptr, 0, 0);
  dib.setOwner(window);
  fillFrame(dib);
  blitFrames(state, &dib);
}

// The headless surface: the program's own pixel conversion.
void BM_PaintFrameHeadless(benchmark::State& state) {
  screenFormatChoice() = ScreenFormatChoice{};
  HeadlessPlatform platform;
  WindowOptions options;
  options.clientWidth = kWidth;
  options.clientHeight = kHeight;
  PlatformWindow* window = platform.createWindow(options);
  OffscreenDib dib(window, kWidth, kHeight);
  fillFrame(dib);
  for (auto _ : state) benchmark::DoNotOptimize(dib.blitToWindow(0, 0, kWidth, kHeight));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dib.description().rowBytes * kHeight);
  screenFormatChoice() = ScreenFormatChoice{};
}

// The player's own paint of a whole 1920x1080 window: the paint message's clip box
// through Player::copyToWindow to the blit of its off-screen image (nothing is dirty after
// the first paint, so this is the copy alone).
void BM_PlayerPaintFrameSdl(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const char* error = nullptr;
  std::unique_ptr<Platform> platform = makeSdlPlatform(&error);
  if (!platform) {
    state.SkipWithError(error ? error : "SDL cannot start");
    return;
  }
  WindowOptions options;
  options.clientWidth = kWidth;
  options.clientHeight = kHeight;
  PlatformWindow* window = platform->createWindow(options);
  if (window == nullptr) {
    state.SkipWithError("no window");
    return;
  }
  {
    CoreContext core;
    PlayerWindow player(&core);
    player.attachWindow(window);
    player.paint();
    if (player.offscreenBitmap == nullptr || player.offscreenBitmap->width != kWidth) {
      state.SkipWithError("no off-screen image");
    } else {
      for (auto _ : state) {
        window->invalidate(nullptr);
        player.paint();
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
    }
    player.attachWindow(nullptr);
  }
  window->destroy();
}

}  // namespace



BENCHMARK(BM_PaintFrameSdl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintFrameSdlDepth)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintFrameHeadless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerPaintFrameSdl)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
