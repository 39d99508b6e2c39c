/*
 * Converts text between UTF-8, 16-bit units and code pages, and picks the conversion that a movie
 * version calls for. Decoding is driven by kUtf8SequenceLengths: the lead byte gives the length,
 * the bytes present are counted, and a damaged sequence or one longer than three bytes becomes the
 * replacement character. Functions that return new text size a block first, then fill and
 * terminate it. The movie-text functions sit on top and choose between duplicating and converting
 * by comparing the version with kUnicodeMovieVersion.
 */
#include "core/foundation/text_encoding.h"

#include <cstring>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;

// Bytes 0x80 to 0xBF count as one-byte sequences, so a stray continuation byte decodes to its own
// value. Lengths 5 and 6 are told apart so that such a sequence is passed over as one unit.
constexpr uint8_t sequenceLengthOf(int lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

constexpr bool isContinuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Bytes of the sequence at p before its end, a 0 byte, or the bound, whichever comes
// first. Equal to the table length when the whole sequence is there.
inline int availableSequenceBytes(const uint8_t* p, int tableLength, const uint8_t* end) {
  int k = 1;
  while (k < tableLength && p + k < end && p[k] != 0) ++k;
  return k;
}

// Decodes a sequence whose tableLength bytes are all present.
inline char16_t decodeWhole(const uint8_t* p, int tableLength) {
  switch (tableLength) {
    case 1:
      return p[0];
    case 2:
      if (!isContinuation(p[1])) return kReplacementChar;
      // C3 A9 gives 3 << 6 | 0x29 = 0xE9.
      return static_cast<char16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
    case 3:
      if (!isContinuation(p[1]) || !isContinuation(p[2])) return kReplacementChar;
      return static_cast<char16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
    default:
      // Sequences of four bytes and more stand for values beyond one 16-bit unit; no surrogate
      // pair is made for them.
      return kReplacementChar;
  }
}

char* newEmptyText() {
  auto* text = static_cast<char*>(allocateMemory(1));
  if (text) text[0] = 0;
  return text;
}

inline char16_t readUnit(const char* p, bool bigEndian) {
  auto b0 = static_cast<uint8_t>(p[0]);
  auto b1 = static_cast<uint8_t>(p[1]);
  return static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
}

// UTF-16 data of the given byte order, read from possibly unaligned bytes.
char* utf16BytesToUtf8(const char* data, bool bigEndian) {
  // The data must end with a whole zero unit, that is two 0 bytes at an even offset.
  std::size_t count = 0;
  while (readUnit(data + 2 * count, bigEndian) != 0) ++count;
  auto* units = static_cast<char16_t*>(allocateMemory((count + 1) * sizeof(char16_t)));
  if (!units) return nullptr;
  for (std::size_t i = 0; i < count; ++i) units[i] = readUnit(data + 2 * i, bigEndian);
  units[count] = 0;
  char* text = utf16ToUtf8Text(units, false);
  freeMemory(units);
  return text;
}

}  // namespace

const uint8_t kUtf8SequenceLengths[256] = {
#define L4(n) sequenceLengthOf(n), sequenceLengthOf(n + 1), sequenceLengthOf(n + 2), sequenceLengthOf(n + 3)
#define L16(n) L4(n), L4(n + 4), L4(n + 8), L4(n + 12)
    L16(0x00), L16(0x10), L16(0x20), L16(0x30), L16(0x40), L16(0x50), L16(0x60), L16(0x70),
    L16(0x80), L16(0x90), L16(0xA0), L16(0xB0), L16(0xC0), L16(0xD0), L16(0xE0), L16(0xF0),
#undef L16
#undef L4
};

int decodeUtf8Char(const char* bytes, char16_t* out) {
  auto* p = reinterpret_cast<const uint8_t*>(bytes);
  // The result is the number of bytes used, which is 1 even at the terminator, so a caller must
  // check for the end itself. E2 82 followed by 0 gives the replacement character and 2.
  int tableLength = kUtf8SequenceLengths[p[0]];
  // Without a bound of its own the text ends at its terminator.
  int k = 1;
  while (k < tableLength && p[k] != 0) ++k;
  if (k < tableLength) {
    *out = kReplacementChar;
    return k;
  }
  *out = decodeWhole(p, tableLength);
  return tableLength;
}

