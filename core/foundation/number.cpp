/*
 * Converts doubles and 32-bit integers to text and back, on top of small arithmetic helpers that
 * read the raw bits of a double where NaN or infinity matters. Printing scales the value to one
 * leading digit with scaleByPowerOfTen, peels digits off with nextFractionDigit, then rounds and
 * trims the text in place. Parsing goes the other way and adds up each digit times its power of
 * ten. The write functions fill a caller's buffer; those that return new text fill a stack buffer
 * first and copy it to allocated memory.
 */
#include "core/foundation/number.h"

#include <cmath>
#include <cstring>

#include "core/foundation/memory.h"

namespace {

constexpr double kLog10Of2 = 0.30102999566398119521;

// Beyond these magnitudes every digit's contribution is 0 or +Infinity anyway.
constexpr int64_t kExponentLimit = int64_t{1} << 40;
constexpr int64_t kContributionExponentLimit = 1100;

constexpr char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

uint64_t bitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// A C++ cast of NaN or of an out-of-range double is undefined; these answer 0 there.
int64_t truncateToInt64(double x) {
  // The test is negated so that NaN, which fails both comparisons, takes the 0 branch as well.
  if (!(x >= -0x1p63 && x < 0x1p63)) return 0;
  return static_cast<int64_t>(x);
}

int truncateToInt(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return 0;
  return static_cast<int>(x);
}

int copyText(const char* text, char* out) {
  int length = static_cast<int>(std::strlen(text));
  std::memcpy(out, text, length + 1);
  return length;
}

char* newTextFrom(const char* text, int length) {
  // A negative length is writeIntegerText's answer to a bad radix; text is unfilled then and must
  // not be read.
  if (length < 0) return nullptr;
  char* copy = static_cast<char*>(allocateMemory(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double makeNaN() {
  constexpr uint64_t bits = 0x7FF8000000000000ull;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

double makeInfinity() {
  constexpr uint64_t bits = 0x7FF0000000000000ull;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// An infinity has all exponent bits set and an empty fraction, so the low word must be 0 and the
// high word must match exactly; only the sign bit tells the two apart.
int numberInfinitySign(double x) {
  uint64_t bits = bitsOf(x);
  uint32_t high = static_cast<uint32_t>(bits >> 32);
  uint32_t low = static_cast<uint32_t>(bits);
  if (low != 0) return 0;
  if (high == 0x7FF00000u) return 1;
  if (high == 0xFFF00000u) return -1;
  return 0;
}

bool numberIsNaN(double x) {
  uint64_t bits = bitsOf(x);
  uint32_t high = static_cast<uint32_t>(bits >> 32);
  uint32_t low = static_cast<uint32_t>(bits);
  return (high & 0x7FF00000u) == 0x7FF00000u && ((high & 0x000FFFFFu) != 0 || low != 0);
}

bool numbersEqual(double a, double b) {
  if (numberIsNaN(a) || numberIsNaN(b)) return false;
  if (numberInfinitySign(a) != numberInfinitySign(b)) return false;
  return a == b;
}

double divideNumbers(double a, double b) {
  if (b != 0 && !numberIsNaN(b)) return a / b;
  if (a == 0 || numberIsNaN(a)) return makeNaN();
  // The dividend is non-zero here, so the product with +Infinity keeps its sign: -3 by 0 gives
  // -Infinity.
  return a * makeInfinity();
}

double moduloNumbers(double a, double b) {
  if (b != 0 && !numberIsNaN(b)) return std::fmod(a, b);
  return makeNaN();
}

double truncateNumber(double x) { return x >= 0 ? std::floor(x) : -std::floor(-x); }

// Halves go up, not away from zero: -2.5 gives -2, where roundHalfAwayFromZero gives -3.
double roundNumber(double x) { return std::floor(x + 0.5); }

int64_t roundHalfAwayFromZero(double x) { return truncateToInt64(x >= 0 ? x + 0.5 : x - 0.5); }

// Follows the binary digits of n: for n = 5 (101) x is multiplied by 10 and then by 10^4. A
// negative n divides instead, so the inexact double 0.1 never enters the result. For a large n the
// power itself becomes Infinity, which takes a non-zero x to Infinity or 0.
double scaleByPowerOfTen(int n, double x) {
  double power = 10;
  if (n >= 0) {
    while (n != 0) {
      if (n & 1) x *= power;
      n >>= 1;
      power *= power;
    }
    return x;
  }
  // Unsigned, so that the most negative n has a magnitude too.
  uint32_t magnitude = 0u - static_cast<uint32_t>(n);
  while (magnitude != 0) {
    if (magnitude & 1) x /= power;
    magnitude >>= 1;
    power *= power;
  }
  return x;
}

int nextFractionDigit(double* m) {
  int digit = truncateToInt(*m);
  *m = (*m - digit) * 10;
  return digit;
}

int writeNumberText(double x, char* out) {
  if (numberIsNaN(x)) return copyText(kNaNText, out);
  int infinity = numberInfinitySign(x);
  if (infinity > 0) return copyText(kPositiveInfinityText, out);
  if (infinity < 0) return copyText(kNegativeInfinityText, out);

  // Whole numbers within 32 bits print as integers; -0 also goes this way and prints as 0.
  double whole = truncateNumber(x);
  if (whole == x && whole > -2147483648.0 && whole < 2147483648.0)
    return writeIntegerText(static_cast<int32_t>(whole), 10, out);

  char* p = out;
  if (x < 0) {
    *p++ = '-';
    x = -x;
  }
  char* const digits = p;  // the carry and the clean-up below never look left of this

  // x = m x 10^n with m in [1, 10), give or take the rounding of the scaling.
  int binaryExponent;
  std::frexp(x, &binaryExponent);
  // This estimate of log10(x) from the binary exponent can be off by one, so the two checks below
  // correct it. For 0.5 the binary exponent is 0 and n starts as 0; m is then 0.5, which truncates
  // to 0, so n becomes -1 and m 5.
  int n = static_cast<int>(roundHalfAwayFromZero((binaryExponent - 1) * kLog10Of2));
  double m = scaleByPowerOfTen(-n, x);
  if (truncateNumber(m) == 0) {
    --n;
    m = scaleByPowerOfTen(-n, x);
  }
  if (truncateNumber(m) >= 10) {
    ++n;
    m = scaleByPowerOfTen(-n, x);
  }

  auto putDigits = [&](int count) {
    for (int i = 0; i < count; ++i) *p++ = static_cast<char>('0' + nextFractionDigit(&m));
  };
  bool exponentDue;
  // The digit counts are split to give 15 significant digits. From 10^15 up, and below 10^-5, one
  // digit stands before the point and an exponent follows; for n from 0 to 14 the point comes
  // after digit n + 1.
  if (n >= 15) {
    putDigits(1);
    *p++ = '.';
    putDigits(14);
    exponentDue = true;
  } else if (n >= -5 && n <= -1) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -n - 1; ++i) *p++ = '0';
    putDigits(15);
    exponentDue = false;
  } else {
    *p++ = '0';  // room for a carry out of the first digit; dropped below when unused
    int first = nextFractionDigit(&m);
    if (first != 0) *p++ = static_cast<char>('0' + first);
    if (n > 0) {
      putDigits(n);
      *p++ = '.';
      putDigits(14 - n);
    } else {
      *p++ = '.';
      putDigits(14);
    }
    exponentDue = n < 0;
  }

  // Round on one more digit. A carry out of the first digit is lost only in the first
  // layout; the others start with a 0 that takes it.
  if (nextFractionDigit(&m) >= 5) {
    // The carry walks left over the point, turning each 9 into 0 until a smaller digit absorbs it.
    char* q = p;
    while (q > digits) {
      --q;
      if (*q == '.') continue;
      if (*q == '9') {
        *q = '0';
        continue;
      }
      ++*q;
      break;
    }
  }

  // Every layout holds a point, so this stops at it at the latest.
  while (p[-1] == '0') --p;
  if (p[-1] == '.') --p;

  if (exponentDue) {
    char* firstNonZero = digits;
    while (firstNonZero < p && (*firstNonZero == '0' || *firstNonZero == '.')) ++firstNonZero;
    // The first layout rounded 9.99... up to all zeros, which the trimming removed: the value is 1
    // with the next exponent.
    if (firstNonZero == p) {
      p = digits;
      *p++ = '1';
      ++n;
    } else {
      char* q = firstNonZero + 1;
      while (q < p && *q == '0') ++q;
      if (q == p) {
        // Zeros behind a lone leading digit move into the exponent. Rounding up 9.99...e-7 leaves
        // 10 with n = -7, which becomes 1 with n = -6.
        n += static_cast<int>(p - firstNonZero - 1);
        p = firstNonZero + 1;
      }
    }
    *p++ = 'e';
    if (n > 0) *p++ = '+';
    p += writeIntegerText(n, 10, p);
  }
  *p = 0;

  // The spare 0 goes unless the point follows it: 01.5 becomes 1.5, while 0.5 stays.
  if (digits[0] == '0' && digits[1] != '.') {
    std::memmove(digits, digits + 1, p - digits);  // with the terminator
    --p;
  }
  return static_cast<int>(p - out);
}

char* numberToText(double x) {
  char text[kNumberTextCapacity];
  return newTextFrom(text, writeNumberText(x, text));
}

int writeIntegerText(int32_t value, int radix, char* out) {
  if (radix < 2 || radix > 36) return -1;
  char* p = out;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *p++ = '-';
    // Unsigned negation gives -2147483648 its magnitude, which an int32_t cannot hold.
    magnitude = 0u - magnitude;
  }
  char reversed[32];
  int count = 0;
  do {
    reversed[count++] = kDigitChars[magnitude % static_cast<uint32_t>(radix)];
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  while (count > 0) *p++ = reversed[--count];
  *p = 0;
  return static_cast<int>(p - out);
}

char* integerToText(int32_t value, int radix) {
  char text[kIntegerTextCapacity];
  return newTextFrom(text, writeIntegerText(value, radix, text));
}

const char* skipWhitespace(const char* text) {
  while (*text == '\t' || *text == '\n' || *text == '\r' || *text == ' ') ++text;
  return text;
}

const char* parseSign(const char* text, bool* negative) {
  *negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  return text;
}

int digitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

bool parseInteger(const char* text, int32_t* out, int radix, bool strict) {
  if (radix < 2 || radix > 36 || !text) return false;
  bool negative;
  const char* p = parseSign(skipWhitespace(text), &negative);
  if (*p == 0) return false;
  uint32_t value = 0;
  bool anyDigit = false;
  for (;;) {
    int digit = digitValue(static_cast<unsigned char>(*p));
    if (digit < 0 || digit >= radix) break;
    // Wraps modulo 2^32 instead of failing: 4294967295 in radix 10 gives -1.
    value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
    anyDigit = true;
    ++p;
  }
  // A refusal leaves *out untouched. Without strict, 12px gives 12.
  if (!anyDigit || (strict && *p != 0)) return false;
  *out = static_cast<int32_t>(negative ? 0u - value : value);
  return true;
}

bool parseNumber(const char* text, double* out, bool strict) {
  if (!text) return false;
  bool negative;
  const char* const start = parseSign(skipWhitespace(text), &negative);
  const char* p = start;
  int64_t integerDigits = 0;
  bool anyDigit = false;
  while (isDecimalDigit(*p)) {
    ++p;
    ++integerDigits;
    anyDigit = true;
  }
  if (*p == '.') {
    ++p;
    while (isDecimalDigit(*p)) {
      ++p;
      anyDigit = true;
    }
  }
  const char* const end = p;
  // k is the power of ten of the first digit. For 12.5e1 it is 1, plus 1 from the exponent, so the
  // sum is 1 x 100 + 2 x 10 + 5 x 1 = 125.
  int64_t k = integerDigits - 1;
  if (*p == 'e' || *p == 'E') {
    bool exponentNegative;
    p = parseSign(p + 1, &exponentNegative);
    int64_t exponent = 0;
    for (; isDecimalDigit(*p); ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > kExponentLimit) exponent = kExponentLimit;  // saturates: no overflow
    }
    k += exponentNegative ? -exponent : exponent;
  }
  if (!anyDigit || (strict && *p != 0)) return false;

  double sum = 0;
  for (const char* q = start; q < end; ++q) {
    if (*q == '.') continue;
    int digit = *q - '0';
    // A zero adds nothing; skipping it also keeps 0 x Infinity (NaN) out of "0e512".
    if (digit != 0) {
      int64_t scale = k;
      // Only the copy is clamped; k itself must keep its true value to count down correctly
      // through long runs of digits.
      if (scale > kContributionExponentLimit) scale = kContributionExponentLimit;
      if (scale < -kContributionExponentLimit) scale = -kContributionExponentLimit;
      sum += scaleByPowerOfTen(static_cast<int>(scale), digit);
    }
    --k;
  }
  *out = negative ? -sum : sum;
  return true;
}
