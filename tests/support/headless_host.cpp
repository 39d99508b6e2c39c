/*
 * Runs the player without a window: hook calls are logged or counted, drawing goes into a bitmap
 * this object owns, and time comes from a fake clock. On top of that, playFrames loads a movie and
 * for each frame delivers the input due, ticks, draws and passes a copy of the pixels to a sink.
 * renderFrames and renderFramesToPng differ only in that sink, which either collects the frames or
 * writes them out.
 */
#include "tests/support/headless_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/player/core_context.h"
#include "core/script/player_script_engine.h"
#include "tests/support/png_dump.h"

namespace {

std::string rectText(const Rect& r) {
  return std::to_string(r.xmin) + " " + std::to_string(r.xmax) + " " + std::to_string(r.ymin) + " " +
         std::to_string(r.ymax);
}

}  // namespace

namespace {

// Lets the fake clock advance with each reading while actions run, so that a script polling the
// time sees it move. Outside such a run the clock stands still until it is advanced by hand.
class HeadlessScriptEngine : public PlayerScriptEngine {
 public:
  explicit HeadlessScriptEngine(HeadlessHost* host) : PlayerScriptEngine(host), host_(host) {}
  void runPendingActions(std::int32_t nested) override {
    ScopedFakeClock* clock = host_->scriptClock;
    // Nested runs leave the step alone: setting it back to 0 when an inner run ends would stop the
    // clock for the rest of the outer one.
    if (clock && !nested) clock->setStepPerRead(HeadlessHost::kScriptClockStep);
    PlayerScriptEngine::runPendingActions(nested);
    if (clock && !nested) clock->setStepPerRead(0);
  }

 private:
  HeadlessHost* host_;
};

}  // namespace

HeadlessHost::HeadlessHost(CoreContext* core) : Player(core), scripts_(new HeadlessScriptEngine(this)) {}

HeadlessHost::~HeadlessHost() {
  // The script engine keeps a pointer to this host, so it goes first, while the host is still
  // whole.
  scripts_.reset();
  // The player releases its bitmap through the hook while this object still stands.
  dropOffscreenBitmap();
  freeMemory(bitmap_.pixels);
  bitmap_.pixels = nullptr;
}

// There is no user to ask, so the answer is yes at once; the counter shows a test that the
// question came up.
bool HeadlessHost::hostAskAbortScript() {
  ++abortQuestions;
  return true;
}

void HeadlessHost::setView(std::int32_t width, std::int32_t height) {
  view_ = Rect{0, width, 0, height};
  if (width <= 0 || height <= 0) view_ = Rect{};
  // The bitmap was made for the old view, so it is dropped before the new one takes effect. Its
  // pixel buffer stays and is used again if the size turns out the same.
  dropOffscreenBitmap();
  updateView(0);
}

void HeadlessHost::setViewToStage() {
  std::int32_t w = 0, h = 0;
  // When the movie has no stage size to give, the view stays as it was.
  if (rootMovie.stageSizePixels(&w, &h)) setView(w, h);
}

bool HeadlessHost::loadMovie(const std::vector<std::uint8_t>& bytes, const char* name) {
  if (!openMainMovie(name, false, nullptr)) return false;
  // The whole length is known, as for a local file: the stream buffer is made once.
  rootMovie.setExpectedLength(static_cast<std::int32_t>(bytes.size()));
  // Pieces are 1024 bytes and the last takes the rest: 2500 bytes go in as 1024, 1024 and 452.
  // Feeding stops at the first error.
  for (std::size_t at = 0; at < bytes.size(); at += 1024) {
    std::size_t n = bytes.size() - at < 1024 ? bytes.size() - at : 1024;
    feedMainMovie(bytes.data() + at, static_cast<std::int32_t>(n));
    if (rootMovie.errorCode) break;
  }
  finishMainMovie(rootMovie.errorCode == 0);
  // A missing error code is not enough: the header must have been read completely and no data
  // found damaged.
  return rootMovie.errorCode == 0 && rootMovie.headerScanned && !corruptDataFlag;
}

bool HeadlessHost::loadMovieFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The extra parentheses keep this line from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return loadMovie(bytes, path);
}

void HeadlessHost::tickAfter(ScopedFakeClock& clock, std::uint32_t ms) {
  clock.advance(ms);
  tick();
}

