/*
 * Counts, steps over, cuts and orders text by characters, whose size depends on the movie version.
 * From kUnicodeMovieVersion a character is a UTF-8 sequence; below it, a byte or a lead-and-trail
 * pair. scriptSubstring clamps its range with scriptTextLength and turns character positions into
 * pointers with skipScriptCharacters, so both must step alike. Comparison goes its own way,
 * through UTF-16 or 16-bit codes.
 */
#include "core/script/script_text.h"

#include <cstdint>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_encoding.h"
#include "core/foundation/text_functions.h"

namespace {

bool pairsLeadBytes() { return isMultibyteSystemCodePage(); }

// One character of code-page text: a lead byte takes a following non-terminator byte.
const char* nextCodePageChar(const char* p) {
  if (*p == 0) return p;
  // A lead byte right before the terminator counts alone; stepping two would land behind the end
  // and the callers' loops would run on.
  if (isSystemLeadByte(static_cast<uint8_t>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}

// One UTF-8 sequence, never stepping over the terminator.
const char* nextUtf8Char(const char* p) {
  if (*p == 0) return p;
  int n = utf8SequenceLength(static_cast<uint8_t>(*p));
  const char* q = p + 1;
  // A sequence cut short by the end of the text stops at the terminator: a three-byte lead with
  // one byte after it moves two.
  for (int i = 1; i < n && *q != 0; ++i) ++q;
  return q;
}

}  // namespace

int scriptTextLength(const char* text, int version, bool multibyte) {
  if (!text) return 0;
  int count = 0;
  if (version >= kUnicodeMovieVersion) {
    for (const char* p = text; *p; p = nextUtf8Char(p)) ++count;
    return count;
  }
  if (!multibyte || !pairsLeadBytes()) {
    while (text[count]) ++count;
    return count;
  }
  for (const char* p = text; *p; p = nextCodePageChar(p)) ++count;
  return count;
}

const char* skipScriptCharacters(const char* text, int n, int version) {
  const char* p = text;
  if (!p) return p;
  bool unicode = version >= kUnicodeMovieVersion;
  bool pairs = !unicode && pairsLeadBytes();
  for (int i = 0; i < n && *p; ++i) {
    if (unicode) p = nextUtf8Char(p);
    else if (pairs) p = nextCodePageChar(p);
    else ++p;
  }
  return p;
}

char* scriptSubstring(const char* text, int start, int count, int version, bool multibyte) {
  if (!text) text = "";
  bool unicode = version >= kUnicodeMovieVersion;
  int length = scriptTextLength(text, version, unicode ? false : multibyte);
  if (start < 0) start = 0;
  if (start > length) start = length;
  // Comparing with length - start avoids adding start and count, which could overflow: length 5,
  // start 3, count 10 gives 2.
  if (count < 0 || count > length - start) count = length - start;
  // The length was counted in bytes here, so start is a byte offset; skipScriptCharacters would
  // step by pairs on a multi-byte code page.
  if (!unicode && !multibyte) return duplicateTextN(text + start, static_cast<std::size_t>(count));
  const char* first = skipScriptCharacters(text, start, version);
  const char* last = skipScriptCharacters(first, count, version);
  return duplicateTextN(first, static_cast<std::size_t>(last - first));
}

int compareScriptText(const char* a, const char* b, int version) {
  if (!a) a = "";
  if (!b) b = "";
  if (version >= kUnicodeMovieVersion) {
    char16_t* wa = textToUtf16(a);
    char16_t* wb = textToUtf16(b);
    static const char16_t kEmpty[1] = {0};
    int result = compareUtf16(wa ? wa : kEmpty, wb ? wb : kEmpty);
    freeMemory(wa);
    freeMemory(wb);
    return result;
  }
  if (!isMultibyteSystemCodePage()) return compareTexts(a, b);
  // Code by code: a lead byte and its trail give lead * 256 + trail, any other byte its
  // value sign-extended to 16 bits; differences are taken as unsigned 16-bit numbers.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  auto codeAt = [](const unsigned char*& s) -> uint16_t {
    unsigned c = *s++;
    if (isSystemLeadByte(static_cast<uint8_t>(c)) && *s != 0) return static_cast<uint16_t>(c << 8 | *s++);
    // A byte 0xB1 that is no lead byte becomes 0xFFB1 (65457) and so orders after the pair 0x81
    // 0x40, which gives 0x8140 (33088).
    return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(c)));
  };
  while (*p) {
    if (*q == 0) return 1;
    uint16_t ca = codeAt(p);
    uint16_t cb = codeAt(q);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  return *q == 0 ? 0 : -1;
}
