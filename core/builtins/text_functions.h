#pragma once
// The text work behind the script's global functions and the String class, apart from the
// script values: number parsing, XML escaping, range rules, searching and splitting of
// UTF-16 texts, and the ASCII case change.
#include <cstdint>
#include <vector>

class StringBuffer;

// ---- number parsing (shared with the text-to-number conversion)

// After one optional sign: "0x" or "0X".
bool hasHexPrefix(const char* text);
// After one optional sign: 0 followed only by the digits 0-7 (the text 0 alone counts).
bool isOctalText(const char* text);
// NaN unless 2 <= radix <= 36. Skips tab, line feed, return and space and one sign, then
// reads digits below the radix into a double (no overflow limit); NaN without a digit.
double parseIntegerRadix(const char* text, int radix);
// The global integer parse: with a radix, a hex prefix is cut first; without, the prefix
// picks radix 16, octal text radix 8, anything else radix 10.
double parseIntegerText(const char* text, bool hasRadix, int32_t radix);
// The global float parse: a decimal number with trailing characters allowed; NaN when none.
double parseFloatText(const char* text);

// The text of x in radix: radix 10 or a radix outside 2..36 gives the decimal number text,
// any other gives the digits of x cut toward zero to 32 bits.
void appendNumberInRadix(double x, int32_t radix, StringBuffer& out);

// URL escapes decoded: '+' is a space and %XX a byte; an escape with a bad first digit drops
// two characters, with a bad second digit three. Code of version 6 and later (not legacy)
// copies each UTF-8 sequence whole. An escape or sequence cut short by the end ends the text.
void appendUrlDecoded(const char* text, int version, bool legacy, StringBuffer& out);

// text with &, <, >, " and ' as entities.
void appendXmlEscaped(const char* text, StringBuffer& out);

// ---- range rules (positions in code units)

// Negative positions count from the end; both are kept within 0..length and end >= start.
void clampSliceRange(int32_t& start, int32_t& end, int32_t length);
// Negative positions are 0; a start at or past the end of the text makes both 0; the two
// are swapped when end < start.
void clampSubstringRange(int32_t& start, int32_t& end, int32_t length);

// ---- searching (hasFrom false: the default starting point)

int32_t findText(const char16_t* text, int32_t length, const char16_t* search, int32_t searchLength, bool hasFrom,
                 int32_t from);
int32_t findLastText(const char16_t* text, int32_t length, const char16_t* search, int32_t searchLength,
                     bool hasFrom, int32_t from);

// ---- splitting

struct TextPiece {
  int32_t start;
  int32_t end;
};

struct SplitRequest {
  bool newStyle;           // version 6 code, or no movie
  bool separatorGiven;     // argument 0 given and not Undefined
  const char16_t* separator;  // its text (or the default separator in the old style)
  int32_t separatorLength;
  bool limitGiven;
  int32_t limit;
};

// The pieces of text, in order.
std::vector<TextPiece> splitText(const char16_t* text, int32_t length, const SplitRequest& request);

// ---- case

// ASCII letters of an 8-bit text in place: upper (a-z to A-Z) or lower. Legacy texts skip a
// code-page lead byte and the byte after it; newer texts skip each UTF-8 sequence of two or
// more bytes. A cut-short pair or sequence ends the scan.
void changeAsciiCase(char* text, bool upper, bool legacy);
