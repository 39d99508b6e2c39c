/*
 * Converts text between code pages, UTF-16 and UTF-8 by way of iconv, and separately packs raw
 * code page bytes into units and back without a converter. The UTF-8 entry points go through
 * UTF-16: they pick a page number, run one of the two iconv loops and free the buffer in between.
 * The page settings are process-wide atomics, while open descriptors are cached per thread. A bad
 * character costs a replacement character in the result, not the whole conversion.
 */
#include "core/foundation/code_page.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/foundation/memory.h"

namespace {

std::atomic<int> gSystemCodePage{kDefaultCodePage};
std::atomic<int> gKeyboardCodePage{kDefaultCodePage};

constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacementChar = 0xFFFD;

// The converter's name of a code page number.
void codePageName(int codePage, char* name, std::size_t size) {
  switch (codePage) {
    case 65001:
      std::snprintf(name, size, "UTF-8");
      return;
    case 20127:
      std::snprintf(name, size, "ASCII");
      return;
    case 20866:
      std::snprintf(name, size, "KOI8-R");
      return;
    case 21866:
      std::snprintf(name, size, "KOI8-U");
      return;
    case 54936:
      std::snprintf(name, size, "GB18030");
      return;
    case 51949:
      std::snprintf(name, size, "EUC-KR");
      return;
    default:
      break;
  }
  // The ISO pages are numbered in a row, so 28595 becomes ISO-8859-5.
  if (codePage >= 28591 && codePage <= 28599) {
    std::snprintf(name, size, "ISO-8859-%d", codePage - 28590);
  } else {
    std::snprintf(name, size, "CP%d", codePage);
  }
}

// One converter per direction and page, kept per thread: iconv descriptors carry state
// and may not be shared between threads.
class Converter {
 public:
  ~Converter() { close(); }

  // Hands out the cached descriptor when page and direction match the last request, otherwise
  // closes it and opens another. The descriptor stays owned by this object and is good only until
  // the next get on the same thread.
  iconv_t get(int codePage, bool toUtf16) {
    if (codePage == codePage_ && toUtf16 == toUtf16_ && cd_ != invalid()) {
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return cd_;
    }
    close();
    if (codePage <= 0) return invalid();
    char name[32];
    codePageName(codePage, name, sizeof name);
    // iconv_open takes the target encoding first and the source second.
    cd_ = toUtf16 ? iconv_open(kNativeUtf16, name) : iconv_open(name, kNativeUtf16);
    // Recorded even when the open failed; the test of cd_ above then makes the next request try
    // again.
    codePage_ = codePage;
    toUtf16_ = toUtf16;
    return cd_;
  }

  static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

 private:
  void close() {
    if (cd_ != invalid()) iconv_close(cd_);
    // Marking the descriptor invalid keeps a later close, such as the one in the destructor, from
    // closing it twice.
    cd_ = invalid();
    codePage_ = 0;
  }

  iconv_t cd_ = invalid();
  int codePage_ = 0;
  bool toUtf16_ = false;
};

// One converter for each direction, so code that alternates between decoding and encoding does not
// reopen a descriptor on every call.
thread_local Converter tToUtf16;
thread_local Converter tFromUtf16;

bool isDoubleBytePage(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

char* newEmptyText() {
  auto* text = static_cast<char*>(allocateMemory(1));
  if (text) text[0] = 0;
  return text;
}

int codePageOf(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::WesternCodePage:
      return 1252;
    case TextEncoding::JapaneseCodePage:
      return 932;
    case TextEncoding::KeyboardCodePage:
      return keyboardCodePage();
    case TextEncoding::SystemCodePage:
      return systemCodePage();
    default:
      // Zero stands for an encoding that has no code page; codePageToUtf8 turns it into an empty
      // text.
      return 0;
  }
}

}  // namespace

void setSystemCodePage(int codePage) { gSystemCodePage.store(codePage, std::memory_order_relaxed); }
int systemCodePage() { return gSystemCodePage.load(std::memory_order_relaxed); }
void setKeyboardCodePage(int codePage) { gKeyboardCodePage.store(codePage, std::memory_order_relaxed); }
int keyboardCodePage() { return gKeyboardCodePage.load(std::memory_order_relaxed); }

