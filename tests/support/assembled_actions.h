#pragma once
// Action code for test movies, written in the action assembler's text.
#include <string_view>

#include "tests/support/movie_builder.h"

namespace testmovie {

// The assembled bytes; text that does not assemble throws std::invalid_argument with every error and
// its line, which fails the test that wrote it.
Bytes assembled(std::string_view source);

}  // namespace testmovie
