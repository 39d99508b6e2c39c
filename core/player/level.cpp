// The level list, the library movies, reset and the main movie.
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
#include "core/movie/sound_mixer.h"
#include "core/player/core_context.h"
#include "core/player/player.h"
#include "core/player/player_scripting.h"

namespace {

Movie* findLevel(Movie* first, std::int32_t level) {
  for (Movie* m = first; m; m = m->nextLevel)
    if (m->depth == level) return m;
  return nullptr;
}

}  // namespace

Movie* Player::findLibraryMovieByRoot(std::int32_t number) {
  for (Movie* m = libraryMovies; m; m = m->nextLevel)
    if (m->depth == number) return m;
  return nullptr;
}

namespace {

// The movie's node leaves the stage and the stage forgets the movie; the node's subtree (nested
// timelines included) goes with it.
void detachFromStage(StageDisplay& display, Movie* movie) {
  if (DisplayNode* node = movie->node) {
    // The mix walks up from a sound's timeline through the movie's node on the pump thread: the
    // movie lets go of the node before it goes.
    SoundMixer* mixer = movie->coreContext ? movie->coreContext->mixer : nullptr;
    if (mixer) mixer->lock();
    movie->node = nullptr;
    if (mixer) mixer->unlock();
    DisplayNode* parent = node->parent ? node->parent : &display.root;
    DisplayNode** link = &parent->firstChild;
    while (*link && *link != node) link = &(*link)->nextSibling;
    if (*link) {
      std::int32_t saved = display.removeWithoutParking;
      display.removeWithoutParking = 1;
      display.removeNode(link);
      display.removeWithoutParking = saved;
    }
  }
}

// What unloading a movie leaves of its playback state besides the stream.
void clearPlayback(Movie* movie) {
  movie->frameNameOffset = -1;
  movie->skipNextAdvance = 0;
  movie->silentSeek = 0;
  movie->removed = 0;
  movie->playing = 1;
  movie->looping = 1;
  movie->playRequested = 1;
}

}  // namespace

Movie* Player::getOrCreateLevel(std::int32_t level, bool keep, bool allowHigh) {
  // Negative numbers name no level, like those past the upper bound.
  if (level < 0) return nullptr;
  if (level >= kFirstReservedLevel && !allowHigh) return nullptr;
  bool rootHasData = rootMovie.bytesAvailable > 0 || rootMovie.headerScanned;
  if (level == 0 && rootHasData && !keep) reset();
  Movie* movie = findLevel(&rootMovie, level);
  if (!movie) {
    movie = new (std::nothrow) Movie(core, &bridge);
    if (!movie) return nullptr;
    movie->nextLevel = rootMovie.nextLevel;
    rootMovie.nextLevel = movie;
    movie->display = &display;
    display.addTimeline(movie, nullptr);
    movie->depth = level;
  } else if ((movie->bytesAvailable > 0 || movie->headerScanned || level != 0) && !keep) {
    detachFromStage(display, movie);
    movie->unload();
    clearPlayback(movie);
  }
  setLevelStartVariable(movie);
  return movie;
}

void Player::unloadLevel(std::int32_t level) {
  if (level == 0) {
    reset();
    return;
  }
  for (Movie** link = &rootMovie.nextLevel; *link; link = &(*link)->nextLevel) {
    Movie* movie = *link;
    if (movie->depth != level) continue;
    *link = movie->nextLevel;
    detachFromStage(display, movie);
    display.forgetTimeline(movie);
    delete movie;
    return;
  }
}

void Player::unloadAllMovies() {
  while (Movie* movie = rootMovie.nextLevel) {
    rootMovie.nextLevel = movie->nextLevel;
    detachFromStage(display, movie);
    display.forgetTimeline(movie);
    delete movie;
  }
  while (Movie* movie = libraryMovies) {
    libraryMovies = movie->nextLevel;
    detachFromStage(display, movie);
    display.forgetTimeline(movie);
    delete movie;
  }
  detachFromStage(display, &rootMovie);
  rootMovie.unload();
  clearPlayback(&rootMovie);
}

void Player::reset() {
  std::int32_t saved = resetting;
  resetting = 1;
  stopPlayTimer();
  unloadAllMovies();
  zoomRect = Rect{};
  movieReady = 0;
  // The damage belonged to the movies just unloaded: the next main movie plays.
  corruptDataFlag = 0;
  updateView(2);
  setLevelStartVariable(&rootMovie);
  resetting = saved;
}

bool Player::openMainMovie(const char* text, bool, void*) {
  abortScripts = 0;
  if (scripting) scripting->mainMovieOpened();
  if (!text || !*text) return false;
  char* copy = duplicateText(text);
  if (!copy) return false;
  freeMemory(baseUrl);
  baseUrl = copy;
  reset();
  // Starting the loader for the URL comes with the URL loaders; a host with the bytes feeds them.
  return true;
}

void Player::feedMainMovie(const std::uint8_t* bytes, std::int32_t length) {
  if (!bytes || length <= 0) return;
  loadedDataSeen = 1;
  rootMovie.onDataArrived(bytes, length);
}

void Player::finishMainMovie(bool success) {
  rootMovie.onDataEnd();
  rootMovie.completeLoad(success, rootMovie.movieVersion());
}

MovieRefusal Player::mainMovieRefusal() const {
  const Movie& m = rootMovie;
  if (m.errorCode == -1 || m.loadKind == MovieLoadKind::Undecided) return MovieRefusal::NotAMovie;
  // No movie has version 0, and the version rules read it as no version at all.
  if (m.loadKind == MovieLoadKind::MovieStream && m.totalLength >= 8 && m.version == 0)
    return MovieRefusal::UnsupportedVersion;
  if (m.errorCode) return MovieRefusal::NotAMovie;
  if (corruptDataFlag) return MovieRefusal::DamagedData;
  if (!m.headerScanned || !movieReady) return MovieRefusal::CutOffBeforeFirstFrame;
  std::int32_t width = 0, height = 0;
  if (m.stageSizePixels(&width, &height) && (width > kLargestStageSide || height > kLargestStageSide))
    return MovieRefusal::StageTooLarge;
  return MovieRefusal::None;
}

const char* movieRefusalText(MovieRefusal refusal) {
  static_assert(kLargestStageSide == 8000, "the message names the limit");
  switch (refusal) {
    case MovieRefusal::None: return "it can be played";
    case MovieRefusal::NotAMovie: return "it is not a movie this player can read";
    case MovieRefusal::CutOffBeforeFirstFrame: return "it is cut off before its first frame is complete";
    case MovieRefusal::UnsupportedVersion: return "its version is not one this player can play";
    case MovieRefusal::StageTooLarge: return "its stage is larger than 8000 pixels a side, more than this player can draw";
    case MovieRefusal::DamagedData: return "its data is damaged";
  }
  return "it cannot be played";
}
