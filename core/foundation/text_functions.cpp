/*
 * Implements copying, comparing, searching, parsing and padding for NUL-terminated byte texts with
 * plain byte loops and the C library. New texts are allocated here and handed to the caller, while
 * the search and prefix functions return pointers into their argument. Null handling differs: the
 * three raw compare functions read both arguments unchecked, whereas the equality tests answer
 * false for null.
 */
#include "core/foundation/text_functions.h"

#include <cstdint>
#include <cstring>

#include "core/foundation/memory.h"

namespace {

inline int signedByte(char c) { return static_cast<signed char>(c); }
inline int unsignedByte(char c) { return static_cast<unsigned char>(c); }

}  // namespace

char* duplicateText(const char* text) {
  if (!text) return nullptr;
  return duplicateTextN(text, std::strlen(text));
}

char* duplicateTextN(const char* text, std::size_t n) {
  // For n == SIZE_MAX, n + 1 would wrap to 0 and the copy would overrun the block.
  if (!text || n == SIZE_MAX) return nullptr;
  auto* copy = static_cast<char*>(allocateMemory(n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

char* concatTexts(const char* a, const char* b) {
  if (!a || !b) return nullptr;
  std::size_t lengthA = std::strlen(a);
  std::size_t lengthB = std::strlen(b);
  auto* joined = static_cast<char*>(allocateMemory(lengthA + lengthB + 1));
  if (!joined) return nullptr;
  std::memcpy(joined, a, lengthA);
  // The extra byte copied is b's terminator, which ends the joined text.
  std::memcpy(joined + lengthA, b, lengthB + 1);
  return joined;
}

int compareTexts(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Bytes from 0x80 up sort before ASCII: 0x80 against 'a' gives -128 - 97 = -225.
    if (*a != *b) return signedByte(*a) - signedByte(*b);
    if (*a == 0) return 0;
  }
}

int compareTextsN(const char* a, const char* b, std::size_t n) {
  for (; n != 0; --n, ++a, ++b) {
    if (*a != *b) return signedByte(*a) - signedByte(*b);
    if (*a == 0) return 0;
  }
  return 0;
}

int compareIgnoreCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = unsignedByte(asciiToLower(*a));
    int cb = unsignedByte(asciiToLower(*b));
    // Folding to lower case decides the order of the punctuation between 'Z' and 'a': '_' against
    // 'A' is 95 - 97 = -2.
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

bool equalsIgnoreCase(const char* a, const char* b) {
  if (!a || !b) return false;
  return compareIgnoreCase(a, b) == 0;
}

bool textsEqual(const char* a, const char* b, bool caseSensitive) {
  if (!a || !b) return false;
  return caseSensitive ? std::strcmp(a, b) == 0 : equalsIgnoreCase(a, b);
}

const char* skipPrefixIgnoreCase(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++text, ++prefix) {
    int t = unsignedByte(*text);
    int p = unsignedByte(*prefix);
    if (isAsciiLower(t)) t -= 'a' - 'A';
    if (isAsciiLower(p)) p -= 'a' - 'A';
    // A text shorter than prefix stops here too, because its 0 differs from the non-zero prefix
    // byte, so nothing past the terminator is read.
    if (t != p) return nullptr;
  }
  return text;
}

const char* skipPrefix(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++text, ++prefix) {
    if (*text != *prefix) return nullptr;
  }
  return text;
}

const char* findChar(const char* text, char c) {
  if (!text) return nullptr;
  for (; *text; ++text) {
    if (*text == c) return text;
  }
  return nullptr;
}

const char* findText(const char* text, const char* pattern) {
  if (!pattern || !*pattern) return text;
  if (!text) return nullptr;
  return std::strstr(text, pattern);
}

int parseDecimalInt(const char* text) {
  if (!text) return 0;
  bool negative = *text == '-';
  if (negative) ++text;
  // Unsigned arithmetic makes overflow wrap modulo 2^32 instead of being undefined: "4294967297"
  // gives 1, and "-12" gives 0 - 12, which converts to -12.
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

char hexDigitChar(int v) { return "0123456789ABCDEF"[v & 15]; }

int hexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// When src has n or more bytes before its end, dst receives no terminator.
void copyPadded(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

void moveBytes(void* dst, const void* src, std::size_t n) {
  // memmove copies backwards exactly when the areas overlap with dst above src.
  if (n) std::memmove(dst, src, n);
}
