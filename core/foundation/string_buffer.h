#pragma once
#include <cstdarg>

// Growable NUL-terminated 8-bit text. An unset buffer (no data) differs from one that
// holds the empty text. While data is set, length < capacity and data[length] is 0.
// Memory comes from allocateMemory; a failed growth appends nothing and keeps the text.
class StringBuffer {
 public:
  StringBuffer() = default;
  explicit StringBuffer(const char* text) { initFromText(text); }
  StringBuffer(const StringBuffer& other) { initCopy(other); }
  StringBuffer(StringBuffer&& other) noexcept;
  StringBuffer& operator=(const StringBuffer& other) { return assignBuffer(other); }
  StringBuffer& operator=(StringBuffer&& other) noexcept;
  ~StringBuffer() { clear(); }

  // Construction and assignment (each first drops what the buffer held).
  void initEmpty() { clear(); }
  void initFromText(const char* text);  // null gives the empty text
  void initCopy(const StringBuffer& other);  // an unset other gives an unset buffer
  // Copies text (null gives the empty text) with capacity length + 1; the text may lie
  // inside this buffer. If the copy cannot be allocated the buffer is left unset.
  void setText(const char* text);
  StringBuffer& assignText(const char* text) {
    setText(text);
    return *this;
  }
  // The first min(n, strlen(text)) bytes.
  void setTextN(const char* text, int n);
  void assign(const StringBuffer& other);
  StringBuffer& assignBuffer(const StringBuffer& other) {
    assign(other);
    return *this;
  }
  void truncate(int n);
  // Frees the data; the buffer becomes unset.
  void clear();

  // Appending.
  void appendChar(char c);
  void appendText(const char* text);  // text may lie inside this buffer
  void appendBuffer(const StringBuffer& other) { appendText(other.data_); }
  void appendThreeChars(const char* p);
  void appendInteger(int value, int radix);
  void appendTwoDigits(int value);
  // Directives: %2 two-digit int, %3 three bytes at a pointer, %b 't'/'f' of an int,
  // %c one byte, %d signed decimal int, %s text (null appends nothing); any other
  // byte after '%' is skipped and takes no argument; a final '%' ends the template.
  void format(const char* templ, ...);
  void appendFormat(const char* templ, ...);
  void appendFormatList(const char* templ, va_list arguments);
  // Letters and digits stay, a space becomes '+' when spaceAsPlus, everything else
  // %XX. From version 6 with convert set, UTF-8 text is first converted to the system
  // code page (unconverted when that fails).
  void appendUrlEncoded(const char* text, int version, bool spaceAsPlus, bool convert);

  // Reading.
  const char* data() const { return data_; }
  char* data() { return data_; }
  int length() const { return length_; }
  int capacity() const { return capacity_; }
  bool isSet() const { return data_ != nullptr; }
  bool equals(const StringBuffer& other) const;
  // The byte read as a signed byte; NaN outside 0..length-1.
  double charCodeAt(int index) const;
  // Bytes start..end inclusive (end -1: to the last byte); unset when the range is bad.
  StringBuffer substring(int start, int end) const;
  void toLowerCase();

 private:
  char* data_ = nullptr;
  int length_ = 0;
  int capacity_ = 0;
};

// Converts UTF-8 text to the system code page: a new text from allocateMemory, or null
// (or an empty text for a non-empty one) when the conversion fails, in which case URL
// encoding uses the text as it is. With none installed, utf8ToSystemCodePage serves.
using SystemCodePageConverter = char* (*)(const char* utf8);
void setSystemCodePageConverter(SystemCodePageConverter converter);
