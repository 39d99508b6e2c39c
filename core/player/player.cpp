/*
 * Builds and tears down a player, gives default answers for the host hooks, and carries requests
 * from movies, timelines and the display through the bridge. The root movie and the display
 * receive the bridge's address at construction and call back through it into the display, the
 * script engine or the player's own state. The script engine is optional: while scripting is null,
 * work meant for it is dropped or answered with a fallback. Nested timelines are made here over
 * bytes their movie has already received. Teardown order matters: downloads stop first, then the
 * movies go, and the core is let go last.
 */
#include "core/player/player.h"
#include "core/player/player_scripting.h"

#include <cstring>
#include <new>

#include "core/foundation/clock.h"
#include "core/foundation/memory.h"
#include "core/movie/clip_events.h"
#include "core/movie/timeline_layout.h"
#include "core/player/async_job.h"
#include "core/player/core_context.h"
#include "core/player/sound_sync.h"
#include "core/render/raster/raster_image.h"

// Construction and destruction ------------------------------------------------------------------------

Player::Player(CoreContext* context) : bridge(*this), rootMovie(context, &bridge), display(context), core(context) {
  // Set before addTimeline, so the display already has its way back to the player when it receives
  // its first timeline.
  display.host = &bridge;
  // Paired with removePlayer, the destructor's last step.
  if (core) core->addPlayer();
  rootMovie.display = &display;
  rootMovie.depth = 0;
  display.addTimeline(&rootMovie, nullptr);
  startTime = static_cast<double>(currentTime());
  // From the start there is a current movie to take a version from; the bridge answers -1 when
  // there is none.
  currentMovie = &rootMovie;
  setLevelStartVariable(&rootMovie);
  soundSync = playerStreamSoundSync();
}

Player::~Player() {
  // Set before anything is torn down, so a movie that asks playerClosing during its unload gets
  // true.
  closing = 1;
  // Downloads stop feeding the movies before the movies go.
  if (core && core->jobs) core->jobs->abortPlayerJobs(this);
  unloadAllMovies();
  clearFocusList();
  // unloadAllMovies deletes the other levels and the library movies, but the root is a member and
  // is only unloaded there. Its timeline has to be taken off the display separately.
  display.forgetTimeline(&rootMovie);
  if (offscreenBitmap) {
    // The display lets go of the bitmap before it is released, so it does not keep a target that
    // is gone.
    display.setTargetBitmap(nullptr);
    hostReleaseOffscreenBitmap(offscreenBitmap);
    offscreenBitmap = nullptr;
  }
  freeMemory(baseUrl);
  baseUrl = nullptr;
  if (core && core->jobs) core->jobs->sweep();
  // The sweep above still works through the core, so the player signs off only after it.
  if (core) core->removePlayer();
}

// Host hooks: the headless-safe base bodies --------------------------------------------------------------

