/*
 * Parses numbers from text and formats, escapes, searches, splits and recases text, working on
 * plain pointers, lengths and flags instead of script values. The integer parser picks a radix by
 * prefix and leaves the digits to one shared routine. Functions on char read up to a zero byte,
 * while those on char16_t take explicit lengths and answer positions, so the caller cuts the
 * pieces itself. Version differences arrive as parameters, and no state is kept between calls.
 */
#include "core/builtins/text_functions.h"

#include <cmath>
#include <cstring>

#include "core/foundation/code_page.h"
#include "core/foundation/number.h"
#include "core/foundation/string_buffer.h"
#include "core/foundation/text_encoding.h"

namespace {

const char* afterSign(const char* text) { return *text == '+' || *text == '-' ? text + 1 : text; }

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

bool hasHexPrefix(const char* text) {
  // The second character is read only when the first is '0', so a short text is not read past its
  // end.
  text = afterSign(text);
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// "017", "-017" and a lone "0" qualify; "08" does not, and so is later read as decimal.
bool isOctalText(const char* text) {
  text = afterSign(text);
  if (*text != '0') return false;
  for (++text; *text; ++text)
    if (*text < '0' || *text > '7') return false;
  return true;
}

// Skips blanks, takes one sign and reads digits up to the first one that does not fit the radix,
// so "12px" gives 12. No digit at all gives NaN. Summing in a double avoids integer overflow, at
// the price of precision for long numbers.
double parseIntegerRadix(const char* text, int radix) {
  if (radix < 2 || radix > 36) return makeNaN();
  while (isSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  double value = 0;
  bool any = false;
  for (;; ++text) {
    int digit = digitValue(static_cast<unsigned char>(*text));
    if (digit < 0 || digit >= radix) break;
    value = value * radix + digit;
    any = true;
  }
  if (!any) return makeNaN();
  return negative ? -value : value;
}

double parseIntegerText(const char* text, bool hasRadix, int32_t radix) {
  if (hasRadix) {
    // The two characters cut are the first two, so a sign before 0x stays unreadable.
    if (hasHexPrefix(text)) text += 2;
    return parseIntegerRadix(text, radix);
  }
  if (hasHexPrefix(text)) return parseIntegerRadix(text + 2, 16);
  // Reached only without a given radix and without a hex prefix: "017" gives 15.
  if (isOctalText(text)) return parseIntegerRadix(text, 8);
  return parseIntegerRadix(text, 10);
}

double parseFloatText(const char* text) {
  double value = 0;
  if (!parseNumber(text, &value, false)) return makeNaN();
  return value;
}

void appendNumberInRadix(double x, int32_t radix, StringBuffer& out) {
  char digits[kNumberTextCapacity > kIntegerTextCapacity ? kNumberTextCapacity : kIntegerTextCapacity];
  // Radix 10 and radixes outside 2 to 36 write the full number with its fraction; the others write
  // a 32-bit integer.
  if (radix < 2 || radix > 36 || radix == 10) {
    writeNumberText(x, digits);
  } else {
    // Cut toward zero to 64 bits and keep the low 32; NaN and far values give 0.
    int32_t value = 0;
    // NaN fails both comparisons and so stays 0. 4294967295 passes, and its low 32 bits read as
    // -1.
    if (x > -9223372036854775808.0 && x < 9223372036854775808.0)
      value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
    writeIntegerText(value, radix, digits);
  }
  out.appendText(digits);
}

void appendUrlDecoded(const char* text, int version, bool legacy, StringBuffer& out) {
  const char* p = text;
  while (*p) {
    uint8_t byte = static_cast<uint8_t>(*p);
    if (version >= 6 && !legacy && byte >= 0x80) {
      int length = utf8SequenceLength(byte);
      // A sequence is copied whole or, if the text ends inside it, ends the decoding. A length of
      // 1 or less falls through and is handled as a single byte.
      if (length > 1) {
        for (int k = 1; k < length; ++k)
          if (!p[k]) return;
        for (int k = 0; k < length; ++k) out.appendChar(p[k]);
        p += length;
        continue;
      }
    }
    if (*p != '%') {
      out.appendChar(*p == '+' ? ' ' : *p);
      ++p;
      continue;
    }
    if (!p[1]) return;
    int high = digitValue(static_cast<uint8_t>(p[1]));
    // A bad first digit drops the percent sign and that character, so "%zq" leaves "q". A bad
    // second digit drops all three.
    if (high < 0 || high > 15) {
      p += 2;
      continue;
    }
    if (!p[2]) return;
    int low = digitValue(static_cast<uint8_t>(p[2]));
    p += 3;
    if (low < 0 || low > 15) continue;
    char decoded = static_cast<char>(high * 16 + low);
    // "%00" adds nothing, since a zero byte would end the text.
    if (decoded) out.appendChar(decoded);
  }
}

void appendXmlEscaped(const char* text, StringBuffer& out) {
  for (; *text; ++text) {
    switch (*text) {
      case '&': out.appendText("&amp;"); break;
      case '<': out.appendText("&lt;"); break;
      case '>': out.appendText("&gt;"); break;
      case '"': out.appendText("&quot;"); break;
      case '\'': out.appendText("&apos;"); break;
      default: out.appendChar(*text);
    }
  }
}

// Negative positions count from the end: with length 5, -2 becomes 3 and -9 becomes 0. If the end
// then lies before the start, the range is empty, not swapped.
void clampSliceRange(int32_t& start, int32_t& end, int32_t length) {
  auto clamp = [length](int32_t p) {
    if (p < 0) {
      int64_t fromEnd = int64_t{length} + p;
      return fromEnd < 0 ? 0 : static_cast<int32_t>(fromEnd);
    }
    return p > length ? length : p;
  };
  start = clamp(start);
  end = clamp(end);
  if (end < start) end = start;
}

void clampSubstringRange(int32_t& start, int32_t& end, int32_t length) {
  if (end < 0) end = 0;
  if (end > length) end = length;
  if (start < 0) start = 0;
  // Has to come before the swap: with length 5, the range 9 to 2 becomes empty instead of turning
  // into 2 to 5.
  if (start >= length) start = end = 0;
  if (end < start) {
    int32_t t = start;
    start = end;
    end = t;
  }
}

namespace {

bool unitsEqual(const char16_t* a, const char16_t* b, int32_t n) {
  return n == 0 || std::memcmp(a, b, sizeof(char16_t) * n) == 0;
}

}  // namespace

int32_t findText(const char16_t* text, int32_t length, const char16_t* search, int32_t searchLength, bool hasFrom,
                 int32_t from) {
  if (!hasFrom || from < 0) from = 0;
  // The last place where a whole match fits. It is negative when the search text is longer, so the
  // loop does not run and the answer is -1.
  int32_t last = length - searchLength;
  for (int32_t i = from; i <= last; ++i)
    if (unitsEqual(text + i, search, searchLength)) return i;
  return -1;
}

int32_t findLastText(const char16_t* text, int32_t length, const char16_t* search, int32_t searchLength,
                     bool hasFrom, int32_t from) {
  int32_t last = length - searchLength;
  // Capping the start at the last fitting place keeps comparisons inside the text. A negative
  // start finds nothing.
  if (!hasFrom || from > last) from = last;
  for (int32_t i = from; i >= 0; --i)
    if (unitsEqual(text + i, search, searchLength)) return i;
  return -1;
}

std::vector<TextPiece> splitText(const char16_t* text, int32_t length, const SplitRequest& r) {
  std::vector<TextPiece> pieces;
  bool emptySeparator = r.separatorGiven && r.separatorLength == 0;
  // In the new style an empty text gives one empty piece, or none when the separator is empty too.
  // The limit is not applied here or to the whole-text answer below.
  if (r.newStyle && length == 0) {
    if (!emptySeparator) pieces.push_back({0, 0});
    return pieces;
  }
  if ((r.newStyle && !r.separatorGiven) || (!r.newStyle && emptySeparator)) {
    pieces.push_back({0, length});
    return pieces;
  }
  // A limit of 0 or less is full from the start, so no piece is made.
  auto full = [&]() { return r.limitGiven && static_cast<int64_t>(pieces.size()) >= r.limit; };
  if (r.newStyle && r.separatorLength == 0) {
    for (int32_t i = 0; i < length && !full(); ++i) pieces.push_back({i, i + 1});
    return pieces;
  }
  // g marks where the current piece begins. The loop also runs at i == length to close the last
  // piece, so "a,b," split at a comma gives "a", "b" and an empty piece.
  int32_t g = 0;
  for (int32_t i = 0; i <= length;) {
    if (full()) break;
    bool atEnd = i == length;
    bool match;
    if (r.newStyle) {
      // Only a whole separator matches: a part of one at the end is text.
      match = !atEnd && r.separatorLength <= length - i && unitsEqual(text + i, r.separator, r.separatorLength);
    } else {
      // The old style knows only separators of one unit; a longer one never matches and the text
      // stays whole.
      match = !atEnd && r.separatorLength == 1 && text[i] == r.separator[0];
    }
    if (atEnd || match) {
      pieces.push_back({g, i});
      if (atEnd) break;
      g = i + (r.newStyle ? r.separatorLength : 1);
      i = g;
    } else {
      ++i;
    }
  }
  return pieces;
}

// Works in place, as changing an ASCII letter keeps the length. Multi-byte characters are stepped
// over whole, because in a double-byte code page the second byte can have the value of a letter.
void changeAsciiCase(char* text, bool upper, bool legacy) {
  for (char* p = text; *p;) {
    uint8_t byte = static_cast<uint8_t>(*p);
    int skip = 1;
    if (legacy) {
      if (isSystemLeadByte(byte)) skip = 2;
    } else if (byte >= 0x80) {
      skip = utf8SequenceLength(byte);
      // A byte that starts no valid sequence counts as one, so that the loop still moves on.
      if (skip < 1) skip = 1;
    }
    if (skip > 1) {
      for (int k = 1; k < skip; ++k)
        if (!p[k]) return;  // cut short by the end
      p += skip;
      continue;
    }
    if (upper && byte >= 'a' && byte <= 'z') *p = static_cast<char>(byte - 32);
    else if (!upper && byte >= 'A' && byte <= 'Z') *p = static_cast<char>(byte + 32);
    ++p;
  }
}
