/*
 * Runs the desktop player: its window, movie opening, commands, and the optional stop at a given
 * frame. winMain builds the application and pumps messages until the quit message. Files and
 * embedded movies are both read whole into memory and meet in openMovieBytes, which feeds the
 * player and keeps a copy that saving as a program later writes out. Keys become command messages,
 * so shortcuts and other command senders share one switch. The flags set in tickDone decide the
 * exit status when the window is destroyed.
 */
#include "windows/app/player_application.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/foundation/memory.h"
#include "core/player/core_context.h"
#include "core/player/core_registration.h"
#include "windows/app/loopback_port_client.h"
#include "windows/host/command_line.h"
#include "windows/platform/file_layer.h"
#include "windows/platform/platform.h"
#include "windows/platform/virtual_keys.h"

namespace {

constexpr char kWindowTitle[] = "Movie Player";
// The room a window may take when the screen's size is not known.
constexpr int kFallbackScreenWidth = 1920;
constexpr int kFallbackScreenHeight = 1080;
constexpr char kAboutText[] =
    "qvplay 0.1.0\n\nPlays animated vector movies (.qvm, .zvm).\n\n"
    "F11: full screen   Esc: leave full screen\nCtrl+O: open location   Ctrl+S: save as program\n"
    "Ctrl+W: close movie   Ctrl+Q: quit";

bool isUrl(const char* text) {
  return std::strncmp(text, "http://", 7) == 0 || std::strncmp(text, "https://", 8) == 0;
}

// A file:// URL names a local path.
const char* localPath(const char* text) {
  if (std::strncmp(text, "file://", 7) == 0) return text + 7;
  return text;
}

}  // namespace

PlayerApplication::PlayerApplication(CoreContext* core, Platform* platform)
    : PlayerWindow(core), platform_(platform), frameProc_(*this) {
  // The host commands in host_command.cpp reach full screen, the menu bar and the accelerators
  // through this pointer.
  application = this;
  installLoopbackPortClients();
  quality = static_cast<std::int32_t>(QualityMode::High);
  autoQuality = 0;
}

PlayerApplication::~PlayerApplication() {
  reset();
  attachWindow(nullptr);
}

// False means that no window could be made. A movie that fails to open still gives true; winMain
// reads the outcome from commandLineResult or embeddedState.
bool PlayerApplication::createWindows(const char* movie) {
  WindowOptions options;
  options.title = kWindowTitle;
  frameWindow = platform_->createWindow(options);
  if (frameWindow == nullptr) return false;
  frameWindow->setHandler(&frameProc_);
  // The window is attached before any movie is opened, because openMovieBytes invalidates it once
  // playback starts.
  attachWindow(frameWindow);
  if (movie != nullptr && movie[0] != 0) {
    StringBuffer name;
    name.setText(movie);
    stripMovieQuotes(name);
    commandLineResult = openMovieFile(name.data());
  } else {
    // Started without a movie name, the program looks for one stored in its own file.
    StringBuffer self;
    if (programFilePath(self)) embeddedState = openEmbeddedMovie(self.data());
  }
  frameWindow->show(true);
  frameWindow->invalidate(nullptr);
  return true;
}

bool PlayerApplication::openMovieBytes(const char* name, const std::uint8_t* bytes, std::size_t length) {
  if (!openMainMovie(name, false, nullptr)) return false;
  // This copy is what saveAsProgramTo writes and what mainMovieComplete tests, so it has to last
  // as long as the movie is open.
  mainMovieBytes.assign(bytes, bytes + length);
  // The whole length is known, as for a local file: the stream buffer is made once.
  if (length <= 0x7fffffff) rootMovie.setExpectedLength(static_cast<std::int32_t>(length));
  // The last piece may be shorter: with pieces of 4 bytes, 10 bytes would go in as 4, 4 and 2. An
  // error code ends the feeding early, and finishMainMovie is then told that the data did not
  // arrive properly.
  for (std::size_t at = 0; at < length; at += kEmbeddedPieceSize) {
    std::size_t n = length - at < static_cast<std::size_t>(kEmbeddedPieceSize) ? length - at : kEmbeddedPieceSize;
    feedMainMovie(bytes + at, static_cast<std::int32_t>(n));
    if (rootMovie.errorCode) break;
  }
  finishMainMovie(rootMovie.errorCode == 0);
  // Stored in the member so that callers can still name the reason after the reset below.
  refusal = mainMovieRefusal();
  if (refusal != MovieRefusal::None) {
    mainMovieBytes.clear();
    reset();
    return false;
  }
  startPlayTimer();
  if (window() != nullptr) window()->invalidate(nullptr);
  return true;
}

