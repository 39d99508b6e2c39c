/*
 * Runs the host on SDL2: it turns SDL events into window messages, draws through SDL's window
 * surfaces and asks questions with SDL boxes or the program zenity. Events enter in pumpEvents;
 * translate finds the window by its SDL id and posts to the queue that the base class's loop
 * reads. Drawing goes from acquireDc to a paint target that collects changed rectangles and
 * presents them on the last release. SDL, the cursor table and the made flag are process-wide, so
 * one platform exists at a time and its destructor frees cursors and windows before SDL_Quit.
 */
#include "windows/platform/sdl_platform.h"

#if PLAYER_HAVE_SDL
#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "windows/platform/virtual_keys.h"

extern char** environ;

namespace {

// Pairs each direct-colour format with SDL's name for the same memory layout. RGB888 is a 32-bit
// word 0x00RRGGBB, which little-endian memory holds as blue, green, red and an unused byte.
// Indexed formats give UNKNOWN, which copy takes as the sign to go through readPixelsXrgb.
uint32_t sdlFormatOf(int format) {
  switch (format) {
    case kPixelFormat555: return SDL_PIXELFORMAT_RGB555;
    case kPixelFormat565: return SDL_PIXELFORMAT_RGB565;
    case kPixelFormat24Bit: return SDL_PIXELFORMAT_BGR24;
    case kPixelFormat32Bit:
    case kPixelFormat32BitAlt: return SDL_PIXELFORMAT_RGB888;
    default: return SDL_PIXELFORMAT_UNKNOWN;
  }
}

// The window's surface as a paint target; what was drawn reaches the screen when the
// last use is released.
class SdlPaintTarget : public PaintTarget {
 public:
  // A window's target starts with no surface: until begin succeeds, blits answer false and fills
  // do nothing.
  explicit SdlPaintTarget(SDL_Window* window) : window_(window) {}
  // A surface of the screen's format that is no window (the blit trials).
  explicit SdlPaintTarget(SDL_Surface* owned) : window_(nullptr), surface_(owned), owned_(owned) {
    clip_ = {0, 0, owned->w, owned->h};
  }
  ~SdlPaintTarget() override {
    if (owned_ != nullptr) SDL_FreeSurface(owned_);
  }

