#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "windows/platform/platform.h"

// An in-memory window surface: 0x00RRGGBB words, one per client pixel.
class MemorySurface : public PaintTarget {
 public:
  void resize(int width, int height);
  PixelRect clipBox() const override { return clip_; }
  bool blit(const PixelImage& image, const PixelRect& area) override;
  bool blitAt(const PixelImage& image, int x, int y) override;
  void fillRect(const PixelRect& area, uint8_t red, uint8_t green, uint8_t blue) override;
  void flush() override { ++flushCount_; }
  int bitsPerPixel() const override { return bitsPerPixel_; }

  void setClip(const PixelRect& clip) { clip_ = clip; }
  void setBitsPerPixel(int bits) { bitsPerPixel_ = bits; }
  // The next count blits fail (a driver that loses a frame).
  void failNextBlits(int count) { failBlits_ = count; }
  uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  int width() const { return width_; }
  int height() const { return height_; }
  int blitCount() const { return blitCount_; }
  int flushCount() const { return flushCount_; }
  const std::vector<uint32_t>& pixels() const { return pixels_; }

 private:
  std::vector<uint32_t> pixels_;
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 32;
  PixelRect clip_;
  int failBlits_ = 0;
  int blitCount_ = 0;
  int flushCount_ = 0;
};

class HeadlessWindow : public PlatformWindow {
 public:
  HeadlessWindow(Platform& platform, const WindowOptions& options);

  PaintTarget* acquireDc() override;
  void releaseDc() override;
  PixelRect clientRect() const override { return {0, 0, width_, height_}; }
  PixelRect windowRect() const override;
  void setClientSize(int width, int height) override;
  void moveTo(const PixelRect& windowRect) override;
  bool setFullScreen(bool on) override;
  bool isFullScreen() const override { return fullScreen_; }
  void show(bool visible) override { visible_ = visible; }
  bool isVisible() const override { return visible_; }
  void setTitle(const char* title) override { title_ = title ? title : ""; }
  bool setCursor(CursorShape shape) override {
    cursor_ = shape;
    return true;
  }
  bool pointerPosition(int& x, int& y) const override;
  bool hasFocus() const override { return focused_; }
  void setFocus() override { focused_ = true; }

  // Test controls.
  MemorySurface& surface() { return surface_; }
  void setPointer(int x, int y, bool overWindow) {
    pointerX_ = x;
    pointerY_ = y;
    pointerOver_ = overWindow;
  }
  void setFocused(bool focused) { focused_ = focused; }
  CursorShape cursor() const { return cursor_; }
  const std::string& title() const { return title_; }
  int dcUses() const { return dcUses_; }
  // The window has no surface for now (acquireDc answers null).
  void setSurfaceLost(bool lost) { surfaceLost_ = lost; }

  // Frame sizes around the client area, as a window manager would draw them.
  static constexpr int kFrameLeft = 4;
  static constexpr int kFrameTop = 24;

 private:
  MemorySurface surface_;
  int x_ = 100;
  int y_ = 100;
  int width_;
  int height_;
  int savedWidth_ = 0;
  int savedHeight_ = 0;
  bool fullScreen_ = false;
  bool visible_ = false;
  bool focused_ = false;
  bool surfaceLost_ = false;
  std::string title_;
  CursorShape cursor_ = CursorShape::Arrow;
  int pointerX_ = 0;
  int pointerY_ = 0;
  bool pointerOver_ = false;
  int dcUses_ = 0;
};

// A periodic timer driven by hand: HeadlessPlatform::fireDueTimers calls it when the
// (fake) clock passed its due time.
class ManualTimer : public PeriodicTimer {
 public:
  explicit ManualTimer(class HeadlessPlatform& platform) : platform_(platform) {}
  ~ManualTimer() override;
  bool start(uint32_t periodMs, std::function<void()> callback) override;
  void stop() override;
  bool running() const override { return running_; }
  // Calls the callback when due; true when it did.
  bool fireIfDue(uint32_t now);
  uint32_t period() const { return schedule_.period(); }

 private:
  HeadlessPlatform& platform_;
  PeriodicSchedule schedule_;
  std::function<void()> callback_;
  bool running_ = false;
};

// Dialog answers given in advance; every question asked is recorded.
class CannedDialogs : public Dialogs {
 public:
  struct Asked {
    std::string kind;
    std::string caption;
    std::string text;
  };
  bool askYesNo(PlatformWindow* owner, const char* caption, const char* text) override;
  void showWarning(PlatformWindow* owner, const char* caption, const char* text) override;
  void showInformation(PlatformWindow* owner, const char* caption, const char* text) override;
  bool askText(PlatformWindow* owner, const char* caption, const char* prompt,
               StringBuffer& out) override;
  bool chooseFile(PlatformWindow* owner, bool save, const char* title, const char* pattern,
                  StringBuffer& out) override;

  void answerYesNo(bool yes) { yesNo_.push_back(yes); }
  // Null: the user cancels.
  void answerText(const char* text) { texts_.push_back(text ? text : std::string("\x01")); }
  const std::vector<Asked>& asked() const { return asked_; }

 private:
  bool nextText(StringBuffer& out);
  std::deque<bool> yesNo_;
  std::deque<std::string> texts_;
  std::vector<Asked> asked_;
};

// The back end for tests and CI: no window system, the clock is whatever
// currentTime answers (a fake clock in tests), timers fire when the test says.
class HeadlessPlatform : public Platform {
 public:
  HeadlessPlatform() = default;
  ~HeadlessPlatform() override;

  PlatformWindow* createWindow(const WindowOptions& options) override;
  std::unique_ptr<PeriodicTimer> makePeriodicTimer() override;
  std::unique_ptr<PaintTarget> makeScreenSurface(int width, int height) override;
  Dialogs& dialogs() override { return dialogs_; }
  int screenBitsPerPixel() const override { return screenBits_; }
  PixelRect screenRect() const override { return {0, 0, 1920, 1080}; }
  std::uint16_t keyState(std::int32_t virtualKey) const override;
  // The keyboard as the test sets it; every other key is up and not toggled.
  void setKeyState(std::int32_t virtualKey, bool down, bool toggled);

  CannedDialogs& cannedDialogs() { return dialogs_; }
  void setScreenBitsPerPixel(int bits) { screenBits_ = bits; }
  // Periodic timers cannot be made while set (to test the fall-back).
  void setTimersUnavailable(bool unavailable) { timersUnavailable_ = unavailable; }
  // Calls every periodic timer due at currentTime; answers how many fired.
  int fireDueTimers();

 protected:
  void pumpEvents() override { fireDueTimers(); }
  void waitForEvents(int ms) override;

 private:
  friend class ManualTimer;
  CannedDialogs dialogs_;
  std::vector<ManualTimer*> timers_;
  int screenBits_ = 32;
  bool timersUnavailable_ = false;
  std::map<std::int32_t, std::uint16_t> keyStates_;
};
