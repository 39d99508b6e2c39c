#pragma once
// What the timeline files in a CharacterRecord's kind words, for the code that reads the
// definitions later (display list, text, buttons, video).
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/movie/movie.h"

// Every kind: the character's initialisation actions were queued.
inline constexpr int kInitActionsDoneWord = 4;

// NestedTimeline: frame count and the length of its tag stream (which starts at dataOffset).
inline constexpr int kNestedFrameCountWord = 0;
inline constexpr int kNestedLengthWord = 1;

// Button: offsets of the transition-sounds and colour-transform bodies (storedOffset form), the
// menu flag, and the end of the transition-sounds tag.
inline constexpr int kButtonSoundsWord = 0;
inline constexpr int kButtonTransformWord = 1;
inline constexpr int kButtonMenuFlagWord = 2;
inline constexpr int kButtonSoundsEndWord = 3;

// MorphShape: the end bounds in words 0..3 (xmin, xmax, ymin, ymax).
// Font: code table (storedOffset form), glyph data offset, glyph count | flags << 16 |
// language << 24, name block length | code-table tag code << 16.
inline constexpr int kFontCodeTableWord = 0;
inline constexpr int kFontGlyphDataWord = 1;
inline constexpr int kFontInfoWord = 2;
inline constexpr int kFontNameBlockWord = 3;

// VideoStream: frame count, last frame shown (-1), flags | codec << 8.
inline constexpr int kVideoFrameCountWord = 0;
inline constexpr int kVideoLastFrameWord = 1;
inline constexpr int kVideoFormatWord = 2;

// Optional offsets are kept plus one so that 0 means none.
constexpr std::uintptr_t storedOffset(std::int32_t offset) { return static_cast<std::uintptr_t>(offset) + 1; }
constexpr std::int32_t offsetFromWord(std::uintptr_t word) { return static_cast<std::int32_t>(word) - 1; }

inline void setMorphEndBounds(CharacterRecord* record, const Rect& end) {
  record->kindWords[0] = static_cast<std::uint32_t>(end.xmin);
  record->kindWords[1] = static_cast<std::uint32_t>(end.xmax);
  record->kindWords[2] = static_cast<std::uint32_t>(end.ymin);
  record->kindWords[3] = static_cast<std::uint32_t>(end.ymax);
}

inline Rect morphEndBounds(const CharacterRecord* record) {
  return Rect{static_cast<std::int32_t>(static_cast<std::uint32_t>(record->kindWords[0])),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(record->kindWords[1])),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(record->kindWords[2])),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(record->kindWords[3]))};
}
