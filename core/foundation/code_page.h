#pragma once
#include <cstdint>

#include "core/foundation/text_encoding.h"

// Code pages. Linux has no system code page, so the system and keyboard code pages
// are settings (1252 unless set); conversions run through iconv. Results marked "new"
// come from allocateMemory and are freed by the caller.

inline constexpr int kDefaultCodePage = 1252;

void setSystemCodePage(int codePage);
int systemCodePage();
void setKeyboardCodePage(int codePage);
// The code page of the keyboard layout's language; 0 when it is unknown.
int keyboardCodePage();

// Largest character of the code page in bytes: 2 for the double-byte pages 932, 936,
// 949 and 950, 1 for other pages the converter knows, 0 for pages it does not know.
int codePageMaxCharSize(int codePage);
// True when byte starts a two-byte character of the code page.
bool isCodePageLeadByte(int codePage, uint8_t byte);

// The system code page has characters of more than one byte.
bool isMultibyteSystemCodePage();
// byte is a lead byte of the system code page (false on single-byte pages).
bool isSystemLeadByte(uint8_t byte);
// The system code page is multi-byte and byte is a lead byte of the keyboard's page.
bool isLeadByte(uint8_t byte);

// New NUL-terminated UTF-16 text from n bytes of the code page; undecodable bytes give
// U+FFFD, a character cut off at the end is dropped. *count (when given) receives the
// units before the terminator. Null when the page is unknown or memory runs out.
char16_t* codePageToUtf16(int codePage, const char* bytes, int n, int* count);
// New NUL-terminated text in the code page from count units; characters the page lacks
// (and lone surrogates) become '?'. Null when the page is unknown or memory runs out.
char* utf16ToCodePage(int codePage, const char16_t* units, int count);

// New UTF-8 text from text in the code page of encoding (WesternCodePage 1252,
// JapaneseCodePage 932, KeyboardCodePage, SystemCodePage); any failure gives a new
// empty text.
char* codePageToUtf8(const char* text, TextEncoding encoding);
// New text in the system code page from UTF-8 text; any failure gives a new empty text.
char* utf8ToSystemCodePage(const char* text);

// New NUL-terminated units from the n bytes at bytes + start: a lead byte of the system
// code page and its trail byte become one unit lead << 8 | trail; a lead byte that is
// the last byte is dropped; other bytes are units of their own value.
char16_t* codePageBytesToUnits(const char* bytes, int start, int n);
// New text from count units at units + start: a unit below 256 as one byte, any other
// as two bytes, high byte first.
char* unitsToCodePageBytes(const char16_t* units, int start, int count);
