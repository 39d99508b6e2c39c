#pragma once
#include <cstdint>

#include "core/movie/stream_reader.h"

class Movie;

// The player of one tag stream. A Movie is the timeline of its own stream.
class Timeline {
 public:
  Timeline() = default;
  virtual ~Timeline() = default;
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  StreamReader reader;  // the tag stream; version -1 and no limit at construction
  std::int32_t playing = 0;
  std::int32_t looping = 0;
  std::int32_t loadedFired = 0;
  Movie* movie = nullptr;  // owning movie (a Movie: itself)
  Movie* secondaryMovie = nullptr;
  std::int32_t firstTagPosition = 0;
  std::int32_t bytesAvailable = 0;
  std::int32_t ended = 0;
  std::int32_t currentFrame = -1;
  std::int32_t frameCount = 0;
  std::int32_t errorCode = 0;
  std::int32_t depth = 0;
};