  bool begin() {
    // The surface is fetched anew for each use because SDL invalidates a window's surface when the
    // window is resized; a pointer kept from an earlier use could be dangling.
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr) return false;
    clip_ = {0, 0, surface_->w, surface_->h};
    dirty_.clear();
    return true;
  }
  void end() {
    if (surface_ != nullptr && !dirty_.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, dirty_.data(), static_cast<int>(dirty_.size()));
    }
    dirty_.clear();
    // Forgetting the surface makes drawing after the last release fail instead of writing to
    // memory SDL may have replaced.
    surface_ = nullptr;
  }

  PixelRect clipBox() const override { return clip_; }
  void setClip(const PixelRect& clip) { clip_ = clip; }

  bool blit(const PixelImage& image, const PixelRect& area) override {
    // The image's corner lies on the window's corner here, so area is valid in both and is cut to
    // the image before copy cuts it to the window.
    PixelRect r = area.intersected({0, 0, image.width, image.height});
    return copy(image, r, 0, 0);
  }
  bool blitAt(const PixelImage& image, int x, int y) override {
    // Takes the whole image's place in the window, which may stick out. With x = -5 and width 20
    // it spans -5 to 15; copy cuts that to 0 to 15 and starts reading at image column 0 - (-5) =
    // 5.
    PixelRect r = PixelRect{x, y, x + image.width, y + image.height};
    return copy(image, r, x, y);
  }
  void fillRect(const PixelRect& area, uint8_t red, uint8_t green, uint8_t blue) override {
    if (surface_ == nullptr) return;
    PixelRect r = area.intersected(clip_).intersected({0, 0, surface_->w, surface_->h});
    if (r.isEmpty()) return;
    SDL_Rect rect{r.left, r.top, r.width(), r.height()};
    SDL_FillRect(surface_, &rect, SDL_MapRGB(surface_->format, red, green, blue));
    // An off-screen surface has nothing to present, so only a window's target records changed
    // areas.
    if (window_ != nullptr) dirty_.push_back(rect);
  }
  void flush() override {
    if (window_ != nullptr && surface_ != nullptr && !dirty_.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, dirty_.data(), static_cast<int>(dirty_.size()));
      // What was presented is dropped from the list so that end does not send it a second time.
      // The surface stays, and drawing may go on.
      dirty_.clear();
    }
  }
  int bitsPerPixel() const override {
    SDL_Surface* s = surface_ != nullptr ? surface_ : window_ != nullptr ? SDL_GetWindowSurface(window_) : nullptr;
    // Counts storage bytes rather than colour bits, so a 5-5-5 surface answers 16 and a 32-bit one
    // without alpha 32. It is also 32 when there is no surface to ask.
    return s != nullptr ? s->format->BytesPerPixel * 8 : 32;
  }

 private:
  // Copies the image's pixels of r (in window coordinates; the image's top-left
  // corner lies at ox, oy) into the surface, converting the format.
  bool copy(const PixelImage& image, PixelRect r, int ox, int oy) {
    if (surface_ == nullptr || image.bits == nullptr) return false;
    // The clip box can be set to anything, so the surface's own bounds are applied as well; the
    // row arithmetic below relies on r lying inside the surface.
    r = r.intersected(clip_).intersected({0, 0, surface_->w, surface_->h});
    if (r.isEmpty()) return false;
    // Some surfaces have valid pixels only while locked. Nothing between here and the unlock
    // returns early, so the lock is released on failed conversions too.
    if (SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) return false;
    bool ok = true;
    uint8_t* target = static_cast<uint8_t*>(surface_->pixels);
    int pitch = surface_->pitch;
    int bpp = surface_->format->BytesPerPixel;
    uint32_t targetFormat = surface_->format->format;
    uint32_t sourceFormat = sdlFormatOf(image.format);
    int bytesPerSource = pixelFormatBitsPerPixel(image.format) / 8;
    if (sourceFormat == targetFormat) {
      // The screen's own format: a plain copy of each row, in either row order.
      std::size_t bytes = static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(bpp);
      for (int y = r.top; y < r.bottom; ++y) {
        std::memcpy(target + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(r.left) * bpp,
                    image.row(y - oy) + static_cast<std::size_t>(r.left - ox) * bytesPerSource, bytes);
      }
    } else if (sourceFormat != SDL_PIXELFORMAT_UNKNOWN && !image.bottomUp) {
      // Top-down rows lie at a constant positive distance, so one call can convert the whole
      // rectangle from its first pixel.
      const uint8_t* from = image.row(r.top - oy) + static_cast<std::size_t>(r.left - ox) * bytesPerSource;
      uint8_t* to = target + static_cast<std::size_t>(r.top) * pitch + static_cast<std::size_t>(r.left) * bpp;
      ok = SDL_ConvertPixels(r.width(), r.height(), sourceFormat, from,
                             static_cast<int>(image.rowBytes), targetFormat, to, pitch) == 0;
    } else if (sourceFormat != SDL_PIXELFORMAT_UNKNOWN) {
      // A bottom-up image has its next row at a lower address, which the positive pitch passed
      // here cannot express. Each row is therefore found through image.row and converted alone.
      for (int y = r.top; y < r.bottom && ok; ++y) {
        const uint8_t* from = image.row(y - oy) + static_cast<std::size_t>(r.left - ox) * bytesPerSource;
        uint8_t* to = target + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(r.left) * bpp;
        ok = SDL_ConvertPixels(r.width(), 1, sourceFormat, from, static_cast<int>(image.rowBytes),
                               targetFormat, to, pitch) == 0;
      }
    } else {
      // Indexed images: through 32-bit rows.
      std::vector<uint32_t> line(static_cast<std::size_t>(r.width()));
      for (int y = r.top; y < r.bottom && ok; ++y) {
        // The words written here are already in SDL's RGB888 layout, so the conversion that
        // follows only has to reach the surface's format. The line buffer holds exactly r.width()
        // words and is reused for each row.
        readPixelsXrgb(image, y - oy, r.left - ox, r.right - ox, line.data());
        uint8_t* to = target + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(r.left) * bpp;
        ok = SDL_ConvertPixels(r.width(), 1, SDL_PIXELFORMAT_RGB888, line.data(), r.width() * 4,
                               targetFormat, to, pitch) == 0;
      }
    }
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
    // The area is recorded even when a conversion failed, since earlier rows may already have
    // changed the surface.
    if (window_ != nullptr) dirty_.push_back(SDL_Rect{r.left, r.top, r.width(), r.height()});
    return ok;
  }

  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;
  SDL_Surface* owned_ = nullptr;
  PixelRect clip_;
  // Rectangles drawn since the last presentation, already clipped to the surface; empty for an
  // off-screen target.
  std::vector<SDL_Rect> dirty_;
};

