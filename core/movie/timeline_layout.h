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

// The colour-transform word keeps the end of its tag in the upper 32 bits (offsetFromWord reads
// the lower ones), so that a short tag is not read into the next.
static_assert(sizeof(std::uintptr_t) >= 8);
constexpr std::uintptr_t buttonTransformWord(std::int32_t offset, std::int32_t end) {
  return storedOffset(offset) | static_cast<std::uintptr_t>(static_cast<std::uint32_t>(end)) << 32;
}
constexpr std::int32_t buttonTransformEnd(std::uintptr_t word) { return static_cast<std::int32_t>(word >> 32); }

// NestedTimeline.
inline void setNestedStream(CharacterRecord* record, std::int32_t frameCount, std::int32_t length) {
  record->kindWords[kNestedFrameCountWord] = static_cast<std::uintptr_t>(frameCount);
  record->kindWords[kNestedLengthWord] = static_cast<std::uintptr_t>(length);
}
inline std::int32_t nestedFrameCount(const CharacterRecord* record) {
  return static_cast<std::int32_t>(record->kindWords[kNestedFrameCountWord]);
}
inline std::int32_t nestedStreamLength(const CharacterRecord* record) {
  return static_cast<std::int32_t>(record->kindWords[kNestedLengthWord]);
}

// Font: the packed info and name-block words.
inline void setFontInfo(CharacterRecord* record, std::uint32_t glyphs, std::uint32_t flags, std::uint32_t language) {
  record->kindWords[kFontInfoWord] = glyphs | (flags << 16) | (language << 24);
}
inline void setFontLanguage(CharacterRecord* record, std::uint32_t language) {
  std::uintptr_t& info = record->kindWords[kFontInfoWord];
  info = (info & 0x00ffffffu) | (static_cast<std::uintptr_t>(language) << 24);
}
inline void setFontCodeTableTag(CharacterRecord* record, std::int32_t code) {
  std::uintptr_t& block = record->kindWords[kFontNameBlockWord];
  block = (block & 0xffffu) | (static_cast<std::uintptr_t>(code) << 16);
}

// VideoStream: no frame shown yet.
inline void setVideoStream(CharacterRecord* record, std::int32_t frames, std::uint32_t flags, std::uint32_t codec) {
  record->kindWords[kVideoFrameCountWord] = static_cast<std::uintptr_t>(frames);
  record->kindWords[kVideoLastFrameWord] = static_cast<std::uintptr_t>(-1);
  record->kindWords[kVideoFormatWord] = flags | (codec << 8);
}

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
