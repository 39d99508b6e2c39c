#pragma once
// The program around the player: its frame window, commands, full-screen mode, the
// movie from the command line or the program file, and the self-playing copy.
#include <cstdint>
#include <vector>

#include "windows/app/player_window.h"
#include "windows/host/embedded_movie.h"
#include "windows/host/frame_window.h"

class Platform;

// Frame commands.
inline constexpr uintptr_t kCommandOpenLocation = 20002;
inline constexpr uintptr_t kCommandExit = 20007;
inline constexpr uintptr_t kCommandAbout = 20017;
inline constexpr uintptr_t kCommandSaveAsProgram = 20047;
inline constexpr uintptr_t kCommandToggleFullScreen = 20048;
inline constexpr uintptr_t kCommandLeaveFullScreen = 20050;
inline constexpr uintptr_t kCommandCloseMovie = 20051;

enum class MovieOpenResult { Opened, CannotRead, Refused };

class PlayerApplication : public PlayerWindow {
 public:
  PlayerApplication(CoreContext* core, Platform* platform);
  ~PlayerApplication() override;

  // Makes the frame, attaches the player and opens the movie: the one named (a path), or
  // else the one stored in the program file. False when the frame cannot be made.
  bool createWindows(const char* movie);
  intptr_t frameWindowMessage(const WindowMessage& message);

  // Opens a movie file as the main movie, its bytes fed to level 0.
  MovieOpenResult openMovieFile(const char* path);
  // Bytes of a movie fed to level 0 in pieces as they arrive.
  bool openMovieBytes(const char* name, const std::uint8_t* bytes, std::size_t length);
  // The movie stored in the program file at programPath; answers the trailer's state
  // (Found only when the movie could be read).
  EmbeddedMovieState openEmbeddedMovie(const char* programPath);

  void showAbout();
  bool saveAsProgram();
  // The copy of the program playing the main movie written to target.
  bool saveAsProgramTo(const char* target);
  void setFullScreen(bool on);
  // The frame has no drawn menu bar: the wish is kept for full screen's end.
  void showMenuBar(bool show) { sizing.showMenuBar(show); }
  void setClientSize(int width, int height) override;
  void closeMovie();
  bool mainMovieComplete() const;

  PlatformWindow* frameWindow = nullptr;
  std::int32_t embeddedMovie = 0;
  std::int32_t paletteChecked = 0;
  FrameSizing sizing;
  // Keys are not turned into frame commands, so that every key is the movie's alone.
  bool skipAccelerators = false;
  // What the open-location command and a drop open; the main movie's bytes for the
  // self-playing copy.
  std::vector<std::uint8_t> mainMovieBytes;
  // A message for the user when the embedded movie was damaged or unreadable.
  EmbeddedMovieState embeddedState = EmbeddedMovieState::None;
  // Test support: exit once this many frames were played, writing the frame shown.
  long stopAtFrame = -1;
  const char* dumpFramePath = nullptr;
  bool holdAtStop = false;
  intptr_t handleMessage(const WindowMessage& message) override;
  bool held = false;  // stopped on the frame asked for: ticks still queued do nothing
  bool dumpFailed = false;
  MovieOpenResult commandLineResult = MovieOpenResult::Opened;
  // Why the last movie opened was refused.
  MovieRefusal refusal = MovieRefusal::None;
  // Damaged data ended a run that was to stop at a frame: the program ends with status 1.
  bool stoppedOnDamage = false;

 protected:
  void tickDone() override;

 private:
  class FrameProc : public WindowHandler {
   public:
    explicit FrameProc(PlayerApplication& app) : app_(app) {}
    intptr_t handleMessage(const WindowMessage& message) override { return app_.frameWindowMessage(message); }

   private:
    PlayerApplication& app_;
  };
  intptr_t commandForKey(const WindowMessage& message) const;

  Platform* platform_;
  FrameProc frameProc_;
};

// Writes the 32-bit image as a binary PPM (red, green, blue bytes); false on failure.
bool writeFramePpm(const char* path, const RasterTarget& image);

// The whole program after the arguments were read: the exit code.
int winMain(Platform& platform, const char* movie, long stopAtFrame, const char* dumpFrame,
            bool holdAtStop = false);
