#pragma once
// A player with no window: the view is a rectangle of chosen size, the off-screen bitmap is plain
// memory, ticks run on the fake clock, and every host hook the core calls is recorded.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/player/player.h"
#include "tests/support/input_script.h"

class CoreContext;
class PlayerScriptEngine;
class ScopedFakeClock;

class HeadlessHost : public Player {
 public:
  explicit HeadlessHost(CoreContext* core);
  ~HeadlessHost() override;

  // The view in pixels; 0 x 0 until set (setViewToStage after the header uses the stage size).
  void setView(std::int32_t width, std::int32_t height);
  void setViewToStage();
  void setScaleMode(ViewScaling scaling) { viewMode = (viewMode & ~0xf) | static_cast<std::int32_t>(scaling); }
  void setQuality(QualityMode mode) { quality = static_cast<std::int32_t>(mode); }

  // Opens the movie as level 0 from bytes, fed in 1024-byte pieces as an embedded movie is.
  // False when the bytes are not a movie the player can read.
  bool loadMovie(const std::vector<std::uint8_t>& bytes, const char* name = "movie");
  bool loadMovieFile(const char* path);

  // One tick after moving the clock on by ms.
  void tickAfter(ScopedFakeClock& clock, std::uint32_t ms);
  // Ticks at a tenth of the frame delay until the root movie's frame changes (at most one frame
  // delay and one tick more); answers whether it changed.
  bool runOneFrame(ScopedFakeClock& clock);

  // The frame as last drawn (32-bit pixels: blue, green, red, alpha bytes) and its size.
  const std::uint8_t* framePixels() const { return bitmap_.pixels; }
  std::int32_t frameWidth() const { return bitmap_.width; }
  std::int32_t frameHeight() const { return bitmap_.height; }
  std::int32_t frameRowBytes() const { return bitmap_.rowBytes; }
  // Brings the dirty area to the frame now.
  void drawNow() { redrawDirtyRegionNow(); }
  bool writeFramePng(const char* directory, const char* name) const;

  // Recorded hook calls, in order ("startTimer 6 400", "copy x0 x1 y0 y1", ...).
  std::vector<std::string> calls;
  std::int32_t timerInterval = 0;
  bool timerRunning = false;
  std::int32_t beginDraws = 0;
  std::int32_t endDraws = 0;
  std::int32_t copies = 0;
  std::int32_t stageWidth = 0;
  std::int32_t stageHeight = 0;
  bool beginDrawAnswer = true;
  bool failBitmap = false;

  // The script engine that plays the movie's actions.
  PlayerScriptEngine* scripts() const { return scripts_.get(); }
  // Scripts past the time limit are ended (nobody to ask); counted.
  std::int32_t abortQuestions = 0;
  // The fake clock stands still while a script runs, so an endless script would never reach
  // its time limit: with this clock set, every read during a script run moves it on.
  ScopedFakeClock* scriptClock = nullptr;
  static constexpr std::uint32_t kScriptClockStep = 250;

  // The keyboard as the delivered input left it (InputScriptPlayer given heldKeys), seen by
  // scripts while the view has the keyboard focus.
  HeldKeys heldKeys;
  bool keyboardFocus = true;

  bool hostStartPlayTimer(std::int32_t tickIntervalMs, std::int32_t caretBlinkMs) override;
  bool hostAskAbortScript() override;
  void hostStopPlayTimer() override;
  void hostViewRect(Rect* out) override;
  void hostClientRect(Rect* out) override;
  void hostFillBackground(const std::uint32_t* packedColor) override;
  bool hostSetCursor(CursorKind kind) override;
  // Recorded as "command <command> <argument>"; the headless host carries none out.
  bool hostCommand(const char* command, const char* argument) override;
  void hostRepaintView() override;
  void hostStageSize(std::int32_t width, std::int32_t height) override;
  bool hostBeginDraw() override;
  bool hostEndDraw() override;
  RasterTarget* hostCreateOffscreenBitmap(std::int32_t width, std::int32_t height) override;
  void hostReleaseOffscreenBitmap(RasterTarget* bitmap) override;
  void hostCopyToWindow(RasterTarget* bitmap, const Rect& pixels) override;
  void hostInvalidateWindow(const Rect& pixels) override;
  bool hostIsKeyDown(std::int32_t keyCode) override { return keyboardFocus && heldKeys.isDown(keyCode); }
  bool hostIsKeyToggled(std::int32_t keyCode) override { return keyboardFocus && heldKeys.isToggled(keyCode); }

 private:
  std::unique_ptr<PlayerScriptEngine> scripts_;
  Rect view_;
  RasterTarget bitmap_;
  bool bitmapOut_ = false;
};

// Plays a movie headless, one tick per frame delay on a fake clock, and hands each frame's pixels
// (after the frame's tags have run and the dirty area is drawn) to the sink. Frame 0 is the image
// after the first frame's tags and the input events of frame 0. A view of 0 x 0 is the movie's
// stage size. Answers false with a message when the player refuses the movie
// (Player::mainMovieRefusal), and when its data is found damaged, naming the frame (the frames
// before it were handed on).
struct RenderFramesOptions {
  std::int32_t frames = 1;
  std::int32_t width = 0;
  std::int32_t height = 0;
  ViewScaling scaling = ViewScaling::FitWhole;
  QualityMode quality = QualityMode::High;
  // Events delivered before the frame each names (after the frame before it was drawn).
  std::vector<InputEvent> input;
};

struct RenderedFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows of width x 4 bytes
};

bool renderFrames(const std::vector<std::uint8_t>& movie, const RenderFramesOptions& options,
                  std::vector<RenderedFrame>* frames, std::string* error);
// The same, writing directory/f<i>.png.
bool renderFramesToPng(const std::vector<std::uint8_t>& movie, const RenderFramesOptions& options,
                       const char* directory, std::string* error);
// A rendered frame as a PNG (32-bit, the frame's pixel order).
bool writeFramePng(const RenderedFrame& frame, const char* directory, const char* name);
