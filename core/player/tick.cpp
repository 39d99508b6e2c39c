// The tick, the play timer, the cursor and the drawing path.
#include <cfenv>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/sound_mixer.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/player/player_scripting.h"
#include "core/player/sound_sync.h"

namespace {

// Drives the movie from the host's timer and brings the result to the window. Each tick settles
// how many frames to advance, from the clock or from the first timeline with live streamed sound,
// then steps a snapshot of the display's timelines that many times. nextFrameTime carries the
// schedule from tick to tick. Drawing goes through one offscreen bitmap that prepareDrawing makes
// on first use and copyToWindow copies out, while updateView hands frame, zoom and antialiasing to
// the display.
constexpr std::int32_t kTimelinesOnStack = 256;

// The display's timelines as they stand before a step: a frame may add or remove timelines while
// the step runs. Large stages spill to the heap, so no timeline is left out of a step.
class TimelineSnapshot {
 public:
  TimelineSnapshot() = default;
  // The destructor frees heap_, so a copy would free the same block twice.
  TimelineSnapshot(const TimelineSnapshot&) = delete;
  TimelineSnapshot& operator=(const TimelineSnapshot&) = delete;
  ~TimelineSnapshot() { freeMemory(heap_); }

  // Counts first and grows the buffer only past its capacity: 300 timelines allocate once, and a
  // later step with 280 reuses the block. Old entries need no copying, because collectTimelines
  // writes from index 0. Call data() again afterwards, as the buffer may have been replaced.
  std::int32_t take(Player& player) {
    std::int32_t total = 0;
    for (StageDisplay::TimelineEntry* e = player.display.timelines; e; e = e->next) ++total;
    if (total > capacity_) {
      auto* bigger = static_cast<Timeline**>(allocateMemory(sizeof(Timeline*) * static_cast<std::size_t>(total)));
      // Out of memory: the step takes what fits.
      if (bigger) {
        freeMemory(heap_);
        heap_ = bigger;
        capacity_ = total;
      }
    }
    count_ = player.collectTimelines(data(), capacity_);
    return count_;
  }
  Timeline** data() { return heap_ ? heap_ : stack_; }
  std::int32_t count() const { return count_; }

 private:
  Timeline* stack_[kTimelinesOnStack];
  Timeline** heap_ = nullptr;
  std::int32_t capacity_ = kTimelinesOnStack;
  std::int32_t count_ = 0;
};

// The floating-point environment of the engine (round to nearest) for the tick's duration.
class FloatModeScope {
 public:
  FloatModeScope() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  ~FloatModeScope() { std::fesetround(saved_); }

 private:
  int saved_;
};

}  // namespace

std::int32_t Player::frameDelay() const { return rootMovie.frameDelayMs > 0 ? rootMovie.frameDelayMs : 1; }

std::int32_t Player::aaShift() const {
  switch (static_cast<QualityMode>(quality)) {
    case QualityMode::Low: return 0;
    case QualityMode::Medium: return 1;
    default: return 2;
  }
}

std::int32_t Player::collectTimelines(Timeline** out, std::int32_t capacity) {
  std::int32_t n = 0;
  for (StageDisplay::TimelineEntry* e = display.timelines; e && n < capacity; e = e->next) out[n++] = e->timeline;
  return n;
}

// Compares addresses without touching the timeline, so it can be asked about one that has already
// been removed.
bool Player::displayHasTimeline(const Timeline* timeline) const {
  for (StageDisplay::TimelineEntry* e = display.timelines; e; e = e->next)
    if (e->timeline == timeline) return true;
  return false;
}

// From movie version 6 on, queued actions also run on ticks that advance no frame; older movies
// have theirs run at the end of each step in tick().
void Player::runActionsAfterTick() {
  Movie* running = currentMovie ? currentMovie : &rootMovie;
  if (running->movieVersion() >= 6) runPendingActions(0);
}

