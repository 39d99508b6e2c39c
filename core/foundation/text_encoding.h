#pragma once
#include <cstdint>

// UTF-8 / UTF-16 conversion, byte-order marks and the movie-text converters.
// Results marked "new" come from allocateMemory and are freed by the caller.
//
// The UTF-8 here is the movie's: sequences of one to three bytes. Four-byte sequences
// are not decoded (they give U+FFFD); surrogate pairs travel as two separately encoded
// units of three bytes each.

// Movies of this version and later keep 8-bit text in UTF-8, older ones in the
// system code page.
inline constexpr int kUnicodeMovieVersion = 6;

enum class TextEncoding : int {
  Utf8 = 0,
  Utf16BigEndian = 1,
  Utf16LittleEndian = 2,
  WesternCodePage = 3,   // code page 1252
  JapaneseCodePage = 4,  // code page 932
  KeyboardCodePage = 5,  // the code page of the keyboard layout's language
  SystemCodePage = 6,    // the system ANSI code page
};

// Sequence length started by each lead byte: 1 for 0x00-0xBF (a stray continuation
// byte stands for itself), 2 for 0xC0-0xDF, 3 for 0xE0-0xEF, 4-6 for 0xF0-0xFF (those
// decode as U+FFFD). Never 0, so counting loops always advance.
extern const uint8_t kUtf8SequenceLengths[256];

inline int utf8SequenceLength(uint8_t leadByte) { return kUtf8SequenceLengths[leadByte]; }

// Decodes one sequence of NUL-terminated text into *out. Answers the bytes consumed:
// the table length, except that a 0 byte inside the sequence ends it before the 0
// (never stepping past the terminator). A bad continuation byte, a 0 inside the
// sequence or a lead of length 4-6 stores U+FFFD. Overlong forms are accepted.
int decodeUtf8Char(const char* bytes, char16_t* out);

// Writes unit as 1-3 bytes at out; answers the count, or 0 (nothing written) when the
// bytes do not fit before end.
int encodeUtf8Char(char16_t unit, char* out, const char* end);

// With out null: the bytes that count units need (0 for null units or count <= 0).
// Otherwise encodes unit by unit into size bytes and answers the bytes written, no
// terminator added; when a unit does not fit, out[0] = 0 and the answer is 0.
int utf16ToUtf8(const char16_t* units, int count, char* out, int size);

// Null bytes or length <= 0: 0. With out null: the number of sequences up to the end
// (a final cut-off sequence counts as one). Converting: one unit per sequence, no
// terminator at the end; a sequence cut off by the end stores a 0 there instead and
// the answer is the units written plus that 0. Never reads past bytes + length and
// never writes past out + capacity (the caller gives one unit per byte).
int utf8ToUtf16(const char* bytes, int length, char16_t* out, int capacity);

// New NUL-terminated UTF-16 text from 8-bit text of a version 6 movie: bytes up to
// 0xBF are taken as U+0000..U+00BF until the first byte above 0xBF, from which the rest
// is UTF-8. Null text gives an allocated empty text; a non-empty text that yields
// nothing gives null (as does allocation failure).
char16_t* textToUtf16(const char* text);

// New UTF-8 text from NUL-terminated UTF-16; swapBytes exchanges the two bytes of each
// unit first (text of the other byte order). Null or empty input gives a new empty text;
// null only when memory runs out.
char* utf16ToUtf8Text(const char16_t* units, bool swapBytes);

// Encoding named by a byte-order mark at the start of text; SystemCodePage without one.
TextEncoding detectByteOrderMark(const char* text);

// New UTF-8 text from data in the given encoding (UTF-16 data ends with a 0 unit).
// Empty or null data, or an unknown encoding, gives a new empty text.
char* convertToUtf8(const char* data, TextEncoding encoding);

// Loaded text in some encoding into the movie's form: null for null; a plain copy below
// version 6; UTF-8 from version 6.
char* encodedTextToMovieText(const char* text, int version, TextEncoding encoding);

// UTF-8 text into the movie's form: null for null; a copy from version 6; the system
// code page below it.
char* utf8ToMovieText(const char* text, int version);

// Received text (URL variables) into the movie's form; never null unless memory runs out.
char* systemTextToMovieText(const char* text, int version, bool useSystemCodePage);

// True when no byte is 0x80 or above; true for null.
bool isAsciiText(const char* text);

// UTF-16 primitives over NUL-terminated units.
int utf16Length(const char16_t* units);
char16_t* copyUtf16(char16_t* dst, const char16_t* src);
// Difference of the first differing units as unsigned 16-bit values; 0 when equal.
int compareUtf16(const char16_t* a, const char16_t* b);
// The same over at most n units; 0 when n <= 0.
int compareUtf16N(const char16_t* a, const char16_t* b, int n);
