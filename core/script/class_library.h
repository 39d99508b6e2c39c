#pragma once
// The class-library movie: assembled from core/script/class_library.asm and compressed at
// build time. Its first frame's action code defines the built-in classes.
#include <cstddef>
#include <cstdint>

extern const std::uint8_t kClassLibraryMovie[];
extern const std::size_t kClassLibraryMovieSize;      // compressed
extern const std::size_t kClassLibraryInflatedSize;  // the plain movie stream