// A window around one SDL window, which it owns. After onDestroy the object lives on in the
// platform's list with window_ null, so methods test for that and answer with nothing, zero or
// false.
class SdlWindow : public PlatformWindow {
 public:
  SdlWindow(Platform& platform, SDL_Window* window) : PlatformWindow(platform), window_(window), dc_(window) {}
  ~SdlWindow() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }

  SDL_Window* sdlWindow() const { return window_; }
  uint32_t id() const { return window_ != nullptr ? SDL_GetWindowID(window_) : 0; }

  PaintTarget* acquireDc() override {
    if (window_ == nullptr) return nullptr;
    // Uses may nest, for example a handler that draws while a paint is under way. Calling begin
    // again would clear the rectangles collected so far and they would never be presented, so only
    // the first use begins and only the last release ends.
    if (dcUses_ > 0) {
      ++dcUses_;
      return &dc_;
    }
    if (!dc_.begin()) return nullptr;
    dcUses_ = 1;
    return &dc_;
  }
  void releaseDc() override {
    if (dcUses_ == 0) return;
    if (--dcUses_ == 0) dc_.end();
  }
  PixelRect clientRect() const override {
    int w = 0, h = 0;
    if (window_ != nullptr) SDL_GetWindowSize(window_, &w, &h);
    return {0, 0, w, h};
  }
  PixelRect windowRect() const override {
    int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    if (window_ == nullptr) return {};
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    // SDL reports the position and size of the client area, so the borders are added outside it. A
    // 550 by 400 client at 100, 100 with borders of 24 on top and 4 elsewhere gives 96, 76, 654,
    // 504.
    return {x - left, y - top, x + w + right, y + h + bottom};
  }
  void setClientSize(int width, int height) override {
    if (window_ != nullptr && width > 0 && height > 0) SDL_SetWindowSize(window_, width, height);
  }
  void moveTo(const PixelRect& rect) override {
    if (window_ == nullptr) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    // The reverse of windowRect: the rectangle 96, 76, 654, 504 with the same borders puts the
    // client at 100, 100 and sizes it 558 - 8 = 550 by 428 - 28 = 400.
    SDL_SetWindowPosition(window_, rect.left + left, rect.top + top);
    setClientSize(rect.width() - left - right, rect.height() - top - bottom);
  }
  bool setFullScreen(bool on) override {
    if (window_ == nullptr) return false;
    // Returning early also protects the saved size: a second switch to full screen would otherwise
    // overwrite it with the full-screen size.
    if (on == isFullScreen()) return true;
    if (on) SDL_GetWindowSize(window_, &windowedWidth_, &windowedHeight_);
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
    // Not every window system gives the old size back by itself.
    if (!on && windowedWidth_ > 0) SDL_SetWindowSize(window_, windowedWidth_, windowedHeight_);
    return true;
  }
  bool isFullScreen() const override {
    // The desktop variant that setFullScreen asks for contains this bit, so the test covers it.
    return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  }
  void show(bool visible) override {
    if (window_ == nullptr) return;
    if (visible) SDL_ShowWindow(window_);
    else SDL_HideWindow(window_);
  }
  bool isVisible() const override {
    return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0;
  }
  void setTitle(const char* title) override {
    if (window_ != nullptr) SDL_SetWindowTitle(window_, title ? title : "");
  }
  bool setCursor(CursorShape shape) override;
  bool pointerPosition(int& x, int& y) const override {
    // The coordinates are written even when the answer is false; they are then relative to
    // whichever window had the pointer last.
    SDL_GetMouseState(&x, &y);
    return window_ != nullptr && SDL_GetMouseFocus() == window_;
  }
  bool hasFocus() const override {
    return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }
  void setFocus() override {
    if (window_ != nullptr) SDL_RaiseWindow(window_);
  }
  void setCapture(bool on) override {
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
    PlatformWindow::setCapture(on);
  }

 protected:
  void onDestroy() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    // Null keeps the destructor from destroying the SDL window a second time.
    window_ = nullptr;
  }

 private:
  SDL_Window* window_;
  SdlPaintTarget dc_;
  int dcUses_ = 0;
  int windowedWidth_ = 0;
  int windowedHeight_ = 0;
};

