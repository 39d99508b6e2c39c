#pragma once
// The player bound to a window: the host hooks answered by the window, and the window's
// messages turned into player calls.
#include <cstdint>
#include <memory>

#include "core/player/player.h"
#include "core/render/raster/raster_context.h"
#include "windows/host/offscreen_dib.h"
#include "windows/host/play_timer.h"
#include "windows/platform/window.h"

class PlayerApplication;
class PlayerScriptEngine;

// A command's flag argument: a number is true when not 0, otherwise the words for yes count.
bool parseBooleanArgument(const char* text);

// The player's off-screen bitmap as the rasteriser sees it: the raster fields describe the
// image's pixel memory.
class OffscreenRaster : public RasterTarget {
 public:
  // An image of the chosen screen format, or 32-bit when forced or the choice is indexed.
  bool create(PlatformWindow* owner, int width, int height, bool force32);
  OffscreenDib dib;
};

// The player on this platform; nothing of its own yet.
class PlatformPlayer : public Player {
 public:
  explicit PlatformPlayer(CoreContext* core) : Player(core) {}
  virtual void platformHook() {}
};

class PlayerWindow : public PlatformPlayer, public WindowHandler {
 public:
  explicit PlayerWindow(CoreContext* core);
  ~PlayerWindow() override;

  // Takes over window's messages (the previous handler gets what the player does not
  // consume) and runs the play timer while a window is attached; null detaches.
  void attachWindow(PlatformWindow* window);
  PlatformWindow* window() const { return window_; }

  intptr_t handleMessage(const WindowMessage& message) override;
  void paint();
  PaintTarget* acquireDc();
  void releaseDc();
  void invalidateRect(const Rect& pixels);
  // The frame tick: one player tick, then the timer may post the next.
  void frameTick();
  // The player's key-down on this platform: key-down, and a key press for the keys that type no
  // character (the others arrive again as characters).
  void forwardKeyEvent(const KeyEvent& event);
  // The keyboard's state of a virtual key, only while the window has the focus (false otherwise).
  bool isKeyDown(std::int32_t virtualKey) const;
  bool isKeyToggled(std::int32_t virtualKey) const;
  bool hasFocus() const;

  // Host hooks.
  bool hostStartPlayTimer(std::int32_t tickIntervalMs, std::int32_t caretBlinkMs) override;
  void hostStopPlayTimer() override;
  void hostViewRect(Rect* out) override;
  void hostClientRect(Rect* out) override;
  void hostFillBackground(const std::uint32_t* packedColor) override;
  bool hostSetCursor(CursorKind kind) override;
  void hostStageSize(std::int32_t width, std::int32_t height) override;
  RasterTarget* hostCreateOffscreenBitmap(std::int32_t width, std::int32_t height) override;
  void hostReleaseOffscreenBitmap(RasterTarget* bitmap) override;
  void hostCopyToWindow(RasterTarget* bitmap, const Rect& pixels) override;
  void hostInvalidateWindow(const Rect& pixels) override;
  void hostCapturePointer() override;
  void hostReleasePointer() override;
  void hostReportCorruptData() override;
  // The movie's commands to the program: the window, full screen, scaling, the menu, keyboard
  // accelerators and starting a program from the folder beside the player. False for a text
  // that is no command, which then changes nothing.
  bool hostCommand(const char* command, const char* argument) override;
  // A script past the time limit is always ended: no prompt keeps the window waiting.
  bool hostAskAbortScript() override;
  // The movie's key codes are the virtual keys.
  bool hostIsKeyDown(std::int32_t keyCode) override { return isKeyDown(keyCode); }
  bool hostIsKeyToggled(std::int32_t keyCode) override { return isKeyToggled(keyCode); }

  // The client size the movie asks for; the application resizes its frame.
  virtual void setClientSize(int width, int height);

  PaintTarget* sharedDc = nullptr;
  int dcUseCount = 0;
  PlayerApplication* application = nullptr;
  PlayTimer playTimer;
  WindowHandler* previousHandler = nullptr;
  std::uint8_t composing = 0;
  // Off-screen images always 32-bit (frame dumps compare them with the headless renderer).
  bool force32BitImages = false;
  // Frames stepped by every tick so far.
  std::int64_t framesPlayed = 0;
  std::int32_t failedCopies = 0;
  // Lines a wheel notch scrolls (the system has no such setting here).
  std::int32_t wheelScrollLines = 3;

 protected:
  // After each frame tick.
  virtual void tickDone() {}
  intptr_t passOn(const WindowMessage& message);
  // Pointer, wheel, key and character messages as player calls (player_input.cpp); answers
  // whether the message was one of them, with its result.
  bool handleInputMessage(const WindowMessage& message, intptr_t* result);

 private:
  PlatformWindow* window_ = nullptr;
  std::unique_ptr<PlayerScriptEngine> scripts_;
  // What could not reach the window (a lost frame), painted again at the next tick.
  Rect lostArea_;
};