bool Player::hostCaptionClashes(const char*) { return hostDefaultFalse(); }
void* Player::hostObject() { return nullptr; }
bool Player::hostStartPlayTimer(std::int32_t, std::int32_t) { return hostDefaultFalse(); }
void Player::hostStopPlayTimer() {}
void Player::hostOpenInBrowser(const char*, const char*, const char*, const char*) {}
// An empty view counts as containing no point: with this body mouseMove does not move a dragged
// clip, and PointerMoved goes out only by the version 6 rule for a held button.
void Player::hostViewRect(Rect* out) { *out = Rect{}; }
void Player::hostClientRect(Rect* out) { *out = Rect{}; }
bool Player::hostAskAbortScript() { return hostDefaultFalse(); }
void Player::hostFillBackground(const std::uint32_t*) {}
void Player::hostCapturePointer() {}
void Player::hostReleasePointer() {}
bool Player::hostSetCursor(CursorKind) { return hostDefaultFalse(); }
bool Player::hostBeginPrint(void*) { return hostDefaultFalse(); }
void Player::hostEndPrint(void*) {}
void Player::hostUpdateWindow() { redrawDirtyRegionNow(); }
void Player::hostRepaintView() { redrawDirtyRegion(); }
void Player::hostPrint(Timeline*, std::int32_t) {}
bool Player::hostWantsStreamData(UrlLoader*) { return hostDefaultFalse(); }
void Player::hostStreamData(UrlLoader*, const std::uint8_t*, std::int32_t) {}
void Player::hostStreamDone(UrlLoader*) {}
void Player::hostStageSize(std::int32_t, std::int32_t) {}
bool Player::hostResolveUrl(UrlRecord*, const char*) { return hostDefaultFalse(); }
// The same pointer comes back, not a copy, so the caller has nothing new to free.
const char* Player::hostMapUrl(const char* url) { return url; }
bool Player::hostBeginDraw() { return canDrawNow(); }
bool Player::hostEndDraw() { return true; }
bool Player::hostUrlBytesAreCodePage() { return hostDefaultFalse(); }
bool Player::hostPageUrl(char** outText, std::int32_t* outFlag) {
  // Both outputs are set even though the answer is false, so a caller that reads them anyway finds
  // defined values. Either pointer may be null.
  if (outText) *outText = nullptr;
  if (outFlag) *outFlag = 0;
  return false;
}
bool Player::hostIsKeyDown(std::int32_t) { return hostDefaultFalse(); }
bool Player::hostIsKeyToggled(std::int32_t) { return hostDefaultFalse(); }
RasterTarget* Player::hostCreateOffscreenBitmap(std::int32_t, std::int32_t) { return nullptr; }
void Player::hostReleaseOffscreenBitmap(RasterTarget*) {}
void Player::hostCopyToWindow(RasterTarget*, const Rect&) {}
void Player::hostInvalidateWindow(const Rect&) {}

void Player::clearBaseUrlOverride() {
  freeMemory(baseUrlOverride);
  // Cleared after the free, so a second call does not free the same text again.
  baseUrlOverride = nullptr;
}

// Without a script engine there is nothing queued.
void Player::runPendingActions(std::int32_t nested) {
  if (scripting) scripting->runPendingActions(nested);
  // Clips kept for their unload actions go once the outermost run is over.
  if (!nested) display.finishParkedRemovals();
}
void Player::setLevelStartVariable(Movie*) {}


// The bridge ---------------------------------------------------------------------------------------------

void PlayerBridge::setCorruptDataFlag() { player_.setCorruptDataFlag(); }
// Compared by address, since a depth of 0 alone does not prove that a movie is this player's root.
bool PlayerBridge::isPlayerRoot(const Movie& movie) const { return &movie == &player_.rootMovie; }
void PlayerBridge::hostStageSize(std::int32_t width, std::int32_t height) { player_.hostStageSize(width, height); }
bool PlayerBridge::movieReady() const { return player_.movieReady != 0; }
std::int32_t PlayerBridge::gotoFrame(Movie& movie, std::int32_t frame) { return movie.gotoFrame(frame, true); }

void PlayerBridge::startRootMovie(Movie& movie) {
  // Pointer input and mainMovieRefusal wait for this flag. It is set before the timer, the view
  // update and the first actions, so all of them run with a movie that counts as ready.
  player_.movieReady = 1;
  // With automatic quality, a movie of a single frame goes straight to high; for a longer one the
  // setting is left alone.
  if (movie.frameCount == 1 && player_.autoQuality) player_.quality = static_cast<std::int32_t>(QualityMode::High);
  player_.startPlayTimer();
  player_.updateView(2);
  player_.runPendingActions(0);
}