std::int32_t Player::soundLatencyFrames(std::uint32_t now, std::int32_t samplesPerFrame, std::int32_t rateCode) {
  tickDurations[tickDurationIndex] = timeDifference(now, nextFrameTime);
  tickDurationIndex = (tickDurationIndex + 1) % 5;
  std::int64_t sum = 0;
  std::int32_t largest = 0;
  for (std::int32_t d : tickDurations) {
    sum += d;
    if (d > largest) largest = d;
  }
  std::int32_t average = static_cast<std::int32_t>((sum - largest) / 4);
  if (average > 10 && average < 1000) {
    // Scales the samples to their count at rateCode 3, then to milliseconds at 44100 per second:
    // 3675 samples at code 3 give 36750 / 441 = 83, and 1837 at code 2 double to 3674 and give 83
    // too.
    std::int32_t shift = 3 - rateCode;
    std::int64_t scaled = shift >= 0 ? static_cast<std::int64_t>(samplesPerFrame) << shift
                                     : static_cast<std::int64_t>(samplesPerFrame) >> -shift;
    std::int64_t duration = scaled * 10 / 441;
    // A stream of at most 44 samples per frame has no duration in whole milliseconds: it adds
    // nothing.
    if (duration <= 0) return 0;
    std::int32_t delay = frameDelay();
    return static_cast<std::int32_t>((average + delay + delay / 2) / duration);
  }
  if (largest > 0)
    for (std::int32_t& d : tickDurations) d = 0;
  return 0;
}

void Player::tick() {
  if (corruptDataFlag) {
    checkCorruptData();
    return;
  }
  if (printInProgress) return;
  FloatModeScope floatMode;
  // These exits leave nextFrameTime alone, so a frame that falls due meanwhile is taken by a later
  // tick.
  if (timeLimitPromptUp || !movieReady || scriptDepth) return;
  std::uint32_t now = currentTime();
  std::int32_t n = 1;
  serviceTimelineSound(*this);
  // Media services and the local channel come with their subsystems.
  Timeline* syncTimeline = nullptr;
  TimelineSnapshot snapshot;
  if (soundSync) {
    std::int32_t count = snapshot.take(*this);
    Timeline** timelines = snapshot.data();
    StreamSyncState state;
    for (std::int32_t i = 0; i < count; ++i) {
      StreamSyncState s;
      if (soundSync->liveStreamChannel(*timelines[i], &s) && !soundSync->lastFillEmpty(*timelines[i])) {
        syncTimeline = timelines[i];
        state = s;
        break;
      }
    }
    if (syncTimeline) {
      // With the sound at frame 12 and the timeline at 10, behind starts at 2, for two steps. At 0
      // or less the picture has caught up with the sound, so the tick ends without a step and
      // without moving nextFrameTime.
      std::int32_t behind = state.streamFramePosition - syncTimeline->currentFrame;
      Movie* running = currentMovie ? currentMovie : &rootMovie;
      if (running->movieVersion() >= 6) behind += soundLatencyFrames(now, state.samplesPerFrame, state.rateCode);
      if (behind <= 0) {
        runActionsAfterTick();
        return;
      }
      n = behind;
    }
  }
  // A sync timeline overrides the clock, so the due time matters only without one. Script timers
  // and sound completions are still served between frames.
  if (!syncTimeline && !timeReached(now, nextFrameTime)) {
    if (scripting) {
      scripting->runIntervalTimers(true);
      scripting->runSoundCompletions();
    }
    runActionsAfterTick();
    return;
  }
  runActionsAfterTick();
  // Counted from now and not from the missed due time, so lateness is not made up: a tick due at
  // 1000 that runs at 1040 with a delay of 83 schedules 1123.
  nextFrameTime = timeAfter(now, static_cast<std::uint32_t>(frameDelay()));

  for (std::int32_t step = 0; step < n; ++step) {
    // Taken anew for each step, because the one before may have added or removed timelines. A
    // timeline added during a step is first advanced here in the next one.
    std::int32_t count = snapshot.take(*this);
    Timeline** timelines = snapshot.data();
    for (std::int32_t i = 0; i < count; ++i) {
      Timeline* t = timelines[i];
      // A timeline removed by an earlier one's frame is not advanced.
      if (i > 0 && !displayHasTimeline(t)) continue;
      // A timeline ahead of its own streamed sound waits for it.
      StreamSyncState s;
      // syncTimeline is exempt because n was computed from its own lag. A timeline whose stream
      // has run out of blocks also goes on, or it would wait for sound that is no longer coming.
      if (soundSync && t != syncTimeline && soundSync->liveStreamChannel(*t, &s) &&
          s.streamFramePosition < t->currentFrame && !soundSync->outOfBlocks(*t))
        continue;
      t->advance(1, false);
    }
    if (scripting) {
      scripting->runIntervalTimers(false);
      scripting->runSoundCompletions();
    }
    runPendingActions(0);
  }
  framesThisTick = n;
  if (scripting) scripting->collectWhenDue();
  hostUpdateWindow();

  if (autoQuality) {
    std::int32_t elapsed = timeDifference(currentTime(), now);
    std::int32_t delay = frameDelay();
    // Slot 0 counts slow ticks, slot 1 fast ones, slot 2 the total. With a delay of 80, a tick of
    // 90 or one with two steps is slow, 15 is fast (below 20), and 50 raises just the total.
    if (elapsed > delay || n > 1)
      ++qualityTickCounts[0];
    else if (elapsed < delay / 4)
      ++qualityTickCounts[1];
    ++qualityTickCounts[2];
    // Eleven ticks must pass between switches, which keeps the quality from flickering. More than
    // a third decides: 2 slow ticks of 5 give 6 > 5 and High drops to Low, while from any other
    // quality the fast ticks are weighed the same way to reach High.
    if (qualityTickCounts[2] > 4 && ticksSinceQualitySwitch > 10) {
      bool high = quality == static_cast<std::int32_t>(QualityMode::High);
      bool change = high ? 3 * qualityTickCounts[0] > qualityTickCounts[2] : 3 * qualityTickCounts[1] > qualityTickCounts[2];
      if (change) {
        quality = static_cast<std::int32_t>(high ? QualityMode::Low : QualityMode::High);
        ticksSinceQualitySwitch = 0;
        updateView(2);
      }
    }
    ++ticksSinceQualitySwitch;
  }
}

