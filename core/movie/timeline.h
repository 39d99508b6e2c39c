#pragma once
#include <cstdint>

#include "core/foundation/fixed.h"
#include "core/foundation/geometry.h"
#include "core/movie/stream_reader.h"
#include "core/movie/sound_channel.h"

class ActionQueue;
class DisplayNode;
class Movie;
struct MovieShared;
class PlaybackTiming;
class ScriptObject;
class StageDisplay;
class TimelineStage;
struct CharacterRecord;
struct ClipEventHandlers;


// Streamed-sound state; filled by the streamed-sound code.
struct StreamSoundState {
  std::int32_t buffering = 1;
  std::int32_t streamEnded = 0;
  std::int32_t playbackFormat = 0;
  std::int32_t streamFrame = 0;
  std::int32_t readAhead = 0;
  void* descriptor = nullptr;
  void* channel = nullptr;
};

// Clip properties the cached transform serves.
inline constexpr std::int32_t kPropertyXScale = 2;
inline constexpr std::int32_t kPropertyYScale = 3;
inline constexpr std::int32_t kPropertyWidth = 8;
inline constexpr std::int32_t kPropertyHeight = 9;
inline constexpr std::int32_t kPropertyRotation = 10;

// The player of one tag stream: the main stream of a Movie (which derives from it) or the stream of a
// nested timeline placed on the stage.
class Timeline {
 public:
  explicit Timeline(MovieShared* context = nullptr);
  virtual ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  void resetPlayback();

  // 0 after a tag, 2 once ended, 1 while data is short or imports are pending, -1 on bad data (or
  // the errorCode when it is set).
  std::int32_t runTag();
  std::int32_t runToFrame(std::int32_t n);
  std::int32_t gotoFrame(std::int32_t n, bool seek);
  void advance(std::int32_t frames, bool rebuild);
  void play(bool wrap);
  void stop();
  void stopAt(std::int32_t n);
  std::int32_t findFrameByName(const char* name, std::int32_t firstFrame);

  // Placement and definition tags; each acts on the reader positioned at the tag body.
  void doPlaceSimple();
  void doPlaceFlagged();
  void doRemove(std::int32_t code);
  void doTabOrder();
  void defineShape(std::int32_t code);
  void defineMorphShape();
  void defineButton(std::int32_t code);
  void attachButtonExtra(std::int32_t which);
  void queueCharacterInitActions();
  void defineNestedTimeline();
  void doExportNames();
  void doImportNames();
  void defineVideoStream();
  void storeVideoFrame();
  void defineGlyphFont();
  void defineCompleteFont();
  void attachFontCodeTable(std::int32_t code);
  void defineStaticText(std::int32_t code);
  void defineEditableText();
  void defineBitmap(std::int32_t code);
  void doScriptGuardSettings();
  // Script's clip operations. duplicateClip places a copy of the source clip under the source's
  // parent at depth (null when nothing was placed); removeClip empties the clip's depth or, with
  // keepPlace, leaves an empty clip there with the old placement.
  DisplayNode* duplicateClip(Timeline* source, const char* name, std::int32_t depth, ScriptObject* initializer);
  void removeClip(Timeline* clip, bool keepPlace);
  // Walks tag headers from data until the end tag: the length up to the end of its header, or 0
  // on corrupt data.
  std::int32_t nestedStreamLength(const std::uint8_t* data, std::int32_t available);

  // The cached transform of the clip properties.
  void refreshTransformCache(const Matrix& nodeMatrix);
  // Sets x scale, y scale or rotation in the cache and answers the matrix rebuilt from it (the
  // translation of `current` is kept).
  Matrix rebuildMatrixFromCache(const Matrix& current) const;
  void setCachedTransformProperty(std::int32_t property, double value);
  // x scale, y scale, rotation, width or height (pixels) of the timeline's own node.
  void setTransformProperty(std::int32_t property, double value);

  // The owning movie's export or font, else the secondary movie's.
  CharacterRecord* lookupExport(const char* name);
  CharacterRecord* lookupFont(const char* name, std::uint32_t styleFlags);

  // What the timeline calls into: the stage interface set on the timeline, else the one its owning
  // movie's host offers.
  TimelineStage* stage();
  // The timeline runs as a library's main timeline: control tags are skipped.
  bool skipsControlTags() const;

  StreamReader reader;  // the tag stream; version -1 and no limit at construction
  std::int32_t playing = 0;
  std::int32_t looping = 0;
  std::int32_t playRequested = 0;
  std::int32_t loadedFired = 0;
  Movie* movie = nullptr;  // owning movie (a Movie: itself)
  Movie* secondaryMovie = nullptr;
  Timeline* nextTimeline = nullptr;  // the stage display's list of timelines
  Movie* nextLevel = nullptr;        // a movie's link in its player's level or library list
  // A nested stream's offset in its movie's stream data (-1: the reader's data is the timeline's
  // own). The movie's buffer moves while data arrives, so the reader is re-pointed before use.
  std::int32_t streamOffset = -1;
  void syncStream();
  std::int32_t firstTagPosition = 0;
  std::int32_t bytesAvailable = 0;
  std::int32_t ended = 0;
  std::int32_t currentFrame = -1;
  std::int32_t skipNextAdvance = 0;
  std::int32_t silentSeek = 0;
  std::int32_t streamRestart = 0;
  std::int32_t latencyPending = 0;
  std::int32_t frameCount = 0;
  std::int32_t errorCode = 0;
  std::int32_t depth = 0;
  // The current frame's name as an offset into the reader's data (-1: none); the stream buffer moves
  // while data arrives, so no pointer is kept.
  std::int32_t frameNameOffset = -1;
  const char* frameName() const;
  StageDisplay* display = nullptr;
  DisplayNode* node = nullptr;
  ClipEventHandlers* clipEvents = nullptr;
  StreamSoundState streamSound;
  SoundTransform soundTransform;
  std::int32_t removed = 0;
  std::uint32_t firedEvents = 0;
  // Cached transform: degrees and percentages for the clip properties.
  double rotation = 0;
  FixedAngle xAxisAngle = 0;
  FixedAngle yAxisAngle = 0;
  double xScale = 100.0;
  double yScale = 100.0;
  ScriptObject* pendingVariables = nullptr;
  ScriptObject* scriptObject = nullptr;  // comes with the script engine
  PlaybackTiming* playbackTiming = nullptr;
  void* mediaSources[2] = {nullptr, nullptr};
  MovieShared* coreContext = nullptr;
  ActionQueue* parkedQueues[4] = {nullptr, nullptr, nullptr, nullptr};
  // Set by whoever drives the timeline without a player (tests, tools); else the owning movie's
  // host gives it.
  TimelineStage* stageOverride = nullptr;

 private:
  std::int32_t runControlTag(std::int32_t code);
  TimelineStage* cachedStage_ = nullptr;
};
