#pragma once
#include <cstdint>

#include "core/movie/clip_event.h"

class Movie;

// What a Movie needs from its player, its script object and the security layer. The player
// implements it; every operation has a neutral answer so a movie works without one.
class MovieHost {
 public:
  virtual ~MovieHost() = default;

  // Player::setCorruptDataFlag.
  virtual void setCorruptDataFlag() {}
  // The movie is the player's level-0 movie.
  virtual bool isPlayerRoot(const Movie&) const { return false; }
  // Player::hostStageSize, told once the root movie's frame header is read.
  virtual void hostStageSize(std::int32_t /*width*/, std::int32_t /*height*/) {}
  // Player.movieReady.
  virtual bool movieReady() const { return false; }
  // Timeline::gotoFrame (frame, seek allowed) on the movie; non-zero while the frame cannot be shown.
  virtual std::int32_t gotoFrame(Movie&, std::int32_t /*frame*/) { return 0; }
  // The root movie may play: movie ready, quality of one-frame movies, pointer, play timer,
  // updateView (2) and the pending actions.
  virtual void startRootMovie(Movie&) {}
  // Player::updateView (reason) while the root movie waits for its first frame.
  virtual void updateView(std::int32_t /*reason*/) {}
  // A clip event (deferred) on the movie's clip events.
  virtual void fireClipEvent(Movie&, ClipEvent) {}
  // The header's version is known: URL text conversion, the security context with its version
  // (trusted for JPEG and MP3 loads) and the URL's query variables.
  virtual void onHeaderVersion(Movie&, std::int32_t /*oldVersion*/, std::int32_t /*newVersion*/) {}
  // Any movie may access this one (JPEG and MP3 loads).
  virtual void markTrusted(Movie&) {}
  // Version of the movie of the parent of the movie's node; -1 while the movie has no node.
  virtual std::int32_t parentMovieVersion(const Movie&) const { return -1; }
  // The field that shows the movie as an inline image learns its stage size.
  virtual void inlineImageLoaded(Movie&, std::int32_t /*width*/, std::int32_t /*height*/) {}
  // Companion download: the size the loader announced.
  virtual void companionExpectedLength(std::int32_t) {}
  // Companion download: the bytes received so far.
  virtual void companionBytesLoaded(std::int32_t) {}
  // Companion download complete: the host takes the block (freeMemory) and its length.
  virtual void companionDataComplete(std::uint8_t* data, std::int32_t /*length*/);
  // Object load: a block for the target's native stream consumer (null at the end).
  virtual void objectStreamData(Movie&, const std::uint8_t*, std::int32_t, std::int32_t /*expected*/) {}
  // The target object's bytes-loaded property.
  virtual void setBytesLoaded(Movie&, std::int32_t) {}
  // The library movie with that level id (Player::findLibraryMovieByRoot).
  virtual Movie* findLibraryMovie(std::int32_t /*level*/) { return nullptr; }
  // Asks whether the importer may take names of the exporter; answers later through
  // Movie::onImportPermission. False when the request cannot be made (the import is refused).
  virtual bool requestImportPermission(Movie& /*importer*/, Movie& /*exporter*/) { return false; }
  // Both movies have a security context (imports need them).
  virtual bool haveSecurityContexts(const Movie&, const Movie&) const { return false; }
  // Queues character initialisation actions of an imported movie on the initialisation queue.
  virtual void queueInitActions(Movie& /*importer*/, const std::uint8_t* /*code*/, std::int32_t /*length*/) {}
  // Timeline::runToFrame (frame count) of a definitions-only library movie.
  virtual void runToLastFrame(Movie&) {}
  // Loaded text: Player::useSystemCodePage, Player.loadedDataSeen, and decodeUrlChar over the
  // whole text for the running version keeping the reserved escapes (a new text, or null when the
  // decoder is missing: the text is then taken as it is).
  virtual bool useSystemCodePage() const { return false; }
  virtual void setLoadedDataSeen() {}
  virtual char* decodeUrlEscapes(const char* /*text*/) { return nullptr; }

  // Completion of a load.
  virtual bool playerClosing() const { return false; }
  // The player's running version; -1 without a player.
  virtual std::int32_t runningVersion() const { return -1; }
  // A companion download failed: its data is cleared and both counters become -1.
  virtual void companionLoadFailed() {}
  // The policy list learns of a loaded policy file (text terminated, null on failure); whether
  // the load succeeded and stayed in the requested URL's domain is the host's to judge.
  virtual void policyLoaded(Movie&, const char* /*text*/, std::int32_t /*length*/, bool /*success*/) {}
  // The load listener's completion method with the result, then the actions run.
  virtual void callLoadListener(Movie&, bool /*success*/) {}
  // A script object target's data-arrival method with the text (null: Undefined); the host
  // takes the text (freeMemory) and releases the target.
  virtual void objectDataArrived(Movie&, char* text);
  // Variables into the level or clip the target names; decoded tells whether text went through
  // decodeLoadedText (from version 6) or is the raw bytes.
  virtual void setTargetVariables(Movie&, const char* /*text*/, bool /*decoded*/) {}
  // The loader movie is finished with: the host deletes it (never from inside this call's caller).
  virtual void loaderMovieDone(Movie&) {}
  // Parked action entries of the timeline go back to the stage's queues.
  virtual void restoreParkedActions(Movie&) {}

  // Sound loads: when the movie's load listener still resolves to a sound object, its ID3 tags
  // learn of the data (updateSoundId3): mode 2 a block of a streaming load, 3 a whole file, 4 the
  // last 128 bytes of the streamed data so far.
  virtual void updateSoundId3(Movie&, const std::uint8_t* /*data*/, std::int32_t /*length*/, std::int32_t /*mode*/) {}
};

inline constexpr std::int32_t kId3StreamBlock = 2;
inline constexpr std::int32_t kId3WholeFile = 3;
inline constexpr std::int32_t kId3TrailingBytes = 4;