MovieOpenResult PlayerApplication::openMovieFile(const char* text) {
  const char* path = localPath(text);
  FileHandle file = -1;
  if (!openFile(file, path, kFileRead)) return MovieOpenResult::CannotRead;
  std::vector<std::uint8_t> bytes;
  int64_t size = fileSize(file);
  // The reported size merely reserves memory. The loop below reads until nothing more comes, so a
  // size of zero or a changed file does not matter.
  if (size > 0 && size < (int64_t{1} << 31)) bytes.reserve(static_cast<std::size_t>(size));
  std::uint8_t piece[kEmbeddedPieceSize];
  bool failed = false;
  for (;;) {
    int n = readFile(file, piece, kEmbeddedPieceSize);
    if (n <= 0) break;
    bytes.insert(bytes.end(), piece, piece + n);
    // Stops reading beyond 2 GiB, so an endless source cannot fill memory; the file counts as
    // refused rather than unreadable.
    if (bytes.size() > (std::size_t{1} << 31)) {
      failed = true;
      break;
    }
  }
  closeFile(file);
  if (failed) {
    refusal = MovieRefusal::NotAMovie;
    return MovieOpenResult::Refused;
  }
  return openMovieBytes(path, bytes.data(), bytes.size()) ? MovieOpenResult::Opened : MovieOpenResult::Refused;
}

EmbeddedMovieState PlayerApplication::openEmbeddedMovie(const char* programPath) {
  std::vector<std::uint8_t> bytes;
  EmbeddedMovieInfo info;
  EmbeddedMovieState state = feedEmbeddedMovie(
      programPath,
      [&bytes](const uint8_t* data, int count) {
        bytes.insert(bytes.end(), data, data + count);
        return true;
      },
      &info);
  if (state != EmbeddedMovieState::Found) return state;
  embeddedMovie = 1;
  // A length that differs from the recorded one is reported as damage without trying to open the
  // movie. A movie the player refuses gives the same state.
  if (bytes.size() != info.movieLength || !openMovieBytes(programPath, bytes.data(), bytes.size()))
    return EmbeddedMovieState::Damaged;
  return EmbeddedMovieState::Found;
}

bool PlayerApplication::mainMovieComplete() const {
  return !mainMovieBytes.empty() && rootMovie.headerScanned;
}

// Emptying the stored bytes also turns off saving, since mainMovieComplete then returns false. The
// window stays open with a white background.
void PlayerApplication::closeMovie() {
  reset();
  mainMovieBytes.clear();
  display.resetBackground();
  std::uint32_t white = 0xFFFFFFFFu;
  hostFillBackground(&white);
  if (frameWindow != nullptr) frameWindow->invalidate(nullptr);
}

void PlayerApplication::showAbout() {
  platform_->dialogs().showInformation(frameWindow, "About qvplay", kAboutText);
}

bool PlayerApplication::saveAsProgramTo(const char* target) {
  StringBuffer self;
  // The length is passed on as 32 bits, so a larger movie is turned down before the cast could cut
  // it.
  if (mainMovieBytes.empty() || mainMovieBytes.size() > 0xffffffffu || !programFilePath(self)) return false;
  return writeProgramWithMovie(self.data(), target, mainMovieBytes.data(),
                               static_cast<uint32_t>(mainMovieBytes.size()));
}

// A program that already carries a movie cannot be saved again. Cancelling the dialog returns
// false without a warning; a failed write shows one.
bool PlayerApplication::saveAsProgram() {
  if (!mainMovieComplete() || embeddedMovie) return false;
  StringBuffer target;
  if (!platform_->dialogs().chooseFile(frameWindow, true, "Save as program", nullptr, target)) return false;
  if (saveAsProgramTo(target.data())) return true;
  platform_->dialogs().showWarning(frameWindow, "qvplay", "The program could not be written.");
  return false;
}

void PlayerApplication::setFullScreen(bool on) { sizing.setFullScreen(frameWindow, on); }

void PlayerApplication::setClientSize(int width, int height) {
  if (frameWindow == nullptr || width <= 0 || height <= 0) return;
  // A stage larger than the screen gets a window that fits it, keeping the stage's shape; the
  // view scales the stage into it.
  PixelRect screen = platform_->screenRect();
  // Held in 64 bits so that the products below, such as width * roomHeight, cannot overflow an
  // int.
  std::int64_t roomWidth = screen.width() > 0 ? screen.width() : kFallbackScreenWidth;
  std::int64_t roomHeight = screen.height() > 0 ? screen.height() : kFallbackScreenHeight;
  if (width > roomWidth || height > roomHeight) {
    // Compares the two shapes by cross-multiplying, without rounding. A 3000 x 1500 stage on a
    // 1920 x 1080 screen gives 3240000 > 2880000, so the width is the limit and the window becomes
    // 1920 x 960. The minimum of 1 keeps a very flat or narrow stage from rounding to zero.
    if (width * roomHeight > height * roomWidth) {
      height = static_cast<int>(std::max<std::int64_t>(1, height * roomWidth / width));
      width = static_cast<int>(roomWidth);
    } else {
      width = static_cast<int>(std::max<std::int64_t>(1, width * roomHeight / height));
      height = static_cast<int>(roomHeight);
    }
  }
  sizing.setClientSize(frameWindow, width, height);
}