// ProgramMissing is kept apart from NoAnswer so that the user can be told why no dialog appeared.
enum class DialogRun { Answered, NoAnswer, ProgramMissing };

// Runs a dialog program without a shell and reads the first line it prints.
DialogRun runDialogProgram(const std::vector<std::string>& args, StringBuffer& out) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return DialogRun::NoAnswer;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, so whatever it prints is read
  // below.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::vector<char*> argv;
  // argv borrows the strings of args, which must stay unchanged until the spawn returns. Each
  // string arrives as one argument, so spaces and quotes in a title need no escaping.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading; while it is open, read would
  // never report the end of the output.
  close(pipeEnds[1]);
  if (failed != 0) {
    close(pipeEnds[0]);
    // posix_spawnp returns the error number itself and does not report through errno. ENOENT means
    // the program was not found on the search path.
    return failed == ENOENT ? DialogRun::ProgramMissing : DialogRun::NoAnswer;
  }
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  // Reading to the end comes before waiting: a child blocked on a full pipe would never exit. The
  // calling thread is held up until the dialog is closed, and collecting the status leaves no
  // zombie process.
  waitpid(child, &status, 0);
  // zenity exits with a non-zero status when the user cancels, so that counts as no answer, as
  // does death by a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return DialogRun::NoAnswer;
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  out.setText(text.c_str());
  return out.isSet() ? DialogRun::Answered : DialogRun::NoAnswer;
}

constexpr char kNoDialogProgram[] =
    "This dialog needs the program zenity, which was not found. Install zenity (scripts/install-deps does).";

class SdlDialogs : public Dialogs {
 public:
  bool askYesNo(PlatformWindow* owner, const char* caption, const char* text) override {
    // Escape chooses No and Return chooses Yes. The second value of each entry is the id that SDL
    // reports back.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
    };
    SDL_MessageBoxData data{SDL_MESSAGEBOX_WARNING, windowOf(owner), caption, text, 2, buttons, nullptr};
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return false;
    // Just the Yes button counts as consent: closing the box gives an id of -1, and a box that
    // cannot be shown has already answered false.
    return pressed == 1;
  }
  void showWarning(PlatformWindow* owner, const char* caption, const char* text) override {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, text, windowOf(owner));
  }
  void showInformation(PlatformWindow* owner, const char* caption, const char* text) override {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, windowOf(owner));
  }
  bool askText(PlatformWindow* owner, const char* caption, const char* prompt, StringBuffer& out) override {
    // Title and prompt are joined to their option names, so a text that begins with a dash is not
    // taken for another option.
    return answered(owner, caption,
                    runDialogProgram({"zenity", "--entry", std::string("--title=") + (caption ? caption : ""),
                                      std::string("--text=") + (prompt ? prompt : "")},
                                     out));
  }
  bool chooseFile(PlatformWindow* owner, bool save, const char* title, const char* pattern,
                  StringBuffer& out) override {
    std::vector<std::string> args{"zenity", "--file-selection",
                                  std::string("--title=") + (title ? title : "")};
    // The dialog itself asks before an existing file is chosen for saving, so a true answer
    // already includes the user's consent to replace it.
    if (save) {
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
    }
    if (pattern != nullptr) args.push_back(std::string("--file-filter=") + pattern);
    return answered(owner, title, runDialogProgram(args, out));
  }

 private:
  // A missing dialog program is said, on standard error and in a box, rather than
  // looking like a cancel.
  bool answered(PlatformWindow* owner, const char* caption, DialogRun run) {
    if (run == DialogRun::ProgramMissing) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, kNoDialogProgram);
      showWarning(owner, caption, kNoDialogProgram);
    }
    return run == DialogRun::Answered;
  }
  static SDL_Window* windowOf(PlatformWindow* owner);
};