int encodeUtf8Char(char16_t unit, char* out, const char* end) {
  // Writes all bytes of the unit or none. A surrogate is encoded by itself in three bytes, like
  // any other unit from 0x800 up.
  int n = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  if (end - out < n) return 0;
  if (n == 1) {
    out[0] = static_cast<char>(unit);
  } else if (n == 2) {
    out[0] = static_cast<char>(0xC0 | unit >> 6);
    out[1] = static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    // 0x20AC splits into 0x2, 0x02 and 0x2C and gives E2 82 AC.
    out[0] = static_cast<char>(0xE0 | unit >> 12);
    out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
  }
  return n;
}

int utf16ToUtf8(const char16_t* units, int count, char* out, int size) {
  if (!units || count <= 0) return 0;
  if (!out) {
    int bytes = 0;
    for (int i = 0; i < count; ++i) bytes += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
    return bytes;
  }
  if (size <= 0) return 0;
  char* p = out;
  const char* end = out + size;
  for (int i = 0; i < count; ++i) {
    int n = encodeUtf8Char(units[i], p, end);
    if (n == 0) {
      // All or nothing: partial output is voided. Success writes no terminator, so the caller adds
      // one if it needs it.
      out[0] = 0;
      return 0;
    }
    p += n;
  }
  return static_cast<int>(p - out);
}

int utf8ToUtf16(const char* bytes, int length, char16_t* out, int capacity) {
  if (!bytes || length <= 0) return 0;
  auto* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + length;
  // Counts the units that the writing pass answers when it has enough capacity. A sequence cut off
  // by the end counts as one, for the 0 written in its place: the bytes 41 E2 82 give 2 in both
  // passes.
  if (!out) {
    int steps = 0;
    while (p < end) {
      int tableLength = kUtf8SequenceLengths[*p];
      int k = availableSequenceBytes(p, tableLength, end);
      ++steps;
      if (k < tableLength && p + k >= end) break;  // cut off by the end
      p += k;
    }
    return steps;
  }
  if (capacity < 1) return 0;
  int written = 0;
  while (p < end) {
    // Runs of ASCII are the common case.
    while (p < end && *p < 0x80 && written < capacity) out[written++] = *p++;
    if (p == end) break;
    int tableLength = kUtf8SequenceLengths[*p];
    int k = availableSequenceBytes(p, tableLength, end);
    // A full output ends the conversion without an error; the test also guarantees room for the 0
    // written below.
    if (written >= capacity) break;
    if (k < tableLength && p + k >= end) {
      // The last sequence is cut off: it ends the text.
      out[written] = 0;
      return written + 1;
    }
    // A short sequence that gets here was interrupted by a 0 byte, which is left for the next
    // round.
    out[written++] = k < tableLength ? kReplacementChar : decodeWhole(p, tableLength);
    p += k;
  }
  return written;
}

char16_t* textToUtf16(const char* text) {
  std::size_t length = text ? std::strlen(text) : 0;
  if (length > static_cast<std::size_t>(INT32_MAX) - 1) return nullptr;
  // A sequence yields no more units than it has bytes, so one unit per byte plus the terminator is
  // enough.
  auto* units = static_cast<char16_t*>(allocateMemory((length + 1) * sizeof(char16_t)));
  if (!units) return nullptr;
  auto* p = reinterpret_cast<const uint8_t*>(text);
  std::size_t i = 0;
  std::size_t written = 0;
  while (i < length && p[i] <= 0xBF) units[written++] = p[i++];
  if (i < length) {
    int left = static_cast<int>(length - i);
    written += utf8ToUtf16(text + i, left, units + written, left);
    // More than 128 unused units are given back through a tight copy; if that allocation fails,
    // the larger block is kept. The terminator is written afterwards, into whichever block
    // remains.
    if (length - written > 128) {
      auto* exact = static_cast<char16_t*>(allocateMemory((written + 1) * sizeof(char16_t)));
      if (exact) {
        std::memcpy(exact, units, written * sizeof(char16_t));
        freeMemory(units);
        units = exact;
      }
    }
  }
  units[written] = 0;
  // Non-empty text with an empty result counts as failed: a lone C3 byte is cut off by the end and
  // gives null.
  if (length > 0 && units[0] == 0) {
    freeMemory(units);
    return nullptr;
  }
  return units;
}