// Zero means that the key has no command. The function keys and Escape work without Control; the
// letters need it.
intptr_t PlayerApplication::commandForKey(const WindowMessage& m) const {
  // Virtual keys: letters by their capitals.
  bool control = (m.second & kModifierControl) != 0;
  if (m.first == kVirtualKeyF11) return static_cast<intptr_t>(kCommandToggleFullScreen);
  if (m.first == kVirtualKeyF1) return static_cast<intptr_t>(kCommandAbout);
  if (m.first == kVirtualKeyEscape) return static_cast<intptr_t>(kCommandLeaveFullScreen);
  if (!control) return 0;
  switch (m.first) {
    case 'O': return static_cast<intptr_t>(kCommandOpenLocation);
    case 'S': return static_cast<intptr_t>(kCommandSaveAsProgram);
    case 'F': return static_cast<intptr_t>(kCommandToggleFullScreen);
    case 'W': return static_cast<intptr_t>(kCommandCloseMovie);
    case 'Q': return static_cast<intptr_t>(kCommandExit);
    default: return 0;
  }
}

intptr_t PlayerApplication::frameWindowMessage(const WindowMessage& m) {
  switch (m.id) {
    case kMessageDestroy:
      // Both flags are set before tickDone destroys the window, so a failed dump or damaged data
      // ends the program with status 1.
      platform_->postQuit(dumpFailed || stoppedOnDamage ? 1 : 0);
      return 0;
    case kMessageKeyDown: {
      // With skipAccelerators set by the movie's Keys command, shortcuts get the default handling
      // like other keys.
      intptr_t command = skipAccelerators ? 0 : commandForKey(m);
      if (command != 0) return frameWindowMessage(WindowMessage{m.window, kMessageCommand, static_cast<uintptr_t>(command), 0});
      return frameWindow->defaultHandling(m);
    }
    case kMessageFilesDropped: {
      DroppedFiles* files = reinterpret_cast<DroppedFiles*>(m.second);
      // Just the first dropped file is considered, and a program with an embedded movie ignores
      // drops. The list is freed below either way.
      if (files != nullptr && !embeddedMovie && files->count > 0 && files->paths[0] != nullptr &&
          std::strlen(files->paths[0]) < 256) {
        display.resetBackground();
        openMovieFile(files->paths[0]);
      }
      freeDroppedFiles(files);
      return 0;
    }
    case kMessageCommand:
      switch (m.first) {
        case kCommandOpenLocation: {
          if (embeddedMovie) return 0;
          StringBuffer text;
          if (platform_->dialogs().askText(frameWindow, "Open location", "Movie file or URL:", text) &&
              text.length() > 0) {
            display.resetBackground();
            MovieOpenResult result = openMovieFile(text.data());
            if (result != MovieOpenResult::Opened) {
              std::string message = "The movie cannot be opened: ";
              // openMovieFile leaves refusal untouched when it cannot read the file, so that case
              // needs its own text instead of an older reason.
              message += result == MovieOpenResult::CannotRead ? "the file cannot be read" : movieRefusalText(refusal);
              message += ".";
              platform_->dialogs().showWarning(frameWindow, "qvplay", message.c_str());
            }
          }
          return 0;
        }
        case kCommandAbout:
          showAbout();
          return 0;
        case kCommandSaveAsProgram:
          saveAsProgram();
          return 0;
        case kCommandToggleFullScreen:
          setFullScreen(!sizing.fullScreen());
          return 0;
        case kCommandLeaveFullScreen:
          setFullScreen(false);
          return 0;
        case kCommandCloseMovie:
          // With an embedded movie there is nothing to go back to, so closing it falls through to
          // leaving the program.
          if (!embeddedMovie) {
            closeMovie();
            return 0;
          }
          [[fallthrough]];
        case kCommandExit:
          frameWindow->destroy();
          return 0;
        default:
          return frameWindow->defaultHandling(m);
      }
    default:
      return frameWindow->defaultHandling(m);
  }
}

intptr_t PlayerApplication::handleMessage(const WindowMessage& m) {
  // Drops frame ticks while a frame is held; other messages, painting among them, still go
  // through.
  if (held && PlayTimer::isFrameTick(m)) return 0;
  return PlayerWindow::handleMessage(m);
}

