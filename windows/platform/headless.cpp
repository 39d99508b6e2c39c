/*
 * Plays a window system entirely in memory: painting lands in a pixel array, dialogs are answered
 * from queues, and timers fire on the caller's thread when they are polled. Running ManualTimers
 * register themselves in the platform's timers_ list; waitForEvents waits on the queue and then
 * calls fireDueTimers, which walks that list.
 */
#include "windows/platform/headless.h"

#include <algorithm>

#include "core/foundation/clock.h"
#include "windows/platform/virtual_keys.h"

void MemorySurface::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pixels_.assign(static_cast<std::size_t>(width_) * height_, 0x00ffffffu);
  clip_ = {0, 0, width_, height_};
}

bool MemorySurface::blit(const PixelImage& image, const PixelRect& area) {
  // Forced failures are used up first, so even a blit that would draw nothing takes one; blitAt
  // does the same.
  if (failBlits_ > 0) {
    --failBlits_;
    return false;
  }
  // Image and surface share one coordinate system here, so one rectangle serves as source and
  // target. Without the cuts to image, clip and surface the row writes could leave pixels_.
  PixelRect r = area.intersected({0, 0, image.width, image.height})
                    .intersected(clip_)
                    .intersected({0, 0, width_, height_});
  if (r.isEmpty() || image.bits == nullptr) return false;
  for (int y = r.top; y < r.bottom; ++y)
    readPixelsXrgb(image, y, r.left, r.right, &pixels_[static_cast<std::size_t>(y) * width_ + r.left]);
  ++blitCount_;
  return true;
}

bool MemorySurface::blitAt(const PixelImage& image, int x, int y) {
  if (failBlits_ > 0) {
    --failBlits_;
    return false;
  }
  PixelRect r = PixelRect{x, y, x + image.width, y + image.height}.intersected(clip_).intersected(
      {0, 0, width_, height_});
  if (r.isEmpty() || image.bits == nullptr) return false;
  // Subtracting x and y turns surface positions back into image ones. An unclipped image 10 wide
  // at x = -5 has r from 0 to 5, which reads its columns 5 up to 10.
  for (int row = r.top; row < r.bottom; ++row)
    readPixelsXrgb(image, row - y, r.left - x, r.right - x,
                   &pixels_[static_cast<std::size_t>(row) * width_ + r.left]);
  ++blitCount_;
  return true;
}

void MemorySurface::fillRect(const PixelRect& area, uint8_t red, uint8_t green, uint8_t blue) {
  PixelRect r = area.intersected(clip_).intersected({0, 0, width_, height_});
  uint32_t value = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
  for (int y = r.top; y < r.bottom; ++y)
    std::fill_n(&pixels_[static_cast<std::size_t>(y) * width_ + r.left], r.width(), value);
}

HeadlessWindow::HeadlessWindow(Platform& platform, const WindowOptions& options)
    : PlatformWindow(platform),
      width_(std::max(options.clientWidth, 0)),
      height_(std::max(options.clientHeight, 0)),
      visible_(options.visible),
      title_(options.title ? options.title : "") {
  surface_.resize(width_, height_);
}

PaintTarget* HeadlessWindow::acquireDc() {
  if (surfaceLost_) return nullptr;
  ++dcUses_;
  surface_.setClip(clientRect());
  return &surface_;
}

void HeadlessWindow::releaseDc() {
  if (dcUses_ > 0) --dcUses_;
  surface_.flush();
}

PixelRect HeadlessWindow::windowRect() const {
  if (fullScreen_) return {0, 0, width_, height_};
  // The side and bottom borders are kFrameLeft wide and the top is kFrameTop; moveTo takes off the
  // same amounts, so the two must change together.
  return {x_ - kFrameLeft, y_ - kFrameTop, x_ + width_ + kFrameLeft, y_ + height_ + kFrameLeft};
}

void HeadlessWindow::setClientSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // In full screen only the size to come back to changes; the surface stays as it is until
  // setFullScreen(false) applies it.
  if (fullScreen_) {
    savedWidth_ = width;
    savedHeight_ = height;
    return;
  }
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  surface_.resize(width_, height_);
  invalidate(nullptr);
  sendMessage(kMessageSize, 0, packPoint(width_, height_));
}

void HeadlessWindow::moveTo(const PixelRect& rect) {
  x_ = rect.left + kFrameLeft;
  y_ = rect.top + kFrameTop;
  setClientSize(rect.width() - 2 * kFrameLeft, rect.height() - kFrameTop - kFrameLeft);
}

bool HeadlessWindow::setFullScreen(bool on) {
  if (on == fullScreen_) return true;
  if (on) {
    savedWidth_ = width_;
    savedHeight_ = height_;
    PixelRect screen = platform().screenRect();
    // Must run before fullScreen_ is set, or setClientSize would only overwrite the saved size;
    // for the same reason the flag is cleared first on the way back.
    setClientSize(screen.width(), screen.height());
    fullScreen_ = true;
  } else {
    fullScreen_ = false;
    setClientSize(savedWidth_, savedHeight_);
  }
  return true;
}

