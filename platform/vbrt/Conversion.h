#pragma once
// Number conversions with the VB run time's rules.
#include <QString>
#include <QtGlobal>

namespace tvl::vbrt {

// The number at the start of a text. Blanks, tabs and line feeds are skipped
// wherever they stand; an optional sign, digits, one decimal point (always
// ".", whatever the locale) and an exponent (E or D) are taken; "&H" and "&O"
// start a hexadecimal or octal integer (4 digits or fewer read as a 16-bit,
// up to 8 as a 32-bit signed number). Reading stops at the first other
// character; a text without a number gives 0.
double Val(const QString &text);

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
// Results outside the 32-bit (CLng) or 16-bit (CInt) range, and NaN, raise
// Error 6 "Overflow".
qint32 CLng(double value);
qint16 CInt(double value);

// The rounding CLng and CInt share, without a range check.
double roundHalfEven(double value);

} // namespace tvl::vbrt
