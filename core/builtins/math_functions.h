#pragma once
// The double-precision functions behind the script's Math class. Each answers IEEE results
// for every input, NaN and infinities included; none reports an error.

double mathSin(double x);
double mathCos(double x);
double mathTan(double x);
double mathAtan(double x);
// Arctangent of y / x by quadrant: y is the vertical component, x the horizontal.
double mathAtan2(double y, double x);
// Through the quadrant arctangent of the root of 1 - x², as the script's Math does.
double mathAsin(double x);
double mathAcos(double x);
double mathLog(double x);   // NaN below 0, -Infinity at 0
double mathSqrt(double x);  // NaN below 0
double mathFloor(double x);
double mathCeil(double x);
double mathAbs(double x);
// Remainder with the sign of the dividend.
double mathFmod(double a, double b);
// 2^(x log2 e), the 2^integer part applied to the exponent exactly.
double mathExp(double x);
// Integral exponents in 32 bits by repeated squaring; other exponents through 2^(b log2 a).
double mathPow(double a, double b);
double mathPowInt(double a, int exponent);

// For a finite non-zero x: m with |m| in [0.5, 1) and x's sign and *exponent with
// x = m 2^*exponent. Zero, infinities and NaN come back unchanged with exponent 0.
double splitMantissaExponent(double x, int* exponent);
inline double mathFrexp(double x, int* exponent) { return splitMantissaExponent(x, exponent); }