// System cursors, indexed by the number of their CursorShape, created on first use and kept until
// the platform's destructor frees them. The order must match kSystem in setCursor.
SDL_Cursor* gCursors[4] = {};
// True while a platform exists. SDL_Quit shuts SDL down for the whole process, so a second
// platform would lose its windows when the first one went.
bool gSdlPlatformMade = false;

bool SdlWindow::setCursor(CursorShape shape) {
  if (shape == CursorShape::Hidden) {
    SDL_ShowCursor(SDL_DISABLE);
    return true;
  }
  static const SDL_SystemCursor kSystem[4] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_IBEAM,
                                              SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZEALL};
  int index = static_cast<int>(shape);
  // Guards both four-entry tables against a shape that has no system cursor here.
  if (index < 0 || index > 3) return false;
  if (gCursors[index] == nullptr) gCursors[index] = SDL_CreateSystemCursor(kSystem[index]);
  // If the cursor could not be created, the previous picture stays and the call still succeeds.
  // The pointer is shown again in either case, because an earlier Hidden may have turned it off.
  if (gCursors[index] != nullptr) SDL_SetCursor(gCursors[index]);
  SDL_ShowCursor(SDL_ENABLE);
  return true;
}

SDL_Window* SdlDialogs::windowOf(PlatformWindow* owner) {
  // The cast gives null for no owner and for a window of another back end; the box then opens
  // without a parent.
  auto* window = dynamic_cast<SdlWindow*>(owner);
  return window != nullptr ? window->sdlWindow() : nullptr;
}