// Play timer ---------------------------------------------------------------------------------------------

void Player::startPlayTimer() {
  if (playTimerRunning) return;
  if (startHostTimer()) {
    playTimerRunning = 1;
    // Makes the first frame due at once.
    nextFrameTime = currentTime();
  }
}

bool Player::startHostTimer() {
  if (!movieReady) return false;
  nextFrameTime = 0;
  // The host timer fires about ten times per frame and tick() waits for nextFrameTime, so frames
  // start close to their due time. A delay of 83 gives an interval of 8; a delay of 5 gives 0,
  // raised to 1.
  std::int32_t interval = frameDelay() / 10;
  if (interval < 1) interval = 1;
  return hostStartPlayTimer(interval, kCaretBlinkMs);
}

void Player::stopPlayTimer() {
  if (!playTimerRunning) return;
  hostStopPlayTimer();
  playTimerRunning = 0;
  SoundMixer* mixer = core ? core->mixer : nullptr;
  for (StageDisplay::TimelineEntry* e = display.timelines; e; e = e->next) {
    bridge.stopStreamSound(*e->timeline);
    if (mixer) mixer->stopSoundsOf(e->timeline, nullptr);
  }
}

// Cursor -------------------------------------------------------------------------------------------------

CursorKind Player::chooseCursor() {
  CursorKind kind;
  if (mouseHidden) {
    kind = CursorKind::Hidden;
  } else if (display.trackedButton) {
    kind = CursorKind::Hand;  // the hand-cursor member reads true until script can say otherwise
  } else {
    kind = zoomRect.isEmpty() ? CursorKind::Arrow : CursorKind::Pan;
  }
  if (display.cursorHint == 1) {
    cursorKind = static_cast<std::int32_t>(CursorKind::Hand);
    return CursorKind::Hand;
  }
  if (display.cursorHint == 2) kind = CursorKind::TextBeam;
  cursorKind = static_cast<std::int32_t>(kind);
  return kind;
}

bool Player::showMouse(bool show) {
  bool wasVisible = !mouseHidden;
  mouseHidden = !show;
  hostSetCursor(chooseCursor());
  return wasVisible;
}

// Drawing ------------------------------------------------------------------------------------------------

