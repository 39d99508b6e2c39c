#pragma once
#include <array>
#include <cstddef>

// Functions over NUL-terminated 8-bit texts. Results marked "new" come from
// allocateMemory and are freed by the caller with freeMemory.

// 0x20 at the indices of A..Z (a..z for the upper table), 0 elsewhere: a byte XOR its
// entry is its lower-case (upper-case) form. Index 0 holds 0, which ends the loops.
namespace text_detail {
constexpr std::array<unsigned char, 256> makeCaseTable(char first, char last) {
  std::array<unsigned char, 256> table{};
  for (int c = first; c <= last; ++c) table[static_cast<std::size_t>(c)] = 0x20;
  return table;
}
}  // namespace text_detail
inline constexpr std::array<unsigned char, 256> kAsciiToLowerTable = text_detail::makeCaseTable('A', 'Z');
inline constexpr std::array<unsigned char, 256> kAsciiToUpperTable = text_detail::makeCaseTable('a', 'z');

inline char asciiToLower(char c) {
  return static_cast<char>(c ^ kAsciiToLowerTable[static_cast<unsigned char>(c)]);
}
inline char asciiToUpper(char c) {
  return static_cast<char>(c ^ kAsciiToUpperTable[static_cast<unsigned char>(c)]);
}

// New copy; null for null.
char* duplicateText(const char* text);
// New copy of exactly n bytes plus a terminator; null for null.
char* duplicateTextN(const char* text, std::size_t n);
// New a followed by b; null when either is null.
char* concatTexts(const char* a, const char* b);

// Difference of the first differing bytes taken as signed bytes; 0 when equal.
int compareTexts(const char* a, const char* b);
// The same over at most n bytes; 0 when n is 0.
int compareTextsN(const char* a, const char* b, std::size_t n);
// Difference of the first differing lower-cased bytes as unsigned bytes.
int compareIgnoreCase(const char* a, const char* b);
// False when either is null.
bool equalsIgnoreCase(const char* a, const char* b);
bool textsEqual(const char* a, const char* b, bool caseSensitive);

// The position just after prefix when text begins with it, else null (null for null).
const char* skipPrefixIgnoreCase(const char* text, const char* prefix);
const char* skipPrefix(const char* text, const char* prefix);

// First position of byte c (the terminator is never found), or null.
const char* findChar(const char* text, char c);
inline char* findChar(char* text, char c) {
  return const_cast<char*>(findChar(static_cast<const char*>(text), c));
}
// First position of pattern, or null; a null or empty pattern answers text itself.
const char* findText(const char* text, const char* pattern);
inline char* findText(char* text, const char* pattern) {
  return const_cast<char*>(findText(static_cast<const char*>(text), pattern));
}

// An optional '-' and the decimal digits after it; stops at the first non-digit,
// wraps on overflow.
int parseDecimalInt(const char* text);
// Upper-case hexadecimal digit of the low four bits of v.
char hexDigitChar(int v);
// 0..15 for 0-9, A-F, a-f; -1 otherwise.
int hexDigitValue(int c);

// Copies n bytes; once the end of src is reached the rest is filled with 0.
void copyPadded(char* dst, const char* src, std::size_t n);
// Copies n bytes; backwards when dst lies inside the source area above src.
void moveBytes(void* dst, const void* src, std::size_t n);

inline bool isAsciiUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool isAsciiLetter(int c) { return isAsciiUpper(c) || isAsciiLower(c); }