void PlayerBridge::updateView(std::int32_t reason) { player_.updateView(reason); }
void PlayerBridge::fireClipEvent(Movie& movie, ClipEvent event) { ::fireClipEvent(&movie, event); }
Movie* PlayerBridge::findLibraryMovie(std::int32_t level) { return player_.findLibraryMovieByRoot(level); }
void PlayerBridge::runToLastFrame(Movie& movie) { movie.runToFrame(movie.frameCount); }
bool PlayerBridge::playerClosing() const { return player_.closing != 0; }
std::int32_t PlayerBridge::runningVersion() const {
  // Unlike the mouse code's helper, this does not fall back to the root movie: -1 means that no
  // movie is current.
  return player_.currentMovie ? player_.currentMovie->movieVersion() : -1;
}

// The parent is the movie whose timeline holds this movie's node. The result is -1 for a movie
// that isn't placed, for a parent node without a timeline or movie, and when the parent timeline
// belongs to the same movie.
std::int32_t PlayerBridge::parentMovieVersion(const Movie& movie) const {
  DisplayNode* node = movie.node;
  if (!node || !node->parent || !node->parent->timeline || !node->parent->timeline->movie) return -1;
  Movie* parent = node->parent->timeline->movie;
  return parent == &movie ? -1 : parent->version;
}


DisplayNode* PlayerBridge::placeNode(DisplayNode* parent, const PlacementRecord& fields) {
  return player_.display.placeNode(parent, fields);
}

DisplayNode* PlayerBridge::moveNode(DisplayNode* parent, const PlacementRecord& fields) {
  return player_.display.moveNode(parent, fields);
}

bool PlayerBridge::removeAtDepth(DisplayNode* parent, std::int32_t depth) {
  return player_.display.removeAtDepth(parent, depth);
}

DisplayNode* PlayerBridge::placeLevelPlaceholder(Timeline& timeline, CharacterRecord* placeholder) {
  PlacementRecord r;
  // The record claims a matrix but none is filled in here, so the node gets the one a new
  // PlacementRecord starts with.
  r.flags = static_cast<std::uint32_t>(PlacementFlag::WithCharacter) | PlacementFlag::WithMatrix;
  r.character = placeholder;
  r.placingTimeline = &timeline;
  // The timeline's depth becomes the node's depth directly under the stage root, so levels stack
  // by their number.
  r.depth = timeline.depth;
  DisplayNode* node = player_.display.placeNode(&player_.display.root, r);
  // Only the node's side of the link is written here. If placing failed, the timeline is left
  // untouched and null goes back.
  if (node) node->timeline = &timeline;
  return node;
}

void PlayerBridge::setBackground(std::uint32_t packedColor, std::int32_t priority) {
  player_.display.setBackground(packedColor, priority);
}

void PlayerBridge::beginRebuild(DisplayNode* container) { player_.display.beginRebuild(container); }
void PlayerBridge::endRebuild() { player_.display.endRebuild(); }

// The first child at the depth gets the index and the search ends. A null parent or a depth
// without a child changes nothing.
void PlayerBridge::setTabOrder(DisplayNode* parent, std::int32_t depth, std::int32_t index) {
  if (!parent) return;
  for (DisplayNode* child = parent->firstChild; child; child = child->nextSibling) {
    if (child->depth == depth) {
      child->setFocusOrder(index);
      return;
    }
  }
}

void PlayerBridge::noteDeviceFontText() { player_.display.deviceText = 1; }

// Action queues belong to the script engine; without one the actions are dropped.
void PlayerBridge::queueFrameActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) {
  if (player_.scripting) player_.scripting->queueFrameActions(timeline, code, length);
}
void PlayerBridge::queueInitActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) {
  if (player_.scripting) player_.scripting->queueInitActions(timeline, code, length);
}
void PlayerBridge::queueInitActions(Movie& importer, const std::uint8_t* code, std::int32_t length) {
  if (player_.scripting) player_.scripting->queueInitActions(importer, code, length);
}
void PlayerBridge::fireClipEvent(Timeline& timeline, ClipEvent event) { ::fireClipEvent(&timeline, event); }

