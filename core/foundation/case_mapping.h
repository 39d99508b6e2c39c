#pragma once

// Case mapping of UTF-16 code units by the sorted simple-mapping tables of the
// Basic Multilingual Plane (core/foundation/case_tables.h).

// The mapped unit, or the unit itself when the table has no entry for it.
char16_t upperCaseUtf16Char(char16_t unit);
char16_t lowerCaseUtf16Char(char16_t unit);

// Map every unit before the terminator in place.
void upperCaseUtf16InPlace(char16_t* units);
void lowerCaseUtf16InPlace(char16_t* units);

// compareUtf16N after mapping each unit with lowerCaseUtf16Char; 0 when n <= 0.
int compareUtf16IgnoreCase(const char16_t* a, const char16_t* b, int n);