// Advances in tenths of the frame delay, for at most 12 ticks, until the current frame changes. A
// delay of 83 ms gives steps of 8 ms and at most 96 ms in all; delays below 10 ms use steps of 1.
// A movie that stays on its frame gives false.
bool HeadlessHost::runOneFrame(ScopedFakeClock& clock) {
  std::int32_t before = rootMovie.currentFrame;
  std::int32_t step = frameDelay() / 10;
  if (step < 1) step = 1;
  for (std::int32_t i = 0; i <= 11; ++i) {
    tickAfter(clock, static_cast<std::uint32_t>(step));
    if (rootMovie.currentFrame != before) return true;
  }
  return false;
}

bool HeadlessHost::writeFramePng(const char* directory, const char* name) const {
  if (!bitmap_.pixels) return false;
  return writePngOpaque(directory, name, bitmap_.pixels, bitmap_.width, bitmap_.height, bitmap_.rowBytes);
}

bool HeadlessHost::hostStartPlayTimer(std::int32_t tickIntervalMs, std::int32_t caretBlinkMs) {
  calls.push_back("startTimer " + std::to_string(tickIntervalMs) + " " + std::to_string(caretBlinkMs));
  timerInterval = tickIntervalMs;
  timerRunning = true;
  return true;
}

void HeadlessHost::hostStopPlayTimer() {
  calls.push_back("stopTimer");
  timerRunning = false;
}

void HeadlessHost::hostViewRect(Rect* out) { *out = view_; }
void HeadlessHost::hostClientRect(Rect* out) { *out = view_; }

// A null colour is logged as 0, which the log cannot tell from a packed colour of 0.
void HeadlessHost::hostFillBackground(const std::uint32_t* packedColor) {
  calls.push_back("fill " + std::to_string(packedColor ? *packedColor : 0));
}

bool HeadlessHost::hostSetCursor(CursorKind kind) {
  calls.push_back("cursor " + std::to_string(static_cast<int>(kind)));
  return true;
}

bool HeadlessHost::hostCommand(const char* command, const char* argument) {
  calls.push_back(std::string("command ") + (command ? command : "") + " " + (argument ? argument : ""));
  return false;
}

void HeadlessHost::hostRepaintView() {
  calls.push_back("repaint");
  Player::hostRepaintView();
}

void HeadlessHost::hostStageSize(std::int32_t width, std::int32_t height) {
  stageWidth = width;
  stageHeight = height;
  calls.push_back("stageSize " + std::to_string(width) + " " + std::to_string(height));
}

bool HeadlessHost::hostBeginDraw() {
  ++beginDraws;
  return beginDrawAnswer;
}

bool HeadlessHost::hostEndDraw() {
  ++endDraws;
  return true;
}

RasterTarget* HeadlessHost::hostCreateOffscreenBitmap(std::int32_t width, std::int32_t height) {
  calls.push_back("makeBitmap " + std::to_string(width) + " " + std::to_string(height));
  // One bitmap is lent out at a time, so a second request fails until the first is released. The
  // sides are checked before the buffer size is computed from them.
  if (failBitmap || bitmapOut_ || width <= 0 || height <= 0 || width > kLargestStageSide ||
      height > kLargestStageSide)
    return nullptr;
  // A buffer of the right size is used again with its old content; only a new one is zeroed.
  if (bitmap_.width != width || bitmap_.height != height || !bitmap_.pixels) {
    freeMemory(bitmap_.pixels);
    std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    bitmap_.pixels = static_cast<std::uint8_t*>(allocateMemory(bytes));
    // The pixels are null now, so the next request allocates again even if the size is unchanged.
    if (!bitmap_.pixels) return nullptr;
    std::memset(bitmap_.pixels, 0, bytes);
  }
  bitmap_.format = SurfaceFormat::Argb32;
  bitmap_.width = width;
  bitmap_.height = height;
  bitmap_.rowBytes = width * 4;
  bitmapOut_ = true;
  return &bitmap_;
}

// Ends only the loan. The pixels stay, so writeFramePng can still read the last frame.
void HeadlessHost::hostReleaseOffscreenBitmap(RasterTarget* bitmap) {
  if (bitmap == &bitmap_) bitmapOut_ = false;
}

void HeadlessHost::hostCopyToWindow(RasterTarget*, const Rect& pixels) {
  ++copies;
  calls.push_back("copy " + rectText(pixels));
}

void HeadlessHost::hostInvalidateWindow(const Rect& pixels) {
  calls.push_back("invalidate " + rectText(pixels));
  // The paint that follows an invalidation, at once.
  copyToWindow(&pixels);
}

