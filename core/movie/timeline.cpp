/*
 * Plays one stream of tags: runTag reads a header at the reader's position, runs definition or
 * control work, then moves to the tag's end. Playback builds on that step: runToFrame repeats it
 * until enough frame ends have passed, gotoFrame adds rewinding and silent runs, and advance
 * drives gotoFrame once per tick. Drawing, scripts and most sound go through the TimelineStage,
 * which may be null. A nested timeline reads from its movie's buffer, so its data pointer is
 * renewed before use and positions are kept as offsets. The last part keeps scale and rotation in
 * a cache from which the node's matrix is rebuilt.
 */
#include "core/movie/timeline.h"

#include <cmath>

#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/movie_shared.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline_sound.h"
#include "core/movie/timeline_stage.h"

namespace {

// Codes listed here run even where control tags are skipped. Keep the list in step with the switch
// in runTag: a code listed here without a case there is passed over without effect.
bool isDefinitionTag(std::int32_t code) {
  switch (static_cast<TagCode>(code)) {
    case TagCode::StreamEnd:
    case TagCode::ShapeBasic:
    case TagCode::ShapeLargeTables:
    case TagCode::ShapeRGBA:
    case TagCode::CharacterRelease:
    case TagCode::BitmapJPEGSharedTables:
    case TagCode::BitmapZlib:
    case TagCode::BitmapJPEGComplete:
    case TagCode::BitmapJPEGWithAlpha:
    case TagCode::BitmapZlibRGBA:
    case TagCode::ButtonBasic:
    case TagCode::ButtonWithConditions:
    case TagCode::JPEGSharedTables:
    case TagCode::FontGlyphs:
    case TagCode::StaticText:
    case TagCode::StaticTextRGBA:
    case TagCode::FontCodeTable:
    case TagCode::FontCodeTableV2:
    case TagCode::SoundSample:
    case TagCode::ButtonTransitionSounds:
    case TagCode::ButtonChannelTransform:
    case TagCode::EditableText:
    case TagCode::NestedTimeline:
    case TagCode::ShapeMorphPair:
    case TagCode::FontComplete:
    case TagCode::ExportNames:
    case TagCode::ImportNames:
    case TagCode::VideoStreamHeader:
    case TagCode::ScriptGuardSettings: return true;
    default: return false;
  }
}

}  // namespace

namespace {

// The streamed-sound read-ahead reads and clears the flag on the pump thread under the mixer's lock.
void requestStreamRestart(Timeline& t) {
  // The timeline's own context wins over its movie's. With no mixer there is no lock to take, and
  // the flag is set directly.
  MovieShared* core = t.coreContext ? t.coreContext : (t.movie ? t.movie->coreContext : nullptr);
  SoundMixer* mixer = core ? core->mixer : nullptr;
  if (mixer) mixer->lock();
  t.streamRestart = 1;
  if (mixer) mixer->unlock();
}

}  // namespace

Timeline::Timeline(MovieShared* context) : coreContext(context) { resetPlayback(); }

// Stopping streamed sound and handing channels over come with the timeline's sound; the stage's
// forgetting of the timeline is the display's part of the node removal.
Timeline::~Timeline() { releaseTimelineSound(*this); }

// Returns the timeline to a state with no stream attached but set to play and loop. The caller has
// to supply reader data, first tag position and frame count afterwards.
void Timeline::resetPlayback() {
  rotation = 0;
  xAxisAngle = 0;
  yAxisAngle = 0;
  xScale = 100.0;
  yScale = 100.0;
  // The value -1 means that no frame end has been passed; the first one makes it 0.
  currentFrame = -1;
  ended = 0;
  frameNameOffset = -1;
  skipNextAdvance = 0;
  silentSeek = 0;
  bytesAvailable = 0;
  reader.data = nullptr;
  reader.dataLength = 0;
  reader.position = 0;
  frameCount = 0;
  errorCode = 0;
  // This must come before streamSound is overwritten, because the channel and descriptor it
  // releases are reachable only through that state.
  releaseTimelineSound(*this);
  streamSound = StreamSoundState();
  playing = 1;
  looping = 1;
  playRequested = 1;
}

