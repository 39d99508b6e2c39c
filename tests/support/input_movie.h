#pragma once
// Movies for input tests: squares as named clips and buttons whose records show a colour per
// state, on a stage of chosen size.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/movie_builder.h"

namespace testmovie {

struct InputClipSpec {
  std::string name;
  std::int32_t x = 0, y = 0;   // twips of the top-left corner
  std::int32_t size = 400;     // side in twips
  std::uint32_t rgba = 0xff0000ffu;
  std::int32_t tabIndex = -1;  // -1: none
  // A smaller clip of this name inside, at the clip's origin (none when empty).
  std::string inner;
  // Clip events the clip has handlers for (each a stop action); 0 for none.
  std::uint32_t events = 0;
  // Assembler text of that one handler in place of the stop action.
  std::string eventCode;
};

struct InputButtonSpec {
  std::string name;
  std::int32_t x = 0, y = 0;
  std::int32_t size = 400;
  // Colours of the idle (also the hit area), hover and pressed records.
  std::uint32_t idle = 0xff808080u, hover = 0xff00ff00u, pressed = 0xffff0000u;
  // Condition blocks: condition word, action bytes (ended with the 0 action here).
  struct Condition {
    std::uint16_t word;
    Bytes actions;
  };
  std::vector<Condition> conditions;
  std::int32_t tabIndex = -1;
};

// An editable text field (its text and look come with the text fields).
struct InputFieldSpec {
  std::string name;
  std::int32_t x = 0, y = 0, width = 800, height = 300;  // twips
};

struct InputMovieSpec {
  std::uint8_t version = 8;
  std::int32_t width = 2000, height = 2000;  // twips
  std::uint16_t frameCount = 1;
  std::vector<InputClipSpec> clips;      // depths 1, 2, ...
  std::vector<InputButtonSpec> buttons;  // depths after the clips
  std::vector<InputFieldSpec> fields;    // depths after the buttons
  std::uint32_t background = 0xffffffffu;
  // Placements moved at the start of the second frame (frameCount 2 or more): depth and the new
  // top-left corner in twips.
  struct Move {
    std::uint16_t depth;
    std::int32_t x, y;
  };
  std::vector<Move> secondFrameMoves;
  // Action code (assembler text) of the first frame, run after its placements; none when empty.
  std::string firstFrameActions;
};

Bytes inputMovie(const InputMovieSpec& layout);

// A 200 x 150 pixel stage: buttons "a" (pixels 20..40, 20..40) and "b" (80..100, 20..40) and the
// clip "c" (40..70, 80..110).
InputMovieSpec twoButtonsAndAClip();
// The same, where each frame the clip "c" moves its corner to the pointer while the A key (key
// code 65) is down.
InputMovieSpec clipFollowingThePointerWhileAIsHeld();

// The condition word of a key condition: the key's code in the top seven bits.
constexpr std::uint16_t keyCondition(std::int32_t code) { return static_cast<std::uint16_t>(code << 9); }

}  // namespace testmovie
