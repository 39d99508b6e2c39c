#pragma once
#include <cstdint>
#include <functional>

#include "core/foundation/string_buffer.h"
#include "windows/platform/file_layer.h"

// A program file may carry a movie: the movie's bytes, then an 8-byte trailer of
// kEmbeddedMovieMagic and the movie's length, both 32-bit little-endian.
inline constexpr uint32_t kEmbeddedMovieMagic = 0xFA123456u;
inline constexpr int kEmbeddedTrailerSize = 8;
// The movie is handed to the loader in pieces of at most this many bytes.
inline constexpr int kEmbeddedPieceSize = 1024;

enum class EmbeddedMovieState {
  None,     // no trailer: an ordinary program
  Found,    // a movie of movieLength bytes at movieOffset
  Damaged,  // the trailer's mark is there but its length does not fit the file
};

struct EmbeddedMovieInfo {
  EmbeddedMovieState state = EmbeddedMovieState::None;
  int64_t fileSize = 0;
  int64_t movieOffset = 0;
  uint32_t movieLength = 0;
  int version = -1;             // the movie's version byte, -1 when unread
  bool hasMovieSignature = false;  // the movie begins with a known signature
};

// The path of the running program.
bool programFilePath(StringBuffer& out);

// Looks at the end of an open file for the trailer. The file position is left at
// the movie's start when one is found.
EmbeddedMovieInfo findEmbeddedMovie(FileHandle file);

// Receives one piece of the movie; false stops the feed.
using MoviePieceSink = std::function<bool(const uint8_t* data, int count)>;

// Opens path, finds the movie and hands it to sink in pieces of at most
// kEmbeddedPieceSize bytes until it is all passed or a read fails or reads nothing.
// Answers the trailer's state; fed (when given) gets the bytes passed.
EmbeddedMovieState feedEmbeddedMovie(const char* path, const MoviePieceSink& sink,
                                     EmbeddedMovieInfo* info = nullptr, int64_t* fed = nullptr);

// Writes target as a copy of the program with movie appended: the program's bytes
// with any old trailer and its movie left off, the movie, and a new trailer. The
// copy is executable. A failed copy is deleted; the program itself is never the
// target.
bool writeProgramWithMovie(const char* programPath, const char* target, const uint8_t* movie,
                           uint32_t length);