TimelineStage* Timeline::stage() {
  // An override is returned without touching the cache. Only a successful cast is cached, so a
  // timeline whose movie has no host yet asks again on the next call.
  if (stageOverride) return stageOverride;
  if (!cachedStage_ && movie && movie->host()) cachedStage_ = dynamic_cast<TimelineStage*>(movie->host());
  return cachedStage_;
}

// Applies only to the movie's own main stream; timelines nested in a library still run their
// control tags.
bool Timeline::skipsControlTags() const {
  return movie && movie == this && movie->definitionsOnly && !(movie->loaderFlags & kLoadFlagStreamingSound);
}

const char* Timeline::frameName() const {
  // A nested stream's reader may still point into the movie's buffer from before it moved.
  const std::uint8_t* base = reader.data;
  if (streamOffset >= 0 && movie && movie != this) {
    const std::uint8_t* data = movie->streamData();
    base = data ? data + streamOffset : nullptr;
  }
  if (frameNameOffset < 0 || !base || frameNameOffset >= reader.dataLength) return nullptr;
  return reinterpret_cast<const char*>(base + frameNameOffset);
}

// Only the pointer changes: the reader's position is an offset and stays valid. If the movie has
// no data, the length becomes 0 to match the null pointer.
void Timeline::syncStream() {
  if (streamOffset < 0 || !movie || movie == this) return;
  const std::uint8_t* base = movie->streamData();
  reader.data = base ? base + streamOffset : nullptr;
  if (!base) reader.dataLength = 0;
}

// Tag dispatch ---------------------------------------------------------------------------------------

std::int32_t Timeline::runTag() {
  if (ended) return 2;
  syncStream();
  // Nothing has been read at this point, so a later call meets the same tag once the imports are
  // settled.
  if (movie && !(movie->loaderFlags & kLoadFlagStreamingSound) && !movie->importsSettled()) return 1;
  std::int32_t code = reader.readTagHeader(bytesAvailable);
  if (code == kReadBadData) {
    if (TimelineStage* s = stage()) s->setCorruptDataFlag();
    return -1;
  }
  if (code == kReadNeedMoreData) return 1;
  // Kept before dispatch because handlers move the reader. Resuming from this value passes the tag
  // whole, even if its body was read only in part or not at all.
  std::int32_t end = reader.tagEnd;
  if (isDefinitionTag(code)) {
    switch (static_cast<TagCode>(code)) {
      // This call still answers errorCode, normally 0; it is the next call that answers 2.
      case TagCode::StreamEnd: ended = 1; break;
      case TagCode::ShapeBasic:
      case TagCode::ShapeLargeTables:
      case TagCode::ShapeRGBA: defineShape(code); break;
      case TagCode::CharacterRelease:
        // The character id takes two bytes, so a shorter body is ignored rather than read into the
        // next tag.
        if (reader.tagEnd - reader.position >= 2 && movie) movie->deleteCharacter(reader.readU16());
        break;
      case TagCode::BitmapJPEGSharedTables:
      case TagCode::BitmapZlib:
      case TagCode::BitmapJPEGComplete:
      case TagCode::BitmapJPEGWithAlpha:
      case TagCode::BitmapZlibRGBA: defineBitmap(code); break;
      case TagCode::ButtonBasic:
      case TagCode::ButtonWithConditions: defineButton(code); break;
      case TagCode::JPEGSharedTables:
        if (TimelineStage* s = stage()) s->jpegSharedTables(*this, reader);
        break;
      case TagCode::FontGlyphs: defineGlyphFont(); break;
      case TagCode::StaticText:
      case TagCode::StaticTextRGBA: defineStaticText(code); break;
      case TagCode::FontCodeTable:
      case TagCode::FontCodeTableV2: attachFontCodeTable(code); break;
      case TagCode::SoundSample:
        if (TimelineStage* s = stage()) s->soundTag(*this, code, reader);
        break;
      case TagCode::ButtonTransitionSounds: attachButtonExtra(0); break;
      case TagCode::ButtonChannelTransform: attachButtonExtra(1); break;
      case TagCode::EditableText: defineEditableText(); break;
      case TagCode::NestedTimeline: defineNestedTimeline(); break;
      case TagCode::ShapeMorphPair: defineMorphShape(); break;
      case TagCode::FontComplete: defineCompleteFont(); break;
      case TagCode::ExportNames: doExportNames(); break;
      case TagCode::ImportNames: doImportNames(); break;
      case TagCode::VideoStreamHeader: defineVideoStream(); break;
      case TagCode::ScriptGuardSettings: doScriptGuardSettings(); break;
      default: break;
    }
    reader.position = end;
    return errorCode;
  }
  if (skipsControlTags()) {
    reader.position = end;
    return errorCode;
  }
  runControlTag(code);
  reader.position = end;
  return errorCode;
}