int codePageMaxCharSize(int codePage) {
  // The double-byte pages are answered without asking the converter, before the lock is taken.
  if (isDoubleBytePage(codePage)) return 2;
  if (codePage <= 0) return 0;
  // The answer for the last page asked is kept; pages rarely change.
  static std::mutex mutex;
  // Zero can never match a request, since pages of 0 and below have already returned.
  static int cachedPage = 0;
  static int cachedSize = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (codePage != cachedPage) {
    char name[32];
    codePageName(codePage, name, sizeof name);
    iconv_t cd = iconv_open(kNativeUtf16, name);
    // A page that cannot be opened is remembered with size 0, so asking again does not repeat the
    // failed open.
    cachedSize = 0;
    if (cd != Converter::invalid()) {
      iconv_close(cd);
      cachedSize = codePage == 65001 || codePage == 54936 ? 4 : 1;
    }
    cachedPage = codePage;
  }
  return cachedSize;
}

bool isCodePageLeadByte(int codePage, uint8_t byte) {
  switch (codePage) {
    case 932:
      // The gap from 0xA0 to 0xDF holds the single-byte katakana of page 932, which must not
      // swallow the byte after them.
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      // UTF-8 and GB18030 end up here as well: they count as multibyte by size, yet none of their
      // bytes is reported as a lead byte, so the byte packers below keep each one as its own unit.
      return false;
  }
}

bool isMultibyteSystemCodePage() { return codePageMaxCharSize(systemCodePage()) > 1; }

bool isSystemLeadByte(uint8_t byte) {
  return isMultibyteSystemCodePage() && isCodePageLeadByte(systemCodePage(), byte);
}

bool isLeadByte(uint8_t byte) {
  return isMultibyteSystemCodePage() && isCodePageLeadByte(keyboardCodePage(), byte);
}

char16_t* codePageToUtf16(int codePage, const char* bytes, int n, int* count) {
  if (count) *count = 0;
  if (!bytes || n < 0) return nullptr;
  iconv_t cd = tToUtf16.get(codePage, true);
  if (cd == Converter::invalid()) return nullptr;
  // No page here turns one byte into more than one unit; two units per byte leave room.
  std::size_t capacity = 2 * static_cast<std::size_t>(n) + 1;
  auto* units = static_cast<char16_t*>(allocateMemory(capacity * sizeof(char16_t)));
  if (!units) return nullptr;
  char* in = const_cast<char*>(bytes);
  std::size_t inLeft = static_cast<std::size_t>(n);
  char* out = reinterpret_cast<char*>(units);
  // The last unit is withheld from iconv so that the terminator has room however the loop ends.
  std::size_t outLeft = (capacity - 1) * sizeof(char16_t);
  while (inLeft > 0) {
    // iconv moves in and out forward itself, so after an error everything decoded so far is kept
    // and in points at the offending byte. An empty input skips the loop and gives an empty text.
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == EILSEQ && inLeft == 0) {
      // Some converters (CP949) swallow a bad final character and still report it.
      if (outLeft >= sizeof(char16_t)) {
        std::memcpy(out, &kReplacementChar, sizeof(char16_t));
        out += sizeof(char16_t);
      }
      break;
    }
    if (errno == EILSEQ && outLeft >= sizeof(char16_t)) {
      std::memcpy(out, &kReplacementChar, sizeof(char16_t));
      out += sizeof(char16_t);
      outLeft -= sizeof(char16_t);
      // Just one byte is stepped over, so a good character starting at the next byte is still
      // decoded. It also guarantees that the loop moves on.
      ++in;
      --inLeft;
      // Clears any shift state the failed sequence left behind before decoding resumes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    break;  // a character cut off at the end, or no room left
  }
  std::size_t written = static_cast<std::size_t>(out - reinterpret_cast<char*>(units)) / sizeof(char16_t);
  units[written] = 0;
  if (count) *count = static_cast<int>(written);
  return units;
}

char* utf16ToCodePage(int codePage, const char16_t* units, int count) {
  if (!units || count < 0) return nullptr;
  iconv_t cd = tFromUtf16.get(codePage, false);
  if (cd == Converter::invalid()) return nullptr;
  // Four bytes per unit cover every stateless page (a pair of units takes at most four).
  std::size_t capacity = 4 * static_cast<std::size_t>(count) + 1;
  auto* text = static_cast<char*>(allocateMemory(capacity));
  if (!text) return nullptr;
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
  std::size_t inLeft = static_cast<std::size_t>(count) * sizeof(char16_t);
  char* out = text;
  std::size_t outLeft = capacity - 1;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    // EINVAL means the input ends in a high surrogate with no unit after it. Requiring a whole
    // unit of input ensures that the reads and the skip below stay inside the text.
    if ((errno == EILSEQ || errno == EINVAL) && outLeft >= 1 && inLeft >= sizeof(char16_t)) {
      // A character the page lacks or a lone surrogate: the page's default character.
      char16_t unit;
      std::memcpy(&unit, in, sizeof unit);
      std::size_t skip = sizeof(char16_t);
      if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 2 * sizeof(char16_t)) {
        char16_t next;
        std::memcpy(&next, in + sizeof(char16_t), sizeof next);
        // A complete pair is skipped as one character: 0xD83D 0xDE00 on page 1252 gives one '?'
        // and not two.
        if (next >= 0xDC00 && next <= 0xDFFF) skip = 2 * sizeof(char16_t);
      }
      *out++ = '?';
      --outLeft;
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    break;
  }
  // Return a stateful page to its initial shift state.
  iconv(cd, nullptr, nullptr, &out, &outLeft);
  *out = 0;
  return text;
}