// True only if a handler ran. A node that merely refers to a timeline it doesn't own fires
// nothing.
bool PlayerBridge::fireRemovedEvent(DisplayNode* node) {
  return node && node->ownsTimeline && ::fireClipEvent(node->timeline, ClipEvent::Removed) != 0;
}

namespace {

// The engine's queues; null while the player has no script engine.
ActionSink* queuesOf(Player& player) { return player.scripting ? player.scripting->actionSink() : nullptr; }

}  // namespace

bool PlayerBridge::queueActions(ActionQueue* given, ActionQueueKind kind, Timeline* timeline, const std::uint8_t* code,
                                std::int32_t length, std::int32_t eventIndex, SecurityContext* context) {
  ActionSink* queues = queuesOf(player_);
  // False covers both a missing engine and a refusal by its queues, so the caller can't tell the
  // two apart.
  return queues && queues->queueActions(given, kind, timeline, code, length, eventIndex, context);
}

// The result is a set of event bits; 0 without an engine, which makes hasPointerHandlers answer
// false.
std::uint32_t PlayerBridge::handledEvents(Timeline* timeline) {
  ActionSink* queues = queuesOf(player_);
  return queues ? queues->handledEvents(timeline) : 0;
}

bool PlayerBridge::hasPointerHandlers(DisplayNode* node) {
  // One shared bit is enough: a clip that handles a single button-like event already counts as
  // having pointer handlers.
  return node && node->ownsTimeline && (handledEvents(node->timeline) & kButtonLikeEvents) != 0;
}

bool PlayerBridge::nodeMember(DisplayNode* node, NodeMember member, bool fallback) {
  if (!node || !node->ownsTimeline || !player_.scripting) return fallback;
  int answer = player_.scripting->nodeMember(node->timeline, member);
  // The same convention as Player::clipMember: -1 gives the fallback, 0 gives false, 1 gives true.
  return answer < 0 ? fallback : answer != 0;
}

DisplayNode* PlayerBridge::hitAreaOf(DisplayNode* node) {
  if (!node || !node->ownsTimeline || !player_.scripting) return nullptr;
  Timeline* area = player_.scripting->hitAreaOf(node->timeline);
  // A script can name a hit area that has since left the display, so the display is asked before
  // the area's node is read.
  return area && player_.displayHasTimeline(area) ? area->node : nullptr;
}

void PlayerBridge::constructClipClass(DisplayNode* node) {
  if (player_.scripting) player_.scripting->constructClipClass(node);
}
void PlayerBridge::queueConstruction(Timeline* timeline) {
  if (player_.scripting) player_.scripting->queueConstruction(timeline);
}
void PlayerBridge::cancelQueuedActions(Timeline* timeline, bool spareEvents, bool deferredToo) {
  if (player_.scripting) player_.scripting->cancelQueuedActions(timeline, spareEvents, deferredToo);
}
void PlayerBridge::forgetQueuedActions(Timeline* timeline) {
  if (player_.scripting) player_.scripting->forgetTimeline(timeline);
}
// Call this before the node is freed: the player and the script engine each keep pointers to
// nodes, and both must drop theirs.
void PlayerBridge::clearNodeReferences(DisplayNode* node) {
  player_.forgetNode(node);
  if (player_.scripting) player_.scripting->forgetNode(node);
}

// The limits are stored in the player, so they hold for all of its movies and the last call wins.
void PlayerBridge::setScriptLimits(std::int32_t recursionLimit, std::int32_t timeLimitMs) {
  player_.recursionLimit = recursionLimit;
  player_.scriptTimeLimit = timeLimitMs;
}

