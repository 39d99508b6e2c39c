#pragma once
#include <cstdint>

// Script numbers are IEEE doubles. These primitives are shared by the interpreter and the
// built-in classes; every result is plain IEEE double arithmetic with round-to-nearest.

// Texts of the special values.
inline constexpr char kNaNText[] = "NaN";
inline constexpr char kPositiveInfinityText[] = "Infinity";
inline constexpr char kNegativeInfinityText[] = "-Infinity";

// Bytes that writeNumberText may need, terminator included.
inline constexpr int kNumberTextCapacity = 32;
// Bytes that writeIntegerText may need (radix 2, a sign and 32 digits), terminator included.
inline constexpr int kIntegerTextCapacity = 36;

double makeNaN();       // the quiet NaN 0x7FF8000000000000
double makeInfinity();  // +Infinity
int numberInfinitySign(double x);  // 1 for +Infinity, -1 for -Infinity, else 0
bool numberIsNaN(double x);
// NaN equals nothing; +0 equals -0.
bool numbersEqual(double a, double b);
// A zero or NaN divisor gives NaN for a zero or NaN dividend, else dividend x +Infinity (the
// divisor's sign is not used).
double divideNumbers(double a, double b);
// Remainder with the sign of the dividend; NaN for a zero or NaN divisor.
double moduloNumbers(double a, double b);
double truncateNumber(double x);  // toward zero
double roundNumber(double x);     // floor(x + 0.5)
// x + 0.5 or x - 0.5 by sign, cut toward zero to 64 bits; NaN, infinities and values beyond
// the 64-bit range give 0.
int64_t roundHalfAwayFromZero(double x);
// x x 10^n by repeated squaring of the power.
double scaleByPowerOfTen(int n, double x);

// The script's text of a number, into out (kNumberTextCapacity bytes); answers the length.
int writeNumberText(double x, char* out);
// The same as new text (allocateMemory; the caller frees it); null when allocation fails.
char* numberToText(double x);
// Digits of value in radix 2..36 into out (kIntegerTextCapacity bytes); answers the length,
// or -1 (and writes nothing) for a bad radix. A negative value writes '-' and its magnitude.
int writeIntegerText(int32_t value, int radix, char* out);
// The same as new text; null for a bad radix or when allocation fails.
char* integerToText(int32_t value, int radix);

// Integer text in radix 2..36 with 32-bit wrap-around. Strict mode refuses trailing characters.
bool parseInteger(const char* text, int32_t* out, int radix, bool strict);
// Decimal number text with optional point and exponent. Strict mode refuses trailing characters.
bool parseNumber(const char* text, double* out, bool strict);

const char* skipWhitespace(const char* text);             // tab, line feed, return, space
const char* parseSign(const char* text, bool* negative);  // one '+' or '-'
int digitValue(int c);  // 0..35 for 0-9, a-z, A-Z; -1 otherwise
// Answers the integer part of *m and replaces *m by (*m - that digit) x 10.
int nextFractionDigit(double* m);
