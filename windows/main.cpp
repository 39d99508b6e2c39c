// The player program. Until the engine's player object joins it, it opens its frame
// window with an empty white stage and checks the movie it is given.
#include <cstdio>
#include <cstring>

#include "core/foundation/string_buffer.h"
#include "windows/host/command_line.h"
#include "windows/host/embedded_movie.h"
#include "windows/host/frame_window.h"
#include "windows/platform/file_layer.h"
#include "windows/platform/sdl_platform.h"

namespace {

constexpr char kWindowTitle[] = "Movie Player";

bool isUrl(const char* text) {
  return std::strncmp(text, "http://", 7) == 0 || std::strncmp(text, "https://", 8) == 0 ||
         std::strncmp(text, "file://", 7) == 0;
}

class FrameHandler : public WindowHandler {
 public:
  explicit FrameHandler(PlatformWindow* window) : window_(window) {}
  intptr_t handleMessage(const WindowMessage& m) override {
    switch (m.id) {
      case kMessageDestroy:
        window_->platform().postQuit(0);
        return 0;
      case kMessagePaint: {
        PixelRect clip;
        PaintTarget* target = window_->beginPaint(clip);
        if (target != nullptr) target->fillRect(clip, 255, 255, 255);
        window_->endPaint();
        return 0;
      }
      case kMessageKeyDown: {
        const uintptr_t kF11 = 0x4000003a, kEscape = 27, kQ = 'q', kW = 'w';
        bool control = (m.second & kModifierControl) != 0;
        if (m.first == kF11) sizing_.setFullScreen(window_, !sizing_.fullScreen());
        else if (m.first == kEscape) sizing_.setFullScreen(window_, false);
        else if (control && (m.first == kQ || m.first == kW)) window_->destroy();
        return 0;
      }
      default:
        return window_->defaultHandling(m);
    }
  }

 private:
  PlatformWindow* window_;
  FrameSizing sizing_;
};

}  // namespace

int main(int argc, char** argv) {
  CommandLine line = parseCommandLine(argc, argv);
  StringBuffer text;
  switch (line.action) {
    case CommandAction::Help:
      formatUsage(text, argv[0]);
      std::fputs(text.data(), stdout);
      return 0;
    case CommandAction::Version:
      formatVersion(text);
      std::fputs(text.data(), stdout);
      return 0;
    case CommandAction::Error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, line.error.data(), kProgramName);
      return 2;
    case CommandAction::Play:
      break;
  }
  if (line.movie.isSet()) {
    if (!isUrl(line.movie.data())) {
      FileHandle file;
      if (!openFile(file, line.movie.data(), kFileRead)) {
        std::fprintf(stderr, "%s: cannot open the movie '%s'\n", kProgramName, line.movie.data());
        return 1;
      }
      closeFile(file);
    }
  } else {
    StringBuffer self;
    EmbeddedMovieInfo info;
    if (programFilePath(self)) {
      FileHandle file = -1;
      // Shared for reading: only the trailer is looked at here.
      if (openFile(file, self.data(), kFileRead)) {
        info = findEmbeddedMovie(file);
        closeFile(file);
      }
    }
    if (info.state == EmbeddedMovieState::Damaged)
      std::fprintf(stderr, "%s: the movie stored in this program is damaged\n", kProgramName);
  }

  const char* error = nullptr;
  std::unique_ptr<Platform> platform = makeSdlPlatform(&error);
  if (!platform) {
    std::fprintf(stderr, "%s: cannot open a window: %s\n", kProgramName, error ? error : "unknown error");
    return 1;
  }
  WindowOptions options;
  options.title = kWindowTitle;
  PlatformWindow* window = platform->createWindow(options);
  if (window == nullptr) {
    std::fprintf(stderr, "%s: cannot open a window\n", kProgramName);
    return 1;
  }
  FrameHandler handler(window);
  window->setHandler(&handler);
  window->show(true);
  window->invalidate(nullptr);
  WindowMessage message;
  while (platform->getMessage(message)) platform->dispatchMessage(message);
  return static_cast<int>(message.first);
}
