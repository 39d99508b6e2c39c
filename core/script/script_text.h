#pragma once
// Character-wise text operations of the interpreter's text actions. Below version 6 a
// text is bytes of the system code page, where a lead byte and the byte after it form one
// character; from version 6 it is UTF-8. Results marked "new" come from allocateMemory.

// Characters of text: UTF-8 sequences from version 6; below it bytes, or with multibyte set
// on a multi-byte system code page lead-and-trail pairs counted once (a lead byte just
// before the end counts alone). 0 for null.
int scriptTextLength(const char* text, int version, bool multibyte);

// The position n characters on (a lead byte takes its trail along; below 6 only on a
// multi-byte system code page); never past the terminator.
const char* skipScriptCharacters(const char* text, int n, int version);

// New text of count characters from start (0-based). start is clamped to 0..length; a
// negative count or one beyond the rest means the rest. Null only when memory runs out.
char* scriptSubstring(const char* text, int start, int count, int version, bool multibyte);

// Negative, 0 or positive as a orders before, with or after b.
int compareScriptText(const char* a, const char* b, int version);