char* codePageToUtf8(const char* text, TextEncoding encoding) {
  char* result = nullptr;
  int codePage = codePageOf(encoding);
  if (text && codePage > 0) {
    std::size_t n = std::strlen(text);
    // The length has to fit the int that codePageToUtf16 takes; a longer text ends as an empty
    // one.
    if (n < static_cast<std::size_t>(INT32_MAX) / 2) {
      char16_t* units = codePageToUtf16(codePage, text, static_cast<int>(n), nullptr);
      if (units) {
        result = utf16ToUtf8Text(units, false);
        freeMemory(units);
      }
    }
  }
  // The empty text is allocated too, so the caller frees either result the same way. Null is left
  // only for when even that one byte cannot be had.
  return result ? result : newEmptyText();
}

char* utf8ToSystemCodePage(const char* text) {
  char* result = nullptr;
  std::size_t n = text ? std::strlen(text) : 0;
  if (text && n < static_cast<std::size_t>(INT32_MAX) / 4) {
    int length = static_cast<int>(n);
    // UTF-8 never needs more UTF-16 units than it has bytes, so n units and a terminator are
    // enough.
    auto* units = static_cast<char16_t*>(allocateMemory((n + 1) * sizeof(char16_t)));
    if (units) {
      int written = utf8ToUtf16(text, length, units, length);
      units[written] = 0;
      // A cut-off tail leaves a 0 inside the count; the text ends there.
      int count = utf16Length(units);
      char* converted = utf16ToCodePage(systemCodePage(), units, count);
      freeMemory(units);
      // The converted text must fit the 3 x length + 1 bytes the platform call is given.
      if (converted && std::strlen(converted) <= 3 * n) {
        result = converted;
      } else {
        freeMemory(converted);
      }
    }
  }
  return result ? result : newEmptyText();
}

char16_t* codePageBytesToUnits(const char* bytes, int start, int n) {
  if (!bytes || start < 0 || n < 0) return nullptr;
  auto* units = static_cast<char16_t*>(allocateMemory((static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
  if (!units) return nullptr;
  auto* p = reinterpret_cast<const uint8_t*>(bytes) + start;
  const bool multibyte = isMultibyteSystemCodePage();
  const int codePage = systemCodePage();
  int written = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t byte = p[i];
    if (multibyte && isCodePageLeadByte(codePage, byte)) {
      if (i + 1 >= n) break;  // a lead byte with no trail byte is dropped
      // On page 932 the bytes 0x82 0xA0 become the single unit 0x82A0. This is the raw byte pair
      // and not a Unicode value, so such units make sense only to unitsToCodePageBytes and code
      // that knows the page.
      units[written++] = static_cast<char16_t>(byte << 8 | p[i + 1]);
      ++i;
    } else {
      units[written++] = byte;
    }
  }
  units[written] = 0;
  return units;
}

char* unitsToCodePageBytes(const char16_t* units, int start, int count) {
  if (!units || start < 0 || count < 0) return nullptr;
  // Two bytes are the most a unit can take, plus one for the terminator.
  auto* text = static_cast<char*>(allocateMemory(2 * static_cast<std::size_t>(count) + 1));
  if (!text) return nullptr;
  char* out = text;
  for (int i = 0; i < count; ++i) {
    char16_t unit = units[start + i];
    // Undoes the packing of codePageBytesToUnits: 0x82A0 comes out as 0x82 0xA0, while 0x41 stays
    // one byte.
    if (unit < 256) {
      *out++ = static_cast<char>(unit);
    } else {
      *out++ = static_cast<char>(unit >> 8);
      *out++ = static_cast<char>(unit & 0xFF);
    }
  }
  *out = 0;
  return text;
}