void PlayerApplication::tickDone() {
  // A negative stopAtFrame means playing without a stop. The window test keeps a tick from acting
  // on a window that is already destroyed.
  if (held || stopAtFrame < 0 || frameWindow == nullptr || frameWindow->isDestroyed()) return;
  // Playback stops for good on damaged data: a run that waits for a frame would wait for ever.
  if (corruptDataFlag) {
    std::fprintf(stderr, "%s: the movie's data is damaged at frame %lld\n", kProgramName,
                 static_cast<long long>(framesPlayed));
    stoppedOnDamage = true;
    frameWindow->destroy();
    return;
  }
  if (framesPlayed < stopAtFrame) return;
  if (dumpFramePath != nullptr) {
    // Brings the offscreen bitmap up to date first, or the file could show the picture from before
    // this tick's changes.
    redrawDirtyRegionNow();
    if (offscreenBitmap == nullptr || !writeFramePpm(dumpFramePath, *offscreenBitmap)) {
      std::fprintf(stderr, "%s: cannot write the frame to '%s'\n", kProgramName, dumpFramePath);
      dumpFailed = true;
    }
  }
  std::fprintf(stdout, "stopped after %lld frames\n", static_cast<long long>(framesPlayed));
  std::fflush(stdout);
  if (holdAtStop) {
    // The frame stays on the window, which keeps painting it, until the program is closed.
    stopPlayTimer();
    // Ticks already queued when the timer stops are dropped by handleMessage because of this flag.
    held = true;
    return;
  }
  frameWindow->destroy();
}

// Writes a binary PPM, which has no alpha channel. Images in a format other than Argb32 are
// rejected before the file is created.
bool writeFramePpm(const char* path, const RasterTarget& image) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  if (image.format != SurfaceFormat::Argb32) return false;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  bool ok = std::fprintf(out, "P6\n%d %d\n255\n", image.width, image.height) > 0;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  for (int y = 0; ok && y < image.height; ++y) {
    // PPM rows run from top to bottom. For a bottom-up image 100 rows high, output row 0 therefore
    // comes from memory row 99.
    int memoryRow = image.bottomUp ? image.height - 1 - y : y;
    const std::uint8_t* p = image.pixels + static_cast<std::size_t>(memoryRow) * static_cast<std::size_t>(image.rowBytes);
    for (int x = 0; x < image.width; ++x) {
      // Pixels lie in memory as blue, green, red, alpha, while PPM wants red first; alpha is left
      // out.
      row[x * 3] = p[x * 4 + 2];
      row[x * 3 + 1] = p[x * 4 + 1];
      row[x * 3 + 2] = p[x * 4];
    }
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  // Buffered data may be written as late as the close, so its result counts too. A file that
  // failed at any point is removed rather than left incomplete.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) std::remove(path);
  return ok;
}

int winMain(Platform& platform, const char* movie, long stopAtFrame, const char* dumpFrame, bool holdAtStop) {
  registerCoreSubsystems();
  int code = 0;
  {
    // Declared before the application, which holds a pointer to it, so the context is destroyed
    // after it.
    CoreContext core;
    PlayerApplication app(&core, &platform);
    app.stopAtFrame = stopAtFrame;
    app.dumpFramePath = dumpFrame;
    app.holdAtStop = holdAtStop;
    // writeFramePpm accepts Argb32 alone, so a run that dumps a frame asks for 32-bit images.
    app.force32BitImages = dumpFrame != nullptr;
    // Checked before createWindows so that no window appears for an address that cannot be opened.
    if (movie != nullptr && movie[0] != 0 && isUrl(movie)) {
      std::fprintf(stderr, "%s: cannot open '%s': downloads are not supported yet\n", kProgramName, movie);
      return 1;
    }
    if (!app.createWindows(movie)) {
      std::fprintf(stderr, "%s: cannot open a window\n", kProgramName);
      return 1;
    }
    if (movie != nullptr && movie[0] != 0) {
      MovieOpenResult result = app.commandLineResult;
      if (result != MovieOpenResult::Opened) {
        std::fprintf(stderr, "%s: cannot open the movie '%s': %s\n", kProgramName, movie,
                     result == MovieOpenResult::CannotRead ? "the file cannot be read" : movieRefusalText(app.refusal));
        // The window already exists at this point; it is destroyed and the messages still queued
        // are dispatched before the application goes away.
        app.frameWindow->destroy();
        WindowMessage drain;
        while (platform.peekMessage(drain)) platform.dispatchMessage(drain);
        return 1;
      }
    } else if (app.embeddedState == EmbeddedMovieState::Damaged) {
      std::fprintf(stderr, "%s: the movie stored in this program is damaged; starting without a movie\n", kProgramName);
    }
    WindowMessage message;
    while (platform.getMessage(message)) platform.dispatchMessage(message);
    // The loop leaves the last message in place, and its first value becomes the exit status.
    code = static_cast<int>(message.first);
  }
  return code;
}
