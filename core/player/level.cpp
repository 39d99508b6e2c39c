// The level list, the library movies, reset and the main movie.
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/movie/movie.h"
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
  if (movie->node) {
    DisplayNode* parent = movie->node->parent ? movie->node->parent : &display.root;
    DisplayNode** link = &parent->firstChild;
    while (*link && *link != movie->node) link = &(*link)->nextSibling;
    if (*link) {
      std::int32_t saved = display.removeWithoutParking;
      display.removeWithoutParking = 1;
      display.removeNode(link);
      display.removeWithoutParking = saved;
    }
    movie->node = nullptr;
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
