/*
 * Implements a growable text that owns one heap block. The text setters build the new block before
 * freeing the old one, so a source inside the buffer survives, while appends use spare room and
 * reallocate only when it runs out. Formatted output ends in appendChar or appendText, which is
 * where growth and its failure are handled. URL encoding can first run the text through a
 * converter that is shared by all buffers.
 */
#include "core/foundation/string_buffer.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"

namespace {

std::atomic<SystemCodePageConverter> gSystemCodePageConverter{nullptr};

constexpr int kCharGrowth = 256;
// appendText picks the spare room by the old capacity: 256 bytes below kLargeCapacity, 1024 from
// there on.
constexpr int kSmallTextGrowth = 256;
constexpr int kLargeTextGrowth = 1024;
constexpr int kLargeCapacity = 1024;

// A new block holding the n bytes at text and a terminator; null on failure.
char* copyOf(const char* text, std::size_t n) {
  auto* copy = static_cast<char*>(allocateMemory(n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

void setSystemCodePageConverter(SystemCodePageConverter converter) {
  // The release store pairs with the acquire load in appendUrlEncoded, so a thread that sees the
  // converter also sees what was written before it was installed.
  gSystemCodePageConverter.store(converter, std::memory_order_release);
}

StringBuffer::StringBuffer(StringBuffer&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
  // The source becomes unset, so its destructor does not free the block that moved here.
  other.data_ = nullptr;
  other.length_ = other.capacity_ = 0;
}

StringBuffer& StringBuffer::operator=(StringBuffer&& other) noexcept {
  // Without this test a self-move would free the block and lose the text.
  if (this != &other) {
    clear();
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.length_ = other.capacity_ = 0;
  }
  return *this;
}

void StringBuffer::clear() {
  freeMemory(data_);
  data_ = nullptr;
  length_ = capacity_ = 0;
}

void StringBuffer::initFromText(const char* text) { setText(text); }

void StringBuffer::initCopy(const StringBuffer& other) {
  if (&other == this) return;
  // setText would turn null into the empty text; clearing keeps unset as unset.
  if (!other.data_) clear();
  else setText(other.data_);
}

void StringBuffer::setText(const char* text) {
  if (!text) text = "";
  std::size_t n = std::strlen(text);
  // Copied before the old block goes: text may lie inside it.
  char* copy = n < static_cast<std::size_t>(INT_MAX) ? copyOf(text, n) : nullptr;
  clear();
  if (!copy) return;
  data_ = copy;
  length_ = static_cast<int>(n);
  capacity_ = length_ + 1;
}

void StringBuffer::setTextN(const char* text, int n) {
  if (!text) text = "";
  if (n < 0) n = 0;
  // The loop tests n before it reads a byte, so text needs no terminator within its first n bytes.
  // From hello with n = 3 it takes hel, giving capacity 4.
  int length = 0;
  while (length < n && text[length]) ++length;
  auto* copy = static_cast<char*>(allocateMemory(static_cast<std::size_t>(length) + 1));
  if (copy) {
    copyPadded(copy, text, static_cast<std::size_t>(length));
    copy[length] = 0;
  }
  clear();
  if (!copy) return;
  data_ = copy;
  length_ = length;
  capacity_ = length + 1;
}

void StringBuffer::assign(const StringBuffer& other) {
  if (&other == this) return;
  if (!other.data_) clear();
  else setText(other.data_);
}

void StringBuffer::truncate(int n) {
  if (data_ && n >= 0 && n < length_) {
    data_[n] = 0;
    length_ = n;
  }
}

void StringBuffer::appendChar(char c) {
  // There must be room for c and the terminator. An unset buffer has capacity 0 and passes this
  // test too, so it starts with 256 bytes; abc from setText (length 3, capacity 4) grows to 260.
  if (length_ >= capacity_ - 1) {
    if (capacity_ > INT_MAX - kCharGrowth) return;
    int grown = capacity_ + kCharGrowth;
    auto* fresh = static_cast<char*>(allocateMemory(static_cast<std::size_t>(grown)));
    if (!fresh) return;
    if (data_) std::memcpy(fresh, data_, static_cast<std::size_t>(length_) + 1);
    freeMemory(data_);
    data_ = fresh;
    capacity_ = grown;
  }
  data_[length_++] = c;
  data_[length_] = 0;
}

void StringBuffer::appendText(const char* text) {
  if (!text) return;
  std::size_t textLength = std::strlen(text);
  // Summed in size_t and bounded, so that adding the growth below cannot overflow an int.
  std::size_t wanted = static_cast<std::size_t>(length_) + textLength + 1;
  if (wanted > static_cast<std::size_t>(INT_MAX - kLargeTextGrowth)) return;
  int needed = static_cast<int>(wanted);
  // With length 3 and capacity 4, appending two bytes needs 6 and allocates 262. An empty text
  // appended to an unset buffer also comes here and makes it set, whereas a null one changes
  // nothing.
  if (needed >= capacity_) {
    int grown = needed + (capacity_ >= kLargeCapacity ? kLargeTextGrowth : kSmallTextGrowth);
    auto* fresh = static_cast<char*>(allocateMemory(static_cast<std::size_t>(grown)));
    if (!fresh) return;
    if (data_) std::memcpy(fresh, data_, static_cast<std::size_t>(length_));
    // The old block is freed only after the copy: text may lie inside it.
    std::memcpy(fresh + length_, text, textLength + 1);
    freeMemory(data_);
    data_ = fresh;
    capacity_ = grown;
  } else {
    // memmove, because text may be this buffer's own data, whose terminator is the first byte
    // overwritten.
    std::memmove(data_ + length_, text, textLength + 1);
  }
  length_ += static_cast<int>(textLength);
}

void StringBuffer::appendThreeChars(const char* p) {
  char bytes[3] = {p[0], p[1], p[2]};  // read first: p may lie inside this buffer
  appendChar(bytes[0]);
  appendChar(bytes[1]);
  appendChar(bytes[2]);
}

void StringBuffer::appendInteger(int value, int radix) {
  if (radix < 2 || radix > 36) return;
  if (value == 0) {
    appendChar('0');
    return;
  }
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    appendChar('-');
    // Unsigned, since the magnitude of INT_MIN does not fit an int.
    magnitude = 0u - magnitude;
  }
  char digits[32];
  int count = 0;
  while (magnitude != 0) {
    std::uint32_t digit = magnitude % static_cast<std::uint32_t>(radix);
    digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    magnitude /= static_cast<std::uint32_t>(radix);
  }
  while (count > 0) appendChar(digits[--count]);
}

void StringBuffer::appendTwoDigits(int value) {
  if (value < 10) appendChar('0');
  appendInteger(value, 10);
}

void StringBuffer::format(const char* templ, ...) {
  // The old text stays alive until the end: an argument or the template may lie in it.
  char* old = data_;
  data_ = nullptr;
  length_ = capacity_ = 0;
  va_list arguments;
  va_start(arguments, templ);
  appendFormatList(templ, arguments);
  va_end(arguments);
  freeMemory(old);
}

// Unlike format, this may free the current block as it grows, so the template and text arguments
// must lie outside the buffer.
void StringBuffer::appendFormat(const char* templ, ...) {
  va_list arguments;
  va_start(arguments, templ);
  appendFormatList(templ, arguments);
  va_end(arguments);
}

void StringBuffer::appendFormatList(const char* templ, va_list arguments) {
  if (!templ) return;
  va_list args;
  // Works on a copy, so the caller's list is not advanced; both ways out must end that copy.
  va_copy(args, arguments);
  for (const char* p = templ; *p; ++p) {
    if (*p != '%') {
      appendChar(*p);
      continue;
    }
    ++p;
    switch (*p) {
      // Returning here keeps the loop's ++p from stepping past the terminator.
      case 0:
        va_end(args);
        return;
      case '2':
        appendTwoDigits(va_arg(args, int));
        break;
      case '3':
        appendThreeChars(static_cast<const char*>(va_arg(args, const void*)));
        break;
      case 'b':
        appendChar(va_arg(args, int) ? 't' : 'f');
        break;
      case 'c':
        appendChar(static_cast<char>(va_arg(args, int)));
        break;
      case 'd':
        appendInteger(va_arg(args, int), 10);
        break;
      case 's':
        appendText(va_arg(args, const char*));
        break;
      default:
        break;
    }
  }
  va_end(args);
}

void StringBuffer::appendUrlEncoded(const char* text, int version, bool spaceAsPlus, bool convert) {
  if (!text) return;
  char* converted = nullptr;
  if (version >= 6 && convert) {
    SystemCodePageConverter converter = gSystemCodePageConverter.load(std::memory_order_acquire);
    converted = converter ? converter(text) : utf8ToSystemCodePage(text);
    // The code-page conversion answers an empty text when it fails.
    if (converted && !*converted && *text) {
      freeMemory(converted);
      converted = nullptr;
    }
  }
  // With no converted text the original bytes are encoded. With spaceAsPlus, "a b!" becomes
  // a+b%21.
  for (const char* p = converted ? converted : text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isAsciiLetter(c) || (c >= '0' && c <= '9')) {
      appendChar(static_cast<char>(c));
    } else if (c == ' ' && spaceAsPlus) {
      appendChar('+');
    } else {
      appendChar('%');
      appendChar(hexDigitChar(c >> 4));
      appendChar(hexDigitChar(c));
    }
  }
  freeMemory(converted);
}

bool StringBuffer::equals(const StringBuffer& other) const {
  if (&other == this) return true;
  // An unset buffer equals only another unset one, not one holding the empty text.
  if (data_ && other.data_) return std::strcmp(data_, other.data_) == 0;
  return !data_ && !other.data_;
}

double StringBuffer::charCodeAt(int index) const {
  if (index < 0 || index >= length_) return std::numeric_limits<double>::quiet_NaN();
  // Bytes from 0x80 up come out negative: 0xE9 gives -23.
  return static_cast<double>(static_cast<signed char>(data_[index]));
}

StringBuffer StringBuffer::substring(int start, int end) const {
  StringBuffer result;
  if (end == -1) end = length_ - 1;
  // An unset buffer has length 0 and so fails here for every start. From hello, 1..3 gives ell:
  // both ends are included, hence the + 1 below.
  if (start < 0 || start >= length_ || end < start || end >= length_) return result;
  int n = end - start + 1;
  char* copy = copyOf(data_ + start, static_cast<std::size_t>(n));
  if (!copy) return result;
  result.data_ = copy;
  result.length_ = n;
  result.capacity_ = n + 1;
  return result;
}

void StringBuffer::toLowerCase() {
  if (!data_) return;
  for (int i = 0; i < length_; ++i) data_[i] = asciiToLower(data_[i]);
}