// Connects SDL's event queue with the platform's message queue. The doorbell is the link in the
// other direction: it puts an SDL event in place so that a post from another thread ends the wait
// in waitForEvents.
class SdlPlatform : public Platform {
 public:
  bool init(const char** error) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      if (error) *error = SDL_GetError();
      return false;
    }
    doorbellEvent_ = SDL_RegisterEvents(1);
    // The type is captured by value, so the doorbell, which runs on the posting thread, reads no
    // member of the platform. If SDL had no event number left it is -1, and posts are then noticed
    // when the short wait in waitForEvents ends.
    uint32_t type = doorbellEvent_;
    queue().setDoorbell([type] {
      if (type == static_cast<uint32_t>(-1)) return;
      SDL_Event event{};
      event.type = type;
      SDL_PushEvent(&event);  // a full SDL queue only delays: the loop polls too
    });
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    return true;
  }
  // The windows are released here because the base class's own list is destroyed only after this
  // body, when SDL_Quit has already run and SDL_DestroyWindow would come too late. Cursors need
  // SDL as well, and clearing the table lets a later platform create its own.
  ~SdlPlatform() override {
    queue().setDoorbell(nullptr);
    for (SDL_Cursor*& cursor : gCursors) {
      if (cursor != nullptr) SDL_FreeCursor(cursor);
      cursor = nullptr;
    }
    releaseWindows();  // before SDL goes; handlers get no messages now
    SDL_Quit();
    gSdlPlatformMade = false;
  }

  PlatformWindow* createWindow(const WindowOptions& options) override {
    // The window is created hidden and shown only once it is in the platform's list, where
    // translate can find it.
    uint32_t flags = SDL_WINDOW_HIDDEN | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
    SDL_Window* window = SDL_CreateWindow(options.title ? options.title : "", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, options.clientWidth,
                                          options.clientHeight, flags);
    if (window == nullptr) return nullptr;
    PlatformWindow* made = adopt(std::make_unique<SdlWindow>(*this, window));
    if (options.visible) made->show(true);
    return made;
  }
  std::unique_ptr<PeriodicTimer> makePeriodicTimer() override { return std::make_unique<ThreadTimer>(); }
  std::unique_ptr<PaintTarget> makeScreenSurface(int width, int height) override {
    SDL_DisplayMode mode;
    uint32_t format = SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.format : static_cast<uint32_t>(SDL_PIXELFORMAT_RGB888);
    // Indexed or unknown desktop formats have fewer than 2 bytes per pixel and are replaced by a
    // 32-bit one.
    if (SDL_BYTESPERPIXEL(format) < 2) format = SDL_PIXELFORMAT_RGB888;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, format);
    if (surface == nullptr) return nullptr;
    return std::make_unique<SdlPaintTarget>(surface);
  }
  Dialogs& dialogs() override { return dialogs_; }
  int screenBitsPerPixel() const override {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
    int bytes = SDL_BYTESPERPIXEL(mode.format);
    return bytes > 0 ? bytes * 8 : 32;
  }
  PixelRect screenRect() const override {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(0, &r) != 0) return {0, 0, 1024, 768};
    // The first display need not start at 0, 0, so its origin is added to both right and bottom.
    return {r.x, r.y, r.x + r.w, r.y + r.h};
  }
  std::uint16_t keyState(std::int32_t virtualKey) const override {
    std::uint16_t state = 0;
    int count = 0;
    const Uint8* held = SDL_GetKeyboardState(&count);
    // Every physical key whose key code translates to the virtual key counts (both Shift keys).
    for (int scancode = 0; held != nullptr && scancode < count; ++scancode)
      if (held[scancode] && virtualKeyFromSdl(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode))) == virtualKey) {
        state |= kKeyStateDownBit;
        break;
      }
    // The lock keys' toggles are the keyboard's own; SDL knows no toggle of other keys, so
    // theirs counts the presses this program saw.
    SDL_Keymod mod = SDL_GetModState();
    bool toggled = false;
    switch (virtualKey) {
      case kVirtualKeyCapsLock: toggled = (mod & KMOD_CAPS) != 0; break;
      case kVirtualKeyNumLock: toggled = (mod & KMOD_NUM) != 0; break;
      case kVirtualKeyScrollLock: toggled = (mod & KMOD_SCROLL) != 0; break;
      default: {
        auto found = pressCounts_.find(virtualKey);
        // An odd number of presses means toggled: the first press turns the key on, the second
        // off.
        toggled = found != pressCounts_.end() && (found->second & 1) != 0;
        break;
      }
    }
    if (toggled) state |= kKeyStateToggledBit;
    return state;
  }

 protected:
  void pumpEvents() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) translate(event);
  }
  void waitForEvents(int ms) override {
    // A lost doorbell (full SDL queue) only delays a posted message by this much.
    constexpr int kLongestWait = 50;
    // No limit and 200 both become 50, while 20 stays 20. Returning early does no harm, since
    // getMessage looks again and works out a new wait.
    int wait = ms < 0 || ms > kLongestWait ? kLongestWait : ms;
    // A post made before this test is seen here. One made after it rings the doorbell, whose event
    // is already in SDL's queue when the wait begins, so the wait ends at once.
    if (!queue().empty()) return;
    // With a null event pointer SDL leaves the event in its queue, where the next pumpEvents picks
    // it up.
    SDL_WaitEventTimeout(nullptr, wait);
  }

 private:
  // SDL events name their window by id and may still be queued after it was destroyed. Such an
  // event finds null, and post then drops it.
  SdlWindow* find(uint32_t id) {
    for (const auto& window : windows()) {
      auto* w = static_cast<SdlWindow*>(window.get());
      if (!w->isDestroyed() && w->id() == id) return w;
    }
    return nullptr;
  }
  SdlWindow* anyWindow() {
    for (const auto& window : windows())
      if (!window->isDestroyed()) return static_cast<SdlWindow*>(window.get());
    return nullptr;
  }
  static intptr_t modifiers(uint16_t mod) {
    intptr_t bits = 0;
    if (mod & KMOD_SHIFT) bits |= kModifierShift;
    if (mod & KMOD_CTRL) bits |= kModifierControl;
    if (mod & KMOD_ALT) bits |= kModifierAlt;
    return bits;
  }
  void post(SdlWindow* w, uint32_t id, uintptr_t first = 0, intptr_t second = 0) {
    if (w != nullptr) queue().post(w, id, first, second);
  }

  void translate(const SDL_Event& event) {
    if (event.type == doorbellEvent_) return;
    switch (event.type) {
      case SDL_QUIT:
        // A request to quit the program becomes a close request to the first living window, so its
        // handler decides what happens; the message loop is not ended here.
        post(anyWindow(), kMessageClose);
        break;
      case SDL_WINDOWEVENT: {
        SdlWindow* w = find(event.window.windowID);
        if (w == nullptr) break;
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: post(w, kMessageClose); break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The whole client area becomes invalid, but paints are generated only when the queue
            // is empty, so the window learns its new size before it is asked to paint.
            w->invalidate(nullptr);
            post(w, kMessageSize, 0, packPoint(event.window.data1, event.window.data2));
            break;
          case SDL_WINDOWEVENT_EXPOSED: w->invalidate(nullptr); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: post(w, kMessageFocusGained); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: post(w, kMessageFocusLost); break;
          case SDL_WINDOWEVENT_LEAVE: post(w, kMessageMouseLeave); break;
          default: break;
        }
        break;
      }
      case SDL_MOUSEMOTION: {
        SdlWindow* w = find(event.motion.windowID);
        // The cursor message goes ahead of the move, so the window can choose its cursor before it
        // handles the new position.
        post(w, kMessageSetCursor);
        post(w, kMessageMouseMove, 0, packPoint(event.motion.x, event.motion.y));
        break;
      }
      case SDL_MOUSEBUTTONDOWN: {
        SdlWindow* w = find(event.button.windowID);
        intptr_t at = packPoint(event.button.x, event.button.y);
        if (event.button.button == SDL_BUTTON_LEFT)
          post(w, event.button.clicks == 2 ? kMessageLeftDoubleClick : kMessageLeftDown, 0, at);
        else if (event.button.button == SDL_BUTTON_RIGHT)
          post(w, kMessageRightDown, 0, at);
        break;
      }
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT)
          post(find(event.button.windowID), kMessageLeftUp, 0, packPoint(event.button.x, event.button.y));
        break;
      case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        // One notch is 120, and the sign survives the casts: one notch back arrives as -120 in
        // first. With flipped scrolling SDL reports the opposite sign, so it is turned back.
        int delta = event.wheel.y * 120;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
        post(find(event.wheel.windowID), kMessageMouseWheel, static_cast<uintptr_t>(static_cast<intptr_t>(delta)),
             packPoint(x, y));
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        std::int32_t key = virtualKeyFromSdl(event.key.keysym.sym);
        // A key without a virtual key sends no key message; text it types still arrives through
        // SDL_TEXTINPUT.
        if (key == 0) break;
        // Auto-repeat sends further key-down messages but counts as one press, so holding a key
        // does not flip its toggle in keyState.
        if (event.type == SDL_KEYDOWN && event.key.repeat == 0) ++pressCounts_[key];
        std::uint16_t mod = event.key.keysym.mod;
        intptr_t state = modifiers(mod);
        if (mod & KMOD_NUM) state |= kKeyStateNumLock;
        if (mod & KMOD_CAPS) state |= kKeyStateCapsLock;
        // The layout's own character of the key, when it types one.
        std::uint32_t sym = static_cast<std::uint32_t>(event.key.keysym.sym);
        // SDL marks keys without a character with the scancode bit. The A key gives 97, while F1
        // has that bit, Return is 13 and Delete is 127, so those three give 0.
        std::uint32_t character = (sym & SDLK_SCANCODE_MASK) == 0 && sym >= 32 && sym != 127 ? sym : 0;
        post(find(event.key.windowID), event.type == SDL_KEYDOWN ? kMessageKeyDown : kMessageKeyUp,
             static_cast<uintptr_t>(key), packKeyState(state, character));
        break;
      }
      case SDL_TEXTINPUT: {
        SdlWindow* w = find(event.text.windowID);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(event.text.text);
        while (*p != 0) {
          uint32_t code = *p;
          // The lead byte of a UTF-8 sequence tells how many bytes follow. For C3 A9 one follows:
          // C3 & 1F = 3, then 3 << 6 | 29 hex = 233, posted as a single character.
          int extra = code >= 0xf0 ? 3 : code >= 0xe0 ? 2 : code >= 0xc0 ? 1 : 0;
          code &= extra == 3 ? 0x07 : extra == 2 ? 0x0f : extra == 1 ? 0x1f : 0x7f;
          ++p;
          // Stopping at a byte that does not continue the sequence also stops at the closing zero,
          // so a text cut short is not read past its end.
          for (int i = 0; i < extra && (*p & 0xc0) == 0x80; ++i, ++p) code = code << 6 | (*p & 0x3f);
          post(w, kMessageCharacter, code);
        }
        break;
      }
      case SDL_DROPFILE: {
        SdlWindow* w = find(event.drop.windowID);
        if (w == nullptr) w = anyWindow();
        if (event.drop.file != nullptr) {
          const char* paths[1] = {event.drop.file};
          DroppedFiles* files = makeDroppedFiles(paths, 1);
          // SDL2 leaves the path string to whoever takes the event, so it is freed here, after the
          // record was made from it.
          SDL_free(event.drop.file);
          // Once posted, the record belongs to the receiving window, or to releaseUndeliverable if
          // that window goes first. With no window to take it, it is freed at once.
          if (files != nullptr && w != nullptr) post(w, kMessageFilesDropped, 0, reinterpret_cast<intptr_t>(files));
          else freeDroppedFiles(files);
        }
        break;
      }
      default:
        break;
    }
  }

  SdlDialogs dialogs_;
  uint32_t doorbellEvent_ = static_cast<uint32_t>(-1);
  // Presses of each virtual key, for the toggle of keys without a lock light.
  std::map<std::int32_t, std::uint32_t> pressCounts_;
};

}  // namespace

