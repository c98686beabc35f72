#pragma once
// Number conversions with the VB run time's rules.
#include <QString>
#include <QtGlobal>
#include <limits>

namespace tvl::vbrt {

// The number at the start of a text. Blanks, tabs and line feeds are skipped
// wherever they stand; an optional sign, digits, one decimal point (always
// ".", whatever the locale) and an exponent (E or D) are taken; "&H" and "&O"
// start a hexadecimal or octal integer (4 digits or fewer read as a 16-bit,
// up to 8 as a 32-bit signed number). Reading stops at the first other
// character; a text without a number gives 0.
double Val(const QString &text);

// Whether Val finds a number at the start of the text (digits after the
// blanks, a sign or a decimal point, or after "&H" or "&O"); Val gives 0
// both for "0" and for a text without a number, and this tells them apart.
bool StartsWithNumber(const QString &text);

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
// Results outside the 32-bit (CLng) or 16-bit (CInt) range, and NaN, raise
// Error 6 "Overflow".
qint32 CLng(double value);
qint16 CInt(double value);

// A stored setting as a whole number: the number read from it (Val; a text
// without a number reads as 0, as the run time reads it) rounded as CLng
// rounds, or the default when it does not fit the setting: beyond 32 bits,
// or outside low .. high. Never raises an error: no program stops on what a
// settings file holds.
qint32 SettingLong(double number, qint32 defaultValue, qint32 low = std::numeric_limits<qint32>::min(),
                   qint32 high = std::numeric_limits<qint32>::max());

// A stored setting whose range has a plain meaning at both ends (a volume:
// above the most is the most): the number rounded as CLng rounds and held
// within low .. high. Never raises an error.
qint32 ClampedLong(double number, qint32 low, qint32 high);

// The rounding CLng and CInt share, without a range check.
double roundHalfEven(double value);

} // namespace tvl::vbrt