// Null means a character without a movie, a streamed character that is no nested timeline, or no
// memory. Otherwise the caller receives a new timeline, which destroyNodeTimeline deletes. Without
// a stream it gets no reader data and no handlers.
Timeline* PlayerBridge::createNodeTimeline(DisplayNode* node, const PlacementRecord& record, bool withStream) {
  CharacterRecord* character = record.character;
  if (!character || !character->movie) return nullptr;
  // Clip copies bring their own movie with the loader; until then they stay without a timeline.
  if (withStream && character->kind != CharacterKind::NestedTimeline) return nullptr;
  auto* t = new (std::nothrow) Timeline(player_.core);
  if (!t) return nullptr;
  Movie* owner = character->movie;
  t->movie = owner;
  t->display = &player_.display;
  t->node = node;
  t->depth = node->depth;
  if (withStream) {
    const std::uint8_t* data = owner->definitionData(character);
    std::int32_t length = nestedStreamLength(character);
    // The stream is cut to the bytes that have arrived: a definition at offset 900 with a length
    // of 300, in a movie with 1000 bytes so far, gets 100. An offset past the arrived bytes makes
    // room negative, and the length then becomes 0.
    std::int32_t room = data ? owner->bytesAvailable - character->dataOffset : 0;
    if (length > room) length = room;
    if (!data || length < 0) length = 0;
    t->reader = StreamReader(data, length, owner->movieVersion());
    // An offset of -1 marks a timeline whose definition data was not found; its reader is empty as
    // well.
    t->streamOffset = data ? character->dataOffset : -1;
    t->bytesAvailable = length;
    t->firstTagPosition = 0;
    // The count comes from the definition, not from the bytes at hand, so it can name more frames
    // than the cut stream contains.
    t->frameCount = nestedFrameCount(character);
    if (record.clipEventData && record.clipEventLength > 0) {
      t->clipEvents = new (std::nothrow) ClipEventHandlers(t);
      // If memory runs out here, the timeline is still returned, just without clip handlers.
      if (t->clipEvents) {
        // The handlers have to be added before anything fires, or the two events below would find
        // none. Setup goes ahead of Loaded.
        t->clipEvents->addBlock(record.clipEventData, record.clipEventLength, record.eventVersion,
                                record.securityContext);
        t->clipEvents->fire(ClipEvent::Setup, 0, false, false, nullptr);
        // A nested timeline's data came with its definition.
        t->clipEvents->fire(ClipEvent::Loaded, 0, false, false, nullptr);
      }
    }
  } else {
    // There are no frames of its own to run through, so it starts stopped.
    t->playing = 0;
  }
  // The engine hears of the timeline last, once its reader, frame count and handlers are in place,
  // and in both modes. Setup and Loaded have already fired by then.
  if (player_.scripting) player_.scripting->timelineMade(t);
  return t;
}

void PlayerBridge::destroyNodeTimeline(DisplayNode*, Timeline* timeline) { delete timeline; }

void PlayerBridge::refreshTransform(Timeline* timeline) {
  // The matrix is read from the node, so call this after the node's matrix has changed; a timeline
  // without a node is skipped.
  if (timeline && timeline->node) timeline->refreshTransformCache(timeline->node->matrix);
}

void PlayerBridge::gotoFrame(Timeline* timeline, std::int32_t frame) {
  if (timeline) timeline->gotoFrame(frame, true);
}

std::int32_t PlayerBridge::scriptDepth() const { return player_.scriptDepth; }

void PlayerBridge::jpegSharedTables(Timeline& timeline, const StreamReader& body) {
  if (timeline.movie) timeline.movie->readSharedJpegTables(body);
}

RasterImage* PlayerBridge::bitmapImage(Movie* movie, std::uint16_t id, bool* hasAlpha, bool* hasPixels) {
  RasterImage* image = movie ? movie->bitmapForFill(id) : nullptr;
  // On null the two outputs keep whatever the caller had in them, so test the result before
  // reading them.
  if (!image) return nullptr;
  // Pixels may be held as rows or as an external image; either one counts. An image can exist with
  // neither, and then it is returned with hasPixels false.
  if (hasPixels) *hasPixels = image->pixelRows != nullptr || image->externalImage != nullptr;
  if (hasAlpha) *hasAlpha = image->hasTransparency != 0;
  return image;
}