// Runs the tags that change the playing state or the display. It answers 0 in every case; runTag
// reports errorCode instead.
std::int32_t Timeline::runControlTag(std::int32_t code) {
  TimelineStage* s = stage();
  switch (static_cast<TagCode>(code)) {
    // Counted when the frame closes, so tags of frame 3 run while currentFrame is still 2.
    case TagCode::FrameEnd: ++currentFrame; break;
    case TagCode::FrameName: {
      // The name must end inside its tag.
      frameNameOffset = -1;
      // The scan is also bounded by the data held. If no terminator is found the offset stays -1,
      // so an earlier frame's name does not linger.
      for (std::int32_t i = reader.position; i < reader.tagEnd && i < reader.dataLength; ++i) {
        if (reader.data[i] == 0) {
          frameNameOffset = reader.position;
          break;
        }
      }
      break;
    }
    case TagCode::PlaceSimple: doPlaceSimple(); break;
    case TagCode::PlaceFlagged: doPlaceFlagged(); break;
    case TagCode::RemoveWithId:
    case TagCode::RemoveAtDepth: doRemove(code); break;
    case TagCode::StageColor:
      if (s && reader.tagEnd - reader.position >= 3) s->setBackground(reader.readPackedColor(false), 1);
      break;
    case TagCode::FrameActions:
      // Frames merely passed over on the way to a target do not queue their actions; the target
      // frame does.
      if (!silentSeek && s) s->queueFrameActions(*this, reader.data + reader.position, reader.tagEnd - reader.position);
      break;
    case TagCode::SoundTrigger:
    case TagCode::StreamSoundData:
      // While a stream channel plays, its read-ahead handles these tags itself, queuing triggers
      // and decoding blocks. Running them here as well would start the sounds twice.
      if (!silentSeek && s && !s->hasStreamChannel(*this)) s->soundTag(*this, code, reader);
      break;
    case TagCode::StreamSoundFormat:
    case TagCode::StreamSoundFormatV2:
      // Not held back by silentSeek: the format must be known when a later frame starts the
      // stream.
      if (s) s->soundTag(*this, code, reader);
      break;
    case TagCode::CharacterInitActions: queueCharacterInitActions(); break;
    case TagCode::VideoFrameBlock: storeVideoFrame(); break;
    case TagCode::TabOrder: doTabOrder(); break;
    default: break;
  }
  return 0;
}

// Frames ---------------------------------------------------------------------------------------------

std::int32_t Timeline::runToFrame(std::int32_t n) {
  std::int32_t answer = 0;
  // Nothing runs if frame n is already reached. After an answer of 1 the reader still stands at
  // the unread tag, so calling again with the same n resumes there.
  while (currentFrame < n) {
    answer = runTag();
    if (answer != 0) break;
  }
  return answer;
}