// The handle is lent: the window still owns it and destroys it. Null for a window of another back
// end and after the window was destroyed.
void* sdlWindowHandle(PlatformWindow* window) {
  auto* w = dynamic_cast<SdlWindow*>(window);
  return w != nullptr ? w->sdlWindow() : nullptr;
}

namespace {

bool setInEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as not set.
  return value != nullptr && value[0] != 0;
}

}  // namespace

std::unique_ptr<Platform> makeSdlPlatform(const char** error) {
  if (gSdlPlatformMade) {
    if (error) *error = "the window system is already in use";
    return nullptr;
  }
  // With no display SDL falls back to its off-screen driver, which plays into a window
  // nobody sees. A driver the user asks for by name is taken as it is.
  if (!setInEnvironment("SDL_VIDEODRIVER") && !setInEnvironment("DISPLAY") && !setInEnvironment("WAYLAND_DISPLAY")) {
    if (error) *error = "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return nullptr;
  }
  auto platform = std::make_unique<SdlPlatform>();
  if (!platform->init(error)) return nullptr;
  // Set only after init succeeded. On failure the platform is destroyed on return, which shuts SDL
  // down again and leaves the way open for another try.
  gSdlPlatformMade = true;
  return platform;
}

#else

void* sdlWindowHandle(PlatformWindow*) { return nullptr; }

std::unique_ptr<Platform> makeSdlPlatform(const char** error) {
  if (error) *error = "built without a window system";
  return nullptr;
}

#endif