bool HeadlessWindow::pointerPosition(int& x, int& y) const {
  x = pointerX_;
  y = pointerY_;
  return pointerOver_;
}

ManualTimer::~ManualTimer() { stop(); }

bool ManualTimer::start(uint32_t periodMs, std::function<void()> callback) {
  if (running_ || !callback) return false;
  callback_ = std::move(callback);
  schedule_.start(currentTime(), periodMs);
  running_ = true;
  platform_.timers_.push_back(this);
  return true;
}

void ManualTimer::stop() {
  if (!running_) return;
  running_ = false;
  callback_ = nullptr;
  auto& list = platform_.timers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool ManualTimer::fireIfDue(uint32_t now) {
  if (!running_ || !schedule_.fire(now)) return false;
  callback_();
  return true;
}

bool CannedDialogs::askYesNo(PlatformWindow*, const char* caption, const char* text) {
  asked_.push_back({"yesno", caption ? caption : "", text ? text : ""});
  // With no answer queued the question counts as answered no; it is recorded either way.
  if (yesNo_.empty()) return false;
  bool answer = yesNo_.front();
  yesNo_.pop_front();
  return answer;
}

void CannedDialogs::showWarning(PlatformWindow*, const char* caption, const char* text) {
  asked_.push_back({"warning", caption ? caption : "", text ? text : ""});
}

void CannedDialogs::showInformation(PlatformWindow*, const char* caption, const char* text) {
  asked_.push_back({"information", caption ? caption : "", text ? text : ""});
}

bool CannedDialogs::nextText(StringBuffer& out) {
  if (texts_.empty()) return false;
  std::string answer = texts_.front();
  texts_.pop_front();
  // A queued "\x01" plays the user cancelling: it is used up and out is left alone.
  if (answer == "\x01") return false;
  out.setText(answer.c_str());
  return out.isSet();
}

bool CannedDialogs::askText(PlatformWindow*, const char* caption, const char* prompt,
                            StringBuffer& out) {
  asked_.push_back({"text", caption ? caption : "", prompt ? prompt : ""});
  return nextText(out);
}

bool CannedDialogs::chooseFile(PlatformWindow*, bool save, const char* title, const char*,
                               StringBuffer& out) {
  asked_.push_back({save ? "save" : "open", title ? title : "", ""});
  return nextText(out);
}

// stop takes a timer out of timers_, so the loop runs over a copy. Once stopped, a timer's own
// destructor returns before it touches the platform.
HeadlessPlatform::~HeadlessPlatform() {
  // Timers still running may outlive the platform only as stopped objects.
  for (ManualTimer* timer : std::vector<ManualTimer*>(timers_)) timer->stop();
}

PlatformWindow* HeadlessPlatform::createWindow(const WindowOptions& options) {
  return adopt(std::make_unique<HeadlessWindow>(*this, options));
}

std::unique_ptr<PeriodicTimer> HeadlessPlatform::makePeriodicTimer() {
  // A null answer sends PlayTimer to its window timer instead.
  if (timersUnavailable_) return nullptr;
  return std::make_unique<ManualTimer>(*this);
}

std::unique_ptr<PaintTarget> HeadlessPlatform::makeScreenSurface(int width, int height) {
  auto surface = std::make_unique<MemorySurface>();
  surface->resize(width, height);
  surface->setBitsPerPixel(screenBits_);
  return surface;
}

std::uint16_t HeadlessPlatform::keyState(std::int32_t virtualKey) const {
  auto found = keyStates_.find(virtualKey);
  return found == keyStates_.end() ? 0 : found->second;
}

void HeadlessPlatform::setKeyState(std::int32_t virtualKey, bool down, bool toggled) {
  keyStates_[virtualKey] = static_cast<std::uint16_t>((down ? kKeyStateDownBit : 0) | (toggled ? kKeyStateToggledBit : 0));
}

int HeadlessPlatform::fireDueTimers() {
  uint32_t now = currentTime();
  int fired = 0;
  // A callback may start timers or stop and destroy other ones, so the walk uses a copy and skips
  // those no longer in timers_ before touching them; a timer started meanwhile waits for the next
  // call.
  for (ManualTimer* timer : std::vector<ManualTimer*>(timers_)) {
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
    if (timer->fireIfDue(now)) ++fired;
  }
  return fired;
}

void HeadlessPlatform::waitForEvents(int ms) {
  // The wait is capped at 20 ms, since due timers get their turn only after it: 500 or -1 becomes
  // 20, while 5 stays 5.
  queue().wait(ms < 0 || ms > 20 ? 20 : ms);
  fireDueTimers();
}