// Without seek, simply plays on to n. With seek, frames before n run silently and n runs normally;
// going back means replaying from the first tag. From frame 10 to 4, frames 0 to 3 are silent and
// 4 queues its actions. Seeking to the current frame runs no tags.
std::int32_t Timeline::gotoFrame(std::int32_t n, bool seek) {
  if (errorCode) return errorCode;
  if (movie && !movie->headerScanned) return 1;
  bool streamingLibrary = false;
  if (movie == this && movie->definitionsOnly) {
    // A library has nothing to play, so this counts as success. One loaded for streaming sound
    // does run, and needs no display node.
    if (!(movie->loaderFlags & kLoadFlagStreamingSound)) return 0;
    streamingLibrary = true;
  }
  if (removed) return 0;
  TimelineStage* s = stage();
  // A main timeline needs a node to hold its content. The placeholder character is created once
  // per movie and found again on later calls.
  if (!node && !streamingLibrary) {
    if (!s || !movie) return -2;
    CharacterRecord* placeholder = movie->findCharacter(kLevelRootPlaceholderId);
    if (!placeholder) {
      placeholder = movie->createCharacter(kLevelRootPlaceholderId);
      if (!placeholder) return -2;
      placeholder->kind = CharacterKind::LevelRootPlaceholder;
    }
    node = s->placeLevelPlaceholder(*this, placeholder);
    if (!node) return -2;
  }
  if (s) s->captureFocusedField();
  std::int32_t answer;
  if (!seek) {
    answer = runToFrame(n);
  } else if (n < currentFrame) {
    reader.position = firstTagPosition;
    currentFrame = -1;
    frameNameOffset = -1;
    // Without this, runTag would answer 2 at once and the replay would stop before its first tag.
    ended = 0;
    // The replay runs between beginRebuild and endRebuild, so the stage can tell it from ordinary
    // forward play.
    if (s) s->beginRebuild(node);
    silentSeek = 1;
    requestStreamRestart(*this);
    // The answer is dropped because the second run reports the outcome: a stream that ended early
    // answers 2 again.
    runToFrame(n - 1);
    silentSeek = 0;
    answer = runToFrame(n);
    if (s) s->endRebuild();
  } else {
    silentSeek = 1;
    requestStreamRestart(*this);
    runToFrame(n - 1);
    silentSeek = 0;
    answer = runToFrame(n);
  }
  if (s) s->clearFocusedField();
  return answer;
}

void Timeline::advance(std::int32_t frames, bool rebuild) {
  // Swallows exactly one call, including its clip event.
  if (skipNextAdvance) {
    skipNextAdvance = 0;
    return;
  }
  if (removed) return;
  TimelineStage* s = stage();
  // Sent before the playing test, so a stopped clip still gets its tick.
  if (s) s->fireClipEvent(*this, ClipEvent::FrameTick);
  if (!playing && !rebuild) return;
  std::int32_t target;
  if (rebuild) {
    target = currentFrame;
    // The target must lie below currentFrame for gotoFrame to take its rewinding branch. At frame
    // 5 the target is 5 and currentFrame becomes 6, so frame 5 is built again from the start.
    ++currentFrame;
  } else {
    target = currentFrame + frames;
    // Keeps a main timeline from running ahead of loading. With currentFrame 4 and framesLoaded 5,
    // the target 5 is still allowed, which lets the run reach the end tag.
    if (movie == this && target > movie->framesLoaded) target = movie->framesLoaded;
  }
  std::int32_t answer = gotoFrame(target, rebuild);
  // Data or imports are still awaited: playing stays on and the next tick continues from the same
  // tag.
  if (answer == 1) return;
  if (answer < 0) {
    if (s) s->stopStreamSound(*this);
    playing = 0;
  } else if (answer == 2) {
    if (s) s->stopStreamSound(*this);
    // A timeline of one frame stops here, as looping would only rebuild that frame on every tick.
    if (looping && currentFrame != 0)
      gotoFrame(0, true);
    else
      playing = 0;
  }
}

void Timeline::play(bool wrap) {
  // A timeline that does not loop would meet its end at once when played from its last frame, so
  // it first returns to frame 0. stopAt clears both play flags, which are therefore set
  // afterwards.
  if (wrap && !looping && currentFrame >= frameCount - 1) stopAt(0);
  requestStreamRestart(*this);
  playing = 1;
  playRequested = 1;
}