namespace {

RenderedFrame captureFrame(const HeadlessHost& host) {
  RenderedFrame f;
  f.width = host.frameWidth();
  f.height = host.frameHeight();
  // The size is filled in but the pixels stay empty, which is how a caller recognises that nothing
  // was drawn.
  if (!host.framePixels()) return f;
  f.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 4);
  // Goes row by row because the source has its own row length, while the copy is packed at width
  // times 4 bytes.
  for (std::int32_t y = 0; y < f.height; ++y)
    std::memcpy(f.pixels.data() + static_cast<std::size_t>(y) * f.width * 4,
                host.framePixels() + static_cast<std::size_t>(y) * host.frameRowBytes(),
                static_cast<std::size_t>(f.width) * 4);
  return f;
}

}  // namespace

namespace {

// Plays the movie and hands each frame to the sink as it is drawn, so that no more than one frame
// is held however many are asked for. The sink answers false to stop with its own message.
template <typename Sink>
bool playFrames(const std::vector<std::uint8_t>& movie, const RenderFramesOptions& options, std::string* error,
                Sink&& sink) {
  if (options.frames < 0) {
    if (error) *error = "the frame count must not be negative";
    return false;
  }
  ScopedFakeClock clock(1000);
  CoreContext context;
  bool ok = true;
  {
    // The inner block destroys the host before the context and the clock it works with.
    HeadlessHost host(&context);
    host.scriptClock = &clock;
    host.setQuality(options.quality);
    host.setScaleMode(options.scaling);
    if (options.width > 0 && options.height > 0) host.setView(options.width, options.height);
    // The result is not used: the refusal asked for next says why a movie cannot play, and damaged
    // data is looked for in each pass below.
    host.loadMovie(movie);
    MovieRefusal refusal = host.mainMovieRefusal();
    if (refusal != MovieRefusal::None) {
      if (error) *error = std::string("cannot play the movie: ") + movieRefusalText(refusal);
      ok = false;
    } else {
      // The stage size comes from the movie, so this has to wait for the load.
      if (options.width <= 0 || options.height <= 0) host.setViewToStage();
      InputScriptPlayer input(host, &host.heldKeys);
      std::size_t nextEvent = 0;
      for (std::int32_t i = 0; i < options.frames; ++i) {
        // Input due at or before this frame goes in ahead of its tick. The walk stops at the first
        // event that is not due, so the list must be in frame order; an early event behind a later
        // one would be held back.
        while (nextEvent < options.input.size() && options.input[nextEvent].frame <= i)
          input.deliver(options.input[nextEvent++]);
        // Frame 0 is drawn as loaded, without a tick, so three frames advance the clock twice.
        if (i > 0) host.tickAfter(clock, static_cast<std::uint32_t>(host.frameDelay()));
        // The player stops on damaged data; the frames after it would all be the same.
        if (host.corruptDataFlag) {
          if (error) *error = "the movie's data is damaged at frame " + std::to_string(i);
          ok = false;
          break;
        }
        host.drawNow();
        if (!host.framePixels()) {
          if (error) *error = "no frame could be drawn";
          ok = false;
          break;
        }
        // Nobody reads the hook log here: it would only grow with the frame count.
        host.calls.clear();
        if (!sink(i, captureFrame(host))) {
          ok = false;
          break;
        }
      }
    }
  }
  return ok;
}

}  // namespace

bool renderFrames(const std::vector<std::uint8_t>& movie, const RenderFramesOptions& options,
                  std::vector<RenderedFrame>* frames, std::string* error) {
  // With a null list the movie is still played, for its success and error text alone. Frames
  // collected before a failure stay in the list.
  return playFrames(movie, options, error, [frames](std::int32_t, RenderedFrame&& frame) {
    if (frames) frames->push_back(std::move(frame));
    return true;
  });
}

bool writeFramePng(const RenderedFrame& frame, const char* directory, const char* name) {
  if (frame.pixels.empty()) return false;
  return writePngOpaque(directory, name, frame.pixels.data(), frame.width, frame.height, frame.width * 4);
}

bool renderFramesToPng(const std::vector<std::uint8_t>& movie, const RenderFramesOptions& options,
                       const char* directory, std::string* error) {
  // Each frame is written as soon as it is drawn.
  return playFrames(movie, options, error, [directory, error](std::int32_t i, RenderedFrame&& frame) {
    // The numbers are not padded, so f10.png sorts before f2.png. Files written before a failure
    // stay in the directory.
    std::string name = "f" + std::to_string(i) + ".png";
    if (writeFramePng(frame, directory, name.c_str())) return true;
    if (error) *error = std::string("cannot write ") + directory + "/" + name;
    return false;
  });
}