char* utf16ToUtf8Text(const char16_t* units, bool swapBytes) {
  if (!units || units[0] == 0) return newEmptyText();
  // Counting before the swap works because a zero unit is zero in either byte order.
  int count = utf16Length(units);
  char16_t* swapped = nullptr;
  if (swapBytes) {
    swapped = static_cast<char16_t*>(allocateMemory((static_cast<std::size_t>(count) + 1) * sizeof(char16_t)));
    if (!swapped) return nullptr;
    for (int i = 0; i <= count; ++i) swapped[i] = static_cast<char16_t>(units[i] << 8 | units[i] >> 8);
    units = swapped;
  }
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
  char* text = bytes < static_cast<std::size_t>(INT32_MAX) ? static_cast<char*>(allocateMemory(bytes + 1)) : nullptr;
  if (text) {
    // The size passed excludes the block's last byte, which is kept for the terminator.
    int n = utf16ToUtf8(units, count, text, static_cast<int>(bytes));
    if (n == 0) {
      freeMemory(text);
      text = nullptr;
    } else {
      text[n] = 0;
    }
  }
  freeMemory(swapped);
  return text;
}

TextEncoding detectByteOrderMark(const char* text) {
  // Two non-zero bytes make p[2] below readable, at worst as the terminator.
  if (!text || text[0] == 0 || text[1] == 0) return TextEncoding::SystemCodePage;
  auto* p = reinterpret_cast<const uint8_t*>(text);
  if (p[0] == 0xFE && p[1] == 0xFF) return TextEncoding::Utf16BigEndian;
  if (p[0] == 0xFF && p[1] == 0xFE) return TextEncoding::Utf16LittleEndian;
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return TextEncoding::Utf8;
  return TextEncoding::SystemCodePage;
}

char* convertToUtf8(const char* data, TextEncoding encoding) {
  char* result = nullptr;
  if (data) {
    switch (encoding) {
      case TextEncoding::Utf8:
        if (data[0] != 0) result = duplicateText(data);
        break;
      case TextEncoding::Utf16BigEndian:
      case TextEncoding::Utf16LittleEndian:
        if (readUnit(data, false) != 0) result = utf16BytesToUtf8(data, encoding == TextEncoding::Utf16BigEndian);
        break;
      case TextEncoding::WesternCodePage:
      case TextEncoding::JapaneseCodePage:
      case TextEncoding::KeyboardCodePage:
      case TextEncoding::SystemCodePage:
        if (data[0] != 0) result = codePageToUtf8(data, encoding);
        break;
    }
  }
  // Null input, empty input and a failed conversion all end as a new empty text; null comes back
  // only when that allocation fails too.
  return result ? result : newEmptyText();
}

char* encodedTextToMovieText(const char* text, int version, TextEncoding encoding) {
  if (!text) return nullptr;
  if (version < kUnicodeMovieVersion) return duplicateText(text);
  return convertToUtf8(text, encoding);
}

char* utf8ToMovieText(const char* text, int version) {
  if (!text) return nullptr;
  if (version >= kUnicodeMovieVersion) return duplicateText(text);
  return utf8ToSystemCodePage(text);
}

char* systemTextToMovieText(const char* text, int version, bool useSystemCodePage) {
  char* result;
  if (!text) {
    result = nullptr;
  } else if (isAsciiText(text)) {
    result = duplicateText(text);
  } else if (version < kUnicodeMovieVersion || useSystemCodePage) {
    // An older version still gets a plain duplicate from this call; the code page is converted
    // only for a newer one with useSystemCodePage.
    result = encodedTextToMovieText(text, version, TextEncoding::SystemCodePage);
  } else {
    // The version is at least kUnicodeMovieVersion here, so the text is taken as UTF-8 already and
    // duplicated.
    result = utf8ToMovieText(text, version);
  }
  return result ? result : newEmptyText();
}

bool isAsciiText(const char* text) {
  if (!text) return true;
  for (auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    if (*p >= 0x80) return false;
  }
  return true;
}

int utf16Length(const char16_t* units) {
  int n = 0;
  while (units[n] != 0) ++n;
  return n;
}

char16_t* copyUtf16(char16_t* dst, const char16_t* src) {
  // The terminator is copied too, so dst needs utf16Length(src) + 1 units.
  char16_t* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

int compareUtf16(const char16_t* a, const char16_t* b) {
  while (*a == *b) {
    if (*a == 0) return 0;
    ++a;
    ++b;
  }
  // The order is by unit value, and the difference of two 16-bit units cannot overflow an int.
  return static_cast<int>(*a) - static_cast<int>(*b);
}

int compareUtf16N(const char16_t* a, const char16_t* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    // Stops at a shared terminator, so nothing behind it is read when n is larger. An n of 0 or
    // less compares as equal.
    if (a[i] == 0) return 0;
  }
  return 0;
}