// Clears playRequested too, unlike the stops inside advance, which leave the request standing.
void Timeline::stop() {
  playing = 0;
  playRequested = 0;
  if (TimelineStage* s = stage()) s->stopStreamSound(*this);
}

void Timeline::stopAt(std::int32_t n) {
  stop();
  gotoFrame(n > 0 ? n : 0, true);
}

// Scans from the first tag, counting frame ends, so a name belongs to the frame whose end follows
// it. Names before firstFrame are passed over, which lets a caller look for a later duplicate.
// Answers -1 when nothing matches.
std::int32_t Timeline::findFrameByName(const char* name, std::int32_t firstFrame) {
  if (!name) return -1;
  syncStream();
  // The scan works on a copy, leaving the playback position alone.
  StreamReader r = reader;
  r.position = firstTagPosition;
  std::int32_t frame = 0;
  for (;;) {
    std::int32_t code = r.readTagHeader(bytesAvailable);
    if (code == kReadBadData) {
      if (TimelineStage* s = stage()) s->setCorruptDataFlag();
      return -1;
    }
    // Running out of data also counts as not found, so a name that has yet to arrive may be found
    // by a later call.
    if (code < 0 || code == tagValue(TagCode::StreamEnd)) return -1;
    if (code == tagValue(TagCode::FrameEnd)) {
      ++frame;
    } else if (code == tagValue(TagCode::FrameName) && frame >= firstFrame) {
      // Compare up to the name's terminator, which must lie inside the tag.
      std::int32_t i = r.position;
      const char* p = name;
      bool same = true;
      for (;; ++i, ++p) {
        if (i >= r.tagEnd || i >= r.dataLength) {
          same = false;
          break;
        }
        char c = static_cast<char>(r.data[i]);
        // Case is ignored for ASCII letters. The comparison precedes the terminator test, so
        // reaching a zero byte means both names ended together; a mere prefix fails.
        if (asciiToLower(c) != asciiToLower(*p)) {
          same = false;
          break;
        }
        if (c == 0) break;
      }
      if (same) return frame;
    }
    r.position = r.tagEnd;
  }
}

// Transform properties ---------------------------------------------------------------------------------

void Timeline::refreshTransformCache(const Matrix& m) {
  // Matrix entries are 16.16, so a = 32768 with b = 0 gives 50 percent. Lengths carry no sign: a
  // mirrored axis shows only in its angle.
  xScale = vectorLength(Point{m.a, m.b}) / 65536.0 * 100.0;
  yScale = vectorLength(Point{m.c, m.d}) / 65536.0 * 100.0;
  xAxisAngle = fixedAtan2(m.b, m.a);
  // The negated c makes this equal to the x axis angle for a plain rotation; any difference
  // between the two is skew or mirroring.
  yAxisAngle = fixedAtan2(-m.c, m.d);
  rotation = xAxisAngle / 65536.0;
}

// Other properties are ignored. The axis angles keep their values, so rebuildMatrixFromCache can
// still take the skew from them.
void Timeline::setCachedTransformProperty(std::int32_t property, double value) {
  if (property == kPropertyXScale) xScale = value;
  if (property == kPropertyYScale) yScale = value;
  if (property == kPropertyRotation) rotation = value;
}

namespace {

// A double as a 16.16 value, saturating, NaN as 0.
Fixed toFixed(double v) {
  // Only NaN differs from itself.
  if (!(v == v)) return 0;
  double scaled = std::floor(v * 65536.0 + 0.5);
  // Limits are tested before the cast, since converting an out-of-range double to an integer is
  // undefined.
  if (scaled >= 2147483647.0) return 0x7fffffff;
  if (scaled <= -2147483648.0) return static_cast<Fixed>(-2147483647 - 1);
  return static_cast<Fixed>(scaled);
}

}  // namespace