bool Player::prepareDrawing(bool render) {
  if (!hostBeginDraw()) return false;
  // Every path from here ends with hostEndDraw, so the host's drawing is always closed.
  if (!offscreenBitmap) {
    Rect client;
    hostClientRect(&client);
    // An empty client area is no failure: the result is true with no bitmap, which is why
    // copyToWindow checks offscreenBitmap as well.
    if (client.isEmpty() || client.xmax <= client.xmin || client.ymax <= client.ymin) {
      hostEndDraw();
      return true;
    }
    RasterTarget* bitmap = hostCreateOffscreenBitmap(client.xmax - client.xmin, client.ymax - client.ymin);
    if (!bitmap || !bitmap->pixels) {
      if (bitmap) hostReleaseOffscreenBitmap(bitmap);
      hostEndDraw();
      return false;
    }
    offscreenBitmap = bitmap;
    display.setTargetBitmap(bitmap);
    updateView(0);
    display.viewChanged();
  }
  if (render) display.renderDirty();
  return hostEndDraw();
}

// A null area copies the whole bitmap. Without a usable bitmap the window gets the background
// colour; an area that misses the bitmap copies nothing.
void Player::copyToWindow(const Rect* area) {
  if (prepareDrawing(true) && offscreenBitmap && offscreenBitmap->pixels) {
    Rect r{0, offscreenBitmap->width, 0, offscreenBitmap->height};
    if (area) r = Rect::intersect(r, *area);
    if (r.isEmpty() || r.xmax <= r.xmin || r.ymax <= r.ymin) return;
    hostCopyToWindow(offscreenBitmap, r);
    return;
  }
  hostFillBackground(&display.backgroundColor);
}

namespace {

// totalDirty is converted to pixels before it joins paintedArea, which is already in pixels.
Rect pendingRedraw(StageDisplay& display) {
  display.updateBounds();
  Rect dirty;
  display.rectToPixels(display.totalDirty, dirty);
  return Rect::unite(dirty, display.paintedArea);
}

}  // namespace

void Player::redrawDirtyRegionNow() {
  Rect area = pendingRedraw(display);
  if (area.isEmpty()) return;
  copyToWindow(&area);
  display.paintedArea = Rect{};
}

// Only marks the window area for the host to repaint later, where redrawDirtyRegionNow renders and
// copies at once.
void Player::redrawDirtyRegion() {
  Rect area = pendingRedraw(display);
  if (!area.isEmpty()) hostInvalidateWindow(area);
  display.paintedArea = Rect{};
}

// View ---------------------------------------------------------------------------------------------------

void Player::checkViewResize() {
  Rect view;
  hostViewRect(&view);
  std::int32_t width, height;
  if ((viewMode & 0xf) == static_cast<std::int32_t>(ViewScaling::Unscaled) && !view.isEmpty()) {
    width = view.xmax - view.xmin;
    height = view.ymax - view.ymin;
    // The stage listeners' resize event comes with the script engine.
  } else {
    // Twips to pixels: 11000 / 20 = 550. The subtraction is done in 64 bits because extreme frame
    // edges could overflow 32.
    width = static_cast<std::int32_t>((static_cast<std::int64_t>(rootMovie.frameRect.xmax) - rootMovie.frameRect.xmin) / 20);
    height = static_cast<std::int32_t>((static_cast<std::int64_t>(rootMovie.frameRect.ymax) - rootMovie.frameRect.ymin) / 20);
  }
  lastViewSize[0] = width;
  lastViewSize[1] = height;
}

// Mode 1 also updates the window and mode 2 repaints the view; another value, such as the 0 from
// prepareDrawing, just sets the view. An unscaled view ignores zoomRect.
void Player::updateView(std::int32_t mode) {
  checkViewResize();
  Rect view;
  hostViewRect(&view);
  display.movingContent = rootMovie.frameCount >= 2 && !bestQuality ? 1 : 0;
  bool unscaled = (viewMode & 0xf) == static_cast<std::int32_t>(ViewScaling::Unscaled);
  display.setView(zoomRect.isEmpty() || unscaled ? rootMovie.frameRect : zoomRect, view, aaShift(), viewMode);
  if (mode == 1) hostUpdateWindow();
  if (mode == 2) hostRepaintView();
}

void Player::dropOffscreenBitmap() {
  if (offscreenBitmap) {
    // Detached first, so the display is not left pointing at a released bitmap. The next
    // prepareDrawing makes a new one at the client size of that moment.
    display.setTargetBitmap(nullptr);
    hostReleaseOffscreenBitmap(offscreenBitmap);
    offscreenBitmap = nullptr;
  }
  display.invalidateRect(display.stageArea);
}
