#pragma once
// The short time text of track lengths and positions: total minutes and
// seconds, with hundredths (mode 3), thousandths (mode 7) or hours (mode 4).
#include <QString>
#include <QtGlobal>

namespace tvl {

// Mode 3 "MM:SS:hh", mode 7 "MM:SS:mmm", mode 4 "Hh MM:SS" (hours only when
// there are any), every other mode "MM:SS". MM are the total minutes, at
// least two digits. A count of 0 or less gives the zero text of the mode.
QString FormatMilliseconds(qint32 milliseconds, qint16 mode);

// The number's decimal digits (a negative number counts as 0) behind up to
// three zeros, cut to the last `width` characters: PadNumber(5, 2) is "05",
// PadNumber(5, 5) is "0005", PadNumber(123, 2) is "23".
QString PadNumber(qint32 number, qint16 width);

} // namespace tvl