Matrix Timeline::rebuildMatrixFromCache(const Matrix& current) const {
  FixedAngle r = toFixed(rotation);
  // Skew is the gap between the cached axis angles and is added to the new rotation: with axes at
  // 10 and 25 degrees and rotation 40, the y axis goes to 55. Unsigned arithmetic lets angles wrap
  // without signed overflow.
  FixedAngle skew = static_cast<FixedAngle>(static_cast<std::uint32_t>(yAxisAngle) - static_cast<std::uint32_t>(xAxisAngle));
  FixedAngle rs = static_cast<FixedAngle>(static_cast<std::uint32_t>(r) + static_cast<std::uint32_t>(skew));
  Fixed x = toFixed(xScale / 100.0);
  Fixed y = toFixed(yScale / 100.0);
  Matrix m = current;
  m.a = fixedMultiply(x, fixedCos(r));
  m.b = fixedMultiply(x, fixedSin(r));
  m.c = static_cast<Fixed>(0u - static_cast<std::uint32_t>(fixedMultiply(y, fixedSin(rs))));
  m.d = fixedMultiply(y, fixedCos(rs));
  return m;
}

namespace {

void sizeInPixels(const Rect& b, double* width, double* height) {
  // An empty rectangle counts as size 0. Otherwise 20 units make a pixel, so a span of 400 is 20
  // pixels.
  if (b.isEmpty()) {
    *width = *height = 0;
    return;
  }
  *width = (static_cast<double>(b.xmax) - b.xmin) / 20.0;
  *height = (static_cast<double>(b.ymax) - b.ymin) / 20.0;
}

}  // namespace

// Scale and rotation go straight through the cache. Width and height are turned into scales by
// measuring the node, which therefore has to be placed.
void Timeline::setTransformProperty(std::int32_t property, double value) {
  TimelineStage* s = stage();
  PlacementRecord placed;
  DisplayNode* parent = nullptr;
  if (!s || !s->nodePlacement(node, &placed, &parent)) return;
  Matrix matrix = placed.matrix;
  if (property == kPropertyWidth || property == kPropertyHeight) {
    // Editable text fields change their own bounds; that comes with the text fields.
    if (placed.character && placed.character->kind == CharacterKind::EditableText) return;
    double width, height;
    // The present size must be taken before the scales are reset, as it is what keeps the other
    // dimension unchanged.
    sizeInPixels(s->nodeBounds(node), &width, &height);
    xScale = yScale = 100.0;
    matrix = rebuildMatrixFromCache(matrix);
    // The node really gets the 100 percent matrix for a moment, because nodeBounds measures it as
    // placed. Rotation and skew stay in, so the sizes are those of the turned shape's bounds.
    s->setNodeMatrix(node, matrix);
    double unscaledWidth, unscaledHeight;
    sizeInPixels(s->nodeBounds(node), &unscaledWidth, &unscaledHeight);
    bool isWidth = property == kPropertyWidth;
    double changed = isWidth ? unscaledWidth : unscaledHeight;
    double other = isWidth ? unscaledHeight : unscaledWidth;
    double otherSize = isWidth ? height : width;
    // An unscaled width of 80 and a wanted 120 give 150 percent; a height of 30 that measures 60
    // unscaled keeps 50. A zero extent gives scale 0 instead of a division by zero.
    double changedScale = changed != 0 ? 100.0 * value / changed : 0;
    double otherScale = other != 0 ? 100.0 * otherSize / other : 0;
    xScale = isWidth ? changedScale : otherScale;
    yScale = isWidth ? otherScale : changedScale;
  } else {
    setCachedTransformProperty(property, value);
  }
  s->setNodeMatrix(node, rebuildMatrixFromCache(matrix));
}

// The owning movie's export hides one of the same name in the secondary movie. Null if neither has
// it or no movie is set.
CharacterRecord* Timeline::lookupExport(const char* name) {
  CharacterRecord* r = movie ? movie->findExport(name) : nullptr;
  if (!r && secondaryMovie) r = secondaryMovie->findExport(name);
  return r;
}

// Same order of search as lookupExport, with the style flags passed unchanged to both movies.
CharacterRecord* Timeline::lookupFont(const char* name, std::uint32_t styleFlags) {
  CharacterRecord* r = movie ? movie->findFontByName(name, styleFlags) : nullptr;
  if (!r && secondaryMovie) r = secondaryMovie->findFontByName(name, styleFlags);
  return r;
}
